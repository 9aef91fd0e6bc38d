// annotateEvent at level 2 (stored) inside the long transaction, committed by a
// ping every second as a host does. Compare with the plain prepared insert of
// Runs_benchmark (BM_PlainPreparedInsertFloor).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/Executable.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A temporary installation with the stage's schema script and a configuration
// directory for one task.
class Installation {
 public:
  Installation() {
    std::string tmpl = (fs::temp_directory_path() / "zt-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    fs::create_directories(root_ / "inst");
    fs::create_directories(root_ / "cfg" / "bench");
    fs::copy_file(fs::path(ZT_BENCH_STAGE_DIR) / "newdatabase.sql",
                  root_ / "inst" / "newdatabase.sql");
    std::ofstream(root_ / "inst" / "Zentorra.ini")
        << "[Zentorra]\r\nconfigdirectory=" << (root_ / "cfg").string() << "\r\n";
    zt::os::setExecutablePathForTesting((root_ / "inst" / "ztrun").string());
  }
  ~Installation() {
    zt::os::setExecutablePathForTesting("");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

 private:
  fs::path root_;
};

void BM_AnnotateEventWithPingEverySecond(benchmark::State& state) {
  Installation inst;
  if (createDatabase("bench") != 0 || newRun() < 0 ||
      newEvent("FN", "/data/in/a.txt", nullptr) < 0) {
    state.SkipWithError("cannot create the database");
    return;
  }
  int64_t i = 0;
  Clock::time_point lastPing = Clock::now();
  for (auto _ : state) {
    const std::string text = "copied /data/in/sub/file_" + std::to_string(i++) + ".txt";
    if (annotateEvent(2, text.c_str(), __FILE__, __LINE__) != 0) {
      state.SkipWithError("annotateEvent failed");
      break;
    }
    if (Clock::now() - lastPing >= std::chrono::seconds(1)) {
      pingTransaction();
      lastPing = Clock::now();
    }
  }
  endRun();
  closeDatabase();
  state.SetItemsProcessed(i);
}
BENCHMARK(BM_AnnotateEventWithPingEverySecond)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace

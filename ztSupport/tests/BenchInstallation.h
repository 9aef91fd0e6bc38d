#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/Executable.h"
#include "ztSupport/ztSupport.h"

namespace zt::bench {

// A temporary installation for the benchmarks: the stage's schema script and a
// configuration directory with a folder for the task "bench".
class Installation {
 public:
  Installation() {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "zt-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    fs::create_directories(root_ / "inst");
    fs::create_directories(root_ / "cfg" / "bench");
    fs::copy_file(fs::path(ZT_BENCH_STAGE_DIR) / "newdatabase.sql",
                  root_ / "inst" / "newdatabase.sql");
    std::ofstream(root_ / "inst" / "Zentorra.ini")
        << "[Zentorra]\r\nconfigdirectory=" << (root_ / "cfg").string() << "\r\n";
    os::setExecutablePathForTesting((root_ / "inst" / "ztrun").string());
  }
  ~Installation() {
    os::setExecutablePathForTesting("");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  std::string database() const { return (root_ / "cfg" / "bench" / "history.db").string(); }

 private:
  std::filesystem::path root_;
};

// Calls `step(i)` with i = 0, 1, ... once per iteration and commits every
// second with pingTransaction, as a host does; a step that returns false ends
// the run with `error`. Then ends the run and closes the database.
template <typename Step>
void runWithPingEverySecond(benchmark::State& state, Step step, const char* error) {
  using Clock = std::chrono::steady_clock;
  int64_t i = 0;
  Clock::time_point lastPing = Clock::now();
  for (auto _ : state) {
    if (!step(i++)) {
      state.SkipWithError(error);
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

}  // namespace zt::bench

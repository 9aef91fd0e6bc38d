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

#include "ztSupport/tests/BenchInstallation.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;

using zt::bench::Installation;

void BM_AnnotateEventWithPingEverySecond(benchmark::State& state) {
  Installation inst;
  if (createDatabase(inst.task().c_str()) != 0 || newRun() < 0 ||
      newEvent("FN", "/data/in/a.txt", nullptr) < 0) {
    state.SkipWithError("cannot create the database");
    return;
  }
  zt::bench::runWithPingEverySecond(
      state,
      [](int64_t i) {
        const std::string text = "copied /data/in/sub/file_" + std::to_string(i) + ".txt";
        return annotateEvent(2, text.c_str(), __FILE__, __LINE__) == 0;
      },
      "annotateEvent failed");
}
BENCHMARK(BM_AnnotateEventWithPingEverySecond)->MinTime(3.0)->Unit(benchmark::kMicrosecond);

}  // namespace

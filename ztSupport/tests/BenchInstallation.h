#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "tests/support/TempInstallation.h"
#include "ztSupport/ztSupport.h"

namespace zt::bench {

// A temporary installation for the benchmarks on the stage tree, taken for
// this process's install folder; its task's name starts with "bench".
class Installation : public test::TempInstallation {
 public:
  Installation() : TempInstallation("bench", Seam::kSet, "ztrun", ZT_BENCH_STAGE_DIR) {}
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

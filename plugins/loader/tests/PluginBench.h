#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "plugins/loader/PluginModule.h"
#include "tests/support/TempInstallation.h"
#include "ztLib/TaskConfig.h"

namespace zt::test {

// One built plug-in loaded as the host loads it, for the plug-ins'
// benchmarks: a temporary installation (in TMPDIR: it should be a disk, not
// memory) whose task history is open with a run, and the plug-in's instance
// on one section of the task file. One per benchmark, on its thread.
class BenchedPlugin {
 public:
  // `stage` is the build's stage tree (its schema script).
  explicit BenchedPlugin(const std::filesystem::path& stage);
  ~BenchedPlugin();
  BenchedPlugin(const BenchedPlugin&) = delete;
  BenchedPlugin& operator=(const BenchedPlugin&) = delete;

  const std::filesystem::path& root() const { return installation_.root(); }

  // Writes `taskFile` as the task file, opens the history, loads `plugin` and
  // gives a new instance `section` (after calledByMulti when `asSubtask`, so
  // that a failure answers -1); "" when ready, else what failed.
  std::string start(const std::string& plugin, const std::string& taskFile,
                    const std::string& section, bool asSubtask = false);
  // eventFILENEW for every path, each recorded as a new event first as the
  // host does; false at the first result other than 0. `eachEvent`, when
  // given, gets the seconds each event took.
  bool fileNew(const std::string& monitoredDir, const std::vector<std::string>& paths,
               const std::function<void(double seconds)>& eachEvent = {});

 private:
  TempInstallation installation_;
  PluginModule module_;
  CTaskConfig task_;
  PluginInstance instance_ = nullptr;
  bool history_ = false;
};

// Runs `args` (found on PATH) and waits; true on exit status 0.
bool runToEnd(const std::vector<std::string>& args);

// Writes `count` files "f0.bin", "f1.bin", ... of `size` bytes of a fixed
// pattern into `dir`; returns their paths.
std::vector<std::string> writeSizedFiles(const std::filesystem::path& dir, size_t count,
                                         size_t size);

// A plug-in against a program doing the same work: each iteration times both
// sides, in alternating order so that neither pays for the other's writeback,
// each after a sync. `side(true)` runs the program's side, `side(false)` the
// plug-in's; false when it failed, which ends the benchmark with an error.
// `beforeIteration` (may be empty) runs untimed first. The iteration time is the
// plug-in's; the counters give both sides' mean seconds ("plugin_s" and
// "<program>_s") and their ratio.
void compareWithProgram(benchmark::State& state, const std::string& program,
                        const std::function<bool(bool programSide)>& side,
                        const std::function<void()>& beforeIteration = {});

inline double secondsSince(std::chrono::steady_clock::time_point from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

}  // namespace zt::test

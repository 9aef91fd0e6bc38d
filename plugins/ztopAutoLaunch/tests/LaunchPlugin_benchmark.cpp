// The launcher's time per event for /bin/true (waited for, no extra delay,
// events recorded in a history as the host makes them) against a plain
// posix_spawn-and-wait loop in the same run. Each iteration times both, in
// turns; the counters give the microseconds per start and the ratio.
// Not run by ctest: bench-bin/plugins_ztopAutoLaunch_benchmark.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "plugins/loader/PluginModule.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/TaskConfig.h"
#include "ztSupport/ztSupport.h"

// posix_spawn takes the environment explicitly, so the plain side starts /bin/true with the
// benchmark's own environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr char kSection[] = "mainplugin";
// Each iteration runs this many plug-in events and this many plain spawns.
constexpr int kStartsPerSide = 200;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// This is the plain baseline: one posix_spawn with no file actions or attributes, then a blocking
// waitpid. It is true only for a normal exit with status 0.
bool spawnAndWait() {
  char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A temporary installation with a database, a run and the plug-in loaded.
class Bench {
 public:
  // Tears down in the reverse order of start: the instance before its module, then the run and the
  // database. An instance that was never created is not passed to beforeUnload.
  ~Bench() {
    if (instance_) module_.exports().beforeUnload(instance_);
    module_.unload();
    endRun();
    closeDatabase();
  }

  // "" when ready, else what failed.
  std::string start() {
    // A database and a run must exist before launch can record events with newEvent.
    if (createDatabase(installation_.task().c_str()) != 0 || newRun() < 0) {
      return "cannot create the database";
    }
    if (!module_.load(zt::test::pluginPath("ztopAutoLaunch"))) return module_.errorText();
    fs::create_directories(watch_);
    const std::string config = installation_.taskFile();
    // The plug-in reads this section: /bin/true is waited for up to 60 s with no extra delay, and
    // the file name is wrapped in the stored quote form, followed by the event number.
    std::ofstream(config) << "[" << kSection << "]\r\nexe=/bin/true\r\nworkdir=" << watch_.string()
                          << "\r\nparam=~!@%ZT_FILE%~!@ %ZT_CUREVT%\r\nwait=1\r\nkillseconds=60\r\n"
                             "extradelayenabled=0\r\n";
    task_.Read(config);
    instance_ = module_.newInstance(kLoadModeRun);
    if (!instance_ ||
        module_.exports().loadConfiguration(instance_, config.c_str(), kSection, &task_) != 0) {
      return "loadConfiguration failed";
    }
    return "";
  }

  bool launch(int count) {
    const std::string monitored = watch_.string();
    const std::string file = (watch_ / "report final.pdf").string();
    for (int i = 0; i < count; ++i) {
      // Records the event in the history before handing it to the plug-in; if either step fails,
      // the batch ends with false.
      if (newEvent("FILENEW", file.c_str(), nullptr) < 0) return false;
      if (module_.exports().eventFILENEW(instance_, monitored.c_str(), file.c_str()) != 0) {
        return false;
      }
    }
    pingTransaction();
    return true;
  }

 private:
  zt::test::TempInstallation installation_{"bench", zt::test::TempInstallation::Seam::kSet, "ztrun",
                                           ZT_BENCH_STAGE_DIR};
  const fs::path watch_ = installation_.root() / "watch";
  zt::PluginModule module_;
  zt::CTaskConfig task_;
  PluginInstance instance_ = nullptr;
};

void BM_LaunchTrueAgainstSpawnAndWait(benchmark::State& state) {
  Bench bench;
  if (const std::string error = bench.start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double plugin = 0;
  double plain = 0;
  bool plainFirst = false;
  for (auto _ : state) {
    double p = 0;
    double s = 0;
    for (int side = 0; side < 2; ++side) {
      // When plainFirst is false, side 0 is the plug-in. Flipping plainFirst after each iteration
      // alternates the order: iteration 1 runs plug-in then plain, iteration 2 runs plain then
      // plug-in.
      const bool withPlain = (side == 0) == plainFirst;
      const Clock::time_point t = Clock::now();
      bool ok = true;
      if (withPlain) {
        for (int i = 0; i < kStartsPerSide && ok; ++i) ok = spawnAndWait();
      } else {
        ok = bench.launch(kStartsPerSide);
      }
      if (!ok) {
        state.SkipWithError(withPlain ? "posix_spawn failed" : "eventFILENEW failed");
        return;
      }
      (withPlain ? s : p) = seconds(t);
    }
    plainFirst = !plainFirst;
    plugin += p;
    plain += s;
    // Because of UseManualTime, only the plug-in's time is reported as the iteration time; the
    // plain time feeds only the counters.
    state.SetIterationTime(p);
  }
  // With 10 iterations this gives 2000 starts per side. For example, 4 s over 2000 starts gives
  // plugin_us = 2000. The ratio stays 0 if no plain time was measured.
  const double starts = static_cast<double>(state.iterations()) * kStartsPerSide;
  state.counters["plugin_us"] = plugin / starts * 1e6;
  state.counters["spawn_us"] = plain / starts * 1e6;
  state.counters["ratio"] = plain > 0 ? plugin / plain : 0;
  state.SetItemsProcessed(static_cast<int64_t>(starts));
}
BENCHMARK(BM_LaunchTrueAgainstSpawnAndWait)
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

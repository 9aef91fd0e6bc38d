// A waiting batch run with an empty script (eventFILENEW of the batch plug-in)
// against "sh -c :" started directly, in the same iteration; and one note
// through ztAnnotate into the channel and the history against a direct
// annotateEvent call. Not run by ctest: bench-bin/plugins_ztopAutoRunBat_benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/processes/Environment.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/processes/Process.h"
#include "plugins/loader/PluginModule.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestExecutable.h"
#include "ztLib/TaskConfig.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = "mainplugin";

// A temporary installation with the annotation tool, a task whose script is
// `script`, its history with a run, and the plug-in loaded on it.
class Bench {
 public:
  // `settings`: more lines of the plug-in's section.
  explicit Bench(const std::string& script, const std::string& settings = "") {
    std::string tmpl = (fs::temp_directory_path() / "zt-bat-bench-XXXXXX").string();
    root_ = mkdtemp(tmpl.data()) ? fs::path(tmpl) : fs::path();
    const fs::path stage = ZT_BENCH_STAGE_DIR;
    fs::create_directories(root_ / "inst");
    fs::create_directories(root_ / "cfg" / "batbench");
    fs::copy_file(stage / "newdatabase.sql", root_ / "inst" / "newdatabase.sql");
    fs::copy_file(stage / "ztAnnotate", root_ / "inst" / "ztAnnotate");
    std::ofstream(root_ / "inst" / "Zentorra.ini")
        << "[Zentorra]\r\nconfigdirectory=" << (root_ / "cfg").string() << "\r\n";
    std::ofstream(root_ / "cfg" / "batbench" / "zt.bat") << script;
    std::ofstream(config()) << "[" << kSection << "]\r\ncaptureoutput=0\r\n" << settings;
    zt::os::setExecutablePathForTesting((root_ / "inst" / "ztrun").string());
    zt::os::setEnvironmentVariable("LD_LIBRARY_PATH", stage.string());
    createDatabase("batbench");
    newRun();
    newEvent("FILENEW", "/in/x", nullptr);
    if (!module_.load(zt::test::pluginPath("ztopAutoRunBat"))) return;
    task_.Read(config());
    instance_ = module_.newInstance(kLoadModeRun);
    if (instance_)
      module_.exports().loadConfiguration(instance_, config().c_str(), kSection, &task_);
  }
  ~Bench() {
    if (instance_) module_.exports().beforeUnload(instance_);
    module_.unload();
    endRun();
    closeDatabase();
    zt::os::setExecutablePathForTesting("");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  bool ready() const { return instance_ != nullptr; }
  void setScript(const std::string& script) {
    std::ofstream(root_ / "cfg" / "batbench" / "zt.bat", std::ios::trunc) << script;
  }
  int event() { return module_.exports().eventFILENEW(instance_, "/in", "/in/x"); }
  std::string config() const { return (root_ / "cfg" / "batbench.config").string(); }

 private:
  fs::path root_;
  zt::PluginModule module_;
  zt::CTaskConfig task_;
  PluginInstance instance_ = nullptr;
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Runs `body` with standard output on the null device: the plug-in echoes
// each script's output there.
template <typename Body>
void quietly(Body body) {
  fflush(stdout);
  const int saved = dup(1);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  dup2(null, 1);
  close(null);
  body();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
}

constexpr int kRuns = 100;
constexpr int kNotes = 10;
// Script runs with notes per iteration: each note starts the tool.
constexpr int kNotingRuns = 10;

// Each iteration: kRuns waiting events of the plug-in with an empty script,
// then kRuns "sh -c :" started directly and waited for; the counters give the
// milliseconds of each and their ratio.
void BM_WaitingBatchRunAgainstTheShell(benchmark::State& state) {
  Bench bench("");
  if (!bench.ready()) {
    state.SkipWithError("plug-in not loaded");
    return;
  }
  const auto env = zt::os::environmentWith({});
  double batch = 0, shell = 0;
  for (auto _ : state) {
    quietly([&] {
      const auto start = Clock::now();
      for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(bench.event());
      batch += seconds(start);
    });
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) {
      auto child = zt::os::ChildProcess::start({"/bin/sh", "-c", ":"}, env);
      benchmark::DoNotOptimize(child &&
                               child->wait(zt::os::kInfinite) == zt::os::WaitStatus::kSignaled);
    }
    shell += seconds(start);
  }
  const double runs = static_cast<double>(state.iterations()) * kRuns;
  state.counters["batch_ms"] = batch / runs * 1000;
  state.counters["shell_ms"] = shell / runs * 1000;
  state.counters["ratio"] = batch / shell;
}
BENCHMARK(BM_WaitingBatchRunAgainstTheShell)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration: kRuns events of the plug-in in no-wait mode with an empty
// script, without a limit (argument -1) or with one (25 at once); the counter
// gives the milliseconds of one event. Every script is waited for before the
// next iteration.
void BM_NoWaitBatchRun(benchmark::State& state) {
  const std::string howMany = std::to_string(state.range(0));
  Bench bench("echo x >> \"$ZT_TASKDIR/ran\"\n", "dontwait=1\r\nhowmanyrun=" + howMany + "\r\n");
  if (!bench.ready()) {
    state.SkipWithError("plug-in not loaded");
    return;
  }
  const fs::path ran = fs::path(bench.config()).replace_extension("") / "ran";
  double batch = 0;
  for (auto _ : state) {
    fs::remove(ran);
    const auto start = Clock::now();
    for (int i = 0; i < kRuns; ++i) benchmark::DoNotOptimize(bench.event());
    batch += seconds(start);
    const auto limit = Clock::now() + std::chrono::seconds(60);
    for (std::error_code ec; fs::file_size(ran, ec) < 2 * kRuns || ec; ec.clear()) {
      if (Clock::now() > limit) {
        state.SkipWithError("the scripts did not all run");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.counters["event_ms"] = batch / (static_cast<double>(state.iterations()) * kRuns) * 1000;
}
BENCHMARK(BM_NoWaitBatchRun)->Arg(-1)->Arg(25)->Unit(benchmark::kMillisecond)->UseRealTime();

// Each iteration: kNotingRuns events of a script that annotates kNotes times,
// as many of an empty script (the difference is what the notes cost), and
// kNotingRuns * kNotes direct annotateEvent calls; the counters give the milliseconds per
// note each way and their ratio.
void BM_AnnotationThroughTheToolAgainstADirectCall(benchmark::State& state) {
  Bench noting("i=0; while [ $i -lt " + std::to_string(kNotes) +
               " ]; do \"$ANNOTATE\" info note; i=$((i+1)); done\n");
  if (!noting.ready()) {
    state.SkipWithError("plug-in not loaded");
    return;
  }
  double tool = 0, direct = 0;
  for (auto _ : state) {
    quietly([&] {
      auto start = Clock::now();
      for (int i = 0; i < kNotingRuns; ++i) benchmark::DoNotOptimize(noting.event());
      tool += seconds(start);
    });
    const auto start = Clock::now();
    for (int i = 0; i < kNotingRuns * kNotes; ++i) {
      benchmark::DoNotOptimize(annotateEvent(2, "note", "zt.bat", -1));
    }
    direct += seconds(start);
  }
  // The empty script's share, measured once on the same history.
  noting.setScript("");
  double empty = 0;
  quietly([&] {
    const auto start = Clock::now();
    for (int i = 0; i < kNotingRuns; ++i) benchmark::DoNotOptimize(noting.event());
    empty = seconds(start) * static_cast<double>(state.iterations());
  });
  const double notes = static_cast<double>(state.iterations()) * kNotingRuns * kNotes;
  state.counters["tool_ms"] = (tool - empty) / notes * 1000;
  state.counters["direct_ms"] = direct / notes * 1000;
  state.counters["ratio"] = (tool - empty) / direct;
}
BENCHMARK(BM_AnnotationThroughTheToolAgainstADirectCall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

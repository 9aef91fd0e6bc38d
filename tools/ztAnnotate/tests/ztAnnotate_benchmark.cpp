// The cost of one ztAnnotate call, a whole program run, against /bin/true:
// an annotation handed to a live channel (what a script does for every
// note), and an add queued in a real history; beside them the floors, a
// program that only maps the platform library and the C++ runtime, and one
// that does only the history work of an add. Each iteration runs both
// programs once, alternately, so that both see the same machine load; the
// counters give the milliseconds of each and the ratio.
// Not run by ctest: bench-bin/ztAnnotate_benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempInstallation.h"
#include "ztLib/BatchAnnotation.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// An installation with the tool, a task with its history and a channel as
// the batch plug-in makes it, for the whole run.
struct Bench {
  zt::test::TempInstallation installation{"annotbench", zt::test::TempInstallation::Seam::kSet,
                                          "ztAnnotate", ZT_BENCH_STAGE_DIR};
  fs::path tool =
      installation.installProgram(fs::path(ZT_BENCH_STAGE_DIR) / "ztAnnotate", "ztAnnotate");
  std::string channelTask = "bench" + std::to_string(::getpid());
  zt::BatchAnnotationChannel channel;
  bool ready = false;

  Bench() {
    ready = createDatabase(installation.task().c_str()) == 0 && channel.create(channelTask);
    closeDatabase();
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

// Seconds that `args` took to run to its end with exit code 0, or -1.
double timed(const std::vector<std::string>& args, const std::string& task) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> vars = {std::string("LD_LIBRARY_PATH=") + ZT_BENCH_STAGE_DIR,
                                   "ZT_CONFIG=" + task};
  // The tool must meet the named objects made here.
  if (const char* ns = std::getenv("ZT_OBJECT_NAMESPACE")) {
    vars.push_back(std::string("ZT_OBJECT_NAMESPACE=") + ns);
  }
  std::vector<char*> env;
  for (std::string& v : vars) env.push_back(v.data());
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const auto start = Clock::now();
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void compareWithTrue(benchmark::State& state, const std::vector<std::string>& call) {
  Bench& b = bench();
  if (!b.ready || timed(call, b.channelTask) < 0) {
    state.SkipWithError("the tool failed");
    return;
  }
  // What the first run handed over is taken, or the first timed run would
  // wait for the channel to be free.
  zt::BatchAnnotationChannel::Record record;
  b.channel.take(record);
  double tool = 0, base = 0;
  for (auto _ : state) {
    base += timed({"/bin/true"}, b.channelTask);
    const double t = timed(call, b.channelTask);
    if (t < 0) {
      state.SkipWithError("the tool failed");
      return;
    }
    tool += t;
    b.channel.take(record);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["program_ms"] = tool / n * 1000;
  state.counters["true_ms"] = base / n * 1000;
  state.counters["ratio"] = tool / base;
}

void BM_AnnotationAgainstTrue(benchmark::State& state) {
  compareWithTrue(state, {bench().tool.string(), "info", "a", "note", "of", "the", "script"});
}
BENCHMARK(BM_AnnotationAgainstTrue)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_PlatformFloorAgainstTrue(benchmark::State& state) {
  compareWithTrue(state, {ZT_PLATFORM_FLOOR});
}
BENCHMARK(BM_PlatformFloorAgainstTrue)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_AddAgainstTrue(benchmark::State& state) {
  const Bench& b = bench();
  compareWithTrue(state, {b.tool.string(), "--config-dir", b.installation.cfg().string(), "add",
                          b.installation.task(), "FN", "/in/a.txt", "-merge"});
}
BENCHMARK(BM_AddAgainstTrue)->Unit(benchmark::kMillisecond)->Iterations(100);

// What any add costs on this machine, however lean the tool: SQLite loaded,
// one transaction on the history, the sync point written through.
void BM_HistoryFloorAgainstTrue(benchmark::State& state) {
  const Bench& b = bench();
  compareWithTrue(state, {ZT_HISTORY_FLOOR, (b.installation.taskDir() / "history.db").string(),
                          (b.installation.taskDir() / "syncpoint.txt").string()});
}
BENCHMARK(BM_HistoryFloorAgainstTrue)->Unit(benchmark::kMillisecond)->Iterations(100);

}  // namespace

// The folder-size worker's two costly steps, each against a yardstick in the
// same run:
// - a check's walk of a tree of 100,000 files (100 folders of 1,000, made
//   once per run) against `find DIR -type f -printf '%s\n'` as a whole
//   program run; the counters give both times and their ratio;
// - the choice of candidates among n listed files (oldest first, size mode,
//   so every file is held until the selection) against a std::sort of their
//   keys, for n up to 1,000,000; the counters give the ratio and the peak
//   resident memory the choice added.
// Not run by ctest: bench-bin/ztopFolderSize_benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/os/processes/Memory.h"
#include "plugins/ztopFolderSize/FilesByPriority.h"
#include "plugins/ztopFolderSize/FolderSizeInstance.h"
#include "plugins/ztopFolderSize/ThreadWorker.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

struct Tree {
  zt::test::TempDir dir;
  fs::path root = dir.path() / "tree";
  std::string taskFile = dir.file("task.config");
  Tree() {
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = root / ("folder" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        std::ofstream(folder / ("file" + std::to_string(f) + ".log")).write("0123456789", f % 10);
      }
    }
    std::ofstream(taskFile) << "[Zentorra]\r\ndirectoryToMonitor=" << root.string()
                            << "\r\n[ztopFolderSize]\r\nemailAlert=0\r\n";
  }
};

const Tree& tree() {
  static Tree t;
  return t;
}

bool runToDevNull(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_CheckWalkAgainstFind(benchmark::State& state) {
  const Tree& t = tree();
  zt::FolderSizeInstance instance("about");
  instance.startLoad(t.taskFile, "ztopFolderSize", nullptr);
  zt::ThreadWorker worker(instance);
  worker.readTaskFolder();
  if (worker.countFiles() != kFolders * kFilesPerFolder) {
    state.SkipWithError("the walk missed files");
    return;
  }
  double ours = 0;
  double find = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    benchmark::DoNotOptimize(worker.usedMegabytes());
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    if (!runToDevNull({"find", t.root.string(), "-type", "f", "-printf", "%s\\n"})) {
      state.SkipWithError("find failed");
      return;
    }
    find += std::chrono::duration<double>(Clock::now() - start).count();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["worker_s"] = ours / n;
  state.counters["find_s"] = find / n;
  state.counters["ratio"] = ours / find;
}
BENCHMARK(BM_CheckWalkAgainstFind)->Unit(benchmark::kMillisecond)->MinTime(5);

// The peak resident set since the last reset, in kilobytes.
long peakKilobytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
long residentKilobytes() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Listed {
  std::vector<std::string> paths;
  std::vector<zt::os::Timestamp> keys;
  std::vector<uint64_t> kilobytes;
};

// n files as a listing gives them: paths of a deep tree, keys in no order,
// many of them equal.
Listed listed(size_t n) {
  Listed l;
  std::mt19937_64 random(42);
  l.paths.reserve(n);
  l.keys.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    l.paths.push_back("/srv/watched/projects/folder" + std::to_string(i / 1000) + "/report" +
                      std::to_string(i) + ".log");
    l.keys.push_back({1700000000 + static_cast<int64_t>(random() % (n / 4 + 1)), 0});
    l.kilobytes.push_back(1);
  }
  return l;
}

void BM_ChooseCandidatesAgainstSort(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const Listed l = listed(n);
  double ours = 0;
  double sort = 0;
  long peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The peak counts the listing's paths too: the worker holds them while
    // it chooses. What the last iteration freed goes back first, or the
    // next would reuse it unseen by the peak and unfaulted, as a worker's
    // choice once per check never finds it.
    zt::os::trimProcessMemory();
    const long before = residentKilobytes();
    resetPeak();
    std::vector<std::string> paths = l.paths;
    std::vector<zt::os::Timestamp> keys = l.keys;
    std::vector<uint64_t> kilobytes = l.kilobytes;
    state.ResumeTiming();
    auto start = Clock::now();
    // Condition 2 wanting more than the files hold: all are kept and taken.
    zt::FilesByPriority files(2, 2147483647, 0, false, 0);
    // A pattern's listing, taken over whole as the worker hands it.
    files.addListing(std::move(paths), l.keys, std::move(kilobytes));
    std::vector<std::string> out;
    files.takeFiles(out);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    peak = std::max(peak, peakKilobytes() - before);
    benchmark::DoNotOptimize(out.data());
    start = Clock::now();
    std::sort(keys.begin(), keys.end());
    sort += std::chrono::duration<double>(Clock::now() - start).count();
    benchmark::DoNotOptimize(keys.data());
    state.PauseTiming();
    out.clear();
    out.shrink_to_fit();
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["choose_s"] = ours / iterations;
  state.counters["sort_s"] = sort / iterations;
  state.counters["ratio"] = ours / sort;
  state.counters["peak_MB"] = static_cast<double>(peak) / 1024.0;
  state.SetComplexityN(static_cast<int64_t>(n));
}
BENCHMARK(BM_ChooseCandidatesAgainstSort)
    ->RangeMultiplier(4)
    ->Range(1 << 14, 1 << 20)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();

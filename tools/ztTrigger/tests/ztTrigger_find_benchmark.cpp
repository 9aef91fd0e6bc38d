// ztTrigger -find against GNU find with the same criteria over one tree of
// 100,000 files (100 folders of 1,000, made once per run), in all
// subfolders: with criteria (arg 1), files named "*.txt" of at least 100
// bytes; without (arg 0), every file. Both are whole program runs writing
// their paths to a file; before timing, the two lists are checked to hold the
// same paths. Each iteration times both; the counters give the seconds and
// the ratio.
// Not run by ctest: bench-bin/ztTrigger_find_benchmark.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TempInstallation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 1000;

// The tree and an installation of the tool, removed at the end of the run.
struct Bench {
  zt::test::TempInstallation installation{"find", zt::test::TempInstallation::Seam::kNone,
                                          "ztTrigger", ZT_BENCH_STAGE_DIR};
  fs::path root = installation.root();
  fs::path tree = root / "tree";
  fs::path tool =
      installation.installProgram(fs::path(ZT_BENCH_STAGE_DIR) / "ztTrigger", "ztTrigger");
  fs::path list = root / "list.txt";
  fs::path found = root / "find.txt";

  Bench() {
    const std::string content(200, 'x');
    for (int d = 0; d < kFolders; ++d) {
      const fs::path folder = tree / ("folder" + std::to_string(d));
      fs::create_directories(folder);
      for (int f = 0; f < kFilesPerFolder; ++f) {
        const int n = d * kFilesPerFolder + f;
        const char* ext = n % 2 ? ".txt" : ".dat";
        std::ofstream(folder / ("file" + std::to_string(n) + ext)).write(content.data(), n % 200);
      }
    }
  }

  std::vector<std::string> ztTrigger(bool criteria) const {
    std::vector<std::string> args = {tool.string(), "-find", "FILENEW", tree.string(), "-sub"};
    if (criteria) args.insert(args.end(), {"+filter", "*.txt", "+bigger", "100"});
    args.push_back("@" + list.string());
    return args;
  }
  std::vector<std::string> find(bool criteria) const {
    std::vector<std::string> args = {"find", tree.string(), "-mindepth", "1", "-type", "f"};
    if (criteria) args.insert(args.end(), {"-iname", "*.txt", "-size", "+99c"});
    return args;
  }
};

const Bench& bench() {
  static Bench b;
  return b;
}

// Runs argv to its end with standard output into `out` (or /dev/null) and
// standard error into /dev/null; false when it failed.
bool runProgram(const std::vector<std::string>& args, const std::string& out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string ld = std::string("LD_LIBRARY_PATH=") + ZT_BENCH_STAGE_DIR;
  std::vector<char*> env = {const_cast<char*>(ld.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::set<std::string> pathsOf(const fs::path& file, bool eventLines) {
  std::set<std::string> paths;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (eventLines) line = line.substr(9, line.size() - 12);  // ";FILENEW;" ... ";;\r"
    paths.insert(line);
  }
  return paths;
}

double timed(const std::vector<std::string>& args, const std::string& out) {
  const auto start = Clock::now();
  if (!runProgram(args, out)) return -1;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FindAgainstGnuFind(benchmark::State& state) {
  const bool criteria = state.range(0) != 0;
  const Bench& b = bench();
  fs::remove(b.list);
  if (!runProgram(b.ztTrigger(criteria), "") || !runProgram(b.find(criteria), b.found.string())) {
    state.SkipWithError("a program failed");
    return;
  }
  const auto ours = pathsOf(b.list, true);
  const size_t expected = criteria ? 25000 : kFolders * kFilesPerFolder;
  if (ours != pathsOf(b.found, false) || ours.size() != expected) {
    state.SkipWithError("the two lists differ");
    return;
  }
  double tool = 0, find = 0;
  for (auto _ : state) {
    fs::remove(b.list);
    tool += timed(b.ztTrigger(criteria), "");
    find += timed(b.find(criteria), b.found.string());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ztTrigger_s"] = tool / n;
  state.counters["find_s"] = find / n;
  state.counters["ratio"] = tool / find;
}
BENCHMARK(BM_FindAgainstGnuFind)
    ->ArgName("criteria")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace

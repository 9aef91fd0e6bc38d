// The sort plug-in's eventFILENEW against a shell loop of `case` and `mv`, on
// the same 10,000 files of 4 KiB in the same run: ten rules, one extension
// each, sort them into ten folders, and the plug-in removes each source once
// copied, as mv leaves none. Each iteration times both, in alternating order;
// the counters give the seconds and the ratio.
// Not run by ctest: bench-bin/plugins_ztopAutoSort_benchmark.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/loader/tests/PluginBench.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFiles = 10000;
constexpr size_t kFileSize = 4096;
// The shell loop starts one mv per file: on a loaded machine that alone runs
// past the two minutes a test child gets. It is given up only at 100 ms a file.
constexpr int kShellLoopBoundMs = static_cast<int>(kFiles) * 100;
constexpr char kSection[] = "mainplugin";
const std::vector<std::string> kExtensions = {"txt", "log", "csv", "jpg",  "png",
                                              "pdf", "doc", "xml", "json", "bin"};

// The same sort as the plug-in's rules: $1 the watched folder, $2 the target.
std::string shellLoop() {
  std::string script = "cd \"$1\" || exit 1\nfor f in *; do\n  case \"$f\" in\n";
  for (const std::string& ext : kExtensions) {
    script += "    *." + ext + ") mv \"$f\" \"$2/" + ext + "/\" || exit 1 ;;\n";
  }
  return script + "  esac\ndone\n";
}

// The plug-in loaded on the ten rules, the sources in the watched folder and
// the two targets.
class Bench {
 public:
  fs::path watch() const { return plugin_.root() / "watch"; }
  fs::path pluginTarget() const { return plugin_.root() / "target-plugin"; }
  fs::path shellTarget() const { return plugin_.root() / "target-shell"; }

  // "" when ready, else what failed.
  std::string start() {
    std::string config = "[" + std::string(kSection) + "]\r\ndeleteafterrunning=1\r\n";
    for (size_t i = 0; i < kExtensions.size(); ++i) {
      config += "[" + std::string(kSection) + "_rule_" + std::to_string(i) + "]\r\nmasks=*." +
                kExtensions[i] + "\r\ntarget=" + (pluginTarget() / kExtensions[i]).string() +
                "/{filename}\r\nfinal=1\r\nreversed=0\r\n";
    }
    return plugin_.start(zt::test::pluginPath("ztopAutoSort"), config, kSection);
  }

  // The sources in the watched folder, and both targets with their ten
  // folders and nothing in them.
  void prepare() {
    for (const fs::path& t : {pluginTarget(), shellTarget()}) {
      fs::remove_all(t);
      for (const std::string& ext : kExtensions) fs::create_directories(t / ext);
    }
    fs::create_directories(watch());
    sources_.clear();
    for (size_t i = 0; i < kFiles; ++i) {
      sources_.push_back(
          (watch() / ("f" + std::to_string(i) + "." + kExtensions[i % kExtensions.size()]))
              .string());
      zt::test::writeFile(sources_.back(), std::string(kFileSize, static_cast<char>('a' + i % 26)));
    }
  }

  bool sortWithPlugin() { return plugin_.fileNew(watch().string(), sources_); }

  bool sortWithShell() {
    std::string out;
    return zt::test::runCapturingOutput(
               {"/bin/sh", "-c", shellLoop(), "sort", watch().string(), shellTarget().string()},
               out, true, kShellLoopBoundMs) == 0;
  }

  // Whether `target` got every file in its folder and the watched folder is empty.
  bool sorted(const fs::path& target) const {
    if (!fs::is_empty(watch())) return false;
    for (const std::string& ext : kExtensions) {
      const auto n = std::distance(fs::directory_iterator(target / ext), fs::directory_iterator());
      if (static_cast<size_t>(n) != kFiles / kExtensions.size()) return false;
    }
    return true;
  }

 private:
  zt::test::BenchedPlugin plugin_{ZT_BENCH_STAGE_DIR};
  std::vector<std::string> sources_;
};

void BM_10000FilesOf4KiBInto10Folders(benchmark::State& state) {
  Bench bench;
  if (const std::string error = bench.start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  double plugin = 0;
  double shell = 0;
  bool shellFirst = false;
  for (auto _ : state) {
    // The order alternates, so that neither side pays for the other's writeback.
    double p = 0;
    for (int side = 0; side < 2; ++side) {
      const bool withShell = (side == 0) == shellFirst;
      bench.prepare();
      sync();
      const Clock::time_point t = Clock::now();
      if (!(withShell ? bench.sortWithShell() : bench.sortWithPlugin())) {
        state.SkipWithError(withShell ? "the shell loop failed" : "eventFILENEW failed");
        return;
      }
      const double s = zt::test::secondsSince(t);
      if (!bench.sorted(withShell ? bench.shellTarget() : bench.pluginTarget())) {
        state.SkipWithError(withShell ? "the shell loop left files" : "the plug-in left files");
        return;
      }
      (withShell ? shell : plugin) += s;
      if (!withShell) p = s;
    }
    shellFirst = !shellFirst;
    state.SetIterationTime(p);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["plugin_s"] = plugin / n;
  state.counters["shell_s"] = shell / n;
  state.counters["ratio"] = shell > 0 ? plugin / shell : 0;
}
BENCHMARK(BM_10000FilesOf4KiBInto10Folders)
    // Two iterations: one with each side first; the shell loop starts 10,000
    // processes each time.
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The copy plug-in's eventFILENEW (static mode, new targets) against cp doing
// the same copies in the same run: one 1 GiB file, and 10,000 files of 4 KiB.
// Each iteration times both; the counters give the seconds and the ratio.
// Not run by ctest: bench-bin/plugins_ztopAutoCopy_benchmark.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/loader/tests/PluginBench.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = "ztopAutoCopy";

// The plug-in loaded on a static section, the watched folder with the
// sources, and the two targets.
class Bench {
 public:
  Bench() { fs::create_directories(watch()); }

  fs::path watch() const { return plugin_.root() / "watch"; }
  fs::path pluginTarget() const { return plugin_.root() / "target-plugin"; }
  fs::path cpTarget() const { return plugin_.root() / "target-cp"; }

  // "" when ready, else what failed.
  std::string start() {
    freshTargets();
    // As a subtask a failed copy answers -1 instead of 0, so that the
    // benchmark sees it.
    return plugin_.start(zt::test::pluginPath("ztopAutoCopy"),
                         "[ZentorraSecurity]\r\nfileSecurityOption=3\r\n[" + std::string(kSection) +
                             "]\r\ntargetdirectory=" + pluginTarget().string() + "\r\n",
                         kSection, true);
  }

  void freshTargets() {
    std::error_code ec;
    fs::remove_all(pluginTarget(), ec);
    fs::remove_all(cpTarget(), ec);
    fs::create_directories(pluginTarget());
    fs::create_directories(cpTarget());
  }

  // Every source through eventFILENEW, one event each as the host makes them.
  bool copyWithPlugin(const std::vector<std::string>& sources) {
    return plugin_.fileNew(watch().string(), sources);
  }

  // One cp process for all the sources, keeping mode and times as the plug-in does.
  bool copyWithCp(const std::vector<std::string>& sources) {
    std::vector<std::string> args = {"cp", "--preserve=mode,timestamps"};
    args.insert(args.end(), sources.begin(), sources.end());
    args.push_back(cpTarget().string());
    return zt::test::runToEnd(args);
  }

 private:
  zt::test::BenchedPlugin plugin_{ZT_BENCH_STAGE_DIR};
};

void compare(benchmark::State& state, size_t count, size_t size) {
  Bench bench;
  if (const std::string error = bench.start(); !error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  const std::vector<std::string> sources = zt::test::writeSizedFiles(bench.watch(), count, size);
  zt::test::compareWithProgram(
      state, "cp",
      [&](bool withCp) {
        return withCp ? bench.copyWithCp(sources) : bench.copyWithPlugin(sources);
      },
      [&] { bench.freshTargets(); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * count * size));
}

void BM_OneFileOf1GiB(benchmark::State& state) { compare(state, 1, size_t{1} << 30); }
BENCHMARK(BM_OneFileOf1GiB)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_10000FilesOf4KiB(benchmark::State& state) { compare(state, 10000, 4096); }
BENCHMARK(BM_10000FilesOf4KiB)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

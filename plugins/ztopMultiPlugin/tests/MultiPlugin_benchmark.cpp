// The cost per event of the multi-plug-in runner with one copy subtask,
// against the copy plug-in loaded directly, on the same 10,000 files of 4 KiB
// in the same run. Each iteration times both, in alternating order; the
// counters give the seconds, the microseconds per event and the ratio.
// Not run by ctest: bench-bin/plugins_ztopMultiPlugin_benchmark.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/loader/PluginModule.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/TaskConfig.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFiles = 10000;
constexpr size_t kFileSize = 4096;

// One plug-in loaded on its section of the shared task file.
struct Loaded {
  zt::PluginModule module;
  PluginInstance instance = nullptr;

  ~Loaded() {
    if (instance) module.exports().beforeUnload(instance);
  }
  bool start(const std::string& path, const std::string& config, const char* section,
             zt::CTaskConfig& task) {
    if (!module.load(path)) return false;
    instance = module.newInstance(kLoadModeRun);
    if (!instance) return false;
    // A failed copy then answers -1, so that the benchmark sees it.
    if (module.exports().calledByMulti) module.exports().calledByMulti(instance);
    return module.exports().loadConfiguration(instance, config.c_str(), section, &task) == 0;
  }
  bool copyAll(const std::string& monitored, const std::vector<std::string>& sources) const {
    for (const std::string& s : sources) {
      if (newEvent("FILENEW", s.c_str(), nullptr) < 0) return false;
      if (module.exports().eventFILENEW(instance, monitored.c_str(), s.c_str()) != 0) return false;
    }
    pingTransaction();
    return true;
  }
};

void BM_10000FilesOf4KiB(benchmark::State& state) {
  zt::test::TempInstallation tree("bench", zt::test::TempInstallation::Seam::kSet, "ztrun",
                                  ZT_BENCH_STAGE_DIR);
  const fs::path stage = ZT_BENCH_STAGE_DIR;
  fs::create_directories(tree.inst() / "plugins");
  for (const std::string plugin : {"ztopAutoCopy", "ztopMultiPlugin"}) {
    fs::copy_file(zt::test::pluginPath(plugin), tree.inst() / "plugins" / (plugin + ".so"));
  }
  // The copies find the libraries beside their folder, as in an installation
  // (run outside ctest, the benchmark has no library path of the stage).
  for (const auto& entry : fs::directory_iterator(stage)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("lib", 0) == 0 && entry.path().extension() == ".so") {
      fs::create_symlink(entry.path(), tree.inst() / name);
    }
  }
  const fs::path watch = tree.root() / "watch";
  const fs::path direct = tree.root() / "target-direct";
  const fs::path multi = tree.root() / "target-multi";
  fs::create_directories(watch);
  std::vector<std::string> sources;
  for (size_t i = 0; i < kFiles; ++i) {
    sources.push_back((watch / ("f" + std::to_string(i) + ".bin")).string());
    zt::test::writeFile(sources.back(), std::string(kFileSize, static_cast<char>('a' + i % 26)));
  }
  tree.writeTaskFile("[direct]\r\ntargetdirectory=" + direct.string() +
                     "\r\n[multi]\r\nsubtasks=copy#\r\n[multi#copy]\r\nfn=1\r\n"
                     "dllname=ztopAutoCopy\r\n[multi#copy#settings]\r\ntargetdirectory=" +
                     multi.string() + "\r\n");
  auto freshTargets = [&] {
    for (const fs::path& t : {direct, multi}) {
      fs::remove_all(t);
      fs::create_directories(t);
    }
  };
  freshTargets();

  if (createDatabase(tree.task().c_str()) != 0 || openDatabase(tree.task().c_str()) != 0 ||
      newRun() <= 0) {
    state.SkipWithError("cannot create the history");
    return;
  }
  {
    zt::CTaskConfig task;
    task.Read(tree.taskFile());
    Loaded copy;
    Loaded runner;
    if (!copy.start((tree.inst() / "plugins" / "ztopAutoCopy.so").string(), tree.taskFile(),
                    "direct", task) ||
        !runner.start((tree.inst() / "plugins" / "ztopMultiPlugin.so").string(), tree.taskFile(),
                      "multi", task)) {
      state.SkipWithError("cannot load the plug-ins");
    } else {
      double directSeconds = 0;
      double multiSeconds = 0;
      bool directFirst = true;
      for (auto _ : state) {
        freshTargets();
        for (int side = 0; side < 2; ++side) {
          const bool isDirect = (side == 0) == directFirst;
          sync();
          const Clock::time_point t = Clock::now();
          if (!(isDirect ? copy : runner).copyAll(watch.string(), sources)) {
            state.SkipWithError(isDirect ? "direct copy failed" : "copy through the runner failed");
            break;
          }
          const double s = std::chrono::duration<double>(Clock::now() - t).count();
          (isDirect ? directSeconds : multiSeconds) += s;
          if (!isDirect) state.SetIterationTime(s);
        }
        directFirst = !directFirst;
      }
      const double n = static_cast<double>(state.iterations()) * kFiles;
      state.counters["direct_us_per_event"] = directSeconds / n * 1e6;
      state.counters["multi_us_per_event"] = multiSeconds / n * 1e6;
      state.counters["ratio"] = directSeconds > 0 ? multiSeconds / directSeconds : 0;
    }
  }
  endRun();
  closeDatabase();
}
BENCHMARK(BM_10000FilesOf4KiB)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// ztrun with an unzip task against Info-ZIP unzip, in the same run, on one
// zip of 50 MB made by zip -6, half text and half random data: 2,000 small
// entries (text of 20 kB, random of 30 kB) or 50 entries of 1 MB. The small
// ones show what the host and the plug-in add per entry, the large ones what
// they add per byte. ztrun is timed from the zip's rename into the watched
// folder to its "done" line for it; unzip from its start to its end, alone
// (arg 0) and followed by one sync of its file system (arg 1), since the
// plug-in's files are on the disk before they take their names.
// Each iteration times both sides, each after a sync and in alternating
// order; the counters give both sides' mean seconds and their ratio, and
// the processor seconds of each side's processes (ztrun's from its start to
// its end, so with its start-up and its ending).
// Not run by ctest: bench-bin/plugins_ztopAutoUnzip_benchmark.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "plugins/loader/tests/PluginBench.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Processor seconds of the children waited for so far.
double childrenCpu() {
  rusage usage = {};
  getrusage(RUSAGE_CHILDREN, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The entries of one archive: every even one text, every odd one random.
struct Shape {
  int files;
  size_t textSize;
  size_t randomSize;
};
constexpr Shape kSmall = {2000, 20 * 1000, 30 * 1000};
constexpr Shape kLarge = {50, 1000 * 1000, 1000 * 1000};
constexpr int kLineTimeoutMs = 120000;
constexpr int kEmptyLines = 10;

// The installation, the archive and the folders, made once per process.
class Bench {
 public:
  explicit Bench(const Shape& shape) : shape_(shape) {
    tree_.installProgram(fs::path(ZT_BENCH_STAGE_DIR) / "ztrun", "ztrun");
    fs::create_directories(tree_.inst() / "plugins");
    for (const auto& entry : fs::directory_iterator(fs::path(ZT_BENCH_STAGE_DIR) / "plugins")) {
      fs::create_symlink(entry.path(), tree_.inst() / "plugins" / entry.path().filename());
    }
    tree_.writeTaskFile("[Zentorra]\r\nplugin=ztopAutoUnzip\r\ndirectoryToMonitor=" +
                        in().string() + "\r\n[mainplugin]\r\nunzipdir=" + out().string() + "\r\n");
    ready_ = makeArchive();
  }

  bool ready() const { return ready_; }

  // "" on success, else what failed; `elapsed` from the rename to the line,
  // `cpu` what ztrun used in all.
  std::string runZtrun(double& elapsed, double& cpu) {
    fresh({in(), out(), drafts(), tree_.taskDir()});
    const fs::path draft = drafts() / "incoming.zip";
    const fs::path zip = in() / "incoming.zip";
    fs::create_hard_link(archive(), draft);
    std::vector<std::string> argv = {(tree_.inst() / "ztrun").string(), "--config-dir",
                                     tree_.cfg().string(), tree_.task()};
    const double cpuBefore = childrenCpu();
    zt::test::PipedChild child(argv, {"LD_LIBRARY_PATH=" + std::string(ZT_BENCH_STAGE_DIR)});
    // The plug-in's about text ends in an empty line; an output that ended
    // gives nothing but empty ones.
    std::string line;
    int empty = 0;
    while (line.rfind("Watching ", 0) != 0) {
      line = child.readLine(kLineTimeoutMs);
      if (line.empty() && ++empty > kEmptyLines) return "ztrun did not start";
    }
    // The sync's own processor time is not ztrun's.
    const double syncBefore = childrenCpu();
    zt::test::runToEnd({"sync", "-f", root().string()});
    const double syncCpu = childrenCpu() - syncBefore;
    const Clock::time_point start = Clock::now();
    fs::rename(draft, zip);
    const std::string done = "FILENEW " + zip.string() + " done";
    while (line != done) {
      line = child.readLine(kLineTimeoutMs);
      if (line.empty() && ++empty > kEmptyLines) return "ztrun gave no done line";
      if (line.rfind("FILENEW ", 0) == 0 && line != done) return line;
    }
    elapsed = zt::test::secondsSince(start);
    child.signal(SIGTERM);
    if (child.wait() != 0) return "ztrun did not end cleanly";
    cpu = childrenCpu() - cpuBefore - syncCpu;
    return unpacked(out()) ? "" : "ztrun left files missing";
  }

  std::string runUnzip(bool synced, double& elapsed, double& cpu) {
    fresh({unzipOut()});
    zt::test::runToEnd({"sync", "-f", root().string()});
    const double cpuBefore = childrenCpu();
    const Clock::time_point start = Clock::now();
    const std::string target = unzipOut().string();
    const bool ok =
        synced
            ? zt::test::runToEnd({"sh", "-c", "unzip -q -o \"$1\" -d \"$2\" && exec sync -f \"$2\"",
                                  "sh", archive().string(), target})
            : zt::test::runToEnd({"unzip", "-q", "-o", archive().string(), "-d", target});
    elapsed = zt::test::secondsSince(start);
    cpu = childrenCpu() - cpuBefore;
    if (!ok) return "unzip failed";
    return unpacked(unzipOut()) ? "" : "unzip left files missing";
  }

 private:
  fs::path root() const { return tree_.root(); }
  fs::path in() const { return root() / "in"; }
  fs::path out() const { return root() / "out"; }
  fs::path drafts() const { return root() / "drafts"; }
  fs::path unzipOut() const { return root() / "out-unzip"; }
  fs::path archive() const { return root() / "source.zip"; }

  static void fresh(const std::vector<fs::path>& dirs) {
    std::error_code ec;
    for (const fs::path& dir : dirs) {
      fs::remove_all(dir, ec);
      fs::create_directories(dir);
    }
  }

  bool makeArchive() const {
    const fs::path data = root() / "data";
    fs::create_directories(data);
    std::mt19937_64 random(19);
    static const char* kWords[] = {"report", "invoice", "customer", "order", "total",  "the",
                                   "and",    "shipped", "pending",  "2026",  "amount", "line"};
    for (int i = 0; i < shape_.files; ++i) {
      std::string bytes;
      if (i % 2 == 0) {
        while (bytes.size() < shape_.textSize) {
          bytes += kWords[random() % 12];
          bytes += (random() % 9 == 0) ? "\r\n" : " ";
        }
        bytes.resize(shape_.textSize);
      } else {
        bytes.resize(shape_.randomSize);
        for (char& c : bytes) c = static_cast<char>(random());
      }
      std::ofstream(data / ("file_" + std::to_string(i) + (i % 2 ? ".bin" : ".txt")),
                    std::ios::binary)
          << bytes;
    }
    const bool made = zt::test::runToEnd({"sh", "-c", "cd \"$1\" && exec zip -q -r -6 \"$2\" data",
                                          "sh", root().string(), archive().string()});
    std::error_code ec;
    fs::remove_all(data, ec);
    return made;
  }

  // Every entry of the archive below `dir`, with its size.
  bool unpacked(const fs::path& dir) const {
    std::error_code ec;
    int n = 0;
    for (const auto& entry : fs::directory_iterator(dir / "data", ec)) {
      const size_t want = entry.path().extension() == ".txt" ? shape_.textSize : shape_.randomSize;
      if (entry.file_size(ec) != want || ec) return false;
      ++n;
    }
    return !ec && n == shape_.files;
  }

  const Shape shape_;
  zt::test::TempInstallation tree_{"unzipbench", zt::test::TempInstallation::Seam::kNone, "ztrun",
                                   ZT_BENCH_STAGE_DIR};
  bool ready_ = false;
};

// Each made when its benchmark first runs.
Bench& smallEntries() {
  static Bench b(kSmall);
  return b;
}
Bench& largeEntries() {
  static Bench b(kLarge);
  return b;
}

void timeBothSides(benchmark::State& state, Bench& b) {
  const bool synced = state.range(0) != 0;
  if (!b.ready()) {
    state.SkipWithError("the archive could not be made");
    return;
  }
  double ztrun = 0;
  double unzip = 0;
  double ztrunCpu = 0;
  double unzipCpu = 0;
  bool ztrunFirst = true;
  for (auto _ : state) {
    double z = 0;
    double u = 0;
    double zc = 0;
    double uc = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const std::string error =
          (turn == 0) == ztrunFirst ? b.runZtrun(z, zc) : b.runUnzip(synced, u, uc);
      if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    ztrunFirst = !ztrunFirst;
    ztrun += z;
    unzip += u;
    ztrunCpu += zc;
    unzipCpu += uc;
    state.SetIterationTime(z);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ztrun_s"] = ztrun / n;
  state.counters["unzip_s"] = unzip / n;
  state.counters["ratio"] = unzip > 0 ? ztrun / unzip : 0;
  state.counters["ztrun_cpu_s"] = ztrunCpu / n;
  state.counters["unzip_cpu_s"] = unzipCpu / n;
}

void BM_UnzipTask2000Entries(benchmark::State& state) { timeBothSides(state, smallEntries()); }
BENCHMARK(BM_UnzipTask2000Entries)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_UnzipTask50EntriesOf1MB(benchmark::State& state) { timeBothSides(state, largeEntries()); }
BENCHMARK(BM_UnzipTask50EntriesOf1MB)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

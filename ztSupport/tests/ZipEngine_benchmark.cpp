// The zip engine against Info-ZIP zip at the same compression level (6, the
// default of both), and unpacking its archive with the system's extraction
// against Info-ZIP unzip: one folder of 2,000 files, half text and half random
// data, 50 MB in all.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/os/processes/Process.h"
#include "platform/zip/ZipArchive.h"
#include "tests/support/TestSupport.h"
#include "ztLib/ZipExtraction.h"
#include "ztSupport/tests/BenchInstallation.h"
#include "ztSupport/ztSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 2000;
constexpr size_t kTextSize = 20 * 1000;
constexpr size_t kRandomSize = 30 * 1000;

// The data set, made once per process and removed at its end.
struct DataSet {
  DataSet() {
    folder = root / "data";
    fs::create_directories(folder);
    std::mt19937_64 random(19);
    static const char* kWords[] = {"report", "invoice", "customer", "order", "total",  "the",
                                   "and",    "shipped", "pending",  "2026",  "amount", "line"};
    for (int i = 0; i < kFiles; ++i) {
      std::string data;
      if (i % 2 == 0) {
        while (data.size() < kTextSize) {
          data += kWords[random() % 12];
          data += (random() % 9 == 0) ? "\r\n" : " ";
        }
        data.resize(kTextSize);
      } else {
        data.resize(kRandomSize);
        for (char& c : data) c = static_cast<char>(random());
      }
      const fs::path file = folder / ("file_" + std::to_string(i) + (i % 2 ? ".bin" : ".txt"));
      std::ofstream(file, std::ios::binary) << data;
      files.push_back(file.string());
    }
  }
  zt::test::TempDir dir;
  const fs::path root = dir.path();
  fs::path folder;
  std::vector<std::string> files;
};

DataSet& dataSet() {
  static DataSet set;
  return set;
}

bool run(const std::vector<std::string>& argv) {
  auto child = zt::os::ChildProcess::start(argv, zt::os::environmentWith({}));
  return child && child->wait(zt::os::kInfinite) == zt::os::WaitStatus::kSignaled &&
         child->exitCode() == 0;
}

// The engine's progress line goes to standard output; the benchmark's table
// stays readable without it.
class QuietStdout {
 public:
  QuietStdout() : saved_(dup(STDOUT_FILENO)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
  }
  ~QuietStdout() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

void BM_EngineZip(benchmark::State& state) {
  DataSet& data = dataSet();
  zt::bench::Installation inst;
  std::vector<const char*> pointers;
  for (const std::string& f : data.files) pointers.push_back(f.c_str());
  const StringArray files{pointers.data(), static_cast<int32_t>(pointers.size())};
  const StringArray none{nullptr, 0};
  const std::string zip = (data.root / "engine.zip").string();
  for (auto _ : state) {
    fs::remove(zip);
    QuietStdout quiet;
    if (implementCkZip(nullptr, nullptr, -1, &files, "data", &none, 0, zip.c_str()) != 0) {
      state.SkipWithError("implementCkZip failed");
      break;
    }
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(zip)) / 1e6;
}
BENCHMARK(BM_EngineZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_InfoZipZip(benchmark::State& state) {
  DataSet& data = dataSet();
  const std::string zip = (data.root / "infozip.zip").string();
  for (auto _ : state) {
    fs::remove(zip);
    if (!run({"sh", "-c", "cd \"$1\" && exec zip -q -r -6 \"$2\" data", "sh", data.root.string(),
              zip})) {
      state.SkipWithError("zip failed");
      break;
    }
  }
  state.counters["MB"] = static_cast<double>(fs::file_size(zip)) / 1e6;
}
BENCHMARK(BM_InfoZipZip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// An archive of the data set made by Info-ZIP zip, unpacked by either side.
std::string sourceArchive() {
  DataSet& data = dataSet();
  const std::string zip = (data.root / "source.zip").string();
  if (!fs::exists(zip)) {
    run({"sh", "-c", "cd \"$1\" && exec zip -q -r -6 \"$2\" data", "sh", data.root.string(), zip});
  }
  return zip;
}

// Arg 1: as the unzip plug-in writes, the files synced in batches before
// they take their names; arg 0: as a backup is restored, each file synced
// before its own rename.
void BM_ExtractionUnzip(benchmark::State& state) {
  const bool batched = state.range(0) != 0;
  const std::string zip = sourceArchive();
  const std::string target = (dataSet().root / "out-system").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    run({"sync", "-f", dataSet().root.string()});
    state.ResumeTiming();
    std::string err;
    auto archive = zt::zip::Archive::open(zip, zt::zip::Archive::Mode::kRead, err);
    if (!archive) {
      state.SkipWithError("open failed");
      break;
    }
    zt::ZipExtractionBatch batch;
    const int64_t count = archive->entryCount();
    for (int64_t i = 0; i < count; ++i) {
      std::string path;
      if (!zt::zipEntryTarget(target, archive->entryName(i), true, path, err) ||
          !zt::extractZipEntry(*archive, i, target, path, 0666 & ~0022, err, nullptr,
                               batched ? &batch : nullptr)) {
        state.SkipWithError("extraction failed");
        break;
      }
    }
    if (!batch.publish()) state.SkipWithError("extraction failed");
  }
}
BENCHMARK(BM_ExtractionUnzip)
    ->ArgName("batched")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// Arg 0: unzip alone, which leaves its files to the page cache; arg 1: then
// one sync of the file system, which the system's extraction also waits for.
void BM_InfoZipUnzip(benchmark::State& state) {
  const bool synced = state.range(0) != 0;
  const std::string zip = sourceArchive();
  const std::string target = (dataSet().root / "out-infozip").string();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(target);
    // What the last run left dirty is not this run's to write.
    run({"sync", "-f", dataSet().root.string()});
    state.ResumeTiming();
    if (!run({"sh", "-c",
              synced ? "unzip -q -o \"$1\" -d \"$2\" && exec sync -f \"$2\""
                     : "exec unzip -q -o \"$1\" -d \"$2\"",
              "sh", zip, target})) {
      state.SkipWithError("unzip failed");
      break;
    }
  }
}
BENCHMARK(BM_InfoZipUnzip)
    ->ArgName("synced")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace

// Reading an audit log of 1,000,000 events into the facts, as a task's
// first load does, against the audit daemon's own search tool reading the
// same file (ausearch --raw -if FILE > /dev/null). The counters give the
// heap the facts hold before and after the prune that ends the load.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/system/Clock.h"
#include "platform/securitylog/tests/AuditLogWriter.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace {

namespace fs = std::filesystem;
using zt::testing::AuditSyscall;

// With 1,000,000 events spread over 20,000 files, each file gets 50 events: the i / kFiles phase
// below cycles 0 to 4 ten times, so each file goes through each of the five calls ten times.
constexpr int kEvents = 1000000;
constexpr int kFiles = 20000;
// Each event's time is kT0 + i / 20, so 20 events share a second and the last one, i = 999,999,
// falls at kT0 + 49,999.
constexpr int64_t kT0 = 1700000000;
constexpr char kWatch[] = "/bench/watch";

// The log, written once per process: each file in turn is created, read,
// appended to, has its mode changed and is removed, 50 events a file.
struct AuditLog {
  AuditLog() {
    fs::create_directories(folder());
    std::ofstream out(file(), std::ios::binary);
    std::string text;
    for (int i = 0; i < kEvents; ++i) {
      const int n = i % kFiles;
      // The files are spread over 100 folders by n % 100: for example, i = 20,123 gives n = 123
      // and /bench/watch/dir23/file123.txt.
      const std::string path = std::string(kWatch) + "/dir" + std::to_string(n % 100) + "/file" +
                               std::to_string(n) + ".txt";
      const uint64_t serial = static_cast<uint64_t>(i) + 1;
      const int64_t time = kT0 + i / 20;
      AuditSyscall call;
      // The phase picks the call: i = 45,000 gives 45,000 / 20,000 = 2, an open for appending.
      switch ((i / kFiles) % 5) {
        case 0:
          call = zt::testing::openCall(path, O_WRONLY | O_CREAT, true, serial, time);
          break;
        case 1:
          call = zt::testing::openCall(path, O_RDONLY, false, serial, time);
          break;
        case 2:
          call = zt::testing::openCall(path, O_WRONLY | O_APPEND, false, serial, time);
          break;
        case 3:
          call = zt::testing::chmodCall(path, serial, time);
          break;
        default:
          call = zt::testing::unlinkCall(path, serial, time);
          break;
      }
      // The pids cycle through 1000 to 1499.
      call.pid = 1000 + static_cast<uint32_t>(i % 500);
      // Calls whose syscall is openat get an exit value from 3 to 42; chmod and unlink calls get
      // 0.
      call.exitValue = call.syscall == "openat" ? 3 + i % 40 : 0;
      call.auid = 0;
      text += zt::testing::auditLines(call);
      // The text is flushed once it passes 8 MiB (8,388,608 bytes), so the whole log is never held
      // in memory at once.
      if (text.size() > (8u << 20)) {
        out << text;
        text.clear();
      }
    }
    out << text;
    out.close();
    bytes = fs::file_size(file());
  }
  fs::path folder() const { return dir.path() / "audit"; }
  std::string file() const { return (folder() / "audit.log").string(); }

  zt::test::TempDir dir;
  uintmax_t bytes = 0;
};

// The function-local static writes the log on first use; all three benchmarks then read the same
// file.
AuditLog& auditLog() {
  static AuditLog log;
  return log;
}

// uordblks counts the bytes in allocated heap chunks, so free memory kept by malloc does not
// count.
double heapMiB() { return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0); }

void BM_ReadIntoFacts(benchmark::State& state) {
  AuditLog& log = auditLog();
  const char* source = std::getenv("ZT_SOURCE_DIR");
  const std::string mapping =
      std::string(source ? source : ZT_SOURCE_TREE) + "/dist/plugins/ztopAuditInfo/Linux.mapping";
  // The prune at the end of the load sees the last event's day.
  zt::os::setClockForTesting([] { return zt::os::Timestamp{kT0 + kEvents / 20 + 60, 0}; });
  // These keep the last iteration's values, which the counters report after the loop.
  double before = 0, read = 0, pruned = 0;
  size_t records = 0;
  for (auto _ : state) {
    // Trimming, measuring and building the instance stay outside the timing, so only
    // readSecurityLog and pruneAuditFacts are timed.
    state.PauseTiming();
    malloc_trim(0);
    before = heapMiB();
    auto audit = std::make_unique<zt::AuditInstance>("bench");
    audit->settings().auditLogDir = log.folder().string();
    audit->setMonitoredFolder(kWatch);
    audit->setMapping(zt::readEventLogMapping(mapping));
    state.ResumeTiming();
    if (!audit->readSecurityLog()) {
      state.SkipWithError("the log was not read to its end");
      break;
    }
    state.PauseTiming();
    // Both heap figures are growth over the same starting point, taken before the instance is
    // destroyed.
    read = heapMiB() - before;
    records = audit->facts().records().size();
    state.ResumeTiming();
    audit->facts().pruneAuditFacts(zt::os::dateTimeNow());
    state.PauseTiming();
    pruned = heapMiB() - before;
    audit.reset();
    state.ResumeTiming();
  }
  // Resetting the clock lets the later benchmarks run on the real clock.
  zt::os::resetClockForTesting();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["log_MB"] = static_cast<double>(log.bytes) / 1e6;
  state.counters["files"] = static_cast<double>(records);
  state.counters["facts_MiB"] = read;
  state.counters["pruned_MiB"] = pruned;
  // On Linux ru_maxrss is in kilobytes; the peak covers the whole process, including the writing
  // of the log.
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// Three fixed runs are measured in wall-clock time.
BENCHMARK(BM_ReadIntoFacts)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The log layer alone: the records, without the facts.
void BM_ReadRecords(benchmark::State& state) {
  AuditLog& log = auditLog();
  size_t count = 0;
  for (auto _ : state) {
    // If open returns null, the loop never runs and the count stays 0.
    auto reader = zt::securitylog::SecurityLog::open(log.folder().string());
    std::vector<zt::securitylog::SecurityRecord> records;
    size_t needed = 0;
    count = 0;
    // The log is read forwards in batches of up to 4096 until read returns nonzero; each batch
    // goes back through recycle before the next read.
    while (reader &&
           reader->read(zt::securitylog::ReadDirection::kForwards, 4096, records, needed) == 0) {
      count += records.size();
      reader->recycle(records);
    }
  }
  state.counters["records"] = static_cast<double>(count);
}
BENCHMARK(BM_ReadRecords)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Ausearch(benchmark::State& state) {
  AuditLog& log = auditLog();
  // Without /usr/sbin/ausearch, the shell looks the tool up on PATH.
  const std::string tool =
      fs::exists("/usr/sbin/ausearch") ? "/usr/sbin/ausearch" : std::string("ausearch");
  // The quotes keep the path one shell word; the output is discarded, so the time covers the
  // parsing and the process start.
  const std::string command = tool + " --raw -if '" + log.file() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("ausearch failed (scripts/setup-deps installs auditd)");
      break;
    }
  }
  state.counters["log_MB"] = static_cast<double>(log.bytes) / 1e6;
}
BENCHMARK(BM_Ausearch)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

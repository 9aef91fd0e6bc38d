// A 100-page PDF printed on a private cupsd's file queue through the
// plug-in's eventFILENEW, against `lp -d QUEUE FILE` to the same server in
// the same run, each from submission to the job's completion. Each
// iteration times both sides in turn; the counters give the mean seconds
// and the plug-in's ratio.
// Not run by ctest: bench-bin/plugins_ztopPrintPDF_benchmark.

#include <benchmark/benchmark.h>
#include <cups/cups.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/processes/Environment.h"
#include "plugins/loader/tests/PluginBench.h"
#include "tests/support/CupsPeer.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = "ztopPrintPDF";
constexpr char kQueue[] = "PDF_File";
constexpr int kPages = 100;

// Until the queue has no job left that is not done; false after a minute.
bool waitForIdleQueue() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (std::chrono::steady_clock::now() < until) {
    cups_job_t* jobs = nullptr;
    const int n = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, kQueue, 0, CUPS_WHICHJOBS_ACTIVE);
    cupsFreeJobs(n, jobs);
    if (n == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void BM_Print100Pages(benchmark::State& state) {
  setenv("ZT_STAGE_DIR", ZT_BENCH_STAGE_DIR, 0);
  setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  zt::test::CupsPeer peer;
  if (peer.port() <= 0) {
    state.SkipWithError("the private cupsd did not start");
    return;
  }
  peer.useForThisProcess();
  zt::test::BenchedPlugin plugin{ZT_BENCH_STAGE_DIR};
  const fs::path watch = plugin.root() / "watch";
  fs::create_directories(watch);
  const std::string pdf = (watch / "hundred.pdf").string();
  zt::test::writeTestPdf(pdf, kPages);
  const std::string error = plugin.start(
      zt::test::pluginPath("ztopPrintPDF"),
      "[" + std::string(kSection) + "]\r\nprinter=" + kQueue + "\r\nscaling=1\r\n", kSection);
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  auto side = [&](bool lp) {
    const bool submitted =
        lp ? zt::test::runToEnd({"lp", "-s", "-h", peer.socketPath(), "-d", kQueue, pdf})
           : plugin.fileNew(watch.string(), {pdf});
    return submitted && waitForIdleQueue();
  };
  // Once each, untimed: both print every page.
  for (const bool lp : {false, true}) {
    fs::remove(peer.outputOf(kQueue));
    if (!side(lp) || zt::test::pdfPages(peer.outputOf(kQueue)) != kPages) {
      state.SkipWithError(lp ? "lp did not print the document" : "the plug-in did not print it");
      return;
    }
  }
  zt::test::compareWithProgram(state, "lp", side);
}

BENCHMARK(BM_Print100Pages)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

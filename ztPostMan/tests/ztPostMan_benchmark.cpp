// Sends 1,000 queued messages to a local SMTP sink: through one ztPostMan
// "-run", and with msmtp started once per message, as a shell script would.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/os/processes/Process.h"
#include "tests/support/PipedChild.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
// Each iteration queues and sends this many messages; the peer's count is cumulative, so the loops
// compare it against a running total.
constexpr int kMessages = 1000;

// Run by hand, not by ctest: the test helpers find the stage and the peers'
// scripts through the environment ctest would set.
const bool kEnvironment = [] {
  // The last argument 0 keeps any value already in the environment, so the settings of a ctest run
  // take precedence over the compiled-in paths.
  setenv("ZT_STAGE_DIR", ZT_BENCH_STAGE_DIR, 0);
  setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  return true;
}();

// About 2 KB of text in lines of 72 characters.
std::string body(int n) {
  // One header line plus 28 lines of 72 characters and CRLF, 28 × 74 = 2072 bytes, make the
  // roughly 2 KB.
  std::string out = "Message " + std::to_string(n) + "\r\n";
  for (int line = 0; line < 28; ++line) out += std::string(72, 'x') + "\r\n";
  return out;
}

void BM_PostMan(benchmark::State& state) {
  zt::test::SmtpPeer peer;
  zt::test::TempInstallation installation{"postman", zt::test::TempInstallation::Seam::kNone};
  const fs::path install = installation.inst(), config = installation.cfg();
  fs::create_directories(config / "System.Mail/Out");
  installation.installProgram(zt::test::stageDir() / "ztPostMan", "ztPostMan");
  zt::test::writeFile(config / "emailsettings.ini",
                      "[settings]\nsmtpserver=127.0.0.1\nsmtpport=" + std::to_string(peer.port()) +
                          "\nfrom=bench@zt.test\nautorisationmethod=0\npausebetween=0\n"
                          "reconnect=0\naftersend=1\n");
  // The installed copy of the program loads its shared libraries from the stage directory.
  setenv("LD_LIBRARY_PATH", zt::test::stageDir().c_str(), 1);
  int sent = 0;
  for (auto _ : state) {
    // Writing the queue files is kept out of the timed span, so only the service's start and its
    // sending are measured.
    state.PauseTiming();
    for (int n = 0; n < kMessages; ++n) {
      zt::test::writeFile(
          config / "System.Mail/Out" / ("b" + std::to_string(n) + ".ztmail"),
          "Bench " + std::to_string(n) + "\r\n<to@zt.test>\r\n\r\n\r\n\r\n-----\r\n" + body(n));
    }
    state.ResumeTiming();
    zt::test::PipedChild service({(install / "ztPostMan").string(), "-run"});
    // Waits up to ten minutes for the peer to count this iteration's messages on top of those from
    // earlier iterations.
    zt::test::eventually([&] { return peer.messageCount() >= sent + kMessages; }, 600000);
    state.PauseTiming();
    sent += kMessages;
    // Stopping the service and waiting for it to exit are also left untimed.
    zt::test::runTool({(install / "ztPostMan").string(), "-stop"});
    service.finish(10000);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_MsmtpPerMessage(benchmark::State& state) {
  zt::test::SmtpPeer peer;
  zt::test::TempDir dir;
  // The message files are written once, before timing starts, so each iteration measures only the
  // msmtp runs.
  for (int n = 0; n < kMessages; ++n) {
    zt::test::writeFile(dir.file(std::to_string(n) + ".eml"),
                        "From: bench@zt.test\r\nTo: to@zt.test\r\nSubject: Bench " +
                            std::to_string(n) + "\r\n\r\n" + body(n));
  }
  int sent = 0;
  for (auto _ : state) {
    for (int n = 0; n < kMessages; ++n) {
      const std::string cmd = "msmtp --host=127.0.0.1 --port=" + std::to_string(peer.port()) +
                              " --auth=off --tls=off --from=bench@zt.test to@zt.test < " +
                              dir.file(std::to_string(n) + ".eml");
      // A failed msmtp run marks the benchmark as errored instead of letting it report fewer
      // messages.
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("msmtp failed");
    }
    sent += kMessages;
    // The timed span also lasts until the peer has counted every message sent so far.
    zt::test::eventually([&] { return peer.messageCount() >= sent; }, 60000);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

// Real time is measured because the work runs in child processes, whose processor time the
// benchmark thread's clock would not include; a single iteration keeps each run to one batch of
// 1,000.
BENCHMARK(BM_PostMan)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_MsmtpPerMessage)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

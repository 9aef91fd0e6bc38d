// Sends one message with a large attachment (300 MiB, 1 GiB: a sparse file)
// through a running ztPostMan "-run" to a local SMTP server that writes it to
// disk, and reports the service's peak memory above what it held idle.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/PipedChild.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Run by hand, not by ctest: the test helpers find the stage and the peers'
// scripts through the environment ctest would set.
const bool kEnvironment = [] {
  setenv("ZT_STAGE_DIR", ZT_BENCH_STAGE_DIR, 0);
  setenv("ZT_SOURCE_DIR", ZT_BENCH_SOURCE_DIR, 0);
  return true;
}();

// The peak resident size of process `pid` so far, in KiB (0 when unknown).
long peakKiB(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void BM_LargeAttachment(benchmark::State& state) {
  const int64_t mib = state.range(0);
  zt::test::SmtpPeer peer;
  zt::test::TempInstallation installation{"postman", zt::test::TempInstallation::Seam::kNone};
  const fs::path install = installation.inst(), config = installation.cfg();
  const fs::path out = config / "System.Mail/Out", sent = config / "System.Mail/Sent";
  fs::create_directories(out);
  installation.installProgram(zt::test::stageDir() / "ztPostMan", "ztPostMan");
  zt::test::writeFile(config / "emailsettings.ini",
                      "[settings]\nsmtpserver=127.0.0.1\nsmtpport=" + std::to_string(peer.port()) +
                          "\nfrom=bench@zt.test\nautorisationmethod=0\npausebetween=0\n"
                          "reconnect=0\naftersend=0\n");
  setenv("LD_LIBRARY_PATH", zt::test::stageDir().c_str(), 1);
  const std::string attachment = installation.file("large.bin");
  zt::test::writeFile(attachment, "");
  fs::resize_file(attachment, static_cast<uintmax_t>(mib) << 20);

  long idle = 0, peak = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    zt::test::PipedChild service({(install / "ztPostMan").string(), "-run"});
    zt::test::eventually([&] { return fs::exists(config / "System.Mail/pid.txt"); });
    idle = peakKiB(service.pid());
    const std::string name = "large" + std::to_string(++n) + ".ztmail";
    zt::test::writeFile(out / (name + ".temp"), "Large\r\n<large@zt.test>\r\n\r\n\r\n" +
                                                    attachment + "\r\n-----\r\nSee the file.\r\n");
    state.ResumeTiming();
    fs::rename(out / (name + ".temp"), out / name);
    if (!zt::test::eventually([&] { return fs::exists(sent / name); }, 600000)) {
      state.SkipWithError("the message was not sent");
    }
    state.PauseTiming();
    peak = peakKiB(service.pid());
    zt::test::runTool({(install / "ztPostMan").string(), "-stop"});
    service.finish(10000);
    fs::remove(peer.messagePath(n));
    state.ResumeTiming();
  }
  state.counters["idle_MiB"] = static_cast<double>(idle) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024;
  state.counters["above_idle_MiB"] = static_cast<double>(peak - idle) / 1024;
  state.SetBytesProcessed(state.iterations() * (mib << 20));
}

BENCHMARK(BM_LargeAttachment)
    ->Arg(300)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

#include "tests/probes/ProbeProcess.h"

#include <unistd.h>

#include <atomic>

namespace zt::test {

namespace {

// Set by the build, so that the benchmark finds the probe outside ctest too.
const char kProbePath[] = ZT_PROBE_PATH;

std::vector<std::string> probeArgv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kProbePath};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

ProbeProcess::ProbeProcess(const std::vector<std::string>& args) : child_(probeArgv(args)) {}

// A probe that does not end on its own would hang the test: give it a moment.
ProbeProcess::~ProbeProcess() { child_.finish(10000); }

std::string runProbe(const std::vector<std::string>& args) {
  ProbeProcess probe(args);
  std::string line = probe.readLine();
  probe.wait();
  return line;
}

std::string uniqueObjectName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "zttest_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + tag;
}

}  // namespace zt::test

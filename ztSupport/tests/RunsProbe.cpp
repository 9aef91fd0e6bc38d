/*
 * Starts the runs probe as a piped child process: its argument list begins with the given
 * executable, or the built probe when none is given, followed by the arguments.
 */
#include "ztSupport/tests/RunsProbe.h"

namespace zt::test {

namespace {

std::vector<std::string> probeArgv(const std::vector<std::string>& args, const std::string& exe) {
  // Element zero is the program to run, the way argv is laid out.
  std::vector<std::string> argv = {exe.empty() ? RunsProbe::builtProbePath() : exe};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

}  // namespace

std::string RunsProbe::builtProbePath() { return ZT_RUNS_PROBE_PATH; }

RunsProbe::RunsProbe(const std::vector<std::string>& args, const std::string& exe,
                     const std::vector<std::string>& env)
    : child_(probeArgv(args, exe), env) {}

}  // namespace zt::test

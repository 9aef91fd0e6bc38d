#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/PipedChild.h"

namespace zt::test {

// The runs probe (tests-bin/ztSupport_runs_probe, or a copy of it) run as a real child
// process: commands go to its standard input as lines, answers come back as lines
// on its standard output. The destructor closes its input and reaps it. One thread.
class RunsProbe {
 public:
  // `exe` empty: the built probe. `env` entries ("NAME=value") are added to the
  // environment of the tests.
  RunsProbe(const std::vector<std::string>& args, const std::string& exe = "",
            const std::vector<std::string>& env = {});
  RunsProbe(const RunsProbe&) = delete;
  RunsProbe& operator=(const RunsProbe&) = delete;

  // The next output line without its line break; "" (and a test failure) when none
  // comes within `timeoutMs` or the output ends.
  std::string readLine(int timeoutMs = 10000) { return child_.readLine(timeoutMs); }
  void writeLine(const std::string& line) { child_.writeLine(line); }
  // SIGKILL, then reap.
  void kill() { child_.kill(); }
  // Closes the input and waits for the exit code (-1 when the child was killed).
  int wait() { return child_.wait(); }

  static std::string builtProbePath();

 private:
  PipedChild child_;
};

}  // namespace zt::test

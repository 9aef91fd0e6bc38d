#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/PipedChild.h"

namespace zt::test {

// The named-object probe (tests-bin/namedobject_probe) run as a real child process with
// the given arguments: its standard input is a pipe whose end tells the probe to let go
// of what it holds, its standard output is read line by line. The destructor ends and
// reaps the child. One thread.
class ProbeProcess {
 public:
  explicit ProbeProcess(const std::vector<std::string>& args);
  ~ProbeProcess();
  ProbeProcess(const ProbeProcess&) = delete;
  ProbeProcess& operator=(const ProbeProcess&) = delete;

  // The next output line without its line break; "" (and a test failure) when none
  // comes within `timeoutMs` or the output ends.
  std::string readLine(int timeoutMs = 10000) { return child_.readLine(timeoutMs); }
  void closeInput() { child_.closeInput(); }
  // SIGKILL, then reap.
  void kill() { child_.kill(); }
  // Closes the input and waits for the exit code (-1 when the child was killed).
  int wait() { return child_.wait(); }
  pid_t pid() const { return child_.pid(); }

 private:
  PipedChild child_;
};

// Starts the probe, reads its first line and returns it (for one-shot commands).
std::string runProbe(const std::vector<std::string>& args);

// A name no other test, process or parallel build uses, made of `tag` and a counter.
std::string uniqueObjectName(const std::string& tag);

}  // namespace zt::test

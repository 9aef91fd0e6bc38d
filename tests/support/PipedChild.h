#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zt::test {

// How long wait() and runCapturingOutput() give a child to end: far beyond what
// any of them needs, so that only a child that never ends reaches it.
constexpr int kChildEndMs = 120000;

// A program run as a real child process (argv, no shell): its standard input is a
// pipe the test writes lines to, its standard output is read line by line. Failures
// fail the calling test. The destructor closes the input and reaps the child. One
// thread.
class PipedChild {
 public:
  // `env` entries ("NAME=value") are added to the environment of the tests, in
  // place of any of the same name.
  explicit PipedChild(const std::vector<std::string>& argv,
                      const std::vector<std::string>& env = {});
  ~PipedChild();
  PipedChild(const PipedChild&) = delete;
  PipedChild& operator=(const PipedChild&) = delete;

  // The next output line without its line break; "" (and a test failure) when none
  // comes within `timeoutMs` or the output ends.
  std::string readLine(int timeoutMs);
  void writeLine(const std::string& line);
  void closeInput();
  // SIGKILL, then reap.
  void kill();
  // Sends `sig` to the child; -1 (errno ESRCH) when there is none, never to
  // any other process.
  int signal(int sig);
  // Closes the input and waits for the exit code (-1 when the child was killed),
  // keeping what the child still writes for remainingOutput(). A child still
  // running after `timeoutMs` fails the test and is killed: a test never hangs
  // on it.
  int wait(int timeoutMs = kChildEndMs);
  // The output not yet read as lines.
  std::string remainingOutput();
  // Closes the input and gives the child `graceMs` to end before it is killed, so
  // that a child that hangs cannot hang the test (the destructor does this with
  // 20 s); output meanwhile is kept for remainingOutput().
  void finish(int graceMs);
  pid_t pid() const { return pid_; }

 private:
  // Reaps the child within `timeoutMs` while reading its output on; false
  // (the child still running) after that.
  bool reap(int timeoutMs, int& status);
  // "name (pid N)", for messages.
  std::string who() const;

  std::string name_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// The exit code of the child `pid` once it has ended (128 + the signal for a
// killed one); a child still running after `timeoutMs` fails the test, is
// killed and gives -1.
int waitForExit(pid_t pid, int timeoutMs = kChildEndMs);

// Runs `argv` (found on PATH) to its end with standard output and error (only
// the output when `withStandardError` is false) in `output`; the exit code,
// 128 + the signal for a killed child, -1 when it did not start. The program
// runs in a process group of its own: one that has not ended after `timeoutMs`,
// or whose output a process it started still holds open 10 s (at most
// `timeoutMs`) after it ended, fails the test and is killed with its group, so
// that the test never hangs.
int runCapturingOutput(const std::vector<std::string>& argv, std::string& output,
                       bool withStandardError = true, int timeoutMs = kChildEndMs);

// runCapturingOutput with its two results together.
struct ToolResult {
  int exitCode = -1;
  std::string output;
};
ToolResult runTool(const std::vector<std::string>& argv);

// What the sqlite3 tool prints for `sql` on `db` (list mode, lines without
// the last line break); a failing run fails the calling test.
std::string sqliteQuery(const std::string& db, const std::string& sql);

}  // namespace zt::test

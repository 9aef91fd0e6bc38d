// The waits of the test support end: a child that never ends, or a process it
// left behind holding its output, fails the test with a message that says so
// and is killed, instead of hanging the test.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace zt::test {
namespace {

bool gone(pid_t pid) {
  return eventually([pid] { return ::kill(pid, 0) != 0; });
}

TEST(BoundedWaitTest, AChildThatNeverEndsFailsTheTestAndIsKilled) {
  // Its input closed and its output read on, it still runs.
  PipedChild child({"/bin/sh", "-c", "trap '' TERM; exec sleep 1000"});
  const pid_t pid = child.pid();
  int code = 0;
  EXPECT_NONFATAL_FAILURE(code = child.wait(300),
                          "sh (pid " + std::to_string(pid) + ") did not end within 300 ms; killed");
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(gone(pid));

  char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("1000"), nullptr};
  pid_t other = -1;
  ASSERT_EQ(0, posix_spawnp(&other, "sleep", nullptr, nullptr, argv, environ));
  EXPECT_NONFATAL_FAILURE(code = waitForExit(other, 300), "did not end within 300 ms; killed");
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(gone(other));
}

TEST(BoundedWaitTest, CapturedOutputEndsWithTheProgramOrFailsTheTest) {
  TempDir dir;
  const std::string pidFile = dir.file("pid");
  static const struct {
    const char* script;   // writes the pid of what may outlive it to $1
    const char* failure;  // "" for none
    int code;
  } kCases[] = {
      {"echo said; exit 3", "", 3},
      {"echo said; echo $$ > \"$1\"; exec sleep 1000", "did not end within 300 ms; killed",
       128 + SIGKILL},
      // The program ends at once; what it started keeps its output.
      {"echo said; sleep 1000 & echo $! > \"$1\"",
       "ended, but a process it started still held its output open", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    std::remove(pidFile.c_str());
    const std::vector<std::string> argv = {"sh", "-c", c.script, "sh", pidFile};
    std::string output;
    int code = -1;
    if (*c.failure) {
      EXPECT_NONFATAL_FAILURE(code = runCapturingOutput(argv, output, true, 300), c.failure);
      // Killed with its whole group.
      EXPECT_TRUE(gone(std::stoi(readFile(pidFile))));
    } else {
      code = runCapturingOutput(argv, output, true, 300);
    }
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(output, "said\n");
  }
}

}  // namespace
}  // namespace zt::test

/*
 * Tests spawnDetached with real child processes. Each test writes a small shell script into a
 * temporary directory, starts it, and waits for the file the script writes. The tests cover
 * arguments passed without a shell, the PATH search, the child's parent and reaping, and the
 * last-error code when a program cannot start, whether that is found before or after the child
 * exists.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/processes/Spawn.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

// The second argument is full of shell syntax. The expected output holds it unchanged, the empty
// argument comes back as an empty line, and no file named injected appears, so no shell read the
// command.
TEST(SpawnTest, ArgumentsArriveVerbatim) {
  test::TempDir tmp;
  const std::string script = tmp.file("show-args");
  const std::string out = tmp.file("args.txt");
  test::writeArgumentsScript(script, out);
  const std::string odd = "a b 'c' \"d\"; touch " + tmp.file("injected") + " $(id) `id` *";
  ASSERT_TRUE(spawnDetached({script, odd, "", "-x"}));
  EXPECT_EQ(test::waitForFile(out), "3\n" + odd + "\n\n-x\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("injected")));
}

// The children of this process, ended or not: each thread lists its own.
std::string children() {
  std::string all;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    all += test::readFile(task.path() / "children");
  }
  return all;
}

// Started directly, without a middle process that copies the caller, and
// reaped once it ended: no zombie stays, without a wait by the caller.
TEST(SpawnTest, LeavesNoChildBehind) {
  test::TempDir tmp;
  const std::string out = tmp.file("parent.txt");
  // The script writes to a .tmp name and then renames it, so waitForFile never reads a
  // half-written file.
  test::writeFile(tmp.file("show-parent"), "#!/bin/sh\necho $PPID > '" + out + ".tmp'\nmv '" + out +
                                               ".tmp' '" + out + "'\n");
  chmod(tmp.file("show-parent").c_str(), 0755);
  // Without this kernel file, children() would read nothing and the final check would pass without
  // proving anything.
  ASSERT_TRUE(std::filesystem::exists("/proc/self/task/" + std::to_string(getpid()) + "/children"));
  ASSERT_TRUE(spawnDetached({tmp.file("show-parent")}));
  // The script's parent must be this process itself, not a process in between.
  EXPECT_EQ(test::waitForFile(out), std::to_string(getpid()) + "\n");
  EXPECT_TRUE(test::eventually([] { return children().empty(); })) << children();
}

TEST(SpawnTest, SearchesThePath) {
  test::TempDir tmp;
  const std::string out = tmp.file("args.txt");
  test::writeArgumentsScript(tmp.file("zt-show-args"), out);
  const std::string oldPath = std::getenv("PATH");
  // PATH is restored before the assertion, so a failed start cannot leave the test process with
  // the changed PATH.
  setenv("PATH", (tmp.path().string() + ":" + oldPath).c_str(), 1);
  bool started = spawnDetached({"zt-show-args", "via path"});
  setenv("PATH", oldPath.c_str(), 1);
  ASSERT_TRUE(started);
  EXPECT_EQ(test::waitForFile(out), "1\nvia path\n");
}

TEST(SpawnTest, ProgramsThatCannotRunFail) {
  test::TempDir tmp;
  test::writeFile(tmp.file("not-executable"), "#!/bin/sh\n");
  chmod(tmp.file("not-executable").c_str(), 0644);
  static const struct {
    std::vector<std::string> argv;
    uint32_t error;
  } kCases[] = {
      {{}, kErrorInvalidParameter},
      {{""}, kErrorInvalidParameter},
      {{"zt-no-such-program-anywhere"}, kErrorFileNotFound},
      {{tmp.file("missing")}, kErrorFileNotFound},
      {{tmp.file("not-executable")}, kErrorFileNotFound},
      {{tmp.path().string()}, kErrorFileNotFound},
  };
  for (const auto& c : kCases) {
    std::string name = c.argv.empty() ? "(none)" : c.argv[0];
    // The code is cleared first, so a code left by an earlier case cannot satisfy the check.
    setLastError(0);
    EXPECT_FALSE(spawnDetached(c.argv)) << name;
    EXPECT_EQ(lastError(), c.error) << name;
  }
}

TEST(SpawnTest, ExecFailureInTheChildIsReported) {
  test::TempDir tmp;
  // Executable, but with no interpreter the kernel can run.
  test::writeFile(tmp.file("bad-interpreter"), "#!/nonexistent/interpreter\n");
  // The file exists and is executable, so only the exec in the child can fail; the test expects
  // that failure to reach the caller as false with kErrorFileNotFound.
  chmod(tmp.file("bad-interpreter").c_str(), 0755);
  setLastError(0);
  EXPECT_FALSE(spawnDetached({tmp.file("bad-interpreter")}));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace zt::os

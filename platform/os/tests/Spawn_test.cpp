/*
 * Tests spawnDetached. Arguments must reach the program unchanged and without a shell, and the
 * program must not stay a child of this process. Bare names are looked up on PATH, and a program
 * that cannot be found or run fails with a mapped last error.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/LastError.h"
#include "platform/os/Spawn.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

TEST(SpawnTest, ArgumentsArriveVerbatim) {
  test::TempDir tmp;
  const std::string script = tmp.file("show-args");
  const std::string out = tmp.file("args.txt");
  test::writeArgumentsScript(script, out);
  // The argument holds quotes, a semicolon, command substitution and a glob: any shell in between
  // would change the text or create the injected file.
  const std::string odd = "a b 'c' \"d\"; touch " + tmp.file("injected") + " $(id) `id` *";
  ASSERT_TRUE(spawnDetached({script, odd, "", "-x"}));
  // The script writes the argument count and then each argument on its own line, so the empty
  // argument is the blank line.
  EXPECT_EQ(test::waitForFile(out), "3\n" + odd + "\n\n-x\n");
  EXPECT_FALSE(std::filesystem::exists(tmp.file("injected")));
}

TEST(SpawnTest, LeavesNoChildBehind) {
  test::TempDir tmp;
  const std::string out = tmp.file("args.txt");
  test::writeArgumentsScript(tmp.file("show-args"), out);
  ASSERT_TRUE(spawnDetached({tmp.file("show-args"), "x"}));
  // The only child of this process was reaped inside spawnDetached; the
  // program itself belongs to init.
  int status;
  errno = 0;
  // With WNOHANG, -1 and ECHILD mean there is no child at all; a running child would give 0, and
  // an unreaped one its pid.
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(test::waitForFile(out), "1\nx\n");
}

TEST(SpawnTest, SearchesThePath) {
  test::TempDir tmp;
  const std::string out = tmp.file("args.txt");
  test::writeArgumentsScript(tmp.file("zt-show-args"), out);
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (tmp.path().string() + ":" + oldPath).c_str(), 1);
  bool started = spawnDetached({"zt-show-args", "via path"});
  // PATH is restored before the assertion, so a failure does not leave the temporary folder on it
  // for later tests.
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
    // Cleared so that a code left by the previous case cannot satisfy the check.
    setLastError(0);
    EXPECT_FALSE(spawnDetached(c.argv)) << name;
    EXPECT_EQ(lastError(), c.error) << name;
  }
}

TEST(SpawnTest, ExecFailureInTheChildIsReported) {
  test::TempDir tmp;
  // Executable, but with no interpreter the kernel can run.
  test::writeFile(tmp.file("bad-interpreter"), "#!/nonexistent/interpreter\n");
  chmod(tmp.file("bad-interpreter").c_str(), 0755);
  setLastError(0);
  EXPECT_FALSE(spawnDetached({tmp.file("bad-interpreter")}));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace zt::os

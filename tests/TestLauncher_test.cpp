// The launcher every test runs under: it passes the environment and the exit
// code through, kills what a test leaves running (which would otherwise hold
// ctest's output pipe open for ever) and turns a hang into a failure.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <string>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace {

using zt::test::buildDir;
using zt::test::readFile;
using zt::test::runTool;
using zt::test::TempDir;

std::string launcher() { return (buildDir() / "tests-bin" / "zt_test_launcher").string(); }

TEST(TestLauncherTest, PassesEnvironmentAndExitCodeAndKillsWhatIsLeftRunning) {
  TempDir dir;
  const std::string pidFile = (dir.path() / "pid").string();
  // The left-over process starts its own session and keeps the output open.
  const auto result =
      runTool({launcher(), "ZT_GREETING=hello", "sh", "-c",
               "echo $ZT_GREETING; setsid sleep 600 & echo $! > '" + pidFile + "'; exit 3"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_NE(result.output.find("hello\n"), std::string::npos) << result.output;
  // Killed maybe before it became sleep: named by its number, not its command.
  const pid_t leftOver = std::stoi(readFile(pidFile));
  EXPECT_NE(result.output.find("left " + std::to_string(leftOver) + " "), std::string::npos)
      << result.output;
  EXPECT_EQ(kill(leftOver, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(TestLauncherTest, AHangIsShownKilledAndFailed) {
  const auto result =
      runTool({"env", "ZT_TEST_TIMEOUT=1", launcher(), "sh", "-c", "sleep 600; exit 0"});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.output.find("still running after 1 s"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("sleep 600"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("timed out after 1 s"), std::string::npos) << result.output;
}

TEST(TestLauncherTest, TheTestHasNoTerminalAndNoInput) {
  // script(1) gives the launcher a terminal, as a CI job may have.
  const std::string probe =
      "(exec 3</dev/tty) 2>/dev/null && echo has-terminal || echo no-terminal; "
      "read -t 2 line && echo has-input || echo no-input";
  const auto result =
      runTool({"script", "-qec", launcher() + " bash -c '" + probe + "'", "/dev/null"});
  EXPECT_NE(result.output.find("no-terminal"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("no-input"), std::string::npos) << result.output;
}

// Two suites at once, or two tests side by side, must not meet in the
// system's fixed object names.
TEST(TestLauncherTest, EachTestGetsANamedObjectNamespaceOfItsOwn) {
  const auto shown = [](const std::vector<std::string>& settings) {
    std::vector<std::string> argv{"env", "-u", "ZT_OBJECT_NAMESPACE", launcher()};
    argv.insert(argv.end(), settings.begin(), settings.end());
    argv.insert(argv.end(), {"sh", "-c", "echo \"[$ZT_OBJECT_NAMESPACE]\""});
    return runTool(argv).output;
  };
  const std::string first = shown({});
  EXPECT_THAT(first, ::testing::MatchesRegex("\\[t[0-9]+-[0-9a-f]+\\]\n"));
  EXPECT_NE(shown({}), first);
  // One the test sets goes inside its own; an empty one keeps the system's names.
  EXPECT_THAT(shown({"ZT_OBJECT_NAMESPACE=mine"}),
              ::testing::MatchesRegex("\\[mine\\.t[0-9]+-[0-9a-f]+\\]\n"));
  EXPECT_EQ(shown({"ZT_OBJECT_NAMESPACE="}), "[]\n");
}

}  // namespace

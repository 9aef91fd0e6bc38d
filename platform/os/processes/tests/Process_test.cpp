/*
 * Checks ChildProcess and its helpers on real children run through /bin/sh: exit codes before and
 * after waiting, that a child gets exactly the environment and arguments passed, that a missing
 * program fails with kErrorFileNotFound, that dropping a running child's handle leaves it to be
 * reaped, how commandInterpreter picks COMSPEC or /bin/sh, and that output pipes, null input, new
 * sessions and close-on-exec pipe ends reach the child as set.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/os/files/FileWriting.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

TEST(ProcessTest, ExitCodes) {
  // A shell killed by signal 15 is expected to report 128 + 15 = 143 as its exit code.
  static const struct {
    const char* script;
    int code;
  } kCases[] = {
      {"exit 0", 0},
      {"exit 3", 3},
      {"kill -TERM $$", 128 + 15},
  };
  for (const auto& c : kCases) {
    auto child = ChildProcess::start({"/bin/sh", "-c", c.script}, environmentWith({}));
    ASSERT_TRUE(child) << c.script;
    // The code reads -1 until a wait has seen the end; a second wait with timeout 0 still returns
    // kSignaled, so the end is remembered.
    EXPECT_EQ(-1, child->exitCode()) << c.script;
    EXPECT_EQ(WaitStatus::kSignaled, child->wait(kInfinite)) << c.script;
    EXPECT_EQ(c.code, child->exitCode()) << c.script;
    EXPECT_EQ(WaitStatus::kSignaled, child->wait(0)) << c.script << ": waits again";
  }
}

TEST(ProcessTest, ChildGetsExactlyTheGivenEnvironmentAndArguments) {
  test::TempDir dir;
  const std::string out = dir.file("out.txt");
  // An argument with blanks and quotes stays one argument: no shell parses it.
  auto child = ChildProcess::start(
      {"/bin/sh", "-c", "printf '%s|%s|%s' \"$ZT_A\" \"${HOME-unset}\" \"$1\" > \"$2\"", "sh",
       "a 'b' \"c\"", out},
      {"ZT_A=one two", "PATH=/usr/bin:/bin"});
  ASSERT_TRUE(child);
  ASSERT_EQ(WaitStatus::kSignaled, child->wait(kInfinite));
  EXPECT_EQ(0, child->exitCode());
  // The middle field shows HOME was not passed on even if this process has it, and the argument
  // with blanks and quotes arrived as one; "sh" above fills $0, so the next two arguments are $1
  // and $2.
  EXPECT_EQ("one two|unset|a 'b' \"c\"", test::readFile(out));
}

TEST(ProcessTest, EnvironmentWithReplacesAndAdds) {
  // Both are set in this process, so the block shows what it copies, what it replaces and what it
  // adds.
  setenv("ZT_PROCESS_TEST_KEEP", "kept", 1);
  setenv("ZT_PROCESS_TEST_SET", "old", 1);
  const std::vector<std::string> env =
      environmentWith({{"ZT_PROCESS_TEST_SET", "new"}, {"ZT_PROCESS_TEST_ADD", "added"}});
  static const struct {
    const char* entry;
    int count;
  } kCases[] = {
      {"ZT_PROCESS_TEST_KEEP=kept", 1},
      {"ZT_PROCESS_TEST_SET=new", 1},
      {"ZT_PROCESS_TEST_SET=old", 0},
      {"ZT_PROCESS_TEST_ADD=added", 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.count, std::count(env.begin(), env.end(), c.entry)) << c.entry;
  }
}

TEST(ProcessTest, MissingProgramIsNotStarted) {
  static const char* const kPrograms[] = {"/nonexistent/program", "zt-no-such-program-here"};
  // A full path and a bare name searched on PATH must both fail with the same error.
  for (const char* p : kPrograms) {
    setLastError(kErrorSuccess);
    EXPECT_FALSE(ChildProcess::start({p}, environmentWith({}))) << p;
    EXPECT_EQ(kErrorFileNotFound, lastError()) << p;
  }
}

TEST(ProcessTest, TimedOutChildIsNotLeftAZombie) {
  auto child = ChildProcess::start({"/bin/sh", "-c", "exec sleep 30"}, environmentWith({}));
  ASSERT_TRUE(child);
  const int pid = child->pid();
  const auto start = std::chrono::steady_clock::now();
  // A 50 ms wait on a 30 s sleep must time out, and not before 50 ms have passed.
  EXPECT_EQ(WaitStatus::kTimeout, child->wait(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  child.reset();  // still running: handed to a reaper
  // The kill lets the reaper's wait finish; it comes after the handle is gone, so only the reaper
  // can collect the child.
  kill(pid, SIGKILL);
  // Once reaped the pid is no child of ours any more.
  siginfo_t info;
  // With WNOWAIT, waitid only looks and never reaps the child itself; eventually polls until the
  // pid stops being a child of this process.
  test::eventually([&] {
    return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0;
  });
  EXPECT_NE(0, waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT));
  EXPECT_EQ(ECHILD, errno);
}

TEST(ProcessTest, CommandInterpreterIsComspecOrTheShell) {
  std::string longPath = "/opt/";
  while (longPath.size() < 300) longPath += "\xE2\x82\xAC";  // €, three bytes
  static const struct {
    const char* comspec;  // null: not set
    size_t length;        // of the result
  } kCases[] = {{nullptr, 7}, {"", 7}, {"/usr/bin/dash", 13}, {longPath.c_str(), 257}};
  // COMSPEC is saved here and restored after the loop, so later tests see it unchanged.
  const char* saved = std::getenv("COMSPEC");
  const std::string old = saved ? saved : "";
  for (const auto& c : kCases) {
    if (c.comspec) {
      ::setenv("COMSPEC", c.comspec, 1);
    } else {
      ::unsetenv("COMSPEC");
    }
    const std::string got = commandInterpreter();
    EXPECT_EQ(got.size(), c.length) << (c.comspec ? c.comspec : "(unset)");
    if (!c.comspec || !*c.comspec) {
      EXPECT_EQ(got, "/bin/sh");
    } else {
      // A set value is expected back as a prefix of COMSPEC, whole when it is short.
      EXPECT_EQ(std::string(c.comspec).rfind(got, 0), 0u);
    }
  }
  if (saved) {
    ::setenv("COMSPEC", old.c_str(), 1);
  } else {
    ::unsetenv("COMSPEC");
  }
}

TEST(ProcessTest, OutputPipeNullInputAndOwnSession) {
  int fds[2];
  ASSERT_EQ(0, ::pipe2(fds, O_CLOEXEC));
  ChildProcess::Options options;
  options.outputFd = fds[1];
  options.nullInput = true;
  options.newSession = true;
  // Both output streams reach the pipe, standard input is at its end, and the
  // child leads a session of its own.
  auto child = ChildProcess::start({"/bin/sh", "-c",
                                    "echo out; echo err >&2; read x && echo read; "
                                    "test \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ && echo leader"},
                                   environmentWith({}), options);
  ::close(fds[1]);
  ASSERT_TRUE(child);
  // The parent's write end was closed above, so the read loop ends once the child, its last
  // holder, exits.
  std::string output;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(WaitStatus::kSignaled, child->wait(kInfinite));
  // "read" is absent because standard input is at its end, and "leader" means field 6 of
  // /proc/$$/stat, the session id, equals the shell's own pid.
  EXPECT_EQ("out\nerr\nleader\n", output);
}

TEST(ProcessTest, PipeEndsStayWithTheirOwnersAlone) {
  UniqueFd readEnd;
  UniqueFd writeEnd;
  // createPipe must make both ends close-on-exec, as the two checks below require.
  ASSERT_TRUE(createPipe(readEnd, writeEnd));
  EXPECT_TRUE(::fcntl(readEnd.get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(::fcntl(writeEnd.get(), F_GETFD) & FD_CLOEXEC);
  ChildProcess::Options options;
  options.outputFd = writeEnd.get();
  // The child holds the write end as its output only, neither end under its
  // own number.
  const std::string script = "for fd in " + std::to_string(readEnd.get()) + " " +
                             std::to_string(writeEnd.get()) +
                             "; do if [ -e /proc/$$/fd/$fd ]; then echo held; "
                             "else echo closed; fi; done";
  auto child = ChildProcess::start({"/bin/sh", "-c", script}, environmentWith({}), options);
  // Closing the parent's copy right after the start leaves the child as the write end's only
  // holder, so readSome sees end of file once it exits.
  writeEnd.reset();
  ASSERT_TRUE(child);
  std::string output;
  char buffer[64];
  size_t got = 0;
  while (readSome(readEnd.get(), buffer, sizeof buffer, got) && got > 0) output.append(buffer, got);
  EXPECT_EQ(WaitStatus::kSignaled, child->wait(kInfinite));
  // Both numbers must be closed in the child: the write end reaches it only as its output stream,
  // not under the number it has here.
  EXPECT_EQ("closed\nclosed\n", output);
}

}  // namespace
}  // namespace zt::os

/*
 * Runs test programs as child processes and bounds the waits on them, so that a stuck child fails
 * the test instead of hanging it. PipedChild spawns a program with pipes on its standard input and
 * output and reads that output line by line through buffer_. Its wait, finish and destructor all
 * go through reap, which keeps draining output while it polls for the exit. waitForExit bounds the
 * wait for a process started elsewhere. runCapturingOutput runs a program in its own process group
 * to the end while collecting its output, and runTool and sqliteQuery build on it.
 */
#include "tests/support/PipedChild.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace zt::test {

namespace {

// Milliseconds on the monotonic clock, so deadlines do not jump when the wall clock is set.
int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// Builds the null-terminated char* array that exec-style calls take; the pointers point into
// `strings`, so it must outlive the result and not be resized meanwhile.
std::vector<char*> pointersOf(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

PipedChild::PipedChild(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : name_(argv.empty() ? std::string() : argv[0].substr(argv[0].rfind('/') + 1)) {
  int inPipe[2], outPipe[2];
  // O_CLOEXEC keeps the pipes' descriptors out of the child except the copies dup2 puts on 0 and
  // 1, since a dup2 copy does not carry the flag. On failure pid_, in_ and out_ stay -1, so later
  // calls see no child.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = pointersOf(args);
  // A name given in `env` replaces the tests' own: with both, the child and
  // the programs it starts could each take another of the two.
  const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> envStrings;
  // Example: with env {"HOME=/tmp/x"}, the inherited HOME entry is skipped here and "HOME=/tmp/x"
  // is appended below, so the child sees one HOME.
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& given) {
      return nameOf(given) == nameOf(entry);
    });
    if (!replaced) envStrings.push_back(entry);
  }
  envStrings.insert(envStrings.end(), env.begin(), env.end());
  std::vector<char*> cenv = pointersOf(envStrings);
  // posix_spawn, unlike posix_spawnp, does no PATH search: argv[0] must be a path to the program.
  const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends: with its own write end of the output closed, read sees
  // end-of-file once the child exits, and writes fail once the child has gone instead of filling a
  // pipe nobody reads.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  // in_ and out_ stay set even when the spawn failed, so the destructor still closes them.
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << cargv[0] << ": " << std::strerror(rc);
  }
}

PipedChild::~PipedChild() {
  // A test that failed half-way leaves its child running: never hang on it.
  if (pid_ > 0) finish(20000);
  // Also covers a child that never started or was already reaped, where finish did nothing.
  closeInput();
  if (out_ >= 0) close(out_);
}

std::string PipedChild::readLine(int timeoutMs) {
  // The deadline is fixed once, so polls after partial reads share `timeoutMs` instead of each
  // getting it anew: with 300 ms and a first chunk after 120 ms, the next poll waits at most 180
  // ms.
  const int64_t until = nowMs() + timeoutMs;
  for (;;) {
    // A line already buffered, by an earlier read or by reap, is returned without touching the
    // pipe.
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const int64_t left = until - nowMs();
    pollfd pfd = {out_, POLLIN, 0};
    // A deadline already passed counts as a timeout without calling poll.
    const int n = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << who() << " gave no line within " << timeoutMs << " ms";
      return "";
    }
    char buf[512];
    // A read may bring several lines or part of one; what follows the first line break stays in
    // buffer_ for the next call.
    const ssize_t got = read(out_, buf, sizeof(buf));
    // 0 is end-of-file: the child closed its output or exited.
    if (got <= 0) {
      ADD_FAILURE() << who() << ": output ended";
      return "";
    }
    buffer_.append(buf, static_cast<size_t>(got));
  }
}

void PipedChild::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  // A child that died must fail the test, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  // A short write counts as a failure too; after closeInput every write fails because in_ is -1.
  if (in_ < 0 || write(in_, data.data(), data.size()) != static_cast<ssize_t>(data.size())) {
    ADD_FAILURE() << "cannot write to " << who();
  }
}

void PipedChild::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void PipedChild::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so this blocking wait ends; reaping keeps the child from lingering
  // as a zombie.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int PipedChild::signal(int sig) {
  // kill() with -1 would signal every process the tests may signal.
  if (pid_ <= 0) {
    errno = ESRCH;
    return -1;
  }
  return ::kill(pid_, sig);
}

int PipedChild::wait(int timeoutMs) {
  // Closing input first lets a child that reads to end-of-file finish on its own.
  closeInput();
  if (pid_ <= 0) return -1;
  int status = 0;
  if (!reap(timeoutMs, status)) {
    ADD_FAILURE() << who() << " did not end within " << timeoutMs << " ms; killed";
    // kill reaps the child and sets pid_ to -1.
    kill();
    return -1;
  }
  pid_ = -1;
  // Only a normal exit gives its code; a child ended by a signal also gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool PipedChild::reap(int timeoutMs, int& status) {
  const int64_t until = nowMs() + timeoutMs;
  for (;;) {
    // WNOHANG returns 0 while the child runs, so the loop can check the deadline and drain output
    // between attempts.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) return true;
    if (done < 0 && errno != EINTR) {
      // Not ours to wait for any more: gone either way.
      status = 0;
      return true;
    }
    // Checked after a waitpid, so even a timeout of 0 gets one attempt at reaping.
    if (nowMs() > until) return false;
    // Output keeps being read meanwhile: a child blocked on a full pipe would
    // never end.
    pollfd pfd = {out_, POLLIN, 0};
    // The 5 ms poll also paces the loop while the output is open.
    if (out_ >= 0 && poll(&pfd, 1, 5) > 0) {
      char buf[4096];
      const ssize_t got = read(out_, buf, sizeof buf);
      if (got > 0) buffer_.append(buf, static_cast<size_t>(got));
      // End-of-file: out_ is closed and set to -1, after which the loop sleeps 2 ms a round
      // instead of polling.
      if (got == 0) {
        close(out_);
        out_ = -1;
      }
    } else if (out_ < 0) {
      usleep(2000);
    }
  }
}

// Example: "sh (pid 4242)"; once the child is reaped the pid reads -1.
std::string PipedChild::who() const { return name_ + " (pid " + std::to_string(pid_) + ")"; }

std::string PipedChild::remainingOutput() {
  std::string rest;
  // Swapping hands over the buffered text and leaves buffer_ empty.
  rest.swap(buffer_);
  return rest;
}

void PipedChild::finish(int graceMs) {
  closeInput();
  if (pid_ <= 0) return;
  int status;
  // Unlike wait, a child that outlives `graceMs` is killed without failing the test.
  if (!reap(graceMs, status)) {
    kill();
    return;
  }
  pid_ = -1;
}

int waitForExit(pid_t pid, int timeoutMs) {
  const int64_t until = nowMs() + timeoutMs;
  int status = 0;
  for (;;) {
    // Polls with WNOHANG every 2 ms until `pid` is reaped or the deadline passes; `pid` must be a
    // child of this process, or waitpid fails and -1 is returned.
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) return -1;
    if (nowMs() > until) {
      ADD_FAILURE() << "process " << pid << " did not end within " << timeoutMs << " ms; killed";
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(2000);
  }
  // Example: a child killed by SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runCapturingOutput(const std::vector<std::string>& argv, std::string& output,
                       bool withStandardError, int timeoutMs) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  // Standard error goes into the same pipe, so both streams interleave in `output` in the order
  // written.
  if (withStandardError) posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Process group 0 with POSIX_SPAWN_SETPGROUP makes the child lead a new group whose id is its
  // pid, which kill(-pid, ...) below reaches along with everything it started.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> args = argv;
  std::vector<char*> cargv = pointersOf(args);
  pid_t pid = -1;
  // posix_spawnp searches PATH for argv[0]; the child inherits this process's environment.
  const int rc = posix_spawnp(&pid, cargv[0], &actions, &attr, cargv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Without closing the parent's write end, read would never see end-of-file.
  close(fds[1]);
  // A program that did not start returns -1 without failing the test.
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  // A process the program left behind may hold the output open: once the
  // program has ended, its output gets this long to close.
  const int64_t heldOutputMs = std::min(10000, timeoutMs);
  const int64_t until = nowMs() + timeoutMs;
  int64_t endedAt = -1;
  bool open = true;
  std::string failure;
  // The loop ends only once the output reached end-of-file and the program has ended, or on one of
  // the two deadlines.
  while (open || endedAt < 0) {
    if (endedAt < 0) {
      // Left unreaped until the end, so that its pid, and with it its group,
      // can name no other process meanwhile.
      siginfo_t info = {};
      const int done = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      // A waitid failure other than EINTR is taken as the program having ended.
      if ((done == 0 && info.si_pid == pid) || (done < 0 && errno != EINTR)) endedAt = nowMs();
    }
    const int64_t now = nowMs();
    if (endedAt < 0 && now > until) {
      failure = " did not end within " + std::to_string(timeoutMs) + " ms; killed";
      break;
    }
    if (endedAt >= 0 && open && now > endedAt + heldOutputMs) {
      failure = " ended, but a process it started still held its output open " +
                std::to_string(heldOutputMs) + " ms later; killed";
      break;
    }
    // After end-of-file only the program's end is awaited, checked every 2 ms.
    if (!open) {
      usleep(2000);
      continue;
    }
    pollfd pfd = {fds[0], POLLIN, 0};
    // A 20 ms poll keeps the deadlines checked while no output arrives.
    if (poll(&pfd, 1, 20) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n > 0) {
      output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      open = false;
    }
  }
  close(fds[0]);
  int status = 0;
  if (!failure.empty()) {
    ADD_FAILURE() << argv[0] << " (pid " << pid << ")" << failure;
    ::kill(-pid, SIGKILL);
  }
  // The one blocking reap for every path; after SIGKILL to the group it ends promptly.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Example: a program killed with its group by SIGKILL gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

ToolResult runTool(const std::vector<std::string>& argv) {
  ToolResult result;
  // Standard error included, with the default timeout.
  result.exitCode = runCapturingOutput(argv, result.output);
  return result;
}

std::string sqliteQuery(const std::string& db, const std::string& sql) {
  // A writer's commit locks a rollback-journal database for a moment: the
  // reader waits for it rather than failing.
  ToolResult r = runTool({"sqlite3", "-bail", "-cmd", ".timeout 10000", db, sql});
  // A failed run reports the SQL and what sqlite3 printed; the output is still returned.
  EXPECT_EQ(0, r.exitCode) << sql << "\n" << r.output;
  while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
  return r.output;
}

}  // namespace zt::test

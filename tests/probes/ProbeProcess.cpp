#include "tests/probes/ProbeProcess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

extern char** environ;

namespace zt::test {

namespace {

// Set by the build, so that the benchmark finds the probe outside ctest too.
const char kProbePath[] = ZT_PROBE_PATH;

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

ProbeProcess::ProbeProcess(const std::vector<std::string>& args) {
  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  std::vector<std::string> argv = {kProbePath};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << cargv[0] << ": " << rc;
  }
}

ProbeProcess::~ProbeProcess() {
  if (pid_ > 0) {
    closeInput();
    // A probe that does not end on its own would hang the test: give it a moment.
    const int64_t until = nowMs() + 10000;
    int status;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (nowMs() > until) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      usleep(1000);
    }
  }
  closeInput();
  if (out_ >= 0) close(out_);
}

std::string ProbeProcess::readLine(int timeoutMs) {
  const int64_t until = nowMs() + timeoutMs;
  for (;;) {
    size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const int64_t left = until - nowMs();
    pollfd pfd = {out_, POLLIN, 0};
    int n = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "probe " << pid_ << " gave no line within " << timeoutMs << " ms";
      return "";
    }
    char buf[256];
    ssize_t got = read(out_, buf, sizeof(buf));
    if (got <= 0) {
      ADD_FAILURE() << "probe " << pid_ << " output ended";
      return "";
    }
    buffer_.append(buf, static_cast<size_t>(got));
  }
}

void ProbeProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ProbeProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

int ProbeProcess::wait() {
  closeInput();
  if (pid_ <= 0) return -1;
  int status;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string runProbe(const std::vector<std::string>& args) {
  ProbeProcess probe(args);
  std::string line = probe.readLine();
  probe.wait();
  return line;
}

std::string uniqueObjectName(const std::string& tag) {
  static std::atomic<int> counter{0};
  return "zttest_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + tag;
}

}  // namespace zt::test

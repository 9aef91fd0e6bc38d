#include "platform/os/system/StandardError.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "platform/os/system/EventErrorChannel.h"

namespace zt::os {

namespace {

std::atomic<StandardErrorObserver> g_observer{nullptr};
std::atomic<InPlaceObserver> g_inPlaceObserver{nullptr};
std::atomic<bool> g_pipeIgnored{false};
// Writes to standard output, so that a line in place and its end are never
// split by another thread's text.
std::mutex g_outputMutex;
// Guarded by g_outputMutex: standard output holds a line shown in place that
// nothing has ended yet.
bool g_inPlaceOpen = false;

bool writeWhole(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

// SIGPIPE is blocked on this thread for the write, and one that the write
// raised is taken out of the pending set before the mask is restored.
void writeWithoutPipeSignal(int fd, const std::string& text) {
  if (g_pipeIgnored.load(std::memory_order_relaxed)) {
    writeWhole(fd, text);
    return;
  }
  sigset_t pipeSet, oldSet;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  sigset_t pending;
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

  const bool broken = !writeWhole(fd, text) && errno == EPIPE;
  if (broken && !wasPending) {
    const struct timespec zero = {0, 0};
    while (sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
}

// The line feed that ends an open line shown in place, given once; empty
// when none is open. Guarded by g_outputMutex.
std::string endOfOpenLine() {
  if (!g_inPlaceOpen) return {};
  g_inPlaceOpen = false;
  return "\n";
}

}  // namespace

void ignorePipeSignal() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  if (sigaction(SIGPIPE, &ignore, nullptr) == 0) g_pipeIgnored = true;
}

void setStandardErrorObserver(StandardErrorObserver observer) { g_observer = observer; }
void setInPlaceObserver(InPlaceObserver observer) { g_inPlaceObserver = observer; }

void writeStandardError(const std::string& text) {
  if (const StandardErrorObserver observer = g_observer.load()) observer(text);
  // Both usually reach one terminal: the line in place is ended first, or
  // this text would start on top of it.
  {
    std::lock_guard<std::mutex> lock(g_outputMutex);
    const std::string end = endOfOpenLine();
    if (!end.empty()) {
      std::fflush(stdout);
      writeWithoutPipeSignal(STDOUT_FILENO, end);
    }
  }
  writeWithoutPipeSignal(STDERR_FILENO, text);
}

void writeStandardOutput(const std::string& text) {
  // What others wrote through stdio comes first.
  std::lock_guard<std::mutex> lock(g_outputMutex);
  std::fflush(stdout);
  writeWithoutPipeSignal(STDOUT_FILENO, endOfOpenLine() + text);
}

void writeStandardOutputInPlace(const std::string& text, bool last) {
  if (const InPlaceObserver observer = g_inPlaceObserver.load()) observer();
  std::lock_guard<std::mutex> lock(g_outputMutex);
  std::fflush(stdout);
  writeWithoutPipeSignal(STDOUT_FILENO, text + (last ? "\n" : "\r"));
  g_inPlaceOpen = !last;
}

}  // namespace zt::os

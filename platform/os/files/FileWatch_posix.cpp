/*
 * Watches folders through an inotify descriptor, and turns SIGINT and SIGTERM into records of a
 * signalfd by blocking them in the creating thread. wait() polls both descriptors: a stop record
 * ends it, otherwise the inotify queue is drained into FileWatchEvents. Each look that brought
 * changes or timed out is counted through noteFileWatchLook for pacing. An optional thread
 * sigwaits the same signals, runs the callback and forwards SIGTERM to the owner. The destructor
 * ends that thread and drops pending stop signals before unblocking them.
 */
#include "platform/os/files/FileWatch.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/os/files/FileWatchLooks.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

FileWatch::FileWatch() : owner_(pthread_self()) {
  // Non-blocking, so the read loop in readPending ends with a failed read once the queue is empty
  // instead of hanging.
  watchFd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ < 0) setLastErrorFromErrno(errno);
  // The signals are blocked so that they wait in the descriptor for the loop.
  const sigset_t set = stopSignals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0) {
    masked_ = true;
    signalFd_ = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signalFd_ < 0) setLastErrorFromErrno(errno);
  }
}

FileWatch::~FileWatch() {
  endStopSignalWatch();
  if (paces_) detail::setFileWatchLooksPaced(false);
  if (watchFd_ >= 0) close(watchFd_);
  if (signalFd_ >= 0) close(signalFd_);
  if (masked_) {
    // A stop signal still waiting would end the process once unblocked.
    const sigset_t set = stopSignals();
    const timespec now = {0, 0};
    while (sigtimedwait(&set, nullptr, &now) > 0) {
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

void FileWatch::watchForStopSignals(std::function<void()> onStop) {
  if (!masked_ || stopThread_.joinable()) return;
  onStop_ = std::move(onStop);
  // The new thread inherits the owner's blocked mask, which sigwait in stopSignalLoop needs in
  // order to receive the signals.
  stopThread_ = std::thread([this] { stopSignalLoop(); });
}

void FileWatch::endStopSignalWatch() {
  if (!stopThread_.joinable()) return;
  closing_ = true;
  // closing_ is set before the signal, so the woken sigwait returns without calling onStop_; join
  // then waits for that return.
  pthread_kill(stopThread_.native_handle(), SIGTERM);
  stopThread_.join();
}

void FileWatch::stopSignalLoop() {
  const sigset_t set = stopSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&set, &signal) != 0 || closing_) return;
    onStop_();
    // Sent to the owner alone, so that only its wait() can take it.
    pthread_kill(owner_, SIGTERM);
  }
}

int FileWatch::add(const std::string& directory, bool followLink) {
  if (watchFd_ < 0) {
    setLastErrorFromErrno(EBADF);
    return -1;
  }
  const int wd = inotify_add_watch(watchFd_, directory.c_str(),
                                   IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR |
                                       (followLink ? 0 : IN_DONT_FOLLOW));
  if (wd < 0) setLastErrorFromErrno(errno);
  return wd;
}

void FileWatch::remove(int watch) {
  if (watchFd_ >= 0 && watch >= 0) inotify_rm_watch(watchFd_, watch);
}

void FileWatch::paceFileChangeWatches() {
  paces_ = true;
  detail::setFileWatchLooksPaced(true);
}

FileWatchWait FileWatch::wait(int timeoutMs, std::vector<FileWatchEvent>& out) {
  if (!isOpen()) return FileWatchWait::kError;
  pollfd fds[2] = {{signalFd_, POLLIN, 0}, {watchFd_, POLLIN, 0}};
  const int n = poll(fds, 2, timeoutMs);
  if (n < 0 && errno != EINTR) return FileWatchWait::kError;
  // An interrupted poll (EINTR) is treated like a timeout and still counts as a look.
  if (n <= 0) {
    detail::noteFileWatchLook();
    return FileWatchWait::kTimeout;
  }
  if (fds[0].revents & POLLIN) {
    signalfd_siginfo info;
    // The signal descriptor is checked first, so a stop wins over changes that arrived with it.
    if (read(signalFd_, &info, sizeof info) > 0) return FileWatchWait::kStopSignal;
  }
  readPending(out);
  detail::noteFileWatchLook();
  return FileWatchWait::kEvents;
}

FileWatchWait FileWatch::take(std::vector<FileWatchEvent>& out) {
  if (!isOpen()) return FileWatchWait::kError;
  const size_t before = out.size();
  readPending(out);
  // Nothing waiting: nothing was looked at that a settings watch could follow.
  if (out.size() == before) return FileWatchWait::kTimeout;
  detail::noteFileWatchLook();
  return FileWatchWait::kEvents;
}

void FileWatch::readPending(std::vector<FileWatchEvent>& out) {
  // Aligned as the kernel's records are.
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = read(watchFd_, buffer, sizeof buffer);
    if (got <= 0) break;
    // Room for one more record of the longest name was left: the queue was
    // empty, and another read would only say so.
    const bool drained =
        static_cast<size_t>(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof buffer;
    for (ssize_t at = 0; at < got;) {
      inotify_event raw;
      std::memcpy(&raw, buffer + at, sizeof raw);
      FileWatchEvent e;
      e.watch = raw.wd;
      // The name is NUL-padded inside raw.len, so the string stops at the first NUL.
      if (raw.len > 0) e.name = std::string(buffer + at + sizeof raw);
      e.cookie = raw.cookie;
      e.isDirectory = raw.mask & IN_ISDIR;
      e.created = raw.mask & IN_CREATE;
      e.closedAfterWrite = raw.mask & IN_CLOSE_WRITE;
      e.movedFrom = raw.mask & IN_MOVED_FROM;
      e.movedTo = raw.mask & IN_MOVED_TO;
      e.deleted = raw.mask & IN_DELETE;
      // IN_IGNORED follows any removal of the watch, so it counts as the watch being gone.
      e.watchGone = raw.mask & (IN_DELETE_SELF | IN_IGNORED);
      e.movedSelf = raw.mask & IN_MOVE_SELF;
      e.overflow = raw.mask & IN_Q_OVERFLOW;
      out.push_back(std::move(e));
      // Each record is its header plus raw.len bytes of padded name.
      at += sizeof raw + raw.len;
    }
    if (drained) break;
  }
}

}  // namespace zt::os

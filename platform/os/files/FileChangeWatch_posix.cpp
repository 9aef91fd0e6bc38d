#include "platform/os/files/FileChangeWatch.h"

#include <errno.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>

#include "platform/os/files/FileWatchLooks.h"
#include "platform/os/files/PathWalk.h"

namespace zt::os {

namespace {

// What replaces, removes or rewrites an entry of a watched folder. A write
// in place shows as IN_MODIFY long before the writer's close.
constexpr uint32_t kEntryEvents =
    IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB;
constexpr uint32_t kSelfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kFileEvents = IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | kSelfEvents;

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::atomic<uint64_t> g_looks{0};

}  // namespace

namespace detail {

uint64_t fileWatchLooks() { return g_looks.load(std::memory_order_acquire); }

void setFileWatchLooksPaced(bool paced) { g_looks.store(paced ? 1 : 0); }

void noteFileWatchLook() {
  uint64_t looks = g_looks.load(std::memory_order_relaxed);
  while (looks != 0 && !g_looks.compare_exchange_weak(looks, looks + 1)) {
  }
}

}  // namespace detail

FileChangeWatch::~FileChangeWatch() { reset(); }

void FileChangeWatch::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  names_.clear();
  changed_ = true;
  readAtLook_ = 0;
}

bool FileChangeWatch::open() {
  if (fd_ >= 0) return true;
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return failErrno(errno);
  changed_ = false;
  return true;
}

bool FileChangeWatch::watchFile(const std::string& path) {
  if (!open()) return false;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // One folder (or one file under two names) gives one watch: IN_MASK_ADD
  // keeps what an earlier call asked of it.
  const int folder =
      inotify_add_watch(fd_, folderOf(path).c_str(), kEntryEvents | kSelfEvents | IN_MASK_ADD);
  if (folder < 0) {
    changed_ = true;
    return failErrno(errno);
  }
  names_[folder].insert(name);
  // Through a link the file lives elsewhere, and a write there shows only on
  // the file itself. A file that is missing now shows as created above.
  const int file = inotify_add_watch(fd_, path.c_str(), kFileEvents | IN_MASK_ADD);
  if (file < 0 && errno != ENOENT) {
    changed_ = true;
    return failErrno(errno);
  }
  return true;
}

bool FileChangeWatch::watchFolder(const std::string& dir) {
  if (!open()) return false;
  if (inotify_add_watch(fd_, dir.c_str(), kSelfEvents | IN_ONLYDIR | IN_MASK_ADD) < 0) {
    changed_ = true;
    return failErrno(errno);
  }
  return true;
}

bool FileChangeWatch::changed() {
  if (fd_ < 0 || changed_) return true;
  // Paced by the host's watch: nothing was seen since the queue was read.
  const uint64_t look = detail::fileWatchLooks();
  if (look != 0 && look == readAtLook_) return false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EAGAIN: nothing pending. Anything else: the watch cannot be trusted.
      if (errno != EAGAIN) changed_ = true;
      readAtLook_ = look;
      return changed_;
    }
    for (ssize_t pos = 0; pos < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + pos);
      pos += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & (IN_Q_OVERFLOW | IN_IGNORED)) {
        changed_ = true;
        continue;
      }
      const auto folder = names_.find(e->wd);
      // A watch of a file or folder for itself, or the folder's own removal.
      if (folder == names_.end() || e->len == 0 || folder->second.count(e->name) > 0) {
        changed_ = true;
      }
    }
  }
}

}  // namespace zt::os

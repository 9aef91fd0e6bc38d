#include "platform/os/files/LockFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

// A lock of the open file description: a second holder in the same process
// is refused as one in another process is.
LockFile::Result LockFile::lock(const std::string& path, std::unique_ptr<LockFile>& out) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660));
  if (!fd.valid()) {
    setLastErrorFromErrno(errno);
    return Result::kFailed;
  }
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (::fcntl(fd.get(), F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return Result::kBusy;
    setLastErrorFromErrno(errno);
    return Result::kFailed;
  }
  out.reset(new LockFile(fd.release()));
  return Result::kLocked;
}

LockFile::~LockFile() { ::close(fd_); }

std::unique_ptr<SharedFileHold> SharedFileHold::take(const std::string& path, uint32_t waitMs) {
  constexpr auto kStep = std::chrono::milliseconds(50);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // A FIFO put in the file's place would hold the open for ever; it is no
    // file to hold.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
      setLastErrorFromErrno(errno);
      return nullptr;
    }
    struct stat opened = {};
    if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      setLastError(kErrorAccessDenied);
      return nullptr;
    }
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_SH | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno != EWOULDBLOCK) {
      setLastErrorFromErrno(errno);
      return nullptr;
    }
    if (rc == 0) {
      // Held on the file the path still names, not on one moved aside.
      struct stat held = {}, now = {};
      if (::fstat(fd.get(), &held) == 0 && ::stat(path.c_str(), &now) == 0 &&
          held.st_dev == now.st_dev && held.st_ino == now.st_ino) {
        return std::unique_ptr<SharedFileHold>(new SharedFileHold(fd.release()));
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      setLastErrorFromErrno(EWOULDBLOCK);
      return nullptr;
    }
    std::this_thread::sleep_for(kStep);
  }
}

SharedFileHold::~SharedFileHold() { ::close(fd_); }

FolderLockFile::Result FolderLockFile::lock(int folder, const std::string& name,
                                            std::unique_ptr<FolderLockFile>& out) {
  // A holder that removes the name between our open and our lock leaves us
  // holding a file without a name; then the name is looked up again.
  constexpr int kAttempts = 10;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    UniqueFd fd(::openat(folder, name.c_str(),
                         O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0660));
    if (!fd.valid()) {
      setLastErrorFromErrno(errno);
      return Result::kFailed;
    }
    struct stat held = {};
    if (::fstat(fd.get(), &held) != 0) {
      setLastErrorFromErrno(errno);
      return Result::kFailed;
    }
    // A FIFO or device under the name is nobody's lock.
    if (!S_ISREG(held.st_mode)) {
      setLastError(kErrorAccessDenied);
      return Result::kFailed;
    }
    int rc;
    do {
      rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return Result::kBusy;
      setLastErrorFromErrno(errno);
      return Result::kFailed;
    }
    struct stat now = {};
    if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == held.st_dev && now.st_ino == held.st_ino) {
      out.reset(new FolderLockFile(fd.release(), folder, name));
      return Result::kLocked;
    }
  }
  return Result::kBusy;
}

bool FolderLockFile::removeName() {
  if (::unlinkat(folder_, name_.c_str(), 0) == 0) return true;
  setLastErrorFromErrno(errno);
  return false;
}

FolderLockFile::~FolderLockFile() { ::close(fd_); }

}  // namespace zt::os

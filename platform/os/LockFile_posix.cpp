#include "platform/os/LockFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/LastError.h"
#include "platform/os/UniqueFd.h"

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

}  // namespace zt::os

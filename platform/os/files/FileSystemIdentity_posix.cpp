#include "platform/os/files/FileSystemIdentity.h"

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/files/Files.h"

namespace zt::os {

bool fileOwner(const std::string& path, uint32_t& uid, uint32_t& gid) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  uid = st.st_uid;
  gid = st.st_gid;
  return true;
}

// setfsuid and setfsgid change the calling thread only, unlike setuid, which
// glibc applies to every thread of the process.
ScopedFileSystemIdentity::ScopedFileSystemIdentity(uint32_t uid, uint32_t gid) {
  if (::geteuid() != 0) return;
  oldGid_ = static_cast<uint32_t>(::setfsgid(gid));
  oldUid_ = static_cast<uint32_t>(::setfsuid(uid));
  switched_ = true;
}

ScopedFileSystemIdentity::~ScopedFileSystemIdentity() {
  if (!switched_) return;
  ::setfsuid(oldUid_);
  ::setfsgid(oldGid_);
}

}  // namespace zt::os

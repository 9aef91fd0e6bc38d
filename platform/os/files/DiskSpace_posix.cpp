#include "platform/os/files/DiskSpace.h"

#include <sys/statfs.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/os/files/Files.h"

namespace zt::os {

bool diskFreeBytes(const std::string& path, uint64_t& bytes) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  // f_bfree, not f_bavail: the blocks reserved for root count as free.
  bytes = static_cast<uint64_t>(st.f_bfree) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

bool isRemoteFileSystemType(uint64_t type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, s3fs, ...)
    case 0x564C:      // NCP
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x01021997:  // 9P
    case 0x0BD00BD0:  // Lustre
    case 0x19830326:  // FhGFS / BeeGFS
    case 0x47504653:  // GPFS
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
      return true;
    default:
      return false;
  }
}

bool fileSystemType(const std::string& path, uint64_t& type) {
  // A folder still to be made lies on the file system of the folder above.
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec || path.empty()) return false;
  for (;;) {
    struct statfs st;
    if (::statfs(p.c_str(), &st) == 0) {
      type = static_cast<uint64_t>(static_cast<uint32_t>(st.f_type));
      return true;
    }
    if (errno != ENOENT && errno != ENOTDIR) {
      setLastErrorForPath(errno, path);
      return false;
    }
    const std::filesystem::path up = p.parent_path();
    if (up.empty() || up == p) return false;
    p = up;
  }
}

}  // namespace zt::os

#include "platform/os/DiskSpace.h"

#include <sys/statvfs.h>

#include <cerrno>

#include "platform/os/Files.h"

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

}  // namespace zt::os

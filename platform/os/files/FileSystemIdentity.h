#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The owner (user and group id) of `path`, not following a final symbolic
// link. False with the last error set.
ZT_PLATFORM_API bool fileOwner(const std::string& path, uint32_t& uid, uint32_t& gid);

// While it lives, the calling thread opens, creates and deletes files with
// the rights of another account (its file-system user and group ids), so a
// service running as root acts on a user's behalf only where that user may.
// Other threads keep their own identity. Without root rights nothing changes
// (an unprivileged process can act for nobody else). One thread.
class ZT_PLATFORM_API ScopedFileSystemIdentity {
 public:
  ScopedFileSystemIdentity(uint32_t uid, uint32_t gid);
  ~ScopedFileSystemIdentity();
  ScopedFileSystemIdentity(const ScopedFileSystemIdentity&) = delete;
  ScopedFileSystemIdentity& operator=(const ScopedFileSystemIdentity&) = delete;

 private:
  bool switched_ = false;
  uint32_t oldUid_ = 0;
  uint32_t oldGid_ = 0;
};

}  // namespace zt::os

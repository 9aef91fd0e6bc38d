#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

namespace zt::os {

// A file with no name, for data too large to hold in memory: only this
// process reaches it, and it is gone with its descriptor, also when the
// process dies. One owner, one thread at a time.
class ZT_PLATFORM_API ScratchFile {
 public:
  ScratchFile() = default;
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // An empty file on the file system of `folder`, owner-only. False with the
  // last error set.
  bool create(const std::string& folder);
  int fd() const { return fd_.get(); }
  // What the file holds, in bytes. False with the last error set.
  bool size(uint64_t& out) const;
  // Up to `size` bytes from `offset`; `got` is 0 at the end. False with the
  // last error set.
  bool readAt(uint64_t offset, char* buffer, size_t size, size_t& got) const;

 private:
  UniqueFd fd_;
};

}  // namespace zt::os

#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// The free bytes of the file system that holds `path`: all of them, the part
// kept back for root included (as Windows counts a disk's total free bytes).
// False with the last error set. Any thread.
ZT_PLATFORM_API bool diskFreeBytes(const std::string& path, uint64_t& bytes);

// Whether a file system of kind `type` (statfs f_type) is reached over the
// network, as Windows names such a drive DRIVE_REMOTE: NFS, SMB/CIFS, FUSE
// and the cluster file systems.
ZT_PLATFORM_API bool isRemoteFileSystemType(uint64_t type);

// The kind (statfs f_type) of the file system that holds `path`, or the
// nearest folder above it that exists. False when nothing on the way can be
// read. Any thread.
ZT_PLATFORM_API bool fileSystemType(const std::string& path, uint64_t& type);

}  // namespace zt::os

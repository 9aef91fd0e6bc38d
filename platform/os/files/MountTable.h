#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// The kernel's table of mounted file systems (/proc/self/mountinfo) and the
// network form of a path on a mounted share, which takes the place of a
// mapped network drive's universal name. Plain values; any thread.

struct MountEntry {
  std::string root;        // the folder of the mounted file system seen here
  std::string mountPoint;  // where it is mounted
  std::string fsType;      // "cifs", "nfs4", "ext4", ...
  std::string source;      // "//server/share", "server:/export", "/dev/sda1"
};

// The entries of mountinfo text in table order (a later entry mounted on the
// same point hides an earlier one); lines that are not in the table's form
// are left out. The kernel's octal escapes ("\040" for a blank) are undone.
ZT_PLATFORM_API std::vector<MountEntry> parseMountInfo(const std::string& text);

// The mount table of this process; false with the last error set.
ZT_PLATFORM_API bool readMountTable(std::vector<MountEntry>& out);

// The entry `path` (absolute) lies on: the last of the longest mount points
// that is the path or a folder above it; null when none is.
ZT_PLATFORM_API const MountEntry* mountOf(const std::string& path,
                                          const std::vector<MountEntry>& table);

// Whether the file system type is a network share: cifs, smb3 or nfs.
ZT_PLATFORM_API bool isNetworkFileSystem(const std::string& fsType);

// For a path on a cifs, smb3 or nfs mount, the share's "//server/share"
// followed by the rest of the path below the mount point (a folder mounted
// from deeper inside the share keeps its part); "" for any other path.
// "server:/export" of nfs becomes "//server/export".
ZT_PLATFORM_API std::string networkShareForm(const std::string& path,
                                             const std::vector<MountEntry>& table);
// The same on this process's mount table.
ZT_PLATFORM_API std::string networkShareForm(const std::string& path);

// The other way: the local path of a "//server/share/..." name through the
// network mount whose network form is the longest start of it (server and
// share compared without case); "" when no mount serves it.
ZT_PLATFORM_API std::string localPathOfShare(const std::string& shareForm,
                                             const std::vector<MountEntry>& table);
ZT_PLATFORM_API std::string localPathOfShare(const std::string& shareForm);

}  // namespace zt::os

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

namespace zt::os {

// The access lists of files and folders (POSIX ACLs), read and written whole. A
// folder has two lists: the access list, which decides who may do what with the
// folder itself, and the default list, which new files and folders made inside it
// receive as their access list (POSIX has no later inheritance: a change of the
// default list reaches only what is created afterwards). Any thread.

enum class AclTag {
  kOwner,       // the file's owner (user::)
  kUser,        // a named user (user:<uid>:)
  kOwnerGroup,  // the file's group (group::)
  kGroup,       // a named group (group:<gid>:)
  kMask,        // upper bound of every entry but kOwner and kOther (mask::)
  kOther,       // everyone else (other::)
};

inline constexpr uint32_t kAclRead = 4;
inline constexpr uint32_t kAclWrite = 2;
inline constexpr uint32_t kAclExecute = 1;
inline constexpr uint32_t kAclAll = kAclRead | kAclWrite | kAclExecute;

struct AclEntry {
  AclTag tag = AclTag::kOther;
  uint32_t id = 0;  // uid or gid for kUser and kGroup; 0 otherwise
  uint32_t perms = 0;
};

inline bool operator==(const AclEntry& a, const AclEntry& b) {
  return a.tag == b.tag && a.id == b.id && a.perms == b.perms;
}

enum class AclKind { kAccess, kDefault };

// The list of `path` (symbolic links followed), entries in the order the system keeps
// them (kOwner, kUser by id, kOwnerGroup, kGroup by id, kMask, kOther). A path without
// extended entries gives the three base entries of its mode bits; a folder without a
// default list, or a file asked for one, gives an empty list. False with the last error
// set.
ZT_PLATFORM_API bool readAccessList(const std::string& path, AclKind kind,
                                    std::vector<AclEntry>& entries);

// Replaces the list of `path`. `entries` needs one kOwner, one kOwnerGroup and one
// kOther entry and at most one entry per named user or group. A given kMask entry is
// kept; without one, named entries get a mask computed as the union of the group
// class, so no listed right is masked away. An empty default list removes the
// folder's default list. The permission bits of the mode follow the list; set-id and
// sticky bits stay. False with the last error set (kErrorInvalidParameter for a list
// that breaks the rules, kErrorNotSupported where the file system keeps no access
// lists).
ZT_PLATFORM_API bool writeAccessList(const std::string& path, AclKind kind,
                                     const std::vector<AclEntry>& entries);

// What decides how rights apply to `path` (symbolic links followed).
struct FileOwnership {
  bool isDirectory = false;
  uint32_t uid = 0;
  uint32_t gid = 0;
  uint32_t mode = 0;  // permission bits (0777)
};
ZT_PLATFORM_API bool readFileOwnership(const std::string& path, FileOwnership& out);

// A file or folder held open while its lists change, so that every read and write of
// them meets the object its name named when it was opened, whatever the name is made
// to name meanwhile. The name itself is never followed: a symbolic link there is
// refused (kErrorStoppedOnSymlink). When `path` lies below `root`, the folders on the
// way are passed by the write side's rule of ConfinedPaths.h; otherwise they are taken
// as they stand. One owner, one thread at a time.
class ZT_PLATFORM_API HeldObject {
 public:
  // False with the last error set.
  bool open(const std::string& root, const std::string& path);
  // Paths for the functions above that name the held object and the folder it was
  // found in.
  const std::string& path() const { return path_; }
  const std::string& folderPath() const { return folderPath_; }

 private:
  UniqueFd folder_;
  UniqueFd object_;
  std::string path_;
  std::string folderPath_;
};

}  // namespace zt::os

/*
 * Reads and writes POSIX access lists through libacl, converting between libacl entries and
 * AclEntry values. Before a list is written, it is sorted into the system's order, given a mask
 * when named entries need one, and validated. readFileOwnership reports the stat fields that
 * decide how the rights apply. HeldObject opens a folder and one object in it as O_PATH
 * descriptors without following the final name, and hands out /proc/self/fd paths, so that the
 * path-based functions reach exactly those objects.
 */
#include "platform/os/files/AccessControl.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/PathWalk.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

// Owns a list (or a qualifier) that libacl allocated.
class AclHandle {
 public:
  explicit AclHandle(acl_t acl) : acl_(acl) {}
  ~AclHandle() {
    if (acl_) acl_free(acl_);
  }
  AclHandle(const AclHandle&) = delete;
  AclHandle& operator=(const AclHandle&) = delete;
  // Returns a reference because acl_create_entry and acl_calc_mask take the list by pointer and
  // may replace it; the handle then owns the new one.
  acl_t& get() { return acl_; }

 private:
  acl_t acl_;
};

acl_type_t typeOf(AclKind kind) {
  return kind == AclKind::kDefault ? ACL_TYPE_DEFAULT : ACL_TYPE_ACCESS;
}

// Any tag outside these six makes readEntry fail, and with it the whole read.
bool toTag(acl_tag_t in, AclTag& out) {
  switch (in) {
    case ACL_USER_OBJ:
      out = AclTag::kOwner;
      return true;
    case ACL_USER:
      out = AclTag::kUser;
      return true;
    case ACL_GROUP_OBJ:
      out = AclTag::kOwnerGroup;
      return true;
    case ACL_GROUP:
      out = AclTag::kGroup;
      return true;
    case ACL_MASK:
      out = AclTag::kMask;
      return true;
    case ACL_OTHER:
      out = AclTag::kOther;
      return true;
    default:
      return false;
  }
}

acl_tag_t fromTag(AclTag tag) {
  switch (tag) {
    case AclTag::kOwner:
      return ACL_USER_OBJ;
    case AclTag::kUser:
      return ACL_USER;
    case AclTag::kOwnerGroup:
      return ACL_GROUP_OBJ;
    case AclTag::kGroup:
      return ACL_GROUP;
    case AclTag::kMask:
      return ACL_MASK;
    case AclTag::kOther:
      return ACL_OTHER;
  }
  return ACL_UNDEFINED_TAG;
}

// Reads errno as it stands, so it must be called right after the failing call, before anything
// else can change errno.
bool failFor(const std::string& path) {
  setLastErrorForPath(errno, path);
  return false;
}

bool readEntry(acl_entry_t entry, AclEntry& out) {
  acl_tag_t tag;
  if (acl_get_tag_type(entry, &tag) != 0 || !toTag(tag, out.tag)) return false;
  out.id = 0;
  if (tag == ACL_USER || tag == ACL_GROUP) {
    // libacl hands back a copy of the id that it allocated, freed once the value is read.
    void* qualifier = acl_get_qualifier(entry);
    if (!qualifier) return false;
    // uid_t and gid_t are both 32-bit unsigned on Linux.
    out.id = *static_cast<const uint32_t*>(qualifier);
    acl_free(qualifier);
  }
  acl_permset_t permset;
  if (acl_get_permset(entry, &permset) != 0) return false;
  // acl_get_perm returns 1 for a set bit; both a clear bit (0) and an error (-1) count as unset.
  out.perms = (acl_get_perm(permset, ACL_READ) == 1 ? kAclRead : 0) |
              (acl_get_perm(permset, ACL_WRITE) == 1 ? kAclWrite : 0) |
              (acl_get_perm(permset, ACL_EXECUTE) == 1 ? kAclExecute : 0);
  return true;
}

bool addEntry(acl_t* acl, const AclEntry& in) {
  acl_entry_t entry;
  if (acl_create_entry(acl, &entry) != 0) return false;
  if (acl_set_tag_type(entry, fromTag(in.tag)) != 0) return false;
  if (in.tag == AclTag::kUser || in.tag == AclTag::kGroup) {
    const uint32_t id = in.id;
    if (acl_set_qualifier(entry, &id) != 0) return false;
  }
  acl_permset_t permset;
  // Cleared first so that only the requested bits end up set; bits of perms above 7 are ignored.
  if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0) return false;
  if ((in.perms & kAclRead) && acl_add_perm(permset, ACL_READ) != 0) return false;
  if ((in.perms & kAclWrite) && acl_add_perm(permset, ACL_WRITE) != 0) return false;
  if ((in.perms & kAclExecute) && acl_add_perm(permset, ACL_EXECUTE) != 0) return false;
  return acl_set_permset(entry, permset) == 0;
}

// A path through which the functions here reach what `fd` holds, whatever
// its name is now.
std::string heldPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

bool readAccessList(const std::string& path, AclKind kind, std::vector<AclEntry>& entries) {
  entries.clear();
  if (kind == AclKind::kDefault) {
    // Files have no default list; asking libacl for one fails.
    struct stat st;
    // stat follows symbolic links, as acl_get_file does, so both look at the same object.
    if (::stat(path.c_str(), &st) != 0) return failFor(path);
    if (!S_ISDIR(st.st_mode)) {
      setLastError(kErrorSuccess);
      return true;
    }
  }
  AclHandle acl(acl_get_file(path.c_str(), typeOf(kind)));
  if (!acl.get()) return failFor(path);
  acl_entry_t entry;
  // acl_get_entry returns 1 for an entry, 0 past the last one and -1 on error.
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    const int rc = acl_get_entry(acl.get(), which, &entry);
    if (rc < 0) return failFor(path);
    if (rc == 0) break;
    AclEntry e;
    if (!readEntry(entry, e)) {
      // Cleared so that a partial list is never returned.
      entries.clear();
      return failFor(path);
    }
    entries.push_back(e);
  }
  setLastError(kErrorSuccess);
  return true;
}

bool writeAccessList(const std::string& path, AclKind kind, const std::vector<AclEntry>& entries) {
  // Only an empty default list is a removal; an empty access list goes on and is refused by
  // acl_valid with kErrorInvalidParameter.
  if (kind == AclKind::kDefault && entries.empty()) {
    if (acl_delete_def_file(path.c_str()) != 0) return failFor(path);
    setLastError(kErrorSuccess);
    return true;
  }
  bool named = false;
  bool mask = false;
  for (const AclEntry& e : entries) {
    named = named || e.tag == AclTag::kUser || e.tag == AclTag::kGroup;
    mask = mask || e.tag == AclTag::kMask;
  }
  // The system keeps the entries sorted; a list built in that order reads back as given.
  std::vector<AclEntry> sorted = entries;
  // The AclTag order matches the system's. Example: {kOther, kGroup 50, kOwner, kGroup 20,
  // kOwnerGroup} becomes kOwner, kOwnerGroup, kGroup 20, kGroup 50, kOther, and then a mask is
  // added because named groups are present.
  std::stable_sort(sorted.begin(), sorted.end(), [](const AclEntry& a, const AclEntry& b) {
    return a.tag != b.tag ? a.tag < b.tag : a.id < b.id;
  });
  // The extra slot leaves room for the mask that acl_calc_mask may add; libacl grows the list
  // anyway if needed.
  AclHandle acl(acl_init(static_cast<int>(sorted.size()) + 1));
  if (!acl.get()) return failFor(path);
  for (const AclEntry& e : sorted) {
    if (!addEntry(&acl.get(), e)) return failFor(path);
  }
  if (named && !mask && acl_calc_mask(&acl.get()) != 0) return failFor(path);
  // A missing base entry, a duplicate named entry or a named entry without a mask lands here and
  // is reported as a bad parameter, not as an errno value.
  if (acl_valid(acl.get()) != 0) {
    setLastError(kErrorInvalidParameter);
    return false;
  }
  // Setting the access list also sets the mode's permission bits to match it.
  if (acl_set_file(path.c_str(), typeOf(kind), acl.get()) != 0) return failFor(path);
  setLastError(kErrorSuccess);
  return true;
}

bool readFileOwnership(const std::string& path, FileOwnership& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return failFor(path);
  out.isDirectory = S_ISDIR(st.st_mode);
  out.uid = static_cast<uint32_t>(st.st_uid);
  out.gid = static_cast<uint32_t>(st.st_gid);
  // Only the permission bits are kept; the file type, set-id and sticky bits are dropped.
  out.mode = static_cast<uint32_t>(st.st_mode & 0777);
  setLastError(kErrorSuccess);
  return true;
}

bool HeldObject::open(const std::string& root, const std::string& path) {
  // Reset first, so that a failed open leaves no held object and empty paths.
  folder_.reset();
  object_.reset();
  path_.clear();
  folderPath_.clear();
  std::string name;
  std::string relative;
  if (!root.empty() && splitBelowRoot(root, path, relative)) {
    if (!openParentBelow(root, relative, folder_, name)) return false;
  } else {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    name = fileNameOfPath(trimmed);
    // O_PATH only names the folder, so no read permission on it is needed.
    folder_.reset(::open(folderOfPath(trimmed).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_.valid()) return failFor(path);
  }
  // Refuses names that would not name an entry of the opened folder itself.
  if (name.empty() || name == "." || name == "..") return fail(kErrorInvalidName);
  // With O_PATH, O_NOFOLLOW opens a symbolic link itself instead of failing, which is why the type
  // is checked next.
  object_.reset(::openat(folder_.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!object_.valid()) return failFor(path);
  struct stat st;
  if (::fstat(object_.get(), &st) != 0) return failFor(path);
  if (S_ISLNK(st.st_mode)) {
    object_.reset();
    return fail(kErrorStoppedOnSymlink);
  }
  // These paths name the held descriptors, so they stay valid only while this object keeps them
  // open.
  path_ = heldPath(object_.get());
  folderPath_ = heldPath(folder_.get());
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace zt::os

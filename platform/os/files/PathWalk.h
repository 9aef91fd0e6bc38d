#pragma once

#include <string>
#include <vector>

#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

// false with the last error set, for the file operations' early returns.
inline bool fail(uint32_t code) {
  setLastError(code);
  return false;
}
inline bool failErrno(int err) {
  setLastErrorFromErrno(err);
  return false;
}

// The name of one entry of a folder, for the calls that take a name in an
// open folder: not empty, no "/", neither "." nor "..".
inline bool isEntryName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Internal to the os layer: the component-by-component resolution behind
// ConfinedPaths.h, for the file operations that take a root.

enum class LinkRule {
  kRootOwner,    // a link is passed when its owner is the root's owner
  kTargetOwner,  // a link is passed when its owner owns what it leads to, or is root
  kNoLinks,      // no link is passed at all
};

// Opens `relative` below `root` as an O_PATH descriptor (the object itself, a
// link at the end followed by the rule). With `createFolders`, missing
// components are made as folders and their paths appended to `created`. False
// with the last error set (kErrorStoppedOnSymlink for a refused link).
bool openBelow(const std::string& root, const std::string& relative, LinkRule rule,
               bool createFolders, UniqueFd& out, std::vector<std::string>* created = nullptr,
               std::string* refusedLink = nullptr);

// The object an O_PATH descriptor holds, opened again with `flags`: what is
// read is the very object that was looked at. None with the last error set.
UniqueFd reopenObject(int object, int flags);

// `relative` below `root` opened with `flags` (no O_NOFOLLOW) when no symbolic
// link lies on the way, its last component included (with `confinedRoot`,
// none on the root's own path either); none otherwise, and the caller walks
// by the rule, which also gives the exact error.
UniqueFd openWithoutLinks(const std::string& root, const std::string& relative, int flags,
                          bool confinedRoot);

// The folder `root` opened with `flags` (O_PATH, O_RDONLY). Not `confined`:
// as configured, links and all. `confined`: as the write side reaches the
// folders below a root, a link on the way passed only when its owner owns
// what it leads to or is root (kErrorStoppedOnSymlink otherwise), for the
// root of a write. None with the last error set.
UniqueFd openRootFolder(const std::string& root, int flags, bool confined);

// The folder that holds the last component of `relative` (opened for reading,
// so it can be synced), reached by `rule`, and that component.
bool openParentBelow(const std::string& root, const std::string& relative, UniqueFd& folder,
                     std::string& name, LinkRule rule = LinkRule::kRootOwner);

// renameat2 without replacing, with the fallback for file systems that lack
// the flag. 0 or the errno of the failure.
int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// `path` as a path below `root` when it starts with the root and a "/";
// false with kErrorAccessDenied otherwise.
bool splitBelowRoot(const std::string& root, const std::string& path, std::string& relative);

}  // namespace zt::os

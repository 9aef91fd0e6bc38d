#include "platform/os/files/ConfinedPaths.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string>
#include <utility>

#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/PathWalk.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// One step of a walk: a name to open, or the end of a link's text, where the
// object reached is compared with the link's owner.
struct Step {
  std::string name;
  bool fromLink = false;
  bool linkEnd = false;
  uid_t linkOwner = 0;
  std::string linkPath;
};

void pushComponents(std::deque<Step>& steps, const std::string& text, bool fromLink) {
  std::deque<Step> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    if (slash > start) {
      Step step;
      step.name = text.substr(start, slash - start);
      step.fromLink = fromLink;
      parts.push_back(std::move(step));
    }
    start = slash + 1;
  }
  steps.insert(steps.begin(), parts.begin(), parts.end());
}

// A path below a root as a caller gives it: at least one name, no "..".
// Empty and "." segments are harmless and skipped by the walk.
bool validRelative(const std::string& relative) {
  bool named = false;
  size_t start = 0;
  for (;;) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    const std::string part = relative.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") named = true;
    if (slash == relative.size()) return named;
    start = slash + 1;
  }
}

std::string readLinkText(int linkFd) {
  std::string text(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(linkFd, "", text.data(), text.size());
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < text.size()) {
      text.resize(static_cast<size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);
  }
}

bool singleName(const std::string& relative) {
  return relative.find('/') == std::string::npos && relative != ".";
}

std::string withSlash(const std::string& root) {
  return !root.empty() && root.back() == '/' ? root : root + "/";
}

}  // namespace

UniqueFd openRootFolder(const std::string& root, int flags, bool confined) {
  flags |= O_DIRECTORY | O_CLOEXEC;
  if (!confined) {
    UniqueFd fd(::open(root.c_str(), flags));
    if (!fd.valid()) failErrno(errno);
    return fd;
  }
  // No link on its way, the common case: one call.
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS;
  UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how)));
  if (fd.valid()) return fd;
  if (errno != ELOOP && errno != ENOSYS) {
    failErrno(errno);
    return fd;
  }
  // A link on the way to the root is passed as the read side passes links:
  // only when its owner owns what it leads to, or it is root's own. So the
  // owner of a folder on the way cannot swap the root for a link to a
  // folder of another account.
  const bool absolute = !root.empty() && root.front() == '/';
  const std::string relative = root.substr(
      root.find_first_not_of('/') == std::string::npos ? root.size() : root.find_first_not_of('/'));
  UniqueFd object;
  if (!openBelow(absolute ? "/" : ".", relative, LinkRule::kTargetOwner, false, object)) {
    return UniqueFd();
  }
  return reopenObject(object.get(), flags);
}

// The common case in one call or three, where the walk takes three per
// component.
UniqueFd openWithoutLinks(const std::string& root, const std::string& relative, int flags,
                          bool confinedRoot) {
  // The whole path at once: no link on the root's way either.
  if (confinedRoot) {
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const std::string path = withSlash(root) + relative;
    return UniqueFd(
        static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how)));
  }
  // One name below the root: O_NOFOLLOW refuses a link at the end, and the
  // root's own path is taken as configured either way. (O_PATH would open
  // the link itself.)
  if (singleName(relative) && !(flags & O_PATH)) {
    return UniqueFd(::open((withSlash(root) + relative).c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
  }
  UniqueFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!rootFd.valid()) return UniqueFd();
  open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_NO_SYMLINKS;
  return UniqueFd(
      static_cast<int>(::syscall(SYS_openat2, rootFd.get(), relative.c_str(), &how, sizeof how)));
}

int renameNoReplaceAt(int fromFolder, const std::string& from, int toFolder,
                      const std::string& to) {
  if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
    return 0;
  }
  const int err = errno;
  if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
  // File systems without the flag: a hard link cannot replace either, and for
  // folders (which cannot be linked) the check right before the rename is the
  // best that is left.
  struct stat st;
  if (::fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
  }
  if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(fromFolder, from.c_str(), 0) == 0) return 0;
  const int unlinkErr = errno;
  // Not moved after all: take the new name away again.
  ::unlinkat(toFolder, to.c_str(), 0);
  return unlinkErr;
}

bool splitBelowRoot(const std::string& root, const std::string& path, std::string& relative) {
  std::string prefix = root;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (prefix != "/") prefix += '/';
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return fail(kErrorAccessDenied);
  }
  relative = path.substr(prefix.size());
  return true;
}

namespace {
bool walkBelow(UniqueFd& fd, const std::string& root, const std::string& relative, LinkRule rule,
               bool createFolders, UniqueFd& out, std::vector<std::string>* created,
               std::string* refusedLink);
}  // namespace

bool openBelow(const std::string& root, const std::string& relative, LinkRule rule,
               bool createFolders, UniqueFd& out, std::vector<std::string>* created,
               std::string* refusedLink) {
  if (!validRelative(relative)) return fail(kErrorInvalidName);
  // The write side reaches its root as it reaches the folders below it.
  const bool confinedRoot = rule == LinkRule::kRootOwner;
  // Nothing to make and no link on the way: no rule has anything to refuse.
  if (!createFolders) {
    UniqueFd direct = openWithoutLinks(root, relative, O_PATH, confinedRoot);
    if (direct.valid()) {
      out = std::move(direct);
      return true;
    }
  }
  UniqueFd fd = openRootFolder(root, O_PATH, confinedRoot);
  if (!fd.valid()) return false;
  return walkBelow(fd, root, relative, rule, createFolders, out, created, refusedLink);
}

namespace {

// The walk of openBelow from the folder `fd` (an O_PATH descriptor, which
// the walk takes) that stands for `root`, which names the folders made.
bool walkBelow(UniqueFd& fd, const std::string& root, const std::string& relative, LinkRule rule,
               bool createFolders, UniqueFd& out, std::vector<std::string>* created,
               std::string* refusedLink) {
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failErrno(errno);
  const uid_t rootOwner = st.st_uid;

  std::deque<Step> steps;
  pushComponents(steps, relative, false);
  // The path below the root of the caller's components passed so far.
  std::string walked;
  int links = 0;
  while (!steps.empty()) {
    Step step = std::move(steps.front());
    steps.pop_front();
    if (step.linkEnd) {
      if (::fstat(fd.get(), &st) != 0) return failErrno(errno);
      // A link of root's own was planted by no other account.
      if (st.st_uid != step.linkOwner && step.linkOwner != 0) {
        if (refusedLink) *refusedLink = step.linkPath;
        return fail(kErrorStoppedOnSymlink);
      }
      continue;
    }
    if (step.name == ".") continue;
    // Only a link's own text can climb; the caller's path was checked above.
    const bool last =
        std::all_of(steps.begin(), steps.end(), [](const Step& s) { return s.linkEnd; });
    int next = ::openat(fd.get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && createFolders && !step.fromLink) {
      const bool made = ::mkdirat(fd.get(), step.name.c_str(), 0777) == 0;
      // Another writer may make the same folder at the same moment.
      if (!made && errno != EEXIST) return failErrno(errno);
      if (made && created) {
        created->push_back(root + (root.back() == '/' ? "" : "/") + walked +
                           (walked.empty() ? "" : "/") + step.name);
      }
      next = ::openat(fd.get(), step.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    }
    if (next < 0) {
      const int err = errno;
      // A missing folder on the way is "path not found", the last one "file not found".
      if (err == ENOENT && !last) return fail(kErrorPathNotFound);
      return failErrno(err);
    }
    UniqueFd opened(next);
    if (!step.fromLink) walked += (walked.empty() ? "" : "/") + step.name;
    if (::fstat(opened.get(), &st) != 0) return failErrno(errno);
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return failErrno(ELOOP);
      if (rule == LinkRule::kNoLinks || (rule == LinkRule::kRootOwner && st.st_uid != rootOwner)) {
        if (refusedLink) *refusedLink = walked;
        return fail(kErrorStoppedOnSymlink);
      }
      // The text is read from the link that was checked, never again by name.
      const std::string text = readLinkText(opened.get());
      if (text.empty()) return failErrno(errno ? errno : ENOENT);
      // Either rule: the link's owner must also own what it leads to, so that
      // an account cannot point even its own folder's link at another's files.
      if (rule == LinkRule::kTargetOwner || rule == LinkRule::kRootOwner) {
        Step end;
        end.linkEnd = true;
        end.linkOwner = st.st_uid;
        end.linkPath = walked;
        steps.push_front(std::move(end));
      }
      pushComponents(steps, text, true);
      if (text.front() == '/') {
        fd.reset(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid()) return failErrno(errno);
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode) && !last) return fail(kErrorPathNotFound);
    fd.reset(opened.release());
  }
  out.reset(fd.release());
  return true;
}

// `relative` below the open folder `folder`, as openBelow walks below a root.
bool openBelowFolder(int folder, const std::string& relative, LinkRule rule, UniqueFd& out) {
  if (!validRelative(relative)) return fail(kErrorInvalidName);
  UniqueFd fd(::openat(folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return failErrno(errno);
  return walkBelow(fd, std::string(), relative, rule, false, out, nullptr, nullptr);
}

}  // namespace

bool openParentBelow(const std::string& root, const std::string& relative, UniqueFd& folder,
                     std::string& name, LinkRule rule) {
  if (!validRelative(relative)) return fail(kErrorInvalidName);
  std::string path = relative;
  while (!path.empty() && path.back() == '/') path.pop_back();
  const size_t slash = path.rfind('/');
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name == ".") return fail(kErrorInvalidName);
  const std::string parent = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const bool confinedRoot = rule == LinkRule::kRootOwner;
  if (!validRelative(parent)) {
    // Nothing but separators in front of the name: the root itself.
    folder = openRootFolder(root, O_RDONLY, confinedRoot);
    return folder.valid();
  }
  folder = openWithoutLinks(root, parent, O_RDONLY | O_DIRECTORY, confinedRoot);
  if (folder.valid()) return true;
  UniqueFd opened;
  if (!openBelow(root, parent, rule, false, opened)) {
    // The folder is what is missing, as Windows tells it.
    if (lastError() == kErrorFileNotFound) setLastError(kErrorPathNotFound);
    return false;
  }
  folder.reset(::openat(opened.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return errno == ENOTDIR ? fail(kErrorPathNotFound) : failErrno(errno);
  return true;
}

bool checkLinkOwners(const std::string& root, const std::string& relative,
                     std::string* refusedLink) {
  // One name that is no link: nothing to compare.
  struct stat st;
  if (validRelative(relative) && singleName(relative) &&
      ::fstatat(AT_FDCWD, (withSlash(root) + relative).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISLNK(st.st_mode)) {
    return true;
  }
  UniqueFd fd;
  return openBelow(root, relative, LinkRule::kTargetOwner, false, fd, nullptr, refusedLink);
}

UniqueFd reopenObject(int object, int flags) {
  UniqueFd reopened(::open(("/proc/self/fd/" + std::to_string(object)).c_str(), flags));
  if (!reopened.valid()) failErrno(errno);
  return reopened;
}

UniqueFd openForReadingBelow(const std::string& root, const std::string& path) {
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (root.empty()) {
    UniqueFd fd(::open(path.c_str(), flags));
    if (!fd.valid()) setLastErrorForPath(errno, path);
    return fd;
  }
  std::string relative;
  if (!splitBelowRoot(root, path, relative)) return UniqueFd();
  UniqueFd fd = openWithoutLinks(root, relative, flags, false);
  if (fd.valid()) return fd;
  // A link on the way: the walk checks it, and the object it ends on is
  // opened again for reading.
  UniqueFd object;
  if (!openBelow(root, relative, LinkRule::kTargetOwner, false, object)) return UniqueFd();
  return reopenObject(object.get(), flags);
}

UniqueFd openRegularFileIn(int folder, const std::string& name, LinkAtName link, bool append) {
  if (name.empty() || !singleName(name) || name == "..") {
    fail(kErrorInvalidName);
    return UniqueFd();
  }
  // The name itself first: nothing is opened until what it is is known, so
  // that a FIFO or a device is never opened at all.
  UniqueFd object(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!object.valid() || ::fstat(object.get(), &st) != 0) {
    failErrno(errno);
    return UniqueFd();
  }
  if (S_ISLNK(st.st_mode)) {
    if (link == LinkAtName::kRefuse) {
      fail(kErrorStoppedOnSymlink);
      return UniqueFd();
    }
    UniqueFd reached;
    if (!openBelowFolder(folder, name, LinkRule::kTargetOwner, reached)) {
      // A link that leads nowhere is not followed either: what it names is
      // no file to make.
      if (lastError() == kErrorFileNotFound || lastError() == kErrorPathNotFound) {
        fail(kErrorStoppedOnSymlink);
      }
      return UniqueFd();
    }
    object.reset(reached.release());
    if (::fstat(object.get(), &st) != 0) {
      failErrno(errno);
      return UniqueFd();
    }
  }
  if (!S_ISREG(st.st_mode)) {
    fail(kErrorAccessDenied);
    return UniqueFd();
  }
  return reopenObject(object.get(), (append ? O_WRONLY | O_APPEND : O_RDONLY) | O_CLOEXEC);
}

UniqueFd openRegularFileBelow(const std::string& root, const std::string& path) {
  UniqueFd fd = openForReadingBelow(root, path);
  if (!fd.valid()) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    failErrno(errno);
    return UniqueFd();
  }
  // A FIFO or a device has no end to read to.
  if (!S_ISREG(st.st_mode)) {
    fail(kErrorAccessDenied);
    return UniqueFd();
  }
  return fd;
}

bool readFileBelow(const std::string& root, const std::string& path, std::string& out) {
  const UniqueFd fd = openRegularFileBelow(root, path);
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failErrno(errno);
  return readToEnd(fd.get(), out, static_cast<size_t>(st.st_size));
}

bool createDirectoryBelow(const std::string& root, const std::string& relative) {
  if (takeFault(FaultSite::CreateDirectory)) return false;
  UniqueFd folder;
  std::string name;
  if (!openParentBelow(root, relative, folder, name)) return false;
  if (::mkdirat(folder.get(), name.c_str(), 0777) != 0) return failErrno(errno);
  return true;
}

namespace {

bool removeFileByRule(const std::string& root, const std::string& relative, LinkRule rule) {
  UniqueFd folder;
  std::string name;
  if (!openParentBelow(root, relative, folder, name, rule)) return false;
  return ::unlinkat(folder.get(), name.c_str(), 0) == 0 || failErrno(errno);
}

bool removeDirectoryByRule(const std::string& root, const std::string& relative, LinkRule rule) {
  if (takeFault(FaultSite::Remove)) return false;
  UniqueFd folder;
  std::string name;
  if (!openParentBelow(root, relative, folder, name, rule)) return false;
  if (::unlinkat(folder.get(), name.c_str(), AT_REMOVEDIR) == 0) return true;
  const int err = errno;
  struct stat st;
  // As removeDirectory: "The directory name is invalid." for a file.
  if (err == ENOTDIR && ::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISDIR(st.st_mode)) {
    return fail(kErrorDirectory);
  }
  return failErrno(err);
}

}  // namespace

bool removeFileBelow(const std::string& root, const std::string& relative) {
  return removeFileByRule(root, relative, LinkRule::kRootOwner);
}

bool removeDirectoryBelow(const std::string& root, const std::string& relative) {
  return removeDirectoryByRule(root, relative, LinkRule::kRootOwner);
}

bool removeFileBelowWithoutLinks(const std::string& root, const std::string& relative) {
  return removeFileByRule(root, relative, LinkRule::kNoLinks);
}

bool removeDirectoryBelowWithoutLinks(const std::string& root, const std::string& relative) {
  return removeDirectoryByRule(root, relative, LinkRule::kNoLinks);
}

bool removeNamedFileBelow(const std::string& root, const std::string& path) {
  std::string relative;
  if (!splitBelowRoot(root, path, relative)) return false;
  UniqueFd folder;
  std::string name;
  if (!openParentBelow(root, relative, folder, name, LinkRule::kTargetOwner)) return false;
  return ::unlinkat(folder.get(), name.c_str(), 0) == 0 || failErrno(errno);
}

bool moveNoReplaceBelow(const std::string& root, const std::string& from, const std::string& to) {
  UniqueFd fromFolder;
  UniqueFd toFolder;
  std::string fromName;
  std::string toName;
  if (!openParentBelow(root, from, fromFolder, fromName)) return false;
  if (!openParentBelow(root, to, toFolder, toName)) return false;
  const int err = renameNoReplaceAt(fromFolder.get(), fromName, toFolder.get(), toName);
  if (err == EEXIST || err == ENOTEMPTY) return fail(kErrorAlreadyExists);
  return err == 0 || failErrno(err);
}

UniqueFd openFolderOfBelow(const std::string& root, const std::string& relative,
                           std::string& name) {
  UniqueFd folder;
  if (!openParentBelow(root, relative, folder, name)) return UniqueFd();
  return folder;
}

bool checkFoldersBelow(const std::string& root, const std::string& relative) {
  UniqueFd folder;
  std::string name;
  return openParentBelow(root, relative, folder, name);
}

bool checkWritePathBelow(const std::string& root, const std::string& relative) {
  UniqueFd folder;
  std::string name;
  if (!openParentBelow(root, relative, folder, name)) return false;
  struct stat st;
  if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT || failErrno(errno);
  }
  return !S_ISLNK(st.st_mode) || fail(kErrorStoppedOnSymlink);
}

}  // namespace zt::os

#include "platform/os/files/FileOperations.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/PathWalk.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

namespace {

constexpr uint64_t kSequentialAdviceBytes = 1 << 20;
// How often a copy asks what to do with a target name found taken.
constexpr int kTakenTargetRounds = 3;

// Copies `in` to `out` from their current offsets to the end of `in`. The
// kernel copies (copy_file_range) where the file systems allow it, which
// avoids moving the data through user space; read/write does the rest.
bool copyData(int in, int out, uint64_t size, const CopyOptions& options) {
  const size_t chunk = std::max<size_t>(options.chunkSize, 1);
  uint64_t done = 0;
  if (options.progress && !options.progress(0, size)) return fail(kErrorOperationAborted);
  bool kernelCopy = true;
  std::vector<char> buffer;
  for (;;) {
    if (takeFault(FaultSite::Read) || takeFault(FaultSite::Write)) return false;
    ssize_t n = -1;
    if (kernelCopy) {
      n = ::copy_file_range(in, nullptr, out, nullptr, chunk, 0);
      if (n < 0) {
        const int err = errno;
        if (err == EINTR) continue;
        if (err != EXDEV && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP && err != EBADF &&
            err != EPERM && err != ETXTBSY) {
          return failErrno(err);
        }
        kernelCopy = false;
      } else if (n == 0 && done < size) {
        // Some file systems answer 0 for data they cannot copy in the kernel.
        kernelCopy = false;
      }
    }
    if (!kernelCopy) {
      if (buffer.empty()) buffer.resize(chunk);
      n = ::read(in, buffer.data(), buffer.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return failErrno(errno);
      }
      if (n > 0 && !writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
    if (n == 0) return true;
    done += static_cast<uint64_t>(n);
    // Read to its end whatever its size was; copyFile then tells a source
    // that changed meanwhile.
    if (options.progress && !options.progress(done, std::max(size, done))) {
      return fail(kErrorOperationAborted);
    }
    // Less than was asked for, at or past the size the file had: its end.
    // The call that would answer 0 is left out (most copies are one chunk).
    if (kernelCopy && done >= size && static_cast<size_t>(n) < chunk) return true;
  }
}

bool sameTime(const struct timespec& x, const struct timespec& y) {
  return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec;
}

// Whether the file of `a` was not written to by the time of `b`.
bool notWrittenSince(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim);
}

// Whether `b` is the file `a` was, with no write or change of it since.
bool sameUnchangedFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && notWrittenSince(a, b) &&
         sameTime(a.st_ctim, b.st_ctim);
}

// The folder that will hold `to`, open for reading, and the name in it.
bool openTargetFolder(const std::string& to, const std::string& targetRoot, UniqueFd& folder,
                      std::string& name) {
  if (!targetRoot.empty()) {
    std::string relative;
    return splitBelowRoot(targetRoot, to, relative) &&
           openParentBelow(targetRoot, relative, folder, name);
  }
  name = fileNameOfPath(to);
  folder.reset(::open(folderOfPath(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    // A missing folder, or a file where the folder should be.
    setLastErrorForPath(errno == ENOTDIR ? ENOENT : errno, to);
    if (lastError() == kErrorFileNotFound) setLastError(kErrorPathNotFound);
    return false;
  }
  return true;
}

}  // namespace

bool copyFile(const std::string& from, const std::string& to, const CopyOptions& options) {
  if (takeFault(FaultSite::Open)) return false;
  UniqueFd in(openForReadingBelow(options.sourceRoot, from));
  if (!in.valid()) return false;
  struct stat source;
  if (::fstat(in.get(), &source) != 0) return failErrno(errno);
  // Windows refuses to copy folders with "access denied"; devices, FIFOs and
  // sockets have no whole content to copy.
  if (!S_ISREG(source.st_mode)) return fail(kErrorAccessDenied);
  // O_NONBLOCK stays: reads of a regular file ignore it. Read-ahead advice
  // pays only where there is more than one chunk to read.
  if (static_cast<uint64_t>(source.st_size) > kSequentialAdviceBytes) {
    ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  }

  // Known failures come before any data is moved.
  if (!to.empty() && to.back() == '/') {
    struct stat existing;
    return fail(::stat(to.c_str(), &existing) == 0 ? kErrorAccessDenied : kErrorInvalidName);
  }
  UniqueFd folder;
  std::string name;
  if (!openTargetFolder(to, options.targetRoot, folder, name)) return false;
  // A copy that may replace needs no look first: a folder in the target's
  // place makes the rename fail with EISDIR, access denied.
  struct stat existing;
  if (!options.replaceExisting && !options.whenTargetTaken &&
      ::fstatat(folder.get(), name.c_str(), &existing, 0) == 0) {
    return fail(S_ISDIR(existing.st_mode) ? kErrorAccessDenied : kErrorFileExists);
  }
  TemporaryFile temp;
  if (!temp.createIn(folder.get(), name)) return false;
  if (!copyData(in.get(), temp.fd(), static_cast<uint64_t>(source.st_size), options)) {
    return false;
  }
  // Written to while it was copied, the source may have changed in a part
  // already copied: the copy would be a mix of two versions. Windows keeps
  // writers out during a copy; here the copy gives way as a file in use does.
  struct stat after;
  if (::fstat(in.get(), &after) != 0) return failErrno(errno);
  if (!notWrittenSince(source, after)) return fail(kErrorSharingViolation);
  if (options.check) {
    setLastError(kErrorSuccess);
    if (!options.check(to.substr(0, to.size() - fileNameOfPath(to).size()) + temp.name())) {
      if (lastError() == kErrorSuccess) setLastError(kErrorInvalidData);
      return false;
    }
  }
  // The permission bits only: a set-user-id or set-group-id bit on a copy made
  // by a privileged host would hand the source owner's program new rights.
  if (!temp.setMode(source.st_mode & 0777)) return false;
  const struct timespec times[2] = {{0, UTIME_NOW}, source.st_mtim};
  if (::futimens(temp.fd(), times) != 0) return failErrno(errno);
  if (options.syncToDisk && !temp.sync()) return false;

  // Published while still open: the close is what a watcher of the folder
  // takes as "written", and it must come under the final name.
  const auto publishReplacing = [&] {
    return options.refuseSourceAsTarget ? temp.publishOver(name, source) : temp.publish(name, true);
  };
  bool published = options.replaceExisting ? publishReplacing() : temp.publish(name, false);
  // The name asked about once taken is asked about again only after a retry
  // (another writer may take it again meanwhile); a few rounds at most.
  for (int round = 0; !published && options.whenTargetTaken && round < kTakenTargetRounds &&
                      lastError() == kErrorAlreadyExists;
       ++round) {
    const CopyOptions::TakenTarget what = options.whenTargetTaken();
    if (what == CopyOptions::TakenTarget::kKeep) {
      setLastError(kErrorAlreadyExists);
      break;
    }
    published =
        what == CopyOptions::TakenTarget::kReplace ? publishReplacing() : temp.publish(name, false);
  }
  if (!published) {
    // A target that appeared while the copy ran.
    if (!options.replaceExisting && lastError() == kErrorAlreadyExists) {
      setLastError(kErrorFileExists);
    }
    return false;
  }
  if (options.syncToDisk && ::fsync(folder.get()) != 0) return failErrno(errno);
  return true;
}

bool moveFile(const std::string& fromPath, const std::string& toPath, const MoveOptions& options,
              MoveStep* failedStep) {
  // A folder may be named with a trailing "/"; the name acted on is before it.
  const auto trimmed = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  const std::string from = trimmed(fromPath);
  const std::string to = trimmed(toPath);
  MoveStep step = MoveStep::kMove;
  struct Report {
    MoveStep* out;
    MoveStep& step;
    bool ok = false;
    ~Report() {
      if (out) *out = ok ? MoveStep::kNone : step;
    }
  } report{failedStep, step};

  UniqueFd fromFolder;
  std::string fromName;
  if (!options.sourceRoot.empty()) {
    std::string relative;
    if (!splitBelowRoot(options.sourceRoot, from, relative) ||
        !openParentBelow(
            options.sourceRoot, relative, fromFolder, fromName,
            options.sourceWithoutLinks ? LinkRule::kNoLinks : LinkRule::kTargetOwner)) {
      return false;
    }
  } else {
    fromName = fileNameOfPath(from);
    fromFolder.reset(::open(folderOfPath(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fromFolder.valid()) {
      setLastErrorForPath(errno == ENOTDIR ? ENOENT : errno, from);
      return false;
    }
  }
  struct stat st;
  if (fromName.empty() || ::fstatat(fromFolder.get(), fromName.c_str(), &st, AT_SYMLINK_NOFOLLOW)) {
    setLastErrorForPath(fromName.empty() ? ENOENT : errno, from);
    return false;
  }
  UniqueFd toFolder;
  std::string toName;
  if (!openTargetFolder(to, options.targetRoot, toFolder, toName)) return false;

  if (takeFault(FaultSite::Rename)) return false;
  int err = 0;
  // Folders are never put over an existing name, whatever the caller allows.
  if (!options.replaceExisting || S_ISDIR(st.st_mode)) {
    err = renameNoReplaceAt(fromFolder.get(), fromName, toFolder.get(), toName);
    if (err == EEXIST || err == ENOTEMPTY) return fail(kErrorAlreadyExists);
  } else if (::renameat(fromFolder.get(), fromName.c_str(), toFolder.get(), toName.c_str()) != 0) {
    err = errno;
  }
  if (err == 0) {
    if (options.syncToDisk) {
      struct stat a;
      struct stat b;
      if (::fsync(toFolder.get()) != 0) return failErrno(errno);
      // A move changes two folders; both entries must be on the disk.
      const bool same = ::fstat(fromFolder.get(), &a) == 0 && ::fstat(toFolder.get(), &b) == 0 &&
                        a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      if (!same && ::fsync(fromFolder.get()) != 0) return failErrno(errno);
    }
    return report.ok = true;
  }
  if (err != EXDEV) return failErrno(err);

  // Another file system: folders cannot be copied here.
  if (S_ISDIR(st.st_mode)) return fail(kErrorNotSameDevice);
  step = MoveStep::kCopy;
  CopyOptions copy;
  copy.replaceExisting = options.replaceExisting;
  copy.progress = options.progress;
  copy.syncToDisk = options.syncToDisk;
  copy.sourceRoot = options.sourceRoot;
  copy.targetRoot = options.targetRoot;
  // Two mounts of one folder give EXDEV for a file and itself: a copy over
  // it and the removal of the source would leave no file at all.
  copy.refuseSourceAsTarget = true;
  if (!copyFile(from, to, copy)) {
    if (!options.replaceExisting && lastError() == kErrorFileExists) {
      setLastError(kErrorAlreadyExists);
    }
    return false;
  }
  step = MoveStep::kRemoveSource;
  // A source written to while it was copied holds what the copy may lack:
  // it stays, as a file open for writing does on Windows.
  struct stat after;
  if (::fstatat(fromFolder.get(), fromName.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0) {
    return failErrno(errno);
  }
  if (!sameUnchangedFile(st, after)) return fail(kErrorSharingViolation);
  if (takeFault(FaultSite::Remove)) return false;
  if (::unlinkat(fromFolder.get(), fromName.c_str(), 0) != 0) return failErrno(errno);
  if (options.syncToDisk && ::fsync(fromFolder.get()) != 0) return failErrno(errno);
  return report.ok = true;
}

bool moveFileToFreeName(const std::string& from, const std::function<std::string(int)>& nameAt,
                        const MoveOptions& options, std::string& moved, MoveStep* failedStep) {
  constexpr int kMostNames = 1000000;
  MoveOptions noReplace = options;
  noReplace.replaceExisting = false;
  for (int n = 0; n < kMostNames; ++n) {
    const std::string name = nameAt(n);
    // A name seen taken costs no move; the move alone decides, since another
    // writer may take a name seen free.
    struct stat st;
    if (::lstat(name.c_str(), &st) == 0) continue;
    if (moveFile(from, name, noReplace, failedStep)) {
      moved = name;
      return true;
    }
    if (lastError() != kErrorAlreadyExists) return false;
  }
  return fail(kErrorAlreadyExists);
}

size_t removeStaleTemporaries(const std::string& folder, bool subfolders) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() ? removeStaleTemporariesIn(fd.get(), subfolders) : 0;
}

}  // namespace zt::os

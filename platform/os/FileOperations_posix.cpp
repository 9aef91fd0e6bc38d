#include "platform/os/FileOperations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/os/LastError.h"
#include "platform/os/PathWalk.h"
#include "platform/os/UniqueFd.h"

namespace zt::os {

namespace {

// Room left in a 255-byte file name for ".", ".XXXXXX" and ".ztpart".
constexpr size_t kMaxNameInTemporary = 200;

constexpr char kTemporarySuffix[] = ".ztpart";
constexpr size_t kRandomLength = 6;
constexpr char kRandomChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The temporary file a copy writes, in its open target folder; removed unless
// committed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    // Cleanup must happen and must not change the caller's last error.
    const int saved = errno;
    if (!name.empty() && !committed) ::unlinkat(folder, name.c_str(), 0);
    fd.reset();
    errno = saved;
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  UniqueFd fd;
  int folder = -1;  // borrowed
  std::string name;
  bool committed = false;
};

// The text up to and including the last "/" ("" for a bare name).
std::string folderPrefix(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string folderOf(const std::string& path) {
  const std::string prefix = folderPrefix(path);
  if (prefix.empty()) return ".";
  if (prefix == "/") return prefix;
  return prefix.substr(0, prefix.size() - 1);
}

// At most `max` bytes of `name`, never ending inside a UTF-8 sequence.
std::string cutName(const std::string& name, size_t max) {
  if (name.size() <= max) return name;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

std::string randomPart() {
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), static_cast<unsigned>(::getpid())};
    return std::mt19937_64(seed);
  }();
  std::string part(kRandomLength, 'X');
  for (char& c : part) c = kRandomChars[engine() % (sizeof kRandomChars - 1)];
  return part;
}

// ".<name>.XXXXXX.ztpart" as createTemporaryIn makes it.
bool isTemporaryName(const std::string& name) {
  const size_t suffix = sizeof kTemporarySuffix - 1;
  if (name.size() < 1 + 1 + 1 + kRandomLength + suffix || name.front() != '.') return false;
  if (name.compare(name.size() - suffix, suffix, kTemporarySuffix) != 0) return false;
  const size_t random = name.size() - suffix - kRandomLength;
  if (name[random - 1] != '.') return false;
  for (size_t i = random; i < random + kRandomLength; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  }
  return true;
}

// Created in `folder` for the target `name`, mode 0600 and locked while its
// writer lives, which is how a sweep tells a live copy from a dead one.
bool createTemporaryIn(int folder, const std::string& name, TemporaryFile& temp) {
  if (takeFault(FaultSite::Open)) return false;
  const std::string base = "." + cutName(name, kMaxNameInTemporary) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = base + randomPart() + kTemporarySuffix;
    const int fd = ::openat(folder, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failErrno(errno);
    }
    temp.fd.reset(fd);
    temp.folder = folder;
    temp.name = candidate;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return failErrno(errno);
    return true;
  }
  return failErrno(EEXIST);
}

size_t sweepFolder(int folder, bool subfolders, int depth);

// Folders this process has swept: device, inode and birth time, so that a
// new folder that gets a removed one's inode is swept again.
using FolderKey = std::tuple<uint64_t, uint64_t, int64_t, uint32_t>;
std::mutex g_sweptMutex;
// Guarded by g_sweptMutex
std::set<FolderKey> g_swept;

// The first write of this process into a folder clears what a killed writer
// left there; later writes only look the folder up.
void sweepOnce(int folder) {
  struct statx stx;
  if (::statx(folder, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &stx) != 0) return;
  const bool born = (stx.stx_mask & STATX_BTIME) != 0;
  const FolderKey key{(uint64_t{stx.stx_dev_major} << 32) | stx.stx_dev_minor, stx.stx_ino,
                      born ? stx.stx_btime.tv_sec : 0, born ? stx.stx_btime.tv_nsec : 0};
  {
    std::lock_guard<std::mutex> lock(g_sweptMutex);
    if (!g_swept.insert(key).second) return;
  }
  const int saved = errno;
  sweepFolder(folder, false, 0);
  errno = saved;
}

bool removeIfStale(int folder, const std::string& name) {
  UniqueFd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      st.st_uid != ::geteuid()) {
    return false;
  }
  // A live writer holds the lock, in this process or another.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // The name must still be the file that was checked.
  struct stat now;
  if (::fstatat(folder, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
      now.st_ino != st.st_ino) {
    return false;
  }
  return ::unlinkat(folder, name.c_str(), 0) == 0;
}

// Subfolders deeper than this are left alone: a tree that deep is no target.
constexpr int kMaxSweepDepth = 64;

size_t sweepFolder(int folder, bool subfolders, int depth) {
  const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listFd < 0) return 0;
  DIR* dir = ::fdopendir(listFd);
  if (!dir) {
    ::close(listFd);
    return 0;
  }
  std::vector<std::string> stale;
  std::vector<std::string> folders;
  while (const struct dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (isTemporaryName(name) && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)) {
      stale.push_back(name);
    } else if (subfolders && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
      folders.push_back(name);
    }
  }
  size_t removed = 0;
  for (const std::string& name : stale) removed += removeIfStale(::dirfd(dir), name) ? 1 : 0;
  if (depth < kMaxSweepDepth) {
    for (const std::string& name : folders) {
      UniqueFd sub(::openat(::dirfd(dir), name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) removed += sweepFolder(sub.get(), true, depth + 1);
    }
  }
  ::closedir(dir);
  return removed;
}

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno(errno);
    }
    // A write that takes nothing would loop for ever; the disk is full.
    if (n == 0) return fail(kErrorDiskFull);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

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
    // A source that grows while it is copied is copied to its new end.
    if (options.progress && !options.progress(done, std::max(size, done))) {
      return fail(kErrorOperationAborted);
    }
  }
}


// The source opened for reading: by its path, or below options.sourceRoot by
// the link rule (the descriptor the walk ends on is opened again, so what is
// read is what was checked).
bool openSource(const std::string& from, const std::string& sourceRoot, UniqueFd& in) {
  // O_NONBLOCK: a FIFO in a watched folder must not hang the copy at open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (sourceRoot.empty()) {
    in.reset(::open(from.c_str(), flags));
    if (!in.valid()) setLastErrorForPath(errno, from);
    return in.valid();
  }
  std::string relative;
  UniqueFd path;
  if (!splitBelowRoot(sourceRoot, from, relative) ||
      !openBelow(sourceRoot, relative, LinkRule::kTargetOwner, false, path)) {
    return false;
  }
  in.reset(::open(("/proc/self/fd/" + std::to_string(path.get())).c_str(), flags));
  if (!in.valid()) return failErrno(errno);
  return true;
}

// The folder that will hold `to`, open for reading, and the name in it.
bool openTargetFolder(const std::string& to, const std::string& targetRoot, UniqueFd& folder,
                      std::string& name) {
  if (!targetRoot.empty()) {
    std::string relative;
    return splitBelowRoot(targetRoot, to, relative) &&
           openParentBelow(targetRoot, relative, folder, name);
  }
  name = to.substr(folderPrefix(to).size());
  folder.reset(::open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  UniqueFd in;
  if (!openSource(from, options.sourceRoot, in)) return false;
  struct stat source;
  if (::fstat(in.get(), &source) != 0) return failErrno(errno);
  // Windows refuses to copy folders with "access denied"; devices, FIFOs and
  // sockets have no whole content to copy.
  if (!S_ISREG(source.st_mode)) return fail(kErrorAccessDenied);
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Known failures come before any data is moved.
  if (!to.empty() && to.back() == '/') {
    struct stat existing;
    return fail(::stat(to.c_str(), &existing) == 0 ? kErrorAccessDenied : kErrorInvalidName);
  }
  UniqueFd folder;
  std::string name;
  if (!openTargetFolder(to, options.targetRoot, folder, name)) return false;
  struct stat existing;
  if (::fstatat(folder.get(), name.c_str(), &existing, 0) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(kErrorAccessDenied);
    if (!options.replaceExisting) return fail(kErrorFileExists);
  }
  sweepOnce(folder.get());

  TemporaryFile temp;
  if (!createTemporaryIn(folder.get(), name, temp)) return false;
  if (!copyData(in.get(), temp.fd.get(), static_cast<uint64_t>(source.st_size), options)) {
    return false;
  }
  if (options.check) {
    setLastError(kErrorSuccess);
    if (!options.check(folderPrefix(to) + temp.name)) {
      if (lastError() == kErrorSuccess) setLastError(kErrorInvalidData);
      return false;
    }
  }
  // The permission bits only: a set-user-id or set-group-id bit on a copy made
  // by a privileged host would hand the source owner's program new rights.
  if (::fchmod(temp.fd.get(), source.st_mode & 0777) != 0) return failErrno(errno);
  const struct timespec times[2] = {{0, UTIME_NOW}, source.st_mtim};
  if (::futimens(temp.fd.get(), times) != 0) return failErrno(errno);
  if (options.syncToDisk && ::fsync(temp.fd.get()) != 0) return failErrno(errno);

  // Published while still open: the close below is what a watcher of the
  // folder takes as "written", and it must come under the final name.
  if (takeFault(FaultSite::Rename)) return false;
  if (options.replaceExisting) {
    if (::renameat(folder.get(), temp.name.c_str(), folder.get(), name.c_str()) != 0) {
      return failErrno(errno);
    }
  } else if (const int err = renameNoReplaceAt(folder.get(), temp.name, folder.get(), name)) {
    // A target that appeared while the copy ran.
    return err == EEXIST ? fail(kErrorFileExists) : failErrno(err);
  }
  temp.committed = true;
  if (!temp.fd.close()) return failErrno(errno);
  if (options.syncToDisk && ::fsync(folder.get()) != 0) return failErrno(errno);
  return true;
}

bool moveFile(const std::string& fromPath, const std::string& toPath,
              const MoveOptions& options, MoveStep* failedStep) {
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
        !openParentBelow(options.sourceRoot, relative, fromFolder, fromName,
                         LinkRule::kTargetOwner)) {
      return false;
    }
  } else {
    fromName = from.substr(folderPrefix(from).size());
    fromFolder.reset(::open(folderOf(from).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
  if (!copyFile(from, to, copy)) {
    if (!options.replaceExisting && lastError() == kErrorFileExists) {
      setLastError(kErrorAlreadyExists);
    }
    return false;
  }
  step = MoveStep::kRemoveSource;
  if (takeFault(FaultSite::Remove)) return false;
  if (::unlinkat(fromFolder.get(), fromName.c_str(), 0) != 0) return failErrno(errno);
  if (options.syncToDisk && ::fsync(fromFolder.get()) != 0) return failErrno(errno);
  return report.ok = true;
}

size_t removeStaleTemporaries(const std::string& folder, bool subfolders) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.valid() ? sweepFolder(fd.get(), subfolders, 0) : 0;
}

}  // namespace zt::os

#include "platform/os/files/FileWriting.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/PathWalk.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Utf8.h"

namespace zt::os {

namespace {

// Room left in a 255-byte file name for ".", ".XXXXXX" and ".ztpart".
constexpr size_t kMaxNameInTemporary = 200;

constexpr char kTemporarySuffix[] = ".ztpart";
constexpr size_t kRandomLength = 6;
constexpr char kRandomChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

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

// The folder of `path` opened for reading; a missing folder, or a file where
// the folder should be, is kErrorPathNotFound.
bool openFolderOf(const std::string& path, UniqueFd& folder) {
  folder.reset(::open(folderOfPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.valid()) return true;
  setLastErrorForPath(errno == ENOTDIR ? ENOENT : errno, path);
  if (lastError() == kErrorFileNotFound) setLastError(kErrorPathNotFound);
  return false;
}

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
  removeStaleTemporariesIn(folder, false);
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
    if (isWriterTemporaryName(name) && (e->d_type == DT_REG || e->d_type == DT_UNKNOWN)) {
      stale.push_back(name);
    } else if (subfolders && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN)) {
      folders.push_back(name);
    }
  }
  size_t removed = 0;
  for (const std::string& name : stale) removed += removeIfStale(::dirfd(dir), name) ? 1 : 0;
  if (depth < kMaxSweepDepth) {
    for (const std::string& name : folders) {
      UniqueFd sub(
          ::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.valid()) removed += sweepFolder(sub.get(), true, depth + 1);
    }
  }
  ::closedir(dir);
  return removed;
}

}  // namespace

// ".<name>.XXXXXX.ztpart" as TemporaryFile::createIn makes it.
bool isWriterTemporaryName(const std::string& name) {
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

std::string folderOfPath(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  if (end == 0) return ".";
  const size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string fileNameOfPath(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool readSome(int fd, char* buffer, size_t size, size_t& got) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) return failErrno(errno);
  }
}

bool readToEnd(int fd, std::string& out, size_t sizeHint) {
  std::string bytes;
  bytes.reserve(sizeHint);
  char chunk[65536];
  size_t n = 0;
  do {
    if (!readSome(fd, chunk, sizeof chunk, n)) return false;
    bytes.append(chunk, n);
  } while (n > 0);
  out.swap(bytes);
  return true;
}

bool syncFolderOf(const std::string& path) { return syncDirectory(folderOfPath(path)); }

mode_t newFileMode() {
  mode_t mask = 022;
  if (FILE* f = std::fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned value = 0;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "Umask: %o", &value) == 1) {
        mask = static_cast<mode_t>(value);
        break;
      }
    }
    std::fclose(f);
  }
  return 0666 & ~mask;
}

size_t removeStaleTemporariesIn(int folder, bool subfolders) {
  return sweepFolder(folder, subfolders, 0);
}

TemporaryFile::~TemporaryFile() {
  // Cleanup must happen and must not change the caller's last error.
  const int saved = errno;
  if (!name_.empty() && !published_) ::unlinkat(folder_, name_.c_str(), 0);
  fd_.reset();
  errno = saved;
}

UniqueFd openFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) setLastErrorForPath(errno, path);
  return fd;
}

bool closeFile(UniqueFd& fd) {
  if (!fd.valid() || fd.close()) return true;
  return failErrno(errno);
}

UniqueFd openFolderNotFollowed(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.valid()) return fd;
  const int err = errno;
  struct stat st;
  if (err == ELOOP || (err == ENOTDIR && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))) {
    // ENOTDIR for a link to something that is no folder.
    setLastError(kErrorStoppedOnSymlink);
  } else if (err == ENOTDIR) {
    setLastError(::lstat(path.c_str(), &st) == 0 ? kErrorDirectory : kErrorPathNotFound);
  } else if (err == ENOENT) {
    setLastError(kErrorPathNotFound);
  } else {
    setLastErrorFromErrno(err);
  }
  return fd;
}

bool TemporaryFile::createIn(int folder, const std::string& name) {
  if (takeFault(FaultSite::Open)) return false;
  sweepOnce(folder);
  const std::string base = "." + cutUtf8(name, kMaxNameInTemporary) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = base + randomPart() + kTemporarySuffix;
    const int fd = ::openat(folder, candidate.c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return failErrno(errno);
    }
    fd_.reset(fd);
    folder_ = folder;
    name_ = candidate;
    published_ = false;
    // The lock tells a sweep that this writer is alive. Shared, so that a
    // reader's shared hold (the connection on a database being built here)
    // can be had beside it; the sweep's exclusive try still fails.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return failErrno(errno);
    return true;
  }
  return failErrno(EEXIST);
}

bool TemporaryFile::createBeside(const std::string& target) {
  if (!openFolderOf(target, ownFolder_)) return false;
  return createIn(ownFolder_.get(), fileNameOfPath(target));
}

bool TemporaryFile::createNew(const std::string& path) {
  if (takeFault(FaultSite::Open)) return false;
  if (!openFolderOf(path, ownFolder_)) return false;
  const std::string name = fileNameOfPath(path);
  const int fd = ::openat(ownFolder_.get(), name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return fail(kErrorAlreadyExists);
    setLastErrorForPath(errno, path);
    return false;
  }
  fd_.reset(fd);
  folder_ = ownFolder_.get();
  name_ = name;
  published_ = false;
  return true;
}

bool TemporaryFile::setOwnerAndMode(uid_t owner, gid_t group, mode_t mode) {
  // Owner first: changing it clears set-id bits that the mode then restores.
  if (owner != ::geteuid() || group != ::getegid()) {
    if (::fchown(fd_.get(), owner, group) != 0) {
      // Not allowed for an ordinary user; the file is still written.
    }
  }
  return setMode(mode);
}

bool TemporaryFile::setMode(mode_t mode) {
  if (::fchmod(fd_.get(), mode & 07777) != 0) return failErrno(errno);
  return true;
}

bool TemporaryFile::setTimes(const Timestamp& lastAccess, const Timestamp& lastWrite) {
  const struct timespec times[2] = {{lastAccess.seconds, lastAccess.nanoseconds},
                                    {lastWrite.seconds, lastWrite.nanoseconds}};
  if (::futimens(fd_.get(), times) != 0) return failErrno(errno);
  return true;
}

bool TemporaryFile::write(std::string_view data) {
  if (takeFault(FaultSite::Write)) return false;
  return writeAll(fd_.get(), data.data(), data.size());
}

bool TemporaryFile::sync() {
  if (takeFault(FaultSite::Write)) return false;
  if (::fsync(fd_.get()) != 0) return failErrno(errno);
  return true;
}

bool TemporaryFile::syncFileSystem() {
  if (takeFault(FaultSite::Write)) return false;
  if (::syncfs(fd_.get()) != 0) return failErrno(errno);
  return true;
}

uint64_t TemporaryFile::fileSystem() const {
  struct stat st;
  return fd_.valid() && ::fstat(fd_.get(), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

bool TemporaryFile::publish(const std::string& targetName, bool replaceExisting) {
  if (takeFault(FaultSite::Rename)) return false;
  if (replaceExisting) {
    if (::renameat(folder_, name_.c_str(), folder_, targetName.c_str()) != 0) {
      return failErrno(errno);
    }
  } else if (const int err = renameNoReplaceAt(folder_, name_, folder_, targetName)) {
    return err == EEXIST ? fail(kErrorAlreadyExists) : failErrno(err);
  }
  published_ = true;
  if (!fd_.close()) return failErrno(errno);
  return true;
}

bool TemporaryFile::publishOver(const std::string& targetName, const struct stat& keep) {
  if (takeFault(FaultSite::Rename)) return false;
  const auto isKept = [&] {
    struct stat st;
    return ::fstatat(folder_, targetName.c_str(), &st, 0) == 0 && st.st_dev == keep.st_dev &&
           st.st_ino == keep.st_ino;
  };
  if (::renameat2(folder_, name_.c_str(), folder_, targetName.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    // File systems without the flag look first.
    if (err != EEXIST && err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) {
      return failErrno(err);
    }
    if (isKept()) return fail(kErrorSharingViolation);
    if (::renameat(folder_, name_.c_str(), folder_, targetName.c_str()) != 0) {
      return failErrno(errno);
    }
  }
  published_ = true;
  if (!fd_.close()) return failErrno(errno);
  return true;
}

bool linkOpenFileOver(int fd, int folder, const std::string& targetName) {
  // The descriptor's own name in /proc links the file it holds, also one
  // whose other names have gone meanwhile.
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  const std::string base = "." + cutUtf8(targetName, kMaxNameInTemporary) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = base + randomPart() + kTemporarySuffix;
    if (::linkat(AT_FDCWD, held.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) continue;
      return failErrno(errno);
    }
    if (::renameat(folder, name.c_str(), folder, targetName.c_str()) != 0) {
      const int err = errno;
      ::unlinkat(folder, name.c_str(), 0);
      return failErrno(err);
    }
    return true;
  }
  return failErrno(EEXIST);
}

namespace {

// The rest of a replace once its temporary file is made in the target's
// folder: rights, content, sync, and the rename to `name`.
bool finishReplace(TemporaryFile& temp, const std::string& name, std::string_view content,
                   const ReplaceOptions& options) {
  const mode_t mode = options.mode < 0 ? newFileMode() : static_cast<mode_t>(options.mode);
  const bool rightsSet =
      options.owner < 0 && options.group < 0
          ? temp.setMode(mode)
          : temp.setOwnerAndMode(
                options.owner < 0 ? ::geteuid() : static_cast<uid_t>(options.owner),
                options.group < 0 ? ::getegid() : static_cast<gid_t>(options.group), mode);
  if (!rightsSet) return false;
  if (!temp.write(content) || (options.sync && !temp.sync())) return false;
  if (!temp.publish(name, options.replaceExisting)) return false;
  // The new file is in place already: a folder that cannot be synced is not
  // reported as a failed write.
  if (options.sync) ::fsync(temp.folder());
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace

bool replaceFileContent(const std::string& target, std::string_view content,
                        const ReplaceOptions& options) {
  TemporaryFile temp;
  if (!temp.createBeside(target)) return false;
  return finishReplace(temp, fileNameOfPath(target), content, options);
}

bool replaceFileContentIn(int folder, const std::string& name, std::string_view content,
                          const ReplaceOptions& options) {
  if (!isEntryName(name)) return fail(kErrorInvalidName);
  TemporaryFile temp;
  if (!temp.createIn(folder, name)) return false;
  return finishReplace(temp, name, content, options);
}

}  // namespace zt::os

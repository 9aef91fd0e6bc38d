#include "platform/os/files/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/HookPoints.h"
#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/PathWalk.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"

namespace zt::os {

namespace {

// Linux cannot set a birth time: a test process may stand one in for a path.
void standInCreation(const std::string& path, Timestamp& creation) {
  if (zt_hook_creation_time != nullptr) zt_hook_creation_time(&path, &creation);
}

Timestamp fromStatx(const struct statx_timestamp& t) {
  return Timestamp{t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
}

// statx of `path` (the link itself with follow false) as FileInfo; errno is
// left for the caller on failure.
FileInfo infoOf(const struct statx& stx);

bool statInfo(const std::string& path, bool follow, FileInfo& out, bool* isLink = nullptr) {
  struct statx stx;
  const int flags = AT_STATX_SYNC_AS_STAT | (follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    return false;
  }
  if (isLink) *isLink = S_ISLNK(stx.stx_mode);
  out = infoOf(stx);
  return true;
}

FileInfo infoOf(const struct statx& stx) {
  FileInfo info;
  info.isDirectory = S_ISDIR(stx.stx_mode);
  info.readOnly = (stx.stx_mode & S_IWUSR) == 0;
  info.size = info.isDirectory ? 0 : stx.stx_size;
  info.lastWrite = fromStatx(stx.stx_mtime);
  info.lastAccess = fromStatx(stx.stx_atime);
  info.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
  info.inode = stx.stx_ino;
  // File systems without a birth time report none; the last write is the
  // closest honest answer and keeps "created before" tests meaningful.
  info.creation = (stx.stx_mask & STATX_BTIME) ? fromStatx(stx.stx_btime) : info.lastWrite;
  info.permissions = stx.stx_mode & 07777;
  return info;
}

// Entries first by the upper-cased name, as NTFS orders them, then by bytes
// so that names differing only in case keep a fixed order.
bool listedBefore(const DirectoryEntry& a, const DirectoryEntry& b) {
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(a.name[i]);
    unsigned char cb = static_cast<unsigned char>(b.name[i]);
    if (ca >= 'a' && ca <= 'z') ca = static_cast<unsigned char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<unsigned char>(cb - 'a' + 'A');
    if (ca != cb) return ca < cb;
  }
  if (a.name.size() != b.name.size()) return a.name.size() < b.name.size();
  return a.name < b.name;
}

// Owns a DIR* for readDirectory.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

}  // namespace

void setLastErrorForPath(int err, const std::string& path) {
  if (err == ENOENT) {
    struct stat st;
    const std::string parent = folderOfPath(path);
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      setLastError(kErrorPathNotFound);
      return;
    }
  }
  setLastErrorFromErrno(err);
}

bool statPath(const std::string& path, FileInfo& out) {
  if (takeFault(FaultSite::Stat)) return false;
  FileInfo info;
  if (!statInfo(path, true, info)) {
    setLastErrorForPath(errno, path);
    return false;
  }
  standInCreation(path, info.creation);
  out = info;
  return true;
}

bool statOpenFile(int fd, FileInfo& out) {
  struct statx stx;
  if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &stx) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  out = infoOf(stx);
  return true;
}

bool pathExists(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool statName(const std::string& path, bool& isSymlink, uint64_t& links) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  isSymlink = S_ISLNK(st.st_mode);
  links = st.st_nlink;
  return true;
}

bool lastWriteOrChange(const std::string& path, Timestamp& out) {
  struct stat st;
  if (path.empty() || ::lstat(path.c_str(), &st) != 0) return false;
  const timespec& t =
      (st.st_ctim.tv_sec > st.st_mtim.tv_sec ||
       (st.st_ctim.tv_sec == st.st_mtim.tv_sec && st.st_ctim.tv_nsec > st.st_mtim.tv_nsec))
          ? st.st_ctim
          : st.st_mtim;
  out = Timestamp{t.tv_sec, static_cast<int32_t>(t.tv_nsec)};
  return true;
}

bool isNonDirectory(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

NameKind nameKindOf(mode_t mode) {
  if (S_ISREG(mode)) return NameKind::kRegularFile;
  if (S_ISDIR(mode)) return NameKind::kDirectory;
  if (S_ISLNK(mode)) return NameKind::kSymbolicLink;
  if (S_ISFIFO(mode)) return NameKind::kFifo;
  return NameKind::kOther;
}

}  // namespace

namespace {

void refuseKind(NameKind kind) {
  setLastError(kind == NameKind::kSymbolicLink ? kErrorStoppedOnSymlink : kErrorAccessDenied);
}

// The error of a call on `path`, a path, or a name in an open folder `dir`.
void setLastErrorAt(int dir, int err, const std::string& path) {
  if (dir == AT_FDCWD) {
    setLastErrorForPath(err, path);
  } else {
    setLastErrorFromErrno(err);
  }
}

// The regular file `path` (relative to the open folder `dir`) opened with
// `flags` (O_NOFOLLOW and O_NONBLOCK added), the name itself: none with the
// last error set and `kind` saying what stood there when it is no regular
// file. `opened` is what was opened.
UniqueFd openNamedRegular(int dir, const std::string& path, int flags, NameKind& kind,
                          struct stat& opened) {
  kind = NameKind::kRegularFile;
  // The name is looked at before it is opened: opening a device may act on
  // it, and a FIFO opened for reading waits for a writer unless O_NONBLOCK.
  struct stat named;
  if (path.empty() || ::fstatat(dir, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    setLastErrorAt(dir, path.empty() ? ENOENT : errno, path);
    return UniqueFd();
  }
  kind = nameKindOf(named.st_mode);
  if (kind != NameKind::kRegularFile) {
    refuseKind(kind);
    return UniqueFd();
  }
  // The name may be swapped between the look and the open: the open then
  // still follows no link and waits for nothing, and the file opened is
  // checked again.
  UniqueFd fd(::openat(dir, path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) {
    const int err = errno;
    if (err == ELOOP) {
      kind = NameKind::kSymbolicLink;
      refuseKind(kind);
    } else if (err == ENXIO) {
      // A FIFO without a reader, opened for writing.
      kind = NameKind::kFifo;
      refuseKind(kind);
    } else {
      setLastErrorAt(dir, err, path);
    }
    return UniqueFd();
  }
  if (::fstat(fd.get(), &opened) != 0) {
    setLastErrorFromErrno(errno);
    return UniqueFd();
  }
  kind = nameKindOf(opened.st_mode);
  if (kind != NameKind::kRegularFile) {
    refuseKind(kind);
    return UniqueFd();
  }
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status >= 0) ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

UniqueFd openOwnFileAt(int dir, const std::string& path, uint32_t mode, OwnFileOpen how,
                       NameKind& kind);

}  // namespace

bool takeRegularFile(const std::string& path, std::string& out, NameKind& kind) {
  kind = NameKind::kRegularFile;
  if (takeFault(FaultSite::Open)) return false;
  struct stat opened;
  const UniqueFd fd = openNamedRegular(AT_FDCWD, path, O_RDONLY, kind, opened);
  if (!fd.valid()) return false;
  std::string bytes;
  if (!readToEnd(fd.get(), bytes, static_cast<size_t>(opened.st_size))) return false;
  // A file put in its place meanwhile is another one's to take.
  struct stat now;
  if (::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev &&
      now.st_ino == opened.st_ino) {
    ::unlink(path.c_str());
  }
  out.swap(bytes);
  return true;
}

UniqueFd openOwnFile(const std::string& path, uint32_t mode, OwnFileOpen how, NameKind& kind) {
  kind = NameKind::kRegularFile;
  if (takeFault(FaultSite::Open)) return UniqueFd();
  return openOwnFileAt(AT_FDCWD, path, mode, how, kind);
}

UniqueFd openOwnFileIn(int folder, const std::string& name, uint32_t mode, OwnFileOpen how,
                       NameKind& kind) {
  kind = NameKind::kRegularFile;
  if (takeFault(FaultSite::Open)) return UniqueFd();
  if (!isEntryName(name)) {
    setLastError(kErrorInvalidName);
    return UniqueFd();
  }
  return openOwnFileAt(folder, name, mode, how, kind);
}

namespace {

UniqueFd openOwnFileAt(int dir, const std::string& path, uint32_t mode, OwnFileOpen how,
                       NameKind& kind) {
  const mode_t bits = static_cast<mode_t>(mode & 07777);
  const int append = how == OwnFileOpen::kAppend ? O_APPEND : 0;
  // A name removed or made by another process between the look and the open
  // is looked at again.
  for (int attempt = 0; attempt < 10; ++attempt) {
    struct stat named;
    if (!path.empty() && ::fstatat(dir, path.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
      if (how == OwnFileOpen::kCreateNew) {
        kind = nameKindOf(named.st_mode);
        if (kind != NameKind::kRegularFile) {
          refuseKind(kind);
          return UniqueFd();
        }
        setLastError(kErrorFileExists);
        return UniqueFd();
      }
      struct stat opened;
      UniqueFd fd = openNamedRegular(dir, path, O_WRONLY | append, kind, opened);
      if (!fd.valid()) {
        if (lastError() == kErrorFileNotFound) continue;
        return UniqueFd();
      }
      if (how == OwnFileOpen::kReplace && ::ftruncate(fd.get(), 0) != 0) {
        setLastErrorFromErrno(errno);
        return UniqueFd();
      }
      return fd;
    }
    if (path.empty() || errno != ENOENT) {
      setLastErrorAt(dir, path.empty() ? ENOENT : errno, path);
      return UniqueFd();
    }
    // Exclusive creation follows no link at the name, a dangling one included.
    UniqueFd fd(::openat(dir, path.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | append, bits));
    if (!fd.valid()) {
      if (errno == EEXIST) continue;
      setLastErrorAt(dir, errno, path);
      return UniqueFd();
    }
    // open() applies the umask; the rights asked for hold whatever it is.
    if (::fchmod(fd.get(), bits) != 0) {
      const int err = errno;
      fd.reset();
      ::unlinkat(dir, path.c_str(), 0);
      setLastErrorFromErrno(err);
      return UniqueFd();
    }
    return fd;
  }
  setLastError(kErrorBusy);
  return UniqueFd();
}

}  // namespace

bool readOwnFile(const std::string& path, std::string& out, NameKind& kind) {
  kind = NameKind::kRegularFile;
  if (takeFault(FaultSite::Open)) return false;
  struct stat opened;
  const UniqueFd fd = openNamedRegular(AT_FDCWD, path, O_RDONLY, kind, opened);
  return fd.valid() && readToEnd(fd.get(), out, static_cast<size_t>(opened.st_size));
}

UniqueFd openOwnFileForReadingIn(int folder, const std::string& name, NameKind& kind) {
  kind = NameKind::kRegularFile;
  if (takeFault(FaultSite::Open)) return UniqueFd();
  if (!isEntryName(name)) {
    setLastError(kErrorInvalidName);
    return UniqueFd();
  }
  struct stat opened;
  return openNamedRegular(folder, name, O_RDONLY, kind, opened);
}

bool removeUnlessRegular(const std::string& path, NameKind& kind) {
  kind = NameKind::kRegularFile;
  struct stat named;
  if (path.empty() || ::lstat(path.c_str(), &named) != 0) return false;
  kind = nameKindOf(named.st_mode);
  if (kind == NameKind::kRegularFile || kind == NameKind::kDirectory) return false;
  return ::unlink(path.c_str()) == 0;
}

void reportRefusedName(const std::string& path, NameKind kind, bool removed) {
  static std::mutex mutex;
  // Guarded by mutex
  static std::set<std::pair<std::string, NameKind>> told;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!told.emplace(path, kind).second) return;
  }
  const char* what = kind == NameKind::kSymbolicLink ? "a symbolic link"
                     : kind == NameKind::kFifo       ? "a FIFO"
                     : kind == NameKind::kDirectory  ? "a folder"
                                                     : "something that is no regular file";
  writeStandardError(path + ": " + what +
                     (removed ? " stood there, not a file of the system's own; it was removed\n"
                              : " stands there, not a file of the system's own; it is left as "
                                "it is and not used\n"));
}

int openNeverWaiting(const char* path, int flags, int mode) {
  const int fd = ::open(path, flags | O_NONBLOCK, mode);
  if (fd < 0 || (flags & O_NONBLOCK)) return fd;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
    ::close(fd);
    errno = ENXIO;
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

UniqueFd openFileForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) setLastErrorForPath(errno, path);
  return fd;
}

UniqueFd openNotFollowed(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid()) return fd;
  if (errno == ELOOP) {
    setLastError(kErrorStoppedOnSymlink);
  } else {
    setLastErrorFromErrno(errno);
  }
  return fd;
}

bool createDirectory(const std::string& path) {
  if (takeFault(FaultSite::CreateDirectory)) return false;
  if (::mkdir(path.c_str(), 0777) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return true;
}

bool setReadOnly(const std::string& path, bool readOnly) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  const mode_t mode = st.st_mode & 07777;
  mode_t wanted;
  if (readOnly) {
    wanted = mode & ~static_cast<mode_t>(0222);
  } else {
    // Owner write always; group and other get write only where they may read
    // and the umask would have granted it to a new file.
    const mode_t groupOther = ((mode & 0044) >> 1) & newFileMode() & 0022;
    wanted = mode | S_IWUSR | groupOther;
  }
  if (wanted != mode && ::chmod(path.c_str(), wanted) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return true;
}

bool removeFile(const std::string& path) {
  if (takeFault(FaultSite::Remove)) return false;
  if (::unlink(path.c_str()) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  return true;
}

bool removeDirectory(const std::string& path) {
  if (takeFault(FaultSite::Remove)) return false;
  if (::rmdir(path.c_str()) != 0) {
    const int err = errno;
    struct stat st;
    // Windows says "The directory name is invalid." for a file given as a folder.
    if (err == ENOTDIR && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
      setLastError(kErrorDirectory);
    } else {
      setLastErrorForPath(err, path);
    }
    return false;
  }
  return true;
}

bool moveFileNoReplace(const std::string& from, const std::string& to) {
  if (takeFault(FaultSite::Rename)) return false;
  const int err = renameNoReplaceAt(AT_FDCWD, from, AT_FDCWD, to);
  if (err == 0) return true;
  if (err == EEXIST || err == ENOTEMPTY) {
    setLastError(kErrorAlreadyExists);
  } else if (err == ENOENT && pathExists(from)) {
    // The source is there, so it is the target's folder that is missing.
    setLastError(kErrorPathNotFound);
  } else {
    setLastErrorForPath(err, from);
  }
  return false;
}

bool syncDirectory(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    setLastErrorForPath(errno, path);
    return false;
  }
  const bool ok = ::fsync(fd.get()) == 0;
  const int err = errno;
  fd.reset();
  if (!ok) {
    setLastErrorFromErrno(err);
    return false;
  }
  return true;
}

// A read lease is refused while any descriptor of the file is open for
// writing, and is given only on a regular file (EINVAL otherwise). It is
// held for no longer than the probe: the close ends it. Should a writer open
// the file meanwhile, the break is told by SIGURG, which is ignored unless
// handled, rather than by SIGIO, which would end the process. The host asks
// this of every file it is given, so the probe makes no call it can spare.
bool isOpenForWriting(const std::string& path) {
  const int savedErrno = errno;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
  const bool writing = fd.valid() && ::fcntl(fd.get(), F_SETSIG, SIGURG) == 0 &&
                       ::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0 && errno == EAGAIN;
  fd.reset();
  errno = savedErrno;
  return writing;
}

bool readDirectory(const std::string& path, std::vector<DirectoryEntry>& entries) {
  entries.clear();
  if (takeFault(FaultSite::Open)) return false;
  DirHandle dir(::opendir(path.c_str()));
  if (!dir.get()) {
    const int err = errno;
    if (err == ENOENT) {
      setLastError(kErrorPathNotFound);
    } else if (err == ENOTDIR) {
      setLastError(kErrorDirectory);
    } else {
      setLastErrorFromErrno(err);
    }
    return false;
  }
  const std::string prefix = (!path.empty() && path.back() == '/') ? path : path + "/";
  std::vector<DirectoryEntry> found;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) {
        setLastErrorFromErrno(errno);
        return false;
      }
      break;
    }
    if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
    DirectoryEntry entry;
    entry.name = d->d_name;
    const std::string full = prefix + entry.name;
    FileInfo own;
    // An entry removed since readdir saw it is simply not listed.
    if (!statInfo(full, false, own, &entry.isSymbolicLink)) continue;
    if (!entry.isSymbolicLink || !statInfo(full, true, entry.info)) entry.info = own;
    standInCreation(full, entry.info.creation);
    found.push_back(std::move(entry));
  }
  std::sort(found.begin(), found.end(), listedBefore);
  entries = std::move(found);
  return true;
}

struct FolderListing::State {
  DIR* dir = nullptr;
  std::string prefix;  // the folder's path with a trailing "/"
  void close() {
    if (dir) ::closedir(dir);
    dir = nullptr;
  }
};

FolderListing::FolderListing() : state_(new State) {}

FolderListing::~FolderListing() {
  state_->close();
  delete state_;
}

bool FolderListing::open(const std::string& path) {
  state_->close();
  if (takeFault(FaultSite::Open)) return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    if (err == ENOENT) {
      setLastError(kErrorPathNotFound);
    } else if (err == ENOTDIR) {
      setLastError(kErrorDirectory);
    } else {
      setLastErrorFromErrno(err);
    }
    return false;
  }
  state_->dir = dir;
  state_->prefix = (!path.empty() && path.back() == '/') ? path : path + "/";
  return true;
}

bool FolderListing::next(ListedEntry& entry) {
  if (!state_->dir) return false;
  for (;;) {
    errno = 0;
    const struct dirent* d = ::readdir(state_->dir);
    if (!d) {
      if (errno != 0) setLastErrorFromErrno(errno);
      return false;
    }
    const char* name = d->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      // Some file systems do not give the kind in the listing.
      struct stat st;
      if (::fstatat(::dirfd(state_->dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : (S_ISLNK(st.st_mode) ? DT_LNK : DT_REG);
    }
    entry.name.assign(name);
    entry.isDirectory = type == DT_DIR;
    entry.isSymbolicLink = type == DT_LNK;
    return true;
  }
}

bool FolderListing::stat(const std::string& name, FileInfo& out) const {
  if (!state_->dir) return fail(kErrorInvalidHandle);
  struct statx stx;
  if (::statx(::dirfd(state_->dir), name.c_str(), AT_STATX_SYNC_AS_STAT,
              STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  out = infoOf(stx);
  if (zt_hook_creation_time != nullptr) standInCreation(state_->prefix + name, out.creation);
  return true;
}

}  // namespace zt::os

#include "platform/os/FileOperations.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/os/FaultInjection.h"
#include "platform/os/Files.h"
#include "platform/os/LastError.h"
#include "platform/os/UniqueFd.h"

namespace zt::os {

namespace {

// Room left in a 255-byte file name for ".", ".XXXXXX" and ".ztpart".
constexpr size_t kMaxNameInTemporary = 200;

bool fail(uint32_t code) {
  setLastError(code);
  return false;
}

bool failErrno(int err) {
  setLastErrorFromErrno(err);
  return false;
}

// The temporary file a copy writes; removed unless committed.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile() {
    fd.reset();
    // Cleanup must happen and must not change the caller's last error.
    if (!path.empty() && !committed) ::unlink(path.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  UniqueFd fd;
  std::string path;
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

bool createTemporaryBeside(const std::string& target, TemporaryFile& temp) {
  if (takeFault(FaultSite::Open)) return false;
  const std::string prefix = folderPrefix(target);
  const std::string name = cutName(target.substr(prefix.size()), kMaxNameInTemporary);
  const std::string suffix = ".ztpart";
  std::string pattern = prefix + "." + name + ".XXXXXX" + suffix;
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  const int fd = ::mkostemps(buffer.data(), static_cast<int>(suffix.size()), O_CLOEXEC);
  if (fd < 0) {
    setLastErrorForPath(errno, target);
    return false;
  }
  temp.fd.reset(fd);
  temp.path = buffer.data();
  return true;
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

bool syncFolderOf(const std::string& path) { return syncDirectory(folderOf(path)); }

// A move changes two folders; both entries must be on the disk.
bool syncFoldersOfMove(const std::string& from, const std::string& to) {
  if (!syncFolderOf(to)) return false;
  return folderOf(from) == folderOf(to) || syncFolderOf(from);
}

}  // namespace

bool copyFile(const std::string& from, const std::string& to, const CopyOptions& options) {
  if (takeFault(FaultSite::Open)) return false;
  // O_NONBLOCK: a FIFO in a watched folder must not hang the copy at open.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0) {
    setLastErrorForPath(errno, from);
    return false;
  }
  struct stat source;
  if (::fstat(in.get(), &source) != 0) return failErrno(errno);
  // Windows refuses to copy folders with "access denied"; devices, FIFOs and
  // sockets have no whole content to copy.
  if (!S_ISREG(source.st_mode)) return fail(kErrorAccessDenied);
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  // Known failures come before any data is moved.
  struct stat existing;
  if (::stat(to.c_str(), &existing) == 0) {
    if (S_ISDIR(existing.st_mode)) return fail(kErrorAccessDenied);
    if (!options.replaceExisting) return fail(kErrorFileExists);
  } else if (!to.empty() && to.back() == '/') {
    return fail(kErrorInvalidName);
  }

  TemporaryFile temp;
  if (!createTemporaryBeside(to, temp)) return false;
  if (!copyData(in.get(), temp.fd.get(), static_cast<uint64_t>(source.st_size), options)) {
    return false;
  }
  if (options.check) {
    setLastError(kErrorSuccess);
    if (!options.check(temp.path)) {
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
  if (!temp.fd.close()) return failErrno(errno);

  if (options.replaceExisting) {
    if (takeFault(FaultSite::Rename)) return false;
    if (::rename(temp.path.c_str(), to.c_str()) != 0) return failErrno(errno);
  } else if (!moveFileNoReplace(temp.path, to)) {
    // A target that appeared while the copy ran.
    if (lastError() == kErrorAlreadyExists) setLastError(kErrorFileExists);
    return false;
  }
  temp.committed = true;
  if (options.syncToDisk && !syncFolderOf(to)) return false;
  return true;
}

bool moveFile(const std::string& from, const std::string& to, const MoveOptions& options) {
  struct stat st;
  if (::lstat(from.c_str(), &st) != 0) {
    setLastErrorForPath(errno, from);
    return false;
  }
  bool renamed = false;
  // Folders are never put over an existing name, whatever the caller allows.
  if (!options.replaceExisting || S_ISDIR(st.st_mode)) {
    renamed = moveFileNoReplace(from, to);
    if (!renamed && lastError() != kErrorNotSameDevice) return false;
  } else {
    if (takeFault(FaultSite::Rename)) return false;
    if (::rename(from.c_str(), to.c_str()) == 0) {
      renamed = true;
    } else {
      const int err = errno;
      if (err == ENOENT) {
        // The source was there a moment ago: it is the target's folder.
        setLastErrorForPath(err, isDirectory(folderOf(to)) ? from : to);
        return false;
      }
      if (err != EXDEV) return failErrno(err);
    }
  }
  if (renamed) return !options.syncToDisk || syncFoldersOfMove(from, to);

  // Another file system: folders cannot be copied here.
  if (S_ISDIR(st.st_mode)) return fail(kErrorNotSameDevice);
  CopyOptions copy;
  copy.replaceExisting = options.replaceExisting;
  copy.progress = options.progress;
  copy.syncToDisk = options.syncToDisk;
  if (!copyFile(from, to, copy)) {
    if (!options.replaceExisting && lastError() == kErrorFileExists) {
      setLastError(kErrorAlreadyExists);
    }
    return false;
  }
  if (!removeFile(from)) return false;
  return !options.syncToDisk || syncFolderOf(from);
}

}  // namespace zt::os

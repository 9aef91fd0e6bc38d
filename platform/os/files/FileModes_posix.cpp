/*
 * Creates files and gives them exactly the permission bits asked for: open() applies the creator's
 * umask, so each path then corrects the bits with fchmod. Failures set the Windows-numbered last
 * error and return false or an invalid descriptor.
 */
#include "platform/os/files/FileModes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

bool createNewFile(const std::string& path, uint32_t mode) {
  // O_EXCL makes an existing name fail, so a file already there is never reused.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        static_cast<mode_t>(mode & 07777));
  if (fd < 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  // open() applies the umask; the rights asked for hold whatever it is.
  if (::fchmod(fd, static_cast<mode_t>(mode & 07777)) != 0) {
    // errno is saved before close and unlink can change it; the new file is removed so no file
    // with the wrong bits remains.
    const int err = errno;
    ::close(fd);
    ::unlink(path.c_str());
    setLastErrorForPath(err, path);
    return false;
  }
  if (::close(fd) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

UniqueFd createOrEmptyFile(const std::string& path, uint32_t mode) {
  const mode_t rights = static_cast<mode_t>(mode & 07777);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, rights));
  if (!fd.valid()) {
    setLastErrorFromErrno(errno);
    return fd;
  }
  // A file whose bits cannot be set is not handed back, though it was already created or emptied.
  if (!holdFileMode(fd.get(), rights)) return UniqueFd();
  return fd;
}

bool holdFileMode(int fd, uint32_t mode) {
  const mode_t rights = static_cast<mode_t>(mode & 07777);
  struct stat st {};
  // A failed fstat or a non-regular file counts as success. Example: 0660 under umask 022 opens as
  // 0640, which differs, so fchmod sets 0660.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 07777) != rights &&
      ::fchmod(fd, rights) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool setFileMode(const std::string& path, uint32_t mode) {
  if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  setLastError(kErrorSuccess);
  return true;
}

}  // namespace zt::os

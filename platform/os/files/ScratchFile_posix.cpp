/*
 * Makes an unnamed scratch file in a folder, first with O_TMPFILE and, where the file system
 * refuses that, with a random private name that is unlinked at once. It then reports the file's
 * size through fstat and reads at given offsets through pread, retrying reads a signal
 * interrupted. fd_ is set only once create succeeds, and size and readAt both use it.
 */
#include "platform/os/files/ScratchFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

bool ScratchFile::create(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // A file system without unnamed files: a private name, removed at once.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string name = folder + "/.ztscratch.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    // A name that cannot be removed would leave the file outliving its descriptor, so the
    // descriptor is closed and create fails.
    if (fd >= 0 && ::unlink(name.c_str()) != 0) {
      const int err = errno;
      ::close(fd);
      setLastErrorForPath(err, name);
      return false;
    }
  }
  if (fd < 0) {
    // The folder is what is not there: a path not found.
    setLastErrorForPath(errno, folder + "/.ztscratch");
    return false;
  }
  // Only success reaches this line, so a failed create leaves fd_ as it was.
  fd_.reset(fd);
  return true;
}

bool ScratchFile::size(uint64_t& out) const {
  struct stat st;
  if (::fstat(fd_.get(), &st) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool ScratchFile::readAt(uint64_t offset, char* buffer, size_t size, size_t& got) const {
  for (;;) {
    // pread reads at the offset without moving the descriptor's position; a short count is
    // returned as it is, and only EINTR repeats the read.
    const ssize_t n = ::pread(fd_.get(), buffer, size, static_cast<off_t>(offset));
    if (n >= 0) {
      got = static_cast<size_t>(n);
      return true;
    }
    if (errno != EINTR) {
      setLastErrorFromErrno(errno);
      return false;
    }
  }
}

}  // namespace zt::os

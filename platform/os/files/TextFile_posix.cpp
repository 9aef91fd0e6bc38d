#include "platform/os/files/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FaultPoint.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"

namespace zt::os {

std::string withCrLf(const std::string& text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

namespace {

std::string fromDisk(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') continue;
    out += bytes[i];
  }
  return out;
}

// The status of the writer's open file `fd`; false with the last error set.
bool statOpenFile(int fd, struct stat& st) {
  if (fd < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (::fstat(fd, &st) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace

bool readTextFile(const std::string& path, std::string& out) {
  if (takeFault(FaultSite::Open)) return false;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  // Windows refuses to open a folder as a file.
  if (S_ISDIR(st.st_mode)) {
    setLastError(kErrorAccessDenied);
    return false;
  }
  // The whole file first, so that a CR LF pair split by a read is still seen.
  std::string bytes;
  char buf[65536];
  for (;;) {
    if (takeFault(FaultSite::Read)) return false;
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setLastErrorFromErrno(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  out = fromDisk(bytes);
  return true;
}

bool readPlacedTextFile(const std::string& path, std::string& out) {
  std::string bytes;
  if (!readFileBelow("/", path, bytes)) return false;
  out = fromDisk(bytes);
  return true;
}

bool readOwnTextFile(const std::string& path, std::string& out, NameKind& kind) {
  std::string bytes;
  if (!readOwnFile(path, bytes, kind)) return false;
  out = fromDisk(bytes);
  return true;
}

bool writeTextFile(const std::string& path, const std::string& text, bool append) {
  TextFileWriter writer;
  if (!writer.open(path, append)) return false;
  if (!writer.write(text)) return false;
  return writer.close();
}

TextFileWriter::~TextFileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

bool TextFileWriter::open(const std::string& path, bool append) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (takeFault(FaultSite::Open)) return false;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    setLastErrorForPath(errno, path);
    return false;
  }
  fd_ = fd;
  return true;
}

bool TextFileWriter::openOwn(const std::string& path, uint32_t mode, OwnFileOpen how,
                             NameKind& kind) {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // The writer owns its descriptor from here on and closes it when it goes.
  fd_ = openOwnFile(path, mode, how, kind).release();
  return fd_ >= 0;
}

bool TextFileWriter::write(const std::string& text) {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (takeFault(FaultSite::Write)) return false;
  const std::string bytes = withCrLf(text);
  // A write that fails part-way (a full disk) is taken back: the half line
  // would stand in the file as if whole, and the next one be glued onto it.
  uint64_t start = 0;
  const bool sized = size(start);
  if (writeAll(fd_, bytes.data(), bytes.size())) return true;
  if (sized) {
    const uint32_t error = lastError();
    if (truncate(start)) ::lseek(fd_, static_cast<off_t>(start), SEEK_SET);
    setLastError(error);
  }
  return false;
}

bool TextFileWriter::flush() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  return true;
}

bool TextFileWriter::sync() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  if (takeFault(FaultSite::Write)) return false;
  if (::fsync(fd_) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool TextFileWriter::size(uint64_t& out) const {
  struct stat st;
  if (!statOpenFile(fd_, st)) return false;
  out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool TextFileWriter::truncate(uint64_t size) {
  struct stat st;
  if (!statOpenFile(fd_, st)) return false;
  if (!S_ISREG(st.st_mode)) {
    setLastError(kErrorAccessDenied);
    return false;
  }
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool TextFileWriter::close() {
  if (fd_ < 0) {
    setLastError(kErrorInvalidHandle);
    return false;
  }
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports an error, so it is
  // never retried; the error (a late write failure on some file systems) is
  // still reported.
  if (::close(fd) != 0) {
    setLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

}  // namespace zt::os

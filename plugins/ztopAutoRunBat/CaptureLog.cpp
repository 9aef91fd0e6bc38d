#include "plugins/ztopAutoRunBat/CaptureLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/FileModes.h"
#include "platform/os/LastError.h"

namespace zt {

CaptureLog::~CaptureLog() { close(); }

bool CaptureLog::open(const std::string& path, uint32_t mode) {
  close();
  failed_ = false;
  afterCr_ = false;
  lineEnds_ = 0;
  const mode_t rights = static_cast<mode_t>(mode & 0666);
  // A link planted under the log's name would have a root task empty and
  // overwrite whatever it leads to.
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, rights);
  if (fd < 0) {
    os::setLastErrorFromErrno(errno);
    return false;
  }
  if (!os::holdFileMode(fd, rights) || !(file_ = ::fdopen(fd, "wb"))) {
    os::setLastErrorFromErrno(errno);
    ::close(fd);
    return false;
  }
  return true;
}

void CaptureLog::append(const char* data, size_t size) {
  out_.clear();
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n' && afterCr_) {
      // The LF of a CR LF: its line end was counted with the CR.
      afterCr_ = false;
      continue;
    }
    afterCr_ = c == '\r';
    if (c == '\n' || c == '\r') {
      // Pairs of line ends fold into one: the 1st, 3rd, ... of a run stay.
      if (lineEnds_++ % 2 == 0) out_ += "\r\n";
    } else {
      lineEnds_ = 0;
      out_ += c;
    }
  }
  put(out_.data(), out_.size());
}

void CaptureLog::put(const char* data, size_t size) {
  if (sink_) {
    sink_->append(data, size);
    return;
  }
  if (file_ && size && std::fwrite(data, 1, size, file_) != size) failed_ = true;
}

bool CaptureLog::close() {
  if (!file_) return !failed_;
  if (std::fflush(file_) != 0) failed_ = true;
  if (std::fclose(file_) != 0) failed_ = true;
  file_ = nullptr;
  if (failed_) os::setLastErrorFromErrno(errno ? errno : EIO);
  return !failed_;
}

std::string CaptureLog::normalize(const std::string& text) {
  CaptureLog log;
  std::string result;
  log.sink_ = &result;
  log.append(text.data(), text.size());
  return result;
}

}  // namespace zt

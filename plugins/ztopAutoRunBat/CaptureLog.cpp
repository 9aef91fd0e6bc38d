#include "plugins/ztopAutoRunBat/CaptureLog.h"

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/system/LastError.h"

namespace zt {

CaptureLog::~CaptureLog() { close(); }

bool CaptureLog::open(const std::string& path, uint32_t mode) {
  close();
  failed_ = false;
  afterCr_ = false;
  lineEnds_ = 0;
  // A link planted under the log's name would have a root task empty and
  // overwrite whatever it leads to.
  file_ = os::createOrEmptyFile(path, mode & 0666);
  return file_.valid();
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
  // Written as it comes; after a failure nothing more, and close tells why.
  if (!file_.valid() || failed_ || size == 0) return;
  if (!os::writeAll(file_.get(), data, size)) {
    failed_ = true;
    error_ = os::lastError();
  }
}

bool CaptureLog::close() {
  if (!file_.valid()) return !failed_;
  if (!os::closeFile(file_) && !failed_) {
    failed_ = true;
    error_ = os::lastError();
  }
  if (failed_) os::setLastError(error_);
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

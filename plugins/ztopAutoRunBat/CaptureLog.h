#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/files/UniqueFd.h"

namespace zt {

// The log of one script run's output, written as it comes: CR LF and lone CR
// become line ends, every pair of consecutive line ends one (a run of k line
// ends gives k/2 rounded up), and each line end is written as CR LF. The
// result is the same whatever chunks the output arrives in. One thread.
class CaptureLog {
 public:
  CaptureLog() = default;
  ~CaptureLog();
  CaptureLog(const CaptureLog&) = delete;
  CaptureLog& operator=(const CaptureLog&) = delete;

  // Made (or emptied) with exactly the permission bits `mode`; false with the
  // last error set when the file cannot be made or `path` is a symbolic link.
  bool open(const std::string& path, uint32_t mode);
  void append(const char* data, size_t size);
  // Flushes and closes; false when anything could not be written.
  bool close();

  // The normalisation alone, for a whole text (what the log holds).
  static std::string normalize(const std::string& text);

 private:
  void put(const char* data, size_t size);

  os::UniqueFd file_;
  bool failed_ = false;
  uint32_t error_ = 0;    // the last error of the failure
  bool afterCr_ = false;  // the last byte was a CR (its line end is out)
  size_t lineEnds_ = 0;   // line ends in the current run
  std::string out_;       // reused buffer
  std::string* sink_ = nullptr;
};

}  // namespace zt

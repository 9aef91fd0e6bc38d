#pragma once

#include <memory>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// An exclusive lock on a file, held for as long as the object lives; the
// system lets go of it when the process ends, however it ends. One owner.
class ZT_PLATFORM_API LockFile {
 public:
  enum class Result { kLocked, kBusy, kFailed };

  // Creates `path` when missing (owner and group may read and write it) and
  // locks it without waiting: kBusy while another holder has it, kFailed with
  // the last error set.
  static Result lock(const std::string& path, std::unique_ptr<LockFile>& out);

  ~LockFile();
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

 private:
  explicit LockFile(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zt::os

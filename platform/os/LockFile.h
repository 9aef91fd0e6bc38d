#pragma once

#include <cstdint>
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

// A shared hold (flock) on an existing file for as long as the object lives,
// by which other processes see that the file is open here: their exclusive
// flock of it is refused meanwhile ("flock -n -x" in a script). It does not
// touch the byte-range locks that SQLite takes on the same file, and its
// descriptor is closed only when the object goes, so that it never drops
// those of this process early. One owner.
class ZT_PLATFORM_API SharedFileHold {
 public:
  // The hold on the file now at `path`; while another process holds it
  // exclusively, tried again for up to `waitMs`, each time on whatever file
  // the path then names (a holder may be replacing it). nullptr with the
  // last error set when there is none, or when the path names no regular
  // file (never waited for at a FIFO).
  static std::unique_ptr<SharedFileHold> take(const std::string& path, uint32_t waitMs);

  ~SharedFileHold();
  SharedFileHold(const SharedFileHold&) = delete;
  SharedFileHold& operator=(const SharedFileHold&) = delete;

 private:
  explicit SharedFileHold(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zt::os

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

// A lock file in an open folder that says a job there is under way (a list
// being published beside it): held with flock, as a script's "flock -n" holds
// it, and let go by the system when the holder ends, however it ends, so a
// file that no live process holds is taken over. Only its holder removes its
// name, so the name always names the held file. One owner.
class ZT_PLATFORM_API FolderLockFile {
 public:
  enum class Result { kLocked, kBusy, kFailed };

  // Locks the file `name` of `folder` (borrowed: it must outlive the lock),
  // created when missing, without waiting: kBusy while a live holder has it;
  // kFailed with the last error set (a symbolic link under that name is not
  // followed).
  static Result lock(int folder, const std::string& name, std::unique_ptr<FolderLockFile>& out);

  // Removes the name while the lock is still held; the lock goes with the
  // object.
  bool removeName();

  ~FolderLockFile();
  FolderLockFile(const FolderLockFile&) = delete;
  FolderLockFile& operator=(const FolderLockFile&) = delete;

 private:
  FolderLockFile(int fd, int folder, std::string name)
      : fd_(fd), folder_(folder), name_(std::move(name)) {}
  int fd_;
  int folder_;
  std::string name_;
};

}  // namespace zt::os

#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// Copies and moves of whole files, as the plug-ins do them. A new target is
// always written under a hidden temporary name in the target's folder
// (".<name>.XXXXXX.ztpart", mode 0600 while written) and renamed
// into place only when it is complete, so a copy that fails for any reason
// leaves a target that existed before untouched and leaves no partial file.
// Every failure returns false with the Windows-numbered last error set. The
// Open, Read, Write, Rename and Remove fault sites are honoured. Any thread;
// callbacks run on the calling thread.
//
// Deleting and the read-only attribute are in Files.h (removeFile,
// removeDirectory, setReadOnly).

// Called once before the first byte and after every chunk with the bytes
// written so far and the size of the source; returning false cancels the copy
// (kErrorOperationAborted).
using CopyProgress = std::function<bool(uint64_t transferred, uint64_t total)>;

// Called with the path of the temporary file once all data is written, before
// it is renamed over the target; returning false fails the copy with the last
// error the check set (kErrorInvalidData when it set none) and removes the file.
using CopyCheck = std::function<bool(const std::string& tempPath)>;

struct CopyOptions {
  // False: fail with kErrorFileExists when the target exists (also when it
  // appears while the copy runs).
  bool replaceExisting = true;
  CopyProgress progress;
  CopyCheck check;
  // Forces the data and the new folder entry to the disk before returning.
  bool syncToDisk = false;
  size_t chunkSize = 1 << 20;
};

// Copies the regular file `from` to `to`, keeping its last-write time and its
// permission bits (set-user-id, set-group-id and sticky are dropped); the
// access time is now, the owner the caller. A folder as source or target gives
// kErrorAccessDenied; a missing source kErrorFileNotFound or
// kErrorPathNotFound, a missing target folder kErrorPathNotFound.
ZT_PLATFORM_API bool copyFile(const std::string& from, const std::string& to,
                              const CopyOptions& options = CopyOptions());

struct MoveOptions {
  // True: an existing file `to` is replaced. False: fail with
  // kErrorAlreadyExists when `to` exists. A folder is never replaced.
  bool replaceExisting = true;
  // Only for a file copied to another file system.
  CopyProgress progress;
  // Forces the new folder entry (and copied data) to the disk before returning.
  bool syncToDisk = false;
};

// Moves a file or a folder. Within one file system it is a rename. A file on
// another file system is copied as copyFile does (same target safety) and the
// source is removed afterwards; a folder there fails with kErrorNotSameDevice.
// When the copy is in place but the source cannot be removed, the result is
// false with the removal's last error, and both files exist.
ZT_PLATFORM_API bool moveFile(const std::string& from, const std::string& to,
                              const MoveOptions& options = MoveOptions());

}  // namespace zt::os

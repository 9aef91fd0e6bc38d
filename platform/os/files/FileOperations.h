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
// The rename comes before the file is closed, so a watcher of the target's
// folder sees the close after writing under the final name, as for a file
// written in place. The writer holds a lock on its temporary file while it
// exists; one left by a writer that is gone is removed the first time this
// process writes into that folder, or by removeStaleTemporaries.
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
  // When set, `from` must lie below this folder and is read only when every
  // symbolic link on its way has the owner of what it leads to; `to` likewise
  // below `targetRoot`, reached through no link whose owner differs from the
  // root's or from what it leads to (ConfinedPaths.h). A refused link gives kErrorStoppedOnSymlink.
  std::string sourceRoot;
  std::string targetRoot;
  // True: a target that is the source itself (under the same name, a link or
  // a second hard link) is left as it is and the copy fails with
  // kErrorSharingViolation, as Windows refuses such a copy. Only a target
  // name that is taken is looked at, so a new target costs no look.
  bool refuseSourceAsTarget = false;
  // With replaceExisting false: the target is not looked for first; when its
  // name is found taken as the finished copy is put in place (a no-replace
  // rename), this is asked what to do. kReplace puts the copy over it,
  // kRetry tries the name again (it was moved away), kKeep drops the copy
  // and fails with kErrorFileExists.
  enum class TakenTarget { kKeep, kRetry, kReplace };
  std::function<TakenTarget()> whenTargetTaken;
};

// Copies the regular file `from` to `to`, keeping its last-write time and its
// permission bits (set-user-id, set-group-id and sticky are dropped); the
// access time is now, the owner the caller. A folder as source or target gives
// kErrorAccessDenied; a missing source kErrorFileNotFound or
// kErrorPathNotFound, a missing target folder kErrorPathNotFound. A source
// written to while it is copied (its size or last write changed) puts no
// copy in place and gives kErrorSharingViolation, as a file in use does.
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
  // As for copyFile; `from` is moved by its own name (a link is moved, not
  // followed), through folders that pass the source rule.
  std::string sourceRoot;
  std::string targetRoot;
  // `from` is reached from `sourceRoot` through no symbolic link at all.
  bool sourceWithoutLinks = false;
};

// The step of a move that failed.
enum class MoveStep { kNone, kMove, kCopy, kRemoveSource };

// Moves a file or a folder. Within one file system it is a rename. A file on
// another file system is copied as copyFile does (same target safety) and the
// source is removed afterwards; a folder there fails with kErrorNotSameDevice,
// a target that is the source itself (another mount of its folder) with
// kErrorSharingViolation, both names left as they are.
// When the copy is in place but the source cannot be removed, the result is
// false with the removal's last error, and both files exist; `failedStep`,
// when given, tells that case (kRemoveSource) from the others. A source that
// changed while it was copied is not removed either (kErrorSharingViolation).
ZT_PLATFORM_API bool moveFile(const std::string& from, const std::string& to,
                              const MoveOptions& options = MoveOptions(),
                              MoveStep* failedStep = nullptr);

// Moves `from` as moveFile does, never replacing anything, to the first free
// name of the series nameAt(0), nameAt(1), ...: a name that is taken (by a
// file, a folder or a link) is passed over, and so is one that another writer
// takes while this move runs. Across file systems the file is copied to a
// hidden temporary in the target's folder and put in place under the name
// with a rename that never replaces. `options.replaceExisting` is not used;
// `moved` gets the name used. Fails as moveFile does, or with
// kErrorAlreadyExists when a million names are taken.
ZT_PLATFORM_API bool moveFileToFreeName(const std::string& from,
                                        const std::function<std::string(int)>& nameAt,
                                        const MoveOptions& options, std::string& moved,
                                        MoveStep* failedStep = nullptr);

// Removes the temporary files of copies in `folder` (and its subfolders, not
// through links, with `subfolders`) whose writer is gone: only names of the
// form above, owned by this process's user, with one link and no writer's
// lock. Returns how many went; a folder that cannot be read counts none.
ZT_PLATFORM_API size_t removeStaleTemporaries(const std::string& folder, bool subfolders);

}  // namespace zt::os

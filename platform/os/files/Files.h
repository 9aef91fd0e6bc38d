#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"

namespace zt::os {

// Sets the last error for a failed call on `path`: errno mapped as everywhere,
// except that ENOENT with the containing folder missing gives
// kErrorPathNotFound (3), as Windows tells the two apart.
ZT_PLATFORM_API void setLastErrorForPath(int err, const std::string& path);

// What the system reads of a file's attributes. Times are UTC.
struct FileInfo {
  bool isDirectory = false;
  bool readOnly = false;  // no owner write bit
  uint64_t size = 0;
  Timestamp creation;  // birth time where the file system keeps one, else lastWrite
  Timestamp lastWrite;
  Timestamp lastAccess;
  // Which file it is: two paths with the same pair name one file.
  uint64_t device = 0;
  uint64_t inode = 0;
  // The permission bits (07777).
  uint32_t permissions = 0;
};

// Whether `later` is the file `earlier` was, with its size and last write
// unchanged: a file replaced or written to meanwhile is not.
inline bool sameFileUnchanged(const FileInfo& earlier, const FileInfo& later) {
  return later.device == earlier.device && later.inode == earlier.inode &&
         later.size == earlier.size && later.lastWrite == earlier.lastWrite;
}

// Attributes of `path` taken literally (no wildcards; symbolic links are
// followed). False with the last error set (2 missing, 3 missing folder, ...).
ZT_PLATFORM_API bool statPath(const std::string& path, FileInfo& out);

// The same for the open file `fd`: what is open, whatever its name leads to
// now.
ZT_PLATFORM_API bool statOpenFile(int fd, FileInfo& out);

// Plain checks; they leave the last error alone.
ZT_PLATFORM_API bool pathExists(const std::string& path);
ZT_PLATFORM_API bool isDirectory(const std::string& path);
ZT_PLATFORM_API bool isRegularFile(const std::string& path);
// The name itself, a link not followed: whether it is a symbolic link and how
// many names its file has. False when it cannot be read.
ZT_PLATFORM_API bool statName(const std::string& path, bool& isSymlink, uint64_t& links);
// The later of the name's last write and last status change (UTC, a link not
// followed): a file renamed or linked into a folder keeps its write time, but
// its status changed then. False when it cannot be read; the last error is
// left alone.
ZT_PLATFORM_API bool lastWriteOrChange(const std::string& path, Timestamp& out);
// Something other than a folder is there (a file, a device, a FIFO, ...).
ZT_PLATFORM_API bool isNonDirectory(const std::string& path);

// What stands at a name, a symbolic link not followed.
enum class NameKind { kRegularFile, kDirectory, kSymbolicLink, kFifo, kOther };

// Reads the regular file `path` whole and removes its name, for a file that
// others publish by renaming it into place. The name itself is taken: a
// symbolic link is not followed and a FIFO or device never opened or waited
// for; the name is removed only while it still is the file that was read.
// False with the last error set: kErrorFileNotFound (or 3) when nothing is
// there; kErrorStoppedOnSymlink for a link, kErrorAccessDenied for anything
// else that is no regular file, both left where they are; or why the file
// could not be read (then it stays too). `kind` says what was found, a
// regular file when nothing else was; `out` is left unchanged on failure.
ZT_PLATFORM_API bool takeRegularFile(const std::string& path, std::string& out, NameKind& kind);

// The system's own files in a folder that other accounts may write into (a
// task's folder): each is taken by its name, a symbolic link there never
// followed and a FIFO or device never opened or waited for. Failures give
// kErrorStoppedOnSymlink for a link and kErrorAccessDenied for anything else
// that is no regular file, with `kind` saying what was found (a regular file
// when nothing else was); other failures set the last error as usual.

enum class OwnFileOpen { kAppend, kReplace, kCreateNew };

// The file `path` opened for writing. A missing one is made with exactly the
// permission bits `mode`; an existing one keeps its bits and is appended to,
// emptied (kReplace) or refused (kCreateNew: kErrorFileExists). None with the
// last error set when it cannot be opened.
ZT_PLATFORM_API UniqueFd openOwnFile(const std::string& path, uint32_t mode, OwnFileOpen how,
                                     NameKind& kind);
// The same for the name `name` in the open folder `folder`: the folder it is
// made or found in is the one the caller holds. A name with a "/" is
// kErrorInvalidName.
ZT_PLATFORM_API UniqueFd openOwnFileIn(int folder, const std::string& name, uint32_t mode,
                                       OwnFileOpen how, NameKind& kind);
// The regular file `path` read whole; `out` is left unchanged on failure.
ZT_PLATFORM_API bool readOwnFile(const std::string& path, std::string& out, NameKind& kind);
// The regular file `name` of the open folder `folder` opened for reading, for
// a reader that takes only part of it or looks at its rights. A name with a
// "/" is kErrorInvalidName. An invalid owner on failure.
ZT_PLATFORM_API UniqueFd openOwnFileForReadingIn(int folder, const std::string& name,
                                                 NameKind& kind);
// Removes the name `path` when what stands there is neither a regular file
// nor a folder (a link itself, never what it leads to); true when it did.
ZT_PLATFORM_API bool removeUnlessRegular(const std::string& path, NameKind& kind);
// One line on standard error saying that the name `path`, found to be `kind`,
// was not used (or was removed), once per name and kind in this process: a
// name planted there stays planted, and every later write would say it again.
ZT_PLATFORM_API void reportRefusedName(const std::string& path, NameKind kind, bool removed);

// open(2) for a library that opens files by their names itself (SQLite's
// journals): the same, except that it never waits at a FIFO and refuses a
// FIFO or socket (ENXIO), so that no name planted in the folder can hold the
// caller. -1 with errno set on failure.
ZT_PLATFORM_API int openNeverWaiting(const char* path, int flags, int mode);

// The file `path` opened for reading, links followed; none with the last error
// set (3 for a missing folder).
ZT_PLATFORM_API UniqueFd openFileForReading(const std::string& path);
// The name `path` itself opened for reading: a symbolic link there is not
// followed (kErrorStoppedOnSymlink) and a FIFO never waited for. None with the
// last error set.
ZT_PLATFORM_API UniqueFd openNotFollowed(const std::string& path);

// One folder (not its parents), mode 0777 less the umask. An existing path
// gives false with kErrorAlreadyExists.
ZT_PLATFORM_API bool createDirectory(const std::string& path);

// The Windows read-only attribute: setting it clears every write bit; clearing
// it gives back owner write, and group/other write as far as the umask allows.
ZT_PLATFORM_API bool setReadOnly(const std::string& path, bool readOnly);

// A file (not a folder), and an empty folder. False with the last error set.
ZT_PLATFORM_API bool removeFile(const std::string& path);
ZT_PLATFORM_API bool removeDirectory(const std::string& path);

// Renames `from` to `to`, failing with kErrorAlreadyExists when `to` exists
// (a plain rename would replace it). Same file system only (kErrorNotSameDevice).
ZT_PLATFORM_API bool moveFileNoReplace(const std::string& from, const std::string& to);

// Forces the entries of a folder (a new name, a rename) to the disk.
ZT_PLATFORM_API bool syncDirectory(const std::string& path);

// Whether some process (this one too) has the regular file `path` open for
// writing. False also when that cannot be told (the file is gone, belongs to
// another account, or lies on a file system without leases). Leaves the last
// error alone.
ZT_PLATFORM_API bool isOpenForWriting(const std::string& path);

// One entry of a folder. A symbolic link is described by what it points to;
// `isSymbolicLink` tells it apart, and a dangling one is a file.
struct DirectoryEntry {
  std::string name;
  bool isSymbolicLink = false;
  FileInfo info;
};

// The entries of `path` without "." and "..", sorted as the Windows file
// system lists them (names compared in ASCII upper case, then byte by byte).
// False with the last error set (3 for a missing folder, 267 for a file).
ZT_PLATFORM_API bool readDirectory(const std::string& path, std::vector<DirectoryEntry>& entries);

// One entry of a FolderListing: its name and its kind as the folder lists it
// (a symbolic link is a link here, whatever it points to).
struct ListedEntry {
  std::string name;
  bool isDirectory = false;
  bool isSymbolicLink = false;
};

// One folder open for listing, for walks over many files: the entries come in
// the order the file system gives them, with their kind from the listing
// itself, and attributes are read only when asked for, by the entry's name
// relative to the open folder (never through a path that may have changed
// meanwhile). Owns the open folder; one thread.
class ZT_PLATFORM_API FolderListing {
 public:
  FolderListing();
  ~FolderListing();
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;

  // Opens `path` (closing the folder open before). False with the last error
  // set (3 for a missing folder, 267 for a file).
  bool open(const std::string& path);
  // The next entry, "." and ".." left out; false at the end, and on a failure
  // with the last error set.
  bool next(ListedEntry& entry);
  // The attributes of the entry `name` of the open folder, a symbolic link
  // followed. False when it cannot be read (gone, dangling), last error set.
  bool stat(const std::string& name, FileInfo& out) const;

 private:
  struct State;
  State* state_;
};

}  // namespace zt::os

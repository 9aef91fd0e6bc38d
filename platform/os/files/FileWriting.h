#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"

namespace zt::os {

// The pieces every writer shares that must never leave part of a file under
// its final name (settings files, copies, queue files). Each failure returns
// false with the last error set.

// The folder part of `path`, trailing slashes ignored: "." for a bare name,
// "/" for a name in the root.
ZT_PLATFORM_API std::string folderOfPath(const std::string& path);
// The part of `path` after its last "/" (all of it for a bare name).
ZT_PLATFORM_API std::string fileNameOfPath(const std::string& path);

// Writes all of `data`, going on after short writes and interruptions. A write
// that takes nothing is a full disk.
ZT_PLATFORM_API bool writeAll(int fd, const char* data, size_t size);

// Reads what `fd` gives from its offset, up to `size` bytes, going on after
// interruptions; `got` is 0 at its end.
ZT_PLATFORM_API bool readSome(int fd, char* buffer, size_t size, size_t& got);

// Reads `fd` from its offset to its end into `out`, going on after
// interruptions; `sizeHint` is what to reserve. `out` is left unchanged on
// failure. Internal to the os layer.
bool readToEnd(int fd, std::string& out, size_t sizeHint = 0);

// Forces the entry of `path` in its folder (a new name, a rename) to the disk.
ZT_PLATFORM_API bool syncFolderOf(const std::string& path);

// The permission bits a file created with 0666 gets under the process umask,
// read without changing the umask (which would race with other threads).
ZT_PLATFORM_API mode_t newFileMode();

// The folder `path` opened, links followed: for names made or linked in it.
// None with the last error set.
ZT_PLATFORM_API UniqueFd openFolder(const std::string& path);

// Closes `fd` (nothing open is no failure); false with the last error set
// when closing reports an error, which a write may surface only then.
ZT_PLATFORM_API bool closeFile(UniqueFd& fd);

// The folder `path` opened for the writes of a writer that must stay in it,
// never through a symbolic link under that name (kErrorStoppedOnSymlink); a
// missing folder is kErrorPathNotFound, a file there kErrorDirectory. None
// with the last error set.
ZT_PLATFORM_API UniqueFd openFolderNotFollowed(const std::string& path);

// A file being written in its target's folder. It is created owner-only, so
// nobody else can open it before its final rights are set, and it is removed
// again unless it is published. One owner, one thread at a time.
class ZT_PLATFORM_API TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // A new hidden name ".<name>.XXXXXX.ztpart" in the open folder `folder`
  // (borrowed: it must outlive this object) for the target `name` there, made
  // with exclusive creation and locked while its writer lives. The first
  // write of this process into a folder first removes what writers that are
  // gone left there (see removeStaleTemporariesIn).
  bool createIn(int folder, const std::string& name);
  // The same beside the target path `target`; the folder is opened here.
  bool createBeside(const std::string& target);
  // A name chosen by the caller, in the folder the file will be published
  // in; only when no file of that name exists (else kErrorAlreadyExists), so
  // that no two writers ever share one.
  bool createNew(const std::string& path);

  int fd() const { return fd_.get(); }
  int folder() const { return folder_; }
  // The temporary name in its folder.
  const std::string& name() const { return name_; }

  // The final rights of the file, set while it is still the writer's. The
  // owner is given only where that is allowed; a refusal is not an error.
  bool setOwnerAndMode(uid_t owner, gid_t group, mode_t mode);
  bool setMode(mode_t mode);
  // The file's last access and last write times.
  bool setTimes(const Timestamp& lastAccess, const Timestamp& lastWrite);

  // Writes all of `data`, and forces what was written to the disk. Both are
  // write sites of the fault injection.
  bool write(std::string_view data);
  bool sync();
  // Forces every file of this file's file system to the disk (syncfs): one
  // call for many files written there.
  bool syncFileSystem();
  // The device of the file system that holds the file (0 when unknown).
  uint64_t fileSystem() const;
  // Renames the file to `targetName` in its folder while it is still open,
  // then closes it, so a watcher of the folder sees the close after writing
  // under the final name. Without `replaceExisting` an existing target is
  // never replaced (kErrorAlreadyExists).
  bool publish(const std::string& targetName, bool replaceExisting);
  // As publish with replaceExisting, except that a target that is the file
  // `keep` (its device and inode, reached through a link too) stays as it is:
  // kErrorSharingViolation. The target is looked at only when its name is
  // taken, so a new target costs no look.
  bool publishOver(const std::string& targetName, const struct stat& keep);

 private:
  UniqueFd fd_;
  UniqueFd ownFolder_;
  int folder_ = -1;
  std::string name_;
  bool published_ = false;
};

// Whether the file name `name` has the form TemporaryFile gives: such a file
// is never complete under that name, only under the one it is renamed to.
ZT_PLATFORM_API bool isWriterTemporaryName(const std::string& name);

// Gives the open regular file `fd` the name `targetName` in the open folder
// `folder` as a second link, replacing what stands there: linked under a
// writer's temporary name first and renamed over the target, so that a
// process killed midway leaves a name the next sweep removes. Fails where the
// file system has no hard links.
ZT_PLATFORM_API bool linkOpenFileOver(int fd, int folder, const std::string& targetName);

// Removes the temporary files of `folder` (and below it with `subfolders`)
// that belong to this account and whose writer is gone; the number removed.
size_t removeStaleTemporariesIn(int folder, bool subfolders);

// How replaceFileContent writes.
struct ReplaceOptions {
  bool replaceExisting = true;
  // Final permission bits; -1 gives what a new file gets (newFileMode()).
  int mode = -1;
  // Final owner and group, where allowed; -1 keeps the writer's.
  int owner = -1;
  int group = -1;
  // False for files that can be made again (thumbnails): readers still see
  // the whole file under its name, but a crash may lose it.
  bool sync = true;
};

// Puts `content` at `target` so that readers see the old file or the whole
// new one, never a part: a temporary file beside it, written, synced and
// renamed into place, then the folder synced. A failure leaves the target as
// it was and no temporary file behind. A folder that cannot be synced once
// the file is in place does not undo the write and is not reported.
ZT_PLATFORM_API bool replaceFileContent(const std::string& target, std::string_view content,
                                        const ReplaceOptions& options = {});
// The same for the name `name` in the open folder `folder` (borrowed): the file
// is put in the very folder the caller opened, whatever its path leads to
// meanwhile. A name with a "/" is kErrorInvalidName.
ZT_PLATFORM_API bool replaceFileContentIn(int folder, const std::string& name,
                                          std::string_view content,
                                          const ReplaceOptions& options = {});

}  // namespace zt::os

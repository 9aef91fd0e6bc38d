#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/zip/ZipArchive.h"

namespace zt::os {
class UniqueFd;
}

namespace zt {

// Entry names of an archive are outside input: nothing an archive holds is
// ever written outside the folder it is unpacked into. Inside entry names both
// "/" and "\" separate folders. Any thread.

// Whether a level of `name`, split at "/" and at "\", is "..": other
// extractors would write such an entry outside their target.
bool zipEntryHasParentLevel(const std::string& name);

// The relative path ("/"-separated, without "." and empty parts) that the
// entry name stands for. False, with the reason in `why`, for an empty name,
// an absolute name, a name with a drive ("C:") or any ".." part.
bool zipEntryRelativePath(const std::string& name, std::string& relative, std::string& why);

// Where the entry `name` is written below the folder `root`: root + "/" + its
// relative path, or only its last part when `keepFolders` is false. Also
// refused when the folders on the way, as they exist now, lead outside `root`
// through a symbolic link. A folder entry gives the folder's path.
bool zipEntryTarget(const std::string& root, const std::string& name, bool keepFolders,
                    std::string& target, std::string& why);

// Files that extractZipEntry wrote under hidden temporary names and that take
// their own names together: one sync of the file system writes them all to
// the disk, then each is renamed into place, in the order written, so that no
// name ever holds part of a file. At most kMaxPending files are held open (with their folders,
// one for the files of one folder in a row; the open file keeps a sweep of
// another writer off it): once half of them are written, a thread of the
// batch syncs and renames those while the next half is written, so that
// unpacking seldom waits for the disk. A kill leaves the hidden names only,
// which no task gives as files and the next writer's sweep clears. Called
// from one thread.
class ZipExtractionBatch {
 public:
  static constexpr size_t kMaxPending = 256;
  struct Failure {
    std::string target;
    std::string err;
  };

  ZipExtractionBatch();
  // What was not published is removed.
  ~ZipExtractionBatch();
  ZipExtractionBatch(const ZipExtractionBatch&) = delete;
  ZipExtractionBatch& operator=(const ZipExtractionBatch&) = delete;

  // Syncs and renames every pending file, after those handed to the thread;
  // false when one of them (now or in an earlier pass) failed.
  bool publish();
  // The files that could not be synced or renamed, then cleared.
  std::vector<Failure> takeFailures();

 private:
  friend bool extractZipEntry(zip::Archive&, int64_t, const std::string&, const std::string&,
                              uint32_t, std::string&, std::vector<std::string>*,
                              ZipExtractionBatch*);
  struct Pending;
  void add(std::unique_ptr<Pending> file);
  // Syncs and renames `files`, noting what fails; then clears them.
  void publishFiles(std::vector<std::unique_ptr<Pending>>& files);
  // Returns once the files handed to the thread are published.
  void waitForPublisher();
  // The open folder for a file of the folder `path`: the one the pending
  // file before it holds when that lies in the same folder (`opened` is then
  // closed), else `opened`, taken over; none when `opened` is none.
  std::shared_ptr<os::UniqueFd> folderFor(const std::string& path, os::UniqueFd& opened);

  std::vector<std::unique_ptr<Pending>> pending_;
  // The thread's files and their failures: the caller's again once it ends.
  std::vector<std::unique_ptr<Pending>> publishing_;
  std::thread publisher_;
  std::vector<Failure> failures_;
  std::string lastFolderPath_;
};

// Writes entry `index` to `target` below `root` (from zipEntryTarget for root
// or a folder below it): a folder entry creates the folder, a file entry its
// missing folders and then the file with the permission bits `mode`
// (Archive::extractToFile: complete or not at all). The folders on the way,
// made or found, pass no link of another owner than the root's
// (kErrorStoppedOnSymlink).
// Each folder made is appended to `createdDirs` when given. Symbolic-link
// entries are refused: nothing is ever written through them. With `batch` a
// file is only written under its temporary name and left to the batch's
// publish(); a failure there is the batch's to report.
bool extractZipEntry(zip::Archive& archive, int64_t index, const std::string& root,
                     const std::string& target, uint32_t mode, std::string& err,
                     std::vector<std::string>* createdDirs = nullptr,
                     ZipExtractionBatch* batch = nullptr);

}  // namespace zt

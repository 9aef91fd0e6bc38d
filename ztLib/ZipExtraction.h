#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/zip/ZipArchive.h"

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

// Writes entry `index` to `target` below `root` (from zipEntryTarget for root
// or a folder below it): a folder entry creates the folder, a file entry its
// missing folders and then the file with the permission bits `mode`
// (Archive::extractToFile: complete or not at all). The folders on the way,
// made or found, pass no link of another owner than the root's
// (kErrorStoppedOnSymlink).
// Each folder made is appended to `createdDirs` when given. Symbolic-link
// entries are refused: nothing is ever written through them.
bool extractZipEntry(zip::Archive& archive, int64_t index, const std::string& root,
                     const std::string& target, uint32_t mode, std::string& err,
                     std::vector<std::string>* createdDirs = nullptr);

}  // namespace zt

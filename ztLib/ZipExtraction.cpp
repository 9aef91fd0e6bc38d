#include "ztLib/ZipExtraction.h"

#include <filesystem>
#include <system_error>

#include "platform/os/ConfinedPaths.h"
#include "platform/os/UniqueFd.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

namespace fs = std::filesystem;

bool isDriveName(const std::string& name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// Whether `path` is `root` or lies below it, once the folders that exist on the
// way are resolved (the rest, made of checked parts, is taken as it stands).
bool staysInside(const std::string& root, const std::string& path) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(root, ec);
  if (ec) return false;
  const fs::path full = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto b = base.begin();
  auto f = full.begin();
  for (; b != base.end(); ++b, ++f) {
    // A trailing "/" of the root gives an empty last part.
    if (b->empty()) continue;
    if (f == full.end() || *f != *b) return false;
  }
  return true;
}

}  // namespace

bool zipEntryHasParentLevel(const std::string& name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

bool zipEntryRelativePath(const std::string& name, std::string& relative, std::string& why) {
  relative.clear();
  const std::string unified = replaceAll(name, "\\", "/");
  if (unified.empty()) {
    why = "empty name";
    return false;
  }
  if (unified[0] == '/') {
    why = "absolute path";
    return false;
  }
  if (isDriveName(unified)) {
    why = "path with a drive";
    return false;
  }
  if (zipEntryHasParentLevel(name)) {
    why = "path with \"..\"";
    return false;
  }
  size_t start = 0;
  while (start <= unified.size()) {
    size_t slash = unified.find('/', start);
    if (slash == std::string::npos) slash = unified.size();
    const std::string part = unified.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (relative.empty()) {
    why = "empty name";
    return false;
  }
  return true;
}

bool zipEntryTarget(const std::string& root, const std::string& name, bool keepFolders,
                    std::string& target, std::string& why) {
  target.clear();
  std::string relative;
  if (!zipEntryRelativePath(name, relative, why)) return false;
  if (!keepFolders) relative = getFileName(relative);
  const std::string candidate =
      (!root.empty() && root.back() == '/' ? root : root + "/") + relative;
  if (!isPathInside(root, candidate) || !staysInside(root, candidate)) {
    why = "path leads outside the target folder";
    return false;
  }
  target = candidate;
  return true;
}

bool extractZipEntry(zip::Archive& archive, int64_t index, const std::string& root,
                     const std::string& target, uint32_t mode, std::string& err,
                     std::vector<std::string>* createdDirs) {
  if (archive.isSymbolicLink(index)) {
    err = "symbolic link entries are not unpacked: " + archive.entryName(index);
    return false;
  }
  const bool folder = archive.isFolder(index);
  if (folder ? !createDirectoryPath(target, err, createdDirs, root)
             : !createDirectoryForFile(target, err, createdDirs, root)) {
    return false;
  }
  // Folders that were there already are passed by name too: one that another
  // account has swapped for a link would take the file anywhere. The file is
  // written into the very folder so reached, as the swap may come after.
  const std::string relative = pathBelow(root, target);
  if (relative.empty()) return folder || archive.extractToFile(index, target, mode, err);
  std::string name;
  os::UniqueFd held(os::openFolderOfBelow(root, relative, name));
  if (!held.valid()) {
    err = formatText("%s: %s", target.c_str(), getLastErrorText());
    return false;
  }
  return folder || archive.extractToFile(index, target, mode, err, held.get());
}

}  // namespace zt

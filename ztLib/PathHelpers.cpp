#include "ztLib/PathHelpers.h"

#include <string_view>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "ztLib/FileState.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Start of the last component. A "/" counts only when a name follows it, so a
// trailing "/" stays with the last name, as the system's callers expect.
size_t fileNameStart(const std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '/' && path[i + 1] != '/') start = i + 1;
  }
  return start;
}

// Position of the extension's dot, or npos. A blank after the dot cancels it,
// so "a.b c" has no extension.
size_t extensionDot(const std::string& path) {
  size_t dot = std::string::npos;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '/' || path[i] == ' ') {
      dot = std::string::npos;
    } else if (path[i] == '.') {
      dot = i;
    }
  }
  return dot;
}

}  // namespace

std::string getFileName(const std::string& path) { return path.substr(fileNameStart(path)); }

std::string getFileTitle(const std::string& path) {
  const std::string name = getFileName(path);
  return name.substr(0, extensionDot(name));
}

std::string getFileExtension(const std::string& path) {
  const size_t dot = extensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

std::string getFileDirectory(const std::string& path) {
  // The root "/" is never cut away: "/f" lies in "/".
  const size_t rootEnd = (!path.empty() && path[0] == '/') ? 1 : 0;
  size_t cut = rootEnd;
  for (size_t i = rootEnd; i < path.size(); ++i) {
    if (path[i] == '/') cut = i;
  }
  return path.substr(0, cut);
}

std::string removeTrailingBackslash(const std::string& path) {
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string withTrailingSeparator(const std::string& path) {
  return !path.empty() && path.back() == '/' ? path : path + "/";
}

std::string withoutTrailingSeparators(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  return path.substr(0, end);
}

std::string removeFileExtension(const std::string& path) {
  return path.substr(0, extensionDot(path));
}

std::string changeFileExtension(const std::string& path, const std::string& extension) {
  std::string ext = extension;
  if (ext.empty() || ext[0] != '.') ext.insert(ext.begin(), '.');
  return removeFileExtension(path) + ext;
}

std::string getRelativePath(const std::string& prefix, const std::string& text) {
  // Kept as the system always did it: callers pass a text known to start with
  // the prefix, so only its length is used.
  return text.size() > prefix.size() ? text.substr(prefix.size()) : std::string();
}

bool isPathInside(const std::string& root, const std::string& path) {
  std::string prefix = withoutTrailingSeparators(root);
  if (prefix.empty()) return false;
  if (prefix != "/") prefix += '/';
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return false;
  bool named = false;
  size_t start = prefix.size();
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::string_view part(path.data() + start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") named = true;
    start = slash + 1;
  }
  return named;
}

std::string pathBelow(const std::string& root, const std::string& path) {
  if (!isPathInside(root, path)) return std::string();
  const size_t rootEnd = root.find_last_not_of('/');
  return path.substr(rootEnd == std::string::npos ? 1 : rootEnd + 2);
}

bool createDirectoryPath(const std::string& path, std::string& err,
                         std::vector<std::string>* created, const std::string& root) {
  err.clear();
  if (directoryExists(path)) return true;
  if (fileExists(path)) {
    err = formatText("Can not create directory %s: it already exists as a file.", path.c_str());
    return false;
  }

  // The root is "/" for an absolute path; a path without one is built up from
  // the working directory.
  std::string built;
  std::string rest = path;
  const bool absolute = !rest.empty() && rest[0] == '/';
  const size_t first = rest.find_first_not_of('/');
  rest = first == std::string::npos ? std::string() : rest.substr(first);
  rest = withoutTrailingSeparators(rest);

  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string component = rest.substr(0, slash);
    if (component.empty()) {
      err = formatText("Directory %s has an invalid (empty) subpath", path.c_str());
      return false;
    }
    rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (!built.empty() || absolute) built += '/';
    built += component;

    if (os::isDirectory(built)) continue;
    const bool confined = !root.empty() && isPathInside(root, built);
    if (confined ? os::createDirectoryBelow(root, pathBelow(root, built))
                 : os::createDirectory(built)) {
      if (created) created->push_back(built);
      continue;
    }
    // Another process may have created the folder meanwhile; a file of that
    // name, though, is a failure and not a folder that exists.
    if (os::lastError() == os::kErrorAlreadyExists && os::isDirectory(built)) continue;
    err = formatText("Could not create intermediate directory %s: %s", built.c_str(),
                     getLastErrorText());
    return false;
  }
  return true;
}

bool createDirectoryForFile(const std::string& filePath, std::string& err,
                            std::vector<std::string>* created, const std::string& root) {
  return createDirectoryPath(getFileDirectory(filePath), err, created, root);
}

}  // namespace zt

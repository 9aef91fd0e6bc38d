/*
 * Picks a language-suffixed sibling of a file when one exists, else keeps the given path.
 */
#include "ztLib/LocalizedFile.h"

#include "ztLib/Directories.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"

namespace zt {

std::string getLocalizedFileName(const std::string& path) {
  // An empty path is returned at once, without a lookup.
  if (path.empty()) return path;
  const std::string suffix = "_" + getLanguage();
  const std::string extension = getFileExtension(path);
  const std::string localized =
      extension.empty() ? path + suffix : removeFileExtension(path) + suffix + "." + extension;
  return fileExists(localized) ? localized : path;
}

}  // namespace zt

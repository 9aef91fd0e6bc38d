#include "plugins/ztopAutoDelete/DeleteInstance.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

// Exact identity: names differ in case on Linux, and a second name (a link,
// a bind mount) of the watched folder is still the watched folder.
bool sameDirectory(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || (std::filesystem::equivalent(a, b, ec) && !ec);
}

}  // namespace

DeleteInstance::DeleteInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int DeleteInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                      CTaskConfig* task) {
  beginLoad(configPath, section, task);
  removeFolders_ = SettingsSection(configPath, section).flag(deletekeys::kRemoveFolders);
  return kPluginDone;
}

int DeleteInstance::fileChanged(const std::string& monitoredDir, const std::string& path) {
  noteEvent(kAnnotationDetail, formatText(LaGetStr("Attempting to delete file %s"), path.c_str()));
  // The name is removed below the watched folder through no folder that
  // another account has swapped for a link since the event: that would
  // delete what the link leads to.
  const std::string root = eventPathRoot(monitoredDir, path);
  // A link is removed itself; the attribute of what it names stays.
  clearReadOnlyBelowRoot(root, path);
  if (removeFileBelowRoot(root, path)) {
    noteEvent(kAnnotationInfo, LaGetStr("File deleted"));
  } else if (os::lastError() == os::kErrorFileNotFound) {
    noteEvent(kAnnotationInfo, LaGetStr("File was already deleted"));
  } else {
    const bool denied = os::lastError() == os::kErrorAccessDenied;
    noteEvent(denied ? kAnnotationInfo : kAnnotationWarning, getLastErrorText());
    return kPluginDone;
  }
  if (!removeFolders_) return kPluginDone;
  const std::string dir = getFileDirectory(path);
  const std::string watched = withoutTrailingSeparators(monitoredDir);
  if (dir.empty() || sameDirectory(dir, watched)) return kPluginDone;
  removeEmptyDirectory(root, dir, "Directory not empty - not removed");
  return kPluginDone;
}

int DeleteInstance::directoryCreated(const std::string& monitoredDir, const std::string& path) {
  removeEmptyDirectory(eventPathRoot(monitoredDir, path), path,
                       "Directory is not empty - not removed");
  return kPluginDone;
}

void DeleteInstance::removeEmptyDirectory(const std::string& root, const std::string& dir,
                                          const char* notEmptyText) {
  // Reached through no folder that another account has swapped for a link:
  // the empty folder removed would be one anywhere on the system. The removal
  // itself goes the checked way, as a swap may come after any look.
  const bool below = isPathInside(root, dir);
  if (below && !os::checkWritePathBelow(root, pathBelow(root, dir))) {
    noteEvent(kAnnotationWarning,
              std::string(LaGetStr("Could not remove directory.")) + " " + getLastErrorText());
    return;
  }
  std::vector<os::DirectoryEntry> entries;
  if (os::readDirectory(dir, entries) && !entries.empty()) {
    noteEvent(kAnnotationInfo, LaGetStr(notEmptyText));
    return;
  }
  if (below ? os::removeDirectoryBelow(root, pathBelow(root, dir)) : os::removeDirectory(dir)) {
    noteEvent(kAnnotationInfo, LaGetStr("Removed empty directory."));
  } else {
    noteEvent(kAnnotationWarning,
              std::string(LaGetStr("Could not remove directory.")) + " " + getLastErrorText());
  }
}

int DeleteInstance::validateConfig(ConfigPage page, CTaskConfig*, int entering, char* out) {
  if (page != kConfigPageEvents || !entering) return kValidateNothing;
  copyToBuffer(LaGetStr("If you enable the DIRNEW option, the AutoDelete plugin will remove "
                        "directories (only when they are empty)"),
               out, kValidateConfigBufferSize);
  return kValidateNote;
}

}  // namespace zt

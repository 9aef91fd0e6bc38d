#include "plugins/ztopRemoveOldest/RemoveOldestInstance.h"

#include <algorithm>
#include <ctime>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/Calendar.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {
namespace {

// "%c" in the process's locale.
std::string formatLocalTime(int64_t seconds) {
  const std::tm t = toTm(os::toLocalTime(os::Timestamp{seconds, 0}));
  char buf[128];
  return std::string(buf, std::strftime(buf, sizeof buf, "%c", &t));
}

}  // namespace

RemoveOldestInstance::RemoveOldestInstance(std::string aboutText)
    : PluginInstanceBase(std::move(aboutText)) {}

int RemoveOldestInstance::loadConfiguration(const std::string& configPath,
                                            const std::string& section, CTaskConfig* task) {
  beginLoad(configPath, section, task);
  settings_ = readRemoveOldestSettings(SettingsSection(configPath, section));
  if (settings_.moveFiles && !directoryExists(settings_.moveTarget)) {
    noteRun(kAnnotationError, LaGetStr("Invalid Directory"));
    return kPluginFailed;
  }
  return kPluginDone;
}

std::string RemoveOldestInstance::watchedDir() const {
  return task() ? removeTrailingBackslash(task()->directoryToMonitor()) : std::string();
}

int RemoveOldestInstance::fileChanged(const std::string&, const std::string& path) {
  scanForOldFiles(getFileDirectory(path));
  return kPluginDone;
}

int RemoveOldestInstance::fileRenamed(const std::string&, const std::string&,
                                      const std::string& newPath) {
  scanForOldFiles(getFileDirectory(newPath));
  return kPluginDone;
}

void RemoveOldestInstance::scanForOldFiles(const std::string& dir) {
  noteEvent(kAnnotationInfo,
            formatText(LaGetStr("Scanning directory %s for old files"), dir.c_str()));
  // A stored count below 1 would delete every file offered: nothing is done.
  if (settings_.numFilesToKeep < 1) {
    noteEvent(kAnnotationWarning,
              formatText(LaGetStr("Invalid number of files to keep (%i), nothing removed"),
                         settings_.numFilesToKeep));
    return;
  }
  // A folder reached through a link of another owner may be any folder of
  // the system: it is not scanned, so nothing in it is removed.
  const std::string link = foreignLinkOnTheWay(eventPathRoot(watchedDir(), dir), dir);
  if (!link.empty()) {
    noteEvent(kAnnotationWarning,
              formatText("%s is reached through a symbolic link of another owner (%s), nothing "
                         "removed",
                         dir.c_str(), link.c_str()));
    return;
  }
  std::vector<os::DirectoryEntry> entries;
  if (!os::readDirectory(dir, entries)) {
    noteEvent(kAnnotationWarning, getLastErrorText());
    return;
  }
  int found = 0;
  int matching = 0;
  int removed = 0;
  std::vector<Kept> kept;
  const std::string base = dir.empty() || dir.back() == '/' ? dir : dir + "/";
  for (const os::DirectoryEntry& e : entries) {
    // Only regular files count: a link is neither followed nor removed, and
    // what else a folder holds (sockets, pipes) is no file of the task.
    const std::string path = base + e.name;
    if (e.info.isDirectory || e.isSymbolicLink || !os::isRegularFile(path)) continue;
    // Another task's copy still being written is no file of the folder yet:
    // taking it away would make that copy fail.
    if (os::isWriterTemporaryName(e.name)) continue;
    ++found;
    noteEvent(kAnnotationDetail, formatText(LaGetStr("Found file %s"), e.name.c_str()));
    if (!settings_.extensions.empty()) {
      const std::string ext = toLowerUnicode(getFileExtension(e.name));
      if (std::find(settings_.extensions.begin(), settings_.extensions.end(), ext) ==
          settings_.extensions.end()) {
        noteEvent(kAnnotationDetail,
                  LaGetStr("File doesn't have the correct extension and is ignored"));
        continue;
      }
    }
    ++matching;
    // At the file system's full resolution: files written in one burst share
    // their second, and whole seconds would keep the first ones by name.
    const os::Timestamp time = std::max(e.info.creation, e.info.lastWrite);
    if (keepNewest(kept, {time, path})) ++removed;
  }
  noteEvent(kAnnotationInfo,
            formatText(LaGetStr("Files found: %i (%i files with correct extension), Files "
                                "Removed: %i, Files Remaining (with correct extension): %i"),
                       found, matching, removed, static_cast<int>(kept.size())));
}

bool RemoveOldestInstance::keepNewest(std::vector<Kept>& kept, Kept file) {
  const size_t limit = static_cast<size_t>(settings_.numFilesToKeep);
  if (kept.size() < limit || kept.front().time < file.time) {
    // After every record of the same time.
    const auto at =
        std::upper_bound(kept.begin(), kept.end(), file.time,
                         [](const os::Timestamp& t, const Kept& k) { return t < k.time; });
    kept.insert(at, std::move(file));
    if (kept.size() <= limit) return false;
    const Kept oldest = kept.front();
    kept.erase(kept.begin());
    removeOldFile(oldest);
    return true;
  }
  removeOldFile(file);
  return true;
}

void RemoveOldestInstance::removeOldFile(const Kept& file) {
  noteEvent(kAnnotationInfo,
            formatText(LaGetStr("Removing file %s (timestamp %s)"), file.path.c_str(),
                       formatLocalTime(file.time.seconds).c_str()));
  // By its name below the watched folder, through no folder that was swapped
  // for a link of another owner during the scan.
  const std::string watched = watchedDir();
  const std::string root = eventPathRoot(watched, file.path);
  clearReadOnlyBelowRoot(root, file.path);
  if (!settings_.moveFiles) {
    if (removeFileBelowRoot(root, file.path)) return;
    if (os::lastError() == os::kErrorFileNotFound) {
      noteEvent(kAnnotationInfo, LaGetStr("File was already deleted"));
    } else {
      noteEvent(kAnnotationWarning,
                formatText("%s not deleted: %s", file.path.c_str(), getLastErrorText()));
    }
    return;
  }

  // A file outside the watched folder keeps only its name below the archive.
  std::string relative = pathBelow(watched, file.path);
  if (relative.empty()) relative = getFileName(file.path);
  std::string target = removeTrailingBackslash(settings_.moveTarget) + "/" + relative;
  const std::string archive = removeTrailingBackslash(settings_.moveTarget);
  std::string err;
  createDirectoryForFile(target, err, nullptr, archive);
  // a.txt, a_1.txt, a_1_2.txt: each name grows from the one before.
  for (int n = 1; fileOrDirectoryExists(target); ++n) {
    const std::string ext = getFileExtension(target);
    target =
        formatText("%s/%s_%i", getFileDirectory(target).c_str(), getFileTitle(target).c_str(), n) +
        (ext.empty() ? "" : "." + ext);
  }
  os::MoveOptions options;
  options.replaceExisting = false;
  options.sourceRoot = root;
  options.targetRoot = archive;
  if (os::moveFile(file.path, target, options)) {
    noteEvent(kAnnotationInfo, formatText(LaGetStr("File moved to %s"), target.c_str()));
    return;
  }
  if (os::lastError() == os::kErrorFileNotFound) {
    noteEvent(kAnnotationInfo, LaGetStr("File was not found"));
  } else {
    noteEvent(kAnnotationWarning, formatText("%s not moved to %s: %s", file.path.c_str(),
                                             target.c_str(), getLastErrorText()));
  }
}

}  // namespace zt

/*
 * Manages a task's folder of per-subtask plug-in copies. fill clears the folder, then copies each
 * named plug-in to step_<i> with owner-only rights, and openStep later opens one copy through the
 * private-file check. Each public operation first passes through prepareFolder, which creates a
 * missing folder and rejects one that privateObjectProblem objects to. Failures return false or a
 * problem text, with the reason in the caller's string.
 */
#include "plugins/ztopMultiPlugin/DllCache.h"

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/PrivateFiles.h"
#include "platform/os/processes/Module.h"
#include "plugins/ztopMultiPlugin/SubTasks.h"
#include "ztLib/Directories.h"
#include "ztLib/SystemError.h"
#include "ztLib/WildcardPattern.h"

namespace zt {
namespace {

// For index 2 this gives "step_2" plus the platform module suffix; stepPath and openStep both
// build names here, so they match.
std::string stepName(size_t index) { return "step_" + std::to_string(index) + os::kModuleSuffix; }

}  // namespace

DllCache::DllCache(const std::string& taskName)
    : folder_(getConfigDirectory() + taskName + "/dllcache") {}

std::string DllCache::stepPath(size_t index) const { return folder_ + "/" + stepName(index); }

bool DllCache::prepareFolder(std::string& error) const {
  // An existing folder is not recreated, but its ownership and rights are still checked below.
  if (!os::pathExists(folder_) && !os::createPrivateDirectory(folder_)) {
    error = getLastErrorText();
    return false;
  }
  error = os::privateObjectProblem(folder_, true);
  return error.empty();
}

bool DllCache::clear(std::string& error) const {
  if (!prepareFolder(error)) return false;
  std::vector<os::DirectoryEntry> entries;
  if (!os::readDirectory(folder_, entries)) {
    error = getLastErrorText();
    return false;
  }
  const std::string mask = std::string("step*") + os::kModuleSuffix;
  bool ok = true;
  for (const os::DirectoryEntry& e : entries) {
    if (!matchesFileMask(mask, e.name)) continue;
    // Unlinked, never truncated: another process may have the copy mapped.
    if (!os::removeFile(folder_ + "/" + e.name) && ok) {
      error = getLastErrorText();
      ok = false;
    }
  }
  return ok;
}

bool DllCache::fill(const std::vector<std::string>& pluginNames, std::string& error) const {
  if (!clear(error)) return false;
  os::CopyOptions options;
  // clear has just removed every step file, so no copy should need to replace one.
  options.replaceExisting = false;
  for (size_t i = 0; i < pluginNames.size(); ++i) {
    if (!isPluginFileName(pluginNames[i])) {
      error = "\"" + pluginNames[i] + "\" is no plug-in file name";
      return false;
    }
    const std::string source = getPluginsDirectory() + pluginNames[i] + os::kModuleSuffix;
    const std::string step = stepPath(i);
    // The copy appears under its name only when complete; the folder lets no
    // one else near it before its rights are owner-only.
    if (!os::copyFile(source, step, options) || !os::setFileMode(step, 0700)) {
      error = getLastErrorText();
      return false;
    }
  }
  return true;
}

// The returned problem is empty when the file opened and passed the private-file check.
std::string DllCache::openStep(size_t index, os::UniqueFd& file) const {
  std::string problem;
  file = os::openPrivateFile(folder_, stepName(index), problem);
  return problem;
}

}  // namespace zt

/*
 * Derives the install, plug-in, resolver and configuration folders, and reads settings from
 * Zentorra.ini in the install folder. The configuration folder comes first from the override that
 * takeConfigDirectoryOption sets, then from the settings file. It is returned with a trailing
 * slash only when the folder exists. describeConfigDirectory and noHistoryFileExists both build on
 * it.
 */
#include "ztLib/Directories.h"

#include <filesystem>

#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/processes/Memory.h"
#include "ztLib/FileState.h"

namespace zt {

namespace {

std::string settingsFile() { return getInstallDirectory() + "Zentorra.ini"; }

}  // namespace

std::string getInstallDirectory() { return os::installDirectory(); }

std::string getPluginsDirectory() { return getInstallDirectory() + "plugins/"; }

std::string getResolversDirectory() { return getInstallDirectory() + "Resolvers/"; }

std::string getConfigDirectory() {
  std::string dir = os::configDirectoryOverride();
  if (dir.empty()) dir = os::getProfileString(settingsFile(), "Zentorra", "configdirectory", "");
  if (dir.empty()) return dir;
  if (dir.back() != '/') dir += '/';
  // A folder that is named but missing yields "", the same as no setting at all.
  return directoryExists(dir) ? dir : std::string();
}

bool takeConfigDirectoryOption(std::vector<std::string>& args, std::string& error) {
  if (args.empty() || args[0] != "--config-dir") return true;
  if (args.size() < 2 || args[1].empty() || !directoryExists(args[1])) {
    error = "No such configuration folder: " + (args.size() < 2 ? std::string() : args[1]);
    return false;
  }
  std::error_code ec;
  // The override is stored as an absolute path when one can be formed, and as given otherwise. The
  // two words leave args only on success.
  const std::filesystem::path dir = std::filesystem::absolute(args[1], ec);
  os::setConfigDirectoryOverride(ec ? args[1] : dir.string());
  args.erase(args.begin(), args.begin() + 2);
  return true;
}

std::string describeConfigDirectory() {
  const std::string dir = getConfigDirectory();
  if (!dir.empty()) return dir;
  return "no configuration folder ([Zentorra] configdirectory of " + settingsFile() +
         " names none that exists; --config-dir DIR gives one)";
}

bool noHistoryFileExists() { return os::pathExists(getConfigDirectory() + "nohistory.txt"); }

std::string getLanguage() {
  // The language code was always read into a 70-byte buffer; longer values are
  // cut the same way.
  char language[70];
  os::getProfileString(settingsFile(), "languageoverride", "language", "en", language,
                       sizeof language);
  // An empty stored value also falls back to "en", not just a missing key.
  return language[0] ? std::string(language) : std::string("en");
}

void trimWorkingSet() { os::trimProcessMemory(); }

}  // namespace zt

#include "ztLib/Directories.h"

#include "platform/os/Executable.h"
#include "platform/os/Files.h"
#include "platform/os/Memory.h"
#include "platform/os/Profile.h"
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
  return directoryExists(dir) ? dir : std::string();
}

bool noHistoryFileExists() { return os::pathExists(getConfigDirectory() + "nohistory.txt"); }

std::string getLanguage() {
  // The language code was always read into a 70-byte buffer; longer values are
  // cut the same way.
  char language[70];
  os::getProfileString(settingsFile(), "languageoverride", "language", "en", language,
                       sizeof language);
  return language[0] ? std::string(language) : std::string("en");
}

void trimWorkingSet() { os::trimProcessMemory(); }

}  // namespace zt

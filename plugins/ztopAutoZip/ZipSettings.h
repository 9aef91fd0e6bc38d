#pragma once

#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The zip plug-in's keys: its section, "<section>_pwd" for the password and
// "<section>_luggage" for the extra files (keys "0", "1", ...).
namespace zipkeys {
inline constexpr SettingKey kTargetDirectory{"", "TARGETDIR", ""};
inline constexpr SettingKey kTempDirectory{"", "TEMPDIR", ""};
inline constexpr SettingKey kSubdirectories{"", "SUBDIRS", "0"};
inline constexpr SettingKey kCompleteDirectory{"", "completedir", "0"};
inline constexpr SettingKey kRemoveFiles{"", "removefiles", "0"};
inline constexpr SettingKey kAppendZip{"", "appendzip", "0"};
inline constexpr SettingKey kStoreDirectory{"", "STOREDIR", "0"};
inline constexpr SettingKey kPasswordProtect{"_pwd", "pwdprotect", "0"};
inline constexpr SettingKey kPasswordMethod{"_pwd", "pwdmethod", "0"};
inline constexpr SettingKey kUseThisPassword{"_pwd", "useThisPwd", "0"};
inline constexpr SettingKey kPassword{"_pwd", "password", ""};
inline constexpr SettingKey kAppendThree{"_pwd", "append3", "0"};
inline constexpr SettingKey kAppendDay{"_pwd", "appendday", "0"};
inline constexpr SettingKey kUseRandomPassword{"_pwd", "useRandomPwd", "0"};
inline constexpr SettingKey kPasswordFile{"_pwd", "pwdfile", ""};
inline constexpr const char* kLuggageSuffix = "_luggage";
}  // namespace zipkeys

// What STOREDIR asks to be kept of a file's folder inside the zip.
enum class StoredPath { kNone = 0, kRelative = 1, kFull = 2, kParentOnly = 3 };

// The zip plug-in's settings as the task file holds them; the password is
// kept plain (unscrambled).
struct ZipSettings {
  std::string targetDirectory;
  std::string tempDirectory;
  bool subdirectories = false;
  bool completeDirectory = false;
  bool removeFiles = false;
  bool appendZip = false;
  StoredPath storedPath = StoredPath::kNone;
  bool passwordProtect = false;
  int passwordMethod = 0;
  bool useThisPassword = false;
  std::string password;
  bool appendThree = false;
  bool appendDay = false;
  bool useRandomPassword = false;
  std::string passwordFile;
  // The files added to every new zip (readLuggage).
  std::vector<std::string> luggage;
};

// Every key of the table from `section`, and the luggage; the password
// unscrambled with the installation's key and the password file trimmed.
ZipSettings readZipSettings(const SettingsSection& section);
// The settings dialog's keys, in the order they have always had, then the
// luggage; the password keys are the password dialog's. False with the last
// error set.
bool writeZipSettings(const SettingsSection& section, const ZipSettings& settings);

// The luggage keys "0", "1", ... up to the first empty or missing one, in key
// order; only the files that exist now.
std::vector<std::string> readLuggage(const SettingsSection& section);

// Replaces the luggage section by `luggage`, one key a file from "0" on.
// False with the last error set.
bool writeLuggage(const SettingsSection& section, const std::vector<std::string>& luggage);

}  // namespace zt

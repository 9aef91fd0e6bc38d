#pragma once

#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace removeoldestkeys {
inline constexpr SettingKey kNumFilesToKeep{"", "numFilesToKeep", "10"};
inline constexpr SettingKey kExtensions{"", "exts", ""};
inline constexpr SettingKey kMoveFiles{"", "moveFiles", "0"};
inline constexpr SettingKey kMoveTarget{"", "moveTarget", ""};
}  // namespace removeoldestkeys

// The remove-oldest plug-in's settings as the task file holds them.
struct RemoveOldestSettings {
  int numFilesToKeep = 10;
  // Lower case; empty: every file counts.
  std::vector<std::string> extensions;
  bool moveFiles = false;
  // "" when not moving.
  std::string moveTarget;
};

RemoveOldestSettings readRemoveOldestSettings(const SettingsSection& section);
// False with the last error set.
bool writeRemoveOldestSettings(const SettingsSection& section, const RemoveOldestSettings& s);

// `text` split at every `separator`, each piece trimmed of blanks, tabs, the
// separator and the characters of `alsoTrimFront` at its start, and of blanks,
// tabs and the separator at its end; empty pieces are left out.
std::vector<std::string> splitExtensionList(const std::string& text, char separator,
                                            const std::string& alsoTrimFront = "");

}  // namespace zt

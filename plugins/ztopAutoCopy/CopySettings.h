#pragma once

#include <string>

#include "plugins/SettingsSection.h"

namespace zt {

// The copy plug-in's keys in its section, with their defaults: one table for
// its run-time loader and its dialogs.
namespace copykeys {
inline constexpr SettingKey kTargetDirectory{"", "targetdirectory", ""};
inline constexpr SettingKey kDynamicNaming{"", "usedynamicname", "0"};
inline constexpr SettingKey kDynamicIsDirectory{"", "dynamicisdir", "0"};
inline constexpr SettingKey kDynamicTemplate{"", "dynamictemplate", ""};
inline constexpr SettingKey kExisting{"", "existing", "2"};
inline constexpr SettingKey kCreateDirectories{"", "createdir", "1"};
// The dialog proposes keeping the extension; a task without the key does not.
inline constexpr SettingKey kKeepExtension{"", "keepextension", "0", "1"};
inline constexpr SettingKey kDeleteSource{"", "deletefile", "0"};
inline constexpr SettingKey kDeleteDirectory{"", "deletedir", "0"};
inline constexpr SettingKey kMove{"", "domove", "0"};
inline constexpr SettingKey kSlowCopy{"", "slowcopy", "0"};
inline constexpr SettingKey kParanoia{"", "paranoia", "0"};
}  // namespace copykeys

// The copy plug-in's settings as the task file holds them.
struct CopySettings {
  std::string targetDirectory;
  int existing = 2;
  bool createDirectories = true;
  bool deleteSource = false;
  bool deleteDirectory = false;
  bool move = false;
  bool keepExtension = false;
  bool dynamicNaming = false;
  bool dynamicIsDirectory = false;
  std::string dynamicTemplate;
  bool paranoia = false;
  bool slowCopy = false;
};

// Every key of the table from `section`, with the section's defaults.
CopySettings readCopySettings(const SettingsSection& section);

}  // namespace zt

#pragma once

#include <optional>
#include <string>

#include "plugins/frame/SettingsSection.h"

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

// What a copy does with a target file that exists, in the order of the
// dialog's list; the numbers are what the task files store in "existing".
enum class ExistingFileRule {
  RenameDated = 0,   // rename it with the local date and time added
  RenameOld = 1,     // rename it with ".OLD" added
  Replace = 2,       // copy over it
  Keep = 3,          // copy nothing
  ReplaceOlder = 4,  // copy over it only when it is older than the source
};
inline constexpr int kExistingFileRuleCount = 5;

// The rule a stored number names; none for a number outside 0-4, which fails
// each event that finds an existing target.
std::optional<ExistingFileRule> existingFileRule(int stored);
constexpr int storedNumber(ExistingFileRule rule) { return static_cast<int>(rule); }

// The copy plug-in's settings as the task file holds them.
struct CopySettings {
  std::string targetDirectory;
  // A stored number of an ExistingFileRule, kept as read: the dialog shows
  // and writes back what the file holds.
  int existing = storedNumber(ExistingFileRule::Replace);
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
// The keys of the settings dialog, in the order it has always written them;
// slow copy and the comparison belong to its Advanced dialog, which writes
// them itself. False with the last error set.
bool writeCopySettings(const SettingsSection& section, const CopySettings& s);

}  // namespace zt

#pragma once

#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The runner's keys: in its own section ("" suffix) and in the section of
// each subtask, "<section>#<name>", read through a SettingsSection on that.
namespace multikeys {
inline constexpr SettingKey kHowToRun{"", "howtorunsubs", "0"};
inline constexpr SettingKey kSubTasks{"", "subtasks", ""};
inline constexpr SettingKey kDescription{"", "desc", ""};
inline constexpr SettingKey kMasks{"", "masks", ""};
inline constexpr SettingKey kReversed{"", "reversed", "0"};
inline constexpr SettingKey kFileChanged{"", "fc", "0"};
inline constexpr SettingKey kFileNew{"", "fn", "0"};
inline constexpr SettingKey kPluginName{"", "dllname", ""};
inline constexpr SettingKey kRetries{"", "numretry", "0"};
}  // namespace multikeys

// How the results of the subtasks of one event combine.
enum RunMode : int {
  kRunFirstMatch = 0,        // the first subtask that takes the event decides
  kRunAllStopOnFailure = 1,  // also every value other than 0 and 2
  kRunAllContinue = 2,
};

// One subtask as the task file stores it.
struct SubTaskSettings {
  std::string name;
  std::string description;
  // "<runner's section>#<name>#settings", handed to the subtask's plug-in.
  std::string settingsSection;
  std::string masks;
  bool reversed = false;
  // The plug-in's file name in the plug-ins folder, without its suffix.
  std::string pluginName;
  bool onFileNew = false;
  bool onFileChanged = false;
  // Extra attempts after a failure; below 1 none.
  int retries = 0;
};

// The stored list of a runner's section.
struct SubTaskList {
  int runMode = kRunFirstMatch;
  std::vector<SubTaskSettings> subtasks;
};

// The names of a stored "subtasks" value ("copy#zip#", "copy#zip" and
// " copy # zip " all give copy, zip).
std::vector<std::string> splitSubTaskNames(const std::string& stored);

// The list stored in `section` of `configPath`, nothing verified.
SubTaskList readSubTasks(const std::string& configPath, const std::string& section);
// Writes each subtask's keys and then the runner's; removes no section.
// False with the last error set.
bool writeSubTasks(const SubTaskList& list, const std::string& configPath,
                   const std::string& section);

// Whether the ";"-separated wildcard masks select `path` (the whole path,
// without regard to case); empty masks, "*" and "*.*" select every path, and
// `reversed` selects exactly what the masks do not.
bool masksSelect(const std::string& masks, bool reversed, const std::string& path);

// Whether section `name` belongs to a plug-in's settings at `prefix` (see
// collectPluginSections).
bool sectionBelongsTo(const std::string& name, const std::string& prefix);
// The name a copy of section `name` gets: in lower case, with every
// `oldPrefix` replaced by `newPrefix`.
std::string copiedSectionName(const std::string& name, const std::string& oldPrefix,
                              const std::string& newPrefix);
// Whether `name` can only name a file of the plug-ins folder (no folder part).
bool isPluginFileName(const std::string& name);

// The section names of `configPath` that belong to a plug-in's settings at
// `prefix`: the prefix itself and every "<prefix>#..." (for "mainplugin",
// whatever follows it), as the file spells them; compared without case.
std::vector<std::string> collectPluginSections(const std::string& configPath,
                                               const std::string& prefix);
// Copies each section of `names` from `source` to `destination` (which may be
// the same file) under its name in lower case with the old prefix replaced by
// the new one. False with the last error set at the first write that fails.
bool copyPluginSections(const std::vector<std::string>& names, const std::string& source,
                        const std::string& destination, const std::string& oldPrefix,
                        const std::string& newPrefix);

}  // namespace zt

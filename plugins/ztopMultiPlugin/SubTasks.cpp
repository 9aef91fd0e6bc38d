/*
 * Reads and writes a runner's subtask list in a task file and decides whether an event's path is
 * selected by a subtask's masks. The runner's own section holds the run mode and a '#'-joined list
 * of names. Each name has a section "<section>#<name>" for its keys, and its plug-in's settings
 * sit under "<section>#<name>#settings". The section helpers find every section under a prefix,
 * compared without case, and copy them under a new prefix within one file or between two.
 */
#include "plugins/ztopMultiPlugin/SubTasks.h"

#include "platform/os/files/Profile.h"
#include "ztLib/Text.h"
#include "ztLib/WildcardPattern.h"

namespace zt {
namespace {

// Returns everything up to the last character not in `chars`; a string made only of those
// characters gives an empty string.
std::string trimRightOf(const std::string& s, const char* chars) {
  const size_t end = s.find_last_not_of(chars);
  return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string trimLeftOf(const std::string& s, const char* chars) {
  const size_t start = s.find_first_not_of(chars);
  return start == std::string::npos ? std::string() : s.substr(start);
}

bool selectsAll(const std::string& mask) { return mask == "*" || mask == "*.*"; }

}  // namespace

std::vector<std::string> splitSubTaskNames(const std::string& stored) {
  std::string text = trimRightOf(stored, " \t#");
  // The appended '#' ends the last name too, so the find below always succeeds and each pass
  // removes one name with its '#'. For example, "copy#zip## " trims to "copy#zip", which gives
  // copy and zip. An empty piece between two '#' stays as an empty name.
  if (!text.empty()) text += '#';
  std::vector<std::string> names;
  while (!text.empty()) {
    const size_t hash = text.find('#');
    names.push_back(trim(text.substr(0, hash)));
    text.erase(0, hash + 1);
  }
  return names;
}

SubTaskList readSubTasks(const std::string& configPath, const std::string& section) {
  using namespace multikeys;
  const SettingsSection own(configPath, section);
  SubTaskList list;
  list.runMode = own.number(kHowToRun);
  for (const std::string& name : splitSubTaskNames(own.text(kSubTasks))) {
    // Each subtask's keys come from its own section; the settings section name is built here
    // rather than read from the file.
    const SettingsSection keys(configPath, section + "#" + name);
    SubTaskSettings s;
    s.name = name;
    s.description = keys.text(kDescription);
    s.settingsSection = section + "#" + name + "#settings";
    s.masks = keys.text(kMasks);
    s.reversed = keys.flag(kReversed);
    s.pluginName = keys.text(kPluginName);
    s.onFileNew = keys.flag(kFileNew);
    s.onFileChanged = keys.flag(kFileChanged);
    s.retries = keys.number(kRetries);
    list.subtasks.push_back(std::move(s));
  }
  return list;
}

bool writeSubTasks(const SubTaskList& list, const std::string& configPath,
                   const std::string& section) {
  using namespace multikeys;
  std::string names;
  for (const SubTaskSettings& s : list.subtasks) {
    // Every name gets a trailing '#', so two subtasks a and ab store "a#ab#".
    names += s.name + "#";
    const SettingsSection keys(configPath, section + "#" + s.name);
    // The chain stops at the first write that fails.
    if (!keys.write(kDescription, s.description) || !keys.write(kMasks, s.masks) ||
        !keys.writeFlag(kReversed, s.reversed) || !keys.writeFlag(kFileChanged, s.onFileChanged) ||
        !keys.writeFlag(kFileNew, s.onFileNew) || !keys.write(kPluginName, s.pluginName) ||
        !keys.writeNumber(kRetries, s.retries)) {
      return false;
    }
  }
  // The runner's keys are written only after every subtask's keys succeed, so a failure leaves the
  // stored name list and run mode unchanged.
  const SettingsSection own(configPath, section);
  return own.writeNumber(kHowToRun, list.runMode) && own.write(kSubTasks, names);
}

bool masksSelect(const std::string& masks, bool reversed, const std::string& path) {
  // Trailing blanks and ';' go first, so "*;" counts as "*" and " ; " counts as empty.
  std::string text = trimRightOf(masks, " \t;");
  bool match = text.empty() || selectsAll(text);
  if (!match) {
    // The added ';' ends the last entry, so the find never fails. The loop stops at the first
    // entry that matches. For "*.pdf; *.tif" the entries are "*.pdf" and "*.tif".
    text += ';';
    while (!text.empty() && !match) {
      const size_t semicolon = text.find(';');
      const std::string entry = trimLeftOf(trimRightOf(text.substr(0, semicolon), " \t;"), " \t;");
      text = trimLeftOf(text.substr(semicolon + 1), " \t;");
      if (selectsAll(entry)) {
        match = true;
      } else if (!entry.empty()) {
        match = CWildcardPattern(entry, true).Match(path);
      }
    }
  }
  // Reversal also applies to the empty and select-all cases, so reversed empty masks select no
  // path.
  return reversed ? !match : match;
}

bool sectionBelongsTo(const std::string& name, const std::string& prefix) {
  const std::string lowerPrefix = toLowerAscii(prefix);
  const std::string lower = toLowerAscii(name);
  // A name shorter than the prefix compares unequal here, so the index read below is always in
  // range.
  if (lower.compare(0, lowerPrefix.size(), lowerPrefix) != 0) return false;
  // With the prefix "mainplugin#a", the section "mainplugin#a#settings" belongs and
  // "mainplugin#ab" does not. For "mainplugin", any continuation belongs, such as
  // "mainplugin_luggage".
  return lower.size() == lowerPrefix.size() || lowerPrefix == "mainplugin" ||
         lower[lowerPrefix.size()] == '#';
}

std::string copiedSectionName(const std::string& name, const std::string& oldPrefix,
                              const std::string& newPrefix) {
  const std::string lowerOld = toLowerAscii(oldPrefix);
  std::string target = toLowerAscii(name);
  // An empty old prefix skips the loop. Each search resumes after the inserted text, so a new
  // prefix that contains the old one is not replaced again. For example, "MainPlugin#A#Settings"
  // with "mainplugin#a" and "mainplugin#b" gives "mainplugin#b#settings"; the new prefix keeps its
  // own case.
  for (size_t at = lowerOld.empty() ? std::string::npos : target.find(lowerOld);
       at != std::string::npos; at = target.find(lowerOld, at + newPrefix.size())) {
    target.replace(at, lowerOld.size(), newPrefix);
  }
  return target;
}

bool isPluginFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::vector<std::string> collectPluginSections(const std::string& configPath,
                                               const std::string& prefix) {
  std::vector<std::string> names;
  for (const std::string& name : os::getProfileSectionNames(configPath)) {
    if (sectionBelongsTo(name, prefix)) names.push_back(name);
  }
  return names;
}

bool copyPluginSections(const std::vector<std::string>& names, const std::string& source,
                        const std::string& destination, const std::string& oldPrefix,
                        const std::string& newPrefix) {
  // Sections written before a failing write stay in the destination.
  for (const std::string& name : names) {
    const os::ProfileEntries entries = os::getProfileSection(source, name);
    if (!os::writeProfileSection(destination, copiedSectionName(name, oldPrefix, newPrefix),
                                 entries)) {
      return false;
    }
  }
  return true;
}

}  // namespace zt

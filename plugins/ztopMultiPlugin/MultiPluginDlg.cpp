/*
 * Provides the model behind the subtask-list dialog and the one-subtask settings dialog, with no
 * widgets of its own. fillBasedOnRows builds the "based on" table from the task files of a folder
 * and from the catalogue's plug-ins, asking a PluginProbe about each. CMultiPluginDlg works on its
 * own copy of the SubTaskList and a selection index. Add, copy, remove and the moves change that
 * copy, while settings-section changes go through edits_. accept commits edits_ first and only
 * then writes the list. ModulePluginProbe loads modules from the plug-ins folder, either to report
 * what they export or to run their configure export. CSubTaskSettingsDlg holds one subtask's
 * fields as editable text and flags and writes them back in store.
 */
#include "plugins/ztopMultiPlugin/MultiPluginDlg.h"

#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Module.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/loader/PluginModule.h"
#include "plugins/ztopMultiPlugin/PluginCatalog.h"
#include "ztLib/Directories.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/WildcardPattern.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Run Multiple SubTasks for an Event";
// The set has only lower-case letters because filterName checks a lower-cased copy, so upper-case
// input passes; of the blanks, only the space is listed.
constexpr char kAllowedNameChars[] = "-_ abcdefghijklmnopqrstuvwxyz1234567890";

// A description on one line of the combo.
std::string oneLine(const std::string& text) {
  // Carriage returns go first, so "a\r\nb" becomes "a\nb" and then "a - b", with one separator per
  // line break.
  return replaceAll(replaceAll(text, "\r", ""), "\n", " - ");
}

// Compares the path's last characters, as many as os::kModuleSuffix has, with the suffix, ignoring
// case. Row data is either a task's "*.config" path or a catalogue module path, and add tells them
// apart with this test.
bool isPluginPath(const std::string& path) {
  return equalsNoCase(
      right(path, static_cast<std::ptrdiff_t>(std::string(os::kModuleSuffix).size())),
      os::kModuleSuffix);
}

// The row's data keeps the path that add later acts on. A row whose plug-in failed to load gets
// the reason in column 1 and is disabled, and addEnabled refuses disabled rows.
void addRow(CMCTable& table, const std::string& data, const std::string& first,
            const std::string& second, const PluginFacts& facts) {
  CMCRow row;
  row.data = data;
  row.SetText(0, first);
  if (facts.loaded) {
    row.SetText(1, second);
  } else {
    // With second "Copies files" and an error "missing", an English column 1 reads "Copies files
    // (could not be loaded: missing)".
    const std::string why =
        "(" + std::string(LaGetStr("could not be loaded")) + ": " + facts.error + ")";
    row.SetText(1, second.empty() ? why : second + " " + why);
    row.enabled = false;
  }
  table.AddRow(std::move(row));
}

// What the dialog takes from another task's file. CTaskConfig::Read would
// rewrite an old single-window schedule in the file it reads; reading the
// few keys needed here leaves other tasks' files as they are.
struct OtherTask {
  std::string name;
  std::string plugin;
  std::string desc;
  bool fileNew = true;
  bool fileChanged = true;
};

bool readOtherTask(const std::string& path, OtherTask& task) {
  if (!os::pathExists(path)) return false;
  const SettingsSection host(path, "Zentorra");
  const SettingsSection events(path, "ZentorraEvents");
  task.name = getFileTitle(path);
  task.plugin = host.text("plugin", "", std::string::npos);
  // Stored descriptions mark line breaks as "%NL%"; they come back as CRLF and are flattened later
  // by oneLine or add.
  task.desc = replaceAll(host.text("desc", "", std::string::npos), "%NL%", "\r\n");
  // A missing key reads as 1, so a task file without the events section counts as taking both
  // events.
  task.fileNew = events.number("evtFileNew", 1) == 1;
  task.fileChanged = events.number("evtFileChng", 1) == 1;
  return true;
}

}  // namespace

// pluginPath joins the directory and the name directly, so a directory passed in must already end
// in a separator.
ModulePluginProbe::ModulePluginProbe(std::string pluginsDir)
    : pluginsDir_(pluginsDir.empty() ? getPluginsDirectory() : std::move(pluginsDir)) {}

// The result is empty when isPluginFileName rejects the name, and probe and configure then report
// an error instead of loading anything.
std::string ModulePluginProbe::pluginPath(const std::string& pluginName) const {
  // A task's plug-in comes from the plug-ins folder only.
  return isPluginFileName(pluginName) ? pluginsDir_ + pluginName + os::kModuleSuffix : "";
}

// There are three outcomes. An empty path gives an error without loading; a failed load gives the
// loader's text and an event-log entry; a successful load fills the facts from the module's
// exports. The module is a local, so it lives only for this call.
PluginFacts ModulePluginProbe::probe(const std::string& path) {
  PluginFacts facts;
  PluginModule module;
  if (path.empty()) {
    facts.error = LaGetStr("no plug-in file name");
  } else if (!module.load(path)) {
    facts.error = module.errorText();
    writeEventLog(path.c_str(),
                  formatText("Could not load plugin: %s", facts.error.c_str()).c_str(), 1);
  } else {
    facts.loaded = true;
    // The short-circuit means a module without the export is never called and counts as not
    // supporting multi.
    facts.supportsMulti = module.exports().supportsMulti && module.exports().supportsMulti() != 0;
    facts.fileNew = module.exports().eventFILENEW != nullptr;
    facts.fileChanged = module.exports().eventFILECHNG != nullptr;
  }
  return facts;
}

bool ModulePluginProbe::configure(const std::string& pluginName, const std::string& configPath,
                                  const std::string& section, std::string& error) {
  const std::string path = pluginPath(pluginName);
  PluginModule module;
  if (path.empty()) {
    error = formatText(LaGetStr("\"%s\" is no plug-in file name"), pluginName.c_str());
    return false;
  }
  if (!module.load(path)) {
    error = module.errorText();
    writeEventLog(path.c_str(), formatText("Could not load plugin: %s", error.c_str()).c_str(), 1);
    return false;
  }
  // The instance is created in design mode, and the export's result is ignored because the plug-in
  // has already written its settings into configPath.
  PluginInstance instance = module.newInstance(kLoadModeDesign);
  // Its answer does not matter: what it saved is in the file.
  if (module.exports().configure) {
    module.exports().configure(instance, configPath.c_str(), section.c_str());
  }
  if (instance && module.exports().beforeUnload) module.exports().beforeUnload(instance);
  return true;
}

// Task files come first and catalogue plug-ins after them. An unreadable or empty configDir just
// adds no task rows.
void fillBasedOnRows(CMCTable& table, const std::string& configDir, CPluginCatalog& catalog,
                     PluginProbe& probe) {
  std::vector<os::DirectoryEntry> entries;
  if (!configDir.empty() && os::readDirectory(configDir, entries)) {
    for (const os::DirectoryEntry& e : entries) {
      if (e.info.isDirectory || !matchesFileMask("*.config", e.name)) continue;
      const std::string taskFile = withTrailingSeparator(configDir) + e.name;
      OtherTask task;
      if (!readOtherTask(taskFile, task)) continue;
      // A task naming an unacceptable plug-in gets an empty path; probe then reports "no plug-in
      // file name", and the row shows disabled with that reason.
      const PluginFacts facts = probe.probe(probe.pluginPath(task.plugin));
      // A plug-in that loads but does not support multi is left out, while one that fails to load
      // is kept, disabled, so the user sees why.
      if (facts.loaded && !facts.supportsMulti) continue;
      addRow(table, taskFile, task.name, oneLine(task.desc), facts);
    }
  }
  catalog.Fill();
  // shortDescriptions is read at the same index as paths, so it needs at least as many entries.
  for (size_t i = 0; i < catalog.paths.size(); ++i) {
    const PluginFacts facts = probe.probe(catalog.paths[i]);
    if (facts.loaded && !facts.supportsMulti) continue;
    addRow(table, catalog.paths[i], LaGetStr("New"), oneLine(catalog.shortDescriptions[i]), facts);
  }
  // Column 1 feeds the closed field's second part, and rows whose column 0 equals the localised
  // "New" are drawn bold.
  table.setSecondDisplayColumn(1);
  table.formatSelectionField = true;
  table.AddFormat("boldfornew", 0, CMCFormat::Equal, CMCValue::text(LaGetStr("New"))).SetBold(true);
  for (int i = 0; i < 2; ++i) table.AddColumn(CMCColumn::Left).autoWidth = true;
}

CMultiPluginDlg::CMultiPluginDlg(std::string configPath, std::string section, SubTaskList list,
                                 DialogPort& port, PluginProbe& probe)
    : configPath_(std::move(configPath)),
      section_(std::move(section)),
      list_(std::move(list)),
      port_(port),
      probe_(probe),
      edits_(configPath_) {
  // A subtask's dialog of a killed run may have left its copy.
  edits_.removeScratch();
  // With subtasks present the first row starts selected, so the row actions are enabled
  // immediately.
  if (!list_.subtasks.empty()) selected = 0;
}

void CMultiPluginDlg::fillBasedOn(const std::string& configDir, CPluginCatalog& catalog) {
  fillBasedOnRows(basedOn_, configDir, catalog, probe_);
}

// A stored mode such as 7 shows as kRunAllStopOnFailure, as does any value other than the two
// named modes.
int CMultiPluginDlg::runModeItem() const {
  const int mode = list_.runMode;
  return mode == kRunFirstMatch || mode == kRunAllContinue ? mode : kRunAllStopOnFailure;
}

// If the stored value is 7 and the user picks the item already shown, the stored 7 stays as it is.
void CMultiPluginDlg::chooseRunMode(int item) {
  // Choosing the item shown keeps an unusual stored value as it is.
  if (item != runModeItem()) list_.runMode = item;
}

// Trimming only decides where to look; the untrimmed name is what gets edited. For " ab$c", start
// is 1 and bad is 2, so "$" at byte 3 is erased and 3 is returned. Only the first bad character
// goes per call.
int CMultiPluginDlg::filterName() {
  const size_t start = name.find_first_not_of(" \t");
  if (start == std::string::npos) return -1;
  const size_t end = name.find_last_not_of(" \t");
  const std::string lower = toLowerAscii(name.substr(start, end - start + 1));
  const size_t bad = lower.find_first_not_of(kAllowedNameChars);
  if (bad == std::string::npos) return -1;
  port_.beep();
  size_t at = start + bad;
  size_t length = 1;
  // A character of several bytes goes whole.
  while (at + length < name.size() &&
         (static_cast<unsigned char>(name[at + length]) & 0xC0) == 0x80)
    ++length;
  name.erase(at, length);
  return static_cast<int>(at);
}

// The duplicate test ignores ASCII case, so "Copy" clashes with an existing "copy". An empty
// trimmed name also yields "".
std::string CMultiPluginDlg::newName() const {
  const std::string trimmed = trim(name);
  const std::string lower = toLowerAscii(trimmed);
  for (const SubTaskSettings& s : list_.subtasks) {
    if (toLowerAscii(s.name) == lower) return "";
  }
  return trimmed;
}

bool CMultiPluginDlg::addEnabled() const {
  const CMCRow* row = basedOn_.GetRow(basedOn);
  return row && row->enabled && !newName().empty();
}

// Flags show as "X" or nothing, in the order name, masks, reversed, new, changed, description.
std::vector<std::string> CMultiPluginDlg::rowTexts(size_t i) const {
  const SubTaskSettings& s = list_.subtasks[i];
  auto flag = [](bool set) { return std::string(set ? "X" : ""); };
  return {s.name,       s.masks, flag(s.reversed), flag(s.onFileNew), flag(s.onFileChanged),
          s.description};
}

// With section "Multi" and the name "copy1", the prefix is "Multi#copy1", and append's callers
// make the settings section "Multi#copy1#settings".
std::string CMultiPluginDlg::keyPrefix(const std::string& subtaskName) const {
  return section_ + "#" + subtaskName;
}

void CMultiPluginDlg::append(SubTaskSettings s) {
  list_.subtasks.push_back(std::move(s));
  selected = rowCount() - 1;
  name.clear();
}

bool CMultiPluginDlg::add() {
  if (!addEnabled()) return false;
  const CMCRow& row = *basedOn_.GetRow(basedOn);
  SubTaskSettings s;
  s.name = newName();
  s.settingsSection = keyPrefix(s.name) + "#settings";
  s.masks = "*";
  // A module row is probed again here, because its state may have changed since fillBasedOn; a
  // failure returns before edits_ is touched.
  if (isPluginPath(row.data)) {
    const PluginFacts facts = probe_.probe(row.data);
    if (!facts.loaded) {
      port_.showMessage(facts.error, LaGetStr(kCaption), ui::MessageIcon::Error);
      return false;
    }
    s.pluginName = getFileTitle(row.data);
    s.onFileNew = facts.fileNew;
    s.onFileChanged = facts.fileChanged;
  }
  // Sections a cancelled dialog of old left under this name must not come
  // back to life with the new subtask.
  edits_.remove(keyPrefix(s.name));
  // A task row copies that file's "mainplugin" sections into the new settings section and takes
  // the plug-in, events and description from the file.
  if (!isPluginPath(row.data)) {
    edits_.copy(collectPluginSections(row.data, "mainplugin"), row.data, "mainplugin",
                s.settingsSection);
    OtherTask task;
    // The result is ignored: for a file that has vanished, the subtask keeps an empty plug-in name
    // and both events on.
    readOtherTask(row.data, task);
    s.pluginName = task.plugin;
    s.onFileNew = task.fileNew;
    s.onFileChanged = task.fileChanged;
    // Any mix of line breaks collapses to single spaces, so "a\r\n\r\nb" becomes "a\n\n\n\nb",
    // then "a\nb", then "a b".
    std::string desc = replaceAll(task.desc, "\r", "\n");
    while (desc.find("\n\n") != std::string::npos) desc = replaceAll(desc, "\n\n", "\n");
    s.description = replaceAll(desc, "\n", " ");
  }
  append(std::move(s));
  return true;
}

bool CMultiPluginDlg::copy() {
  if (!copyEnabled()) return false;
  SubTaskSettings s = list_.subtasks[static_cast<size_t>(selected)];
  const std::string from = keyPrefix(s.name);
  s.name = newName();
  const std::string to = keyPrefix(s.name);
  // Sections left under the target name are cleared first, so the copy does not merge with them.
  edits_.remove(to);
  edits_.copy(edits_.collect(from), configPath_, from, to);
  s.settingsSection = to + "#settings";
  s.description = std::string(LaGetStr("Copy of")) + " " + s.description;
  append(std::move(s));
  return true;
}

// After a removal the previous row is selected, or row 0 when the first row went, or -1 when the
// list is empty. Removing row 0 of three selects the former row 1.
bool CMultiPluginDlg::remove() {
  if (!hasSelection()) return false;
  if (!port_.askYesNo(LaGetStr("Are you sure you want to remove this SubTask?"), LaGetStr(kCaption),
                      ui::MessageIcon::Question)) {
    return false;
  }
  const size_t at = static_cast<size_t>(selected);
  edits_.remove(keyPrefix(list_.subtasks[at].name));
  list_.subtasks.erase(list_.subtasks.begin() + static_cast<std::ptrdiff_t>(at));
  selected = list_.subtasks.empty() ? -1 : std::max(0, selected - 1);
  return true;
}

void CMultiPluginDlg::moveUp() {
  if (!upEnabled()) return;
  // Sections are keyed by subtask name rather than position, so reordering needs no section edits,
  // and the selection follows the moved subtask.
  std::swap(list_.subtasks[static_cast<size_t>(selected)],
            list_.subtasks[static_cast<size_t>(selected - 1)]);
  --selected;
}

void CMultiPluginDlg::moveDown() {
  if (!downEnabled()) return;
  std::swap(list_.subtasks[static_cast<size_t>(selected)],
            list_.subtasks[static_cast<size_t>(selected + 1)]);
  ++selected;
}

SubTaskSettings* CMultiPluginDlg::selectedSubTask() {
  return hasSelection() ? &list_.subtasks[static_cast<size_t>(selected)] : nullptr;
}

void CMultiPluginDlg::configurePlugin() {
  const SubTaskSettings* s = selectedSubTask();
  if (!s) return;
  std::string error;
  bool ok = true;
  // The plug-in writes its settings into the file it is given: a copy, whose
  // sections are held with the other edits until OK.
  if (!edits_.withSectionsInScratch(keyPrefix(s->name), [&](const std::string& copy) {
        ok = probe_.configure(s->pluginName, copy, s->settingsSection, error);
      })) {
    // A failed scratch write replaces any result of the plug-in's configure call, so only the
    // write error is shown.
    ok = false;
    error = formatText(LaGetStr("Could not write %s"), edits_.scratchFolder().c_str());
  }
  if (!ok) port_.showMessage(error, LaGetStr(kCaption), ui::MessageIcon::Error);
}

bool CMultiPluginDlg::accept() {
  // The short-circuit means a failed commit never writes the list, and the dialog stays open
  // either way on failure.
  if (!edits_.commit() || !writeSubTasks(list_, configPath_, section_)) {
    port_.showMessage(formatText(LaGetStr("Could not write %s"), configPath_.c_str()),
                      LaGetStr(kCaption), ui::MessageIcon::Error);
    return false;
  }
  return true;
}

CSubTaskSettingsDlg::CSubTaskSettingsDlg(const SubTaskSettings& s)
    : name(s.name),
      description(s.description),
      onFileNew(s.onFileNew),
      onFileChanged(s.onFileChanged),
      retries(std::to_string(s.retries)),
      masks(s.masks),
      reversed(s.reversed) {}

void CSubTaskSettingsDlg::store(SubTaskSettings& s) const {
  // atoi reads leading digits, so "3x" becomes 3 and "x" becomes 0. The name is not stored because
  // it is read-only.
  s.retries = std::atoi(retries.c_str());
  s.masks = masks;
  s.description = description;
  s.onFileChanged = onFileChanged;
  s.onFileNew = onFileNew;
  s.reversed = reversed;
}

}  // namespace zt

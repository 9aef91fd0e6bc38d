#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopMultiPlugin/MCCombo.h"
#include "plugins/ztopMultiPlugin/SectionEdits.h"
#include "plugins/ztopMultiPlugin/SubTasks.h"

namespace zt {

class CPluginCatalog;

// What the runner's dialog learns of a plug-in by loading it at design time
// (no afterLoad).
struct PluginFacts {
  bool loaded = false;
  // Why it could not be loaded.
  std::string error;
  // supportsMulti is exported and answers non-zero.
  bool supportsMulti = false;
  bool fileNew = false;
  bool fileChanged = false;
};

// Loads plug-ins for the dialog; a fake in tests.
class PluginProbe {
 public:
  virtual ~PluginProbe() = default;
  virtual PluginFacts probe(const std::string& path) = 0;
  // The module of `pluginName` ("ztopAutoCopy"); "" for a name that would
  // reach outside the plug-ins folder.
  virtual std::string pluginPath(const std::string& pluginName) const = 0;
  // The plug-in `pluginName` of the plug-ins folder shows its own dialog on
  // `section` of `configPath`; false with `error` when it cannot be loaded.
  virtual bool configure(const std::string& pluginName, const std::string& configPath,
                         const std::string& section, std::string& error) = 0;
};

// The real probe: the module loader on the plug-ins folder; a module that
// cannot be loaded is written to the system log and reported, never run.
class ModulePluginProbe : public PluginProbe {
 public:
  // `pluginsDir` with a trailing "/"; getPluginsDirectory() when empty.
  explicit ModulePluginProbe(std::string pluginsDir = "");
  std::string pluginPath(const std::string& pluginName) const override;
  PluginFacts probe(const std::string& path) override;
  bool configure(const std::string& pluginName, const std::string& configPath,
                 const std::string& section, std::string& error) override;

 private:
  std::string pluginsDir_;
};

// The rows of the "based on" combo: the tasks of `configDir` whose plug-in
// runs as a subtask, then the catalogue's plug-ins that do (column 0 "New",
// shown bold). A plug-in that cannot be loaded is listed, disabled, with why.
void fillBasedOnRows(CMCTable& table, const std::string& configDir, CPluginCatalog& catalog,
                     PluginProbe& probe);

// The model of dialog 1000, the subtask list: a copy of the list and every
// section copy and deletion are held until OK (accept), so that Cancel
// leaves the task file as it was. Owned by the view (or a test) for one
// run of the dialog; dialog thread only.
class CMultiPluginDlg {
 public:
  static constexpr int kDialogId = 1000;
  static constexpr size_t kMaxNameChars = 20;

  CMultiPluginDlg(std::string configPath, std::string section, SubTaskList list, DialogPort& port,
                  PluginProbe& probe);

  // Fills the "based on" rows (at the start of the dialog).
  void fillBasedOn(const std::string& configDir, CPluginCatalog& catalog);
  CMCTable& basedOnRows() { return basedOn_; }

  // The controls.
  std::string name;                    // 1026, as typed
  int basedOn = -1;                    // the chosen row of 1005
  int selected = -1;                   // the list's row
  bool settingsOnDoubleClick = false;  // 1012

  // The run-mode item (0-2). A stored mode outside 0-2 runs as mode 1, so
  // it shows as item 1 and is stored unchanged until another item is chosen.
  int runModeItem() const;
  void chooseRunMode(int item);
  int runMode() const { return list_.runMode; }

  // After the name was edited: the first character other than "-_ a-z0-9"
  // (blanks and upper case letters allowed) is deleted, with a beep; its
  // position, or -1 when the name was clean.
  int filterName();

  const std::vector<SubTaskSettings>& subtasks() const { return list_.subtasks; }
  // The list's six columns for row `i`.
  std::vector<std::string> rowTexts(size_t i) const;

  bool okEnabled() const { return !list_.subtasks.empty(); }
  bool upEnabled() const { return selected > 0; }
  bool downEnabled() const { return hasSelection() && selected + 1 < rowCount(); }
  bool rowActionsEnabled() const { return hasSelection(); }
  bool addEnabled() const;
  bool copyEnabled() const { return hasSelection() && !newName().empty(); }

  // Each true when the list changed; the new subtask is then selected and
  // the caller opens its settings dialog.
  bool add();
  bool copy();
  bool remove();
  void moveUp();
  void moveDown();
  // The selected subtask plug-in's own dialog on its settings section.
  void configurePlugin();
  SubTaskSettings* selectedSubTask();

  // OK: the held section edits, then the list; false (dialog stays) with a
  // message when the file cannot be written.
  bool accept();
  const SubTaskList& list() const { return list_; }

 private:
  bool hasSelection() const { return selected >= 0 && selected < rowCount(); }
  int rowCount() const { return static_cast<int>(list_.subtasks.size()); }
  // The trimmed name, or "" when it is empty or names a subtask already.
  std::string newName() const;
  std::string keyPrefix(const std::string& subtaskName) const;
  void append(SubTaskSettings s);

  std::string configPath_;
  std::string section_;
  SubTaskList list_;
  DialogPort& port_;
  PluginProbe& probe_;
  SectionEdits edits_;
  CMCTable basedOn_;
};

// The model of dialog 1001, one subtask's settings: OK stores them into the
// subtask, Cancel leaves it as it was.
class CSubTaskSettingsDlg {
 public:
  static constexpr int kDialogId = 1001;
  static constexpr size_t kMaxDescriptionChars = 80;
  static constexpr size_t kMaxMasksChars = 200;

  explicit CSubTaskSettingsDlg(const SubTaskSettings& s);

  std::string name;  // read-only
  std::string description;
  bool onFileNew = false;
  bool onFileChanged = false;
  std::string retries;
  std::string masks;
  bool reversed = false;

  // OK: the retry count is the number the text starts with (0 for none).
  void store(SubTaskSettings& s) const;
};

}  // namespace zt

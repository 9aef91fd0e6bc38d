#pragma once

#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoRunBat/BatchTemplate.h"

namespace zt {

// What dialog 2000 asks of the desktop beyond the common port: a file
// chooser with a pattern, and opening a file (the editor, a help page) with
// the desktop's handler. Tests answer with a fake.
class BatchDialogDesktop {
 public:
  virtual ~BatchDialogDesktop() = default;
  // An existing file matching `pattern` ("*" for all), titled `title`,
  // starting at `initial`; true with `chosen` set.
  virtual bool chooseFile(const std::string& title, const std::string& initial,
                          const std::string& pattern, std::string& chosen) = 0;
  // Opens `path` with the desktop's handler for it; false when none started.
  virtual bool openFile(const std::string& path) = 0;
};

// The model of dialog 2000 "Automatically Run .BAT file": the run options of
// the task's section and an editor for each variable of the task's template.
// Loading the template writes every variable's value (stored or default) to
// the "-values" section, and so does every change: Cancel keeps them. Next
// checks the values and writes the options. Owned by the view (or a test);
// dialog thread only.
class CRunBatDlg {
 public:
  static constexpr int kDialogId = 2000;

  // The template is `templatesDir` + plugin-child + ".template"; when it
  // cannot be opened the port shows its path and the list stays empty.
  CRunBatDlg(DialogSettings settings, DialogPort& port, BatchDialogDesktop& desktop,
             std::string templatesDir);

  // Run options as the check boxes show them; the combo's index.
  bool captureOutput = true;
  bool dontWait = false;
  bool showBatWin = false;
  bool dontGiveUp = false;
  bool escapeSpecial = false;
  int howManyIndex = 0;

  // The combo's texts (English) and the number each stands for.
  static std::vector<std::string> howManyTexts();
  static int howManyNumber(int index);

  // 2010 and 2014 exclude each other; 2015 to 2017 need 2014.
  bool captureEnabled() const { return !dontWait; }
  bool dontWaitEnabled() const { return !captureOutput; }
  bool waitOptionsEnabled() const { return dontWait; }
  void captureClicked();
  void dontWaitClicked();

  const std::string& caption() const { return caption_; }
  const BatchTemplate& batchTemplate() const { return template_; }
  const std::vector<TemplateVariable>& variables() const { return template_.variables; }
  // Name, type name, value and description of a list row, translated.
  std::vector<std::string> rowTexts(int row) const;

  // The controls of the selected variable.
  struct Editors {
    std::string name;         // 2001
    std::string description;  // 2004
    bool showCheck = false, showEdit = false, showCombo = false;
    bool showBrowse = false, showEditButton = false;
    bool checked = false;  // 2006
    std::string editText;  // 2007
    std::vector<std::string> comboTexts;
    int comboIndex = -1;  // 2008
  };
  // Selects row `row` (-1 for none) and fills the editors for it.
  void select(int row);
  int selected() const { return selected_; }
  const Editors& editors() const { return editors_; }

  // The user's changes of the selected variable; each is written at once.
  void setChecked(bool on);
  void setEditText(const std::string& text);
  void chooseEntry(int index);

  // Browse (2005): true when a chosen folder or file went into 2007.
  bool browse();
  // Edit (2020): the file of 2007 in the desktop's editor.
  void editFile();
  // Help (2011): the template's page or the plug-in's.
  void help();
  // The page Help opens.
  std::string helpPage() const;

  // Next: false, with a message, while a value is missing or invalid.
  bool next();

 private:
  void assign(TemplateVariable& v, const std::string& value);
  // The template's default of `v` as it is stored (see the constructor).
  std::string defaultFor(const TemplateVariable& v) const;

  SettingsSection settings_;
  DialogPort& port_;
  BatchDialogDesktop& desktop_;
  std::string templatesDir_;
  BatchTemplate template_;
  TemplateValueStore store_;
  std::string caption_;
  int selected_ = -1;
  Editors editors_;
};

}  // namespace zt

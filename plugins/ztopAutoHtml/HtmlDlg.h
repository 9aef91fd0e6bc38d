#pragma once

#include <string>

#include "platform/ui/NumberText.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoHtml/HtmlSettings.h"

namespace zt {

// The five files the gallery dialog names; the four snippets fill each other.
enum class HtmlFile { kHeader, kFixedVars, kItem, kFullSize, kFooter };

// The file chooser the gallery dialog opens for a field: a file matching
// `pattern` ("*Header.txt"), opened at `start`; true with `chosen` set.
class HtmlFileChooser {
 public:
  virtual ~HtmlFileChooser() = default;
  virtual bool choose(const std::string& title, const std::string& pattern,
                      const std::string& defaultSuffix, const std::string& start,
                      std::string& chosen) = 0;
};

// The model of the gallery plug-in's dialog: the plug-in's settings the
// fields edit; a chosen snippet fills the other snippet fields that are
// still empty; Next writes the section once all five files are named and
// both numbers are whole ones. Owned by the view (or a test); dialog thread
// only.
class CHtmlDlg : public SettingsModel<HtmlSettings> {
 public:
  static constexpr int kDialogId = 7000;

  CHtmlDlg(DialogSettings section, DialogPort& port);

  // The numbers as typed: Next takes whole numbers only.
  ui::NumberText picturesPerRow{settings.picturesPerRow};
  ui::NumberText rowsPerPage{settings.rowsPerPage};

  std::string& field(HtmlFile file);
  // The chooser's pattern, "*Header.txt" and the like; "*.ini" for the
  // fixed variables.
  static const char* patternOf(HtmlFile file);
  // Where the chooser opens: the field's file, or the plug-ins folder's
  // "ztopAutoHtml" when the field is empty.
  std::string chooserStart(HtmlFile file);
  // The chooser for `file`; true when a file was chosen and the fields changed.
  bool browse(HtmlFile file, HtmlFileChooser& chooser);
  void fileChosen(HtmlFile file, const std::string& path);
  // Next: true when the section was written and the dialog closes.
  bool accept();
};

}  // namespace zt

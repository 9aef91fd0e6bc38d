#pragma once

#include <string>

#include "platform/ui/NumberText.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopFolderSize/FolderSizeSettings.h"

namespace zt {

// The model of the folder-size settings dialog: the plug-in's settings that
// the controls edit, the enabling rules, the information lines and OK's
// checks. Only OK writes the section; configure hands the settings to the
// instance after it, so a cancelled dialog changes nothing that a running
// worker sees. Owned by the view (or a test); dialog thread only.
class CFolderSizeDlg : public SettingsModel<FolderSizeSettings> {
 public:
  static constexpr int kDialogId = 1000;

  CFolderSizeDlg(SettingsSection section, DialogPort& port);

  // The XXX value as typed: OK needs one.
  ui::NumberText value{settings.valueForXXX};

  // After any change; `refill` on opening, after a click on a box or a
  // change of the condition (fills the example target in).
  void update(bool refill);
  bool oldestFirst() const { return settings.deleteFilesOrder == 0; }
  bool deleteBoxEnabled() const { return settings.evtToReact < kFewerFiles; }
  bool alertFieldsEnabled() const { return settings.emailAlert; }
  bool deleteFieldsEnabled() const { return settings.deleteFiles; }
  bool modifiedDateEnabled() const { return settings.deleteFiles && oldestFirst(); }
  bool moveFieldsEnabled() const { return settings.deleteFiles && settings.deleteFilesMoveInstead; }
  // Line 1012: what the deletion aims at.
  std::string goalLine() const;
  // Line 1019: the move target for an example file, or "".
  std::string previewLine() const;
  bool okEnabled() const;
  // "...": the folder browser for the folder part of the target.
  bool browseTarget();
  // OK: true when the section was written and the dialog closes.
  bool accept();
};

// The model of the mail-body dialog: the text, at most 4,096 characters.
class CEmailBodyDlg {
 public:
  static constexpr int kDialogId = 1001;
  static constexpr size_t kMaxChars = 4096;
  explicit CEmailBodyDlg(std::string text) : text(std::move(text)) {}
  std::string text;
};

}  // namespace zt

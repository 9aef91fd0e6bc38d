#pragma once

#include <string>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoRename/RenameSettings.h"

namespace zt {

// The model of the rename plug-in's settings dialog: the pairs, the two edits
// of a new pair and the template, the enabling rules and the example. Next
// writes the section. Owned by the view (or a test); dialog thread only.
class CRenameSettingsDlg {
 public:
  static constexpr int kDialogId = 2000;

  CRenameSettingsDlg(DialogSettings settings, DialogPort& port);

  RenameSettings fields;
  std::string oldEdit;
  std::string newEdit;
  // The selected row of the pair list, -1 for none.
  int selected = -1;

  // Run after every change of an edit or of the selection.
  void refresh();

  bool addEnabled() const { return !oldEdit.empty(); }
  bool removeEnabled() const {
    return selected >= 0 && selected < static_cast<int>(fields.pairs.size());
  }
  bool nextEnabled() const;
  const std::string& originalExample() const { return original_; }
  const std::string& replacedExample() const { return replaced_; }
  const std::string& movedExample() const { return moved_; }

  void add();
  void remove();
  // The folder browser; true when the template changed.
  bool browse();
  // Next: true when the section was written and the dialog closes.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
  std::string original_;
  std::string replaced_;
  std::string moved_;
};

}  // namespace zt

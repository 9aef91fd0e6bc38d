#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoRename/RenameSettingsDlg.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace zt {

// The Qt view of the rename plug-in's settings dialog: shows the model and
// forwards each change to it. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread only.
class RenameSettingsView : public ui::DialogView {
 public:
  RenameSettingsView(CRenameSettingsDlg& model, DialogPort& port);

 private:
  void refresh();
  void showPairs();

  CRenameSettingsDlg& model_;
  DialogPort& port_;
  QLineEdit* old_;
  QLineEdit* new_;
  QPushButton* add_;
  QTreeWidget* list_;
  QPushButton* remove_;
  QLineEdit* template_;
  QLabel* original_;
  QLabel* replaced_;
  QLabel* moved_;
};

// Shows the dialog on `section` of `file`; 0 when Next wrote the section, -1
// on Cancel or when no dialog can be shown.
int runRenameSettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

#pragma once

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoCopy/CopySettingsDlg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zt {

// The Qt view of the copy plug-in's settings dialog: shows the model's fields
// and states and forwards every change to it; the model decides and writes.
// Owned by configure (or a test) with the model and the port, which outlive
// it; application thread only.
class CopySettingsView : public ui::DialogView {
 public:
  CopySettingsView(CCopySettingsDlg& model, DialogPort& port);

 private:
  void changed();
  void refresh();
  void openAdvanced();

  CCopySettingsDlg& model_;
  DialogPort& port_;
  QCheckBox* dynamic_;
  QCheckBox* dynamicIsDir_;
  QLineEdit* template_;
  QPushButton* tag_;
  QLineEdit* target_;
  QPushButton* browse_;
  QComboBox* existing_;
  QCheckBox* createDir_;
  QCheckBox* keepExtension_;
  QCheckBox* deleteSource_;
  QCheckBox* deleteDir_;
  QCheckBox* move_;
  QLabel* status_;
  QLabel* example_;
};

// The Qt view of the Advanced dialog; its model writes on OK.
// Owned by the settings view's Advanced button (or a test); application thread only.
class CopyAdvancedView : public ui::DialogView {
 public:
  explicit CopyAdvancedView(CCopyAdvancedDlg& model, QWidget* parent = nullptr);

 private:
  CCopyAdvancedDlg& model_;
};

// Shows the settings dialog on `section` of `file`; 0 when it was closed with
// OK (the section is written), -1 on Cancel or when no dialog can be shown.
int runCopySettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

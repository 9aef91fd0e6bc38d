#pragma once

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoUnzip/UnzipSettingsDlg.h"

class QLabel;
class QPushButton;

namespace zt {

// The Qt view of the unzip plug-in's dialog: shows the model's fields and
// forwards every change to it; the model writes. Owned by configure (or a
// test) with the model and the port, which outlive it; application thread
// only.
class UnzipSettingsView : public ui::DialogView {
 public:
  UnzipSettingsView(CUnzipSettingsDlg& model, DialogPort& port);

 private:
  void refresh();

  CUnzipSettingsDlg& model_;
  DialogPort& port_;
  QPushButton* tag_;
  QLabel* example_;
};

// Shows the dialog on `section` of `file`; 0 when it was closed with OK (the
// keys are written), -1 on Cancel or when no dialog can be shown.
int runUnzipSettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

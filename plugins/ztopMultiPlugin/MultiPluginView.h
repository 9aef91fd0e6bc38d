#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopMultiPlugin/MultiPluginDlg.h"

class QComboBox;
class QLineEdit;
class QTableWidget;

namespace zt {

class CMCComboBox;

// The Qt view of dialog 1000. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread.
class MultiPluginView : public ui::DialogView {
 public:
  MultiPluginView(CMultiPluginDlg& model, DialogPort& port);

  // Dialog 1001 on the selected subtask; true after its OK.
  bool editSettings();
  QTableWidget* list() const { return list_; }
  CMCComboBox* basedOn() const { return basedOn_; }

 private:
  void refresh();
  // Double-click or Enter on a row: as the check box says.
  void openRow();

  CMultiPluginDlg& model_;
  DialogPort& port_;
  QComboBox* runMode_;
  QLineEdit* name_;
  // The run-mode combo's item; the model decides what is stored.
  int modeItem_ = 0;
  CMCComboBox* basedOn_;
  QTableWidget* list_;
  bool refreshing_ = false;
};

// The Qt view of dialog 1001; OK stores the fields into the model.
class SubTaskSettingsView : public ui::DialogView {
 public:
  SubTaskSettingsView(CSubTaskSettingsDlg& model, DialogPort& port);
};

// configure: dialog 1000 on `section` of `file`; 0 after "Next" wrote the
// subtasks, -1 on Cancel or without a display (nothing written).
int runMultiPluginDialog(const std::string& file, const std::string& section);

}  // namespace zt

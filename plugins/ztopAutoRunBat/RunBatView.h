#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoRunBat/RunBatDlg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace zt {

class CHtmlTextCtrl;

// The desktop side of dialog 2000: Qt's file chooser and xdg-open (the file
// as one argument). Application thread only.
class QtBatchDialogDesktop : public BatchDialogDesktop {
 public:
  explicit QtBatchDialogDesktop(QWidget* owner = nullptr) : owner_(owner) {}
  void setOwner(QWidget* owner) { owner_ = owner; }
  bool chooseFile(const std::string& title, const std::string& initial, const std::string& pattern,
                  std::string& chosen) override;
  bool openFile(const std::string& path) override;

 private:
  QWidget* owner_;
};

// The Qt view of dialog 2000. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread only.
class RunBatView : public ui::DialogView {
 public:
  explicit RunBatView(CRunBatDlg& model);

 private:
  // The enabling rules of the run options, from the model.
  void refreshOptions();
  // The value controls of the selected row, from the model.
  void showEditors();
  void updateRowValue();

  CRunBatDlg& model_;
  QCheckBox* capture_;
  QCheckBox* dontWait_;
  QComboBox* howMany_;
  QCheckBox* showWindow_;
  QCheckBox* dontGiveUp_;
  QTableWidget* list_;
  QLineEdit* name_;
  QLabel* description_;
  QCheckBox* yes_;
  QLineEdit* value_;
  QComboBox* choice_;
  QPushButton* browse_;
  QPushButton* edit_;
  CHtmlTextCtrl* text_;
};

// configure's dialog: 0 after Next, -1 on Cancel or without a display.
int runRunBatDialog(const std::string& file, const std::string& section);

}  // namespace zt

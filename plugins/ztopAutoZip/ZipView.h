#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoZip/ZipDlg.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zt {

// The Qt view of the zip plug-in's settings dialog: shows the model's fields
// and states and forwards every change to it; the model decides and writes.
// Owned by configure (or a test) with the model and the port, which outlive
// it; application thread only.
class ZipSettingsView : public ui::DialogView {
 public:
  ZipSettingsView(CZipSettingsDlg& model, DialogPort& port);

 private:
  void refresh();
  void showLuggage();
  void openPassword();

  CZipSettingsDlg& model_;
  DialogPort& port_;
  QLineEdit* target_;
  QLabel* status_;
  QCheckBox* subdirectories_;
  QListWidget* luggage_;
  QPushButton* removeLuggage_;
};

// The Qt view of the password dialog. The password edits never show a
// stored password: they say that one is stored, and what is typed replaces it.
class ZipPasswordView : public ui::DialogView {
 public:
  ZipPasswordView(CZipPasswordDlg& model, DialogPort& port, QWidget* parent = nullptr);

 private:
  void refresh();

  CZipPasswordDlg& model_;
  QComboBox* method_;
  QCheckBox* useThis_;
  QLineEdit* password_;
  QLineEdit* repeat_;
  QCheckBox* appendThree_;
  QCheckBox* appendDay_;
  QCheckBox* useRandom_;
  QLineEdit* passwordFile_;
};

// Shows the settings dialog on `section` of `file`; 0 when Next wrote the
// section, -1 on Cancel or when no dialog can be shown.
int runZipSettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

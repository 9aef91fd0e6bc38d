#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopUploadS3/S3SettingsDlg.h"

class QLabel;
class QLineEdit;
class QListWidget;

namespace zt {

// The Qt view of the bucket chooser: lists the model's buckets when it is
// made. Owned by the settings view's "..." handler (or a test) with the model
// and the port, which outlive it; application thread only.
class SelectBucketView : public ui::DialogView {
 public:
  SelectBucketView(CSelectBucketDlg& model, DialogPort& port);

 private:
  void choose();

  CSelectBucketDlg& model_;
  QListWidget* list_;
};

// The Qt view of the S3 plug-in's settings dialog. Owned by configure (or a
// test) with the model and the port, which outlive it; application thread
// only.
class S3SettingsView : public ui::DialogView {
 public:
  S3SettingsView(CS3SettingsDlg& model, DialogPort& port);

 private:
  void refresh();

  CS3SettingsDlg& model_;
  DialogPort& port_;
  QLabel* preview_;
};

// Shows the dialog on `section` of `file`; 0 when OK wrote the section, -1 on
// Cancel or when no dialog can be shown.
int runS3SettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

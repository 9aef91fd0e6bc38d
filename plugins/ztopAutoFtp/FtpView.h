#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoFtp/FtpDlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zt {

class FtpConnection;

// The Qt view of dialog 1002: lists the model's start folder when it is
// made. Owned by the settings view's "..." handler (or a test) with the
// model, which outlives it; application thread only.
class FtpBrowseView : public ui::DialogView {
 public:
  explicit FtpBrowseView(CFtpBrowseDlg& model);

 private:
  void refresh();

  CFtpBrowseDlg& model_;
  QListWidget* list_;
  QLineEdit* path_;
};

// The Qt view of dialog 1003. Owned by the settings view's "Proxy" handler
// (or a test) with the model; application thread only.
class FtpProxyView : public ui::DialogView {
 public:
  explicit FtpProxyView(CFtpProxyDlg& model);

 private:
  void refresh();

  CFtpProxyDlg& model_;
  QLineEdit* host_;
  QLineEdit* port_;
  QLineEdit* user_;
  QLineEdit* password_;
};

// The Qt view of dialog 1000. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread only.
class FtpSettingsView : public ui::DialogView {
 public:
  FtpSettingsView(CFtpDlg& model, DialogPort& port, const std::string& file,
                  const std::string& section);

 private:
  // The texts and enabling rules, from the model.
  void refresh();

  CFtpDlg& model_;
  DialogPort& port_;
  std::string file_;
  std::string section_;
  QLabel* baseDirLabel_;
  QLabel* uploadPreview_;
  QLabel* movePreview_;
  QLabel* autoNote_;
  QPushButton* baseDirTag_;
  QCheckBox* createDirs_;
  QCheckBox* strictHost_;
  QLineEdit* moveTo_;
  QPushButton* moveBrowse_;
  QPushButton* moveTag_;
};

// configure's dialog on `section` of `file`, browsing through `connection`;
// 0 when OK wrote the section, -1 on Cancel or when no dialog can be shown.
int runFtpDialog(FtpConnection& connection, const std::string& file, const std::string& section);

}  // namespace zt

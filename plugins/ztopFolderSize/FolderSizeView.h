#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopFolderSize/FolderSizeDlg.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zt {

class FolderSizeInstance;

// The Qt view of the folder-size settings dialog. Owned by configure (or a
// test) with the model and the port, which outlive it; application thread.
class FolderSizeView : public ui::DialogView {
 public:
  FolderSizeView(CFolderSizeDlg& model, DialogPort& port);

  // The body dialog on the model's body; true after its OK.
  bool editBody();

 private:
  // The model's update, then the controls shown again.
  void changed(bool refill);
  void refresh();

  CFolderSizeDlg& model_;
  DialogPort& port_;
  QLabel* goal_;
  QLabel* preview_;
};

// The Qt view of the mail-body dialog; OK stores the text into the model.
class EmailBodyView : public ui::DialogView {
 public:
  EmailBodyView(CEmailBodyDlg& model, DialogPort& port);
  QPlainTextEdit* edit() const { return edit_; }

 private:
  CEmailBodyDlg& model_;
  QPlainTextEdit* edit_;
};

// configure: the dialog on a copy of the section's settings; OK writes the
// section and hands the copy to the instance (0), Cancel leaves both as
// they were (-1).
int runFolderSizeDialog(FolderSizeInstance& instance, const std::string& file,
                        const std::string& section);

}  // namespace zt

#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoEmail/EmailDlg.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

namespace zt {

class CHyperLinkStatic;

// The Qt view of dialog 8003. Owned by the e-mail view's "Combine Emails"
// handler (or a test) with the model; application thread only.
class CombineView : public ui::DialogView {
 public:
  CombineView(CCombineDlg& model, DialogPort& port);

 private:
  void refresh();

  CCombineDlg& model_;
  std::vector<QWidget*> details_;
};

// The Qt view of dialog 8002. Owned by configure (or a test) with the model
// and the port, which outlive it; application thread only.
class EmailView : public ui::DialogView {
 public:
  EmailView(CEmailDlg& model, DialogPort& port);

  // What choosing `itemText` of the Insert Variable menu does: its variable
  // replaces the selection of the subject or the body, whichever had the
  // focus last (the body at first).
  void insertVariable(const std::string& itemText);
  CHyperLinkStatic* htmlLink() const { return link_; }

 private:
  void refresh();

  CEmailDlg& model_;
  DialogPort& port_;
  QCheckBox* remove_;
  QCheckBox* sizeLimit_;
  QLineEdit* kilobytes_;
  QLineEdit* subject_;
  QPlainTextEdit* body_;
  QWidget* lastEdit_;
  CHyperLinkStatic* link_;
};

// configure's dialog on `section` of `file`, with the mail service check
// once it shows; 0 when Next wrote the section, -1 on Cancel or when no
// dialog can be shown.
int runEmailDialog(const std::string& file, const std::string& section);

}  // namespace zt

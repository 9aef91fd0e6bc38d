#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopRemoveOldest/RemoveOldestDlg.h"

class QLineEdit;
class QPushButton;

namespace zt {

// The Qt view of the remove-oldest dialog. Owned by configure (or a test)
// with the model and the port, which outlive it; application thread only.
class RemoveOldestView : public ui::DialogView {
 public:
  RemoveOldestView(CRemoveOldestDlg& model, DialogPort& port);

 private:
  void refresh();

  CRemoveOldestDlg& model_;
  DialogPort& port_;
  QLineEdit* target_;
  QPushButton* browse_;
};

int runRemoveOldestDialog(const std::string& file, const std::string& section);

}  // namespace zt

#pragma once

#include <string>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"

namespace zt {

// The model of the delete plug-in's dialog: the remove-folders flag, written
// by Next. Owned by the view (or a test); dialog thread only.
class CDeleteSettingsDlg {
 public:
  static constexpr int kDialogId = 9000;

  CDeleteSettingsDlg(DialogSettings settings, DialogPort& port);

  bool removeFolders = false;

  // Next: true when the section was written and the dialog closes.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
};

}  // namespace zt

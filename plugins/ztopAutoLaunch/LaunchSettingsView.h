#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoLaunch/LaunchSettingsDlg.h"

class QLineEdit;

namespace zt {

// The Qt view of the launcher's dialog. Owned by configure (or a test) with
// the model and the port, which outlive it; application thread only.
class LaunchSettingsView : public ui::DialogView {
 public:
  LaunchSettingsView(CLaunchSettingsDlg& model, DialogPort& port);

 private:
  void refresh();

  CLaunchSettingsDlg& model_;
  DialogPort& port_;
  QLineEdit* killSeconds_;
  QLineEdit* extraDelay_;
};

int runLaunchSettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

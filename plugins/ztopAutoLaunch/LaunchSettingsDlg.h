#pragma once

#include <string>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoLaunch/LaunchSettings.h"

namespace zt {

// The model of the launcher's dialog: the fields read from the section, the
// enabling of the two number fields, and on OK the seven keys written. The
// numbers are kept as the edits show them. Owned by the view (or a test);
// dialog thread only.
class CLaunchSettingsDlg {
 public:
  static constexpr int kDialogId = 5000;

  CLaunchSettingsDlg(DialogSettings settings, DialogPort& port);

  LaunchSettings fields;
  std::string killSeconds;
  std::string extraDelay;

  bool killSecondsEnabled() const { return fields.wait; }
  bool extraDelayEnabled() const { return fields.extraDelayEnabled; }
  // Writes the section; false when the file could not be written (said).
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
};

}  // namespace zt

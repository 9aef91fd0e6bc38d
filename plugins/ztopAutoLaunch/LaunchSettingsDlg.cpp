/*
 * Reads the section into the dialog's fields and, on OK, writes them back: the number edits are
 * parsed, the seven keys written, and a failed write shown as the system's error text.
 */
#include "plugins/ztopAutoLaunch/LaunchSettingsDlg.h"

#include <cstdlib>
#include <utility>

#include "plugins/dialogframe/DialogHelpers.h"

namespace zt {

CLaunchSettingsDlg::CLaunchSettingsDlg(DialogSettings settings, DialogPort& port)
    : fields(readLaunchSettings(settings)),
      killSeconds(std::to_string(fields.killSeconds)),
      extraDelay(std::to_string(fields.extraDelay)),
      settings_(std::move(settings)),
      port_(port) {}

bool CLaunchSettingsDlg::accept() {
  LaunchSettings out = fields;
  // atol yields 0 for an empty or non-numeric edit, so a cleared field is stored as 0.
  out.killSeconds = static_cast<int32_t>(std::atol(killSeconds.c_str()));
  out.extraDelay = static_cast<int32_t>(std::atol(extraDelay.c_str()));
  if (writeLaunchSettings(settings_, out)) {
    fields = out;
    return true;
  }
  port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
  return false;
}

}  // namespace zt

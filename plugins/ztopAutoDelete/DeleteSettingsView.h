#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoDelete/DeleteSettingsDlg.h"

namespace zt {

// The Qt view of the delete plug-in's dialog. Owned by configure (or a test)
// with the model and the port, which outlive it; application thread only.
class DeleteSettingsView : public ui::DialogView {
 public:
  DeleteSettingsView(CDeleteSettingsDlg& model, DialogPort& port);
};

int runDeleteSettingsDialog(const std::string& file, const std::string& section);

}  // namespace zt

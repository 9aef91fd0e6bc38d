/*
 * Keeps the remove-folders flag read from the section; accept writes it back, and a failed write
 * shows the system error and keeps the dialog open.
 */
#include "plugins/ztopAutoDelete/DeleteSettingsDlg.h"

#include <utility>

#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/ztopAutoDelete/DeleteInstance.h"

namespace zt {

CDeleteSettingsDlg::CDeleteSettingsDlg(DialogSettings settings, DialogPort& port)
    : removeFolders(settings.flag(deletekeys::kRemoveFolders)),
      settings_(std::move(settings)),
      port_(port) {}

bool CDeleteSettingsDlg::accept() {
  if (settings_.writeFlag(deletekeys::kRemoveFolders, removeFolders)) return true;
  // The dialog stays open after this message.
  port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
  return false;
}

}  // namespace zt

#pragma once

#include <string>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopRemoveOldest/RemoveOldestSettings.h"

namespace zt {

// The model of the remove-oldest plug-in's dialog: the count as typed, the
// extensions joined with ";", the move option; OK checks and writes the
// section. Owned by the view (or a test); dialog thread only.
class CRemoveOldestDlg {
 public:
  static constexpr int kDialogId = 5000;
  static constexpr int kMinFiles = 1;
  static constexpr int kMaxFiles = 30000;

  CRemoveOldestDlg(DialogSettings settings, DialogPort& port);

  std::string count;
  std::string extensions;
  bool moveFiles = false;
  std::string moveTarget;

  bool moveTargetEnabled() const { return moveFiles; }
  // The folder browser; true when the move folder changed.
  bool browse();
  // OK: true when the section was written and the dialog closes.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
};

}  // namespace zt

#pragma once

#include <string>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoUnzip/UnzipSettings.h"

namespace zt {

// The model of the unzip plug-in's dialog: the fields read from the section,
// the enabling of the tag button, the example line, and on OK the five keys
// written. Owned by the view (or a test); dialog thread only.
class CUnzipSettingsDlg {
 public:
  static constexpr int kDialogId = 11000;

  CUnzipSettingsDlg(DialogSettings settings, DialogPort& port);

  UnzipSettings fields;

  // Run after the folder or the dynamic-naming box changed.
  void updateExample();
  const std::string& exampleText() const { return example_; }
  bool tagEnabled() const { return fields.dynamicNaming; }
  // Writes the five keys; false when the file could not be written (said).
  bool accept();

  const DialogSettings& settings() const { return settings_; }
  DialogPort& port() { return port_; }

 private:
  DialogSettings settings_;
  DialogPort& port_;
  std::string example_;
};

}  // namespace zt

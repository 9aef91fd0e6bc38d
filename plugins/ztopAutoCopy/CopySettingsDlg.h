#pragma once

#include <string>

#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/ztopAutoCopy/CopySettings.h"

namespace zt {

// Tells the host not to watch the static target `targetDirectory` (with its
// subfolders when the copies keep the folder structure): the dialog on OK,
// and loadConfiguration, for tasks no dialog has seen.
void tellHostNotToWatchTarget(const std::string& targetDirectory, bool createDirectories);

// The model of the copy plug-in's settings dialog: the plug-in's settings
// the controls edit (slowCopy and paranoia belong to the Advanced dialog),
// the enabling rules, the status and example lines, and on OK checks, tells
// the host not to watch the target and writes the section. Owned by the view
// (or a test); dialog thread only.
class CCopySettingsDlg : public SettingsModel<CopySettings> {
 public:
  static constexpr int kDialogId = 1000;
  // The existing-file list, in the order of the stored values.
  static constexpr int kExistingCount = kExistingFileRuleCount;
  static const char* const kExistingEntries[kExistingCount];

  CCopySettingsDlg(DialogSettings section, DialogPort& port);

  // Run after the target, the template or a dynamic check box changed.
  void validate();
  void updateExample();
  // "Remove the file after successful copy" changed: its two options follow.
  void deleteSourceChanged();

  bool nextEnabled() const { return nextEnabled_; }
  const std::string& statusText() const { return status_; }
  const std::string& exampleText() const { return example_; }
  // Dynamic mode enables the template controls, static mode the folder ones.
  bool templateEnabled() const { return settings.dynamicNaming; }
  bool targetEnabled() const { return !settings.dynamicNaming; }
  bool deleteOptionsEnabled() const { return settings.deleteSource; }

  // Next: true when the section was written and the dialog closes.
  bool accept();

 private:
  bool nextEnabled_ = false;
  std::string status_;
  std::string example_;
};

// The Advanced dialog of the copy plug-in (dialog 1004): slow copy and the
// byte comparison, written to the section at once on OK. Owned by the view
// (or a test); dialog thread only.
class CCopyAdvancedDlg {
 public:
  static constexpr int kDialogId = 1004;

  // `moving`: "Implement as MOVE" is checked, so no copy is compared.
  CCopyAdvancedDlg(SettingsSection settings, bool moving);

  bool slowCopy = false;
  bool paranoia = false;
  bool paranoiaEnabled() const { return !moving_; }

  // OK: writes both keys; false with the last error set when that failed.
  bool accept();

 private:
  SettingsSection settings_;
  bool moving_;
};

}  // namespace zt

#pragma once

#include <string>

#include "plugins/DialogPort.h"
#include "plugins/SettingsSection.h"
#include "plugins/ztopFolderSize/FolderSizeSettings.h"

namespace zt {

// The model of the folder-size settings dialog: a copy of the settings that
// the controls edit, the enabling rules, the information lines and OK's
// checks. Only OK writes the section and hands the copy out (settings()),
// so a cancelled dialog changes nothing that a running worker sees. Owned by
// the view (or a test); dialog thread only.
class CFolderSizeDlg {
 public:
  static constexpr int kDialogId = 1000;

  CFolderSizeDlg(FolderSizeSettings settings, SettingsSection section, DialogPort& port);

  // The controls, texts as typed.
  int condition = 0;
  std::string value;
  bool emailAlert = false;
  std::string emailTo;
  std::string emailFrom;
  std::string emailSubject;
  std::string emailHowOften;
  bool deleteFiles = false;
  std::string patterns;
  bool oldestFirst = true;
  bool modifiedDate = false;
  bool killExtra = false;
  bool removeEmptyDirs = false;
  bool testMode = false;
  bool moveInstead = false;
  std::string moveTarget;
  // Edited by the body dialog.
  std::string body;

  // After any change; `refill` on opening, after a click on a box or a
  // change of the condition (fills the example target in).
  void update(bool refill);
  bool deleteBoxEnabled() const { return condition < kFewerFiles; }
  bool alertFieldsEnabled() const { return emailAlert; }
  bool deleteFieldsEnabled() const { return deleteFiles; }
  bool modifiedDateEnabled() const { return deleteFiles && oldestFirst; }
  bool moveFieldsEnabled() const { return deleteFiles && moveInstead; }
  // Line 1012: what the deletion aims at.
  std::string goalLine() const;
  // Line 1019: the move target for an example file, or "".
  std::string previewLine() const;
  bool okEnabled() const;
  // "...": the folder browser for the folder part of the target.
  bool browseTarget();
  // OK: true when the section was written and the dialog closes.
  bool accept();
  // What OK stored.
  const FolderSizeSettings& settings() const { return settings_; }

 private:
  FolderSizeSettings settings_;
  SettingsSection section_;
  DialogPort& port_;
};

// The model of the mail-body dialog: the text, at most 4,096 characters.
class CEmailBodyDlg {
 public:
  static constexpr int kDialogId = 1001;
  static constexpr size_t kMaxChars = 4096;
  explicit CEmailBodyDlg(std::string text) : text(std::move(text)) {}
  std::string text;
};

}  // namespace zt

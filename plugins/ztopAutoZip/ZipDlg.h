#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoZip/ZipSettings.h"

namespace zt {

// The kind of file system (statfs f_type) that holds a folder, false when it
// cannot be read; the dialog takes it as a seam so that tests can put a
// folder on NFS.
using FileSystemTypeProbe = std::function<bool(const std::string& path, uint64_t& type)>;

// The model of the zip plug-in's settings dialog (dialog 4000): the
// plug-in's settings the controls edit (the password keys are the password
// dialog's), the folder checks behind the status line, and OK's checks,
// writes and the note to the host of the folder it must not watch. section()
// holds the password section: what the password dialog stores there reaches
// the file with this dialog's OK, never after a Cancel. Owned by the view (or
// a test); dialog thread only.
class CZipSettingsDlg : public SettingsModel<ZipSettings> {
 public:
  static constexpr int kDialogId = 4000;
  static constexpr int kStoreEntryCount = 4;
  // In the order of StoredPath's values.
  static const char* const kStoreEntries[kStoreEntryCount];

  // `fileSystemType` null: the real file-system probe.
  CZipSettingsDlg(DialogSettings section, DialogPort& port,
                  FileSystemTypeProbe fileSystemType = {});

  // The selected luggage row, -1 for none.
  int selectedLuggage = -1;

  // Run after every change of the target (and of the temporary folder,
  // whose failed check on OK disabled OK).
  void targetChanged();
  bool okEnabled() const { return okEnabled_; }
  // "Place the ZIP files in a corresponding subdirectory" only for a target
  // without tags.
  bool subdirectoriesEnabled() const { return subdirectoriesEnabled_; }
  bool removeLuggageEnabled() const;
  const std::string& statusText() const { return status_; }
  // Random passwords cannot go with adding to an existing zip.
  bool randomPasswordsAllowed() const { return !settings.appendZip; }

  // The buttons; each true when a field changed.
  bool browseTarget();
  bool browseTemp();
  bool addLuggage();
  bool removeLuggage();

  // OK: true when the section was written and the dialog closes.
  bool accept();

 private:
  bool checkTarget();
  bool checkTemp();
  // The check of one folder text, with its status and OK's state.
  bool checkFolderText(const std::string& fixedPart, bool dynamic);

  FileSystemTypeProbe fileSystemType_;
  bool okEnabled_ = false;
  bool subdirectoriesEnabled_ = true;
  std::string status_;
};

// The model of the password dialog (dialog 4002) on "<section>_pwd": the
// enabling table, OK's checks and the rewrite of the section, which the
// settings dialog holds until its own OK. The password is kept plain here
// and stored scrambled. Owned by the view (or a test); dialog thread only.
class CZipPasswordDlg {
 public:
  static constexpr int kDialogId = 4002;
  static constexpr int kMethodCount = 3;
  static const char* const kMethods[kMethodCount];
  // The longest password the task reads back whole (its scrambled form has
  // four characters a byte).
  static constexpr size_t kMaxPasswordBytes = 1023;

  CZipPasswordDlg(SettingsSection settings, DialogPort& port, bool randomAllowed);

  bool protect = false;
  int method = 0;
  bool useThis = false;
  std::string password;
  std::string repeat;
  bool appendThree = false;
  bool appendDay = false;
  bool useRandom = false;
  std::string passwordFile;

  bool methodEnabled() const { return protect; }
  bool useThisEnabled() const { return protect; }
  bool useRandomEnabled() const { return protect && randomAllowed_; }
  bool passwordEnabled() const { return protect && useThis; }
  bool appendThreeEnabled() const { return passwordEnabled(); }
  bool appendDayEnabled() const { return passwordEnabled() && randomAllowed_; }
  bool passwordFileEnabled() const { return protect && useRandom && randomAllowed_; }

  // The two methods exclude each other: checking one clears the other.
  void useThisChanged();
  void useRandomChanged();

  // OK: true when the section was rewritten and the dialog closes.
  bool accept();

 private:
  SettingsSection settings_;
  DialogPort& port_;
  bool randomAllowed_;
};

}  // namespace zt

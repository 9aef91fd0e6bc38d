/*
 * Holds the view-free logic of the zip plug-in's two settings dialogs. CZipSettingsDlg edits the
 * loaded ZipSettings through SettingsModel. Each change of a folder re-runs the folder checks that
 * set the status text, OK's state and the subdirectory option. Its accept() repeats those checks,
 * may rewrite the target and stay open, refuses password settings that clash with appending, then
 * saves and tells the host which folder not to watch. CZipPasswordDlg loads the password section
 * into plain fields, keeps its two methods exclusive, and on OK removes and rewrites the section
 * that the settings dialog holds until its own OK.
 */
#include "plugins/ztopAutoZip/ZipDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/DiskSpace.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DoNotWatch.h"
#include "plugins/ztopAutoZip/ZipSettings.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/PathHelpers.h"

namespace zt {
namespace {

// What a key reads as when the file does not hold it.
constexpr char kMissing[] = "\x01missing";

}  // namespace

const char* const CZipSettingsDlg::kStoreEntries[kStoreEntryCount] = {
    "Do not store directory info",
    "Store the relative path",
    "Store the full path",
    "Store only the parent directory",
};

CZipSettingsDlg::CZipSettingsDlg(DialogSettings section, DialogPort& port,
                                 FileSystemTypeProbe fileSystemType)
    : SettingsModel(std::move(section), port, &readZipSettings, &writeZipSettings),
      fileSystemType_(std::move(fileSystemType)) {
  if (!fileSystemType_) {
    fileSystemType_ = [](const std::string& path, uint64_t& type) {
      return os::fileSystemType(path, type);
    };
  }
  using namespace zipkeys;
  // The password dialog's OK is kept here until this dialog's OK writes it.
  section_.holdSection(kPasswordProtect.suffix);
  // The key is read raw with kMissing as the default, so an absent key can be told apart from one
  // stored as either value.
  const std::string append =
      os::getProfileString(section_.file(), section_.section(), kAppendZip.key, kMissing);
  // A task that never had the key adds to existing zips when it has no
  // target yet, as a new task does.
  if (append == kMissing) settings.appendZip = settings.targetDirectory.empty();
  // Runs the target check once, so the status text, OK and the subdirectory option match the
  // loaded target before the view first reads them.
  targetChanged();
}

bool CZipSettingsDlg::removeLuggageEnabled() const {
  // A row is removable only when the selection indexes an existing entry; -1 (none) and an index
  // left past the end of a shorter list both give false.
  return selectedLuggage >= 0 && selectedLuggage < static_cast<int>(settings.luggage.size());
}

// Returns true only for an existing directory. For a tagged target, the status line shows a sample
// zip name: the target resolved against a standard sample event, with its extension changed to
// ".zip".
bool CZipSettingsDlg::checkFolderText(const std::string& fixedPart, bool dynamic) {
  const FolderCheck check = checkFolder(fixedPart);
  switch (check.state) {
    case FolderState::Directory:
      okEnabled_ = true;
      status_.clear();
      if (dynamic) {
        const std::string zip = changeFileExtension(
            resolveSample(settings.targetDirectory, LaGetStr("AutoZip"), standardSampleEvent()),
            ".zip");
        status_ = exampleLine("Compress file.txt to file ", zip);
      }
      return true;
    case FolderState::NotADirectory:
      // It exists: OK stays for the message that OK gives.
      okEnabled_ = true;
      status_ = check.text;
      return false;
    // Every other state from checkFolder disables OK and shows checkFolder's text as the status.
    default:
      okEnabled_ = false;
      status_ = check.text;
      return false;
  }
}

// For a target with tags, only the part before the first '{', cut back to its last '/', is
// checked, because the rest is known only per event. Example: "/data/zips_{taskname}" checks
// "/data/", while "{taskname}/x" leaves nothing and asks for a target.
bool CZipSettingsDlg::checkTarget() {
  std::string fixed = settings.targetDirectory;
  const size_t brace = settings.targetDirectory.find('{');
  const bool dynamic = brace != std::string::npos;
  if (dynamic) {
    fixed = settings.targetDirectory.substr(0, brace);
    const size_t slash = fixed.rfind('/');
    fixed = slash == std::string::npos ? "" : fixed.substr(0, slash + 1);
  }
  // A tagged target turns off the subdirectory option, which the view reads through
  // subdirectoriesEnabled().
  subdirectoriesEnabled_ = !dynamic;
  if (fixed.empty()) {
    status_ = LaGetStr("Please enter a target directory");
    okEnabled_ = false;
    return false;
  }
  return checkFolderText(fixed, dynamic);
}

bool CZipSettingsDlg::checkTemp() {
  // An empty temp folder passes, and callEngine then gives the engine no temp folder.
  if (settings.tempDirectory.empty()) return true;
  // Linux mapping: a network drive is a folder on a remote file system.
  uint64_t type = 0;
  // A failed probe counts as not remote, and the folder then goes through the ordinary folder
  // check.
  if (fileSystemType_(settings.tempDirectory, type) && os::isRemoteFileSystemType(type)) {
    status_ = LaGetStr("Directory for temporary files should be a local directory.");
    okEnabled_ = false;
    return false;
  }
  return checkFolderText(settings.tempDirectory, false);
}

void CZipSettingsDlg::targetChanged() { checkTarget(); }

bool CZipSettingsDlg::browseTarget() {
  std::string chosen;
  // The current text seeds the browser. On Cancel nothing changes, and false tells the view that
  // no field changed.
  if (!port_.browseForFolder("Target directory", settings.targetDirectory, chosen)) return false;
  settings.targetDirectory = chosen;
  targetChanged();
  return true;
}

bool CZipSettingsDlg::browseTemp() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Directory for temporary files"), settings.tempDirectory,
                             chosen)) {
    return false;
  }
  settings.tempDirectory = chosen;
  // This re-runs the target check, not checkTemp. It resets the OK state and the status that a
  // failed temp check on OK left behind; the temp folder is checked again at the next OK.
  targetChanged();
  return true;
}

bool CZipSettingsDlg::addLuggage() {
  std::string chosen;
  if (!port_.chooseFile(LaGetStr("Add"), "", false, chosen)) return false;
  // Any chosen file is appended, duplicates included.
  settings.luggage.push_back(chosen);
  return true;
}

bool CZipSettingsDlg::removeLuggage() {
  if (!removeLuggageEnabled()) return false;
  settings.luggage.erase(settings.luggage.begin() + selectedLuggage);
  // The selection is cleared because the old index may now point past the end or at a different
  // row.
  selectedLuggage = -1;
  return true;
}

// Stops at the first failing step and returns false, so the dialog stays open. The order is:
// folder checks, the two possible rewrites of the target, the password clash, and only then the
// write and the note to the host.
bool CZipSettingsDlg::accept() {
  if (!checkTarget()) {
    port_.showMessage(LaGetStr("Please enter a valid target directory"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  if (!checkTemp()) {
    port_.showMessage(LaGetStr("Please enter a valid directory for temporary files"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  // A true result is taken as a changed target. The checks run again and the dialog stays open, so
  // the new text is seen before the next OK.
  if (makeFieldAbsolute(settings.targetDirectory, port_)) {
    targetChanged();
    return false;
  }
  if (offerUncPath(settings.targetDirectory,
                   LaGetStr("This directory seems to be on a network drive\n(%s)\nWould you like "
                            "to change this directory name to the UNC path?"),
                   LaGetStr("ZIPPING to a network drive"), port_)) {
    targetChanged();
    return false;
  }
  if (!settings.tempDirectory.empty() && !os::isDirectory(settings.tempDirectory)) {
    port_.showMessage(LaGetStr("The directory for temporary files is invalid"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  using namespace zipkeys;
  const SettingsSection& s = section_;
  // Appending to an existing zip does not fit a password that differs per zip, either a random one
  // or a fixed one with the day appended. The flags are read through section_, which holds what
  // the password dialog stored.
  if (settings.appendZip && s.flag(kPasswordProtect) &&
      (s.flag(kUseRandomPassword) || (s.flag(kUseThisPassword) && s.flag(kAppendDay)))) {
    port_.showMessage("Your Password settings are not compatible with 'Add Files to Existing Zip'",
                      "", ui::MessageIcon::Warning);
    return false;
  }
  // If the save fails, the dialog stays open and the host is told nothing.
  if (!save()) return false;
  // The host keeps the target out of the watched tree, with its subfolders
  // when the zips go into subfolders of it. (Taking this from "Add files to
  // existing ZIP" let a task with subfolders watch its own zips.)
  tellHostNotToWatch(settings.targetDirectory, settings.subdirectories,
                     LaGetStr("You can not monitor the directory that is the target of "
                              "\"Automatically Zip Files\""));
  return true;
}

const char* const CZipPasswordDlg::kMethods[kMethodCount] = {"Zip 2.0", "128 bit AES",
                                                             "256 bit AES"};

// When random passwords are not allowed, appendDay and useRandom load as false, so an OK then
// stores the day flag as false and writes no random keys.
CZipPasswordDlg::CZipPasswordDlg(SettingsSection settings, DialogPort& port, bool randomAllowed)
    : settings_(std::move(settings)), port_(port), randomAllowed_(randomAllowed) {
  using namespace zipkeys;
  const SettingsSection& s = settings_;
  protect = s.flag(kPasswordProtect);
  method = s.number(kPasswordMethod);
  useThis = s.flag(kUseThisPassword);
  // The stored form whole: a long password's scrambled form is four times
  // its length, and a cut one would be written back cut.
  password = unscramblePassword(s.text(kPassword, std::string::npos), getScramblingKey());
  // The repeat field starts equal to the stored password, so an OK without edits passes the match
  // check.
  repeat = password;
  appendThree = s.flag(kAppendThree);
  appendDay = s.flag(kAppendDay) && randomAllowed_;
  useRandom = s.flag(kUseRandomPassword) && randomAllowed_;
  passwordFile = s.text(kPasswordFile);
}

void CZipPasswordDlg::useThisChanged() {
  if (useThis) useRandom = false;
}

void CZipPasswordDlg::useRandomChanged() {
  if (useRandom) useThis = false;
}

// Only the chosen method is validated: a fixed password must match its repeat, be non-empty and be
// at most kMaxPasswordBytes long. Protection with no usable method is refused. The whole section
// is then removed and rewritten, so keys of the unchosen method disappear. The writes are chained
// with &&, so the first failure skips the rest and the system error is shown.
bool CZipPasswordDlg::accept() {
  const bool fixed = useThis && protect;
  // randomAllowed_ is tested again here, so a random choice never counts while appending is on.
  const bool random = useRandom && protect && randomAllowed_;
  if (fixed) {
    if (password != repeat) {
      port_.showMessage(LaGetStr("Passwords do not match."), "", ui::MessageIcon::Warning);
      return false;
    }
    if (password.empty()) {
      port_.showMessage(LaGetStr("Passwords is mandatory."), "", ui::MessageIcon::Warning);
      return false;
    }
    // The task reads back no more than this; a longer one would be used cut.
    if (password.size() > kMaxPasswordBytes) {
      port_.showMessage(LaGetStr("The password can have at most 1023 characters."), "",
                        ui::MessageIcon::Warning);
      return false;
    }
  }
  // Example: protection on with both useThis and useRandom off.
  if (protect && !fixed && !random) {
    port_.showMessage(LaGetStr("Please select one of the password protection methods"), "",
                      ui::MessageIcon::Warning);
    return false;
  }
  using namespace zipkeys;
  const SettingsSection& s = settings_;
  // Removing first means an OK with protection off leaves the section empty.
  bool written = s.removeSection(kPasswordProtect.suffix);
  if (written && protect) {
    written = s.writeFlag(kPasswordProtect, true) && s.writeNumber(kPasswordMethod, method);
    if (written && random) {
      written = s.writeFlag(kUseRandomPassword, true) && s.write(kPasswordFile, passwordFile);
    } else if (written) {
      written = s.writeFlag(kUseThisPassword, true) &&
                s.write(kPassword, scramblePassword(password, getScramblingKey())) &&
                s.writeFlag(kAppendThree, appendThree) && s.writeFlag(kAppendDay, appendDay);
    }
  }
  if (!written) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace zt

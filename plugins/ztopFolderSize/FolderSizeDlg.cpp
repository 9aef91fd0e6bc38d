#include "plugins/ztopFolderSize/FolderSizeDlg.h"

#include <cinttypes>
#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/DialogHelpers.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {
namespace {

int32_t decimal(const std::string& text) {
  return static_cast<int32_t>(std::strtol(trim(text).c_str(), nullptr, 10));
}

}  // namespace

CFolderSizeDlg::CFolderSizeDlg(FolderSizeSettings settings, SettingsSection section,
                               DialogPort& port)
    : settings_(std::move(settings)), section_(std::move(section)), port_(port) {
  const FolderSizeSettings& s = settings_;
  condition = s.evtToReact;
  value = std::to_string(s.valueForXXX);
  emailAlert = s.emailAlert;
  emailTo = s.emailAlertTo;
  emailFrom = s.emailAlertFrom;
  emailSubject = s.emailAlertSubject;
  emailHowOften = std::to_string(s.emailAlertHowOften);
  deleteFiles = s.deleteFiles;
  patterns = s.deleteFilesPatterns;
  oldestFirst = s.deleteFilesOrder == 0;
  modifiedDate = s.deleteFilesBasedOnModifiedDate;
  killExtra = s.deleteFilesKillExtra;
  removeEmptyDirs = s.deleteFilesRemoveEmptyDirs;
  testMode = s.deleteFilesTestMode;
  moveInstead = s.deleteFilesMoveInstead;
  moveTarget = s.deleteFilesMoveTarget;
  body = s.emailAlertBody;
  update(true);
}

void CFolderSizeDlg::update(bool refill) {
  // Only the first three conditions say which files would end them.
  if (!deleteBoxEnabled()) deleteFiles = false;
  if (refill && trim(moveTarget).empty() && deleteFiles && moveInstead) {
    moveTarget = LaGetStr("/SomeBackupDirectory/{originalfull}");
  }
}

std::string CFolderSizeDlg::goalLine() const {
  const int v = static_cast<int>(std::strtol(trimLeft(value).c_str(), nullptr, 10));
  switch (condition) {
    case kMoreFiles:
      return formatText(LaGetStr("Delete or move files until there are at most %i files"), v);
    case kMoreUsed:
      return formatText(LaGetStr("Delete or move files until there is at most %i megabytes used"),
                        v);
    case kLessFree:
      return formatText(
          LaGetStr("Delete or move files until there is at least %i megabytes available"), v);
    default:
      return LaGetStr("Delete or move files not available");
  }
}

std::string CFolderSizeDlg::previewLine() const {
  if (!moveFieldsEnabled()) return std::string();
  const std::string file = LaGetStr("/Monitor/subdir/sub/file.txt");
  CDynamicNameResolver resolver(true, trim(moveTarget),
                                {"{taskname}", "{runnumber}", "{eventnumber}"},
                                {LaGetStr("FolderSize"), "721", "12413"}, LaGetStr("FolderSize"),
                                721, 12413, file, "", "FILENEW", false);
  return LaGetStr("Move /Monitor/subdir/sub/file.txt to file") + std::string(" ") +
         resolver.Resolve(file, LaGetStr("/Monitor/"));
}

bool CFolderSizeDlg::okEnabled() const {
  if (trimLeft(value).empty()) return false;
  if (!emailAlert && !deleteFiles) return false;
  if (deleteFiles && trim(patterns).empty()) return false;
  if (emailAlert) {
    const std::string to = trim(emailTo);
    if (to.find('@') == std::string::npos || to.size() < 2 ||
        to.find('.', 1) == std::string::npos || trim(emailSubject).empty()) {
      return false;
    }
  }
  if (deleteFiles && moveInstead && trim(moveTarget).empty()) return false;
  return true;
}

bool CFolderSizeDlg::browseTarget() {
  const size_t brace = moveTarget.find('{');
  std::string folder = brace == std::string::npos ? moveTarget : moveTarget.substr(0, brace);
  const bool hadSlash = !folder.empty() && folder.back() == '/';
  folder = withoutTrailingSeparators(folder);
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Select target directory"), folder, chosen)) return false;
  const bool endsWithSlash = !chosen.empty() && chosen.back() == '/';
  if (brace != std::string::npos) {
    if (hadSlash && !endsWithSlash) chosen += '/';
    chosen += moveTarget.substr(brace);
  } else if (trim(moveTarget).empty()) {
    chosen += endsWithSlash ? "{filename}" : "/{filename}";
  }
  moveTarget = chosen;
  update(false);
  return true;
}

bool CFolderSizeDlg::accept() {
  if (!okEnabled()) return false;
  if (moveInstead) {
    const std::string lower = toLowerUnicode(trim(moveTarget));
    if ((lower.find("{filename}") == std::string::npos &&
         lower.find("{filetitle}") == std::string::npos) &&
        !port_.askYesNo(LaGetStr("The target name you have entered to move files to doesn't use "
                                 "the {filename} or {filetitle} tags.\nNote that the target "
                                 "should be a FILENAME, not a directory name.\n\nUse the name as "
                                 "entered?"),
                        "", ui::MessageIcon::Question)) {
      return false;
    }
  }
  FolderSizeSettings s = settings_;
  s.evtToReact = condition;
  s.valueForXXX = decimal(value);
  s.emailAlert = emailAlert;
  s.emailAlertTo = emailTo;
  s.emailAlertFrom = emailFrom;
  s.emailAlertHowOften = decimal(emailHowOften);
  s.emailAlertSubject = emailSubject;
  s.deleteFiles = deleteFiles;
  s.deleteFilesPatterns = patterns;
  s.deleteFilesOrder = oldestFirst ? 0 : 1;
  s.deleteFilesTestMode = testMode;
  s.deleteFilesKillExtra = killExtra;
  s.deleteFilesRemoveEmptyDirs = removeEmptyDirs;
  s.deleteFilesBasedOnModifiedDate = modifiedDate;
  s.deleteFilesMoveInstead = moveInstead;
  s.deleteFilesMoveTarget = moveTarget;
  s.emailAlertBody = body;
  if (!writeFolderSizeSettings(section_, s)) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  settings_ = s;
  return true;
}

}  // namespace zt

/*
 * Converts the folder-size settings between a SettingsSection and the struct the instance holds.
 * Reading takes each key as a number, flag or text. The file keeps the mail body and the pattern
 * list on one line with "@$@", so reading turns it into "\r\n" and ";", and writing turns it back.
 * Writing stops at the first failed write.
 */
#include "plugins/ztopFolderSize/FolderSizeSettings.h"

#include "platform/la/Localisation.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

// The file keeps every value on one line: "@$@" stands for the body's line
// breaks and for the patterns' separators.
constexpr char kStoredBreak[] = "@$@";
// The same cap is passed to every text read here.
constexpr size_t kMaxValueChars = 8191;

}  // namespace

// Goes through the localisation lookup, so a translation can replace the placeholder.
std::string defaultAlertRecipient() { return LaGetStr("someone@example.com"); }

FolderSizeSettings readFolderSizeSettings(const SettingsSection& section) {
  using namespace foldersizekeys;
  FolderSizeSettings s;
  s.evtToReact = section.number(kEvtToReact);
  s.valueForXXX = section.number(kValueForXXX);
  s.emailAlert = section.flag(kEmailAlert);
  // The key tables give To and Subject an empty default, so a localised default is passed in with
  // the key's name.
  s.emailAlertTo = section.text(kEmailAlertTo.key, defaultAlertRecipient(), kMaxValueChars);
  s.emailAlertFrom = section.text(kEmailAlertFrom, kMaxValueChars);
  s.emailAlertSubject =
      section.text(kEmailAlertSubject.key, LaGetStr("Low diskspace warning"), kMaxValueChars);
  // The stored default "%HEAD%@$@%BODY%@$@%FOOT%@$@" comes back as
  // "%HEAD%\r\n%BODY%\r\n%FOOT%\r\n", which is the struct's own default.
  s.emailAlertBody =
      replaceAll(section.text(kEmailAlertBody, kMaxValueChars), kStoredBreak, "\r\n");
  s.emailAlertHowOften = section.number(kEmailAlertHowOften);
  s.deleteFiles = section.flag(kDeleteFiles);
  s.deleteFilesOrder = section.number(kDeleteFilesOrder);
  s.deleteFilesKillExtra = section.flag(kDeleteFilesKillExtra);
  s.deleteFilesRemoveEmptyDirs = section.flag(kDeleteFilesRemoveEmptyDirs);
  s.deleteFilesTestMode = section.flag(kDeleteFilesTestMode);
  s.deleteFilesBasedOnModifiedDate = section.flag(kDeleteFilesBasedOnModifiedDate);
  // For example, the stored default "*.bak@$@*.log" becomes "*.bak;*.log".
  s.deleteFilesPatterns =
      replaceAll(section.text(kDeleteFilesPatterns, kMaxValueChars), kStoredBreak, ";");
  s.deleteFilesMoveInstead = section.flag(kDeleteFilesMoveInstead);
  s.deleteFilesMoveTarget = section.text(kDeleteFilesMoveTarget, kMaxValueChars);
  return s;
}

bool writeFolderSizeSettings(const SettingsSection& section, const FolderSizeSettings& s) {
  using namespace foldersizekeys;
  // The && chain stops at the first write that fails and returns false. Keys after it are left as
  // the file had them, and keys before it are already written.
  return section.writeNumber(kEvtToReact, s.evtToReact) &&
         section.writeNumber(kValueForXXX, s.valueForXXX) &&
         section.writeFlag(kEmailAlert, s.emailAlert) &&
         section.write(kEmailAlertTo, s.emailAlertTo) &&
         section.write(kEmailAlertFrom, s.emailAlertFrom) &&
         section.write(kEmailAlertSubject, s.emailAlertSubject) &&
         section.write(kEmailAlertBody, replaceAll(s.emailAlertBody, "\r\n", kStoredBreak)) &&
         section.writeNumber(kEmailAlertHowOften, s.emailAlertHowOften) &&
         section.writeFlag(kDeleteFiles, s.deleteFiles) &&
         section.writeNumber(kDeleteFilesOrder, s.deleteFilesOrder) &&
         section.writeFlag(kDeleteFilesKillExtra, s.deleteFilesKillExtra) &&
         section.writeFlag(kDeleteFilesRemoveEmptyDirs, s.deleteFilesRemoveEmptyDirs) &&
         section.writeFlag(kDeleteFilesTestMode, s.deleteFilesTestMode) &&
         section.writeFlag(kDeleteFilesBasedOnModifiedDate, s.deleteFilesBasedOnModifiedDate) &&
         section.write(kDeleteFilesPatterns,
                       replaceAll(s.deleteFilesPatterns, ";", kStoredBreak)) &&
         section.writeFlag(kDeleteFilesMoveInstead, s.deleteFilesMoveInstead) &&
         section.write(kDeleteFilesMoveTarget, s.deleteFilesMoveTarget);
}

}  // namespace zt

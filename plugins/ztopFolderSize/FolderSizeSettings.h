/*
 * Declares the folder-size plug-in's setting keys with their stored defaults, the conditions the
 * worker tests, the settings struct, and the functions that read and write it. Each struct member
 * has a matching key. The struct's defaults equal the key defaults once "@$@" is read as a line
 * break or ';'. The dialog edits a copy read from the section, and the instance holds the copy in
 * effect.
 */
#pragma once

#include <cstdint>
#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace foldersizekeys {
// "2" is kLessFree, the same as the struct's default.
inline constexpr SettingKey kEvtToReact{"", "evtToReact", "2"};
inline constexpr SettingKey kValueForXXX{"", "valueForXXX", "100"};
inline constexpr SettingKey kEmailAlert{"", "emailAlert", "1"};
inline constexpr SettingKey kEmailAlertTo{"", "emailAlertTO", ""};
inline constexpr SettingKey kEmailAlertFrom{"", "sendEmailAlertFrom", ""};
inline constexpr SettingKey kEmailAlertSubject{"", "emailAlertSubject", ""};
// This is the body in its one-line stored form: each "@$@" is a line break.
inline constexpr SettingKey kEmailAlertBody{"", "emailAlertBody", "%HEAD%@$@%BODY%@$@%FOOT%@$@"};
inline constexpr SettingKey kEmailAlertHowOften{"", "emailAlertHowOften", "30"};
inline constexpr SettingKey kDeleteFiles{"", "deleteFiles", "0"};
// 0 means oldest file first and 1 means pattern order, the values the view's two radio buttons
// write.
inline constexpr SettingKey kDeleteFilesOrder{"", "deleteFilesOrder", "0"};
inline constexpr SettingKey kDeleteFilesKillExtra{"", "deleteFilesKillExtra", "1"};
inline constexpr SettingKey kDeleteFilesRemoveEmptyDirs{"", "deleteFilesRemoveEmptyDirs", "0"};
// Test mode is on by default, so the worker only lists the chosen files until the user turns it
// off.
inline constexpr SettingKey kDeleteFilesTestMode{"", "deleteFilesTestMode", "1"};
inline constexpr SettingKey kDeleteFilesBasedOnModifiedDate{"", "deleteFilesBasedOnModifiedDate",
                                                            "0"};
inline constexpr SettingKey kDeleteFilesPatterns{"", "deleteFilesPatterns", "*.bak@$@*.log"};
inline constexpr SettingKey kDeleteFilesMoveInstead{"", "deleteFilesMoveInstead", "0"};
inline constexpr SettingKey kDeleteFilesMoveTarget{"", "deleteFilesMoveTarget", ""};
}  // namespace foldersizekeys

// The conditions the folder-size plug-in watches (evtToReact).
enum FolderCondition : int32_t {
  // Each value is both the stored number and the index of the view's combo-box entry, so the order
  // must stay as it is. The dialog enables the delete box only for the three values below
  // kFewerFiles.
  kMoreFiles = 0,
  kMoreUsed = 1,
  kLessFree = 2,
  kFewerFiles = 3,
  kLessUsed = 4,
  kMoreFree = 5,
};

// The folder-size plug-in's settings as its instance holds them: the mail
// body with "\r\n" line breaks, the patterns ';'-separated. Plain value.
struct FolderSizeSettings {
  int32_t evtToReact = kLessFree;
  int32_t valueForXXX = 100;
  bool emailAlert = true;
  std::string emailAlertTo;
  std::string emailAlertFrom;
  std::string emailAlertSubject;
  // This must match the decoded default of kEmailAlertBody.
  std::string emailAlertBody = "%HEAD%\r\n%BODY%\r\n%FOOT%\r\n";
  int32_t emailAlertHowOften = 30;
  bool deleteFiles = false;
  int32_t deleteFilesOrder = 0;
  bool deleteFilesKillExtra = true;
  bool deleteFilesRemoveEmptyDirs = false;
  bool deleteFilesTestMode = true;
  bool deleteFilesBasedOnModifiedDate = false;
  std::string deleteFilesPatterns = "*.bak;*.log";
  bool deleteFilesMoveInstead = false;
  std::string deleteFilesMoveTarget;
};

// The placeholder recipient shown until the user gives one.
std::string defaultAlertRecipient();

FolderSizeSettings readFolderSizeSettings(const SettingsSection& section);
// False with the last error set.
bool writeFolderSizeSettings(const SettingsSection& section, const FolderSizeSettings& s);

}  // namespace zt

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The e-mail plug-in's keys in its section, with their defaults.
namespace emailkeys {
inline constexpr SettingKey kAttach{"", "attach", "0"};
inline constexpr SettingKey kRemove{"", "remove", "0"};
inline constexpr SettingKey kVariableCombinePeriod{"", "variableCombinePeriod", "1"};
inline constexpr SettingKey kCombinePerDirectory{"", "combinePerDirectory", "0"};
inline constexpr SettingKey kReadReceipt{"", "readReceipt", "0"};
inline constexpr SettingKey kCombineMethod{"", "combineMethod", "0"};
inline constexpr SettingKey kCombineEnabled{"", "combineEnabled", "0"};
inline constexpr SettingKey kCombineDurationHMS{"", "combineDurationHMS", "1"};
inline constexpr SettingKey kCombineDuration{"", "combineDuration", "5"};
inline constexpr SettingKey kCombineMax{"", "combineMax", "0"};
inline constexpr SettingKey kEncodingMethod{"", "encodingMethod", "5"};
// Unlike the events' default, the dialog's has no empty first line.
inline constexpr SettingKey kBody{
    "", "body", "~Hello~On computer $COMP$ the following happened:~$RS$: $FP$/$FN$~$DT$ $TM$~",
    "Hello~On computer $COMP$ the following happened:~$RS$: $FP$/$FN$~$DT$ $TM$~"};
inline constexpr SettingKey kPreMsg{"", "preMsg", ""};
inline constexpr SettingKey kPostMsg{"", "postMsg", ""};
inline constexpr SettingKey kMidMsgSet{"", "midMsgSet", "4"};
inline constexpr SettingKey kMidMsg{"", "midMsg", "", "----------------------"};
inline constexpr SettingKey kSizeLimitEnabled{"", "sizeLimitEnabled", "0"};
inline constexpr SettingKey kSizeLimit{"", "sizeLimit", "128"};
inline constexpr SettingKey kEmail{"", "email", "",
                                   "TO:someone@example.com~CC:someone.else@example.com"};
inline constexpr SettingKey kEmailFrom{"", "emailFrom", ""};
inline constexpr SettingKey kSubject{"", "subject", "[$COMP$] $RS$: $FN$"};
}  // namespace emailkeys

// The combining settings as the section stores them and dialog 8003 shows
// them (line breaks as CR LF).
struct CombineFields {
  bool enabled = false;
  int32_t unit = 1;  // 0 seconds, 1 minutes, 2 hours
  int32_t period = 5;
  bool variablePeriod = true;
  bool perDirectory = false;
  int32_t maximum = 0;
  std::string midMsg;
  std::string preMsg;
  std::string postMsg;
};

// The e-mail plug-in's settings as its section stores them, line breaks as
// CR LF: what dialog 8002 edits, and what the instance turns into
// EmailSettings. An older combineMethod is read as the newer keys say it.
struct EmailStoredSettings {
  std::string email;
  std::string emailFrom;
  std::string subject;
  std::string body;
  bool readReceipt = false;
  bool attach = false;
  bool remove = false;
  bool sizeLimitEnabled = false;
  int64_t sizeLimit = 128;  // kilobytes, read only with the limit on
  int32_t encodingMethod = 5;
  int32_t midMsgSet = 4;  // 1: midMsg separates combined messages
  CombineFields combine;
};

// The e-mail plug-in's settings as one task uses them.
struct EmailSettings {
  bool attach = false;
  bool remove = false;
  bool readReceipt = false;
  bool combine = false;
  int32_t combineSeconds = 0;  // 0 when combining is off
  int32_t combineMax = 0;
  bool variableCombinePeriod = true;
  bool combinePerDirectory = false;
  int32_t encoding = 188;
  std::string body;
  std::string preMsg;
  std::string postMsg;
  std::string midMsg;
  bool sizeLimitEnabled = false;
  int64_t sizeLimitKb = 128;
  std::string email;
  std::string emailFrom;
  std::string subject;
  // From the leading "-attach" lines of the body.
  std::vector<std::string> attachments;
};

// The "!-encoding" number of an encodingMethod index.
int32_t encodingForMethod(int32_t method);

// A section with the dialog's defaults offers a new task a sample message
// and recipients, translated.
EmailStoredSettings readEmailStoredSettings(const SettingsSection& section);
// Writes every key, in the order they have always had; an older
// combineMethod goes. False with the last error set.
bool writeEmailStoredSettings(const SettingsSection& section, const EmailStoredSettings& e);

// The run-time form of the stored settings.
EmailSettings emailSettingsToUse(const EmailStoredSettings& stored);
EmailSettings readEmailSettings(const SettingsSection& section);

}  // namespace zt

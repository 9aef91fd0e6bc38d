#pragma once

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The batch plug-in's keys in its section: one table for its loader and its
// settings dialog. The section + "-values" holds the template's variables.
namespace batchkeys {
inline constexpr SettingKey kCaptureOutput{"", "captureoutput", "1"};
inline constexpr SettingKey kDontWait{"", "dontwait", "0"};
inline constexpr SettingKey kHowManyRun{"", "howmanyrun", "-1"};
// Read and kept; scripts have no windows here.
inline constexpr SettingKey kShowBatWin{"", "showbatwin", "0"};
inline constexpr SettingKey kDontGiveUp{"", "dontgiveup", "0"};
// Carets before &|<> in the name variables: cmd syntax, kept as stored; the
// shell does not read them.
inline constexpr SettingKey kEscapeSpecial{"", "escapespecial", "0"};
inline constexpr SettingKey kPluginChild{"", "plugin-child", ""};
inline constexpr char kValuesSuffix[] = "-values";
}  // namespace batchkeys

}  // namespace zt

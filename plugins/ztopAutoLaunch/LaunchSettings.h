#pragma once

#include <cstdint>
#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The program launcher's keys in its section, with their defaults.
namespace launchkeys {
inline constexpr SettingKey kExe{"", "exe", ""};
inline constexpr SettingKey kWorkdir{"", "workdir", "/"};
inline constexpr SettingKey kParam{"", "param", ""};
inline constexpr SettingKey kWait{"", "wait", "1"};
inline constexpr SettingKey kKillSeconds{"", "killseconds", "60"};
inline constexpr SettingKey kExtraDelayEnabled{"", "extradelayenabled", "1"};
inline constexpr SettingKey kExtraDelay{"", "extradelay", "5"};
}  // namespace launchkeys

// The launcher's settings as the plug-in and its dialog use them; `param`
// holds its double quotes (stored as "~!@").
struct LaunchSettings {
  std::string exe;
  std::string workdir;
  std::string param;
  bool wait = true;
  int32_t killSeconds = 60;
  bool extraDelayEnabled = true;
  int32_t extraDelay = 5;
};

LaunchSettings readLaunchSettings(const SettingsSection& section);
// All seven keys; false with the last error set when the file cannot be
// written.
bool writeLaunchSettings(const SettingsSection& section, const LaunchSettings& settings);

}  // namespace zt

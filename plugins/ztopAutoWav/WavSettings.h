#pragma once

#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace wavkeys {
inline constexpr SettingKey kSoundFile{"", "soundfile", ""};
}  // namespace wavkeys

// The sound plug-in's settings as its section holds them; read by the
// instance and by its dialog. Plain value.
struct WavSettings {
  std::string soundFile;
};

// The sound file is read into 4096 bytes.
WavSettings readWavSettings(const SettingsSection& section);
// False with the last error set.
bool writeWavSettings(const SettingsSection& section, const WavSettings& s);

// The ALSA device sounds go to: "default" unless "common.ini" [sound]
// device names another.
std::string soundDevice();

}  // namespace zt

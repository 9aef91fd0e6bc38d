#pragma once

#include <string>

#include "plugins/SettingsSection.h"

namespace zt {

// The plug-in's one key: the sound file, read into 4096 bytes.
std::string readSoundFile(const SettingsSection& section);

// The ALSA device sounds go to: "default" unless "common.ini" [sound]
// device names another.
std::string soundDevice();

}  // namespace zt

/*
 * Maps the sound plug-in's one key to and from its settings section, and looks up the ALSA device
 * in the config directory's common.ini, falling back to "default".
 */
#include "plugins/ztopAutoWav/WavSettings.h"

#include "platform/os/files/Profile.h"
#include "ztLib/Directories.h"

namespace zt {

WavSettings readWavSettings(const SettingsSection& section) {
  WavSettings s;
  s.soundFile = section.text(wavkeys::kSoundFile, 4095);
  return s;
}

bool writeWavSettings(const SettingsSection& section, const WavSettings& s) {
  return section.write(wavkeys::kSoundFile, s.soundFile);
}

std::string soundDevice() {
  return os::getProfileString(getConfigDirectory() + "common.ini", "sound", "device", "default");
}

}  // namespace zt

#include "plugins/ztopAutoWav/WavSettings.h"

#include "platform/os/Profile.h"
#include "ztLib/Directories.h"

namespace zt {

std::string readSoundFile(const SettingsSection& section) {
  return section.text("soundfile", "", 4095);
}

std::string soundDevice() {
  return os::getProfileString(getConfigDirectory() + "common.ini", "sound", "device", "default");
}

}  // namespace zt

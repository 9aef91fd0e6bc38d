#include "plugins/ztopAutoWav/WavInstance.h"

#include "platform/os/StandardError.h"
#include "plugins/SettingsSection.h"
#include "plugins/ztopAutoWav/WavSettings.h"

namespace zt {

WavInstance::WavInstance(std::string aboutText)
    : PluginInstanceBase(std::move(aboutText)), player_(soundDevice()) {}

int WavInstance::loadConfiguration(const char* configPath, const char* section, CTaskConfig* task) {
  beginLoad(configPath, section, task);
  soundFile_ = readSoundFile(SettingsSection(configPath, section));
  return kPluginDone;
}

int WavInstance::playForEvent() {
  player_.stop();
  if (soundFile_.empty()) return kPluginDone;
  std::string error;
  if (!player_.play(soundFile_, error) && !deviceFailureSaid_) {
    // Said once: a machine without a sound card would say it at every event.
    deviceFailureSaid_ = true;
    os::writeStandardError("Warning: " + error + "\n");
  }
  return kPluginDone;
}

}  // namespace zt

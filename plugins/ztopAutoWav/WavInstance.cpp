#include "plugins/ztopAutoWav/WavInstance.h"

#include "platform/os/system/StandardError.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoWav/WavSettings.h"

namespace zt {

WavInstance::WavInstance(std::string aboutText)
    : PluginInstanceBase(std::move(aboutText)), player_(soundDevice()) {}

int WavInstance::loadConfiguration(const char* configPath, const char* section, CTaskConfig* task) {
  beginLoad(configPath, section, task);
  soundFile_ = readWavSettings(SettingsSection(configPath, section)).soundFile;
  return kPluginDone;
}

int WavInstance::playForEvent() {
  // Neither waits longer than the player's bounds: a device that does not
  // take the sound never holds the event.
  player_.stop();
  sayOnce(player_.takeDeviceError());
  if (soundFile_.empty()) return kPluginDone;
  std::string error;
  if (!player_.play(soundFile_, error)) sayOnce(error);
  return kPluginDone;
}

void WavInstance::sayOnce(const std::string& error) {
  // Said once: a machine without a sound card would say it at every event.
  if (error.empty() || failureSaid_) return;
  failureSaid_ = true;
  os::writeStandardError("Warning: " + error + "\n");
}

}  // namespace zt

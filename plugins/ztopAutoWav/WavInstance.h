#pragma once

#include <string>

#include "platform/sound/SoundPlayer.h"
#include "plugins/frame/PluginInstanceBase.h"

namespace zt {

// The sound plug-in's instance: the configured sound file and the player
// that plays it at every event. Its destructor stops the sound, waiting no
// longer than the player's bound. Host thread only.
class WavInstance : public PluginInstanceBase {
 public:
  explicit WavInstance(std::string aboutText);

  int loadConfiguration(const char* configPath, const char* section, CTaskConfig* task);
  // Every event: ends a sound still playing and starts the file again. The
  // event succeeds whatever the sound does.
  int playForEvent();

  const std::string& soundFile() const { return soundFile_; }

 private:
  // The first failure of the file or the device on standard error.
  void sayOnce(const std::string& error);

  std::string soundFile_;
  sound::SoundPlayer player_;
  bool failureSaid_ = false;
};

}  // namespace zt

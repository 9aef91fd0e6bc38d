#pragma once

#include <memory>
#include <string>

#include "platform/Export.h"

namespace zt::sound {

// Plays one sound file at a time on an ALSA device, on a thread of its own:
// play returns as soon as the sound has started. The thread never outlives
// the player, so a module that owns one may be unloaded once it is gone.
// The calls are made from one thread at a time.
class ZT_PLATFORM_API SoundPlayer {
 public:
  // `device` is an ALSA PCM name ("default", "plughw:1", or a definition
  // such as "file:FILE=/tmp/out.raw,FORMAT=raw").
  explicit SoundPlayer(std::string device = "default");
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Ends a sound still playing, then starts `path` (any format libsndfile
  // reads). False with `error` set, and silence, when the file cannot be read
  // or the device cannot be opened.
  bool play(const std::string& path, std::string& error);
  // Ends the sound still playing and waits for its thread.
  void stop();
  // Whether the last sound started still plays.
  bool playing() const;

 private:
  struct Playback;
  std::string device_;
  std::unique_ptr<Playback> playback_;
};

}  // namespace zt::sound

#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/Export.h"

namespace zt::sound {

// How long the player waits for the device. A sound card another program
// holds, or a sound server that stops taking samples, may keep a device call
// from returning: no call of the player waits longer than these bounds.
struct PlayerBounds {
  // stop() (and play(), the destructor) waits this long for the sound to end;
  // a sound that has not ended by then is dropped.
  std::chrono::milliseconds stopWait{500};
  // A device that takes no sample for this long ends the sound.
  std::chrono::milliseconds stall{5000};
};

// Plays one sound file at a time on an ALSA device, on a thread of its own:
// play returns as soon as the file is open, and the device is opened, set up
// and fed on that thread, never on the caller's. A dropped sound's thread
// ends on its own once the device lets it go; this library is never unloaded,
// so that thread may outlive the player and the module that owned it. The
// calls are made from one thread at a time.
class ZT_PLATFORM_API SoundPlayer {
 public:
  // `device` is an ALSA PCM name ("default", "plughw:1", or a definition
  // such as "file:FILE=/tmp/out.raw,FORMAT=raw").
  explicit SoundPlayer(std::string device = "default", PlayerBounds bounds = {});
  ~SoundPlayer();
  SoundPlayer(const SoundPlayer&) = delete;
  SoundPlayer& operator=(const SoundPlayer&) = delete;

  // Ends a sound still playing, then starts `path` (any format libsndfile
  // reads). False with `error` set, and silence, when the file cannot be read
  // or too many dropped sounds still hold the device. What goes wrong at the
  // device comes later, from deviceError().
  bool play(const std::string& path, std::string& error);
  // Ends the sound still playing: waits for its thread within the bound and
  // drops it after that.
  void stop();
  // Whether the last sound started still plays.
  bool playing() const;
  // Why the last sound that ended could not be played on the device ("" when
  // it could, or none ended yet); cleared by the call.
  std::string takeDeviceError();

 private:
  struct Playback;
  std::string device_;
  PlayerBounds bounds_;
  std::shared_ptr<Playback> playback_;
  std::string deviceError_;
};

}  // namespace zt::sound

#pragma once

#include <functional>
#include <string>

namespace zt::test {

// Sound fixtures made and read by sox, the sound tests' oracle. Failures
// fail the calling test.

// Writes a 440 Hz tone of `seconds` as a WAV file at `path`: 16-bit integer
// samples at full scale, or with `floatBits` 32 or 64 floating-point samples
// of peak 0.705.
void writeTone(const std::string& path, const std::string& seconds, const char* rate = "8000",
               const char* channels = "1", int floatBits = 0);
// The samples of the sound file `path` as signed 16-bit frames, the form
// ALSA's raw file device writes (converted without dither).
std::string samplesOf(const std::string& path);

// ALSA's file device writing into a FIFO that takes nothing: a stand-in for a
// sound card another program holds or a sound server that stopped taking
// samples. Unread: nobody opens the FIFO, so opening it for writing waits.
// Held: a reader holds it open and never reads, so writes wait once the
// pipe is full. release() lets go of whatever waits there (the writes fail
// from then on); the destructor releases too. One thread.
class StuckSoundFifo {
 public:
  enum class Kind { kUnread, kHeld };
  StuckSoundFifo(const std::string& path, Kind kind);
  ~StuckSoundFifo();
  StuckSoundFifo(const StuckSoundFifo&) = delete;
  StuckSoundFifo& operator=(const StuckSoundFifo&) = delete;

  // The ALSA device name that writes into the FIFO.
  std::string device() const;
  void release();

 private:
  std::string path_;
  int reader_ = -1;
  bool released_ = false;
};

// Runs `call` on a thread of its own; true when it returned within `seconds`.
// A call that hangs there is let go by releasing `fifo`, so that the test
// ends.
bool returnsWithin(int seconds, StuckSoundFifo& fifo, const std::function<void()>& call);

}  // namespace zt::test

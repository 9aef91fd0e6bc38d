#include "platform/sound/SoundPlayer.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace zt::sound {

namespace {

// Frames per write: about 20 ms at 48 kHz, so that a stop is heard at once.
constexpr sf_count_t kChunkFrames = 1024;
// The device's buffer; software resampling covers rates it lacks.
constexpr unsigned kLatencyMicroseconds = 200000;

// ALSA prints its own failures on standard error; play() reports them.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

struct SoundPlayer::Playback {
  SNDFILE* file = nullptr;
  snd_pcm_t* pcm = nullptr;
  int channels = 0;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> finished{false};
  std::thread thread;

  ~Playback() {
    if (thread.joinable()) {
      stopRequested = true;
      thread.join();
    }
    if (pcm) snd_pcm_close(pcm);
    if (file) sf_close(file);
  }

  void run() {
    std::vector<short> samples(static_cast<size_t>(kChunkFrames * channels));
    while (!stopRequested) {
      const sf_count_t frames = sf_readf_short(file, samples.data(), kChunkFrames);
      if (frames <= 0) break;
      const short* at = samples.data();
      snd_pcm_sframes_t left = frames;
      while (left > 0 && !stopRequested) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, at, static_cast<snd_pcm_uframes_t>(left));
        if (written < 0) {
          // An underrun or a suspend: the device takes samples again after this.
          if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
            stopRequested = true;
            break;
          }
          continue;
        }
        at += written * channels;
        left -= written;
      }
    }
    if (stopRequested) {
      snd_pcm_drop(pcm);
    } else {
      snd_pcm_drain(pcm);
    }
    finished = true;
  }
};

SoundPlayer::SoundPlayer(std::string device) : device_(std::move(device)) {
  static const int quiet = snd_lib_error_set_handler(&quietAlsaError);
  (void)quiet;
}

SoundPlayer::~SoundPlayer() { stop(); }

bool SoundPlayer::play(const std::string& path, std::string& error) {
  stop();
  auto playback = std::make_unique<Playback>();
  SF_INFO info = {};
  // Only a regular file is read: opened by name, a FIFO in the sound's place
  // would hold the event (and the task's stop) until something writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    error = "Cannot read " + path + ": not a regular file";
    return false;
  }
  if (fd >= 0) playback->file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!playback->file) {
    if (fd < 0) {
      error = std::string("Cannot read ") + path + ": " + std::strerror(errno);
      return false;
    }
    error = std::string("Cannot read ") + path + ": " + sf_strerror(nullptr);
    return false;
  }
  if (info.channels <= 0 || info.samplerate <= 0) {
    error = "Cannot read " + path + ": no samples";
    return false;
  }
  playback->channels = info.channels;
  int rc = snd_pcm_open(&playback->pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    playback->pcm = nullptr;
    error = "Cannot open the sound device " + device_ + ": " + snd_strerror(rc);
    return false;
  }
  rc = snd_pcm_set_params(playback->pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                          static_cast<unsigned>(info.channels),
                          static_cast<unsigned>(info.samplerate), 1, kLatencyMicroseconds);
  if (rc < 0) {
    error = "The sound device " + device_ + " cannot play " + path + ": " + snd_strerror(rc);
    return false;
  }
  Playback* p = playback.get();
  playback->thread = std::thread([p] { p->run(); });
  playback_ = std::move(playback);
  return true;
}

void SoundPlayer::stop() { playback_.reset(); }

bool SoundPlayer::playing() const { return playback_ && !playback_->finished; }

}  // namespace zt::sound

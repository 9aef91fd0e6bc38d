#include "platform/sound/SoundPlayer.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace zt::sound {

namespace {

using Clock = std::chrono::steady_clock;

// Frames per write: about 20 ms at 48 kHz, so that a stop is heard at once.
constexpr sf_count_t kChunkFrames = 1024;
// The device's buffer; software resampling covers rates it lacks.
constexpr unsigned kLatencyMicroseconds = 200000;
// How long one wait for room in the device's buffer lasts before the stop
// request and the stall bound are looked at again.
constexpr int kPollMilliseconds = 50;
// Dropped sounds whose threads still wait at the device: past this many no
// further sound is started, so that a device that never lets go does not
// gather threads.
constexpr int kMaxDropped = 2;

// Dropped sounds whose threads have not ended yet, in the whole process.
std::atomic<int> gDropped{0};

// ALSA prints its own failures on standard error; the player reports them.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// A float or double sample in [-1, 1] as a 16-bit one: rounded to 32 bits
// first and then to 16, clipped at both ends, as sox converts it, so that the
// two agree sample for sample.
short scaledSample(double value) {
  const double wide = value * 2147483648.0;
  int64_t sample32;
  if (wide < 0) {
    sample32 = wide <= INT32_MIN - 0.5 ? INT32_MIN : static_cast<int64_t>(wide - 0.5);
  } else {
    sample32 = wide >= INT32_MAX + 0.5 ? INT32_MAX : static_cast<int64_t>(wide + 0.5);
  }
  if (sample32 > INT32_MAX - 32768) return 32767;
  return static_cast<short>((sample32 + 32768) >> 16);
}

bool isFloatData(const SF_INFO& info) {
  const int sub = info.format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

}  // namespace

// One sound: the open file, the device work on its own thread, and what the
// player and the thread share. Shared by both, so that a dropped thread
// keeps what it uses.
struct SoundPlayer::Playback {
  std::string device;
  PlayerBounds bounds;
  SNDFILE* file = nullptr;
  int channels = 0;
  int rate = 0;
  // Floating-point samples are read as such and scaled: read as integers,
  // libsndfile hands out their values in [-1, 1] unscaled, which round to 0.
  bool floatData = false;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> finished{false};

  std::mutex mutex;
  std::condition_variable ended;
  // Guarded by mutex
  bool done = false;
  bool dropped = false;
  std::string error;

  ~Playback() {
    if (file) sf_close(file);
  }

  void run() {
    std::string why = playOnDevice();
    finished = true;
    std::lock_guard<std::mutex> lock(mutex);
    error = std::move(why);
    done = true;
    if (dropped) --gDropped;
    ended.notify_all();
  }

  // "" when the sound was played (or stopped); else why the device failed.
  std::string playOnDevice() {
    snd_pcm_t* pcm = nullptr;
    // Not blocking: a card another program holds answers at once.
    int rc = snd_pcm_open(&pcm, device.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) return "Cannot open the sound device " + device + ": " + snd_strerror(rc);
    std::string why;
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED,
                            static_cast<unsigned>(channels), static_cast<unsigned>(rate), 1,
                            kLatencyMicroseconds);
    if (rc < 0) {
      why = "The sound device " + device + " cannot play the sound: " + snd_strerror(rc);
    } else {
      why = feed(pcm);
    }
    snd_pcm_close(pcm);
    return why;
  }

  // The next frames of the file as 16-bit samples; 0 at the end.
  sf_count_t readFrames(std::vector<short>& samples, std::vector<double>& floats) {
    if (!floatData) return sf_readf_short(file, samples.data(), kChunkFrames);
    const sf_count_t frames = sf_readf_double(file, floats.data(), kChunkFrames);
    for (sf_count_t i = 0; i < frames * channels; ++i) {
      samples[static_cast<size_t>(i)] = scaledSample(floats[static_cast<size_t>(i)]);
    }
    return frames;
  }

  // Whether the device took nothing for longer than the stall bound.
  bool stalled(Clock::time_point lastProgress) const {
    return Clock::now() - lastProgress > bounds.stall;
  }

  std::string feed(snd_pcm_t* pcm) {
    const size_t chunk = static_cast<size_t>(kChunkFrames * channels);
    std::vector<short> samples(chunk);
    std::vector<double> floats(floatData ? chunk : 0);
    Clock::time_point lastProgress = Clock::now();
    std::string why;
    while (!stopRequested && why.empty()) {
      const sf_count_t frames = readFrames(samples, floats);
      if (frames <= 0) break;
      const short* at = samples.data();
      snd_pcm_sframes_t left = frames;
      while (left > 0 && !stopRequested) {
        const snd_pcm_sframes_t written =
            snd_pcm_writei(pcm, at, static_cast<snd_pcm_uframes_t>(left));
        if (written == -EAGAIN) {
          if (stalled(lastProgress)) {
            why = "The sound device " + device + " takes no samples";
            break;
          }
          snd_pcm_wait(pcm, kPollMilliseconds);
          continue;
        }
        if (written < 0) {
          // An underrun or a suspend: the device takes samples again after this.
          if (snd_pcm_recover(pcm, static_cast<int>(written), 1) < 0) {
            why = "The sound device " + device +
                  " failed: " + snd_strerror(static_cast<int>(written));
            break;
          }
          continue;
        }
        lastProgress = Clock::now();
        at += written * channels;
        left -= written;
      }
    }
    if (stopRequested || !why.empty() || !drain(pcm)) snd_pcm_drop(pcm);
    return why;
  }

  // Lets the device play what it holds; false when a stop or the stall bound
  // came first.
  bool drain(snd_pcm_t* pcm) {
    // Not blocking, the drain only starts; the state says when it is done.
    const int rc = snd_pcm_drain(pcm);
    if (rc != -EAGAIN) return rc == 0;
    const Clock::time_point start = Clock::now();
    while (snd_pcm_state(pcm) == SND_PCM_STATE_DRAINING) {
      if (stopRequested || stalled(start)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMilliseconds / 5));
    }
    return true;
  }
};

SoundPlayer::SoundPlayer(std::string device, PlayerBounds bounds)
    : device_(std::move(device)), bounds_(bounds) {
  static const int quiet = snd_lib_error_set_handler(&quietAlsaError);
  (void)quiet;
}

SoundPlayer::~SoundPlayer() { stop(); }

bool SoundPlayer::play(const std::string& path, std::string& error) {
  stop();
  auto playback = std::make_shared<Playback>();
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
  if (gDropped.load() >= kMaxDropped) {
    error = "The sound device " + device_ + " still holds sounds that could not be stopped";
    return false;
  }
  playback->device = device_;
  playback->bounds = bounds_;
  playback->channels = info.channels;
  playback->rate = info.samplerate;
  playback->floatData = isFloatData(info);
  // The device is opened and set up on the sound's thread: ALSA's plug-ins
  // may block there (a file device that writes into a FIFO nobody reads).
  // The thread takes no signal meant for the host; a FIFO whose reader went
  // away fails its writes with EPIPE instead of killing the process.
  sigset_t all;
  sigset_t before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  bool started = true;
  try {
    std::thread([playback] { playback->run(); }).detach();
  } catch (const std::system_error& e) {
    error = std::string("Cannot start the sound: ") + e.what();
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!started) return false;
  playback_ = std::move(playback);
  return true;
}

void SoundPlayer::stop() {
  if (!playback_) return;
  std::shared_ptr<Playback> p = std::move(playback_);
  p->stopRequested = true;
  std::unique_lock<std::mutex> lock(p->mutex);
  if (!p->ended.wait_for(lock, bounds_.stopWait, [&] { return p->done; })) {
    // The thread waits in the device: it goes on alone and ends when the
    // device lets it go.
    p->dropped = true;
    ++gDropped;
    return;
  }
  if (!p->error.empty()) deviceError_ = p->error;
}

bool SoundPlayer::playing() const { return playback_ && !playback_->finished; }

std::string SoundPlayer::takeDeviceError() {
  if (playback_ && playback_->finished) {
    std::lock_guard<std::mutex> lock(playback_->mutex);
    if (playback_->done && !playback_->error.empty()) {
      deviceError_ = playback_->error;
      playback_->error.clear();
    }
  }
  std::string error = std::move(deviceError_);
  deviceError_.clear();
  return error;
}

}  // namespace zt::sound

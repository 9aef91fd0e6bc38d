// The sound layer on ALSA's file device (no sound card needed): what it
// plays is compared with the samples sox reads from the same file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "platform/sound/SoundPlayer.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TestSupport.h"

namespace zt::sound {
namespace {

using test::samplesOf;

class SoundPlayerTest : public ::testing::Test {
 protected:
  // A tone of `seconds` made by sox.
  std::string tone(const std::string& name, const std::string& seconds, const char* rate = "8000",
                   const char* channels = "1", int floatBits = 0) {
    const std::string path = dir_.file(name);
    test::writeTone(path, seconds, rate, channels, floatBits);
    return path;
  }
  std::string fileDevice() const { return "file:FILE=" + played_ + ",FORMAT=raw"; }
  bool waitUntilDone(const SoundPlayer& player) {
    return test::eventually([&] { return !player.playing(); });
  }

  test::TempDir dir_;
  std::string played_ = dir_.file("played.raw");
};

TEST_F(SoundPlayerTest, PlaysEverySampleOfTheFile) {
  // Float samples lie in [-1, 1]: unscaled they would all round to silence.
  static const struct {
    const char* rate;
    const char* channels;
    int floatBits;
  } kCases[] = {{"8000", "1", 0}, {"44100", "2", 0}, {"8000", "1", 32}, {"22050", "2", 64}};
  for (const auto& c : kCases) {
    const std::string wav =
        tone(std::string("tone") + c.rate + "_" + std::to_string(c.floatBits) + ".wav", "0.3",
             c.rate, c.channels, c.floatBits);
    SoundPlayer player(fileDevice());
    std::string error;
    ASSERT_TRUE(player.play(wav, error)) << error;
    ASSERT_TRUE(waitUntilDone(player));
    player.stop();
    EXPECT_EQ(player.takeDeviceError(), "");
    const std::string played = test::readFile(played_);
    EXPECT_EQ(played.size(), samplesOf(wav).size()) << c.rate << " " << c.floatBits;
    EXPECT_TRUE(played == samplesOf(wav)) << c.rate << " " << c.floatBits;
  }
}

TEST_F(SoundPlayerTest, ASecondPlayEndsTheFirstAndStartsAgain) {
  const std::string longTone = tone("long.wav", "30");
  const std::string shortTone = tone("short.wav", "0.2");
  SoundPlayer player(fileDevice());
  std::string error;
  ASSERT_TRUE(player.play(longTone, error)) << error;
  ASSERT_TRUE(player.play(shortTone, error)) << error;
  ASSERT_TRUE(waitUntilDone(player));
  // The device file starts anew with each sound: only the second is in it.
  EXPECT_EQ(test::readFile(played_), samplesOf(shortTone));
}

TEST_F(SoundPlayerTest, StopEndsTheSoundAndTheThreadAtOnce) {
  const std::string longTone = tone("long.wav", "120");
  {
    SoundPlayer player(fileDevice());
    std::string error;
    ASSERT_TRUE(player.play(longTone, error)) << error;
    EXPECT_TRUE(player.playing());
    player.stop();
    EXPECT_FALSE(player.playing());
    ASSERT_TRUE(player.play(longTone, error)) << error;
  }  // destroyed while playing: the thread is joined, not left running
  EXPECT_LT(test::readFile(played_).size(), samplesOf(longTone).size());
}

TEST_F(SoundPlayerTest, ErrorsLeaveSilence) {
  SoundPlayer player(fileDevice());
  std::string error;
  test::writeFile(dir_.file("not.wav"), "RIFF but nothing of a sound");
  for (const std::string& bad :
       {dir_.file("missing.wav"), dir_.file("not.wav"), dir_.path().string()}) {
    error.clear();
    EXPECT_FALSE(player.play(bad, error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
    EXPECT_FALSE(player.playing());
  }
  // A FIFO in the sound's place is refused at once, not waited at.
  const std::string fifo = dir_.file("wait.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto played = std::async(std::launch::async, [&] { return player.play(fifo, error); });
  if (played.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Lets the waiting reader go, so that the test ends.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
    played.wait();
    FAIL() << "the player waited at the FIFO";
  }
  EXPECT_FALSE(played.get());
  EXPECT_NE(error.find(fifo + ": not a regular file"), std::string::npos) << error;
  // The device is opened on the sound's thread: its failure comes after.
  SoundPlayer nowhere("no_such_alsa_device");
  EXPECT_TRUE(nowhere.play(tone("t.wav", "0.1"), error));
  nowhere.stop();
  error = nowhere.takeDeviceError();
  EXPECT_NE(error.find("no_such_alsa_device"), std::string::npos) << error;
  EXPECT_EQ(nowhere.takeDeviceError(), "");
}

TEST_F(SoundPlayerTest, ADeviceThatTakesNoSamplesHoldsNoCall) {
  // Unread: the device cannot even be set up; held: it takes 64 KiB of the
  // tone and then nothing.
  for (auto kind : {test::StuckSoundFifo::Kind::kUnread, test::StuckSoundFifo::Kind::kHeld}) {
    const bool held = kind == test::StuckSoundFifo::Kind::kHeld;
    test::StuckSoundFifo fifo(dir_.file(held ? "held.fifo" : "unread.fifo"), kind);
    const std::string wav = tone("long.wav", "30");
    std::string error;
    {
      SoundPlayer player(fifo.device(), {std::chrono::milliseconds(300)});
      for (int event = 0; event < 4; ++event) {
        // A refusal is all right once dropped sounds still wait at the device.
        EXPECT_TRUE(test::returnsWithin(5, fifo, [&] { player.play(wav, error); }))
            << held << event;
      }
      EXPECT_TRUE(test::returnsWithin(5, fifo, [&] { player.stop(); })) << held;
      EXPECT_FALSE(player.playing());
      EXPECT_TRUE(test::returnsWithin(5, fifo, [&] { player.play(wav, error); })) << held;
      // The destructor waits no longer than stop() does.
      auto* moved = new SoundPlayer(fifo.device(), {std::chrono::milliseconds(300)});
      moved->play(wav, error);
      EXPECT_TRUE(test::returnsWithin(5, fifo, [&] { delete moved; })) << held;
    }
    // Let go, the dropped sounds end and sounds play again.
    fifo.release();
    const std::string shortTone = tone("short.wav", "0.1");
    EXPECT_TRUE(test::eventually([&] {
      SoundPlayer player(fileDevice());
      return player.play(shortTone, error);
    }));
  }
}

}  // namespace
}  // namespace zt::sound

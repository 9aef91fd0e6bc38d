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
                   const char* channels = "1") {
    const std::string path = dir_.file(name);
    test::writeTone(path, seconds, rate, channels);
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
  static const struct {
    const char* rate;
    const char* channels;
  } kCases[] = {{"8000", "1"}, {"44100", "2"}};
  for (const auto& c : kCases) {
    const std::string wav = tone(std::string("tone") + c.rate + ".wav", "0.3", c.rate, c.channels);
    SoundPlayer player(fileDevice());
    std::string error;
    ASSERT_TRUE(player.play(wav, error)) << error;
    ASSERT_TRUE(waitUntilDone(player));
    player.stop();
    EXPECT_EQ(test::readFile(played_), samplesOf(wav)) << c.rate;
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
  SoundPlayer nowhere("no_such_alsa_device");
  EXPECT_FALSE(nowhere.play(tone("t.wav", "0.1"), error));
  EXPECT_NE(error.find("no_such_alsa_device"), std::string::npos) << error;
}

}  // namespace
}  // namespace zt::sound

// The sound plug-in through its real exports, playing to ALSA's file device
// (no sound card needed), with sox reading the same files as the oracle.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/StandardErrorCapture.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

using test::readFile;
using test::runTool;
using test::samplesOf;

constexpr char kSection[] = "ztopAutoWav";

class WavPluginTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(h_.ready()); }

  // The device every instance made from now on plays to.
  void useDevice(const std::string& device) {
    // WavInstance reads the device in its constructor through soundDevice, so this must precede
    // load to take effect.
    test::writeFile(h_.installation().cfg() / "common.ini", "[sound]\ndevice=" + device + "\n");
  }
  // ALSA's file plugin writes each sound's raw samples to played_ for comparison with samplesOf.
  void useFileDevice() { useDevice("file:FILE=" + played_ + ",FORMAT=raw"); }
  std::string tone(const std::string& name, const char* seconds) {
    const std::string path = h_.installation().file(name);
    test::writeTone(path, seconds);
    return path;
  }
  // The plug-in ignores both paths; any event kind plays the configured file.
  int event(EventKind kind) { return h_.event(kind, h_.installation().file(""), "/w/a.txt"); }

  test::PluginHarness h_{test::pluginPath("ztopAutoWav"), kSection};
  std::string played_ = h_.installation().file("played.raw");
};

TEST_F(WavPluginTest, EveryEventSucceedsWhateverTheSound) {
  useFileDevice();
  const std::string wav = tone("t.wav", "0.1");
  // An empty setting, a missing file and a real tone: none may make an event fail.
  for (const std::string& file : {std::string(), h_.installation().file("missing.wav"), wav}) {
    ASSERT_EQ(h_.load({{"soundfile", file}}), 0);
    for (EventKind kind : {kEventFileNew, kEventFileChange, kEventFileDelete}) {
      EXPECT_EQ(event(kind), 0) << file;
    }
    h_.unload();
  }
  EXPECT_EQ(h_.eventNotes(), "");  // it writes no annotations
}

TEST_F(WavPluginTest, ASecondEventEndsTheSoundAndPlaysItAnew) {
  useFileDevice();
  const std::string wav = tone("t.wav", "0.4");
  ASSERT_EQ(h_.load({{"soundfile", wav}}), 0);
  EXPECT_EQ(event(kEventFileNew), 0);
  EXPECT_EQ(event(kEventFileChange), 0);
  // The device file starts anew with each sound; it fills while playing.
  const std::string whole = samplesOf(wav);
  // The sizes match only once the second sound has played through, since the file starts anew with
  // it.
  EXPECT_TRUE(test::eventually([&] { return readFile(played_).size() == whole.size(); }));
  h_.unload();
  // Unload leaves the file equal to one full play of the tone.
  EXPECT_EQ(readFile(played_), whole);
}

TEST_F(WavPluginTest, UnloadWhilePlayingStopsTheSoundFirst) {
  useFileDevice();
  const std::string wav = tone("long.wav", "120");
  ASSERT_EQ(h_.load({{"soundfile", wav}}), 0);
  EXPECT_EQ(event(kEventFileNew), 0);
  h_.unload();
  // Done before reading the file so no player thread can still be writing to it.
  h_.module().unload();  // no thread may run on in the module's code
  const size_t heard = readFile(played_).size();
  // Fewer bytes than the 120-second tone shows the destructor stopped the sound rather than
  // waiting for its end.
  EXPECT_LT(heard, samplesOf(wav).size());
}

TEST_F(WavPluginTest, NoSoundDeviceIsSaidOnceAndEventsStillSucceed) {
  useDevice("no_such_alsa_device");
  const std::string wav = tone("t.wav", "0.1");
  test::StandardErrorCapture err;
  ASSERT_EQ(h_.load({{"soundfile", wav}}), 0);
  EXPECT_EQ(event(kEventFileNew), 0);
  EXPECT_EQ(event(kEventFileNew), 0);
  const std::string said = err.text();
  // The warning names the device the player was given.
  const size_t first = said.find("no_such_alsa_device");
  ASSERT_NE(first, std::string::npos) << said;
  // Searching for a second "Warning:" after the first finds none: two events gave one warning.
  EXPECT_EQ(said.find("Warning:", said.find("Warning:") + 1), std::string::npos) << said;
}

TEST_F(WavPluginTest, ADeviceThatTakesNoSamplesHoldsNoEventAndNoUnload) {
  for (auto kind : {test::StuckSoundFifo::Kind::kUnread, test::StuckSoundFifo::Kind::kHeld}) {
    const bool held = kind == test::StuckSoundFifo::Kind::kHeld;
    test::StuckSoundFifo fifo(h_.installation().file(held ? "held.fifo" : "unread.fifo"), kind);
    useDevice(fifo.device());
    const std::string wav = tone("long.wav", "30");
    ASSERT_EQ(h_.load({{"soundfile", wav}}), 0);
    // Each event ends the sound before: the first that waits at the device.
    for (EventKind kind : {kEventFileNew, kEventFileChange, kEventFileDelete, kEventFileNew}) {
      // Each event must return within 5 seconds on a device that takes no samples; the second to
      // fourth first stop the sound the one before started.
      EXPECT_TRUE(test::returnsWithin(5, fifo, [&] { EXPECT_EQ(event(kind), 0); })) << held;
    }
    // Unload, whose destructor stops the sound, is held to the same 5 seconds.
    EXPECT_TRUE(test::returnsWithin(5, fifo, [&] { h_.unload(); })) << held;
    fifo.release();
  }
}

TEST(WavPluginLinkTest, LinksNothingOfTheSupportLibrary) {
  // readelf -d prints the dynamic section, whose NEEDED entries name the shared libraries the
  // plug-in links.
  const test::ToolResult r = runTool({"readelf", "-d", test::pluginPath("ztopAutoWav")});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("libztsound"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("libztSupport"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace zt

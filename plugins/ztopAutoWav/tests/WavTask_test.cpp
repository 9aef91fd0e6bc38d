// A sound task run by the staged ztrun on a device that takes no samples:
// ALSA's file device writing into a FIFO that nobody reads, or that a reader
// holds and never reads. The events go on and the task stops at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/support/PipedChild.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class WavTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(in());
    tree_.installProgram(stageDir() / "ztrun", "ztrun");
    fs::create_directories(tree_.inst() / "plugins");
    fs::copy_file(pluginPath("ztopAutoWav"), tree_.inst() / "plugins" / "ztopAutoWav.so");
    writeTone(sound_, "30");
    tree_.writeTaskFile("[Zentorra]\r\nplugin=ztopAutoWav\r\ndirectoryToMonitor=" + in() +
                        "\r\n[mainplugin]\r\nsoundfile=" + sound_ + "\r\n");
  }

  std::string in() const { return (tree_.root() / "in").string(); }

  TempInstallation tree_{"sound", TempInstallation::Seam::kNone};
  const std::string sound_ = tree_.file("long.wav");
};

TEST_F(WavTaskTest, ADeviceThatTakesNoSamplesHoldsNoEventAndNoStop) {
  for (auto kind : {StuckSoundFifo::Kind::kUnread, StuckSoundFifo::Kind::kHeld}) {
    const bool held = kind == StuckSoundFifo::Kind::kHeld;
    StuckSoundFifo fifo(tree_.file(held ? "held.fifo" : "unread.fifo"), kind);
    tree_.writeCommonIni("[sound]\r\ndevice=" + fifo.device() + "\r\n");
    PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()},
                     {"LD_LIBRARY_PATH=" + stageDir().string()});
    ASSERT_TRUE(waitUntilWatching(child));
    for (int i = 0; i < 4; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      writeFile(fs::path(in()) / name, "x");
      // Each event is done long before the line's wait ends; one that
      // waited at the device would give no line at all. (The host may see
      // the written file as new or as changed.)
      const std::string line = nextZtrunLine(child, 15000);
      EXPECT_TRUE(line == "FILENEW " + in() + "/" + name + " done" ||
                  line == "FILECHNG " + in() + "/" + name + " done")
          << held << ": " << line;
    }
    const Clock::time_point stopped = Clock::now();
    EXPECT_EQ(child.signal(SIGINT), 0);
    EXPECT_EQ(child.wait(30000), 0) << held;
    EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(10)) << held;
    fifo.release();
  }
}

}  // namespace
}  // namespace zt::test

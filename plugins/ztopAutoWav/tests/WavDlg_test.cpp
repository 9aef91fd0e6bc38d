// The sound plug-in's dialog: its model on a real task file with a scripted
// port, and its view offscreen.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoWav/WavDlg.h"
#include "plugins/ztopAutoWav/WavView.h"
#include "tests/support/SoundFixtures.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

constexpr char kSection[] = "ztopAutoWav";

class WavDlgTest : public ::testing::Test {
 protected:
  std::string stored() const {
    return os::getProfileString(file_, kSection, "soundfile", "<none>");
  }
  // Each model reads the task file afresh at construction and plays to the ALSA null device, so no
  // sound is heard.
  CWavDlg model() { return CWavDlg(DialogSettings(file_, kSection), port_, "null"); }

  // dir_ must be declared before file_, since members are initialised in declaration order and
  // file_ is a path inside dir_.
  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(WavDlgTest, NextTakesOnlyAnExistingFile) {
  const std::string sound = dir_.file("bell.wav");
  test::writeFile(sound, "RIFF");
  // Four paths for Next: empty, a folder, a missing file and a written file; only the last may
  // close the dialog.
  static const struct {
    const char* path;  // "@" for the existing file, "/" for a folder
    bool closes;
  } kCases[] = {{"", false}, {"/", false}, {"/no/such.wav", false}, {"@", true}};
  for (const auto& c : kCases) {
    std::filesystem::remove(file_);
    port_.shown.clear();
    CWavDlg dlg = model();
    const std::string p = c.path;
    dlg.settings.soundFile = p == "@" ? sound : p == "/" ? dir_.path().string() : p;
    EXPECT_EQ(dlg.accept(), c.closes) << c.path;
    if (c.closes) {
      EXPECT_TRUE(port_.shown.empty());
      EXPECT_EQ(stored(), sound);
    } else {
      // A refusal shows exactly one message, the warning, and leaves the file unwritten.
      EXPECT_EQ(port_.texts(), std::vector<std::string>{"Invalid sound file"}) << c.path;
      EXPECT_EQ(stored(), "<none>");
    }
  }
}

TEST_F(WavDlgTest, TheChooserStartsAtTheFileOrTheMusicFolder) {
  const std::string music = dir_.file("Music");
  std::filesystem::create_directories(music);
  CWavDlg dlg = model();
  EXPECT_EQ(dlg.browseStart(music), music);
  // A missing music folder falls through to the system sounds or HOME, which must at least be a
  // folder.
  const std::string elsewhere = dlg.browseStart(dir_.file("no-music"));
  EXPECT_NE(elsewhere, dir_.file("no-music"));
  EXPECT_TRUE(std::filesystem::is_directory(elsewhere)) << elsewhere;
  // A set sound file is returned as typed, even though it does not exist.
  dlg.settings.soundFile = "/x/y.wav";
  EXPECT_EQ(dlg.browseStart(music), "/x/y.wav");
}

TEST_F(WavDlgTest, ViewShowsTheFileAndNextWritesIt) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const std::string sound = dir_.file("chime.wav");
  test::writeFile(sound, "RIFF");
  // The stored path is shown in the field because the model read it at construction.
  test::writeFile(file_, "[ztopAutoWav]\nsoundfile=/usr/share/sounds/alert.wav\n");
  CWavDlg dlg = model();
  WavView view(dlg, port_);
  auto* edit = ui::findControl<QLineEdit>(view, 14000);
  EXPECT_EQ(edit->text().toStdString(), "/usr/share/sounds/alert.wav");
  ASSERT_NE(ui::findControl<QPushButton>(view, 14001), nullptr);
  ASSERT_NE(ui::findControl<QPushButton>(view, 14002), nullptr);
  EXPECT_EQ(view.okButton()->text().toStdString(), "Next");
  EXPECT_FALSE(test::renderForReview(view, "AutoWav").empty());
  edit->setText(QString::fromStdString(sound));
  // Clicking Next goes through the model's accept, which takes the existing chime.wav and writes
  // it.
  view.okButton()->click();
  EXPECT_EQ(stored(), sound);
}

// Next on a stored task writes it back byte for byte.
TEST_F(WavDlgTest, NextWritesAStoredTaskBackAsItWas) {
  const std::string sound = dir_.file("chime.wav");
  test::writeFile(sound, "RIFF");
  // CRLF line ends and a second section test that writing the same value changes no byte of the
  // file.
  const std::string task = "[ztopAutoWav]\r\nsoundfile=" + sound + "\r\n[other]\r\nkey=1\r\n";
  test::writeFile(file_, task);
  CWavDlg dlg = model();
  EXPECT_EQ(dlg.settings.soundFile, sound);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(WavDlgTest, PlayHoldsNoDialogOnADeviceThatTakesNoSamples) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const std::string sound = dir_.file("long.wav");
  test::writeTone(sound, "30");
  // Both stuck FIFO kinds: one nobody reads and one a reader holds without reading.
  for (auto kind : {test::StuckSoundFifo::Kind::kUnread, test::StuckSoundFifo::Kind::kHeld}) {
    const bool held = kind == test::StuckSoundFifo::Kind::kHeld;
    test::StuckSoundFifo fifo(dir_.file(held ? "held.fifo" : "unread.fifo"), kind);
    // Widgets belong to this thread: a watchdog lets go of the FIFO when a
    // click hangs, so that the test ends and fails.
    std::promise<void> finished;
    std::thread watchdog([&fifo, done = finished.get_future()] {
      // After 60 seconds without finished, releasing the FIFO unblocks the player, so a hung click
      // returns and the test fails instead of hanging.
      if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) fifo.release();
    });
    const auto start = std::chrono::steady_clock::now();
    {
      auto dlg = std::make_unique<CWavDlg>(DialogSettings(file_, kSection), port_, fifo.device());
      auto view = std::make_unique<WavView>(*dlg, port_);
      ui::findControl<QLineEdit>(*view, 14000)->setText(QString::fromStdString(sound));
      auto* play = ui::findControl<QPushButton>(*view, 14002);
      // Three clicks: each must return and leave Play enabled again.
      for (int click = 0; click < 3; ++click) {
        play->click();
        EXPECT_TRUE(play->isEnabled());
      }
      // The view goes first since it holds a reference to the model.
      view.reset();
      dlg.reset();  // the model's player waits no longer than its bound
    }
    const auto took = std::chrono::steady_clock::now() - start;
    finished.set_value();
    watchdog.join();
    // Ten seconds covers all three clicks and both destructors, well under the watchdog's 60.
    EXPECT_LT(took, std::chrono::seconds(10)) << held;
    fifo.release();
  }
}

}  // namespace
}  // namespace zt

/*
 * Tests FileChangeWatch, which is armed with watchFile and watchFolder and reports through
 * changed() whether anything touched what it watches. A watch with nothing armed, one whose arming
 * failed, and one after reset() all report changed. A change, once seen, keeps being reported. The
 * second test couples it to a FileWatch host through paceFileChangeWatches. While that host lives,
 * a change shows only after the host's next look. Once the host is gone, a change shows at once.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/os/files/FileChangeWatch.h"
#include "platform/os/files/FileWatch.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

namespace fs = std::filesystem;

// In each row, dir/ holds a.ini (watched, through the link dir/b.ini to
// real/b.ini as well), other.txt and the watched folder sub/.
TEST(FileChangeWatchTest, SeesWhatTouchesTheWatchedFilesAndNothingElse) {
  using Step = std::function<void(const fs::path& root)>;
  // Each row pairs a step run on a freshly built tree with the value changed() must then return.
  static const struct {
    const char* what;
    Step step;
    bool changed;
  } kCases[] = {
      {"nothing", [](const fs::path&) {}, false},
      {"another file written", [](const fs::path& r) { test::writeFile(r / "dir/other.txt", "x"); },
       false},
      {"another file made", [](const fs::path& r) { test::writeFile(r / "dir/new.ini", "x"); },
       false},
      {"written in place", [](const fs::path& r) { test::writeFile(r / "dir/a.ini", "y"); }, true},
      {"replaced by a rename",
       [](const fs::path& r) { fs::rename(r / "dir/other.txt", r / "dir/a.ini"); }, true},
      {"removed", [](const fs::path& r) { fs::remove(r / "dir/a.ini"); }, true},
      {"moved away", [](const fs::path& r) { fs::rename(r / "dir/a.ini", r / "dir/c.ini"); }, true},
      {"made where it was missing",
       [](const fs::path& r) { test::writeFile(r / "dir/m.ini", "x"); }, true},
      {"written through a link", [](const fs::path& r) { test::writeFile(r / "real/b.ini", "z"); },
       true},
      {"mode changed",
       [](const fs::path& r) { fs::permissions(r / "dir/a.ini", fs::perms::owner_read); }, true},
      {"watched folder moved", [](const fs::path& r) { fs::rename(r / "sub", r / "sub2"); }, true},
      {"folder of the files moved", [](const fs::path& r) { fs::rename(r / "dir", r / "dir2"); },
       true},
  };
  for (const auto& c : kCases) {
    // A new temporary tree per row means a row that removes or renames something cannot disturb
    // later rows.
    test::TempDir tmp;
    const fs::path r = tmp.path();
    fs::create_directories(r / "dir");
    fs::create_directories(r / "real");
    fs::create_directories(r / "sub");
    test::writeFile(r / "dir/a.ini", "a");
    test::writeFile(r / "dir/other.txt", "o");
    test::writeFile(r / "real/b.ini", "b");
    // The "written through a link" row writes only real/b.ini, yet it must count as a change to
    // the watched name dir/b.ini.
    fs::create_symlink(r / "real/b.ini", r / "dir/b.ini");
    FileChangeWatch watch;
    EXPECT_TRUE(watch.changed()) << "nothing watched yet";
    ASSERT_TRUE(watch.watchFile((r / "dir/a.ini").string()));
    ASSERT_TRUE(watch.watchFile((r / "dir/b.ini").string()));
    // m.ini does not exist yet: watching a missing file in an existing folder succeeds, and making
    // it later counts as a change.
    ASSERT_TRUE(watch.watchFile((r / "dir/m.ini").string()));
    ASSERT_TRUE(watch.watchFolder((r / "sub").string()));
    // Arming must not itself look like a change, or the rows expecting a change would pass without
    // their step.
    EXPECT_FALSE(watch.changed()) << c.what;
    c.step(r);
    EXPECT_EQ(c.changed, watch.changed()) << c.what;
    // A change is not forgotten once it was read.
    if (c.changed) {
      EXPECT_TRUE(watch.changed()) << c.what;
    }
    // reset() drops everything watched, so the watch is back in the unarmed state that reports
    // changed.
    watch.reset();
    EXPECT_TRUE(watch.changed()) << c.what;
  }
}

// Paced by a host's FileWatch, a change is read once that watch looked again
// (changes it brought, or a wait that timed out); without pacing at once.
TEST(FileChangeWatchTest, PacedByAHostsWatchAChangeCountsFromItsNextLook) {
  test::TempDir tmp;
  const fs::path ini = tmp.path() / "cfg/a.ini";
  fs::create_directories(tmp.path() / "cfg");
  fs::create_directories(tmp.path() / "watched");
  test::writeFile(ini, "a");
  std::vector<FileWatchEvent> events;
  {
    FileWatch host;
    ASSERT_GE(host.add((tmp.path() / "watched").string()), 0);
    // From here on, a FileChangeWatch sees changes only at the points where this host looks.
    host.paceFileChangeWatches();
    FileChangeWatch watch;
    ASSERT_TRUE(watch.watchFile(ini.string()));
    EXPECT_FALSE(watch.changed());
    test::writeFile(ini, "b");
    EXPECT_FALSE(watch.changed()) << "the host has not looked since";
    // take with nothing queued returns kTimeout and is not a look, so the earlier write to the ini
    // stays unseen.
    EXPECT_EQ(FileWatchWait::kTimeout, host.take(events)) << "nothing to take is no look";
    EXPECT_FALSE(watch.changed());
    test::writeFile(tmp.path() / "watched/f", "f");
    // A write in the host's own folder gives the wait events, and that wait is the look after
    // which the ini change shows.
    ASSERT_EQ(FileWatchWait::kEvents, host.wait(5000, events));
    EXPECT_TRUE(watch.changed());

    watch.reset();
    // After reset the file must be armed again before a change to it can be seen.
    ASSERT_TRUE(watch.watchFile(ini.string()));
    EXPECT_FALSE(watch.changed());
    test::writeFile(ini, "c");
    // A zero wait with nothing pending times out at once, and it still counts as a look.
    EXPECT_EQ(FileWatchWait::kTimeout, host.wait(0, events));
    EXPECT_TRUE(watch.changed()) << "a wait that timed out is a look";
  }
  // The host was destroyed at the end of the block above, so this watch is not paced.
  FileChangeWatch watch;
  ASSERT_TRUE(watch.watchFile(ini.string()));
  EXPECT_FALSE(watch.changed());
  test::writeFile(ini, "d");
  EXPECT_TRUE(watch.changed()) << "no host paces any more";
}

TEST(FileChangeWatchTest, AFolderThatCannotBeWatchedFails) {
  test::TempDir tmp;
  FileChangeWatch watch;
  // Arming fails because the folder does not exist, and the watch is left in the state that
  // reports changed.
  EXPECT_FALSE(watch.watchFile((tmp.path() / "missing/a.ini").string()));
  EXPECT_TRUE(watch.changed());
}

}  // namespace
}  // namespace zt::os

// The unzip plug-in through its exports on a temporary installation, with
// archives made by Python's zipfile (crafted names included) and Info-ZIP zip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::CraftedEntry;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopAutoUnzip";

// Every file, folder and link below `root`, relative and sorted; folders end in "/".
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> names;
  // With the error code, a missing root makes the iterator equal the end, so the loop runs zero
  // times and the list is empty, which the tests read as nothing written.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The iterator does not follow links, so a link to a folder is listed under its bare name,
    // without the slash that a real folder gets.
    names.push_back(it->is_directory() && !it->is_symlink() ? rel + "/" : rel);
  }
  std::sort(names.begin(), names.end());
  return names;
}

class UnzipPluginTest : public ::testing::Test {
 protected:
  // Every test watches in/ and unpacks to out/, both inside the harness's temporary installation.
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("in");
    out_ = h_.installation().file("out");
    fs::create_directories(watch_);
    fs::create_directories(out_);
  }
  // emplace leaves a test's own unzipdir untouched; otherwise every load targets out_.
  int load(std::map<std::string, std::string> keys) {
    keys.emplace("unzipdir", out_);
    return h_.load(keys);
  }
  // Sends a new-file event for `zip` on the watched folder and returns the event's result.
  int fileNew(const std::string& zip) { return h_.event(kEventFileNew, watch_, zip); }

  test::PluginHarness h_{test::pluginPath("ztopAutoUnzip"), kSection};
  std::string watch_;
  std::string out_;
};

// A file cut by a kill leaves its temporary below the target; the next start
// clears it there, and only there.
TEST_F(UnzipPluginTest, AKilledRunsTemporaryIsClearedAtTheStart) {
  // The leftover sits in a subfolder of the target, so the clearing has to search below it; the
  // one beside the installation lies outside the target and has to survive.
  const std::string left = out_ + "/sub/.a.txt.AbC123.ztpart";
  const std::string beside = h_.installation().file(".b.txt.AbC123.ztpart");
  writeFile(left, "half");
  writeFile(beside, "another's");
  // Only the load runs here, with no event, so the load itself must clear the temporary.
  ASSERT_EQ(load({}), 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(beside));
}

TEST_F(UnzipPluginTest, TargetPaths) {
  static const struct {
    const char* same;
    const char* recreate;
    const char* dynamic;
    const char* zip;  // below the watched folder
    const char* expected;
  } kCases[] = {
      {"1", "1", "0", "a/b/x.zip", "a/b/docs/readme.txt"},
      {"1", "0", "0", "a/b/x.zip", "a/b/readme.txt"},
      {"0", "1", "0", "a/b/x.zip", "docs/readme.txt"},
      {"1", "1", "0", "x.zip", "docs/readme.txt"},
      {"0", "0", "0", "x.zip", "readme.txt"},
      {"1", "1", "1", "a/x.zip", "{task}/a/docs/readme.txt"},
  };
  const std::string made = h_.installation().file("made.zip");
  // One archive holds a folder entry and a file inside it; each case copies it into place.
  test::craftZip(made, {{"docs/", "", ""}, {"docs/readme.txt", "hello", ""}});
  // For example, with same=1 and recreate=1, a/b/x.zip puts docs/readme.txt under out/a/b/docs;
  // recreate=0 drops docs/, and same=0 drops a/b/.
  for (const auto& c : kCases) {
    // Each case starts from an empty target, so a file left by an earlier case cannot make a later
    // one pass.
    fs::remove_all(out_);
    fs::create_directories(out_);
    const std::string zip = watch_ + "/" + c.zip;
    fs::create_directories(fs::path(zip).parent_path());
    fs::copy_file(made, zip, fs::copy_options::overwrite_existing);
    // With dynamic naming the folder gains a {taskname} tag, which the last case expects to be
    // replaced by the installation's task name.
    ASSERT_EQ(load({{"usesamesubfolder", c.same},
                    {"recreatezippaths", c.recreate},
                    {"dynamicnaming", c.dynamic},
                    {"unzipdir", out_ + (*c.dynamic == '1' ? "/{taskname}" : "")}}),
              0);
    EXPECT_EQ(fileNew(zip), 0);
    std::string expected = c.expected;
    // rfind at position 0 tests for the prefix; its six characters are swapped for the real task
    // name.
    if (expected.rfind("{task}", 0) == 0) expected.replace(0, 6, h_.installation().task());
    EXPECT_EQ(readFile(out_ + "/" + expected), "hello")
        << c.zip << " " << c.same << c.recreate << "\n"
        << h_.eventNotes();
    // No case sets deletezip, and its default is 0, so the zip must remain.
    EXPECT_TRUE(fs::exists(zip));
  }
}

TEST_F(UnzipPluginTest, ArchivesOfInfoZipWithFoldersAndNames) {
  const std::string src = h_.installation().file("src");
  writeFile(src + "/top.txt", "top");
  writeFile(src + "/sub/deep/ünï.txt", "deep");
  fs::create_directories(src + "/empty");
  // zip runs from inside src, so the stored names are relative and include the empty folder and a
  // non-ASCII name.
  const test::ToolResult made =
      test::runTool({"sh", "-c", "cd '" + src + "' && zip -qr '" + watch_ + "/z.zip' ."});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  ASSERT_EQ(load({{"usesamesubfolder", "0"}, {"deletezip", "1"}}), 0);
  EXPECT_EQ(fileNew(watch_ + "/z.zip"), 0);
  // The empty folder comes out as a folder, and each parent folder is a line of its own.
  EXPECT_EQ(treeOf(out_), (std::vector<std::string>{"empty/", "sub/", "sub/deep/",
                                                    "sub/deep/ünï.txt", "top.txt"}));
  EXPECT_EQ(readFile(out_ + "/sub/deep/ünï.txt"), "deep");
  EXPECT_FALSE(fs::exists(watch_ + "/z.zip"));
  EXPECT_EQ(h_.countNotes(2, "Zip file deleted"), 1) << h_.eventNotes();
}

TEST_F(UnzipPluginTest, NamesLeadingOutsideAreRefused) {
  const std::string outside = h_.installation().file("outside");
  fs::create_directories(outside);
  const std::string zip = watch_ + "/evil.zip";
  // Two names climb out, two are absolute or carry a drive, one entry is a link to a folder
  // outside, one tries to write through that link, and the last uses a backslash but stays inside.
  test::craftZip(zip, {{"../evil", "x", ""},
                       {"/abs", "x", ""},
                       {"C:\\x", "x", ""},
                       {"a\\..\\..\\b", "x", ""},
                       {"link", "", outside},
                       {"link/through", "x", ""},
                       {"fine\\ok.txt", "ok", ""}});
  ASSERT_EQ(load({{"usesamesubfolder", "0"}, {"deletezip", "1"}}), 0);
  EXPECT_EQ(fileNew(zip), 0);
  // The link entry is no link: the file after it lands in a real folder.
  EXPECT_EQ(treeOf(out_),
            (std::vector<std::string>{"fine/", "fine/ok.txt", "link/", "link/through"}));
  // Nothing reached the link's target, the installation's parent or the file system root.
  EXPECT_TRUE(treeOf(outside).empty());
  EXPECT_FALSE(fs::exists(h_.installation().file("evil")));
  EXPECT_FALSE(fs::exists("/abs"));
  // The four refused names are ../evil, /abs, C:\x and a\..\..\b; the link entry has its own note.
  EXPECT_EQ(h_.countNotes(1, "Zip entry % refused%"), 4) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(0, "symbolic link%"), 1) << h_.eventNotes();
  // What was not unpacked stays in the zip.
  EXPECT_TRUE(fs::exists(zip));
  // Some entries were not unpacked, so the zip is kept even with deletezip set, and a note says
  // so.
  EXPECT_EQ(h_.countNotes(1, "Not every entry%kept"), 1) << h_.eventNotes();
}

// A zip titled ".." (named "...zip") makes "{filetitle}" climb out of the
// target folder.
TEST_F(UnzipPluginTest, ADynamicNameStaysInTheTargetFolder) {
  // The title of "...zip" is "..", so {filetitle} turns out/{filetitle} into out/.., the target's
  // parent.
  const std::string zip = watch_ + "/...zip";
  test::craftZip(zip, {{"escaped.txt", "x", ""}});
  ASSERT_EQ(load({{"usesamesubfolder", "0"},
                  {"dynamicnaming", "1"},
                  {"deletezip", "1"},
                  {"unzipdir", out_ + "/{filetitle}"}}),
            0);
  EXPECT_EQ(fileNew(zip), 0);
  EXPECT_FALSE(fs::exists(h_.installation().file("escaped.txt")));
  // The whole event is refused: no entry is written, the zip is kept despite deletezip, and one
  // note names both the target and out_.
  EXPECT_TRUE(treeOf(out_).empty());
  EXPECT_TRUE(fs::exists(zip));
  EXPECT_EQ(h_.countNotes(1, "Target %/../ lies outside the target directory " + out_ + "%"), 1)
      << h_.eventNotes();
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched or the target folder plants.
TEST_F(UnzipPluginTest, NoZipIsReadThroughALinkOfAnotherOwner) {
  // Giving a link another owner needs root, so the test is skipped otherwise.
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string outside = h_.installation().file("outside");
  test::craftZip(outside + "/secret.zip", {{"secret.txt", "root only", ""}});
  // Only root can read the zip, so reading it through a link of another owner would hand that
  // owner what they cannot read.
  fs::permissions(outside + "/secret.zip", fs::perms::owner_read);
  test::plantLinkOfAnotherOwner(outside + "/secret.zip", watch_ + "/stolen.zip");
  test::plantLinkOfAnotherOwner(outside, watch_ + "/dir");
  ASSERT_EQ(load({{"usesamesubfolder", "1"}, {"deletezip", "1"}}), 0);

  // Neither through a link to the file nor through one to its folder.
  for (const char* relative : {"stolen.zip", "dir/secret.zip"}) {
    EXPECT_EQ(fileNew(watch_ + "/" + relative), 0);
    EXPECT_EQ(h_.countNotes(0, "Can not open zip file: %symbolic link of another owner%"), 1)
        << h_.eventNotes();
  }
  EXPECT_TRUE(treeOf(out_).empty());
  EXPECT_TRUE(fs::exists(outside + "/secret.zip"));
  // The link itself stays: what could not be opened is not deleted.
  EXPECT_TRUE(fs::is_symlink(watch_ + "/stolen.zip"));
}

TEST_F(UnzipPluginTest, NothingIsWrittenThroughAFolderLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(load({{"usesamesubfolder", "1"}, {"deletezip", "1"}}), 0);
  const std::string victim = h_.installation().file("victim");
  fs::create_directories(victim + "/deep");
  // out/sub, where same-subfolder maps watch/sub, is a link into victim owned by another account.
  test::plantLinkOfAnotherOwner(victim, out_ + "/sub");
  const std::string zip = watch_ + "/sub/x.zip";
  fs::create_directories(watch_ + "/sub");
  test::craftZip(zip, {{"planted.txt", "x", ""}, {"deep/planted.txt", "x", ""}});
  EXPECT_EQ(fileNew(zip), 0);
  // victim holds only its own deep/ folder, so neither entry landed through the link.
  EXPECT_EQ(treeOf(victim), std::vector<std::string>{"deep/"}) << h_.eventNotes();
  // One error note for each of the two entries.
  EXPECT_EQ(h_.countNotes(0, "%Error Code: 681%"), 2) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(zip));
}

// The task's file rights are set once every entry is written. A folder of
// another account below the target, swapped for its link meanwhile, must not
// take them to the files of the same names where the link leads.
TEST_F(UnzipPluginTest, FileRightsGoThroughNoFolderSwappedForALinkMeanwhile) {
  ZT_SKIP_UNLESS_ROOT("to give folders and links another owner");
  const std::string victim = h_.installation().file("victim");
  writeFile(victim + "/shadow", "root only");
  fs::permissions(victim + "/shadow", fs::perms::owner_read | fs::perms::owner_write);
  // out/x, where same-subfolder maps watch/x, is given to another account.
  const std::string theirs = out_ + "/x";
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  // A long second entry keeps the event busy while the link is put in place.
  const std::string zip = watch_ + "/x/evil.zip";
  fs::create_directories(watch_ + "/x");
  // Python writes a small shadow entry first, then 64 MiB of zeros deflated, which is small in the
  // zip but slow to write out.
  const test::ToolResult made =
      test::runTool({"python3", "-c",
                     "import sys, zipfile\n"
                     "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                     "    z.writestr('shadow', 'planted')\n"
                     "    z.writestr('zeros', bytes(64 << 20))\n",
                     zip});
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // h_.load is called directly so the task file can also carry the security section; load() would
  // add only the keys.
  ASSERT_EQ(h_.load({{"unzipdir", out_}, {"usesamesubfolder", "1"}},
                    "[ZentorraSecurity]\nfileSecurityOption=0\n"),
            0);

  // Ready beside the folder, so that the swap is one exchange of the two
  // names: the folder is never missing meanwhile.
  test::plantLinkOfAnotherOwner(victim, theirs + ".moved");
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // inotify reports names created in or moved into out/x, and the pipe tells the watcher thread to
  // stop once the event has returned.
  ASSERT_GE(::inotify_add_watch(watch, theirs.c_str(), IN_MOVED_TO | IN_CREATE), 0);
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  bool swapped = false;
  bool secondWritten = false;
  std::thread swapper([&] {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      struct pollfd fds[2] = {{watch, POLLIN, 0}, {done[0], POLLIN, 0}};
      // poll waits without a time limit; if the pipe is readable, the event ended without the
      // trigger and the thread gives up.
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      // One read can hold several records, each one a header followed by its name of e->len bytes.
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof *e + e->len);
        // The second entry's temporary: the first is written by then.
        if (e->len == 0 || std::string(e->name).rfind(".zeros.", 0) != 0) continue;
        // RENAME_EXCHANGE swaps the two names in one step: out/x becomes the link into victim, and
        // the real folder moves to x.moved.
        swapped = ::renameat2(AT_FDCWD, theirs.c_str(), AT_FDCWD, (theirs + ".moved").c_str(),
                              RENAME_EXCHANGE) == 0;
        // If zeros already exists in the real folder, the second entry finished before the swap,
        // and the run proves nothing.
        secondWritten = fs::exists(theirs + ".moved/zeros");
        return;
      }
    }
  });
  EXPECT_EQ(fileNew(zip), 0);
  // Wakes the watcher in case the trigger never came, so join cannot hang.
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  swapper.join();
  ::close(done[0]);
  ::close(done[1]);
  ::close(watch);

  // A machine too busy for the swap to come in time proves nothing either way.
  if (!swapped || secondWritten) GTEST_SKIP() << "the link came too late";
  // The first entry was written into the real folder before the swap.
  EXPECT_EQ(readFile(theirs + ".moved/shadow"), "planted");
  struct stat st {};
  ASSERT_EQ(::stat((victim + "/shadow").c_str(), &st), 0);
  // victim/shadow keeps mode 0600 and its content: the rights did not follow the link, and a
  // warning is logged in their place.
  EXPECT_EQ(st.st_mode & 07777, 0600u) << h_.runNotes();
  EXPECT_EQ(readFile(victim + "/shadow"), "root only");
  EXPECT_NE(h_.runNotes().find("W:Could not apply security attributes: 681 - "), std::string::npos)
      << h_.runNotes();
}

TEST_F(UnzipPluginTest, ReplacedFilesAreNormalFilesOfTheirOwner) {
  writeFile(out_ + "/ro.txt", "old");
  fs::permissions(out_ + "/ro.txt", fs::perms::owner_read);
  const std::string zip = watch_ + "/m.zip";
  // ro.txt comes read-only (0444), and tool comes with setuid and execute bits (04755).
  test::craftZip(zip, {{"ro.txt", "new", "", 0444}, {"tool", "#!/bin/sh\n", "", 04755}});
  ASSERT_EQ(load({}), 0);
  EXPECT_EQ(fileNew(zip), 0);
  EXPECT_EQ(readFile(out_ + "/ro.txt"), "new");
  // The existing read-only file is removed before the new one takes its name, and this is noted
  // once.
  EXPECT_EQ(h_.countNotes(2, "Removing existing file"), 1) << h_.eventNotes();
  // Whatever modes the zip stored, both files end up writable by their owner, with no setuid or
  // execute bit.
  for (const char* name : {"ro.txt", "tool"}) {
    struct stat st {};
    ASSERT_EQ(stat((out_ + "/" + name).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR) << name;
    EXPECT_EQ(st.st_mode & (S_ISUID | S_IXUSR | S_IXGRP | S_IXOTH), 0u) << name;
  }
}

TEST_F(UnzipPluginTest, DamagedEntryKeepsTheOldFileAndTheZip) {
  writeFile(out_ + "/bad.txt", "the old one");
  const std::string zip = watch_ + "/d.zip";
  test::craftZip(
      zip, {{"good1.txt", "first", ""}, {"bad.txt", "BROKENDATA", ""}, {"good2.txt", "last", ""}});
  // Stored uncompressed: changing the data breaks its checksum.
  std::string bytes = readFile(zip);
  // Changing one byte of the stored data fails that entry's check while the rest of the archive
  // still opens.
  const size_t at = bytes.find("BROKENDATA");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'X';
  writeFile(zip, bytes);

  ASSERT_EQ(load({{"deletezip", "1"}}), 0);
  EXPECT_EQ(fileNew(zip), 0);
  EXPECT_EQ(readFile(out_ + "/good1.txt"), "first");
  EXPECT_EQ(readFile(out_ + "/good2.txt"), "last");
  // The old bad.txt stays, and no temporary is left behind: the tree holds only the three names.
  EXPECT_EQ(readFile(out_ + "/bad.txt"), "the old one");
  EXPECT_EQ(treeOf(out_), (std::vector<std::string>{"bad.txt", "good1.txt", "good2.txt"}));
  // A failed entry keeps the zip despite deletezip.
  EXPECT_TRUE(fs::exists(zip));
  // The damaged entry is the only note of this kind in the whole event.
  EXPECT_EQ(h_.countNotes(0, "%"), 1) << h_.eventNotes();
}

// Two entries that land on one name: the later one is the file, and the zip,
// the only place the earlier one is left, is kept.
TEST_F(UnzipPluginTest, EntriesUnderOneNameKeepTheZip) {
  // In the first case, two folders' readme.txt meet under one name because paths are not
  // recreated; in the second, the same name appears twice in the zip.
  static const struct {
    const char* recreate;
    std::vector<CraftedEntry> entries;
    const char* name;
  } kCases[] = {
      {"0", {{"d1/readme.txt", "one", ""}, {"d2/readme.txt", "two", ""}}, "readme.txt"},
      {"1", {{"docs/a.txt", "one", ""}, {"docs/a.txt", "two", ""}}, "docs/a.txt"},
  };
  for (const auto& c : kCases) {
    fs::remove_all(out_);
    fs::create_directories(out_);
    const std::string zip = watch_ + "/dup.zip";
    test::craftZip(zip, c.entries);
    ASSERT_EQ(load({{"recreatezippaths", c.recreate}, {"deletezip", "1"}}), 0);
    EXPECT_EQ(fileNew(zip), 0);
    // The later entry wins, and the zip is kept because the earlier one survives only there.
    EXPECT_EQ(readFile(out_ + "/" + c.name), "two") << c.name;
    EXPECT_TRUE(fs::exists(zip)) << c.name << "\n" << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(1, "Zip entry % replaces an earlier entry of the same zip at %"), 1)
        << h_.eventNotes();
  }
}

// Another zip put under the name while the first is unpacked is not deleted
// with it: none of its entries was written.
TEST_F(UnzipPluginTest, AZipReplacedWhileUnpackedIsKept) {
  const std::string zip = watch_ + "/r.zip";
  // An 8 MiB entry keeps the unpacking busy long enough for the zip to be replaced.
  test::craftZip(zip, {{"big.bin", std::string(8 << 20, 'a'), ""}});
  const std::string second = h_.installation().file("second.zip");
  test::craftZip(second, {{"new.txt", "only here", ""}});
  ASSERT_EQ(load({{"deletezip", "1"}}), 0);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The first name created in out/ marks that unpacking has begun.
  ASSERT_GE(inotify_add_watch(watch, out_.c_str(), IN_CREATE), 0);
  std::atomic<bool> tooLate{false};
  std::thread replacer([&] {
    pollfd p{watch, POLLIN, 0};
    // The thread waits up to 10 s; if nothing was created, or big.bin is already complete, the
    // replacement comes too late.
    if (poll(&p, 1, 10000) != 1 || fs::exists(out_ + "/big.bin")) tooLate = true;
    std::error_code ec;
    // The second zip takes the name of the one being unpacked.
    fs::rename(second, zip, ec);
    if (ec || fs::exists(out_ + "/big.bin")) tooLate = true;
  });
  EXPECT_EQ(fileNew(zip), 0);
  replacer.join();
  ::close(watch);
  // The test is skipped rather than failed when the timing did not hold.
  if (tooLate) GTEST_SKIP() << "the zip was replaced after it was unpacked";
  EXPECT_EQ(readFile(out_ + "/big.bin").size(), 8u << 20);
  // The zip now under r.zip is the second one, untouched even though deletezip is set.
  EXPECT_EQ(test::zipEntryNames(zip), std::vector<std::string>{"new.txt"}) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Zip file % changed while it was unpacked, it is kept"), 1)
      << h_.eventNotes();
}

TEST_F(UnzipPluginTest, NotAZipWritesNothing) {
  const std::string zip = watch_ + "/fake.zip";
  // Plain text under a .zip name fails to open, so nothing is written and the file survives
  // despite deletezip.
  writeFile(zip, "this is no archive");
  ASSERT_EQ(load({{"deletezip", "1"}}), 0);
  EXPECT_EQ(fileNew(zip), 0);
  EXPECT_EQ(h_.countNotes(0, "Can not open zip file: %"), 1) << h_.eventNotes();
  EXPECT_TRUE(treeOf(out_).empty());
  EXPECT_EQ(readFile(zip), "this is no archive");
}

TEST_F(UnzipPluginTest, ConfigureWithoutDisplayWritesNothing) {
  ASSERT_EQ(load({{"deletezip", "1"}}), 0);
  const std::string before = readFile(h_.configPath());
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  EXPECT_EQ(h_.exports().configure(h_.instance(), h_.configPath().c_str(), kSection), -1);
  EXPECT_EQ(readFile(h_.configPath()), before);
}

}  // namespace
}  // namespace zt

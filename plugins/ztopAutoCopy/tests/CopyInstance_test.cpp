// The copy plug-in through its real exports, on a temporary installation with
// a task file, a CTaskConfig read from it and a real history database.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/StandardErrorCapture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "tests/support/seams/TestClock.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopAutoCopy";

// Sets a file's last-write time to `seconds` after the epoch.
void setModified(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A folder on another file system than the temporary folder (tmpfs), removed
// with its content.
class ShmDir {
 public:
  ShmDir() {
    char pattern[] = "/dev/shm/zt-copy-XXXXXX";
    if (mkdtemp(pattern)) path_ = pattern;
  }
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  ShmDir(const ShmDir&) = delete;
  ShmDir& operator=(const ShmDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// One task with its database and a run; the plug-in loaded from the build.
class CopyPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = tree().file("watch");
    target_ = tree().file("target");
    fs::create_directories(watch_);
    fs::create_directories(target_);
  }
  void TearDown() override { os::clearFaults(); }

  const test::TempInstallation& tree() const { return h_.installation(); }
  const PluginExports& exports() const { return h_.exports(); }
  PluginInstance instance() const { return h_.instance(); }

  // Writes the plug-in's section and loads a fresh instance with it.
  int load(const std::map<std::string, std::string>& keys) {
    return h_.load(keys, "[ZentorraSecurity]\r\nfileSecurityOption=3\r\n");
  }
  // Loads a static configuration below target_ with `keys` added.
  void loadStatic(std::map<std::string, std::string> keys = {}) {
    keys.emplace("targetdirectory", target_);
    ASSERT_EQ(load(keys), 0);
  }

  int64_t beginEvent(const std::string& path) { return h_.beginEvent(path); }
  int fileNew(const std::string& path, const std::string& monitored = "") {
    return h_.event(kEventFileNew, monitored.empty() ? watch_ : monitored, path);
  }
  std::string eventNotes(int level = -1) { return h_.eventNotes(level); }
  int countNotes(int level, const std::string& like) { return h_.countNotes(level, like); }
  std::string runNotes() { return h_.runNotes(); }
  std::string errorMessage() { return h_.errorMessage(); }

  // Runs FILENEW of `source` (which must copy slowly) while another writer
  // makes `target` with `content` once the copy's temporary is there; false
  // when the event's result is not `expected` or the writer never saw the
  // temporary.
  bool copyWhilePlanting(const std::string& source, const std::string& target,
                         const std::string& content, int expected = 0) {
    std::atomic<bool> planted{false};
    std::thread other([&] {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (std::chrono::steady_clock::now() < giveUp) {
        for (const std::string& name : namesIn(target_)) {
          if (name.size() > 7 && name.compare(name.size() - 7, 7, ".ztpart") == 0) {
            writeFile(target, content);
            planted = true;
            return;
          }
        }
        std::this_thread::yield();
      }
    });
    const int result = fileNew(source);
    other.join();
    EXPECT_EQ(result, expected) << eventNotes();
    return result == expected && planted;
  }

  test::PluginHarness h_{test::pluginPath("ztopAutoCopy"), kSection};
  std::string watch_;
  std::string target_;
};

TEST_F(CopyPluginTest, StaticTargetPaths) {
  static const struct {
    bool trailingSeparator;
    const char* createdir;
    const char* relative;
    const char* expected;  // below the target directory
  } kCases[] = {
      {false, "1", "s/f.txt", "s/f.txt"},
      {true, "1", "s/f.txt", "s/f.txt"},
      {false, "1", "a/b/c/g.txt", "a/b/c/g.txt"},
      {false, "0", "s/h.txt", "h.txt"},
      {true, "0", "i.txt", "i.txt"},
      {false, "1", "back\\slash.txt", "back\\slash.txt"},
  };
  loadStatic();
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"targetdirectory", target_}, {"createdir", c.createdir}}), 0) << c.relative;
    const std::string source = watch_ + "/" + c.relative;
    writeFile(source, c.relative);
    EXPECT_EQ(fileNew(source, c.trailingSeparator ? watch_ + "/" : watch_), 0) << c.relative;
    EXPECT_EQ(readFile(target_ + "/" + c.expected), c.relative) << c.relative;
    EXPECT_EQ(countNotes(2, "%copied to " + target_ + "/" + c.expected), 1) << eventNotes();
  }
}

// A target's folders are made when the copy needs them; a file where one of
// them should be fails the event with the reason and stays as it was.
TEST_F(CopyPluginTest, AFileInPlaceOfATargetFolderFailsTheEvent) {
  loadStatic();
  writeFile(target_ + "/s", "a file");
  const std::string source = watch_ + "/s/f.txt";
  writeFile(source, "x");
  EXPECT_EQ(fileNew(source), 1);
  EXPECT_NE(errorMessage().find("Could not create directory " + target_ + "/s\n"),
            std::string::npos)
      << errorMessage();
  EXPECT_EQ(readFile(target_ + "/s"), "a file");
  EXPECT_EQ(countNotes(2, "%copied to%"), 0) << eventNotes();
}

TEST_F(CopyPluginTest, DynamicTargetPaths) {
  static const struct {
    const char* templ;  // after the target directory
    const char* isdir;
    const char* expected;  // {task} and {run} stand for the values
  } kCases[] = {
      {"/{taskname}.copy", "0", "/{task}.copy"},
      {"/d/{runnumber}", "1", "/d/{run}/f.txt"},
      {"/e/{runnumber}/", "1", "/e/{run}/f.txt"},
      {"/plain/x.bin", "0", "/plain/x.bin"},
  };
  const std::string source = watch_ + "/s/f.txt";
  writeFile(source, "data");
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"usedynamicname", "1"},
                    {"dynamicisdir", c.isdir},
                    {"dynamictemplate", target_ + c.templ}}),
              0)
        << c.templ;
    std::string expected = target_ + c.expected;
    expected = std::regex_replace(expected, std::regex("\\{task\\}"), tree().task());
    expected =
        std::regex_replace(expected, std::regex("\\{run\\}"), std::to_string(getCurrentRun()));
    EXPECT_EQ(fileNew(source), 0) << c.templ;
    EXPECT_EQ(readFile(expected), "data") << c.templ << " " << expected;
    EXPECT_EQ(countNotes(2, "Copying to " + expected), 1) << eventNotes();
  }
}

// A template's fixed folder inside the watched tree is named to the host as
// a static target is, or the copies come back as new files and are copied
// on into ever deeper folders.
TEST_F(CopyPluginTest, ATemplateFolderInsideTheWatchedTreeIsNotWatched) {
  static const struct {
    std::string templ;
    std::string unwatched;
  } kCases[] = {
      {"/copies/{relativedir}/{filename}", "/copies"},
      {"/copies/{year}/", "/copies"},
      // The watched folder itself, or the folder above it, stays watched.
      {"/{relativedir}/x", ""},
      {"{filename}", ""},
  };
  for (const auto& c : kCases) {
    delCommData(kDoNotMonitorKey);
    delCommData(kDoNotMonitorSubKey);
    ASSERT_EQ(h_.load({{"usedynamicname", "1"}, {"dynamictemplate", watch_ + c.templ}},
                      "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n"),
              0)
        << c.templ;
    char folder[4096] = {};
    char sub[8] = {};
    getCommData(kDoNotMonitorKey, folder, sizeof folder);
    getCommData(kDoNotMonitorSubKey, sub, sizeof sub);
    EXPECT_EQ(folder, c.unwatched.empty() ? "" : watch_ + c.unwatched) << c.templ;
    EXPECT_EQ(std::string(sub), c.unwatched.empty() ? "" : "1") << c.templ;
  }
}

TEST_F(CopyPluginTest, LoadConfigurationChecksTheTargetDirectory) {
  writeFile(tree().file("plainfile"), "x");
  static const struct {
    const char* name;
    const char* error;  // start of the error text
  } kCases[] = {
      {"missing", "Error Code: 2\n"},
      {"missing/deeper", "Error Code: 3\n"},
      {"plainfile", "Target directory is not a directory ("},
  };
  for (const auto& c : kCases) {
    test::StandardErrorCapture capture;
    EXPECT_EQ(load({{"targetdirectory", tree().file(c.name)}}), -1) << c.name;
    EXPECT_EQ(errorMessage().rfind(c.error, 0), 0u) << c.name << ": " << errorMessage();
    // On standard error as one line.
    EXPECT_NE(capture.text().find(std::regex_replace(c.error, std::regex("\n"), "\\x0a")),
              std::string::npos)
        << capture.text();
  }
  EXPECT_NE(runNotes().find("E:Target directory is not a directory"), std::string::npos)
      << runNotes();
}

TEST_F(CopyPluginTest, ExistingFileRules) {
  static const struct {
    const char* existing;
    const char* keepext;
    int result;
    const char* target;   // content of f.txt afterwards
    const char* renamed;  // pattern of the renamed old file, "" for none
  } kCases[] = {
      {"0", "0", 0, "new", "f\\.txt\\.\\d{14}"},
      {"0", "1", 0, "new", "f\\.\\d{14}\\.txt"},
      {"1", "0", 0, "new", "f\\.txt\\.OLD"},
      {"1", "1", 0, "new", "f\\.OLD\\.txt"},
      {"2", "0", 0, "new", ""},
      {"3", "0", 0, "old", ""},
      {"9", "0", -1, "old", ""},
      {"-1", "0", -1, "old", ""},
  };
  int row = 0;
  for (const auto& c : kCases) {
    const std::string dir = target_ + "/" + std::to_string(++row);
    fs::create_directories(dir);
    writeFile(dir + "/f.txt", "old");
    // An older renamed copy is replaced.
    writeFile(dir + "/f.OLD.txt", "older");
    writeFile(dir + "/f.txt.OLD", "older");
    ASSERT_EQ(load({{"targetdirectory", dir},
                    {"createdir", "0"},
                    {"existing", c.existing},
                    {"keepextension", c.keepext}}),
              0);
    const std::string source = watch_ + "/f.txt";
    writeFile(source, "new");
    EXPECT_EQ(fileNew(source), c.result) << c.existing << c.keepext;
    EXPECT_EQ(readFile(dir + "/f.txt"), c.target) << c.existing << c.keepext;
    int renamed = 0;
    for (const std::string& name : namesIn(dir)) {
      if (name == "f.txt") continue;
      const bool isRenamed = *c.renamed && std::regex_match(name, std::regex(c.renamed));
      EXPECT_EQ(readFile(dir + "/" + name), isRenamed ? "old" : "older")
          << c.existing << c.keepext << " " << name;
      renamed += isRenamed;
    }
    EXPECT_EQ(renamed, *c.renamed ? 1 : 0) << c.existing << c.keepext;
    if (*c.renamed) {
      EXPECT_EQ(countNotes(2, "Existing file %renamed to %"), 1) << eventNotes();
    }
    if (std::string(c.existing) == "3") {
      EXPECT_EQ(eventNotes(), "");
    }
    if (c.result == -1) {
      EXPECT_EQ(errorMessage(), "invalid action for existing files.");
    }
  }
}

// The date/time suffix is the local time of the system's clock.
TEST_F(CopyPluginTest, RenameSuffixComesFromTheClock) {
  test::ScopedTimeZone zone("UTC");
  os::setClockForTesting([] { return os::Timestamp{1357866119, 0}; });  // 2013-01-11 01:01:59
  loadStatic({{"createdir", "0"}, {"existing", "0"}});
  writeFile(target_ + "/f.txt", "old");
  writeFile(watch_ + "/f.txt", "new");
  EXPECT_EQ(fileNew(watch_ + "/f.txt"), 0);
  os::resetClockForTesting();
  EXPECT_EQ(readFile(target_ + "/f.txt.20130111010159"), "old");
  EXPECT_EQ(readFile(target_ + "/f.txt"), "new");
}

// Versions that follow each other within a second each keep a dated name of
// their own; with a clock that stands still the rename fails instead of
// replacing the version renamed before.
TEST_F(CopyPluginTest, EveryDatedVersionKeepsItsOwnName) {
  loadStatic({{"createdir", "0"}, {"existing", "0"}});
  const std::string source = watch_ + "/f.txt";
  for (const char* version : {"v1", "v2", "v3", "v4"}) {
    writeFile(source, version);
    EXPECT_EQ(fileNew(source), 0) << version << "\n" << eventNotes();
  }
  std::vector<std::string> kept;
  for (const std::string& name : namesIn(target_)) kept.push_back(readFile(target_ + "/" + name));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"v1", "v2", "v3", "v4"}));
  EXPECT_EQ(readFile(target_ + "/f.txt"), "v4");

  test::ScopedTimeZone zone("UTC");
  os::setClockForTesting([] { return os::Timestamp{1357866119, 0}; });  // 2013-01-11 01:01:59
  writeFile(target_ + "/f.txt.20130111010159", "earlier");
  writeFile(source, "v5");
  EXPECT_EQ(fileNew(source), 1);
  os::resetClockForTesting();
  EXPECT_EQ(readFile(target_ + "/f.txt.20130111010159"), "earlier");
  EXPECT_EQ(readFile(target_ + "/f.txt"), "v4");
  EXPECT_NE(errorMessage().find("Could not rename file from"), std::string::npos);
}

// A renaming rule meets the target as the copy is put in place: one that
// another writer makes while the copy runs is renamed away, not replaced.
TEST_F(CopyPluginTest, ATargetMadeWhileTheCopyRunsIsRenamedNotReplaced) {
  loadStatic({{"createdir", "0"}, {"existing", "1"}, {"slowcopy", "1"}});
  const std::string source = watch_ + "/f.txt";
  writeFile(source, std::string(40 << 20, 'n'));
  ASSERT_TRUE(copyWhilePlanting(source, target_ + "/f.txt", "planted"));
  EXPECT_EQ(readFile(target_ + "/f.txt.OLD"), "planted");
  EXPECT_EQ(fs::file_size(target_ + "/f.txt"), 40u << 20);
  EXPECT_EQ(countNotes(2, "Existing file %renamed to %"), 1) << eventNotes();
}

// The rules that may keep a target find none before the copy: one made while
// it runs is newer than the source and is kept, not copied over.
TEST_F(CopyPluginTest, ATargetMadeWhileTheCopyRunsIsKeptByTheRulesThatKeep) {
  for (const char* rule : {"3", "4"}) {
    loadStatic({{"createdir", "0"}, {"existing", rule}, {"slowcopy", "1"}});
    const std::string source = watch_ + "/f.txt";
    writeFile(source, std::string(40 << 20, 'n'));
    setModified(source, 1000000000);
    fs::remove(target_ + "/f.txt");
    ASSERT_TRUE(copyWhilePlanting(source, target_ + "/f.txt", "planted")) << rule;
    EXPECT_TRUE(readFile(target_ + "/f.txt") == "planted") << rule;
    EXPECT_EQ(namesIn(target_), std::vector<std::string>{"f.txt"}) << rule;
  }
}

TEST_F(CopyPluginTest, OverwriteOnlyAnOlderTarget) {
  static const struct {
    time_t targetTime;
    const char* content;  // of the target afterwards
  } kCases[] = {
      {1000000000 - 60, "new"},
      {1000000000, "old"},
      {1000000000 + 60, "old"},
  };
  loadStatic({{"existing", "4"}});
  const std::string source = watch_ + "/f.txt";
  const std::string target = target_ + "/f.txt";
  for (const auto& c : kCases) {
    writeFile(source, "new");
    setModified(source, 1000000000);
    writeFile(target, "old");
    setModified(target, c.targetTime);
    EXPECT_EQ(fileNew(source), 0) << c.targetTime;
    EXPECT_EQ(readFile(target), c.content) << c.targetTime;
    EXPECT_EQ(countNotes(2, "Target file is older than detected file%"),
              std::string(c.content) == "new" ? 1 : 0)
        << c.targetTime;
  }
  // The copy kept the source's time: a second event copies nothing.
  writeFile(target, "gone");
  writeFile(source, "again");
  EXPECT_EQ(fileNew(source), 0);
  fs::remove(target);
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(countNotes(2, "%copied to%"), 0) << eventNotes();
  EXPECT_EQ(readFile(target), "again");
}

TEST_F(CopyPluginTest, ParanoiaFailingKeepsTargetAndSource) {
  for (bool multi : {false, true}) {
    loadStatic({{"paranoia", "1"}, {"deletefile", "1"}});
    if (multi) exports().calledByMulti(instance());
    const std::string source = watch_ + "/f.txt";
    writeFile(source, "new");
    writeFile(target_ + "/f.txt", "old");
    // The comparison finds the copy locked by another program, every time.
    beginEvent(source);
    os::injectFault(os::FaultSite::Stat, os::kErrorSharingViolation, 1000);
    // Failed, under the runner or not.
    EXPECT_EQ(exports().eventFILENEW(instance(), watch_.c_str(), source.c_str()), -1) << multi;
    os::clearFaults();
    EXPECT_EQ(countNotes(1, "Error open file %"), 5) << eventNotes();
    EXPECT_EQ(countNotes(1, "Could not copy file from %"), 1) << eventNotes();
    EXPECT_EQ(readFile(target_ + "/f.txt"), "old") << multi;
    EXPECT_EQ(readFile(source), "new") << multi;
    EXPECT_EQ(namesIn(target_), std::vector<std::string>{"f.txt"}) << multi;
    EXPECT_EQ(errorMessage().rfind("Could not copy file from " + source, 0), 0u);
  }
  // A sound copy passes the comparison.
  EXPECT_EQ(fileNew(watch_ + "/f.txt"), 0);
  EXPECT_EQ(readFile(target_ + "/f.txt"), "new");
  EXPECT_FALSE(fs::exists(watch_ + "/f.txt"));
}

TEST_F(CopyPluginTest, FailedCopyKeepsTheOldTarget) {
  static const struct {
    const char* name;
    os::FaultSite site;
  } kCases[] = {
      {"locked source", os::FaultSite::Open},
      {"read error", os::FaultSite::Read},
      {"disk full", os::FaultSite::Write},
      {"rename refused", os::FaultSite::Rename},
  };
  loadStatic({{"deletefile", "1"}});
  const std::string source = watch_ + "/f.txt";
  for (const auto& c : kCases) {
    writeFile(source, "new");
    writeFile(target_ + "/f.txt", "old");
    // Injected once the event is recorded, which reads and writes files too.
    beginEvent(source);
    os::injectFault(c.site, os::kErrorSharingViolation, 1);
    EXPECT_EQ(exports().eventFILENEW(instance(), watch_.c_str(), source.c_str()), -1) << c.name;
    os::clearFaults();
    EXPECT_EQ(readFile(target_ + "/f.txt"), "old") << c.name;
    EXPECT_EQ(readFile(source), "new") << c.name;
    EXPECT_EQ(namesIn(target_), std::vector<std::string>{"f.txt"}) << c.name;
    EXPECT_EQ(countNotes(1, "Could not copy file from %"), 1) << c.name << eventNotes();
  }
}

// A target file system too small for the file: the event fails with the
// reason, nothing of the copy is left there, and the file's next event
// copies it once there is room.
TEST_F(CopyPluginTest, AFullTargetFailsTheEventAndLeavesNoPartialFile) {
  ZT_SKIP_UNLESS_ROOT("to mount a small file system");
  ASSERT_EQ(::mount("tmpfs", target_.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{target_};
  loadStatic();
  const std::string source = watch_ + "/big.bin";
  const std::string content(3 << 20, 'b');
  writeFile(source, content);
  for (bool multi : {false, true}) {
    if (multi) exports().calledByMulti(instance());
    EXPECT_EQ(fileNew(source), -1) << multi;
    EXPECT_EQ(errorMessage().rfind("Could not copy file from " + source + " to " + target_ +
                                       "/big.bin\nError Code: 112",
                                   0),
              0u)
        << errorMessage();
    EXPECT_EQ(countNotes(1, "Could not copy file from %Error Code: 112%"), 1) << eventNotes();
    EXPECT_EQ(countNotes(2, "%copied to%"), 0) << eventNotes();
    EXPECT_EQ(namesIn(target_), std::vector<std::string>{}) << multi;
  }
  EXPECT_EQ(readFile(source), content);

  ASSERT_EQ(::mount("tmpfs", target_.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0)
      << std::strerror(errno);
  beginEvent(source);
  EXPECT_EQ(exports().eventFILECHNG(instance(), watch_.c_str(), source.c_str()), 0) << eventNotes();
  EXPECT_EQ(readFile(target_ + "/big.bin"), content);
}

TEST_F(CopyPluginTest, TargetThatIsTheSourceIsLeftAlone) {
  static const struct {
    const char* existing;
    const char* deletefile;
    const char* domove;
  } kCases[] = {
      {"0", "0", "0"}, {"1", "0", "0"}, {"2", "1", "0"}, {"2", "1", "1"}, {"4", "0", "0"}};
  const std::string source = watch_ + "/f.txt";
  for (const auto& c : kCases) {
    writeFile(source, "precious");
    setModified(source, 1000000000);
    ASSERT_EQ(load({{"usedynamicname", "1"},
                    {"dynamictemplate", source},
                    {"existing", c.existing},
                    {"deletefile", c.deletefile},
                    {"domove", c.domove}}),
              0);
    EXPECT_EQ(fileNew(source), 0) << c.existing;
    EXPECT_EQ(readFile(source), "precious") << c.existing;
    EXPECT_EQ(namesIn(watch_), std::vector<std::string>{"f.txt"}) << c.existing;
    EXPECT_EQ(countNotes(2, "%is the source file itself%"), 1) << eventNotes();
  }

  // A plain copy into the fixed folder, which finds it out only as it puts
  // the copy in place: the watched folder itself, and a second hard link of
  // the source in the target folder. Both names stay the one file.
  ASSERT_EQ(::link(source.c_str(), (target_ + "/f.txt").c_str()), 0);
  for (const std::string& dir : {watch_, target_}) {
    ASSERT_EQ(load({{"targetdirectory", dir}, {"createdir", "0"}}), 0);
    EXPECT_EQ(fileNew(source), 0) << dir;
    EXPECT_EQ(readFile(source), "precious") << dir;
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"f.txt"}) << dir;
    EXPECT_TRUE(fs::equivalent(source, target_ + "/f.txt")) << dir;
    EXPECT_EQ(countNotes(2, "%is the source file itself%"), 1) << eventNotes();
    EXPECT_EQ(countNotes(2, "%copied to%"), 0) << eventNotes();
  }
}

TEST_F(CopyPluginTest, Progress) {
  static const struct {
    size_t size;
    const char* notes;
  } kCases[] = {
      {1000, "D:1000 / 1000 (100%)"},
      {0, ""},
      {3 << 20, "D:1048576 / 3145728 (33%)\nD:2097152 / 3145728 (66%)\nD:3145728 / 3145728 (100%)"},
  };
  loadStatic();
  for (const auto& c : kCases) {
    const std::string source = watch_ + "/p" + std::to_string(c.size);
    writeFile(source, std::string(c.size, 'p'));
    EXPECT_EQ(fileNew(source), 0) << c.size;
    EXPECT_EQ(eventNotes(3), c.notes) << c.size;
  }
}

TEST_F(CopyPluginTest, RemovingTheSource) {
  ShmDir other;
  ASSERT_FALSE(other.path().empty());
  static const struct {
    const char* relative;
    bool move;
    bool otherFileSystem;
    bool dirRemoved;  // the source's own folder
  } kCases[] = {
      {"a/f.txt", false, false, true},
      {"b/f.txt", true, false, true},
      {"c/f.txt", true, true, true},
      {"top.txt", false, false, false},  // the watched folder stays
      {"top2.txt", true, true, false},
  };
  for (const auto& c : kCases) {
    const std::string target = c.otherFileSystem ? other.path() : target_;
    ASSERT_EQ(load({{"targetdirectory", target},
                    {"deletefile", "1"},
                    {"deletedir", "1"},
                    {"domove", c.move ? "1" : "0"}}),
              0);
    const std::string source = watch_ + "/" + c.relative;
    writeFile(source, std::string(2000, 'm'));
    EXPECT_EQ(fileNew(source), 0) << c.relative;
    EXPECT_EQ(readFile(target + "/" + c.relative), std::string(2000, 'm')) << c.relative;
    EXPECT_FALSE(fs::exists(source)) << c.relative;
    EXPECT_EQ(fs::exists(fs::path(source).parent_path()), !c.dirRemoved) << c.relative;
    EXPECT_TRUE(fs::is_directory(watch_)) << c.relative;
    EXPECT_EQ(countNotes(2, "Removed the source file"), c.move ? 0 : 1) << eventNotes();
    EXPECT_EQ(countNotes(2, "Removed the empty source directory"), c.dirRemoved ? 1 : 0)
        << eventNotes();
    // A move reports no progress.
    EXPECT_EQ(eventNotes(3).empty(), c.move) << c.relative;
  }
  // A folder that still holds something stays.
  ASSERT_EQ(load({{"targetdirectory", target_}, {"deletefile", "1"}, {"deletedir", "1"}}), 0);
  writeFile(watch_ + "/d/one", "1");
  writeFile(watch_ + "/d/two", "2");
  EXPECT_EQ(fileNew(watch_ + "/d/one"), 0);
  EXPECT_EQ(namesIn(watch_ + "/d"), std::vector<std::string>{"two"});
}

// What another program writes into the source while it is copied may be
// missing from the copy: that source stays, and its own event copies it.
TEST_F(CopyPluginTest, ASourceRewrittenWhileItIsCopiedIsNotRemoved) {
  loadStatic({{"createdir", "0"}, {"deletefile", "1"}, {"slowcopy", "1"}});
  const std::string source = watch_ + "/f.txt";
  writeFile(source, std::string(40 << 20, 'o'));
  // Not copied: the event fails.
  ASSERT_TRUE(copyWhilePlanting(source, source, "rewritten", -1));
  EXPECT_EQ(readFile(source), "rewritten");
  // No copy of two versions is put in place, and the source stays.
  EXPECT_EQ(namesIn(target_), std::vector<std::string>{}) << eventNotes();
  EXPECT_EQ(countNotes(1, "Could not copy file from " + source + "%being used by another process%"),
            1)
      << eventNotes();
  EXPECT_EQ(countNotes(2, "Removed the source file"), 0) << eventNotes();
}

TEST_F(CopyPluginTest, SourceGoneAndTargetFolderMissing) {
  loadStatic({{"createdir", "0"}});
  EXPECT_EQ(fileNew(watch_ + "/never.txt"), 0);
  EXPECT_EQ(eventNotes(), "I:File does not exist anymore");

  // Dynamic mode: the folder cannot be made (a file stands in its way).
  writeFile(target_ + "/blocker", "x");
  writeFile(watch_ + "/f.txt", "x");
  for (bool multi : {false, true}) {
    ASSERT_EQ(load({{"usedynamicname", "1"}, {"dynamictemplate", target_ + "/blocker/sub/f"}}), 0);
    if (multi) exports().calledByMulti(instance());
    EXPECT_EQ(fileNew(watch_ + "/f.txt"), -1) << multi;
    EXPECT_EQ(countNotes(1, "%"), 1) << eventNotes();
  }
}

TEST_F(CopyPluginTest, MirrorEvents) {
  loadStatic();
  writeFile(watch_ + "/s/f.txt", "x");
  ASSERT_EQ(fileNew(watch_ + "/s/f.txt"), 0);

  beginEvent(watch_ + "/s/f.txt");
  EXPECT_EQ(exports().eventFILEREN(instance(), watch_.c_str(), (watch_ + "/s/f.txt").c_str(),
                                   (watch_ + "/s/g.txt").c_str()),
            0);
  EXPECT_EQ(namesIn(target_ + "/s"), std::vector<std::string>{"g.txt"});
  {
    test::StandardErrorCapture capture;
    EXPECT_EQ(exports().eventFILEREN(instance(), watch_.c_str(), (watch_ + "/s/none").c_str(),
                                     (watch_ + "/s/g.txt").c_str()),
              1);
    EXPECT_EQ(errorMessage().rfind("Could not rename file from " + target_ + "/s/none to ", 0), 0u)
        << errorMessage();
    EXPECT_NE(capture.text().find("Could not rename file from"), std::string::npos);
  }
  EXPECT_EQ(namesIn(target_ + "/s"), std::vector<std::string>{"g.txt"});

  EXPECT_EQ(exports().eventDIRNEW(instance(), watch_.c_str(), (watch_ + "/n/m").c_str()), 0);
  EXPECT_TRUE(fs::is_directory(target_ + "/n/m"));
  EXPECT_EQ(countNotes(2, target_ + "/n/m created"), 1) << eventNotes();
  EXPECT_EQ(exports().eventDIRREN(instance(), watch_.c_str(), (watch_ + "/n").c_str(),
                                  (watch_ + "/o").c_str()),
            0);
  EXPECT_TRUE(fs::is_directory(target_ + "/o/m"));
  EXPECT_EQ(countNotes(2, target_ + "/n renamed to " + target_ + "/o"), 1) << eventNotes();

  EXPECT_EQ(exports().eventFILEDEL(instance(), watch_.c_str(), (watch_ + "/s/g.txt").c_str()), 0);
  EXPECT_FALSE(fs::exists(target_ + "/s/g.txt"));
  EXPECT_EQ(exports().eventFILEDEL(instance(), watch_.c_str(), (watch_ + "/s/g.txt").c_str()), 0);
  EXPECT_NE(runNotes().find("I:File " + target_ + "/s/g.txt does not exist (can not delete)"),
            std::string::npos)
      << runNotes();

  // Without createdir no folders are mirrored.
  loadStatic({{"createdir", "0"}});
  EXPECT_EQ(exports().eventDIRNEW(instance(), watch_.c_str(), (watch_ + "/q").c_str()), 0);
  EXPECT_FALSE(fs::exists(target_ + "/q"));
}

TEST_F(CopyPluginTest, MirrorEventsNeedAnExistingTargetDirectory) {
  // Dynamic mode with no target directory: a relative mirror would land in
  // the working directory, which holds the same names.
  test::TempDir cwd;
  writeFile(cwd.path() / "s/f.txt", "keep");
  fs::create_directories(cwd.path() / "d");
  const fs::path saved = fs::current_path();
  fs::current_path(cwd.path());
  static const char* kTargets[] = {"", "/nonexistent/zt-copy-target"};
  for (const char* t : kTargets) {
    ASSERT_EQ(
        load(
            {{"usedynamicname", "1"}, {"dynamictemplate", target_ + "/x"}, {"targetdirectory", t}}),
        0);
    beginEvent(watch_ + "/s/f.txt");
    EXPECT_EQ(exports().eventFILEDEL(instance(), watch_.c_str(), (watch_ + "/s/f.txt").c_str()), 0)
        << t;
    EXPECT_EQ(exports().eventFILEREN(instance(), watch_.c_str(), (watch_ + "/s/f.txt").c_str(),
                                     (watch_ + "/s/g.txt").c_str()),
              0)
        << t;
    EXPECT_EQ(exports().eventDIRREN(instance(), watch_.c_str(), (watch_ + "/d").c_str(),
                                    (watch_ + "/e").c_str()),
              0)
        << t;
    EXPECT_EQ(exports().eventDIRNEW(instance(), watch_.c_str(), (watch_ + "/new").c_str()), 0) << t;
    // Said only where a target directory is set: an unset one is the usual
    // dynamic task, not a fault.
    EXPECT_EQ(countNotes(2, "%nothing mirrored"), *t ? 4 : 0) << eventNotes();
  }
  fs::current_path(saved);
  EXPECT_EQ(readFile(cwd.path() / "s/f.txt"), "keep");
  EXPECT_EQ(namesIn(cwd.path().string()), (std::vector<std::string>{"d", "s"}));
}

TEST_F(CopyPluginTest, TargetsOutsideTheTargetDirectoryAreRefused) {
  // A trigger line can name any path; what is built from it stays below the
  // target root.
  const std::string root = target_ + "/deep";
  fs::create_directories(root);
  writeFile(tree().file("escape.txt"), "outside");
  const std::string path = watch_ + "/../escape.txt";
  static const struct {
    bool dynamic;
    const char* multi;
  } kCases[] = {{false, "0"}, {false, "1"}, {true, "0"}};
  for (const auto& c : kCases) {
    ASSERT_EQ(c.dynamic ? load({{"usedynamicname", "1"},
                                {"dynamictemplate", root + "/{relativedir}/{filename}"}})
                        : load({{"targetdirectory", root}}),
              0);
    const bool multi = *c.multi == '1';
    if (multi) exports().calledByMulti(instance());
    EXPECT_EQ(fileNew(path), -1) << c.dynamic;
    EXPECT_EQ(countNotes(1, "%..%NOT copied"), 1) << eventNotes();
    EXPECT_EQ(namesIn(target_), std::vector<std::string>{"deep"}) << c.dynamic;
    EXPECT_TRUE(fs::is_empty(root)) << c.dynamic;
  }

  // The mirror events likewise.
  ASSERT_EQ(load({{"targetdirectory", root}}), 0);
  writeFile(target_ + "/victim", "keep");
  beginEvent(watch_ + "/../victim");
  EXPECT_EQ(exports().eventFILEDEL(instance(), watch_.c_str(), (watch_ + "/../victim").c_str()), 1);
  EXPECT_EQ(exports().eventFILEREN(instance(), watch_.c_str(), (watch_ + "/../victim").c_str(),
                                   (watch_ + "/moved").c_str()),
            1);
  EXPECT_EQ(exports().eventDIRNEW(instance(), watch_.c_str(), (watch_ + "/../made").c_str()), 1);
  EXPECT_NE(errorMessage().find("lies outside the target directory"), std::string::npos);
  EXPECT_EQ(readFile(target_ + "/victim"), "keep");
  EXPECT_FALSE(fs::exists(target_ + "/made"));
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched or the target folder can plant.
TEST_F(CopyPluginTest, SymbolicLinksOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  constexpr uid_t kUser = 65534;
  const std::string outside = tree().file("outside");
  fs::create_directories(outside);
  writeFile(outside + "/secret", "root only");
  ASSERT_EQ(::chmod((outside + "/secret").c_str(), 0400), 0);
  writeFile(outside + "/users", "the user's");
  ASSERT_EQ(::chown((outside + "/users").c_str(), kUser, kUser), 0);
  const auto plant = [&](const std::string& to, const std::string& at) {
    fs::create_symlink(to, at);
    ASSERT_EQ(::lchown(at.c_str(), kUser, kUser), 0) << at;
  };
  plant(outside + "/secret", watch_ + "/stolen");
  plant(outside + "/users", watch_ + "/own");
  plant(outside, watch_ + "/dir");

  loadStatic();
  static const struct {
    const char* relative;
    bool copied;
  } kCases[] = {{"stolen", false}, {"dir/secret", false}, {"own", true}};
  for (const auto& c : kCases) {
    EXPECT_EQ(fileNew(watch_ + "/" + c.relative), c.copied ? 0 : -1) << c.relative;
    EXPECT_EQ(fs::exists(target_ + "/" + c.relative), c.copied) << c.relative;
    EXPECT_EQ(countNotes(1, "%symbolic link of another owner%NOT copied"), c.copied ? 0 : 1)
        << eventNotes();
  }
  EXPECT_EQ(readFile(target_ + "/own"), "the user's");

  // Writes below the target pass no link of another owner: not into a
  // planted folder, not onto what a planted name points to.
  plant(outside, target_ + "/sub");
  writeFile(watch_ + "/sub/new.txt", "new");
  writeFile(watch_ + "/sub/secret", "new");
  EXPECT_EQ(fileNew(watch_ + "/sub/new.txt"), -1);
  EXPECT_EQ(countNotes(1, "Could not copy file%symbolic link%"), 1) << eventNotes();
  beginEvent(watch_ + "/sub/secret");
  test::StandardErrorCapture capture;
  EXPECT_EQ(exports().eventFILEDEL(instance(), watch_.c_str(), (watch_ + "/sub/secret").c_str()),
            1);
  EXPECT_EQ(exports().eventDIRNEW(instance(), watch_.c_str(), (watch_ + "/sub/made").c_str()), 1);
  EXPECT_EQ(namesIn(outside), (std::vector<std::string>{"secret", "users"}));

  fs::remove(target_ + "/sub");
  plant(outside + "/secret", target_ + "/planted.txt");
  writeFile(watch_ + "/planted.txt", "new");
  for (const char* rule : {"1", "2"}) {
    ASSERT_EQ(load({{"targetdirectory", target_}, {"existing", rule}}), 0);
    EXPECT_EQ(fileNew(watch_ + "/planted.txt"), 0) << rule;
    EXPECT_FALSE(fs::is_symlink(target_ + "/planted.txt")) << rule;
    EXPECT_EQ(readFile(target_ + "/planted.txt"), "new") << rule;
  }
  EXPECT_EQ(readFile(outside + "/secret"), "root only");
  EXPECT_EQ(fs::status(outside + "/secret").permissions(), fs::perms::owner_read);
}

// A source read through another account's link to its own folder is not
// removed through that link: what lies there may be root's, which that
// account could not remove itself. So a folder swapped for such a link
// after the copy leads the removal nowhere.
TEST_F(CopyPluginTest, ASourceIsRemovedThroughNoLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  constexpr uid_t kUser = 65534;
  const std::string home = tree().file("home");
  fs::create_directories(home + "/d");
  ASSERT_EQ(::chown(home.c_str(), kUser, kUser), 0);
  writeFile(home + "/d/f.txt", "root's");
  fs::create_symlink(home, watch_ + "/u");
  ASSERT_EQ(::lchown((watch_ + "/u").c_str(), kUser, kUser), 0);

  loadStatic({{"deletefile", "1"}});
  EXPECT_EQ(fileNew(watch_ + "/u/d/f.txt"), 0);
  EXPECT_EQ(readFile(target_ + "/u/d/f.txt"), "root's");
  EXPECT_EQ(readFile(home + "/d/f.txt"), "root's");
  EXPECT_EQ(countNotes(1, "Could not delete file:%"), 1) << eventNotes();
  EXPECT_EQ(countNotes(2, "Removed the source file"), 0) << eventNotes();

  // Nor is the emptied folder of a moved source removed through it.
  loadStatic({{"deletefile", "1"}, {"domove", "1"}, {"deletedir", "1"}});
  EXPECT_EQ(fileNew(watch_ + "/u/d/f.txt"), 0);
  EXPECT_TRUE(fs::is_directory(home + "/d"));
  EXPECT_EQ(countNotes(1, "Could not delete directory:%"), 1) << eventNotes();
}

TEST_F(CopyPluginTest, AMoveThatKeepsItsSourceSaysSo) {
  ShmDir other;
  ASSERT_FALSE(other.path().empty());
  ASSERT_EQ(load({{"targetdirectory", other.path()}, {"deletefile", "1"}, {"domove", "1"}}), 0);
  writeFile(watch_ + "/f.txt", "data");
  os::injectFault(os::FaultSite::Remove, os::kErrorAccessDenied, 1);
  // Not moved: the event fails, and says both files are there.
  EXPECT_EQ(fileNew(watch_ + "/f.txt"), -1);
  EXPECT_EQ(
      countNotes(1, "Could not remove the source file " + watch_ + "/f.txt after copying it to " +
                        other.path() + "/f.txt%Access is denied.%"),
      1)
      << eventNotes();
  EXPECT_EQ(countNotes(1, "Could not copy%"), 0) << eventNotes();
  EXPECT_EQ(readFile(other.path() + "/f.txt"), "data");
  EXPECT_EQ(readFile(watch_ + "/f.txt"), "data");
}

TEST_F(CopyPluginTest, LoadingRemovesTemporariesOfAKilledRun) {
  // In dynamic mode below the template's fixed folder.
  for (const bool dynamic : {false, true}) {
    writeFile(target_ + "/a/.f.txt.AbCdEf.ztpart", "half");
    writeFile(target_ + "/a/.f.txt.ztpart", "a user's");
    if (dynamic) {
      ASSERT_EQ(
          load({{"usedynamicname", "1"}, {"dynamictemplate", target_ + "/{year}/{filename}"}}), 0);
    } else {
      loadStatic();
    }
    EXPECT_EQ(namesIn(target_ + "/a"), std::vector<std::string>{".f.txt.ztpart"}) << dynamic;
  }
}

// A name with a line break forges no line on the host's terminal.
TEST_F(CopyPluginTest, AnErrorIsOneLineOnStandardError) {
  loadStatic();
  const std::string forged = watch_ + "/x\nFILEDEL /etc/passwd done";
  beginEvent(forged);
  test::StandardErrorCapture capture;
  EXPECT_EQ(
      exports().eventFILEREN(instance(), watch_.c_str(), forged.c_str(), (watch_ + "/y").c_str()),
      1);
  const std::string said = capture.text();
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_NE(said.find("/x\\x0aFILEDEL /etc/passwd done to "), std::string::npos) << said;
  // The error text keeps the name as it is.
  EXPECT_NE(errorMessage().find("/x\nFILEDEL /etc/passwd done to "), std::string::npos)
      << errorMessage();
}

TEST_F(CopyPluginTest, ErrorMessageIsCutAndZeroFilled) {
  // A plain file with a long path: the text names the path.
  const std::string longPath = target_ + "/" + std::string(200, 'a') + "/" + std::string(200, 'b') +
                               "/" + std::string(200, 'c');
  writeFile(longPath, "x");
  EXPECT_EQ(load({{"targetdirectory", longPath}}), -1);
  char out[kEventErrorBufferSize];
  std::memset(out, 'x', sizeof out);
  exports().getEventErrorMessage(instance(), out);
  EXPECT_EQ(std::strlen(out), 511u);
  EXPECT_EQ(out[511], '\0');
  EXPECT_EQ(exports().supportsMulti(), 1);
  EXPECT_EQ(exports().supportsFileSecurity(), 1);
}

}  // namespace
}  // namespace zt

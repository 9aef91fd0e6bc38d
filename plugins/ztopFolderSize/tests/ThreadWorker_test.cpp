// The folder-size worker on temporary trees, with a real history, a real
// mail queue read back with the mail service's reader, and an injected
// clock; the plug-in's exports through the built module.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files/FileWriting.h"
#include "platform/os/system/Clock.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopFolderSize/FolderSizeInstance.h"
#include "plugins/ztopFolderSize/ThreadWorker.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailFile.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopFolderSize";

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', from)) {
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  if (from < text.size()) out.push_back(text.substr(from));
  return out;
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A file of `bytes` whose last write lies `age` seconds in the future: the
// birth time cannot be set, so a later write time decides the time key.
void writeAged(const std::string& path, int age, size_t bytes = 4) {
  writeFile(path, std::string(bytes, 'x'));
  const time_t t = time(nullptr) + 100000 + age;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A file whose last write lies `days` (and `hours`) in the past.
void writeOld(const std::string& path, int days, int hours = 0) {
  writeFile(path, "old");
  const time_t t = time(nullptr) - days * 86400 - hours * 3600;
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::vector<std::string> filesBelow(const std::string& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_directory()) names.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
  }
  void TearDown() override {
    instance_.reset();
    os::resetClockForTesting();
  }

  // The task file with the watched folder and the plug-in's `keys`, and an
  // instance that holds them, its worker not started.
  FolderSizeInstance& prepare(const std::map<std::string, std::string>& keys,
                              const std::string& zentorra = "") {
    std::string text =
        "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n" + zentorra + "[" + kSection + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    h_.installation().writeTaskFile(text);
    task_ = std::make_unique<CTaskConfig>();
    task_->Read(h_.configPath());
    instance_.reset();
    instance_ = std::make_unique<FolderSizeInstance>("about");
    instance_->startLoad(h_.configPath(), kSection, task_.get());
    instance_->applySettings(readFolderSizeSettings(SettingsSection(h_.configPath(), kSection)));
    return *instance_;
  }
  std::unique_ptr<ThreadWorker> worker(WorkerOptions options = {}) {
    options.collectPauseMs = 0;
    auto w = std::make_unique<ThreadWorker>(*instance_, std::move(options));
    w->readTaskFolder();
    return w;
  }
  std::vector<CMailFile> mails() {
    std::vector<CMailFile> files;
    for (const std::string& name : h_.installation().queuedMail()) {
      CMailFile f((h_.installation().cfg() / "System.Mail" / "Out" / name).string());
      EXPECT_TRUE(f.read()) << name;
      files.push_back(f);
    }
    return files;
  }
  void clearMail() { fs::remove_all(h_.installation().cfg() / "System.Mail" / "Out"); }
  size_t runNotesWith(const std::string& what) { return occurrences(h_.runNotes(), what); }

  test::PluginHarness h_{test::pluginPath("ztopFolderSize"), kSection};
  std::string watch_;
  std::unique_ptr<CTaskConfig> task_;
  std::unique_ptr<FolderSizeInstance> instance_;
};

// "free blocks" times "fundamental block size" as stat(1) reads statfs.
int64_t freeMegabytesByTool(const std::string& path) {
  const test::ToolResult r = test::runTool({"stat", "-f", "-c", "%f %S", path});
  unsigned long long blocks = 0, size = 0;
  EXPECT_EQ(std::sscanf(r.output.c_str(), "%llu %llu", &blocks, &size), 2) << r.output;
  return static_cast<int64_t>((blocks * size) >> 20);
}

// The apparent size of the files below `path` as du counts them, folders left out.
int64_t usedMegabytesByTool(const std::string& path) {
  const test::ToolResult r = test::runTool({"du", "--apparent-size", "-B1", "-a", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  uint64_t bytes = 0;
  for (const std::string& line : lines(r.output)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    if (fs::is_regular_file(fs::symlink_status(line.substr(tab + 1)))) {
      bytes += std::strtoull(line.c_str(), nullptr, 10);
    }
  }
  return static_cast<int64_t>(bytes / 1024 / 1024);
}

// Every condition at N - 1, N and N + 1 of its measure, on a small tmpfs
// whose free space nothing else changes; the measures agree with df/stat
// and du. A link to a file outside the tree counts for nothing.
TEST_F(WorkerTest, ConditionsCompareStrictlyWithTheirMeasures) {
  ZT_SKIP_UNLESS_ROOT("to mount a small file system for the free-space measure");
  ASSERT_EQ(0, ::mount("tmpfs", watch_.c_str(), "tmpfs", 0, "size=16m"));
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{watch_};
  for (int i = 0; i < 3; ++i)
    writeFile(watch_ + "/sub/big" + std::to_string(i), std::string(1 << 20, 'b'));
  writeFile(watch_ + "/sub/deeper/a.txt", std::string(700 * 1024, 'a'));
  writeFile(watch_ + "/b.txt", std::string(400 * 1024, 'a'));
  const std::string outside = h_.installation().file("outside.bin");
  writeFile(outside, std::string(3 << 20, 'o'));
  fs::create_symlink(outside, watch_ + "/link.bin");

  prepare({{"emailAlert", "0"}});
  auto w = worker();
  const int64_t files = 5;
  EXPECT_EQ(w->countFiles(), files);
  const int64_t used = w->usedMegabytes();
  EXPECT_EQ(used, 4);  // 3 MB and 1,100 KB
  EXPECT_EQ(used, usedMegabytesByTool(watch_));
  const int64_t free = w->freeMegabytes();
  EXPECT_EQ(free, freeMegabytesByTool(watch_));
  EXPECT_GT(free, 8);

  static const struct {
    int condition;
    int offset;  // N = measure + offset
    bool reacts;
  } kCases[] = {
      {0, -1, true}, {0, 0, false},  {0, 1, false},  {1, -1, true},  {1, 0, false},
      {1, 1, false}, {2, -1, false}, {2, 0, false},  {2, 1, true},   {3, -1, false},
      {3, 0, false}, {3, 1, true},   {4, -1, false}, {4, 0, false},  {4, 1, true},
      {5, -1, true}, {5, 0, false},  {5, 1, false},  {6, -1, false}, {-1, 1, false},
  };
  for (const auto& c : kCases) {
    const int64_t measure = (c.condition == 0 || c.condition == 3)   ? files
                            : (c.condition == 1 || c.condition == 4) ? used
                                                                     : free;
    FolderSizeSettings s = instance_->settings();
    s.evtToReact = c.condition;
    s.valueForXXX = static_cast<int32_t>(measure + c.offset);
    instance_->applySettings(s);
    const size_t before = runNotesWith("triggered!");
    w->check();
    EXPECT_EQ(runNotesWith("triggered!") - before, c.reacts ? 1u : 0u)
        << "condition " << c.condition << " offset " << c.offset;
  }
}

// Oldest first: the files of both patterns by age, cut to the target (7
// files, N 3, one extra: 5); the removal log names each, and of the folders
// that became empty only the removed files' own ones go.
TEST_F(WorkerTest, DeletesTheOldestAndLogsThemAndRemovesTheirEmptyFolders) {
  writeAged(watch_ + "/a.log", 10);
  writeAged(watch_ + "/b.bak", 20);
  writeAged(watch_ + "/p/q/c.log", 5);  // p/q's only file; p holds nothing else
  writeAged(watch_ + "/d.log", 30);
  writeAged(watch_ + "/e.bak", 40);
  writeAged(watch_ + "/f.txt", 1);  // matches no pattern
  writeAged(watch_ + "/g.log", 50);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "3"},
           {"deleteFiles", "1"},
           {"deleteFilesTestMode", "0"},
           {"deleteFilesRemoveEmptyDirs", "1"},
           {"emailAlert", "0"}});
  os::setClockForTesting([] { return os::Timestamp{1767323045, 0}; });  // 2026-01-02 03:04:05 UTC
  auto w = worker();
  w->check();
  EXPECT_EQ(filesBelow(watch_), (std::vector<std::string>{"f.txt", "g.log"}));
  EXPECT_FALSE(fs::exists(watch_ + "/p/q"));
  EXPECT_TRUE(fs::exists(watch_ + "/p"));
  const std::string log = readFile(h_.installation().taskDir() / "removedfiles_20260102.csv");
  std::string expected;
  for (const char* name : {"p/q/c.log", "a.log", "b.bak", "d.log", "e.bak"}) {
    expected += "20260102 030405," + watch_ + "/" + name + "\n";
  }
  EXPECT_EQ(log, expected);
}

// A folder-size task on the output of a copy: the file the copy is still
// writing, under its temporary name and with its source's old times, is
// not there yet for the task.
TEST_F(WorkerTest, AFileACopyIsWritingIsNeitherCountedNorTaken) {
  writeAged(watch_ + "/a.log", 10);
  writeAged(watch_ + "/b.log", 20);
  os::TemporaryFile copy;
  ASSERT_TRUE(copy.createBeside(watch_ + "/c.log"));
  ASSERT_TRUE(copy.write("half"));
  const os::Timestamp old{time(nullptr) - 86400, 0};
  ASSERT_TRUE(copy.setTimes(old, old));
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "1"},
           {"deleteFiles", "1"},
           {"deleteFilesTestMode", "0"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesPatterns", "*"},
           {"emailAlert", "0"}});
  auto w = worker();
  w->check();
  EXPECT_EQ(runNotesWith("Found 2 files inside the directory"), 1) << h_.runNotes();
  ASSERT_TRUE(copy.publish("c.log", false));
  EXPECT_EQ(filesBelow(watch_), (std::vector<std::string>{"b.log", "c.log"}));
}

// Test mode lists the candidates in the mail and touches nothing; with
// deletion on, every reaction that finds candidates mails.
TEST_F(WorkerTest, TestModeOnlyListsAndMailsEveryTime) {
  writeAged(watch_ + "/a.log", 10);
  writeAged(watch_ + "/s/b.log", 20);
  writeAged(watch_ + "/c.log", 30);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "2"},
           {"deleteFiles", "1"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesRemoveEmptyDirs", "1"},
           {"emailAlertTO", "ops@example.com; second@example.com"},
           {"sendEmailAlertFrom", "monitor@example.com"},
           {"emailAlertSubject", "Too many files"}});
  clearMail();
  os::setClockForTesting([] { return os::Timestamp{1767323045, 0}; });
  auto w = worker();
  w->check();
  w->check();
  EXPECT_EQ(filesBelow(watch_).size(), 3u);
  EXPECT_FALSE(fs::exists(h_.installation().taskDir() / "removedfiles_20260102.csv"));
  const std::vector<CMailFile> got = mails();
  ASSERT_EQ(got.size(), 2u);
  const CMailFile& m = got[0];
  EXPECT_EQ(m.subject, "Too many files");
  EXPECT_NE(m.to.find("ops@example.com"), std::string::npos) << m.to;
  EXPECT_NE(m.to.find("second@example.com"), std::string::npos) << m.to;
  EXPECT_NE(m.from.find("monitor@example.com"), std::string::npos) << m.from;
  EXPECT_NE(
      m.body.find("There are more than 2 files in directory " + watch_ + "/.\nFound 3 files."),
      std::string::npos)
      << m.body;
  EXPECT_NE(m.body.find("The following files are removed:\n   " + watch_ + "/a.log\n"),
            std::string::npos)
      << m.body;
  EXPECT_EQ(m.body.find("empty directories"), std::string::npos) << m.body;
}

// Without removals a held condition mails once, then again only after the
// set minutes, whatever the number of checks in between.
TEST_F(WorkerTest, AlertsAreThrottledByTheInjectedClock) {
  prepare({{"evtToReact", "3"}, {"valueForXXX", "100"}, {"emailAlertHowOften", "30"}});
  clearMail();
  int64_t now = 1767323045;
  os::setClockForTesting([&now] { return os::Timestamp{now, 0}; });
  auto w = worker();
  static const struct {
    int64_t minutes;  // since the first check
    size_t mails;     // queued so far
  } kSteps[] = {{0, 1}, {1, 1}, {10, 1}, {29, 1}, {30, 2}, {31, 2}, {59, 2}, {60, 3}};
  const int64_t start = now;
  for (const auto& s : kSteps) {
    now = start + s.minutes * 60;
    w->check();
    EXPECT_EQ(h_.installation().queuedMail().size(), s.mails) << s.minutes;
  }
  EXPECT_EQ(runNotesWith("previous email was less than 30 minutes ago"), 5u);
}

TEST_F(WorkerTest, MailBodyFillsTheTemplate) {
  static const struct {
    int condition;
    const char* body;  // the stored template
    std::vector<std::string> parts;
    std::vector<std::string> absent;
  } kCases[] = {
      {0,
       "%HEAD%@$@%BODY%@$@%FOOT%@$@",
       {"There are more than 7 files in directory ",
        "Found 9 files.\nREPORT\n\n\n\nThis messages "
        "was generated on computer "},
       {"%", "gigabyte"}},
      {2,
       "%head%|%body%|%foot%",
       {"Less than 7 megabytes free",
        "Current free space 9 megabytes.\n\n1 gigabyte = 1024 "
        "megabytes\n1 megabyte = 1024 kilobytes\n1 kilobyte = 1024 "
        "bytes|REPORT\n|"},
       {"%"}},
      {4, "[%FOOTER%]", {"[\n\nThis messages was generated on computer "}, {"FOOTER", "ER]"}},
      {3, "plain text@$@line two", {}, {}},
  };
  for (const auto& c : kCases) {
    prepare({{"evtToReact", std::to_string(c.condition)},
             {"valueForXXX", "7"},
             {"emailAlertBody", c.body}});
    auto w = worker();
    const std::string body = w->mailBody(9, "REPORT\n", os::Timestamp{1767323045, 0});
    if (c.parts.empty()) {
      EXPECT_EQ(body, "plain text\nline two");
    }
    for (const std::string& p : c.parts) EXPECT_NE(body.find(p), std::string::npos) << body;
    for (const std::string& p : c.absent) EXPECT_EQ(body.find(p), std::string::npos) << body;
  }
}

// Many wakes while a check runs bring exactly one more check.
TEST_F(WorkerTest, WakesDuringACheckCoalesceIntoOneMoreCheck) {
  prepare({{"evtToReact", "0"}, {"valueForXXX", "100"}});
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> checks{0};
  WorkerOptions options;
  options.firstCheckDelayMs = 0;
  options.checkStarted = [&] {
    if (++checks == 1) {
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, [&] { return release; });
    }
  };
  ASSERT_EQ(instance_->loadConfiguration(h_.configPath(), kSection, task_.get(), options), 0);
  ASSERT_TRUE(test::eventually([&] { return checks == 1; }));
  for (int i = 0; i < 500; ++i) instance_->wake();
  {
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(test::eventually([&] { return checks == 2; })) << checks;
  instance_->wake();
  EXPECT_TRUE(test::eventually([&] { return checks == 3; })) << checks;
  instance_->stopWorker();
  EXPECT_EQ(checks, 3);
}

// A stop during a long collection ends the reaction before anything is
// removed, and the join returns.
TEST_F(WorkerTest, StopDuringALongReactionRemovesNothing) {
  for (int i = 0; i < 400; ++i) writeAged(watch_ + "/f" + std::to_string(i) + ".log", i);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "1"},
           {"deleteFiles", "1"},
           {"deleteFilesTestMode", "0"},
           {"emailAlert", "0"}});
  std::atomic<bool> started{false};
  WorkerOptions options;
  options.firstCheckDelayMs = 0;
  options.collectPauseMs = 50;  // 40 pauses: the stop comes during them
  options.checkStarted = [&] { started = true; };
  instance_->loadConfiguration(h_.configPath(), kSection, task_.get(), options);
  ASSERT_TRUE(test::eventually([&] { return started.load(); }));
  instance_->stopWorker();
  EXPECT_EQ(instance_->worker(), nullptr);
  EXPECT_EQ(filesBelow(watch_).size(), 400u);
}

// A folder of the tree swapped for a link after the walk: its files are
// not reached through the link, so nothing outside the tree goes.
TEST_F(WorkerTest, AFolderSwappedForALinkLeadsNoRemovalOutside) {
  writeAged(watch_ + "/a/one.log", 1);
  writeAged(watch_ + "/a/two.log", 2);
  writeAged(watch_ + "/keep.log", 3);
  const std::string outside = h_.installation().file("outside");
  writeAged(outside + "/one.log", 1);
  writeAged(outside + "/two.log", 2);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "1"},
           {"deleteFiles", "1"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesTestMode", "0"},
           {"emailAlert", "0"}});
  WorkerOptions options;
  options.candidatesChosen = [&] {
    fs::rename(watch_ + "/a", h_.installation().file("moved-away"));
    fs::create_directory_symlink(outside, watch_ + "/a");
  };
  auto w = worker(options);
  w->check();
  EXPECT_EQ(filesBelow(outside), (std::vector<std::string>{"one.log", "two.log"}));
  EXPECT_EQ(runNotesWith("E:"), 2u) << h_.runNotes();
}

// A newer version put in a candidate's place after the choice is not the file
// chosen: it stays, and no removal is logged for it.
TEST_F(WorkerTest, ACandidateReplacedSinceItsChoiceStays) {
  writeAged(watch_ + "/a.log", 1);
  writeAged(watch_ + "/b.log", 2);
  writeAged(watch_ + "/c.log", 3);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "1"},
           {"deleteFiles", "1"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesTestMode", "0"},
           {"emailAlert", "0"}});
  os::setClockForTesting([] { return os::Timestamp{1767323045, 0}; });  // 2026-01-02 03:04:05 UTC
  WorkerOptions options;
  options.candidatesChosen = [&] {
    writeFile(watch_ + "/.a.new", "the new version");
    fs::rename(watch_ + "/.a.new", watch_ + "/a.log");
  };
  auto w = worker(options);
  w->check();
  EXPECT_EQ(filesBelow(watch_), (std::vector<std::string>{"a.log", "c.log"}));
  EXPECT_EQ(readFile(watch_ + "/a.log"), "the new version");
  EXPECT_EQ(runNotesWith("changed since it was chosen, left in place"), 1u) << h_.runNotes();
  EXPECT_EQ(readFile(h_.installation().taskDir() / "removedfiles_20260102.csv"),
            "20260102 030405," + watch_ + "/b.log\n");
}

// Moved into a folder below the watched one, the files are not taken
// again: they would only be moved onto new names beside themselves.
TEST_F(WorkerTest, FilesMovedBelowTheWatchedFolderAreNotMovedAgain) {
  writeAged(watch_ + "/a.log", 1);
  writeAged(watch_ + "/b.log", 2);
  writeAged(watch_ + "/c.log", 3);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "1"},
           {"deleteFiles", "1"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesTestMode", "0"},
           {"deleteFilesPatterns", "*.log"},
           {"deleteFilesMoveInstead", "1"},
           {"deleteFilesMoveTarget", watch_ + "/old/{filename}"},
           {"emailAlert", "0"}});
  auto w = worker();
  for (int i = 0; i < 3; ++i) w->check();
  EXPECT_EQ(filesBelow(watch_), (std::vector<std::string>{"old/a.log", "old/b.log", "old/c.log"}))
      << h_.runNotes();
}

// The move step: the number goes after the whole name, an existing name is
// never replaced, another file system is allowed, and a file whose target
// folder cannot be made is not offered again.
TEST_F(WorkerTest, MovesToFreeNamesAndSkipsFilesThatFailedBefore) {
  const std::string keep = h_.installation().file("keep");
  writeFile(keep + "/a.txt", "there before");
  writeAged(watch_ + "/a.txt", 1, 10);
  writeAged(watch_ + "/s/a.txt", 2, 11);
  writeAged(watch_ + "/b.txt", 3, 12);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "0"},
           {"deleteFiles", "1"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesTestMode", "0"},
           {"deleteFilesPatterns", "a.txt"},
           {"deleteFilesMoveInstead", "1"},
           {"deleteFilesMoveTarget", keep + "/{filename}"},
           {"emailAlert", "0"}});
  auto w = worker();
  std::string report;
  w->moveFile(watch_ + "/a.txt", report);
  w->moveFile(watch_ + "/s/a.txt", report);
  EXPECT_EQ(report, "       file was moved to " + keep + "/a.txt_0\n" +
                        "       file was moved to " + keep + "/a.txt_1\n");
  EXPECT_EQ(readFile(keep + "/a.txt"), "there before");
  EXPECT_EQ(readFile(keep + "/a.txt_0"), std::string(10, 'x'));
  EXPECT_EQ(readFile(keep + "/a.txt_1"), std::string(11, 'x'));

  if (test::runsAsRoot()) {
    // From a tmpfs in the tree to the disk: copied, then removed.
    const std::string disk = watch_ + "/mnt";
    fs::create_directories(disk);
    ASSERT_EQ(0, ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m"));
    writeFile(disk + "/far.txt", "far content");
    report.clear();
    w->moveFile(disk + "/far.txt", report);
    EXPECT_EQ(readFile(keep + "/far.txt"), "far content");
    EXPECT_FALSE(fs::exists(disk + "/far.txt"));
    ::umount2(disk.c_str(), MNT_DETACH);
  }

  // A target folder below a file cannot be made.
  FolderSizeSettings s = instance_->settings();
  s.deleteFilesMoveTarget = keep + "/a.txt/{filename}";
  s.deleteFilesPatterns = "b.txt";
  instance_->applySettings(s);
  auto w2 = worker();
  w2->takeSettings();
  std::vector<std::string> out;
  w2->react(1);
  EXPECT_TRUE(w2->hasFailedBefore(watch_ + "/b.txt"));
  EXPECT_TRUE(w2->collectFiles(out, 1) == false);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(fs::exists(watch_ + "/b.txt"));
}

// Two tasks move every file of their folders into one target without a
// {filename} tag: every candidate gets the same name with growing numbers,
// and each name is taken by one file only.
TEST_F(WorkerTest, TwoTasksMovingIntoOneTargetLoseNothing) {
  constexpr int kFiles = 1500;
  const std::string shared = h_.installation().file("shared");
  fs::create_directories(shared);
  const std::map<std::string, std::string> keys = {{"evtToReact", "0"},
                                                   {"valueForXXX", "0"},
                                                   {"deleteFiles", "1"},
                                                   {"deleteFilesKillExtra", "0"},
                                                   {"deleteFilesTestMode", "0"},
                                                   {"deleteFilesPatterns", "*.dat"},
                                                   {"deleteFilesMoveInstead", "1"},
                                                   {"deleteFilesMoveTarget", shared + "/all.dat"},
                                                   {"emailAlert", "0"}};
  std::set<std::string> contents;
  for (int i = 0; i < kFiles; ++i) {
    for (const char* task : {"one", "two"}) {
      const std::string content = formatText("%s %04d ", task, i) + std::string(100, 'x');
      writeFile(watch_ + "/" + task + formatText("/f%04d.dat", i), content);
      contents.insert(content);
    }
  }
  // Two instances, each with its own task file watching its own folder.
  std::vector<std::unique_ptr<CTaskConfig>> tasks;
  std::vector<std::unique_ptr<FolderSizeInstance>> instances;
  std::vector<std::unique_ptr<ThreadWorker>> workers;
  for (const char* task : {"one", "two"}) {
    const std::string file = (h_.installation().cfg() / (std::string(task) + ".config")).string();
    std::string text =
        "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "/" + task + "\r\n[" + kSection + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    writeFile(file, text);
    tasks.push_back(std::make_unique<CTaskConfig>());
    tasks.back()->Read(file);
    instances.push_back(std::make_unique<FolderSizeInstance>("about"));
    instances.back()->startLoad(file, kSection, tasks.back().get());
    instances.back()->applySettings(readFolderSizeSettings(SettingsSection(file, kSection)));
    WorkerOptions options;
    options.collectPauseMs = 0;
    workers.push_back(std::make_unique<ThreadWorker>(*instances.back(), options));
    workers.back()->readTaskFolder();
    workers.back()->takeSettings();
  }
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&w] { w->check(); });
  for (std::thread& t : threads) t.join();

  for (const std::string& name : filesBelow(shared)) contents.erase(readFile(shared + "/" + name));
  EXPECT_EQ(filesBelow(shared).size(), 2u * kFiles);
  EXPECT_EQ(contents.size(), 0u) << "files lost, first: " << *contents.begin();
  EXPECT_TRUE(filesBelow(watch_).empty());
}

// The target folder itself swapped for a link of another account, over and
// over while a root task moves files there: no file goes where the link
// leads; each one is moved into the real folder or stays.
TEST_F(WorkerTest, ATargetFolderSwappedForALinkLeadsNoMoveThere) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  constexpr int kFiles = 300;
  const std::string users = h_.installation().file("users");
  const std::string target = users + "/target";
  const std::string rootOnly = h_.installation().file("root-only");
  fs::create_directories(target);
  fs::create_directories(rootOnly);
  ASSERT_EQ(::chown(users.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  for (int i = 0; i < kFiles; ++i) writeAged(watch_ + formatText("/f%03d.log", i), i);
  for (const char* moveTarget : {"/{filename}", "/all.log"}) {
    prepare({{"evtToReact", "0"},
             {"valueForXXX", "0"},
             {"deleteFiles", "1"},
             {"deleteFilesKillExtra", "0"},
             {"deleteFilesTestMode", "0"},
             {"deleteFilesPatterns", "*.log"},
             {"deleteFilesMoveInstead", "1"},
             {"deleteFilesMoveTarget", target + moveTarget},
             {"emailAlert", "0"}});
    auto w = worker();
    w->takeSettings();
    {
      const test::LinkSwapper swapper(target, rootOnly);
      w->check();
    }
    EXPECT_TRUE(fs::is_empty(rootOnly)) << moveTarget;
    EXPECT_EQ(filesBelow(target).size() + filesBelow(watch_).size(), size_t{kFiles}) << moveTarget;
  }
}

// A file that two patterns match is taken once.
TEST_F(WorkerTest, AFileMatchedByTwoPatternsIsOfferedOnce) {
  writeAged(watch_ + "/a.log", 1);
  writeAged(watch_ + "/b.log", 2);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "0"},
           {"deleteFilesKillExtra", "0"},
           {"deleteFilesOrder", "1"},
           {"deleteFilesPatterns", "a*;*.log"}});
  auto w = worker();
  w->takeSettings();
  std::vector<std::string> out;
  EXPECT_TRUE(w->collectFiles(out, 2));
  EXPECT_EQ(out, (std::vector<std::string>{watch_ + "/a.log", watch_ + "/b.log"}));
}

// Conditions without a target choose no file, whatever the tree holds.
TEST_F(WorkerTest, ConditionsWithoutATargetChooseNothing) {
  writeAged(watch_ + "/a.log", 1);
  for (int condition : {3, 4, 5}) {
    prepare({{"evtToReact", std::to_string(condition)},
             {"valueForXXX", condition == 5 ? "0" : "100000"},
             {"deleteFiles", "1"},
             {"deleteFilesTestMode", "0"},
             {"emailAlert", "0"}});
    auto w = worker();
    w->check();
    EXPECT_TRUE(fs::exists(watch_ + "/a.log")) << condition;
  }
  EXPECT_EQ(runNotesWith("No such eventToReact..."), 3u) << h_.runNotes();
}

// Logs of 32 days and more go; younger ones and other names stay.
TEST_F(WorkerTest, CleaningRemovesRemovalLogsOfThirtyTwoDays) {
  const std::string dir = h_.installation().taskDir().string();
  writeOld(dir + "/removedfiles_20250101.csv", 32);
  writeOld(dir + "/removedfiles_20250102.csv", 31, 23);
  writeOld(dir + "/removedfiles_20250103.csv", 0);
  writeOld(dir + "/other_20250101.csv", 40);
  prepare({});
  auto w = worker();
  w->cleanRemovalLogs();
  EXPECT_FALSE(fs::exists(dir + "/removedfiles_20250101.csv"));
  EXPECT_TRUE(fs::exists(dir + "/removedfiles_20250102.csv"));
  EXPECT_TRUE(fs::exists(dir + "/removedfiles_20250103.csv"));
  EXPECT_TRUE(fs::exists(dir + "/other_20250101.csv"));
}

// The alert travels the whole way: the queue file the worker writes is sent
// by the mail service to a real SMTP server on loopback.
TEST_F(WorkerTest, TheAlertReachesAnSmtpServerThroughTheMailService) {
  test::SmtpPeer peer;
  const fs::path cfg = h_.installation().cfg();
  writeFile(cfg / "emailsettings.ini",
            "[settings]\r\nsmtpserver=127.0.0.1\r\nsmtpport=" + std::to_string(peer.port()) +
                "\r\nfrom=zentorra@localhost.localdomain\r\nautorisationmethod=0\r\n"
                "pausebetween=0\r\n");
  const fs::path service = h_.installation().file("service");
  fs::create_directories(service);
  fs::copy_file(test::stageDir() / "ztPostMan", service / "ztPostMan");
  writeFile(service / "Zentorra.ini", "[Zentorra]\r\nconfigdirectory=" + cfg.string() + "\r\n");
  writeAged(watch_ + "/a.log", 1);
  writeAged(watch_ + "/b.log", 2);
  prepare({{"evtToReact", "0"},
           {"valueForXXX", "1"},
           {"deleteFiles", "1"},
           {"deleteFilesKillExtra", "0"},
           {"emailAlertTO", "ops@example.com"},
           {"emailAlertSubject", "Folder too full"}});
  clearMail();
  worker()->check();
  ASSERT_EQ(h_.installation().queuedMail().size(), 1u);

  setenv("LD_LIBRARY_PATH", test::stageDir().c_str(), 1);
  unsetenv("NOTIFY_SOCKET");
  test::PipedChild postman({(service / "ztPostMan").string(), "-run"});
  ASSERT_TRUE(peer.waitForMessages(1)) << postman.remainingOutput();
  const std::string eml = peer.messagePath(1);
  EXPECT_EQ(test::mimeQuery(eml, "m['To']"), "ops@example.com");
  EXPECT_NE(test::mimeQuery(eml, "m['Subject']").find("Folder too full"), std::string::npos);
  const std::string body = test::mimeQuery(eml, "m.get_body(('plain',)).get_content()");
  EXPECT_NE(body.find("There are more than 1 files in directory"), std::string::npos) << body;
  EXPECT_NE(body.find(watch_ + "/a.log"), std::string::npos) << body;
  std::string out;
  EXPECT_EQ(0, test::runCapturingOutput({(service / "ztPostMan").string(), "-stop"}, out)) << out;
  postman.finish(10000);
}

// The module as the host drives it: loadConfiguration starts the worker,
// whose first check comes about five seconds later; events and the timer
// wake it; beforeUnload stops it.
TEST_F(WorkerTest, TheModuleChecksAfterItsStartAndOnEvents) {
  writeAged(watch_ + "/a.log", 1);
  writeAged(watch_ + "/b.log", 2);
  ASSERT_EQ(h_.load({{"evtToReact", "0"},
                     {"valueForXXX", "1"},
                     {"deleteFiles", "1"},
                     {"deleteFilesKillExtra", "0"},
                     {"deleteFilesTestMode", "0"},
                     {"emailAlert", "0"}},
                    "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n"),
            0);
  EXPECT_TRUE(test::eventually([&] { return filesBelow(watch_).size() == 1; }, 20000));
  writeAged(watch_ + "/c.log", 3);
  EXPECT_EQ(h_.exports().timerFunc(h_.instance()), 3600);
  EXPECT_TRUE(test::eventually([&] { return filesBelow(watch_).size() == 1; }));
  writeAged(watch_ + "/d.log", 4);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/d.log"), 0);
  EXPECT_TRUE(
      test::eventually([&] { return filesBelow(watch_) == std::vector<std::string>{"d.log"}; }));
  h_.unload();
}

}  // namespace
}  // namespace zt

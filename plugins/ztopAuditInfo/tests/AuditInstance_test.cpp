// The audit reader on recorded audit logs, with a real history for its
// notes and an injected clock.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/system/Clock.h"
#include "platform/securitylog/tests/AuditLogWriter.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/TaskConfig.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using testing::AuditSyscall;

constexpr char kSection[] = "mainplugin";
// The records' times: the clock stands one minute after the first.
constexpr int64_t kT0 = 1700000000;

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// "operation/ok" (or "/FAILED") of each operation of a record.
std::vector<std::string> operationsOf(const AuditFileRecord* record) {
  std::vector<std::string> out;
  if (!record) return out;
  for (const AuditOperation& op : record->operations) {
    out.push_back(op.operation + (op.success ? "/ok" : "/FAILED"));
  }
  return out;
}

class AuditInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("Watch");
    logDir_ = h_.installation().file("audit");
    fs::create_directories(watch_);
    fs::create_directories(logDir_);
    const fs::path mappings = h_.installation().inst() / "plugins" / "ztopAuditInfo";
    fs::create_directories(mappings);
    fs::copy_file(test::sourceDir() / "dist/plugins/ztopAuditInfo/Linux.mapping",
                  mappings / "Linux.mapping");
    setNow(kT0 + 60);
  }
  void TearDown() override {
    instances_.clear();
    os::resetClockForTesting();
  }

  void setNow(int64_t seconds) {
    os::setClockForTesting([seconds] { return os::Timestamp{seconds, 0}; });
  }
  std::string log() const { return logDir_ + "/audit.log"; }
  std::string in(const std::string& name) const { return watch_ + "/" + name; }

  // A new instance loaded from the task file with the plug-in's `keys`.
  AuditInstance& load(std::map<std::string, std::string> keys = {}) {
    if (!keys.count("auditlogdir")) keys["auditlogdir"] = logDir_;
    std::string text = "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n[" + kSection + "]\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    h_.installation().writeTaskFile(text);
    tasks_.push_back(std::make_unique<CTaskConfig>());
    tasks_.back()->Read(h_.configPath());
    instances_.push_back(std::make_unique<AuditInstance>("about"));
    EXPECT_EQ(instances_.back()->loadConfiguration(h_.configPath(), kSection, tasks_.back().get()),
              0);
    return *instances_.back();
  }

  test::PluginHarness h_{test::pluginPath("ztopAuditInfo"), kSection};
  std::string watch_;
  std::string logDir_;
  std::vector<std::unique_ptr<CTaskConfig>> tasks_;
  std::vector<std::unique_ptr<AuditInstance>> instances_;
};

TEST_F(AuditInstanceTest, LoadReadsTheWholeLogIntoFactsPerPath) {
  AuditSyscall created = testing::openCall(in("New.txt"), O_WRONLY | O_CREAT, true, 1, kT0);
  created.auid = 0;
  created.uid = 0;
  AuditSyscall again = testing::openCall(in("New.txt"), O_RDONLY, false, 2, kT0 + 1);
  again.exitValue = 3;  // the same process and descriptor as the first
  created.exitValue = 3;
  testing::appendAuditLog(
      log(), {created, again, testing::failedOpenCall(in("secret"), O_RDONLY, 3, kT0 + 2),
              testing::unlinkCall(in("gone.txt"), 4, kT0 + 3),
              testing::renameCall(in("a.txt"), in("b.txt"), 5, kT0 + 4),
              testing::chmodCall(in("b.txt"), 6, kT0 + 5),
              testing::openCall("/elsewhere/x", O_RDONLY, false, 7, kT0 + 6)});
  AuditInstance& audit = load();

  EXPECT_TRUE(audit.logOpen());
  static const struct {
    const char* name;
    std::vector<std::string> operations;
  } kCases[] = {
      {"New.txt", {"Open File/ok", "Close/ok", "Open File/ok", "Close/ok"}},
      {"secret", {"Open File/FAILED"}},
      {"gone.txt", {"Open File/ok", "Delete/ok", "Close/ok"}},
      {"a.txt", {"Open File/ok", "Delete/ok", "Close/ok"}},
      {"b.txt",
       {"Open File/ok", "Close/ok", "Open File/ok", "Used a granted permission./ok", "Close/ok"}},
  };
  for (const auto& c : kCases) {
    std::string key;
    EXPECT_EQ(operationsOf(audit.findEventFile(in(c.name), &key)), c.operations) << c.name;
  }
  EXPECT_EQ(audit.facts().records().size(), 5u) << "a path outside the watched folder was kept";
  EXPECT_TRUE(audit.facts().openHandles().empty());

  // The keys follow the file system's case: NEW.TXT would be another file.
  EXPECT_FALSE(audit.findEventFile(in("NEW.TXT")));
  const AuditFileRecord* file = audit.findEventFile(in("New.txt"));
  ASSERT_TRUE(file);
  const AuditOperation& open = file->operations[0];
  EXPECT_EQ(open.user, "root");
  EXPECT_EQ(open.program, "/usr/bin/touch");
  EXPECT_EQ(open.handle, (4242u << 16) | 3u);
  EXPECT_NE(open.description.find("WriteData (or New File in directory)"), std::string::npos);

  const std::string notes = h_.runNotes();
  EXPECT_NE(notes.find("I:Initial read of the security event log"), std::string::npos) << notes;
  EXPECT_NE(notes.find("I:Will use the local security event log"), std::string::npos);
  EXPECT_NE(notes.find("I:Done reading of the security event log"), std::string::npos);
  EXPECT_NE(notes.find("D:event log opened"), std::string::npos);
}

TEST_F(AuditInstanceTest, EachReadCatchesUpAndRotationRebuildsTheFacts) {
  testing::appendAuditLog(log(), {testing::openCall(in("one"), O_RDONLY, false, 1, kT0)});
  AuditInstance& audit = load();
  ASSERT_TRUE(audit.findEventFile(in("one")));
  testing::appendAuditLog(log(), {testing::openCall(in("two"), O_RDONLY, false, 2, kT0 + 1)});
  EXPECT_TRUE(audit.readSecurityLog());
  EXPECT_TRUE(audit.findEventFile(in("two")));

  // The daemon rotates: the scan starts again over both files.
  fs::rename(log(), log() + ".1");
  testing::appendAuditLog(log(), {testing::openCall(in("three"), O_RDONLY, false, 3, kT0 + 2)});
  EXPECT_TRUE(audit.readSecurityLog());
  for (const char* name : {"one", "two", "three"}) {
    EXPECT_TRUE(audit.findEventFile(in(name))) << name;
  }
  EXPECT_EQ(audit.findEventFile(in("one"))->operations.size(), 2u) << "facts read twice";
  EXPECT_EQ(occurrences(h_.runNotes(),
                        "I:The Security Event Log has changed between reads. Will "
                        "restart scanning the log."),
            1u);

  // Cleared: the facts come from the new, short log alone.
  fs::remove(log() + ".1");
  fs::remove(log());
  testing::appendAuditLog(log(), {testing::openCall(in("four"), O_RDONLY, false, 1, kT0 + 3)});
  EXPECT_TRUE(audit.readSecurityLog());
  EXPECT_TRUE(audit.findEventFile(in("four")));
  EXPECT_FALSE(audit.findEventFile(in("one")));
  EXPECT_EQ(audit.facts().records().size(), 1u);
}

// The log keeps names as the processes gave them: with "./", ".." and "//",
// relative to their folder, through a link to the watched folder, or through
// its real path when the task names it through a link. Each is found under
// the path the events of the task give.
TEST_F(AuditInstanceTest, NamesAreMadeCanonicalBeforeTheyAreKept) {
  const std::string real = fs::canonical(watch_).string();
  const std::string link = h_.installation().file("WatchLink");
  fs::create_directory_symlink(real, link);
  fs::create_directories(real + "/sub");
  static const struct {
    bool watchThroughLink;  // the task's folder is the link, the log names the real path
    const char* given;      // below the folder the log names ("@" for the other form)
    const char* cwd;        // "" for a full name
    const char* event;      // the name below the task's folder
  } kCases[] = {
      {false, "./sub/../a.txt", "", "a.txt"},  {false, "/b.txt", "", "b.txt"},  // "//b.txt"
      {false, "../c.txt", "sub", "c.txt"},     {false, "@/d.txt", "", "d.txt"},
      {false, "@/sub/e.txt", "", "sub/e.txt"}, {true, "/f.txt", "", "f.txt"},
      {true, "sub/g.txt", "", "sub/g.txt"},
  };
  for (bool throughLink : {false, true}) {
    const std::string taskFolder = throughLink ? link : real;
    const std::string logFolder = throughLink ? real : watch_;
    const std::string otherForm = throughLink ? real : link;
    test::TempDir logs;
    uint64_t serial = 1;
    std::vector<AuditSyscall> calls;
    for (const auto& c : kCases) {
      if (c.watchThroughLink != throughLink) continue;
      std::string name = c.given;
      if (name[0] == '@') {
        name = otherForm + name.substr(1);
      } else if (!*c.cwd) {
        name = logFolder + "/" + name;
      }
      AuditSyscall call = testing::openCall(name, O_WRONLY | O_CREAT, true, serial++, kT0);
      if (*c.cwd) call.cwd = logFolder + "/" + c.cwd;
      calls.push_back(call);
    }
    testing::appendAuditLog(logs.file("audit.log"), calls);
    watch_ = taskFolder;
    AuditInstance& audit = load({{"auditlogdir", logs.path().string()}});
    for (const auto& c : kCases) {
      if (c.watchThroughLink != throughLink) continue;
      EXPECT_TRUE(audit.findEventFile(taskFolder + "/" + c.event))
          << c.given << " for " << c.event << (throughLink ? " (task through the link)" : "");
    }
  }
}

// A log the task may not read is said once, naming what could not be read,
// and again only when what fails changes.
TEST_F(AuditInstanceTest, AnUnreadableLogIsNamedOncePerRunAndAgainWhenItChanges) {
  fs::remove_all(logDir_);
  AuditInstance& audit = load();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(audit.readSecurityLog());
  std::string notes = h_.runNotes();
  EXPECT_EQ(occurrences(notes, "E:" + logDir_ + ": "), 1u) << notes;

  fs::create_directories(logDir_);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(audit.readSecurityLog());
  notes = h_.runNotes();
  EXPECT_EQ(occurrences(notes, "E:" + log() + ": "), 1u) << notes;
  EXPECT_EQ(std::string(audit.errorText()).rfind(log() + ": ", 0), 0u) << audit.errorText();

  if (!test::runsAsRoot()) {
    // Root reads whatever the mode says.
    testing::appendAuditLog(log(), {testing::openCall(in("a"), O_RDONLY, false, 1, kT0)});
    fs::permissions(log(), fs::perms::none);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(audit.readSecurityLog());
    EXPECT_EQ(occurrences(h_.runNotes(), "E:" + log() + ": Access is denied."), 1u)
        << h_.runNotes();
    fs::permissions(log(), fs::perms::owner_read | fs::perms::owner_write);
  }
  // A new run says it again.
  fs::remove(log());
  const size_t before = occurrences(h_.runNotes(), "E:" + log() + ": ");
  load();
  EXPECT_EQ(occurrences(h_.runNotes(), "E:" + log() + ": "), before + 1) << h_.runNotes();
}

// One record too large for the buffer must not stop every later read.
TEST_F(AuditInstanceTest, ARecordOverTheBufferGrowsItAndReadingGoesOn) {
  const std::string longName = "long" + std::string(5000, 'x');
  testing::appendAuditLog(log(), {testing::openCall(in("before"), O_RDONLY, false, 1, kT0),
                                  testing::openCall(in(longName), O_RDONLY, false, 2, kT0),
                                  testing::openCall(in("after"), O_RDONLY, false, 3, kT0)});
  AuditInstance& audit = load();
  EXPECT_TRUE(audit.findEventFile(in(longName)));
  EXPECT_TRUE(audit.findEventFile(in("after")));
  EXPECT_GT(audit.readBufferSize(), 5000u);
  EXPECT_EQ(h_.runNotes().find("buffer too small"), std::string::npos) << h_.runNotes();
  testing::appendAuditLog(log(), {testing::openCall(in("later"), O_RDONLY, false, 4, kT0)});
  EXPECT_TRUE(audit.readSecurityLog());
  EXPECT_TRUE(audit.findEventFile(in("later")));
}

// Each instance reads with its own mapping; a mapping file that is missing
// (or an empty name) is noted once and reads nothing, without a crash.
TEST_F(AuditInstanceTest, MappingIsPerInstanceAndAnIncompleteOneIsNotedOnce) {
  testing::appendAuditLog(log(), {testing::openCall(in("a"), O_RDONLY, false, 1, kT0)});
  AuditInstance& linux = load();
  AuditInstance& none = load({{"opersys", ""}});
  ASSERT_TRUE(linux.findEventFile(in("a")));
  EXPECT_TRUE(none.facts().records().empty());
  EXPECT_FALSE(none.mapping().complete());

  testing::appendAuditLog(log(), {testing::openCall(in("b"), O_RDONLY, false, 2, kT0)});
  EXPECT_TRUE(linux.readSecurityLog());
  EXPECT_TRUE(linux.findEventFile(in("b"))) << "another instance's mapping took over";
  none.loadConfiguration(h_.configPath(), kSection, tasks_.back().get());
  EXPECT_EQ(occurrences(h_.runNotes(), "W:The mapping file is incomplete"), 1u) << h_.runNotes();
}

TEST_F(AuditInstanceTest, AMissingOrLostLogIsReportedAndTriedAgain) {
  // No log yet: the configuration still loads, and the text says why.
  fs::remove_all(logDir_);
  AuditInstance& audit = load();
  EXPECT_FALSE(audit.logOpen());
  EXPECT_NE(std::string(audit.errorText()), "");
  EXPECT_NE(h_.runNotes().find("E:"), std::string::npos);

  fs::create_directories(logDir_);
  testing::appendAuditLog(log(), {testing::openCall(in("a"), O_RDONLY, false, 1, kT0)});
  EXPECT_TRUE(audit.readSecurityLog());
  EXPECT_TRUE(audit.findEventFile(in("a")));

  // The folder goes: one restart, which cannot open it.
  fs::remove_all(logDir_);
  EXPECT_FALSE(audit.readSecurityLog());
  EXPECT_EQ(occurrences(h_.runNotes(), "(ERROR_INVALID_HANDLE)"), 1u) << h_.runNotes();
  EXPECT_FALSE(audit.findEventFile(in("a")));

  // A log that cannot be read at all is no restart.
  fs::create_directories(log());
  EXPECT_FALSE(audit.readSecurityLog());
  EXPECT_EQ(occurrences(h_.runNotes(), " (loc: realread)"), 1u) << h_.runNotes();
  EXPECT_EQ(std::string(audit.errorText()).rfind("Could not read eventlog - ", 0), 0u);
}

// The timer asks for a prune, done when a read reaches the end of the log.
TEST_F(AuditInstanceTest, TheTimersPruneWaitsForTheEndOfTheLog) {
  testing::appendAuditLog(log(), {testing::openCall(in("old"), O_RDONLY, false, 1, kT0)});
  AuditInstance& audit = load();
  setNow(kT0 + 2 * 86400);
  testing::appendAuditLog(log(),
                          {testing::openCall(in("new"), O_RDONLY, false, 2, kT0 + 2 * 86400)});
  EXPECT_TRUE(audit.readSecurityLog());
  EXPECT_TRUE(audit.findEventFile(in("old"))) << "pruned without being asked";
  audit.requestPrune();
  EXPECT_TRUE(audit.readSecurityLog());
  EXPECT_FALSE(audit.findEventFile(in("old")));
  EXPECT_TRUE(audit.findEventFile(in("new")));
}

}  // namespace
}  // namespace zt

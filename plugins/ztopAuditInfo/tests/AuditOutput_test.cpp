// The output of events over recorded audit logs: report files, the template,
// CSV rows, queued mails read back with the mail service's reader, the
// digest and the cleaning with an injected clock. TZ=UTC.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "platform/os/files/Files.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/system/Clock.h"
#include "platform/securitylog/tests/AuditLogWriter.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "plugins/ztopAuditInfo/AuditOutput.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/Locale.h"
#include "ztLib/TaskConfig.h"
#include "ztPostMan/MailFile.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using testing::AuditSyscall;

constexpr char kSection[] = "mainplugin";
constexpr int64_t kT0 = 1772701623;  // 2026-03-05 09:07:03 UTC

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

class AuditOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    fs::create_directories(logs_);
    fs::create_directories(watch_);
    fs::create_directories(out_);
    const fs::path mapping = h_.installation().inst() / "plugins" / "ztopAuditInfo";
    fs::create_directories(mapping);
    fs::copy_file(
        fs::path(std::getenv("ZT_SOURCE_DIR")) / "dist/plugins/ztopAuditInfo/Linux.mapping",
        mapping / "Linux.mapping");
    setClock(kT0 + 600);
    // Who wrote, from a workstation: root with vim, then the host reading
    // the file; a failed open of another file; a file whose name holds a
    // quote and a line break.
    AuditSyscall edit = testing::openCall(watch_ + "/a.txt", O_WRONLY | O_CREAT, true, 1, kT0);
    AuditSyscall host = testing::openCall(watch_ + "/a.txt", O_RDONLY, false, 2, kT0 + 5);
    AuditSyscall denied = testing::failedOpenCall(watch_ + "/secret.txt", O_RDONLY, 3, kT0 + 6);
    AuditSyscall odd =
        testing::openCall(watch_ + "/say \"hi\"\nnow.txt", O_WRONLY, false, 4, kT0 + 7);
    for (AuditSyscall* c : {&edit, &host, &denied, &odd}) {
      c->node = "ws7";
      c->auid = 0;
      c->uid = 0;
    }
    edit.exe = "/usr/bin/vim";
    // The host is the running program, here the test.
    host.exe = os::executablePath();
    host.pid = 777;
    testing::appendAuditLog(logs_ + "/audit.log", {edit, host, denied, odd});
  }
  void TearDown() override {
    instance_.reset();
    os::resetClockForTesting();
    os::clearCreationTimeOverridesForTesting();
  }

  void setClock(int64_t seconds) {
    os::setClockForTesting([seconds] { return os::Timestamp{seconds, 0}; });
  }

  AuditInstance& load(const std::map<std::string, std::string>& keys,
                      const std::string& extraSections = "") {
    std::string text = "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n[" + kSection +
                       "]\r\nauditlogdir=" + logs_ + "\r\n";
    if (!keys.count("outputdir")) text += "outputdir=" + out_ + "\r\n";
    for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    h_.installation().writeTaskFile(text + extraSections);
    task_ = std::make_unique<CTaskConfig>();
    task_->Read(h_.configPath());
    instance_ = std::make_unique<AuditInstance>("about");
    EXPECT_EQ(
        instance_->loadConfiguration(h_.configPath(), kSection, task_.get(), setUpAuditOutput), 0);
    return *instance_;
  }

  int event(const std::string& path, const char* reason = "FILECHNG",
            const std::string* oldPath = nullptr) {
    h_.beginEvent(path, oldPath ? kEventFileRename : kEventFileChange, oldPath ? *oldPath : "");
    return handleAuditEvent(*instance_, path, reason, oldPath);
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

  std::vector<std::string> reports() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  test::PluginHarness h_{test::pluginPath("ztopAuditInfo"), kSection};
  std::string logs_ = h_.installation().file("logs");
  std::string watch_ = h_.installation().file("watch");
  std::string out_ = h_.installation().file("out");
  std::unique_ptr<CTaskConfig> task_;
  std::unique_ptr<AuditInstance> instance_;
};

TEST_F(AuditOutputTest, ReportFileHoldsTheOperationsAndTheOpenerOtherThanTheHost) {
  load({});
  const std::string path = watch_ + "/a.txt";
  ASSERT_EQ(event(path), 0);
  const std::string file = out_ + "/event_" + std::to_string(getCurrentEventNumber()) + "_a.txt";
  ASSERT_TRUE(fs::exists(file)) << h_.eventNotes();
  const std::string text = readBytes(file);
  const std::string first = localeDateTimeText(os::Timestamp{kT0, 0});
  EXPECT_EQ(text.rfind("File/Directory " + path + "\r\n     from " + first + " to ", 0), 0u)
      << text;
  // Opens name who asked for what; the trail's closes follow them.
  EXPECT_NE(text.find(", Open File by ws7\\\\root. Program /usr/bin/vim. Computer ws7."),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Close"), std::string::npos) << text;
  // Without template.txt: the report and one line break.
  EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
  EXPECT_EQ(h_.countNotes(2, "Audit info written to file %"), 1);
  // The success line is the host's own read, the last successful open.
  EXPECT_EQ(
      h_.countNotes(2, "[%] %Open File by ws7\\\\root. Program " + os::executablePath() + "%"), 1)
      << h_.eventNotes();
}

TEST_F(AuditOutputTest, TemplateTakesTheUserOfTheLastOpenByAnotherProgram) {
  fs::create_directories(h_.installation().taskDir());
  test::writeFile((h_.installation().taskDir() / "template.txt").string(),
                  "%ZT_USER%|%ZT_PROGRAM%|%ZT_COMPUTER%|%ZT_REASON%|%ZT_FILE_N%\n");
  load({});
  ASSERT_EQ(event(watch_ + "/a.txt"), 0);
  EXPECT_EQ(readBytes(out_ + "/event_" + std::to_string(getCurrentEventNumber()) + "_a.txt"),
            "ws7\\\\root|/usr/bin/vim|ws7|FILECHNG|a.txt\r\n");
  // Only a failed open: no user, no program.
  ASSERT_EQ(event(watch_ + "/secret.txt"), 0);
  EXPECT_EQ(readBytes(out_ + "/event_" + std::to_string(getCurrentEventNumber()) + "_secret.txt"),
            "||ws7|FILECHNG|secret.txt\r\n");
}

TEST_F(AuditOutputTest, PathsWithoutFactsAndRenames) {
  load({});
  ASSERT_EQ(event(watch_ + "/none.txt"), 0);
  EXPECT_EQ(h_.countNotes(2, "No auditing info found for file/directory " + watch_ + "/none.txt"),
            1);
  EXPECT_TRUE(reports().empty());
  // A rename whose new name the log never saw: the report of the old one.
  const std::string old = watch_ + "/a.txt";
  ASSERT_EQ(event(watch_ + "/b.txt", "FILEREN", &old), 0);
  const std::string text =
      readBytes(out_ + "/event_" + std::to_string(getCurrentEventNumber()) + "_b.txt");
  EXPECT_EQ(text.rfind("File/Directory " + old + "\r\n", 0), 0u) << text;
  const std::string gone = watch_ + "/gone.txt";
  ASSERT_EQ(event(watch_ + "/c.txt", "FILEREN", &gone), 0);
  EXPECT_EQ(h_.countNotes(2, "No auditing info found for file/directory %"), 2);
}

TEST_F(AuditOutputTest, UnwritableReportFolderFailsTheEvent) {
  load({{"outputdir", out_ + "/missing"}});
  EXPECT_EQ(event(watch_ + "/a.txt"), -1);
  EXPECT_EQ(
      std::string(instance_->errorText()).rfind("Could not open file " + out_ + "/missing/", 0), 0u)
      << instance_->errorText();
}

TEST_F(AuditOutputTest, CsvRowsKeepOneEventPerRowAndTheHeaderOnce) {
  load({{"enableAudit", "0"},
        {"enableCSV", "1"},
        {"csvBaseName", "audit.csv"},
        {"csvAppendToName", "0"},
        {"csvSeparator", "2"}},
       "[mainplugin_csv]\r\nf0=ZT_USER\r\nf1=ZT_PROGRAM\r\nf2=ZT_FILE_N\r\n");
  ASSERT_EQ(event(watch_ + "/a.txt"), 0);
  ASSERT_EQ(event(watch_ + "/say \"hi\"\nnow.txt"), 0);
  EXPECT_EQ(readBytes(out_ + "/audit.csv"),
            "\"USER\";\"PROGRAM\";\"FILE_N\"\r\n"
            "\"ws7\\\\root\";\"/usr/bin/vim\";\"a.txt\"\r\n"
            "\"ws7\\\\root\";\"/usr/bin/touch\";\"say \"\"hi\"\" now.txt\"\r\n");
  // Everyone may write the trail by default.
  struct stat st;
  ASSERT_EQ(::stat((out_ + "/audit.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0666, 0666u);
}

TEST_F(AuditOutputTest, CsvFileOfEachHourAndItsRights) {
  load({{"enableCSV", "1"}, {"csvBaseName", "FileEvents.csv"}, {"outputForEveryone", "0"}});
  ASSERT_EQ(event(watch_ + "/a.txt"), 0);
  setClock(kT0 + 3600);
  ASSERT_EQ(event(watch_ + "/a.txt"), 0);
  for (const char* name : {"/FileEvents_20260305_09.csv", "/FileEvents_20260305_10.csv"}) {
    const std::string csv = readBytes(out_ + name);
    EXPECT_EQ(occurrences(csv, "\"DATE\",\"TIME\",\"REASON\",\"USER\""), 1u) << name;
    EXPECT_EQ(occurrences(csv, "\r\n"), 2u) << name;
    struct stat st;
    ASSERT_EQ(::stat((out_ + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u) << name;
  }
}

TEST_F(AuditOutputTest, UnwritableCsvIsSwitchedOffAndTheEventSucceeds) {
  load({{"enableAudit", "0"}, {"enableCSV", "1"}, {"csvBaseName", "no/such/x.csv"}});
  EXPECT_EQ(event(watch_ + "/a.txt"), 0);
  EXPECT_FALSE(instance_->settings().enableCsv);
  EXPECT_NE(h_.runNotes().find("Could not create CSV file!"), std::string::npos) << h_.runNotes();
}

TEST_F(AuditOutputTest, MailAtOnceKeepsTheSubjectOnOneLine) {
  load({{"sendemail", "1"}, {"emailto", "ann@example.org;bob@example.org"}});
  const std::string odd = watch_ + "/say \"hi\"\nnow.txt";
  ASSERT_EQ(event(odd), 0);
  const std::vector<CMailFile> got = mails();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].to, "<ann@example.org>;<bob@example.org>");
  EXPECT_EQ(got[0].subject.find('\n'), std::string::npos);
  EXPECT_EQ(got[0].subject.rfind("Audit information " + watch_ + "/say \"hi\"", 0), 0u)
      << got[0].subject;
  EXPECT_NE(got[0].body.find("File/Directory"), std::string::npos);
  EXPECT_EQ(h_.countNotes(2, "EMail with Audit info was sent to ann@example.org;bob@example.org"),
            1);
}

TEST_F(AuditOutputTest, DigestGathersUntilTheTimerSendsIt) {
  os::LocalTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 5;
  t.hour = 10;
  t.minute = 5;
  setClock(os::fromLocalTime(t).seconds);
  load({{"sendemail", "1"}, {"emailto", "ann@example.org"}, {"howoften", "60"}});
  ASSERT_EQ(event(watch_ + "/a.txt"), 0);
  t.minute = 37;
  setClock(os::fromLocalTime(t).seconds);
  EXPECT_EQ(startAuditDigestClock(*instance_), 23 * 60);
  t.minute = 40;
  setClock(os::fromLocalTime(t).seconds);
  ASSERT_EQ(event(watch_ + "/secret.txt"), 0);
  EXPECT_EQ(h_.countNotes(2, "EMail with Audit info prepared"), 1);
  EXPECT_TRUE(mails().empty());
  t.hour = 11;
  t.minute = 0;
  setClock(os::fromLocalTime(t).seconds);
  runAuditTimerOutput(*instance_);
  const std::vector<CMailFile> got = mails();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].subject, "Audit information");
  EXPECT_EQ(got[0].body.rfind("Please find below the audit info for directory " + watch_, 0), 0u);
  EXPECT_EQ(occurrences(got[0].body, std::string(46, '=')), 2u);
  EXPECT_NE(got[0].body.find("/a.txt"), std::string::npos);
  EXPECT_NE(got[0].body.find("/secret.txt"), std::string::npos);
  // Nothing gathered since: the next hour sends nothing.
  t.hour = 12;
  setClock(os::fromLocalTime(t).seconds);
  runAuditTimerOutput(*instance_);
  EXPECT_EQ(mails().size(), 1u);
}

TEST_F(AuditOutputTest, CleaningRemovesReportsOlderThanAWeek) {
  const int64_t now = kT0 + 600;
  static const struct {
    const char* name;
    int64_t age;
    bool stays;
  } kFiles[] = {{"event_1_old.txt", 604801, false},
                {"event_2_new.txt", 604700, true},
                {"event_old.txt", 999999, true},
                {"notes_1_x.txt", 999999, true}};
  const auto make = [&] {
    for (const auto& f : kFiles) {
      test::writeFile(out_ + "/" + f.name, "x");
      os::setCreationTimeOverrideForTesting(out_ + "/" + f.name, os::Timestamp{now - f.age, 0});
    }
  };
  make();
  // Without report files the cleaning is off, whatever cleanOldAudit says.
  load(
      {{"enableAudit", "0"}, {"enableCSV", "1"}, {"csvBaseName", "a.csv"}, {"cleanOldAudit", "1"}});
  runAuditTimerOutput(*instance_);
  EXPECT_EQ(reports().size(), 4u);
  load({{"cleanOldAudit", "1"}});
  runAuditTimerOutput(*instance_);
  for (const auto& f : kFiles) {
    EXPECT_EQ(fs::exists(out_ + "/" + f.name), f.stays) << f.name;
  }
}

// The module's timer: its first call waits for the full hour, later ones
// come hourly and send the digest that is due.
TEST_F(AuditOutputTest, ModuleTimerAlignsToTheHourThenSendsTheDigest) {
  os::LocalTime t;
  t.year = 2026;
  t.month = 3;
  t.day = 5;
  t.hour = 10;
  t.minute = 37;
  setClock(os::fromLocalTime(t).seconds);
  ASSERT_EQ(h_.load({{"auditlogdir", logs_},
                     {"outputdir", out_},
                     {"sendemail", "1"},
                     {"emailto", "ann@example.org"},
                     {"howoften", "60"}},
                    "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n"),
            0);
  ASSERT_NE(h_.exports().timerFunc, nullptr);
  EXPECT_EQ(h_.exports().timerFunc(h_.instance()), 23 * 60);
  EXPECT_EQ(h_.event(kEventFileChange, watch_, watch_ + "/a.txt"), 0);
  t.hour = 11;
  t.minute = 0;
  setClock(os::fromLocalTime(t).seconds);
  EXPECT_EQ(h_.exports().timerFunc(h_.instance()), 3600);
  const std::vector<CMailFile> got = mails();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].body.find("/a.txt"), std::string::npos);
  h_.unload();
}

// The kernel writes a call's record as the call ends and the daemon writes
// it later, while the event of the call may come first: in rounds of a copy
// by root and a delete by nobody (su from root's login), the delete's record
// written only after its event arrives, every delete row names the account
// and the program that deleted.
TEST_F(AuditOutputTest, EachEventWaitsForItsOwnRecord) {
  load({{"enableAudit", "0"},
        {"enableCSV", "1"},
        {"csvBaseName", "rounds.csv"},
        {"csvAppendToName", "0"}},
       "[mainplugin_csv]\r\nf0=ZT_REASON\r\nf1=ZT_USER\r\nf2=ZT_PROGRAM\r\n");
  // Bounds no loaded machine reaches: the record ends the wait.
  instance_->setRecordWait({std::chrono::seconds(60), std::chrono::seconds(30)});
  const std::string file = watch_ + "/round.txt";
  const std::string log = logs_ + "/audit.log";
  uint64_t serial = 100;
  std::string expected = "\"REASON\",\"USER\",\"PROGRAM\"\r\n";
  for (int round = 0; round < 10; ++round) {
    AuditSyscall copy =
        testing::openCall(file, O_WRONLY | O_CREAT | O_TRUNC, true, serial++, kT0 + 100 + round);
    copy.exe = "/usr/bin/cp";
    AuditSyscall remove = testing::unlinkCall(file, serial++, kT0 + 100 + round);
    remove.uid = 65534;
    for (AuditSyscall* c : {&copy, &remove}) {
      c->node = "ws7";
      c->auid = 0;
    }
    copy.uid = 0;
    testing::appendAuditLog(log, {copy});
    ASSERT_EQ(event(file, "FILENEW"), 0);
    std::thread daemon([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      testing::appendAuditLog(log, {remove});
    });
    const int result = event(file, "FILEDEL");
    daemon.join();
    ASSERT_EQ(result, 0);
    expected += "\"FILENEW\",\"ws7\\\\root\",\"/usr/bin/cp\"\r\n";
    expected += "\"FILEDEL\",\"ws7\\\\nobody (login root)\",\"/usr/bin/rm\"\r\n";
  }
  EXPECT_EQ(readBytes(out_ + "/rounds.csv"), expected);
}

// A record that never comes holds the event only as long as the log grows,
// and never past the bound.
TEST_F(AuditOutputTest, TheWaitForARecordEndsWhenTheLogRestsOrAtItsBound) {
  load({});
  using Clock = std::chrono::steady_clock;
  instance_->setRecordWait({std::chrono::seconds(60), std::chrono::milliseconds(100)});
  Clock::time_point start = Clock::now();
  ASSERT_EQ(event(watch_ + "/never.txt", "FILEDEL"), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(20)) << "a resting log held the event";

  instance_->setRecordWait({std::chrono::milliseconds(300), std::chrono::seconds(60)});
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    for (uint64_t n = 1000; !stop; ++n) {
      testing::appendAuditLog(logs_ + "/audit.log",
                              {testing::openCall("/elsewhere/f", O_RDONLY, false, n, kT0 + 20)});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  start = Clock::now();
  const int result = event(watch_ + "/never.txt", "FILEDEL");
  const Clock::duration took = Clock::now() - start;
  stop = true;
  busy.join();
  ASSERT_EQ(result, 0);
  EXPECT_LT(took, std::chrono::seconds(20)) << "a busy log held the event past the bound";
}

// Reports have the task's own rights; the CSV file, which several accounts
// append to, everyone's.
TEST_F(AuditOutputTest, ReportsHaveTheTasksOwnRightsAndTheCsvEveryones) {
  const mode_t old = ::umask(022);
  load({{"enableCSV", "1"}, {"csvBaseName", "FileEvents.csv"}, {"csvAppendToName", "0"}});
  const int result = event(watch_ + "/a.txt");
  ::umask(old);
  ASSERT_EQ(result, 0);
  struct stat st;
  const std::string report = out_ + "/event_" + std::to_string(getCurrentEventNumber()) + "_a.txt";
  ASSERT_EQ(::stat(report.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat((out_ + "/FileEvents.csv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

// What another account may plant at the CSV file's name in a shared output
// folder: a link to a file of root's, a dangling link, a FIFO. None is
// followed or waited for; the CSV is switched off, the report still written.
TEST_F(AuditOutputTest, TheCsvFollowsNoLinkAndWaitsAtNoFifo) {
  test::TempDir outside;
  const std::string secret = outside.file("secret");
  test::writeFile(secret, "root only\n");
  const std::string csv = out_ + "/FileEvents.csv";
  static const char* const kPlanted[] = {"link", "dangling", "fifo"};
  for (const char* planted : kPlanted) {
    fs::remove(csv);
    const std::string what = planted;
    if (what == "link") fs::create_symlink(secret, csv);
    if (what == "dangling") fs::create_symlink(outside.file("made-by-root"), csv);
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(csv.c_str(), 0666), 0);
    }
    load({{"enableCSV", "1"}, {"csvBaseName", "FileEvents.csv"}, {"csvAppendToName", "0"}});
    auto done = std::async(std::launch::async, [this] { return event(watch_ + "/a.txt"); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Free the writer that waits at the FIFO, then fail.
      const int reader = ::open(csv.c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      if (reader >= 0) ::close(reader);
      ADD_FAILURE() << what << ": the event waited at the name";
      continue;
    }
    EXPECT_EQ(done.get(), 0) << what;
    EXPECT_FALSE(instance_->settings().enableCsv) << what;
    EXPECT_EQ(readBytes(secret), "root only\n") << what;
    EXPECT_FALSE(fs::exists(outside.file("made-by-root"))) << what;
    EXPECT_TRUE(fs::exists(out_ + "/event_" + std::to_string(getCurrentEventNumber()) + "_a.txt"))
        << what;
  }
}

// The output folder swapped for another account's link to a folder only root
// may write: neither the report nor the CSV row lands there. Root's own link
// still leads the output where it points.
TEST_F(AuditOutputTest, AnOutputFolderSwappedForAnotherAccountsLinkIsRefused) {
  ZT_SKIP_UNLESS_ROOT("to plant a link of another account");
  const std::string shared = h_.installation().file("shared");
  const std::string rootOnly = h_.installation().file("rootonly");
  fs::create_directories(shared);
  fs::create_directories(rootOnly);
  fs::permissions(rootOnly, fs::perms::owner_all);
  test::plantLinkOfAnotherOwner(rootOnly, shared + "/out");
  load({{"outputdir", shared + "/out"},
        {"enableCSV", "1"},
        {"csvBaseName", "FileEvents.csv"},
        {"csvAppendToName", "0"}});
  EXPECT_EQ(event(watch_ + "/a.txt"), -1);
  EXPECT_NE(std::string(instance_->errorText()).find("Could not open file " + shared + "/out/"),
            std::string::npos)
      << instance_->errorText();
  load({{"outputdir", shared + "/out"},
        {"enableAudit", "0"},
        {"enableCSV", "1"},
        {"csvBaseName", "FileEvents.csv"},
        {"csvAppendToName", "0"}});
  EXPECT_EQ(event(watch_ + "/a.txt"), 0);
  EXPECT_FALSE(instance_->settings().enableCsv);
  EXPECT_TRUE(fs::is_empty(rootOnly)) << "written through the link";

  fs::remove(shared + "/out");
  fs::create_directory_symlink(rootOnly, shared + "/out");  // root's own
  load({{"outputdir", shared + "/out"},
        {"enableCSV", "1"},
        {"csvBaseName", "FileEvents.csv"},
        {"csvAppendToName", "0"}});
  EXPECT_EQ(event(watch_ + "/a.txt"), 0);
  EXPECT_TRUE(fs::exists(rootOnly + "/FileEvents.csv"));
  EXPECT_TRUE(
      fs::exists(rootOnly + "/event_" + std::to_string(getCurrentEventNumber()) + "_a.txt"));
}

// The cleaning removes by name, one file after another: a folder swapped
// for another account's link after it was looked at must not take the
// removals into the folder the link leads to.
TEST_F(AuditOutputTest, TheCleaningStaysOutOfAFolderSwappedForALink) {
  ZT_SKIP_UNLESS_ROOT("to plant a link of another account");
  const std::string shared = h_.installation().file("shared");
  const std::string out = shared + "/out";
  const std::string rootOnly = h_.installation().file("rootonly");
  fs::create_directories(out);
  fs::create_directories(rootOnly);
  fs::permissions(rootOnly, fs::perms::owner_all);
  const int64_t now = kT0 + 600;
  test::writeFile(out + "/event_1_old.txt", "x");
  test::writeFile(rootOnly + "/event_1_old.txt", "root's own");
  // One name, whichever folder stands there: both copies are old.
  os::setCreationTimeOverrideForTesting(out + "/event_1_old.txt", os::Timestamp{now - 700000, 0});
  load({{"outputdir", out}, {"cleanOldAudit", "1"}});

  // The link is the other account's from the start, and only renamed.
  test::plantLinkOfAnotherOwner(rootOnly, shared + "/link");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop) {
      fs::rename(out, shared + "/real");
      fs::rename(shared + "/link", out);
      std::this_thread::yield();
      fs::rename(out, shared + "/link");
      fs::rename(shared + "/real", out);
      std::this_thread::yield();
    }
  });
  for (int round = 0; round < 2000 && fs::exists(rootOnly + "/event_1_old.txt"); ++round) {
    cleanOldAuditFiles(*instance_);
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(fs::exists(rootOnly + "/event_1_old.txt")) << "removed through the link";
  cleanOldAuditFiles(*instance_);
  EXPECT_FALSE(fs::exists(out + "/event_1_old.txt"));
}

}  // namespace
}  // namespace zt

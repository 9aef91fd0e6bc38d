#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/SystemLogSocket.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::SmtpPeer;

// An installation of its own with a copy of the program, the libraries taken
// from the stage.
class PostManProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installation_.installProgram(test::stageDir() / "ztPostMan", "ztPostMan");
    setenv("LD_LIBRARY_PATH", test::stageDir().c_str(), 1);
    // The service's named objects are machine-wide: each test's instances
    // meet only each other.
    setenv("ZT_OBJECT_NAMESPACE", ("pmtest" + std::to_string(::getpid())).c_str(), 1);
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
  }
  void TearDown() override {
    if (running_) {
      running_->kill();
      running_.reset();
    }
  }

  void settings(const std::string& extra) {
    test::writeFile(config_ / "emailsettings.ini",
                    "[settings]\nsmtpserver=127.0.0.1\nsmtpport=" + std::to_string(port_) +
                        "\nfrom=service@zt.test\nautorisationmethod=0\npausebetween=0\n" + extra);
  }
  test::ToolResult run(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {(install_ / "ztPostMan").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runTool(argv);
  }
  // Starts "-run" and waits until it watches the outbox.
  void startService(const std::vector<std::string>& env = {}) {
    running_ = std::make_unique<test::PipedChild>(
        std::vector<std::string>{(install_ / "ztPostMan").string(), "-run"}, env);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(mail() / "pid.txt"); }));
  }
  // Starts "-run" with its standard error going to errors() as well.
  void startServiceLoggingErrors() {
    running_ = std::make_unique<test::PipedChild>(std::vector<std::string>{
        "/bin/sh", "-c", "exec \"$0\" -run 2>>\"$1\"", (install_ / "ztPostMan").string(),
        installation_.file("stderr.txt")});
    ASSERT_TRUE(test::eventually([&] { return fs::exists(mail() / "pid.txt"); }));
  }
  std::string errors() const { return test::readFile(installation_.file("stderr.txt")); }
  // The next "processMessagesInOutBox" line of the running service.
  std::string nextPassLine() {
    for (;;) {
      const std::string line = running_->readLine(60000);
      if (line.empty() || line.rfind("processMessagesInOutBox: ", 0) == 0) return line;
    }
  }
  int stopService() {
    const test::ToolResult r = run({"-stop"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const int code = running_->wait();
    running_.reset();
    return code;
  }
  fs::path mail() const { return config_ / "System.Mail"; }
  // A queue file put in place the way the writers do it.
  void queue(const std::string& name, const std::string& to, const std::string& body = "b") {
    fs::create_directories(mail() / "Out");
    const fs::path path = mail() / "Out" / name;
    test::writeFile(path.string() + ".temp",
                    "Subject " + name + "\r\n" + to + "\r\n\r\n\r\n\r\n-----\r\n" + body + "\r\n");
    fs::rename(path.string() + ".temp", path);
  }
  std::set<std::string> names(const std::string& sub) const {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(mail() / sub, ec)) out.insert(e.path().filename());
    return out;
  }

  test::TempInstallation installation_{"postman", test::TempInstallation::Seam::kNone};
  const fs::path install_ = installation_.inst();
  const fs::path config_ = installation_.cfg();
  int port_ = 25;
  std::unique_ptr<test::PipedChild> running_;
};

TEST_F(PostManProcessTest, CommandLineTable) {
  test::writeFile(installation_.file("m.ztmail"), "S\n");
  static const struct {
    std::vector<std::string> args;
    int code;
    const char* output;
  } kCases[] = {
      {{}, 1, "could not connect to the service controller"},
      {{"-bogus"},
       1,
       "Bad argument: -bogus\n  -install     install ztpostman to run as a systemd service\n"},
      {{"-install", "x"}, 5, "not implemented yet"},
      {{"a", "b", "c"}, 5, "not implemented yet"},
      {{"-STOP"}, 0, "service not running"},
      {{"-2", "/no/such.ztmail"}, 1, "Bad argument: -2"},
      {{"-run"}, 4, "Email settings not configured yet"},
  };
  for (const auto& c : kCases) {
    const test::ToolResult r = run(c.args);
    EXPECT_EQ(r.exitCode, c.code) << c.output << "\n" << r.output;
    EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("ztPostMan 4.8 build date "), std::string::npos) << r.output;
  }
  // "-2" needs the test settings file, and sends without filing.
  test::writeFile(config_ / "emailsettingstest.ini", "");
  const test::ToolResult r = run({"-2", installation_.file("m.ztmail")});
  EXPECT_EQ(r.exitCode, 4) << r.output;
}

TEST_F(PostManProcessTest, RunsSendsFilesAndStops) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  queue("early.ztmail", "<a@zt.test>");
  // A sent file leaves an older one of its name in "Sent" as it is.
  test::writeFile(mail() / "Sent" / "later.ztmail", "old copy");
  startService();
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_TRUE(test::eventually([&] { return names("Sent").count("early.ztmail") == 1; }));
  const std::string pid = test::readFile(mail() / "pid.txt");
  EXPECT_EQ(pid, "PID=" + std::to_string(running_->pid()) + "\r\n");

  // Dropped while it watches: sent at once, well before the 30 s poll.
  queue("later.ztmail", "<b@zt.test>");
  ASSERT_TRUE(peer.waitForMessages(2, 20000));
  EXPECT_TRUE(test::eventually([&] {
    return test::readFile(mail() / "Sent" / "later-2.ztmail").find("Subject later") == 0;
  }));
  EXPECT_EQ(test::readFile(mail() / "Sent" / "later.ztmail"), "old copy");

  // A second instance refuses to start and leaves the first one's pid file.
  const test::ToolResult second = run({"-run"});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.output.find("Could not start postman service"), std::string::npos)
      << second.output;
  EXPECT_EQ(test::readFile(mail() / "pid.txt"), pid);

  EXPECT_EQ(stopService(), 0);
  EXPECT_FALSE(fs::exists(mail() / "pid.txt"));
  EXPECT_TRUE(names("Out").empty());
  EXPECT_NE(test::sqliteQuery((mail() / "history.db").string(),
                              "select count(*) from ztevents where code = 'FN';"),
            "0");
}

// The mail folder is open to whoever may queue mail: a link or a FIFO put
// under the pid file's name, before the start or while the service writes
// it, is neither written through nor waited at.
TEST_F(PostManProcessTest, ThePidFileFollowsNoLinkAndWaitsAtNoFifo) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  const fs::path victim = installation_.file("victim.txt");
  const fs::path pidFile = mail() / "pid.txt";
  fs::create_directories(mail());
  test::writeFile(victim, "keep me");
  fs::permissions(victim, fs::perms::owner_read | fs::perms::owner_write);
  for (int round = 0; round < 6; ++round) {
    fs::remove(pidFile);
    // The first round finds a FIFO; the others a planter that keeps putting
    // a link under the name, each put in place whole, while the service
    // starts.
    if (round == 0) {
      ASSERT_EQ(mkfifo(pidFile.c_str(), 0666), 0);
    }
    std::atomic<bool> planting{round > 0};
    std::thread planter([&] {
      const fs::path link = mail() / ".planted";
      while (planting) {
        std::error_code ec;
        fs::create_symlink(victim, link, ec);
        fs::rename(link, pidFile, ec);
      }
    });
    running_ = std::make_unique<test::PipedChild>(
        std::vector<std::string>{(install_ / "ztPostMan").string(), "-run"});
    if (round == 0) {
      const std::string expected = "PID=" + std::to_string(running_->pid()) + "\r\n";
      EXPECT_TRUE(test::eventually(
          [&] { return fs::is_regular_file(pidFile) && test::readFile(pidFile) == expected; }));
    } else {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    planting = false;
    planter.join();
    EXPECT_EQ(test::readFile(victim), "keep me") << round;
    EXPECT_EQ(fs::status(victim).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << round;
    running_->kill();
    running_->wait();
    running_.reset();
  }
}

TEST_F(PostManProcessTest, FilingAfterFailures) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("useold=1\naftersend=1\nretryfail=0\n");
  queue("refused.ztmail", "<reject@zt.test>");
  queue("fine.ztmail", "<ok@zt.test>");
  queue("partly.ztmail", "<reject@zt.test>;<ok@zt.test>");
  startService();
  ASSERT_TRUE(peer.waitForMessages(2));
  EXPECT_TRUE(test::eventually([&] { return names("Fail").count("____refused.ztmail") == 1; }));
  EXPECT_TRUE(test::eventually([&] { return names("Out").empty(); }));
  EXPECT_TRUE(names("Sent").empty());  // aftersend 1 deletes
  EXPECT_EQ(stopService(), 0);
  // The recipient left out is named in the history of its message.
  EXPECT_EQ(
      test::sqliteQuery((mail() / "history.db").string(),
                        "select a.lvl || ' ' || a.message from " + test::wholeNotes("ZTANNOT") +
                            " a join ztevents e on e.id = a.events_id where e.filename "
                            "like '%partly.ztmail' and a.message like 'Recipient%';"),
      "E Recipient refused, the message went to the others only: reject@zt.test: 550 5.1.1 "
      "no such user");
}

TEST_F(PostManProcessTest, DroppedMessagesAndStopBySignal) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("sendfails=1\n");
  queue("doomed.ztmail", "<reject@zt.test>");
  startService();
  EXPECT_TRUE(test::eventually([&] { return names("Out").empty(); }));
  EXPECT_TRUE(names("Fail").empty());
  ::kill(running_->pid(), SIGTERM);
  EXPECT_EQ(running_->wait(), 0);
  running_.reset();
  EXPECT_FALSE(fs::exists(mail() / "pid.txt"));
}

// A server that takes a message and keeps its reply: a stop request ends the
// service within seconds, not after the reply time-out, and the message
// stays queued for the next start.
TEST_F(PostManProcessTest, AStopWhileTheServerKeepsItsReplyLeavesTheMessageQueued) {
  for (int useold : {0, 1}) {
    const std::string what = "useold " + std::to_string(useold);
    SmtpPeer peer;
    port_ = peer.port();
    settings("timeout=300\nuseold=" + std::to_string(useold) + "\n[INTKEYS]\nint3=300000\n");
    queue("held.ztmail", "<hold@zt.test>");
    startService();
    ASSERT_TRUE(test::eventually([&] { return peer.heldCount() == 1; })) << what;
    ::kill(running_->pid(), SIGTERM);
    EXPECT_EQ(running_->wait(20000), 0) << what;
    running_.reset();
    EXPECT_EQ(names("Out"), std::set<std::string>{"held.ztmail"}) << what;
    EXPECT_TRUE(names("Fail").empty()) << what;
    EXPECT_TRUE(names("Sent").empty()) << what;
  }
}

TEST_F(PostManProcessTest, KilledMidPassLosesNoMessage) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("reconnect=0\n");
  std::vector<std::string> all;
  for (int n = 0; n < 12; ++n) {
    const std::string name = "m" + std::to_string(100 + n) + ".ztmail";
    queue(name, n % 3 == 0 ? "<slow@zt.test>" : "<x@zt.test>");
    all.push_back(name);
  }
  startService();
  ASSERT_TRUE(peer.waitForMessages(2));
  running_->kill();
  running_.reset();
  auto placed = [&] {
    std::map<std::string, int> where;
    for (const char* sub : {"Out", "Sent", "Fail"}) {
      for (const std::string& n : names(sub)) {
        if (n.size() > 7 && n.substr(n.size() - 7) == ".ztmail") ++where[n];
      }
    }
    return where;
  };
  std::map<std::string, int> where = placed();
  for (const std::string& n : all) EXPECT_EQ(where[n], 1) << n;
  EXPECT_EQ(where.size(), all.size());

  // The next start sends what is left.
  fs::remove(mail() / "pid.txt");
  startService();
  EXPECT_TRUE(test::eventually([&] { return names("Sent").size() == all.size(); }, 60000));
  EXPECT_EQ(stopService(), 0);
  where = placed();
  for (const std::string& n : all) EXPECT_EQ(where[n], 1) << n;
}

// The 10th message of a connection is filed before that connection is
// closed, which waits for the reply to QUIT: a server that never gives it
// kept the message unfiled for the whole time-out, and a kill then sent it
// again at the next start.
TEST_F(PostManProcessTest, AMessageIsFiledBeforeItsConnectionIsClosed) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("reconnect=0\ntimeout=120\n");
  for (int n = 0; n < 10; ++n) queue("m" + std::to_string(100 + n) + ".ztmail", "<quiet@zt.test>");
  startService();
  ASSERT_TRUE(peer.waitForMessages(10));
  EXPECT_TRUE(test::eventually([&] { return names("Sent").size() == 10; }, 30000));
  running_->kill();
  running_.reset();

  fs::remove(mail() / "pid.txt");
  queue("last.ztmail", "<x@zt.test>");
  startService();
  EXPECT_TRUE(test::eventually([&] { return names("Sent").size() == 11; }, 30000));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(peer.messageCount(), 11);
}

// Whoever reads the service's history holds its commits up; a sent message
// waited for that commit unfiled, and a kill meanwhile sent it again.
TEST_F(PostManProcessTest, AMessageIsFiledBeforeItsHistoryIsCommitted) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  startService();
  EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 0 messages found");
  // The reader comes while the server takes its time to accept the message.
  queue("read.ztmail", "<slow@zt.test>");
  ASSERT_TRUE(test::eventually([&] { return peer.sessionCount() == 1; }));
  test::PipedChild reader(
      {"/usr/bin/env", "sqlite3", "-cmd", ".timeout 10000", (mail() / "history.db").string()});
  reader.writeLine("BEGIN; SELECT count(*) > 0 FROM sqlite_master;");
  ASSERT_EQ(reader.readLine(10000), "1");
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_TRUE(test::eventually([&] { return names("Sent").count("read.ztmail") == 1; }, 15000));
  running_->kill();
  running_.reset();
  reader.finish(5000);

  fs::remove(mail() / "pid.txt");
  startService();
  EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 0 messages found");
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(peer.messageCount(), 1);
}

// A reader of the service's history (the sqlite3 tool inside a read
// transaction) from just after the start holds up neither the mail nor the
// stop: each queued message is sent as it comes, and a stop while the reader
// still reads ends at once, naming each event it could not record.
TEST_F(PostManProcessTest, AReaderOfTheHistoryHoldsUpNeitherTheMailNorTheStop) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  startServiceLoggingErrors();
  EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 0 messages found");
  const std::string history = (mail() / "history.db").string();
  // Waits for a commit of the service rather than failing on it.
  test::PipedChild reader({"/usr/bin/sqlite3", "-cmd", ".timeout 10000", history});
  reader.writeLine("BEGIN; SELECT count(*) > 0 FROM sqlite_master;");
  ASSERT_EQ(reader.readLine(10000), "1");
  constexpr int kMessages = 4;
  for (int i = 0; i < kMessages; ++i) {
    queue("m" + std::to_string(i) + ".ztmail", "<r@zt.test>");
    // Each waited some 30 s for the reader.
    EXPECT_TRUE(peer.waitForMessages(i + 1, 6000)) << i;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  const auto sent = std::chrono::steady_clock::now();
  ::kill(running_->pid(), SIGTERM);
  EXPECT_EQ(running_->wait(10000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
  running_.reset();
  reader.writeLine("COMMIT;");
  EXPECT_EQ(reader.wait(), 0);
  const std::string said = errors();
  const std::string stored = test::sqliteQuery(history, "select filename from ztevents;") + "\n";
  for (int i = 0; i < kMessages; ++i) {
    const std::string path = (mail() / "Out" / ("m" + std::to_string(i) + ".ztmail")).string();
    const bool named =
        said.find("Not recorded in the history: FN " + path + "\n") != std::string::npos;
    EXPECT_NE(named, stored.find(path + "\n") != std::string::npos) << path << "\n" << said;
    EXPECT_TRUE(named) << "sent after the reader had the file: " << path << "\n" << said;
  }
  EXPECT_EQ(names("Sent").size(), static_cast<size_t>(kMessages));
}

// A queue file larger than the service may hold in memory, which anyone who
// may queue mail can leave, ended the service (and each restart) with the
// other mail unsent; it is a message that cannot be read, in either pass.
TEST_F(PostManProcessTest, AQueueFileTooLargeForMemoryFailsAlone) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer's runtime needs more address space than the limit";
#endif
  SmtpPeer peer;
  port_ = peer.port();
  settings("retryfail=0\n");
  queue("a.ztmail", "<x@zt.test>");
  queue("b.ztmail", "<x@zt.test>");
  // Sparse: they take no room on the disk.
  for (const char* name : {"big.ztmail", "key_1_20260101_000000_1.ztmailcombine"}) {
    std::ofstream(mail() / "Out" / (std::string(name) + ".temp")).close();
    fs::resize_file(mail() / "Out" / (std::string(name) + ".temp"), 3ull << 30);
    fs::rename(mail() / "Out" / (std::string(name) + ".temp"), mail() / "Out" / name);
  }
  running_ = std::make_unique<test::PipedChild>(std::vector<std::string>{
      "/bin/sh", "-c", "ulimit -v 1500000 && exec \"$0\" -run", (install_ / "ztPostMan").string()});
  EXPECT_TRUE(test::eventually(
      [&] { return names("Sent").size() == 2 && names("Fail").size() == 2; }, 60000));
  EXPECT_EQ(names("Fail"),
            (std::set<std::string>{"____big.ztmail", "____key_1_20260101_000000_1.ztmail"}));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(peer.messageCount(), 2);
}

TEST_F(PostManProcessTest, ASentMessageThatCannotBeFiledIsNotSentAgain) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("retryfail=0\n");
  // "Sent" is a file: nothing can be moved into it.
  fs::create_directories(mail());
  test::writeFile(mail() / "Sent", "in the way");
  queue("once.ztmail", "<a@zt.test>");
  startService();
  ASSERT_TRUE(peer.waitForMessages(1));
  // More passes come and go; the message stays but is not sent again.
  for (int n = 0; n < 3; ++n) {
    queue("other" + std::to_string(n) + ".ztmail", "<b@zt.test>");
    ASSERT_TRUE(peer.waitForMessages(2 + n));
  }
  // A copy sent again later shows in the count at the end, taken once the
  // service has stopped.
  EXPECT_EQ(peer.messageCount(), 4);
  int copies = 0;
  for (int n = 1; n <= peer.messageCount(); ++n) {
    if (peer.message(n).find("Subject once.ztmail") != std::string::npos) ++copies;
  }
  EXPECT_EQ(copies, 1);
  EXPECT_TRUE(names("Out").count("once.ztmailsent"));
  // Once "Sent" can take it, the next pass files it, still without sending.
  fs::remove(mail() / "Sent");
  fs::create_directories(mail() / "Sent");
  queue("last.ztmail", "<c@zt.test>");
  ASSERT_TRUE(peer.waitForMessages(5));
  EXPECT_TRUE(test::eventually([&] { return names("Sent").count("once.ztmail") == 1; }));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(peer.messageCount(), 5);
}

// Sent, but "Sent" would not take it: the next start does not send it again.
TEST_F(PostManProcessTest, ASentMessageThatCannotBeFiledIsNotSentAgainAfterARestart) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("retryfail=0\n");
  fs::create_directories(mail());
  test::writeFile(mail() / "Sent", "in the way");
  queue("once.ztmail", "<a@zt.test>");
  startService();
  EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 1 messages found");
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(stopService(), 0);
  for (int start = 0; start < 2; ++start) {
    fs::remove(mail() / "pid.txt");
    startService();
    // The first pass of a start finds nothing to send.
    EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 0 messages found") << start;
    EXPECT_EQ(stopService(), 0);
  }
  EXPECT_EQ(peer.messageCount(), 1);
  EXPECT_EQ(names("Out"), std::set<std::string>{"once.ztmailsent"});
  // Said once, at level 0, with why.
  const std::string said =
      test::sqliteQuery((mail() / "history.db").string(),
                        "select a.lvl || ' ' || a.message from " + test::wholeNotes("ZTANNOT") +
                            " a where a.message like '%could not be%';");
  EXPECT_EQ(said.rfind("E " + (mail() / "Out" / "once.ztmail").string() +
                           ": message sent, but it could not be moved to \"Sent\" (Error Code: ",
                       0),
            0u)
      << said;
  const std::string end = "); it stays in \"Out\" as once.ztmailsent and is not sent again";
  EXPECT_EQ(said.substr(said.size() - std::min(said.size(), end.size())), end) << said;
}

// An "Out" that refuses every change: what was sent stays there, and no
// start sends it again.
TEST_F(PostManProcessTest, MessagesSentFromAnOutThatRefusesChangesAreSentOnce) {
  ZT_SKIP_UNLESS_ROOT("to make a folder immutable");
  SmtpPeer peer;
  port_ = peer.port();
  for (const char* aftersend : {"0", "1"}) {
    settings(std::string("retryfail=0\naftersend=") + aftersend + "\n");
    const int before = peer.messageCount();
    fs::remove_all(mail() / "Out");
    fs::remove(mail() / "sentinout.txt");
    queue("a.ztmail", "<a@zt.test>");
    queue("b.ztmail", "<b@zt.test>");
    test::ImmutableFolder out(mail() / "Out");
    if (!out.set()) GTEST_SKIP() << "the file system takes no immutable flag: " << out.why();
    for (int start = 0; start < 3; ++start) {
      fs::remove(mail() / "pid.txt");
      startService();
      // The first pass of the first start sends both; later ones find
      // nothing to send.
      EXPECT_EQ(nextPassLine(), start == 0 ? "processMessagesInOutBox: 2 messages found"
                                           : "processMessagesInOutBox: 0 messages found")
          << aftersend << " " << start;
      if (start == 0) {
        ASSERT_TRUE(peer.waitForMessages(before + 2));
      }
      EXPECT_EQ(stopService(), 0);
    }
    EXPECT_EQ(peer.messageCount(), before + 2) << aftersend;
    std::map<std::string, int> copies;
    for (int n = before + 1; n <= peer.messageCount(); ++n) {
      ++copies[test::mimeQuery(peer.messagePath(n), "m['Subject']")];
    }
    EXPECT_EQ(copies,
              (std::map<std::string, int>{{"Subject a.ztmail", 1}, {"Subject b.ztmail", 1}}))
        << aftersend;
    EXPECT_EQ(names("Out"), (std::set<std::string>{"a.ztmail", "b.ztmail"}));
  }
  // Once "Out" takes changes again, they are filed, still without sending.
  settings("retryfail=0\naftersend=0\n");
  const int sent = peer.messageCount();
  fs::remove(mail() / "pid.txt");
  startService();
  EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 0 messages found");
  EXPECT_TRUE(test::eventually([&] { return names("Out").empty(); }));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(peer.messageCount(), sent);
  EXPECT_TRUE(names("Sent").count("a.ztmail"));
}

// Without its schema script the service cannot make its history: it runs on,
// and says so at start.
TEST_F(PostManProcessTest, AMissingSchemaScriptIsSaidAtStart) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  fs::remove(install_ / "newdatabase.sql");
  startServiceLoggingErrors();
  EXPECT_TRUE(test::eventually([&] {
    return errors().find("ERROR: Cannot open the history database of System.Mail, " +
                         (mail() / "history.db").string() + ": " +
                         (install_ / "newdatabase.sql").string() +
                         " is missing; no history is kept\n") != std::string::npos;
  })) << errors();
  // It still sends.
  queue("m.ztmail", "<a@zt.test>");
  EXPECT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(stopService(), 0);
  EXPECT_FALSE(fs::exists(mail() / "history.db"));
}

TEST_F(PostManProcessTest, AnAttachmentGoneBeforeTheSendIsLeftOutAndNoted) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  test::writeFile(installation_.file("kept.pdf"), "%PDF");
  test::writeFile(installation_.file("gone.pdf"), "%PDF");
  fs::create_directories(mail() / "Out");
  test::writeFile(mail() / "Out" / "a.ztmail.temp",
                  "Report\n<a@zt.test>\n\n\n" + installation_.file("kept.pdf") + ";" +
                      installation_.file("gone.pdf") + "\n-----\nb\n");
  fs::rename(mail() / "Out" / "a.ztmail.temp", mail() / "Out" / "a.ztmail");
  fs::remove(installation_.file("gone.pdf"));
  startService();
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(
      test::mimeQuery(peer.messagePath(1), "[p.get_filename() for p in m.iter_attachments()]"),
      "['kept.pdf']");
  EXPECT_TRUE(test::eventually([&] { return names("Sent").count("a.ztmail") == 1; }));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(
      test::sqliteQuery((mail() / "history.db").string(),
                        "select a.lvl || ' ' || a.message from " + test::wholeNotes("ZTANNOT") +
                            " a join ztevents e "
                            "on e.id = a.events_id where e.code = 'FN' and a.message like "
                            "'%Missing%';"),
      "I " + installation_.file("gone.pdf") +
          ": Missing attachment, will send message without it.");
}

// The peak resident size of process `pid` so far, in bytes.
uint64_t peakResident(pid_t pid) {
  std::istringstream status(test::readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM for " << pid;
  return 0;
}

// Whether the attachment of the message file `eml` decodes to the bytes of
// `original`: read a batch of lines at a time, as neither file fits in memory
// well.
bool attachmentMatches(const std::string& eml, const std::string& original) {
  const std::string script =
      "import base64, hashlib, itertools, sys\n"
      "got, want = hashlib.sha256(), hashlib.sha256()\n"
      "with open(sys.argv[1], 'rb') as f:\n"
      "    for line in f:\n"
      "        if line.lower().startswith(b'content-disposition: attachment'): break\n"
      "    for line in f:\n"
      "        if line == b'\\r\\n': break\n"
      "    lines = itertools.takewhile(lambda l: not l.startswith(b'--'), f)\n"
      "    while batch := list(itertools.islice(lines, 10000)):\n"
      "        got.update(base64.b64decode(b''.join(batch)))\n"
      "with open(sys.argv[2], 'rb') as f:\n"
      "    while block := f.read(1 << 20): want.update(block)\n"
      "print(got.hexdigest() == want.hexdigest(), end='')\n";
  const test::ToolResult r = test::runTool({"/usr/bin/python3", "-c", script, eml, original});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output == "True";
}

// A large attachment is read from its file and sent a piece at a time: held
// whole (several times over, as text and encoded), a file of gigabytes
// brought the out-of-memory killer, and the restart tried it again.
TEST_F(PostManProcessTest, ALargeAttachmentIsSentWithoutBeingHeldInMemory) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  // 200 MiB in blocks that differ, so that a piece sent twice or left out
  // shows.
  const std::string file = installation_.file("large.bin");
  {
    std::ofstream out(file, std::ios::binary);
    std::string block(1 << 20, '\0');
    for (int n = 0; n < 200; ++n) {
      for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 7 + n);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    ASSERT_TRUE(out.good());
  }
  startService();
  const uint64_t idle = peakResident(running_->pid());
  fs::create_directories(mail() / "Out");
  test::writeFile(mail() / "Out" / "large.ztmail.temp",
                  "Large\r\n<large@zt.test>\r\n\r\n\r\n" + file + "\r\n-----\r\nb\r\n");
  fs::rename(mail() / "Out" / "large.ztmail.temp", mail() / "Out" / "large.ztmail");
  ASSERT_TRUE(test::eventually([&] { return names("Sent").count("large.ztmail") == 1; }, 300000));
  // A sanitizer keeps freed memory for a while before it gives it back.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kBound = 256u << 20;
#else
  constexpr uint64_t kBound = 64u << 20;
#endif
  const uint64_t peak = peakResident(running_->pid());
  EXPECT_LT(peak - idle, kBound) << "idle " << (idle >> 20) << " MiB, peak " << (peak >> 20)
                                 << " MiB";
  EXPECT_EQ(stopService(), 0);
  ASSERT_EQ(peer.messageCount(), 1);
  EXPECT_TRUE(attachmentMatches(peer.messagePath(1), file));
  // The message was composed in a file of no name: nothing is left of it.
  for (const auto& e : fs::recursive_directory_iterator(mail())) {
    EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  }
}

// "-2": one file sent at once with the settings ZTP_SETTINGS names, also
// while the service runs, and left where it is.
TEST_F(PostManProcessTest, DirectSendReachesTheServer) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  test::writeFile(config_ / "emailsettingstest.ini", "");
  startService();
  for (int useold : {0, 1}) {
    test::writeFile(
        installation_.file("direct.ini"),
        "[settings]\nsmtpserver=127.0.0.1\nsmtpport=" + std::to_string(port_) +
            "\nfrom=tester@zt.test\nautorisationmethod=0\nuseold=" + std::to_string(useold) + "\n");
    setenv("ZTP_SETTINGS", installation_.file("direct.ini").c_str(), 1);
    const std::string what = "useold " + std::to_string(useold);
    const int before = peer.messageCount();
    test::writeFile(installation_.file("ok.ztmail"),
                    "Test " + what + "\n<a@zt.test>\n\n\n\n-----\nb\n");
    test::ToolResult r = run({"-2", installation_.file("ok.ztmail")});
    EXPECT_EQ(r.exitCode, 0) << what << r.output;
    ASSERT_TRUE(peer.waitForMessages(before + 1)) << what;
    EXPECT_EQ(test::mimeQuery(peer.messagePath(before + 1), "(m['Subject'], m['From'])"),
              "('Test " + what + "', 'tester@zt.test')");
    EXPECT_TRUE(fs::exists(installation_.file("ok.ztmail"))) << what;

    test::writeFile(installation_.file("no.ztmail"), "Refused\n<reject@zt.test>\n\n\n\n-----\nb\n");
    r = run({"-2", installation_.file("no.ztmail")});
    EXPECT_EQ(r.exitCode, 1) << what << r.output;
    EXPECT_NE(r.output.find("550"), std::string::npos) << what << r.output;
    EXPECT_TRUE(fs::exists(installation_.file("no.ztmail"))) << what;
    EXPECT_EQ(peer.messageCount(), before + 1) << what;
  }
  unsetenv("ZTP_SETTINGS");
  // Only one session per direct send, and no second attempt.
  EXPECT_EQ(peer.sessionCount(), 4);
  // The running service was not disturbed.
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(test::sqliteQuery((mail() / "history.db").string(),
                              "select count(*) from ztevents where filename like '%direct%' "
                              "or filename like '%ok.ztmail' or filename like '%no.ztmail';"),
            "0");
}

TEST_F(PostManProcessTest, MessagesWaitingToBeCombinedGoOutAsOne) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  for (const char* part : {"one", "two"}) {
    queue(std::string("k_600_20240101_000000_") + (part[0] == 'o' ? "1" : "2") + ".ztmailcombine",
          "<a@zt.test>", std::string("part ") + part);
  }
  // The queue helper names the subject after the file: the same for both.
  for (const auto& e : fs::directory_iterator(mail() / "Out")) {
    std::string text = test::readFile(e.path());
    text = "!-maxcombi2\r\n" + text.replace(0, text.find("\r\n"), "Subject daily");
    test::writeFile(e.path(), text);
  }
  startService();
  ASSERT_TRUE(peer.waitForMessages(1, 20000));
  const std::string body = test::mimeQuery(peer.messagePath(1), "m.get_content()");
  EXPECT_NE(body.find("part one"), std::string::npos) << body;
  EXPECT_NE(body.find("part two"), std::string::npos) << body;
  EXPECT_TRUE(test::eventually([&] { return names("Out").empty(); }));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(peer.messageCount(), 1);
}

// "Out" taken away and made again while the service watches: no
// notification can be had until the next poll, which still comes, and the
// loop does not spin meanwhile.
TEST_F(PostManProcessTest, TheOutboxGoneAndBackIsPolled) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  // A poll of 16 s and listing retries 250 ms apart in place of 30 s and 2 s.
  startService({"ZT_POSTMAN_POLL_MS=16000", "ZT_POSTMAN_LISTING_WAIT_MS=250"});
  // Its first pass is over: the loop watches "Out".
  EXPECT_EQ(nextPassLine(), "processMessagesInOutBox: 0 messages found");
  fs::remove_all(mail() / "Out");
  // Longer than the listing's own retries (4 of 250 ms, which no sign of the
  // service's shows).
  std::this_thread::sleep_for(std::chrono::seconds(4));
  const auto queued = std::chrono::steady_clock::now();
  queue("back.ztmail", "<a@zt.test>");
  ASSERT_TRUE(peer.waitForMessages(1, 45000));
  // Found by the poll, not by a listing still looking: that would have
  // sent it within its next 250 ms.
  EXPECT_GT(std::chrono::steady_clock::now() - queued, std::chrono::seconds(10));
  EXPECT_TRUE(test::eventually([&] { return names("Sent").count("back.ztmail") == 1; }));
  // User and system time in clock ticks, from /proc.
  const std::string stat = test::readFile("/proc/" + std::to_string(running_->pid()) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n >= 14) ticks += std::stol(field);
  }
  // A second of processor time in the 20 s; a sanitizer's runtime makes each
  // step dearer and runs a thread of its own, so it gets four. A spinning loop
  // takes all of it either way.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  constexpr long kBudgetSeconds = 4;
#else
  constexpr long kBudgetSeconds = 1;
#endif
  EXPECT_LT(ticks, kBudgetSeconds * ::sysconf(_SC_CLK_TCK)) << stat;
  // Watched again: the next file goes at once, well before the 16 s poll.
  queue("next.ztmail", "<a@zt.test>");
  EXPECT_TRUE(peer.waitForMessages(2, 20000));
  EXPECT_EQ(stopService(), 0);
}

TEST_F(PostManProcessTest, AServerNotVerifiedIsNotedOncePerConnection) {
  SmtpPeer peer(SmtpPeer::Tls::kStartTls);
  port_ = peer.port();
  settings("tls=1\ntlsverify=0\nreconnect=1\n");
  queue("one.ztmail", "<a@zt.test>");
  queue("two.ztmail", "<a@zt.test>");
  startService();
  ASSERT_TRUE(peer.waitForMessages(2));
  EXPECT_TRUE(test::eventually([&] { return names("Sent").size() == 2; }));
  EXPECT_EQ(stopService(), 0);
  EXPECT_EQ(test::sqliteQuery((mail() / "history.db").string(),
                              "select lvl || ' ' || message from ztrunmsg where message like "
                              "'%not checked%';"),
            "W The identity of the mail server 127.0.0.1 is not checked (tlsverify is 0)\n"
            "W The identity of the mail server 127.0.0.1 is not checked (tlsverify is 0)");
}

TEST_F(PostManProcessTest, UnderTheServiceManager) {
  SmtpPeer peer;
  port_ = peer.port();
  settings("");
  test::SystemLogSocket notify(installation_.file("notify"));
  running_ = std::make_unique<test::PipedChild>(
      std::vector<std::string>{(install_ / "ztPostMan").string()},
      std::vector<std::string>{"NOTIFY_SOCKET=" + notify.path()});
  std::string states;
  while (states.find("READY=1") == std::string::npos) {
    const std::string s = notify.receive(20000);
    ASSERT_FALSE(s.empty()) << states;
    states += s + "\n";
  }
  EXPECT_LT(states.find("STATUS=start pending"), states.find("READY=1"));
  ASSERT_TRUE(test::eventually([&] { return fs::exists(mail() / "pid.txt"); }));
  ::kill(running_->pid(), SIGTERM);
  const std::string last = notify.receive(20000);
  EXPECT_NE(last.find("STOPPING=1"), std::string::npos) << last;
  EXPECT_NE(last.find("EXIT_STATUS=0"), std::string::npos) << last;
  EXPECT_EQ(running_->wait(), 0);
  running_.reset();

  // Without settings the service stops by itself, with exit code 4.
  fs::remove(config_ / "emailsettings.ini");
  running_ = std::make_unique<test::PipedChild>(
      std::vector<std::string>{(install_ / "ztPostMan").string()},
      std::vector<std::string>{"NOTIFY_SOCKET=" + notify.path()});
  states.clear();
  while (states.find("STOPPING=1") == std::string::npos) {
    const std::string s = notify.receive(20000);
    ASSERT_FALSE(s.empty()) << states;
    states += s + "\n";
  }
  EXPECT_NE(states.find("EXIT_STATUS=4"), std::string::npos) << states;
  EXPECT_EQ(running_->wait(), 4);
  running_.reset();
}

TEST_F(PostManProcessTest, InstallsAndRemovesTheUnit) {
  const fs::path units = installation_.root() / "units";
  const fs::path bin = installation_.root() / "bin";
  fs::create_directories(units);
  fs::create_directories(bin);
  test::writeFile(bin / "systemctl", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" +
                                         installation_.file("systemctl.log") + "'\n");
  fs::permissions(bin / "systemctl", fs::perms(0755));
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
  setenv("ZT_SYSTEMD_UNIT_DIR", units.c_str(), 1);

  test::ToolResult r = run({"-installsetup"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string unit = test::readFile(units / "ztPostMan.service");
  EXPECT_NE(unit.find("Description=Zentorra's email sender\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("Type=notify\n"), std::string::npos) << unit;
  EXPECT_NE(unit.find("ExecStart=\"" + (install_ / "ztPostMan").string() + "\"\n"),
            std::string::npos)
      << unit;
  const test::ToolResult verify =
      test::runTool({"systemd-analyze", "verify", (units / "ztPostMan.service").string()});
  EXPECT_EQ(verify.exitCode, 0) << verify.output;
  EXPECT_EQ(verify.output.find("ztPostMan.service:"), std::string::npos) << verify.output;
  // Exit 4 (no mail settings) is not started again and again; what hardening
  // the service takes is switched on, and nothing that would hide or freeze
  // files a queue may name.
  for (const char* line :
       {"Restart=on-failure\n", "RestartPreventExitStatus=4\n", "NoNewPrivileges=yes\n",
        "ProtectKernelTunables=yes\n", "RestrictSUIDSGID=yes\n"}) {
    EXPECT_NE(unit.find(line), std::string::npos) << line << unit;
  }
  for (const char* key : {"PrivateTmp", "ProtectHome", "ProtectSystem", "PrivateDevices"}) {
    EXPECT_EQ(unit.find(key), std::string::npos) << key << unit;
  }
  // The shipped unit is the same but for the program's place.
  std::string shipped = test::readFile(test::sourceDir() / "dist/ztpostman.service");
  const std::string shippedStart = "ExecStart=\"/opt/zentorra/ztPostMan\"";
  shipped.replace(shipped.find(shippedStart), shippedStart.size(),
                  "ExecStart=\"" + (install_ / "ztPostMan").string() + "\"");
  EXPECT_EQ(unit, shipped);
  EXPECT_NE(test::readFile(installation_.file("systemctl.log")).find("enable\nztPostMan.service"),
            std::string::npos);

  r = run({"-install"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("CreateService: Error Code: 1073"), std::string::npos) << r.output;
  r = run({"-start"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Service Started"), std::string::npos) << r.output;
  EXPECT_NE(test::readFile(installation_.file("systemctl.log")).find("start\nztPostMan.service"),
            std::string::npos);
  r = run({"-uninstall"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Service Removed"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(units / "ztPostMan.service"));
  r = run({"-start"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("OpenService fails!"), std::string::npos) << r.output;
  setenv("PATH", oldPath.c_str(), 1);
  unsetenv("ZT_SYSTEMD_UNIT_DIR");
}

}  // namespace
}  // namespace zt

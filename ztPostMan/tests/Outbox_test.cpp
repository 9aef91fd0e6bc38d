// The outbox pass in this process against a real SMTP server: pauses,
// connections, second attempts, filing, and what of the content the server
// receives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/mail/SmtpSession.h"
#include "platform/os/processes/Executable.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/StandardErrorCapture.h"
#include "tests/support/TestSupport.h"
#include "ztLib/PathHelpers.h"
#include "ztPostMan/PostMan.h"
#include "ztPostMan/RetryFail.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::mimeQuery;
using test::SmtpPeer;

class OutboxPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mail::mailGlobalInit();
    // The configuration directory counts only once it exists.
    fs::create_directories(dir_.path() / "cfg");
    os::setConfigDirectoryOverride(dir_.file("cfg"));
    createMailFolders();
    ctx_.settings.smtpserver = "127.0.0.1";
    ctx_.settings.from = "<service@zt.test>";
    ctx_.settings.autorisationmethod = 0;
    ctx_.settings.pausebetween = 0;
    ctx_.settings.retryfail = 0;
    // The wait before the pass is skipped; the others (but the looks at the
    // stop event) are noted, and slept
    // only where the test measures them.
    ctx_.wait = [this](uint32_t ms) {
      if (!skippedFirstWait_) {
        skippedFirstWait_ = true;
        return false;
      }
      if (ms > 0) waits_.push_back(ms);
      if (realWaits_) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return false;
    };
    ctx_.sleep = [](uint32_t) {};
  }
  void TearDown() override { os::setConfigDirectoryOverride(""); }

  fs::path mail() const { return dir_.path() / "cfg/System.Mail"; }
  // A queue file put into "Out" the way the writers do it.
  void queue(const std::string& name, const std::string& to, const std::string& body = "b",
             const std::string& attachments = "", const std::string& options = "") {
    const fs::path path = mail() / "Out" / name;
    test::writeFile(path.string() + ".temp", options + "Subject " + name + "\n" + to + "\n\n\n" +
                                                 attachments + "\n-----\n" + body + "\n");
    fs::rename(path.string() + ".temp", path);
  }
  void pass() {
    skippedFirstWait_ = false;
    OutboxState state;
    processMessagesInOutBox(ctx_, state, nullptr);
  }
  std::set<std::string> names(const std::string& sub) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(mail() / sub)) out.insert(e.path().filename());
    return out;
  }
  static fs::file_time_type arrival(const SmtpPeer& peer, int n) {
    return fs::last_write_time(peer.messagePath(n));
  }

  test::TempDir dir_;
  PostManContext ctx_;
  bool skippedFirstWait_ = false;
  bool realWaits_ = false;
  std::vector<uint32_t> waits_;
};

// The mail folder is open to whoever may queue mail, who may leave a link
// under the name of the service's notes, leading to a file yet to be made.
TEST_F(OutboxPassTest, TheReadmeIsNotWrittenThroughALinkLeftInItsPlace) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  fs::remove(mail() / "readme.txt");
  test::plantLinkOfAnotherOwner(dir_.path() / "made-by-root", mail() / "readme.txt");
  createMailFolders();
  EXPECT_FALSE(fs::exists(dir_.path() / "made-by-root"));
  EXPECT_TRUE(fs::is_symlink(mail() / "readme.txt"));
  fs::remove(mail() / "readme.txt");
  createMailFolders();
  EXPECT_EQ(
      test::readFile(mail() / "readme.txt").rfind("These directories (Out, Sent and Fail)", 0), 0u);
}

// "Sent" and "Fail" turned by whoever may queue mail into links of their own
// to another folder: no message is filed there, each stays in "Out" (the
// sent one set aside, not to be sent again).
TEST_F(OutboxPassTest, MessagesAreNotFiledThroughAFolderTurnedIntoALink) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  fs::create_directories(dir_.path() / "elsewhere");
  for (const char* sub : {"Sent", "Fail"}) {
    fs::remove_all(mail() / sub);
    test::plantLinkOfAnotherOwner(dir_.path() / "elsewhere", mail() / sub);
  }
  queue("sent.ztmail", "<a@zt.test>");
  queue("failed.ztmail", "<reject@zt.test>");
  pass();
  EXPECT_EQ(peer.messageCount(), 1);
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere"));
  EXPECT_EQ(names("Out"), (std::set<std::string>{"sent.ztmailsent", "failed.ztmail"}));
}

TEST_F(OutboxPassTest, PauseBetweenMessagesMeasuredAtTheServer) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  realWaits_ = true;
  static const struct {
    int code;
    int pauseMs;
  } kCases[] = {{0, 0}, {1, 1000}, {2, 2000}, {10, 0}};
  int received = 0;
  for (const auto& c : kCases) {
    ctx_.settings.pausebetween = c.code;
    ctx_.lastSend = std::chrono::steady_clock::now() - std::chrono::hours(1);
    queue("p" + std::to_string(c.code) + "a.ztmail", "<x@zt.test>");
    queue("p" + std::to_string(c.code) + "b.ztmail", "<x@zt.test>");
    const fs::file_time_type start = fs::file_time_type::clock::now();
    pass();
    ASSERT_TRUE(peer.waitForMessages(received + 2)) << c.code;
    const auto first = arrival(peer, received + 1), second = arrival(peer, received + 2);
    received += 2;
    using std::chrono::milliseconds;
    // The first message of a start is not held back.
    EXPECT_LT(first - start, milliseconds(700)) << c.code;
    // File times are a tick coarse.
    EXPECT_GE(second - first, milliseconds(c.pauseMs - 30)) << c.code;
    if (c.pauseMs == 0) {
      EXPECT_LT(second - first, milliseconds(700)) << c.code;
    }
    EXPECT_EQ(names("Sent").size(), static_cast<size_t>(received));
  }
}

TEST_F(OutboxPassTest, ConnectionsPerPass) {
  static const struct {
    int useold;
    int reconnect;
    int messages;
    int sessions;
  } kCases[] = {
      {0, 0, 11, 2},  // a new connection after every tenth message
      {0, 1, 3, 3},
      {1, 0, 11, 1},
      {1, 1, 3, 3},
  };
  for (const auto& c : kCases) {
    const std::string what =
        "useold " + std::to_string(c.useold) + " reconnect " + std::to_string(c.reconnect);
    SmtpPeer peer;
    ctx_.settings.smtpport = peer.port();
    ctx_.settings.useold = c.useold;
    ctx_.settings.reconnect = c.reconnect;
    for (int n = 0; n < c.messages; ++n) {
      queue(std::to_string(c.useold) + std::to_string(c.reconnect) + "m" + std::to_string(100 + n) +
                ".ztmail",
            "<x@zt.test>");
    }
    pass();
    ASSERT_TRUE(peer.waitForMessages(c.messages)) << what;
    EXPECT_EQ(peer.sessionCount(), c.sessions) << what;
    EXPECT_TRUE(names("Out").empty()) << what;
  }
  EXPECT_EQ(names("Sent").size(), 28u);
}

TEST_F(OutboxPassTest, RefusalsAreTriedAgainOnANewConnectionOrFiled) {
  static const struct {
    int useold;
    const char* to;
    const char* sentAs;    // in "Sent"
    const char* failedAs;  // in "Fail", with its ".log"
    int sessions;
  } kCases[] = {
      // 451: a second attempt 5 s later on a new connection.
      {0, "<temp@zt.test>", "m.ztmail", nullptr, 2},
      {1, "<temp@zt.test>", "m.ztmail", nullptr, 2},
      // 550 to RCPT, 554 to the data: refused for good, filed at once, never
      // to be retried.
      {0, "<reject@zt.test>", nullptr, "____m.ztmail", 1},
      {1, "<reject@zt.test>", nullptr, "____m.ztmail", 1},
      {0, "<spam@zt.test>", nullptr, "____m.ztmail", 1},
      {1, "<spam@zt.test>", nullptr, "____m.ztmail", 1},
  };
  for (const auto& c : kCases) {
    const std::string what = std::to_string(c.useold) + " " + c.to;
    SmtpPeer peer;
    ctx_.settings.smtpport = peer.port();
    ctx_.settings.useold = c.useold;
    waits_.clear();
    queue("m.ztmail", c.to);
    pass();
    EXPECT_TRUE(names("Out").empty()) << what;
    EXPECT_EQ(peer.sessionCount(), c.sessions) << what;
    if (c.sentAs) {
      ASSERT_TRUE(peer.waitForMessages(1)) << what;
      EXPECT_EQ(names("Sent"), std::set<std::string>{c.sentAs}) << what;
      EXPECT_EQ(waits_, std::vector<uint32_t>{5000}) << what;
      fs::remove(mail() / "Sent" / c.sentAs);
    } else {
      EXPECT_EQ(peer.messageCount(), 0) << what;
      const std::string log = changeFileExtension(c.failedAs, "log");
      EXPECT_EQ(names("Fail"), (std::set<std::string>{c.failedAs, log})) << what;
      EXPECT_NE(test::readFile(mail() / "Fail" / log).find("55"), std::string::npos) << what;
      fs::remove(mail() / "Fail" / c.failedAs);
      fs::remove(mail() / "Fail" / log);
    }
  }
}

// Queue names repeat once "Out" is empty again (the counter starts over, and
// the clock may go back): a message filed under a name already taken in
// "Sent" or "Fail" takes a free one, with its log beside it, and replaces
// nothing filed before.
TEST_F(OutboxPassTest, FilingNeverReplacesAMessageFiledBefore) {
  static const struct {
    int useold;
    const char* to;
    std::vector<std::string> before;  // files already there
    const char* filedAs;
    const char* logAs;  // nullptr: no log filed
  } kCases[] = {
      {0, "<a@zt.test>", {"Sent/m.ztmail", "Sent/m-2.ztmail"}, "Sent/m-3.ztmail", nullptr},
      {1,
       "<reject@zt.test>",
       {"Fail/____m.ztmail", "Fail/____m.log"},
       "Fail/____m-2.ztmail",
       "Fail/____m-2.log"},
      // A log left alone keeps its name too.
      {0, "<reject@zt.test>", {"Fail/____m.log"}, "Fail/____m-2.ztmail", "Fail/____m-2.log"},
  };
  for (const auto& c : kCases) {
    const std::string what = std::string(c.to) + " " + c.filedAs;
    SmtpPeer peer;
    ctx_.settings.smtpport = peer.port();
    ctx_.settings.useold = c.useold;
    for (const std::string& f : c.before) test::writeFile(mail() / f, "filed before " + f);
    queue("m.ztmail", c.to);
    pass();
    EXPECT_TRUE(names("Out").empty()) << what;
    for (const std::string& f : c.before) {
      EXPECT_EQ(test::readFile(mail() / f), "filed before " + f) << what;
    }
    EXPECT_EQ(test::readFile(mail() / c.filedAs).rfind("Subject m.ztmail", 0), 0u) << what;
    std::set<std::string> expected;
    for (const std::string& f : c.before) expected.insert(f);
    expected.insert(c.filedAs);
    if (c.logAs) {
      expected.insert(c.logAs);
      EXPECT_NE(test::readFile(mail() / c.logAs).find("550"), std::string::npos) << what;
    }
    std::set<std::string> filed;
    for (const char* sub : {"Sent", "Fail"}) {
      for (const std::string& n : names(sub)) filed.insert(std::string(sub) + "/" + n);
    }
    EXPECT_EQ(filed, expected) << what;
    for (const std::string& f : filed) fs::remove(mail() / f);
  }
}

// A message that names nobody the server could be asked to take it for is
// never reported as sent: it is filed, not to be retried, also when "Fail"
// went away. Copy recipients alone are enough.
TEST_F(OutboxPassTest, AMessageWithoutRecipientsIsFiledUnsent) {
  static const struct {
    int useold;
    const char* addresses;  // the to, cc and bcc lines
    const char* sentAs;
    const char* failedAs;
  } kCases[] = {
      {0, "\n\n", nullptr, "____m.ztmail"},
      {1, "\n\n", nullptr, "____m.ztmail"},
      {0, " ; ;\n;\n", nullptr, "____m.ztmail"},
      {0, "\n\n<hidden@zt.test>", "m.ztmail", nullptr},
      {1, "\n<cc@zt.test>\n", "m.ztmail", nullptr},
  };
  // "Fail" taken away meanwhile is made again.
  fs::remove_all(mail() / "Fail");
  for (const auto& c : kCases) {
    const std::string what = std::to_string(c.useold) + " [" + c.addresses + "]";
    SmtpPeer peer;
    ctx_.settings.smtpport = peer.port();
    ctx_.settings.useold = c.useold;
    test::writeFile(mail() / "Out" / "m.ztmail",
                    std::string("Nobody\n") + c.addresses + "\n\n-----\nb\n");
    pass();
    EXPECT_TRUE(names("Out").empty()) << what;
    if (c.sentAs) {
      EXPECT_TRUE(peer.waitForMessages(1)) << what;
      EXPECT_EQ(names("Sent"), std::set<std::string>{c.sentAs}) << what;
      fs::remove(mail() / "Sent" / c.sentAs);
    } else {
      EXPECT_EQ(names("Fail"), std::set<std::string>{c.failedAs}) << what;
      EXPECT_TRUE(names("Sent").empty()) << what;
      fs::remove(mail() / "Fail" / c.failedAs);
    }
  }
}

// Queue files written by hand, or by nothing that knows the format: none is
// reported as sent unless the server took it.
TEST_F(OutboxPassTest, OddQueueFilesAreNeverSentBlindly) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  static const struct {
    const char* what;
    std::string bytes;
    const char* filedAs;
  } kCases[] = {
      {"empty", "", "Fail/____"},
      {"binary", std::string("\0\x01\xff\xfe\0zz\n\0\n", 10), "Fail/____"},
      {"CR line ends only", "S\r<a@zt.test>\r\r\r\r-----\rb\r", "Fail/____"},
      {"options without values, early end",
       "!-from:\n!-pathdlm\n!-encoding\n!-maxcombi\nS\n<a@zt.test>", "Sent/"},
  };
  int sent = 0;
  for (const auto& c : kCases) {
    test::writeFile(mail() / "Out" / "m.ztmail", c.bytes);
    pass();
    EXPECT_TRUE(names("Out").empty()) << c.what;
    const fs::path filed = mail() / (std::string(c.filedAs) + "m.ztmail");
    EXPECT_TRUE(fs::exists(filed)) << c.what;
    fs::remove(filed);
    if (std::string(c.filedAs) == "Sent/") ++sent;
    EXPECT_EQ(peer.messageCount(), sent) << c.what;
  }
}

// A failed message that "Fail" cannot take stays in "Out", but is not sent
// again with every later pass; it is filed once "Fail" takes it.
TEST_F(OutboxPassTest, AFailedMessageThatCannotBeFiledIsNotSentAgain) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  fs::remove_all(mail() / "Fail");
  test::writeFile(mail() / "Fail", "in the way");
  queue("m.ztmail", "<reject@zt.test>");
  OutboxState state;
  for (int n = 0; n < 3; ++n) {
    skippedFirstWait_ = false;
    processMessagesInOutBox(ctx_, state, nullptr);
  }
  EXPECT_EQ(names("Out"), std::set<std::string>{"m.ztmail"});
  EXPECT_EQ(peer.sessionCount(), 1);  // the first pass only
  fs::remove(mail() / "Fail");
  fs::create_directories(mail() / "Fail");
  skippedFirstWait_ = false;
  processMessagesInOutBox(ctx_, state, nullptr);
  EXPECT_TRUE(names("Out").empty());
  EXPECT_EQ(names("Fail"), std::set<std::string>{"____m.ztmail"});
  EXPECT_EQ(peer.sessionCount(), 1);
}

// A recipient refused for good leaves the others their message; one refused
// for now holds it back for all until the next attempt.
TEST_F(OutboxPassTest, ARefusedRecipientLeavesTheOthersTheirMessage) {
  static const struct {
    const char* to;
    const char* envelope;
  } kCases[] = {
      {"<reject@zt.test>;<ok@zt.test>;<reject2@zt.test>", "rcpt ok@zt.test\n"},
      {"<reject@zt.test>;<temp@zt.test>", "rcpt temp@zt.test\n"},
  };
  for (int useold : {0, 1}) {
    for (const auto& c : kCases) {
      const std::string what = std::to_string(useold) + " " + c.to;
      SmtpPeer peer;
      ctx_.settings.smtpport = peer.port();
      ctx_.settings.useold = useold;
      queue("m.ztmail", c.to);
      pass();
      ASSERT_TRUE(peer.waitForMessages(1)) << what;
      EXPECT_EQ(peer.envelope(1), std::string("from service@zt.test\n") + c.envelope) << what;
      EXPECT_EQ(peer.messageCount(), 1) << what;
      EXPECT_EQ(names("Sent"), std::set<std::string>{"m.ztmail"}) << what;
      fs::remove(mail() / "Sent" / "m.ztmail");
    }
  }
}

// A pass asks the retry worker to work unless it dropped a message.
TEST_F(OutboxPassTest, RetrySignalUnlessAMessageWasDropped) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(mail() / "Fail" / "old.ztmail", "S\n<a@zt.test>\n\n\n\n-----\nb\n");
  RetryFail retry(mail().string() + "/", true, false);
  ASSERT_TRUE(retry.start());
  ctx_.settings.sendfails = 1;
  queue("dropped.ztmail", "<reject@zt.test>");
  queue("fine.ztmail", "<x@zt.test>");
  skippedFirstWait_ = false;
  OutboxState state;
  processMessagesInOutBox(ctx_, state, &retry);
  EXPECT_TRUE(names("Out").empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(names("Fail"), std::set<std::string>{"old.ztmail"});

  ctx_.settings.sendfails = 0;
  // Failed twice, but not for good: the server closes the connection.
  queue("refused.ztmail", "<drop@zt.test>");
  skippedFirstWait_ = false;
  processMessagesInOutBox(ctx_, state, &retry);
  // Both failed messages go back to "Out" for another try.
  EXPECT_TRUE(test::eventually([&] {
    return names("Out") == std::set<std::string>{"_old.ztmail", "_refused.ztmail"};
  }));
  retry.stop();
  retry.join();
}

// Marked attachments and inclusions are deleted once their message went out,
// kept when it did not; an attachment gone before the pass is left out.
TEST_F(OutboxPassTest, MarkedAndVanishedAttachments) {
  for (int useold : {0, 1}) {
    SmtpPeer peer;
    ctx_.settings.smtpport = peer.port();
    ctx_.settings.useold = useold;
    const fs::path files = dir_.path() / ("files" + std::to_string(useold));
    fs::create_directories(files);
    const std::string marked = (files / "a;b.txt").string(), kept = (files / "keep.txt").string(),
                      gone = (files / "gone.txt").string(),
                      included = (files / "inc+tail.txt").string(),
                      prefix = (files / "inc").string(), unsent = (files / "unsent.txt").string();
    for (const std::string& f : {marked, kept, gone, included, prefix, unsent}) {
      test::writeFile(f, "content of " + fs::path(f).filename().string());
    }
    queue("sent.ztmail", "<x@zt.test>", "Included: @@@!" + included + "@@@ end",
          "!" + marked + "+" + kept + "+" + gone, "!-pathdlm+\n");
    queue("refused.ztmail", "<reject@zt.test>", "b", "!" + unsent);
    fs::remove(gone);
    pass();
    const std::string what = "useold " + std::to_string(useold);
    ASSERT_TRUE(peer.waitForMessages(1)) << what;
    EXPECT_EQ(peer.messageCount(), 1) << what;
    EXPECT_EQ(mimeQuery(peer.messagePath(1), "[p.get_filename() for p in m.iter_attachments()]"),
              "['a;b.txt', 'keep.txt']")
        << what;
    EXPECT_EQ(mimeQuery(peer.messagePath(1), "m.get_body(('plain',)).get_content().strip()"),
              "Included: content of inc+tail.txt\n end")
        << what;
    EXPECT_FALSE(fs::exists(marked)) << what;
    EXPECT_FALSE(fs::exists(included)) << what;
    // Neither the unmarked file nor the prefix of a marked inclusion's path.
    EXPECT_TRUE(fs::exists(kept)) << what;
    EXPECT_TRUE(fs::exists(prefix)) << what;
    EXPECT_TRUE(fs::exists(unsent)) << what;
    EXPECT_TRUE(names("Sent").count("sent.ztmail")) << what;
    for (const auto& e : fs::directory_iterator(mail() / "Sent")) fs::remove(e);
    for (const auto& e : fs::directory_iterator(mail() / "Fail")) fs::remove(e);
  }
}

TEST_F(OutboxPassTest, DisclaimerAndFramingTextsAsReceived) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(dir_.file("plain.txt"), "Sent by the service   \r\nSecond line\r\n");
  test::writeFile(dir_.file("marked.txt"), "<b>Bold notice</b>\n");
  static const struct {
    const char* disclaimer;
    const char* options;
    const char* body;
    const char* received;  // the body as the server got it, right-trimmed
  } kCases[] = {
      {"plain.txt", "", "Hello", "Hello\nSent by the service\nSecond line"},
      {"plain.txt", "!-preM\nBefore\n!-endpreM\n!-postM\nAfter\n!-endpostM\n", "Hello",
       "Before\nHello\nSent by the service\nSecond line\nAfter"},
      {"plain.txt", "!-html\n", "<html><BODY>Hi</BODY></html>",
       "<html><BODY>Hi<pre>\nSent by the service\nSecond line</pre></BODY></html>"},
      {"marked.txt", "!-html\n", "<html><body>Hi</body></html>",
       "<html><body>Hi\n<b>Bold notice</b></body></html>"},
      // No body start: no framing texts, the disclaimer at the end.
      {"marked.txt", "!-html\n!-preM\nBefore\n!-endpreM\n!-postM\nAfter\n!-endpostM\n", "<p>Hi</p>",
       "<p>Hi</p>\n<b>Bold notice</b>"},
  };
  int n = 0;
  for (const auto& c : kCases) {
    ctx_.settings.disclaimfile = dir_.file(c.disclaimer);
    queue("d" + std::to_string(n) + ".ztmail", "<x@zt.test>", c.body, "", c.options);
    pass();
    ++n;
    ASSERT_TRUE(peer.waitForMessages(n)) << c.body;
    EXPECT_EQ(mimeQuery(peer.messagePath(n),
                        "m.get_body(('html','plain')).get_content().replace('\\r\\n', "
                        "'\\n').rstrip()"),
              c.received)
        << c.options << c.body;
  }
}

// The server away for a minute with messages queued: at the pace the
// service passed while it signalled a retry after each failed pass (about
// one pass a second), a minute is some 50 passes, each followed by the retry
// worker's. No message loses a try, none lands in "Fail", and once the
// server is back every one goes out, once.
TEST_F(OutboxPassTest, MessagesWaitForAServerThatIsAway) {
  constexpr int kPassesInAMinute = 50;
  for (const SmtpPeer::State away : {SmtpPeer::State::kDown, SmtpPeer::State::kMute}) {
    for (int useold : {0, 1}) {
      const std::string what =
          "state " + std::to_string(static_cast<int>(away)) + " useold " + std::to_string(useold);
      SmtpPeer peer;
      ctx_.settings.smtpport = peer.port();
      ctx_.settings.useold = useold;
      const std::set<std::string> queued = {"a.ztmail", "b.ztmail", "c.ztmail"};
      for (const std::string& name : queued) queue(name, "<x@zt.test>");
      peer.setState(away);
      OutboxState state;
      for (int n = 0; n < kPassesInAMinute; ++n) {
        skippedFirstWait_ = false;
        processMessagesInOutBox(ctx_, state, nullptr);
        retryPass(mail().string() + "/");
      }
      EXPECT_TRUE(state.serverAway) << what;
      std::set<std::string> waiting;
      for (const std::string& n : names("Out")) {
        if (getFileExtension(n) == "ztmail") waiting.insert(n);
      }
      EXPECT_EQ(waiting, queued) << what;
      EXPECT_TRUE(names("Fail").empty()) << what;
      EXPECT_EQ(peer.messageCount(), 0) << what;

      peer.setState(SmtpPeer::State::kUp);
      skippedFirstWait_ = false;
      processMessagesInOutBox(ctx_, state, nullptr);
      EXPECT_FALSE(state.serverAway) << what;
      ASSERT_TRUE(peer.waitForMessages(3)) << what;
      EXPECT_EQ(peer.messageCount(), 3) << what;
      EXPECT_TRUE(names("Out").empty()) << what;
      EXPECT_EQ(names("Sent"), queued) << what;
      for (const std::string& name : queued) fs::remove(mail() / "Sent" / name);
    }
  }
}

// A sent message that "Sent" does not take is said to be so, on standard
// error and at level 0, and set aside in "Out" under a name no pass takes;
// a later pass files it under its own name once "Sent" takes it.
TEST_F(OutboxPassTest, ASentMessageThatCannotBeFiledIsSetAside) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  fs::remove_all(mail() / "Sent");
  test::writeFile(mail() / "Sent", "in the way");
  queue("m.ztmail", "<a@zt.test>");
  {
    test::StandardErrorCapture err;
    pass();
    EXPECT_NE(err.text().find("ERROR: " + (mail() / "Out" / "m.ztmail").string() +
                              ": message sent, but it could not be moved to \"Sent\""),
              std::string::npos)
        << err.text();
  }
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(names("Out"), std::set<std::string>{"m.ztmailsent"});
  // Not sent again, by a pass that has no memory of it either.
  pass();
  EXPECT_EQ(names("Out"), std::set<std::string>{"m.ztmailsent"});
  fs::remove(mail() / "Sent");
  fs::create_directories(mail() / "Sent");
  pass();
  EXPECT_TRUE(names("Out").empty());
  EXPECT_EQ(names("Sent"), std::set<std::string>{"m.ztmail"});
  EXPECT_EQ(test::readFile(mail() / "Sent" / "m.ztmail").rfind("Subject m.ztmail", 0), 0u);
  EXPECT_EQ(peer.messageCount(), 1);
}

// A message sent must be marked when it cannot be filed: while neither "Out"
// nor the record beside it takes changes, nothing is sent, said once; once
// the record can be written, each message goes once.
TEST_F(OutboxPassTest, NothingIsSentWhileWhatIsSentCannotBeMarked) {
  ZT_SKIP_UNLESS_ROOT("to make a folder immutable");
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  queue("m.ztmail", "<a@zt.test>");
  OutboxState state;
  {
    test::ImmutableFolder out(mail() / "Out");
    if (!out.set()) GTEST_SKIP() << "the file system takes no immutable flag: " << out.why();
    {
      test::ImmutableFolder root(mail());
      ASSERT_TRUE(root.set()) << root.why();
      test::StandardErrorCapture err;
      for (int n = 0; n < 2; ++n) {
        skippedFirstWait_ = false;
        processMessagesInOutBox(ctx_, state, nullptr);
      }
      EXPECT_TRUE(state.cannotMark);
      const std::string said = "ERROR: Sent messages cannot be recorded in " + sentRecordPath();
      EXPECT_EQ(err.text().find(said), err.text().rfind(said)) << err.text();
      EXPECT_NE(err.text().find(said), std::string::npos) << err.text();
    }
    EXPECT_EQ(peer.messageCount(), 0);
    for (int n = 0; n < 3; ++n) {
      skippedFirstWait_ = false;
      processMessagesInOutBox(ctx_, state, nullptr);
    }
    EXPECT_FALSE(state.cannotMark);
    ASSERT_TRUE(peer.waitForMessages(1));
    EXPECT_EQ(names("Out"), std::set<std::string>{"m.ztmail"});
  }
  // A pass that has no memory of it does not send it either.
  pass();
  EXPECT_TRUE(names("Out").empty());
  EXPECT_EQ(names("Sent"), std::set<std::string>{"m.ztmail"});
  EXPECT_EQ(peer.messageCount(), 1);
}

// Queue-file names are outside input: a line break in one must not forge a
// line of the service's own on its console.
TEST_F(OutboxPassTest, NamesOnTheConsoleAreEscaped) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  queue("x\nINFO: forged.ztmail", "<reject@zt.test>");
  test::StandardErrorCapture err;
  pass();
  EXPECT_TRUE(names("Fail").count("____x\nINFO: forged.ztmail"));
  EXPECT_EQ(err.text().find("\nINFO: forged.ztmail"), std::string::npos) << err.text();
  EXPECT_NE(err.text().find("x\\x0aINFO: forged.ztmail: message moved to \"Fail\""),
            std::string::npos)
      << err.text();
}

}  // namespace
}  // namespace zt

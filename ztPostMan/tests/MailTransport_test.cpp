#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/mail/SmtpSession.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/processes/Executable.h"
#include "tests/support/PipedChild.h"
#include "tests/support/SmtpPeer.h"
#include "tests/support/TestSupport.h"
#include "ztPostMan/MailTransport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::mimeQuery;
using test::SmtpPeer;

class MailTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mail::mailGlobalInit();
    fs::create_directories(dir_.path() / "cfg");
    os::setConfigDirectoryOverride(dir_.file("cfg"));
    fs::permissions(dir_.path(), fs::perms(0755));
    ctx_.settings.smtpserver = "127.0.0.1";
    ctx_.settings.from = "<service@zt.test>";
    ctx_.settings.autorisationmethod = 0;
    ctx_.wait = [](uint32_t) { return false; };
    ctx_.sleep = [](uint32_t) {};
  }
  void TearDown() override { os::setConfigDirectoryOverride(""); }

  // A queue file; its attachment line and options as given.
  std::string queue(const std::string& name, const std::string& to, const std::string& body,
                    const std::string& attachments = "", const std::string& options = "",
                    const std::string& subject = "Hello") {
    const std::string path = dir_.file(name);
    test::writeFile(
        path, options + subject + "\n" + to + "\n\n\n" + attachments + "\n-----\n" + body + "\n");
    return path;
  }
  std::string sent(const SmtpPeer& peer, int n, const std::string& expr) {
    return mimeQuery(peer.messagePath(n), expr);
  }

  test::TempDir dir_;
  PostManContext ctx_;
};

TEST_F(MailTransportTest, DefaultTransportComposesWhatTheServerReceives) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(dir_.file("one.png"), "PNG1");
  test::writeFile(dir_.file("two.png"), "PNG2");
  test::writeFile(dir_.file("report.pdf"), "%PDF");
  const std::string path =
      queue("a.ztmail", "<to1@zt.test>;Second <to2@zt.test>",
            "<html><body>Bild <img src=\"cid:message-root.1\"> und <img "
            "src=\"cid:message-root.2\">\nZeile\r\n.\n</body></html>",
            dir_.file("one.png") + ";" + dir_.file("two.png") + ";" + dir_.file("report.pdf"),
            "!-html\n!-readrec\n!-encoding188\n", "Grüße ? = _ an alle");
  // cc and bcc lines.
  std::string text = test::readFile(path);
  text.replace(text.find("\n\n\n"), 3, "\n<cc@zt.test>\n<hidden@zt.test>\n");
  test::writeFile(path, text);

  CCkMailTransport t(ctx_);
  bool noRetry = true;
  ASSERT_TRUE(t.sendMail(path, noRetry, true));
  EXPECT_FALSE(noRetry);
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(sent(peer, 1, "m['Subject']"), "Grüße ? = _ an alle");
  EXPECT_EQ(sent(peer, 1, "m['From']"), "service@zt.test");
  EXPECT_EQ(sent(peer, 1, "m['Reply-To']"), "service@zt.test");
  EXPECT_EQ(sent(peer, 1, "m['To']"), "to1@zt.test, Second <to2@zt.test>");
  EXPECT_EQ(sent(peer, 1, "m['Cc']"), "cc@zt.test");
  EXPECT_EQ(sent(peer, 1, "m['Bcc']"), "None");
  EXPECT_EQ(sent(peer, 1, "m['Disposition-Notification-To']"), "service@zt.test");
  EXPECT_NE(peer.envelope(1).find("rcpt hidden@zt.test"), std::string::npos);
  EXPECT_EQ(sent(peer, 1, "[p.get_content_type() for p in m.walk()]"),
            "['multipart/mixed', 'multipart/related', 'text/html', 'image/png', 'image/png', "
            "'application/pdf']");
  // The body names each related part by its Content-ID.
  EXPECT_EQ(sent(peer, 1,
                 "all(('cid:' + p['Content-ID'].strip('<>')) in "
                 "m.get_body(('html',)).get_content() for p in m.walk() if p['Content-ID'])"),
            "True");
  EXPECT_EQ(sent(peer, 1, "[p.get_content() for p in m.walk() if p['Content-ID']]"),
            "[b'PNG1', b'PNG2']");
  // The message's id and the parts' are ids a receiver can parse.
  EXPECT_EQ(sent(peer, 1,
                 "[email.policy.default.header_factory('Message-ID', str(v)).defects for v in "
                 "[m['Message-ID']] + [p['Content-ID'] for p in m.walk() if p['Content-ID']]]"),
            "[(), (), ()]");
  EXPECT_EQ(sent(peer, 1, "m.get_body(('html',)).get_content_charset()"), "utf-8");
  // Bare line ends arrive as CR LF, and a line with a lone dot survives.
  EXPECT_EQ(sent(peer, 1, "'Zeile\\n.\\n</body>' in m.get_body(('html',)).get_content()"), "True");
  EXPECT_EQ(peer.message(1).find("\r\r"), std::string::npos);
}

// A file name is the attachment's name in its part's headers: a carriage
// return in it (a queue line keeps one) must not end the header there and
// start one of the name's own.
TEST_F(MailTransportTest, AnAttachmentsNameAddsNoHeaderLine) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  const std::string file = dir_.file("a\rX-Injected: yes\r.txt");
  test::writeFile(file, "x");
  for (const int useold : {0, 1}) {
    ctx_.settings.useold = useold;
    std::unique_ptr<CMailTransport> t = makeTransport(ctx_);
    bool noRetry = false;
    ASSERT_TRUE(t->sendMail(queue("n.ztmail", "<x@zt.test>", "b", file), noRetry, false)) << useold;
    ASSERT_TRUE(peer.waitForMessages(useold + 1));
    EXPECT_EQ(sent(peer, useold + 1,
                   "[(p.get_filename(), p['X-Injected']) for p in m.iter_attachments()]"),
              "[('a X-Injected: yes .txt', None)]")
        << useold;
  }
}

// A file name may hold bytes that are no UTF-8 (written in a single-byte
// code page): in the subject and the attachment's name they are sent as the
// characters they are there, in headers that are valid and say so, never as
// raw bytes or under a charset they are not.
TEST_F(MailTransportTest, ANameThatIsNoUtf8IsSentAsWhatItHolds) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  const std::string name = "bad\xFF\xFE \x80 gr\xC3\xBC\xC3\x9F.txt";
  const std::string file = dir_.file(name);
  test::writeFile(file, "x");
  for (const int useold : {0, 1}) {
    ctx_.settings.useold = useold;
    std::unique_ptr<CMailTransport> t = makeTransport(ctx_);
    bool noRetry = false;
    ASSERT_TRUE(t->sendMail(queue("n.ztmail", "<x@zt.test>", "b", file, "!-encoding188\n", name),
                            noRetry, false))
        << useold;
    ASSERT_TRUE(peer.waitForMessages(useold + 1));
    const std::string raw = peer.message(useold + 1);
    EXPECT_TRUE(std::all_of(raw.begin(), raw.end(), [](char c) { return (c & 0x80) == 0; }))
        << useold << "\n"
        << raw;
    EXPECT_EQ(sent(peer, useold + 1, "m['Subject']"), "bad\u00ff\u00fe \u20ac gr\u00fc\u00df.txt")
        << useold;
    EXPECT_EQ(sent(peer, useold + 1, "[p.get_filename() for p in m.iter_attachments()]"),
              "['bad\u00ff\u00fe \u20ac gr\u00fc\u00df.txt']")
        << useold;
    EXPECT_EQ(sent(peer, useold + 1,
                   "[d for h in [m['Subject']] + [p['Content-Disposition'] for p in "
                   "m.iter_attachments()] for d in h.defects]"),
              "[]")
        << useold;
  }
}

// Each file is open only while it is read into the message: one message
// may name more files than the process may hold open at once.
TEST_F(MailTransportTest, AMessageMayNameMoreFilesThanCanBeOpenAtOnce) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  constexpr int kFiles = 100;
  std::string list;
  for (int n = 0; n < kFiles; ++n) {
    const std::string file = dir_.file("f" + std::to_string(n) + ".txt");
    test::writeFile(file, "file " + std::to_string(n));
    list += (n ? ";" : "") + file;
  }
  const std::string path = queue("many.ztmail", "<x@zt.test>", "b", list);
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  for (const int useold : {0, 1}) {
    ctx_.settings.useold = useold;
    bool noRetry = false;
    EXPECT_TRUE(makeTransport(ctx_)->sendMail(path, noRetry, true)) << useold;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
  ASSERT_TRUE(peer.waitForMessages(2));
  for (const int n : {1, 2}) {
    EXPECT_EQ(sent(peer, n, "[p.get_content() for p in m.iter_attachments()][::33]"),
              "['file 0', 'file 33', 'file 66', 'file 99']")
        << n;
  }
}

TEST_F(MailTransportTest, TenMessagesPerConnection) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  CCkMailTransport t(ctx_);
  for (int n = 1; n <= 11; ++n) {
    bool noRetry = false;
    ASSERT_TRUE(t.sendMail(queue("m" + std::to_string(n), "<x@zt.test>", "b"), noRetry, false))
        << n;
  }
  ASSERT_TRUE(peer.waitForMessages(11));
  EXPECT_EQ(peer.sessionCount(), 2);
}

TEST_F(MailTransportTest, DefaultTransportFailures) {
  // Nothing listens on this port.
  const test::ClosedPort closed;
  ctx_.settings.smtpport = closed.port();
  ctx_.settings.timeout = 5;
  const std::string path = queue("c.ztmail", "<x@zt.test>", "b");
  CCkMailTransport t(ctx_);
  bool noRetry = true;
  EXPECT_FALSE(t.sendMail(path, noRetry, false));
  EXPECT_FALSE(noRetry);
  const std::string log = test::readFile(dir_.file("c.log"));
  EXPECT_EQ(log.rfind("connect result: Chil::Connect: ", 0), 0u) << log;

  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  CCkMailTransport t2(ctx_);
  EXPECT_FALSE(t2.sendMail(dir_.file("missing.ztmail"), noRetry, false));
  EXPECT_TRUE(noRetry);
  EXPECT_EQ(peer.messageCount(), 0);
}

// How each transport classes a failure: refused for good (5xx to RCPT or to
// the data) is final after one session; a server not reached (refused
// connection, no greeting) is no failure of the message at all.
TEST_F(MailTransportTest, FailureClasses) {
  static const struct {
    const char* to;
    SmtpPeer::State server;
    bool noRetry;
    bool notReached;
    int sessions;  // -1: not counted
  } kCases[] = {
      {"<reject@zt.test>", SmtpPeer::State::kUp, true, false, 1},
      {"<spam@zt.test>", SmtpPeer::State::kUp, true, false, 1},
      {"<x@zt.test>", SmtpPeer::State::kDown, false, true, 0},
      {"<x@zt.test>", SmtpPeer::State::kMute, false, true, -1},
  };
  for (int useold : {0, 1}) {
    for (const auto& c : kCases) {
      const std::string what = std::string(c.to) + " useold " + std::to_string(useold) + " state " +
                               std::to_string(static_cast<int>(c.server));
      SmtpPeer peer;
      peer.setState(c.server);
      ctx_.settings.smtpport = peer.port();
      ctx_.settings.useold = useold;
      std::unique_ptr<CMailTransport> t = makeTransport(ctx_);
      bool noRetry = !c.noRetry;
      EXPECT_FALSE(t->sendMail(queue("f.ztmail", c.to, "b"), noRetry, false)) << what;
      EXPECT_EQ(noRetry, c.noRetry) << what;
      EXPECT_EQ(t->serverNotReached(), c.notReached) << what;
      if (c.sessions >= 0) {
        EXPECT_EQ(peer.sessionCount(), c.sessions) << what;
      }
      EXPECT_EQ(peer.messageCount(), 0) << what;
      // Once the server is back, the same transport reaches it again.
      peer.setState(SmtpPeer::State::kUp);
      EXPECT_TRUE(t->sendMail(queue("ok.ztmail", "<x@zt.test>", "b"), noRetry, false)) << what;
      EXPECT_FALSE(t->serverNotReached()) << what;
      EXPECT_TRUE(peer.waitForMessages(1)) << what;
    }
  }
}

// A server that stops taking the message half-way: the send fails once the
// time-out has passed without progress, instead of waiting for ever.
TEST_F(MailTransportTest, AStalledUploadFailsAfterTheTimeOut) {
  auto peer = std::make_unique<SmtpPeer>();
  test::writeFile(dir_.file("cfg/emailsettings.ini"), "[settings]\ntimeout=2\n");
  ctx_.settings.smtpport = peer->port();
  // Far more than the sockets buffer, so that the upload itself stands still.
  test::writeFile(dir_.file("big.bin"), std::string(32 << 20, 'x'));
  const std::string path = queue("big.ztmail", "<stall@zt.test>", "b", dir_.file("big.bin"));
  std::promise<bool> done;
  std::future<bool> sent = done.get_future();
  std::thread sender([&] {
    CCkMailTransport t(ctx_);
    bool noRetry = false;
    done.set_value(t.sendMail(path, noRetry, false));
  });
  const bool ended = sent.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the send still waits on the stalled server after 60 s";
  // A send still waiting ends with the server's connection.
  peer.reset();
  sender.join();
  if (ended) {
    EXPECT_FALSE(sent.get());
  }
  const std::string log = test::readFile(dir_.file("big.log"));
  EXPECT_NE(log.find("too slow"), std::string::npos) << log;
}

// A server that takes the whole message and then keeps its reply: a closed
// connection fails the send at once, and a stop asked for while the server
// is silent ends the wait; neither waits out the reply time-out.
TEST_F(MailTransportTest, AServerThatKeepsItsReplyHoldsTheSendOnlySoLong) {
  test::writeFile(dir_.file("cfg/emailsettings.ini"), "[settings]\ntimeout=100\n");
  ctx_.settings.intKeys = {{"3", 100000}};
  const os::ObjectSecurity owner{0600};
  std::unique_ptr<os::Event> stop =
      os::Event::create("ztpm_transport_stop_" + std::to_string(::getpid()), true, false, &owner);
  ASSERT_TRUE(stop);
  static const struct {
    const char* to;
    bool stopWhenHeld;
    int sessions;  // a closed connection is tried once more
  } kCases[] = {{"<drop@zt.test>", false, 2}, {"<hold@zt.test>", true, 1}};
  for (const auto& c : kCases) {
    for (int useold : {0, 1}) {
      const std::string what = std::string(c.to) + " useold " + std::to_string(useold);
      // The pause before a second attempt is skipped unless a stop is tried.
      stop->reset();
      ctx_.stop = c.stopWhenHeld ? stop.get() : nullptr;
      if (c.stopWhenHeld) initContextWaits(ctx_);
      auto peer = std::make_unique<SmtpPeer>();
      ctx_.settings.smtpport = peer->port();
      ctx_.settings.useold = useold;
      const std::string path = queue("h.ztmail", c.to, "b");
      std::promise<bool> done;
      std::future<bool> sent = done.get_future();
      std::thread sender([&] {
        std::unique_ptr<CMailTransport> t = makeTransport(ctx_);
        bool noRetry = true;
        const bool ok = t->sendMail(path, noRetry, false);
        done.set_value(ok || noRetry);
      });
      if (c.stopWhenHeld) {
        EXPECT_TRUE(test::eventually([&] { return peer->heldCount() == 1; })) << what;
        stop->set();
      }
      const bool ended = sent.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
      EXPECT_TRUE(ended) << what << ": still waiting for the reply after 30 s";
      EXPECT_EQ(peer->sessionCount(), c.sessions) << what;
      // A send still waiting ends with the server's connection.
      peer.reset();
      sender.join();
      if (ended) {
        EXPECT_FALSE(sent.get()) << what;
      }
    }
  }
}

TEST_F(MailTransportTest, LogInOverStartTlsIsVerifiedAndNeverLogged) {
  SmtpPeer peer(SmtpPeer::Tls::kStartTls, "mailuser", "s3cret-pw");
  // A refused handshake leaves the server waiting; the time-out ends it.
  test::writeFile(dir_.file("cfg/emailsettings.ini"), "[settings]\ntimeout=3\n");
  ctx_.settings.smtpport = peer.port();
  ctx_.settings.tls = true;
  ctx_.settings.autorisationmethod = 3;
  ctx_.settings.userid = "mailuser";
  ctx_.settings.password = "s3cret-pw";
  bool noRetry = false;
  {
    // The peer's certificate is trusted by no one: refused.
    CCkMailTransport t(ctx_);
    EXPECT_FALSE(t.sendMail(queue("v.ztmail", "<x@zt.test>", "b"), noRetry, true));
  }
  ctx_.settings.tlscafile = peer.certificate();
  {
    CCkMailTransport t(ctx_);
    EXPECT_TRUE(t.sendMail(queue("ok.ztmail", "<x@zt.test>", "b"), noRetry, true))
        << test::readFile(dir_.file("ok.log"));
  }
  ctx_.settings.password = "wrong-pw";
  {
    CCkMailTransport t(ctx_);
    EXPECT_FALSE(t.sendMail(queue("bad.ztmail", "<x@zt.test>", "b"), noRetry, true));
  }
  EXPECT_EQ(peer.messageCount(), 1);
  const std::string log = test::readFile(dir_.file("bad.log"));
  EXPECT_NE(log.find("AUTH"), std::string::npos) << log;
  for (const char* secret :
       {"wrong-pw", "d3JvbmctcHc", "bWFpbHVzZXI", "AG1haWx1c2VyAHdyb25nLXB3"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  }
  // Without verification the same server is reached.
  ctx_.settings.tlscafile.clear();
  ctx_.settings.tlsverify = false;
  ctx_.settings.password = "s3cret-pw";
  CCkMailTransport t(ctx_);
  EXPECT_TRUE(t.sendMail(queue("nv.ztmail", "<x@zt.test>", "b"), noRetry, true));
}

TEST_F(MailTransportTest, ImplicitTls) {
  SmtpPeer peer(SmtpPeer::Tls::kImplicit);
  ctx_.settings.smtpport = peer.port();
  ctx_.settings.ssl = true;
  ctx_.settings.tlscafile = peer.certificate();
  CCkMailTransport t(ctx_);
  bool noRetry = false;
  EXPECT_TRUE(t.sendMail(queue("s.ztmail", "<x@zt.test>", "b"), noRetry, true))
      << test::readFile(dir_.file("s.log"));
  EXPECT_TRUE(peer.waitForMessages(1));
}

TEST_F(MailTransportTest, OlderTransportFailureTable) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  ctx_.settings.useold = 1;
  test::writeFile(dir_.file("kept.txt"), "kept");
  struct Case {
    const char* what;
    std::string to;
    std::string attachments;
    bool sent;
    bool noRetry;
  };
  const Case kCases[] = {
      {"refused address", "<reject@zt.test>", "", false, true},
      {"temporary refusal, second attempt", "<temp1@zt.test>", "", true, false},
      {"vanished attachment", "<x@zt.test>", dir_.file("kept.txt") + ";" + dir_.file("gone.txt"),
       true, false},
  };
  CSeeMailTransport t(ctx_);
  int expected = 0;
  for (const Case& c : kCases) {
    bool noRetry = !c.noRetry;
    EXPECT_EQ(t.sendMail(queue("o.ztmail", c.to, "b", c.attachments), noRetry, false), c.sent)
        << c.what;
    EXPECT_EQ(noRetry, c.noRetry) << c.what;
    if (c.sent) ++expected;
    ASSERT_TRUE(peer.waitForMessages(expected)) << c.what;
  }
  EXPECT_EQ(peer.messageCount(), 2);
  EXPECT_EQ(sent(peer, 2, "[p.get_filename() for p in m.iter_attachments()]"), "['kept.txt']");
}

TEST_F(MailTransportTest, OlderTransportEncodingsAndPerMessageHeaders) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  ctx_.settings.useold = 1;
  CSeeMailTransport t(ctx_);
  bool noRetry = false;
  ASSERT_TRUE(t.sendMail(
      queue("1.ztmail", "<x@zt.test>", "<html><body>Grüße</body></html>", "",
            "!-html\n!-encoding188\n!-readrec\n!-from:<boss@zt.test>\n", "Ärger? Nein = gut"),
      noRetry, false));
  ASSERT_TRUE(t.sendMail(queue("2.ztmail", "<x@zt.test>", "Größe", "", "!-encoding4\n", "Maß"),
                         noRetry, false));
  ASSERT_TRUE(peer.waitForMessages(2));
  EXPECT_EQ(sent(peer, 1, "m['Subject']"), "Ärger? Nein = gut");
  EXPECT_EQ(sent(peer, 1, "m.get_content_type()"), "text/html");
  EXPECT_EQ(sent(peer, 1, "m['From']"), "boss@zt.test");
  EXPECT_EQ(sent(peer, 1, "m['Disposition-Notification-To']"), "boss@zt.test");
  // The next message asks for no receipt and comes from the default sender.
  EXPECT_EQ(sent(peer, 2, "m['Disposition-Notification-To']"), "None");
  EXPECT_EQ(sent(peer, 2, "m['From']"), "service@zt.test");
  EXPECT_NE(sent(peer, 2, "m['X-ZeveRev']"), "None");
  EXPECT_EQ(sent(peer, 2, "m['Subject']"), "Maß");
  EXPECT_EQ(sent(peer, 2, "(m.get_content_charset(), m.get_content().strip())"),
            "('iso-8859-1', 'Größe')");
}

TEST_F(MailTransportTest, OlderTransportLogsInByPop3First) {
  SmtpPeer peer;
  test::PipedChild pop3({"/usr/bin/python3",
                         (test::sourceDir() / "tests/peers/pop3_peer.py").string(),
                         dir_.file("pop3.log"), "popuser", "poppw"});
  const std::string ready = pop3.readLine(20000);
  ASSERT_EQ(ready.rfind("READY ", 0), 0u) << ready;
  ctx_.settings.smtpport = peer.port();
  ctx_.settings.useold = 1;
  ctx_.settings.autorisationmethod = 4;
  ctx_.settings.pop3server = "127.0.0.1";
  ctx_.settings.pop3port = std::stoi(ready.substr(6));
  ctx_.settings.userid = "popuser";
  ctx_.settings.password = "poppw";
  bool noRetry = false;
  {
    CSeeMailTransport t(ctx_);
    EXPECT_TRUE(t.sendMail(queue("p.ztmail", "<x@zt.test>", "b"), noRetry, false));
  }
  EXPECT_EQ(test::readFile(dir_.file("pop3.log")), "login popuser\n");
  ctx_.settings.password = "wrong";
  {
    CSeeMailTransport t(ctx_);
    EXPECT_FALSE(t.sendMail(queue("q.ztmail", "<x@zt.test>", "b"), noRetry, false));
    EXPECT_FALSE(noRetry);
  }
  EXPECT_EQ(peer.messageCount(), 1);
  pop3.finish(5000);
}

TEST_F(MailTransportTest, FilteredMessagesCountAsSentAndReachNoServer) {
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(dir_.file("cfg/emailfilter.txt"), "[body]\n!Secret\n");
  CCkMailTransport t(ctx_);
  bool noRetry = true;
  EXPECT_TRUE(t.sendMail(queue("f.ztmail", "<x@zt.test>", "the Secret"), noRetry, false));
  EXPECT_FALSE(noRetry);
  EXPECT_EQ(peer.messageCount(), 0);
}

TEST_F(MailTransportTest, QueueFilesActWithTheirOwnersRights) {
  ZT_SKIP_UNLESS_ROOT("to act for another account");
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(dir_.file("private.txt"), "root only");
  ::chmod(dir_.file("private.txt").c_str(), 0600);
  test::writeFile(dir_.file("public.txt"), "anyone");
  ::chmod(dir_.file("public.txt").c_str(), 0644);
  test::writeFile(dir_.file("victim.txt"), "do not delete");
  const uint32_t nobody = 65534;

  const std::string inclusion =
      queue("i.ztmail", "<x@zt.test>",
            "A @@@" + dir_.file("private.txt") + "@@@ B @@@" + dir_.file("public.txt") +
                "@@@ C @@@!" + dir_.file("victim.txt") + "@@@");
  ASSERT_EQ(::chown(inclusion.c_str(), nobody, nobody), 0);
  const std::string attachment = queue("a.ztmail", "<x@zt.test>", "b", dir_.file("private.txt"));
  ASSERT_EQ(::chown(attachment.c_str(), nobody, nobody), 0);

  CCkMailTransport t(ctx_);
  bool noRetry = false;
  ASSERT_TRUE(t.sendMail(inclusion, noRetry, false));
  EXPECT_FALSE(t.sendMail(attachment, noRetry, false));
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(peer.messageCount(), 1);
  const std::string body = sent(peer, 1, "m.get_content()");
  EXPECT_EQ(body.find("root only"), std::string::npos) << body;
  EXPECT_NE(body.find("can not be read"), std::string::npos) << body;
  EXPECT_NE(body.find("anyone"), std::string::npos) << body;
  EXPECT_TRUE(fs::exists(dir_.file("victim.txt")));
  // The service's own identity is back.
  test::writeFile(dir_.file("after.txt"), "x");
  struct stat st;
  ASSERT_EQ(::stat(dir_.file("after.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
}

// A root host's message names files it checked when it queued them; by the
// time it is sent a name may be a link another account planted, which is not
// followed: neither to an attachment nor to an included text.
TEST_F(MailTransportTest, NamesSwappedForLinksOfAnotherOwnerAreNotFollowed) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(dir_.file("secret"), "root only");
  test::plantLinkOfAnotherOwner(dir_.file("secret"), dir_.file("report.txt"));

  CCkMailTransport t(ctx_);
  bool noRetry = false;
  EXPECT_FALSE(
      t.sendMail(queue("a.ztmail", "<x@zt.test>", "b", dir_.file("report.txt")), noRetry, false));
  ASSERT_TRUE(t.sendMail(
      queue("i.ztmail", "<x@zt.test>", "A @@@" + dir_.file("report.txt") + "@@@"), noRetry, false));
  ASSERT_TRUE(peer.waitForMessages(1));
  EXPECT_EQ(peer.messageCount(), 1);
  const std::string body = sent(peer, 1, "m.get_content()");
  EXPECT_EQ(body.find("root only"), std::string::npos) << body;
  EXPECT_NE(body.find("can not be read"), std::string::npos) << body;
}

// Whoever may write into the queue folder may leave other things than queue
// files there: a FIFO, or a link another account planted to a queue file of
// root's, which would be sent with root's rights. Neither is read.
TEST_F(MailTransportTest, QueueEntriesThatAreNoPlainFileOfTheirOwnerAreNotRead) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  SmtpPeer peer;
  ctx_.settings.smtpport = peer.port();
  test::writeFile(dir_.file("secret"), "root only");
  const std::string roots = queue("root.queued", "<x@zt.test>", "b", dir_.file("secret"));
  test::plantLinkOfAnotherOwner(roots, dir_.file("l.ztmail"));
  const std::string fifo = dir_.file("f.ztmail");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  CCkMailTransport t(ctx_);
  bool noRetry = false;
  EXPECT_FALSE(t.sendMail(dir_.file("l.ztmail"), noRetry, false));
  auto send = std::async(std::launch::async, [&] {
    bool ignored = false;
    return t.sendMail(fifo, ignored, false);
  });
  if (send.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    // Let the read end so that the test can end.
    ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    ADD_FAILURE() << "the service waits on a FIFO";
  }
  EXPECT_FALSE(send.get());
  EXPECT_EQ(peer.messageCount(), 0);
}

// A message's log is written beside it in the queue folder, where whoever may
// queue mail may have left a link to a file of root's under the log's name.
// The log takes that name's place; it never writes through the link.
TEST_F(MailTransportTest, AMessagesLogNeverWritesThroughALinkAtItsName) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const test::ClosedPort closed;
  SmtpPeer peer;
  ctx_.settings.timeout = 5;
  test::writeFile(dir_.file("victim"), "root only");
  struct Case {
    const char* what;
    int useold;
    bool sent;
  };
  const Case kCases[] = {
      {"default transport, no server", 0, false},
      {"older transport, sent", 1, true},
  };
  int n = 0;
  for (const Case& c : kCases) {
    const std::string name = "m" + std::to_string(++n);
    const std::string log = dir_.file(name + ".log");
    test::plantLinkOfAnotherOwner(dir_.file("victim"), log);
    ctx_.settings.useold = c.useold;
    ctx_.settings.smtpport = c.sent ? peer.port() : closed.port();
    std::unique_ptr<CMailTransport> t = makeTransport(ctx_);
    bool noRetry = false;
    EXPECT_EQ(t->sendMail(queue(name + ".ztmail", "<x@zt.test>", "b"), noRetry, false), c.sent)
        << c.what;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(log))) << c.what;
    EXPECT_NE(test::readFile(log).find(c.sent ? "250" : "connect result"), std::string::npos)
        << c.what;
    EXPECT_EQ(test::readFile(dir_.file("victim")), "root only") << c.what;
  }
}

}  // namespace
}  // namespace zt

// The FTP connection of an instance made in this process (so that its waits
// can be recorded instead of waited), against a real FTP server on 127.0.0.1
// and a real history database.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/ztopAutoFtp/FtpConnection.h"
#include "plugins/ztopAutoFtp/FtpInstance.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::FtpPeer;
using test::occurrences;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopAutoFtp";

std::string withoutLastNewline(std::string s) {
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

class FtpConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    ASSERT_GT(peer_.port(), 0);
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
    fs::create_directories(peer_.root() + "/up");
  }

  // The task file written and an instance of this process configured from
  // it; its waits only recorded.
  std::unique_ptr<FtpInstance> load(const std::map<std::string, std::string>& extra = {}) {
    EXPECT_EQ(h_.load(test::ftpTaskKeys(peer_.port(), extra)), 0);
    auto inst = std::make_unique<FtpInstance>("ztopAutoFtp test", [this](int ms) {
      waits_.push_back(ms);
      return false;
    });
    EXPECT_EQ(inst->loadConfiguration(h_.configPath(), kSection, h_.task()), 0);
    waits_.clear();
    return inst;
  }
  int fileNew(FtpInstance& inst, const std::string& path) {
    h_.beginEvent(path);
    return inst.fileNew(watch_, path);
  }

  test::PluginHarness h_{test::pluginPath("ztopAutoFtp"), kSection};
  FtpPeer peer_;
  std::string watch_;
  std::vector<int> waits_;
};

// A failed upload waits 2, 10, 30, 30 and 30 seconds before its successive
// reconnects; the first reconnect that works ends the waiting.
TEST_F(FtpConnectionTest, ReconnectScheduleOfAFailedUpload) {
  static const struct {
    int refusedLogins;  // connections dropped at USER after the failed put
    int result;
    std::vector<int> waits;
  } kCases[] = {
      {0, 0, {2000}},
      {2, 0, {2000, 10000, 30000}},
      // Five failed reconnects, and the one after the result.
      {6, 6, {2000, 10000, 30000, 30000, 30000}},
  };
  for (const auto& c : kCases) {
    auto inst = load({{"retries", "2"}});
    const std::string path = watch_ + "/f.txt";
    writeFile(path, "before");
    ASSERT_EQ(fileNew(*inst, path), 0) << h_.eventNotes();
    waits_.clear();
    peer_.addFault("STOR", "drop");
    for (int i = 0; i < c.refusedLogins; ++i) peer_.addFault("USER", "drop");
    writeFile(path, "after " + std::to_string(c.refusedLogins));
    EXPECT_EQ(fileNew(*inst, path), c.result) << c.refusedLogins << "\n" << h_.eventNotes();
    EXPECT_EQ(waits_, c.waits) << c.refusedLogins;
    if (c.result == 0) {
      EXPECT_EQ(readFile(peer_.root() + "/up/f.txt"), "after " + std::to_string(c.refusedLogins));
    }
  }
}

// After a reconnect, a binary upload that broke off goes on where the server's
// copy ends when allowresume is on, and starts again when it is off.
TEST_F(FtpConnectionTest, ResumeAfterTheReconnect) {
  std::string content(1000000, '\0');
  std::mt19937 random(11);
  for (char& ch : content) ch = static_cast<char>(random());
  for (const char* resume : {"1", "0"}) {
    auto inst = load({{"retries", "2"}, {"allowresume", resume}});
    const std::string path = watch_ + "/big" + resume + ".bin";
    writeFile(path, content);
    peer_.addFault("STOR", "cut 300000");
    EXPECT_EQ(fileNew(*inst, path), 0) << resume << "\n" << h_.eventNotes();
    EXPECT_EQ(waits_, std::vector<int>{2000}) << resume;
    EXPECT_TRUE(readFile(peer_.root() + "/up/big" + resume + ".bin") == content) << resume;
    const std::string cmds = peer_.commands();
    const std::string name = std::string("big") + resume + ".bin";
    EXPECT_EQ(occurrences(cmds, "APPE " + name), resume[0] == '1' ? 1u : 0u) << cmds;
    EXPECT_EQ(occurrences(cmds, "STOR " + name), resume[0] == '1' ? 1u : 2u) << cmds;
  }
}

// Connect attempts are 5 seconds apart; retryconnect 0 and 1 both try once.
TEST_F(FtpConnectionTest, ConnectAttempts) {
  static const struct {
    const char* retryconnect;
    int refusedLogins;
    bool connects;
    size_t waits;
  } kCases[] = {
      {"1", 1, false, 0},
      {"0", 1, false, 0},
      {"5", 4, true, 4},
      {"5", 5, false, 4},
  };
  for (const auto& c : kCases) {
    auto inst = load({{"retryconnect", c.retryconnect}});
    for (int i = 0; i < c.refusedLogins; ++i) peer_.addFault("USER", "drop");
    h_.beginEvent("connect");
    const size_t errors = occurrences(h_.runNotes(), "E:");
    EXPECT_EQ(inst->connection().connect(), c.connects) << c.retryconnect << c.refusedLogins;
    EXPECT_EQ(waits_, std::vector<int>(c.waits, 5000)) << c.retryconnect << c.refusedLogins;
    // Only giving up is an error; the failed attempts before are warnings.
    EXPECT_EQ(occurrences(h_.runNotes(), "E:"), errors + (c.connects ? 0 : 1)) << h_.runNotes();
    peer_.clearFaults();
  }
}

// The timer kinds (the "tr" column of /proc/net/tcp) of the established
// connections of this machine to `port` of 127.0.0.1; 2 is TCP keep-alive.
std::vector<int> timersOfConnectionsTo(int port) {
  std::vector<int> timers;
  std::istringstream in(readFile("/proc/net/tcp"));
  std::string line;
  std::getline(in, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string slot, local, remote, state, queues, timer;
    f >> slot >> local >> remote >> state >> queues >> timer;
    if (remote == wanted && state == "01")
      timers.push_back(std::stoi(timer.substr(0, 2), nullptr, 16));
  }
  return timers;
}

// keepalive 1 puts TCP keep-alive on the command connection from the start;
// the default, 2, finds NOOP answered and puts it on the connection in use
// (the one a kept connection stays on), with the FTP log on or off; a server
// that refuses NOOP gets none.
TEST_F(FtpConnectionTest, KeepAliveIsOnTheConnectionItself) {
  static const struct {
    const char* keepalive;  // "" for the default
    const char* ftpdebug;
    bool noopRefused;
    int timer;
  } kCases[] = {
      {"1", "1", false, 2}, {"0", "1", false, 0}, {"", "0", false, 2},
      {"", "1", false, 2},  {"", "0", true, 0},
  };
  for (const auto& c : kCases) {
    const std::string label =
        std::string(c.keepalive) + "/" + c.ftpdebug + (c.noopRefused ? "/refused" : "");
    std::map<std::string, std::string> keys = {{"ftpdebug", c.ftpdebug}};
    if (*c.keepalive) keys["keepalive"] = c.keepalive;
    auto inst = load(keys);
    if (c.noopRefused) peer_.addFault("NOOP", "502");
    h_.beginEvent("keepalive");
    ASSERT_TRUE(inst->connection().connect()) << h_.runNotes();
    EXPECT_EQ(timersOfConnectionsTo(peer_.port()), std::vector<int>{c.timer}) << label;
    // An upload over it keeps it so.
    const std::string path = watch_ + "/k.txt";
    writeFile(path, label);
    EXPECT_EQ(fileNew(*inst, path), 0) << label << "\n" << h_.eventNotes();
    EXPECT_EQ(timersOfConnectionsTo(peer_.port()), std::vector<int>{c.timer}) << label;
    inst->connection().disconnect();
    EXPECT_TRUE(test::eventually([&] { return timersOfConnectionsTo(peer_.port()).empty(); }));
    peer_.clearFaults();
  }
}

// keepalive 2 asks the server with NOOP, and takes its answer whether the FTP
// log shows it or not.
TEST_F(FtpConnectionTest, NoopProbe) {
  static const struct {
    const char* ftpdebug;
    bool refused;
    const char* note;
  } kCases[] = {
      {"1", false, "D:NOOP is supported"},
      {"0", false, "D:NOOP is supported"},
      {"0", true, "D:NOOP is NOT supported"},
  };
  for (const auto& c : kCases) {
    auto inst = load({{"keepalive", "2"}, {"ftpdebug", c.ftpdebug}});
    if (c.refused) peer_.addFault("NOOP", "502");
    h_.beginEvent("probe");
    const size_t before = occurrences(h_.runNotes(), c.note);
    ASSERT_TRUE(inst->connection().connect()) << h_.runNotes();
    EXPECT_EQ(occurrences(h_.runNotes(), c.note), before + 1) << c.ftpdebug << "\n"
                                                              << h_.runNotes();
    EXPECT_EQ(inst->settings().keepAlive, c.refused ? 0 : 1) << c.ftpdebug;
    peer_.clearFaults();
  }
  EXPECT_NE(peer_.commands().find("NOOP"), std::string::npos);
}

// The log lines of the component's events: trimmed, CR and LF runs split,
// written last line first with the later lines indented; failures are errors
// unless one is expected.
TEST_F(FtpConnectionTest, TraceLines) {
  auto inst = load();
  FtpConnection& connection = inst->connection();
  FtpNotify sink(connection);
  static const struct {
    const char* name;
    std::function<void(FtpNotify&, FtpConnection&)> call;
    const char* notes;
  } kCases[] = {
      {"lines", [](FtpNotify& s, FtpConnection&) { s.text("one\r\ntwo\r\r\nthree  \r\n"); },
       "I:     three\nI:     two\nI:one"},
      {"blank", [](FtpNotify& s, FtpConnection&) { s.text(" \r\n "); }, ""},
      {"done", [](FtpNotify& s, FtpConnection&) { s.done(0, ""); }, "I:DONE"},
      {"40200", [](FtpNotify& s, FtpConnection&) { s.done(40200, "ok"); },
       "I:DONE, Error=40200 (ok)"},
      {"failure", [](FtpNotify& s, FtpConnection&) { s.done(10054, "reset"); },
       "E:DONE, Error=10054 (reset)"},
      {"expected",
       [](FtpNotify& s, FtpConnection& c) {
         FtpConnection::ExpectedFailure mark(c);
         s.done(10054, "reset");
       },
       "I:DONE, Error=10054 (reset)"},
      {"progress", [](FtpNotify& s, FtpConnection&) { s.progress(5, 0); },
       "I:PROGRESS64 5/0 bytes (500%)"},
      {"progress half", [](FtpNotify& s, FtpConnection&) { s.progress(1, 3); },
       "I:PROGRESS64 1/3 bytes (33%)"},
      {"password",
       [](FtpNotify& s, FtpConnection&) { s.serverReply("PASS hunter2", 230, "Logged in."); },
       "I:FTPREPLY: cmd: PASS ****; Code: 230; Text: Logged in."},
      {"connect error", [](FtpNotify& s, FtpConnection&) { s.connected(10061, "refused"); },
       "I:CONNECTED ERROR: refused"},
  };
  for (const auto& c : kCases) {
    h_.beginEvent(c.name);
    c.call(sink, connection);
    EXPECT_EQ(withoutLastNewline(h_.eventNotes()), c.notes) << c.name;
  }
}

}  // namespace
}  // namespace zt

// The FTP plug-in through its real exports against real FTP and FTPS servers
// on 127.0.0.1, with a real history database.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/system/Clock.h"
#include "plugins/ztopAutoFtp/FtpInstance.h"
#include "tests/support/FtpPeers.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "tests/support/seams/TestClock.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::FtpPeer;
using test::occurrences;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopAutoFtp";

time_t modifiedSeconds(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mtime;
}

class FtpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    ASSERT_GT(peer_.port(), 0);
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
    fs::create_directories(peer_.root() + "/up");
  }

  std::map<std::string, std::string> keysFor(const FtpPeer& peer,
                                             std::map<std::string, std::string> extra = {}) {
    return test::ftpTaskKeys(peer.port(), extra);
  }
  int load(std::map<std::string, std::string> extra = {}) {
    return h_.load(keysFor(peer_, std::move(extra)));
  }
  std::string dropFile(const std::string& relative, const std::string& content) {
    const std::string path = watch_ + "/" + relative;
    writeFile(path, content);
    return path;
  }
  int event(EventKind kind, const std::string& path) { return h_.event(kind, watch_, path); }

  test::PluginHarness h_{test::pluginPath("ztopAutoFtp"), kSection};
  FtpPeer peer_;
  std::string watch_;
};

TEST_F(FtpPluginTest, UploadsNewFilesBelowTheBaseDirectoryAndKeepsThePasswordOutOfTheTrace) {
  ASSERT_EQ(load(), 0);
  const std::string a = dropFile("Sub/Deep/A.TXT", "first\n");
  EXPECT_EQ(event(kEventFileNew, a), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/sub/deep/a.txt"), "first\n");
  EXPECT_EQ(h_.countNotes(2, "FTPREPLY: cmd: PASS ****; Code: 230%"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(-1, "%s3cr3t%"), 0);
  EXPECT_EQ(h_.countNotes(2, "File uploaded as /up/sub/deep/a.txt"), 1) << h_.eventNotes();

  // A changed file replaces the server's copy; the kept connection is reused.
  writeFile(a, "second version\n");
  EXPECT_EQ(event(kEventFileChange, a), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/sub/deep/a.txt"), "second version\n");
  EXPECT_EQ(h_.countNotes(2, "%cmd: PASS%"), 0) << "logged in again\n" << h_.eventNotes();

  // A deletion removes it on the server.
  fs::remove(a);
  EXPECT_EQ(event(kEventFileDelete, a), 0) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(peer_.root() + "/up/sub/deep/a.txt"));
}

// Through an HTTP proxy ("Web Standard") that asks for a log-in; the proxy's
// password stays out of the trace as the server's does.
TEST_F(FtpPluginTest, UploadsThroughAnHttpProxyAndKeepsItsPasswordOutOfTheTrace) {
  test::HttpProxyPeer proxy("proxyuser", "pr0xy pw");
  ASSERT_GT(proxy.port(), 0);
  ASSERT_EQ(h_.load(keysFor(peer_), "[ztopAutoFtp-proxy]\r\nproxy=3\r\nhost=127.0.0.1\r\nport=" +
                                        std::to_string(proxy.port()) +
                                        "\r\nuser=proxyuser\r\npassword=pr0xy pw\r\n"),
            0);
  const std::string path = dropFile("p.txt", "via proxy");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/p.txt"), "via proxy");
  EXPECT_NE(proxy.requests().find("CONNECT 127.0.0.1:" + std::to_string(peer_.port())),
            std::string::npos)
      << proxy.requests();
  EXPECT_GT(h_.countNotes(2, "FTPREPLY: %"), 0) << h_.eventNotes();
  // "proxyuser:pr0xy pw" as Basic authentication sends it.
  for (const char* secret : {"%pr0xy%", "%cHJveHl1c2VyOnByMHh5IHB3%", "%Proxy-Authorization%"})
    EXPECT_EQ(h_.countNotes(-1, secret), 0) << secret << "\n" << h_.eventNotes();
}

TEST_F(FtpPluginTest, RemotePathsFromTheSettings) {
  static const struct {
    const char* createdirs;
    const char* makelower;
    const char* relative;
    const char* remote;  // below the served folder
  } kCases[] = {
      {"1", "1", "Sub/A.TXT", "/up/sub/a.txt"},
      {"0", "1", "Sub/B.TXT", "/up/b.txt"},
      {"1", "0", "Mixed/C D.Txt", "/up/Mixed/C D.Txt"},
      {"1", "1", "x%23y/#?.bin", "/up/x%23y/#?.bin"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"createdirs", c.createdirs}, {"makelower", c.makelower}}), 0);
    const std::string path = dropFile(c.relative, c.relative);
    EXPECT_EQ(event(kEventFileNew, path), 0) << c.relative << "\n" << h_.eventNotes();
    EXPECT_EQ(readFile(peer_.root() + c.remote), c.relative) << c.relative;
  }
}

// A "\" in a file name is a separator on the server, so a name can make up
// ".." levels with it; none may lead an upload or a deletion out of the base
// directory.
TEST_F(FtpPluginTest, ANameThatLeadsOutOfTheBaseDirectoryIsRefused) {
  fs::create_directories(peer_.root() + "/other");
  writeFile(peer_.root() + "/other/keep.txt", "theirs");
  static const struct {
    const char* dynaname;
    const char* basedir;
    const char* createdirs;
    EventKind kind;
    const char* name;
  } kCases[] = {
      {"0", "/up", "1", kEventFileNew, "..\\other\\new.txt"},
      {"0", "/up", "0", kEventFileNew, "..\\other\\new.txt"},
      {"0", "/up", "1", kEventFileDelete, "..\\other\\keep.txt"},
      {"1", "/up/{filename}", "1", kEventFileNew, "..\\other\\new.txt"},
      // A title of "..".
      {"1", "/up/{filetitle}/new.txt", "1", kEventFileNew, "...txt"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(
        load({{"dynaname", c.dynaname}, {"basedir", c.basedir}, {"createdirs", c.createdirs}}), 0);
    const std::string path = watch_ + "/" + c.name;
    if (c.kind == kEventFileNew) writeFile(path, "mine");
    EXPECT_EQ(event(c.kind, path), -1) << c.basedir << " " << c.name << "\n" << h_.eventNotes();
    EXPECT_NE(h_.errorMessage().find("outside the base directory"), std::string::npos)
        << h_.errorMessage();
    fs::remove(path);
  }
  const std::string cmds = peer_.commands();
  for (const char* sent : {"STOR", "DELE", "MKD", "RNFR"})
    EXPECT_EQ(cmds.find(sent), std::string::npos) << sent << "\n" << cmds;
  EXPECT_FALSE(fs::exists(peer_.root() + "/other/new.txt"));
  EXPECT_EQ(readFile(peer_.root() + "/other/keep.txt"), "theirs");

  // A "\" that leads nowhere outside still makes a folder below it.
  ASSERT_EQ(load(), 0);
  const std::string path = dropFile("a\\b.txt", "inside");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/a/b.txt"), "inside");
}

TEST_F(FtpPluginTest, TemporaryNameRawCommandsAndTimes) {
  writeFile(h_.installation().taskDir() / "after.filenew",
            "  SITE CHMOD 640 %filepath%\n\nNOOP %filename%\n");
  ASSERT_EQ(load({{"usetempname", "1"}, {"tmpprefix", "~"}, {"tmpsuffix", "_"}}), 0);
  const std::string path = dropFile("r.txt", "payload");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/r.txt"), "payload");
  EXPECT_FALSE(fs::exists(peer_.root() + "/up/~r_.txt.partial"));
  const std::string cmds = peer_.commands();
  EXPECT_NE(cmds.find("STOR ~r_.txt.partial"), std::string::npos) << cmds;
  EXPECT_NE(cmds.find("RNFR /up/~r_.txt.partial\nRNTO /up/r.txt\n"), std::string::npos) << cmds;
  EXPECT_NE(cmds.find("MFMT "), std::string::npos) << cmds;
  EXPECT_NE(cmds.find("SITE CHMOD 640 /up/r.txt\nNOOP r.txt\n"), std::string::npos) << cmds;
  EXPECT_EQ(h_.countNotes(2, "Sending raw command \"NOOP r.txt\""), 1) << h_.eventNotes();
  // The local write time went to the server's copy.
  EXPECT_EQ(modifiedSeconds(path), modifiedSeconds(peer_.root() + "/up/r.txt"));
}

// Once under way, an upload into the folder of the one before asks the server
// only what it must: the delete before the put, the put, and the time, by
// MFMT where the server has it and else by MDTM, without asking MFMT again;
// no folder is entered twice.
TEST_F(FtpPluginTest, EachUploadSpendsNoRoundTripTwice) {
  test::VsftpdPeer vs;
  ASSERT_GT(vs.port(), 0);
  static const struct {
    bool vsftpd;
    const char* timeCommand;
  } kCases[] = {{false, "MFMT "}, {true, "MDTM "}};
  for (const auto& c : kCases) {
    const std::function<std::string()> commands = [&] {
      return c.vsftpd ? vs.commands() : peer_.commands();
    };
    ASSERT_EQ(h_.load(c.vsftpd ? vs.taskKeys() : keysFor(peer_)), 0);
    ASSERT_EQ(event(kEventFileNew, dropFile("a.txt", "a")), 0) << h_.eventNotes();
    for (const char* name : {"b.txt", "c.txt"}) {
      const size_t before = commands().size();
      ASSERT_EQ(event(kEventFileNew, dropFile(name, name)), 0) << h_.eventNotes();
      std::istringstream in(commands().substr(before));
      std::vector<std::string> sent;
      for (std::string line; std::getline(in, line);) sent.push_back(line);
      ASSERT_EQ(sent.size(), 4u) << c.vsftpd << "\n" << commands().substr(before);
      EXPECT_EQ(sent[0], std::string("DELE /up/") + name);
      EXPECT_EQ(sent[1], "EPSV");
      EXPECT_EQ(sent[2], std::string("STOR ") + name);
      EXPECT_EQ(sent[3].rfind(c.timeCommand, 0), 0u) << sent[3];
      EXPECT_TRUE(sent[3].ends_with(std::string(" /up/") + name)) << sent[3];
    }
    EXPECT_EQ(occurrences(commands(), "MFMT "), c.vsftpd ? 1u : 3u) << commands();
    const std::string folder = c.vsftpd ? (vs.root() + "/up/") : (peer_.root() + "/up/");
    EXPECT_EQ(readFile(folder + "c.txt"), "c.txt");
    EXPECT_EQ(modifiedSeconds(watch_ + "/c.txt"), modifiedSeconds(folder + "c.txt"));
  }
}

// vsftpd stores what comes over the wire, as Debian sets it up: every line
// end of a text file arrives as one CR LF, whatever the file had; a binary
// file keeps its bytes. vsftpd has no MFMT: the time goes by MDTM.
TEST_F(FtpPluginTest, TextModeSendsOneCrLfPerLineToAServerThatStoresTheWire) {
  test::VsftpdPeer vs;
  ASSERT_GT(vs.port(), 0);
  writeFile(h_.installation().inst() / "plugins/ztopAutoFtp/textfiles.txt", " TXT \n\ncsv\n");
  ASSERT_EQ(h_.load(vs.taskKeys({{"xfermode", "2"}})), 0);
  // Long enough that CRs meet the ends of libcurl's read buffers.
  std::string longIn, longOut;
  for (int i = 0; i < 40000; ++i) {
    longIn += i % 3 ? "line\r\n" : "x\n";
    longOut += i % 3 ? "line\r\n" : "x\r\n";
  }
  static const struct {
    const char* name;
    std::string in;
    std::string stored;
  } kCases[] = {
      {"t.txt", "one\ntwo\r\nthree\n", "one\r\ntwo\r\nthree\r\n"},
      {"cr.txt", "lone\rcr\r\r\nend\r", "lone\rcr\r\r\nend\r"},
      {"empty.csv", "\n\n\r\n", "\r\n\r\n\r\n"},
      {"long.txt", longIn, longOut},
      {"b.dat", std::string("a\r\nb\n\0c", 8), std::string("a\r\nb\n\0c", 8)},
  };
  for (const auto& c : kCases) {
    const std::string path = dropFile(c.name, c.in);
    // Far from the time of the upload, so that only a set time matches.
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::hours(24 * 400));
    EXPECT_EQ(event(kEventFileNew, path), 0) << c.name << "\n" << h_.eventNotes();
    EXPECT_TRUE(readFile(vs.root() + "/up/" + c.name) == c.stored) << c.name;
    EXPECT_EQ(modifiedSeconds(path), modifiedSeconds(vs.root() + "/up/" + c.name)) << c.name;
  }
  const std::string cmds = vs.commands();
  EXPECT_LT(cmds.find("TYPE A"), cmds.find("STOR t.txt")) << cmds;
  EXPECT_LT(cmds.find("TYPE I", cmds.find("STOR long.txt")), cmds.find("STOR b.dat")) << cmds;
  EXPECT_NE(cmds.find("MDTM "), std::string::npos) << cmds;
}

TEST_F(FtpPluginTest, LocalFileHandlingAfterUpload) {
  ASSERT_EQ(load({{"deleteafterupload", "1"}}), 0);
  const std::string path = dropFile("gone.txt", "x");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(path));
  // Its own deletion is not mirrored on the server.
  EXPECT_EQ(event(kEventFileDelete, path), 0);
  EXPECT_EQ(h_.countNotes(2, "File was deleted by the FTP plugin%"), 1) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(peer_.root() + "/up/gone.txt"));

  const std::string moved = h_.installation().file("done/moved.txt");
  ASSERT_EQ(load({{"moveafterupload", "1"}, {"movetoafterupload", moved}}), 0);
  const std::string other = dropFile("m.txt", "y");
  EXPECT_EQ(event(kEventFileNew, other), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(moved), "y");
  // A title of ".." leads the move nowhere outside the folder; the file stays.
  ASSERT_EQ(
      load({{"moveafterupload", "1"},
            {"movetoafterupload", h_.installation().file("done") + "/{filetitle}/{filename}"}}),
      0);
  const std::string dots = dropFile("...txt", "z");
  EXPECT_EQ(event(kEventFileNew, dots), 0) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Move target % lies outside the folder %"), 1) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(dots));
  EXPECT_FALSE(fs::exists(h_.installation().file("...txt")));

  // A file gone before its event is not uploaded; neverOverwrite keeps the
  // server's copy.
  EXPECT_EQ(event(kEventFileNew, watch_ + "/never.txt"), 0);
  EXPECT_EQ(h_.countNotes(1, "Local file does not exist anymore%"), 1) << h_.eventNotes();
  ASSERT_EQ(load({{"neverOverwrite", "1"}}), 0);
  const std::string again = dropFile("gone.txt", "new content");
  EXPECT_EQ(event(kEventFileNew, again), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/gone.txt"), "x");
  EXPECT_EQ(h_.countNotes(2, "File exists on FTP server, not uploaded."), 1) << h_.eventNotes();
}

TEST_F(FtpPluginTest, FailuresAndTheirResults) {
  static const struct {
    const char* action;
    bool multi;
    int result;
    const char* error;  // prefix of the error text
  } kCases[] = {
      {"drop", false, 6, ""},
      {"425", false, 6, ""},
      {"drop", true, -1, "10054: "},
      {"553", false, -1, "40553: "},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"retries", "1"}}), 0);
    if (c.multi) h_.exports().calledByMulti(h_.instance());
    const std::string path = dropFile("f.txt", "data");
    ASSERT_EQ(event(kEventFileNew, path), 0) << c.action;  // connects
    peer_.addFault("STOR", c.action);
    EXPECT_EQ(event(kEventFileChange, path), c.result) << c.action << "\n" << h_.eventNotes();
    EXPECT_EQ(h_.errorMessage().rfind(c.error, 0), 0u) << c.action << ": " << h_.errorMessage();
    // The next event goes through.
    writeFile(path, std::string("after ") + c.action);
    EXPECT_EQ(event(kEventFileChange, path), 0) << c.action << "\n" << h_.eventNotes();
    EXPECT_EQ(readFile(peer_.root() + "/up/f.txt"), std::string("after ") + c.action);
  }
}

// The files below the server's "/up", sorted.
std::vector<std::string> remoteFiles(const FtpPeer& peer) {
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(peer.root() + "/up"))
    if (e.is_regular_file()) names.push_back(e.path().lexically_relative(peer.root()).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FtpPluginTest, AnUploadThatBreaksOffFailsAndLeavesNothingPartial) {
  static const struct {
    const char* command;
    const char* action;
    const char* tempEnd;  // tmpafterext; null: no temporary name
    int result;
    const char* error;  // prefix of the error text
  } kCases[] = {
      // The link breaks off mid-transfer.
      {"STOR", "cut 70000", nullptr, 6, ""},
      {"STOR", "cut 70000", ".partial", 6, ""},
      // The server's disk is full.
      {"STOR", "full 70000", nullptr, -1, "40452: "},
      {"STOR", "full 70000", ".%$%.partial", -1, "40452: "},
      // The server stops answering (the time-out is 2 s).
      {"STOR", "stall 70000", ".partial", 6, ""},
      // The login is refused.
      {"PASS", "530", ".partial", -1, "40530: "},
      // The rename is refused once: the second attempt uploads under a new
      // name and the event is done.
      {"RNTO", "553", ".%$%.partial", 0, ""},
  };
  const std::string content = std::string(300000, 'x') + "end";
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.action) + " " + (c.tempEnd ? c.tempEnd : "(final name)"));
    std::map<std::string, std::string> keys = {{"retries", "1"}, {"ftpTimeout", "2"}};
    if (c.tempEnd) {
      keys["usetempname"] = "1";
      keys["tmpafterext"] = c.tempEnd;
    }
    ASSERT_EQ(load(keys), 0);
    const std::string path = dropFile("f.bin", content);
    peer_.addFault(c.command, c.action);
    EXPECT_EQ(event(kEventFileNew, path), c.result) << h_.eventNotes();
    EXPECT_EQ(h_.errorMessage().rfind(c.error, 0), 0u) << h_.errorMessage();
    if (c.result != 0) {
      EXPECT_EQ(h_.countNotes(2, "File uploaded as%"), 0);
      EXPECT_EQ(remoteFiles(peer_), std::vector<std::string>{}) << h_.eventNotes();
    } else {
      EXPECT_EQ(remoteFiles(peer_), std::vector<std::string>{"up/f.bin"}) << h_.eventNotes();
    }
    // The next event sends the whole file, and only it stays.
    peer_.clearFaults();
    EXPECT_EQ(event(kEventFileChange, path), 0) << h_.eventNotes();
    EXPECT_EQ(remoteFiles(peer_), std::vector<std::string>{"up/f.bin"});
    EXPECT_TRUE(readFile(peer_.root() + "/up/f.bin") == content);
    fs::remove(peer_.root() + "/up/f.bin");
  }
}

// The bytes of the files below `root`/up.
uintmax_t storedBytes(const std::string& root) {
  uintmax_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(root + "/up", ec))
    if (e.is_regular_file(ec)) n += e.file_size(ec);
  return n;
}

// A stop (abortNow, from the host's other thread) in the middle of an upload:
// the event is not done, and what the server stored of the file goes, under
// its final name or its temporary one; FTP, vsftpd and SFTP.
TEST_F(FtpPluginTest, AStopCutsTheUploadAndLeavesNothingOfIt) {
  test::VsftpdPeer vs;
  test::SftpPeer sftp;
  ASSERT_GT(vs.port(), 0);
  ASSERT_GT(sftp.port(), 0);
  fs::create_directories(sftp.root() + "/up");
  enum Server { kPython, kVsftpd, kSftp };
  static const struct {
    Server server;
    const char* tempEnd;  // tmpafterext; null: no temporary name
  } kCases[] = {
      {kPython, nullptr},    {kPython, ".partial"}, {kVsftpd, nullptr},
      {kVsftpd, ".partial"}, {kSftp, nullptr},      {kSftp, ".partial"},
  };
  // Long enough that the stop comes long before its end; sparse, so that it
  // costs no disk here.
  const std::string path = watch_ + "/big.bin";
  writeFile(path, "");
  fs::resize_file(path, uintmax_t{400} << 20);
  for (const auto& c : kCases) {
    const std::string trace =
        std::to_string(c.server) + " " + (c.tempEnd ? c.tempEnd : "(final name)");
    std::map<std::string, std::string> extra = {{"retries", "1"}};
    if (c.tempEnd) {
      extra["usetempname"] = "1";
      extra["tmpafterext"] = c.tempEnd;
    }
    std::string root;
    std::map<std::string, std::string> keys;
    if (c.server == kPython) {
      keys = keysFor(peer_, extra);
      root = peer_.root();
      peer_.addFault("STOR", "stall 70000");
    } else if (c.server == kVsftpd) {
      keys = vs.taskKeys(extra);
      root = vs.root();
    } else {
      extra["protocol"] = "1";
      extra["port"] = std::to_string(sftp.port());
      keys = keysFor(peer_, extra);
      root = sftp.root();
    }
    ASSERT_EQ(h_.load(keys), 0);
    std::thread stopper([&] {
      // Once part of the file has arrived.
      if (c.server == kPython) {
        EXPECT_TRUE(peer_.holding(20000)) << trace;
      } else {
        EXPECT_TRUE(
            test::eventually([&] { return storedBytes(root) > (uintmax_t{1} << 20); }, 20000))
            << trace;
      }
      h_.exports().abortNow(h_.instance());
      if (c.server == kPython) peer_.release();
    });
    EXPECT_EQ(event(kEventFileNew, path), -1) << trace << "\n" << h_.eventNotes();
    stopper.join();
    // The peer lets go of the released upload in its own time: the next
    // case's stopper must not take the old hold for the one it waits for.
    if (c.server == kPython) {
      EXPECT_TRUE(test::eventually([&] { return !peer_.holding(0); }, 20000)) << trace;
    }
    EXPECT_EQ(h_.errorMessage(),
              "Upload cut by the stop of the task, " + path + " was not sent whole")
        << trace;
    EXPECT_EQ(h_.countNotes(2, "File uploaded as%"), 0) << trace;
    EXPECT_EQ(h_.countNotes(2, "Incomplete upload removed from the server: /up/big.bin%"), 1)
        << trace << "\n"
        << h_.eventNotes();
    std::vector<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(root + "/up"))
      if (e.is_regular_file()) left.push_back(e.path().string());
    EXPECT_EQ(left, std::vector<std::string>{}) << trace;
  }
}

// A stop while the connection is being made ends the event as a stop before
// the upload, with the stop's text and not the aborted connect's.
TEST_F(FtpPluginTest, AStopDuringTheConnectIsAStopBeforeTheUpload) {
  ASSERT_EQ(load({{"keepconnection", "0"}}), 0);
  const std::string path = dropFile("c.txt", "never sent");
  peer_.addFault("USER", "hold");
  std::thread stopper([&] {
    EXPECT_TRUE(peer_.holding(20000));
    h_.exports().abortNow(h_.instance());
  });
  EXPECT_EQ(event(kEventFileNew, path), -1) << h_.eventNotes();
  stopper.join();
  peer_.release();
  EXPECT_EQ(h_.errorMessage(), "The task stopped before " + path + " was uploaded");
  // Nothing reported as a failure to connect.
  EXPECT_EQ(h_.countNotes(0, "%"), 0) << h_.eventNotes();
  EXPECT_EQ(("\n" + h_.runNotes()).find("\nE:"), std::string::npos) << h_.runNotes();
  EXPECT_EQ(occurrences(peer_.commands(), "STOR"), 0u) << peer_.commands();
}

// A file deleted after its upload was killed: the deletion takes what that
// upload left with it, and nothing of another file.
TEST_F(FtpPluginTest, ADeletionRemovesTheTemporaryNamesOfItsFile) {
  static const struct {
    const char* tempEnd;
    const char* left;
  } kCases[] = {
      {".partial", "up/d.txt.partial"},
      {".%$%.partial", "up/d.txt.81234.partial"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"usetempname", "1"}, {"tmpafterext", c.tempEnd}}), 0);
    writeFile(peer_.root() + "/" + c.left, "incomplete");
    writeFile(peer_.root() + "/up/d.txt", "whole");
    writeFile(peer_.root() + "/up/other.txt.81234.partial", "another file's");
    EXPECT_EQ(event(kEventFileDelete, watch_ + "/d.txt"), 0) << h_.eventNotes();
    EXPECT_EQ(remoteFiles(peer_), std::vector<std::string>{"up/other.txt.81234.partial"})
        << c.tempEnd;
    fs::remove(peer_.root() + "/up/other.txt.81234.partial");
  }
}

TEST_F(FtpPluginTest, NameWithLineBreakIsRefusedAndNothingIsSent) {
  ASSERT_EQ(load(), 0);
  const std::string path = dropFile("bad\r\nDELE x.txt", "x");
  EXPECT_EQ(event(kEventFileNew, path), -1);
  EXPECT_NE(h_.errorMessage().find("line break"), std::string::npos) << h_.errorMessage();
  EXPECT_EQ(peer_.commands().find("DELE x.txt"), std::string::npos) << peer_.commands();
  EXPECT_EQ(peer_.commands().find("STOR"), std::string::npos) << peer_.commands();
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched folder can plant.
TEST_F(FtpPluginTest, NothingIsSentThroughALinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(load(), 0);
  for (const std::string& path :
       test::plantLinksToASecret(h_.installation().file("outside"), watch_)) {
    EXPECT_EQ(event(kEventFileNew, path), -1) << path;
    EXPECT_NE(h_.errorMessage().find("symbolic link of another owner"), std::string::npos)
        << h_.errorMessage();
  }
  EXPECT_EQ(peer_.commands().find("STOR"), std::string::npos) << peer_.commands();
}

// The move after the upload writes into no folder such a link leads to; the
// file stays where it was.
TEST_F(FtpPluginTest, TheMoveAfterAnUploadFollowsNoLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string done = h_.installation().file("done");
  const std::string outside = h_.installation().file("outside");
  fs::create_directories(outside);
  test::plantLinkOfAnotherOwner(outside, done + "/sub");
  ASSERT_EQ(
      load({{"moveafterupload", "1"}, {"movetoafterupload", done + "/{relativedir}/{filename}"}}),
      0);
  const std::string path = dropFile("sub/m.txt", "y");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Could not move file to %"), 1) << h_.eventNotes();
  EXPECT_EQ(readFile(path), "y");
  EXPECT_TRUE(fs::is_empty(outside));
}

// What is sent is the file that was checked: a name swapped for such a link
// while the plug-in waits on the server sends what the name held before.
TEST_F(FtpPluginTest, ANameSwappedForALinkAfterTheCheckSendsTheCheckedFile) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(load(), 0);
  const std::string secret = h_.installation().file("secret");
  writeFile(secret, "root only");
  const std::string path = dropFile("f.txt", "the user's own");
  test::plantLinkOfAnotherOwner(secret, watch_ + "/.swap");
  // The delete before the upload is answered once the name leads to the secret.
  peer_.addFault("DELE", "hold");
  std::thread swapper([&] {
    if (peer_.holding(10000)) fs::rename(watch_ + "/.swap", path);
    peer_.release();
  });
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  swapper.join();
  EXPECT_TRUE(fs::is_symlink(path));
  EXPECT_EQ(readFile(peer_.root() + "/up/f.txt"), "the user's own");
}

TEST_F(FtpPluginTest, ConnectFailureAndAbortOfEndlessRetries) {
  const test::ClosedPort closed;
  auto keys = keysFor(peer_, {{"port", std::to_string(closed.port())}});
  ASSERT_EQ(h_.load(keys), 0);
  const std::string path = dropFile("f.txt", "x");
  EXPECT_EQ(event(kEventFileNew, path), -1);
  EXPECT_EQ(h_.errorMessage().rfind("10061: ", 0), 0u) << h_.errorMessage();

  keys["retryconnect"] = "999";
  ASSERT_EQ(h_.load(keys), 0);
  const std::string connectErrors =
      "select count(*) from ZTRUNMSG where MESSAGE like 'Connect error: %'";
  const std::string before = h_.query(connectErrors);
  std::atomic<std::chrono::steady_clock::time_point> abortedAt{};
  std::thread aborter([&] {
    // In the pause after a failed attempt.
    EXPECT_TRUE(test::eventually([&] { return h_.query(connectErrors) != before; }));
    abortedAt = std::chrono::steady_clock::now();
    h_.exports().abortNow(h_.instance());
  });
  EXPECT_EQ(event(kEventFileNew, path), -1);
  aborter.join();
  // Ended by the abort, not by the next of the 5 s pauses between attempts.
  EXPECT_LT(std::chrono::steady_clock::now() - abortedAt.load(), std::chrono::seconds(4));
  // Sticky until the settings are loaded again.
  EXPECT_EQ(event(kEventFileNew, path), -1);
}

// An abort ends the command it meets and every one after it: the upload
// behind the delete it cut short is not sent, which a stop would otherwise
// wait for to the end. The event is not done.
TEST_F(FtpPluginTest, AnAbortAlsoStopsTheCommandsAfterTheOneItEnds) {
  ASSERT_EQ(load(), 0);
  const std::string path = dropFile("f.txt", "x");
  peer_.addFault("DELE", "hold");
  std::thread aborter([&] {
    if (peer_.holding(10000)) h_.exports().abortNow(h_.instance());
    peer_.release();
  });
  EXPECT_EQ(event(kEventFileNew, path), -1) << h_.eventNotes();
  aborter.join();
  EXPECT_EQ(peer_.commands().find("STOR"), std::string::npos) << peer_.commands();
  EXPECT_FALSE(fs::exists(peer_.root() + "/up/f.txt"));
}

TEST_F(FtpPluginTest, TwoInstancesKeepTheirOwnConnections) {
  FtpPeer second;
  fs::create_directories(second.root() + "/up");
  ASSERT_EQ(load(), 0);
  // A second instance of the same module, with its own task file.
  const std::string otherTask = h_.installation().file("cfg/other.config");
  std::string text = "[" + std::string(kSection) + "]\r\n";
  for (const auto& [k, v] : keysFor(second)) text += k + "=" + v + "\r\n";
  writeFile(otherTask, text);
  PluginInstance other = h_.exports().afterLoad(0, 0, 0, kLoadModeRun);
  ASSERT_NE(other, nullptr);
  ASSERT_EQ(h_.exports().loadConfiguration(other, otherTask.c_str(), kSection, h_.task()), 0);

  const std::string path = dropFile("both.txt", "one");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  h_.beginEvent(path);
  EXPECT_EQ(h_.exports().eventFILENEW(other, watch_.c_str(), path.c_str()), 0) << h_.eventNotes();
  EXPECT_EQ(h_.exports().beforeUnload(other), 0);
  writeFile(path, "two");
  EXPECT_EQ(event(kEventFileChange, path), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(peer_.root() + "/up/both.txt"), "two");
  EXPECT_EQ(readFile(second.root() + "/up/both.txt"), "one");
}

// A kept connection is closed and opened again at the first event after more
// than 10 idle minutes (whole minutes); without keepconnection every event
// logs in and every successful one logs out.
TEST_F(FtpPluginTest, KeptConnectionAndItsTenMinutes) {
  struct ClockReset {
    ~ClockReset() { os::resetClockForTesting(); }
  } reset;
  os::Timestamp now = os::clockNow();
  os::setClockForTesting([&now] { return now; });
  static const struct {
    const char* keep;
    int advanceSeconds;  // before the event
    size_t logins;       // so far
    size_t quits;
  } kCases[] = {
      {"1", 0, 1, 0},
      {"1", 10 * 60 + 59, 1, 0},
      {"1", 11 * 60, 2, 1},
      // Unloading the kept connection's instance logs out too.
      {"1", 10 * 60, 2, 1},
      {"0", 0, 3, 3},
      {"0", 1, 4, 4},
  };
  const char* loaded = "";
  for (const auto& c : kCases) {
    if (std::string(loaded) != c.keep) {
      ASSERT_EQ(load({{"keepconnection", c.keep}}), 0);
      loaded = c.keep;
    }
    now.seconds += c.advanceSeconds;
    const std::string path = dropFile("k.txt", std::to_string(c.advanceSeconds));
    EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
    const std::string cmds = peer_.commands();
    EXPECT_EQ(occurrences(cmds, "USER "), c.logins) << c.keep << " " << c.advanceSeconds << "\n"
                                                    << cmds;
    EXPECT_EQ(occurrences(cmds, "QUIT"), c.quits) << c.keep << " " << c.advanceSeconds << "\n"
                                                  << cmds;
  }
}

// With "userawcreate.txt" in the task's folder each new level is made by
// changing into its parent and making the level by its name alone; levels of
// the base directory are never checked.
TEST_F(FtpPluginTest, RemoteDirectoriesRawAndWhole) {
  static const struct {
    bool raw;
    const char* dirs;
    const char* made;  // the MKD commands, in order
  } kCases[] = {
      {false, "a/b", "MKD /up/a\nMKD /up/a/b\n"},
      {true, "c/d", "MKD c\nMKD d\n"},
  };
  for (const auto& c : kCases) {
    const fs::path marker = h_.installation().taskDir() / "userawcreate.txt";
    if (c.raw)
      writeFile(marker, "");
    else
      fs::remove(marker);
    ASSERT_EQ(load(), 0);
    const size_t seen = peer_.commands().size();
    const std::string path = dropFile(std::string(c.dirs) + "/f.txt", c.dirs);
    EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
    EXPECT_EQ(readFile(peer_.root() + "/up/" + c.dirs + "/f.txt"), c.dirs);
    std::string made;
    const std::string cmds = peer_.commands().substr(seen);
    for (size_t at = cmds.find("MKD "); at != std::string::npos; at = cmds.find("MKD ", at + 1))
      made += cmds.substr(at, cmds.find('\n', at) + 1 - at);
    EXPECT_EQ(made, c.made) << c.raw << "\n" << cmds;
    EXPECT_EQ(h_.countNotes(2, "Will change directory before creating directory%"), c.raw ? 1 : 0);
    EXPECT_EQ(h_.countNotes(3, "check directory /up"), 0) << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(3, "check directory /up/%"), 2) << h_.eventNotes();
    if (c.raw) {
      // The parent is the server's current folder when the level is made.
      EXPECT_LT(cmds.find("CWD /up/c"), cmds.find("MKD d")) << cmds;
    }
  }
}

TEST_F(FtpPluginTest, EventsPageNote) {
  static const struct {
    ConfigPage page;
    int result;
    const char* text;
  } kCases[] = {
      {kConfigPageEvents, 1,
       "Select FILEDEL to remove the corresponding file from your FTP server."},
      {static_cast<ConfigPage>(3), 0, ""},
  };
  ASSERT_EQ(load(), 0);
  for (const auto& c : kCases) {
    char out[512];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(h_.exports().validateConfig(h_.instance(), c.page, h_.task(), 1, out), c.result);
    EXPECT_STREQ(out, c.text);
  }
}

// The local files the plug-in removed itself: at most 10, the three oldest go
// when an eleventh comes; compared without case.
TEST(FtpRemovedFiles, ElevenLeaveEight) {
  FtpInstance inst("about");
  for (int i = 0; i < 11; ++i) inst.rememberRemovedFile("/Watch/File" + std::to_string(i));
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(inst.wasRemovedByPlugin("/watch/FILE" + std::to_string(i)), i >= 3) << i;
  }
}

TEST(FtpTempName, Table) {
  static const struct {
    const char* prefix;
    const char* suffix;
    const char* afterExt;
    const char* remote;
    const char* temp;
  } kCases[] = {
      {"", "", ".partial", "/up/report.txt", "/up/report.txt.partial"},
      {"", "", ".partial", "/up/README", "/up/README.partial"},
      {"~", "_", ".partial", "/up/a.txt", "/up/~a_.txt.partial"},
      {"~", "_", ".p", "noslash.txt", "noslash.txt_.p"},
      {"", "%$%", "", "/a.b/c", "/a.b/c%$%"},
  };
  for (const auto& c : kCases) {
    FtpSettings s;
    s.tempPrefix = c.prefix;
    s.tempSuffix = c.suffix;
    s.tempAfterExt = c.afterExt;
    EXPECT_EQ(makeTempName(s, c.remote), c.temp) << c.remote;
  }
}

// The names an upload's unique temporary name may have had.
TEST(FtpTempName, UniqueNamesOfEarlierUploads) {
  static const struct {
    const char* name;
    const char* pattern;
    bool matches;
  } kCases[] = {
      {"a.txt.123.partial", "a.txt.%$%.partial", true},
      {"a.txt.1.partial", "a.txt.%$%.partial", true},
      {"a.txt..partial", "a.txt.%$%.partial", false},
      {"a.txt.12x.partial", "a.txt.%$%.partial", false},
      {"b.txt.123.partial", "a.txt.%$%.partial", false},
      {"a.txt.123.partial.old", "a.txt.%$%.partial", false},
      {"a.txt", "a.txt.%$%.partial", false},
      // A digit after the mark, and two marks.
      {"a1234", "a%$%4", true},
      {"a4", "a%$%4", false},
      {"~7a_8.txt", "~%$%a_%$%.txt", true},
      {"~a_8.txt", "~%$%a_%$%.txt", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(matchesTempPattern(c.name, c.pattern), c.matches) << c.name << " " << c.pattern;
  }
}

// FTPS checks the server's certificate chain and host name unless tlsverify
// is 0 (strictHost is about SSH host keys only); tlscafile adds an authority.
// An unchecked server is named at level 1 at every connection.
TEST_F(FtpPluginTest, FtpsVerifiesTheServerUnlessToldNotTo) {
  FtpPeer tls(FtpPeer::Security::kExplicitTls);
  fs::create_directories(tls.root() + "/up");
  static const struct {
    std::map<std::string, std::string> keys;
    bool withCa;
    int result;
    bool unchecked;
  } kCases[] = {
      {{}, false, -1, false},
      {{{"strictHost", "0"}}, false, -1, false},
      {{{"strictHost", "1"}}, false, -1, false},
      // Only 0 switches the check off.
      {{{"tlsverify", "2"}}, false, -1, false},
      {{}, true, 0, false},
      {{{"tlsverify", "0"}}, false, 0, true},
  };
  const std::string note =
      "W:The identity of the FTP server 127.0.0.1 is not checked (tlsverify is 0)";
  for (const auto& c : kCases) {
    std::map<std::string, std::string> extra = {
        {"protocol", "2"}, {"forcetls", "1"}, {"keepconnection", "0"}};
    for (const auto& [k, v] : c.keys) extra[k] = v;
    auto keys = keysFor(tls, extra);
    if (c.withCa) keys["tlscafile"] = tls.certificate();
    ASSERT_EQ(h_.load(keys), 0);
    const std::string trace = testing::PrintToString(c.keys) + (c.withCa ? " with CA" : "");
    const size_t warned = occurrences(h_.runNotes(), note);
    // Two events, two connections (the connection is not kept).
    for (const char* content : {"one", "two"}) {
      const std::string path = dropFile("secure.txt", content);
      EXPECT_EQ(event(kEventFileNew, path), c.result) << trace << "\n"
                                                      << h_.eventNotes() << h_.runNotes();
      if (c.result == 0) {
        EXPECT_EQ(readFile(tls.root() + "/up/secure.txt"), content) << trace;
      } else {
        EXPECT_EQ(h_.errorMessage().rfind("30030: ", 0), 0u) << trace << h_.errorMessage();
      }
    }
    EXPECT_EQ(occurrences(h_.runNotes(), note), warned + (c.unchecked ? 2 : 0)) << trace << "\n"
                                                                                << h_.runNotes();
    // Refused before the log-in (the refused cases come first): the password
    // never went to a server that was not checked.
    if (c.result != 0) {
      EXPECT_EQ(tls.commands().find("PASS"), std::string::npos) << trace;
    }
  }
  const std::string cmds = tls.commands();
  EXPECT_NE(cmds.find("AUTH TLS"), std::string::npos);
  EXPECT_NE(cmds.find("PROT C"), std::string::npos);
}

// vsftpd as Debian sets it up binds each TLS data connection to the command
// channel's session (require_ssl_reuse): every upload of a kept connection
// goes through at its first try, explicit and implicit.
TEST_F(FtpPluginTest, ProtectedDataToVsftpdGoesThroughEveryTime) {
  static const struct {
    FtpPeer::Security security;
    const char* protocol;
  } kCases[] = {
      {FtpPeer::Security::kExplicitTls, "3"},
      {FtpPeer::Security::kImplicitTls, "4"},
  };
  for (const auto& c : kCases) {
    test::VsftpdPeer vs(c.security);
    ASSERT_GT(vs.port(), 0);
    // One try per upload: a retry on a new connection would hide a refusal.
    auto keys = vs.taskKeys({{"protocol", c.protocol}, {"ftpdebug", "0"}, {"retries", "1"}});
    keys["tlscafile"] = vs.certificate();
    ASSERT_EQ(h_.load(keys), 0);
    int failed = 0;
    for (int i = 0; i < 100; ++i) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      const std::string path = dropFile(name, "file " + std::to_string(i));
      if (event(kEventFileNew, path) != 0) {
        ++failed;
        ADD_FAILURE() << c.protocol << " " << name << ": " << h_.errorMessage();
      } else {
        EXPECT_EQ(readFile(vs.root() + "/up/" + name), "file " + std::to_string(i));
      }
      fs::remove(path);
    }
    EXPECT_EQ(failed, 0) << c.protocol;
    EXPECT_NE(vs.commands().find("PROT P"), std::string::npos) << c.protocol;
  }
}

// The FTPS kinds, each checked against the peer's certificate: explicit with
// the data in the clear or protected, the command channel cleared after the
// log-in (the kept connection goes on in the clear), and implicit TLS.
TEST_F(FtpPluginTest, FtpsKinds) {
  static const struct {
    const char* protocol;
    const char* enableccc;
    FtpPeer::Security security;
    const char* sent;     // in this order
    const char* notSent;  // "" for nothing
  } kCases[] = {
      {"2", "0", FtpPeer::Security::kExplicitTls, "AUTH |PROT C\n|STOR ", "CCC"},
      {"3", "0", FtpPeer::Security::kExplicitTls, "AUTH |PROT P\n|STOR ", "CCC"},
      {"2", "1", FtpPeer::Security::kExplicitTls, "AUTH |PROT C\n|CCC\n|STOR ", ""},
      {"4", "0", FtpPeer::Security::kImplicitTls, "USER |PROT P\n|STOR ", "AUTH"},
      // CCC only with FTPS.
      {"0", "1", FtpPeer::Security::kNone, "USER |STOR ", "CCC"},
  };
  for (const auto& c : kCases) {
    FtpPeer server(c.security);
    fs::create_directories(server.root() + "/up");
    auto keys = keysFor(server, {{"protocol", c.protocol}, {"enableccc", c.enableccc}});
    if (c.security != FtpPeer::Security::kNone) {
      keys["strictHost"] = "1";
      keys["tlscafile"] = server.certificate();
    }
    ASSERT_EQ(h_.load(keys), 0);
    const std::string path = dropFile("kind.bin", std::string("one\r\n\0", 6));
    EXPECT_EQ(event(kEventFileNew, path), 0) << c.protocol << c.enableccc << "\n"
                                             << h_.eventNotes();
    writeFile(path, "two");
    EXPECT_EQ(event(kEventFileChange, path), 0) << c.protocol << c.enableccc << "\n"
                                                << h_.eventNotes();
    EXPECT_EQ(readFile(server.root() + "/up/kind.bin"), "two") << c.protocol << c.enableccc;
    const std::string cmds = server.commands();
    size_t at = 0;
    const std::string sent = c.sent;
    for (size_t start = 0; start <= sent.size();) {
      const size_t bar = sent.find('|', start);
      const std::string part = sent.substr(start, bar == std::string::npos ? bar : bar - start);
      const size_t found = cmds.find(part, at);
      EXPECT_NE(found, std::string::npos) << c.protocol << c.enableccc << ": " << part << "\n"
                                          << cmds;
      if (found != std::string::npos) at = found + part.size();
      if (bar == std::string::npos) break;
      start = bar + 1;
    }
    if (*c.notSent) {
      EXPECT_EQ(cmds.find(c.notSent), std::string::npos) << c.protocol << c.enableccc << "\n"
                                                         << cmds;
    }
  }
}

// SFTP: uploads with temporary names and times, and the host-key table:
// an unknown key is trusted on first use (strictHost 0) or refused (1), a
// known one is accepted, a changed one is refused.
TEST_F(FtpPluginTest, SftpUploadsAndChecksTheHostKey) {
  test::SftpPeer sftp;
  ASSERT_GT(sftp.port(), 0);
  fs::create_directories(sftp.root() + "/up");
  const std::string knownHosts = (h_.installation().cfg() / "ztopAutoFtp.known_hosts").string();
  auto keys = keysFor(peer_, {{"protocol", "1"},
                              {"port", std::to_string(sftp.port())},
                              {"strictHost", "1"},
                              {"usetempname", "1"}});
  ASSERT_EQ(h_.load(keys), 0);
  const std::string path = dropFile("Dir/S.TXT", "over ssh");
  EXPECT_EQ(event(kEventFileNew, path), -1) << h_.eventNotes();
  EXPECT_EQ(h_.errorMessage().rfind("30031: ", 0), 0u) << h_.errorMessage();

  keys["strictHost"] = "0";
  ASSERT_EQ(h_.load(keys), 0);
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes() << h_.runNotes();
  EXPECT_EQ(readFile(sftp.root() + "/up/dir/s.txt"), "over ssh");
  EXPECT_NE(sftp.commands().find("rename /up/dir/s.txt.partial /up/dir/s.txt"), std::string::npos)
      << sftp.commands();
  EXPECT_EQ(modifiedSeconds(path), modifiedSeconds(sftp.root() + "/up/dir/s.txt"));
  EXPECT_NE(readFile(knownHosts).find("127.0.0.1 ssh-rsa "), std::string::npos)
      << readFile(knownHosts);

  // Known now: strict checking lets it in.
  keys["strictHost"] = "1";
  ASSERT_EQ(h_.load(keys), 0);
  writeFile(path, "changed");
  EXPECT_EQ(event(kEventFileChange, path), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(sftp.root() + "/up/dir/s.txt"), "changed");
  fs::remove(path);
  EXPECT_EQ(event(kEventFileDelete, path), 0) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(sftp.root() + "/up/dir/s.txt"));

  // What a killed upload left under a unique temporary name goes with the
  // next upload of the file.
  keys["tmpafterext"] = ".%$%.partial";
  ASSERT_EQ(h_.load(keys), 0);
  writeFile(sftp.root() + "/up/dir/s.txt.5555.partial", "killed");
  writeFile(path, "again");
  EXPECT_EQ(event(kEventFileNew, path), 0) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(sftp.root() + "/up/dir/s.txt.5555.partial"));
  EXPECT_EQ(readFile(sftp.root() + "/up/dir/s.txt"), "again");
  fs::remove(sftp.root() + "/up/dir/s.txt");

  // Another key on the same address is refused, strict or not.
  sftp.restart(true);
  keys["strictHost"] = "0";
  ASSERT_EQ(h_.load(keys), 0);
  writeFile(path, "to an impostor");
  EXPECT_EQ(event(kEventFileNew, path), -1) << h_.eventNotes();
  EXPECT_EQ(h_.errorMessage().rfind("30031: ", 0), 0u) << h_.errorMessage();
  EXPECT_FALSE(fs::exists(sftp.root() + "/up/dir/s.txt"));
}

}  // namespace
}  // namespace zt

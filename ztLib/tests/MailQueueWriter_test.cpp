/*
 * Tests CMailQueueWriter, which writes each message as a CR LF text file into System.Mail/Out
 * under a temporary installation's configuration folder and returns the file name or a text
 * starting with "ERROR". The tests pin the byte layout of the file and the names: date and time, a
 * per-second counter, and for combined mails a shortened key and interval. They also cover folder
 * modes, the choice of attachment delimiter, and failure handling through injected faults, a full
 * tmpfs and folders that cannot be made. The last tests start the probe program named by
 * ZT_MAILQUEUE_PROBE, either to hold the queue's named mutex or to write from several processes at
 * once. Fixed name times, a test clock and a per-process object namespace keep the names
 * predictable and separate runs apart.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/Accounts.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/MailQueueWriter.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Returns the sorted file names of a folder. The error_code overload makes a missing folder give
// an empty list instead of throwing.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Splits the bytes of a queue file at CR LF.
std::vector<std::string> linesOf(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t at; (at = bytes.find("\r\n", start)) != std::string::npos; start = at + 2) {
    lines.push_back(bytes.substr(start, at - start));
  }
  // The rest after the last CR LF is kept even when empty, so a file ending in CR LF yields a
  // final "" entry.
  lines.push_back(bytes.substr(start));
  return lines;
}

// A temporary installation; the queue is its configuration folder's.
class MailQueueWriterTest : public ::testing::Test {
 protected:
  // The queue's mutex is machine-wide: other test runs on this machine (other
  // build trees) must not hold it up. The probes started here inherit this.
  void SetUp() override {
    // The pid in the namespace keeps concurrent runs from sharing named objects. Overwrite is on,
    // so each test sets the variable afresh.
    setenv("ZT_OBJECT_NAMESPACE", ("mqwtest" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override {
    // Faults and the test clock are process-wide, so they are reset even when a test fails
    // partway.
    os::clearFaults();
    os::resetClockForTesting();
  }

  // Every name then carries 20240305_070809, whatever the real clock says.
  static void fixTime(CMailQueueWriter& w) {
    w.useFixedNameTime = true;
    w.fixedNameTime = os::dateTimeFromLocal(2024, 3, 5, 7, 8, 9);
  }
  static std::string plain(CMailQueueWriter& w, const std::string& body = "text") {
    return w.QueueMessage("<a@b.c>", body, nullptr, 0, nullptr, false, nullptr, nullptr, nullptr,
                          nullptr);
  }

  // Declared first because the members below are initialised from it, in declaration order.
  test::TempInstallation installation_;
  const std::string config_ = installation_.cfg().string();
  const std::string exe_ = (installation_.inst() / "ztrun").string();
  // Queue files land here; the writer creates this folder together with Sent and Fail.
  const std::string out_ = config_ + "/System.Mail/Out";
};

TEST_F(MailQueueWriterTest, WritesEveryOptionByteForByte) {
  const std::string d = installation_.root().string();
  test::writeFile(d + "/f;1.txt", "1");
  test::writeFile(d + "/g.txt", "2");

  // The "~" in the subject stays as it is, while the "~" in preText becomes a line break (Head,
  // then line2).
  CMailQueueWriter w("Report ~ for you", kMailEncodingUtf8);
  w.SetMaxCombine(5);
  w.preText = "Head~line2";
  w.postText = "Tail";
  w.midText = "----------------------";
  w.fixedTimeout = true;
  fixTime(w);
  const std::vector<std::string> attachments = {d + "/f;1.txt", "!" + d + "/g.txt",
                                                d + "/missing.txt"};
  // The key "task_one" appears as "task-one" in the name, since '_' separates the key, the
  // interval 30 and the time.
  const std::string name = w.QueueMessage(
      "<a@b.c>;<d@e.f>", " \t\n<HTML><body>Hi\r\nthere\nend</body></html>", "task_one", 30,
      "Me <me@x.y>", true, &attachments, "<c@c.c>", "<b@b.b>", nullptr);
  ASSERT_EQ(name, "task-one_30_20240305_070809_1.ztmailcombine");

  // The g.txt path keeps its leading '!'. Because f;1.txt holds ';', '+' joins the paths and
  // "!-pathdlm+" names it. The missing file is left off the line and reported at the end of the
  // body. Leading blanks of the body are cut, and each LF becomes CR LF, so a CR already before it
  // gives CR CR LF.
  const std::string expected =
      "!-from:Me <me@x.y>\r\n"
      "!-html\r\n"
      "!-pathdlm+\r\n"
      "!-readrec\r\n"
      "!-fixedtimeout1\r\n"
      "!-encoding188\r\n"
      "!-maxcombi5\r\n"
      "!-preM\r\nHead\r\nline2\r\n!-endpreM\r\n"
      "!-postM\r\nTail\r\n!-endpostM\r\n"
      "!-midM\r\n----------------------\r\n!-endmidM\r\n"
      "Report ~ for you\r\n"
      "<a@b.c>;<d@e.f>\r\n"
      "<c@c.c>\r\n"
      "<b@b.b>\r\n" +
      d + "/f;1.txt+!" + d +
      "/g.txt\r\n"
      "-----\r\n"
      "<HTML><body>Hi\r\r\nthere\r\nend</body></html>\r\r\nWarning: could not attach " +
      d + "/missing.txt\r\r\n\r\n";
  EXPECT_EQ(test::readFile(out_ + "/" + name), expected);
  // Only the final name remains; no temporary file is left beside it.
  EXPECT_EQ(filesIn(out_), std::vector<std::string>{name});
  for (const char* sub : {"Out", "Sent", "Fail"}) {
    EXPECT_TRUE(fs::is_directory(config_ + "/System.Mail/" + sub)) << sub;
  }
}

TEST_F(MailQueueWriterTest, FoldersItMakesAreTheOwnersAndTheGroupsWhateverTheUmask) {
  static const struct {
    const char* commonIni;
    uint32_t mode;
  } kCases[] = {
      {"", 0770},
      {"[namedobjects]\r\neveryone=1\r\n", 0777},
  };
  // A restrictive umask must not narrow the folder modes: 0770 by default, and 0777 when
  // common.ini sets everyone=1.
  const mode_t umaskBefore = ::umask(022);
  for (const auto& c : kCases) {
    // Each case removes the folders so they are made again under the new setting.
    fs::remove_all(config_ + "/System.Mail");
    test::writeFile(config_ + "/common.ini", c.commonIni);
    CMailQueueWriter w("s", 0);
    EXPECT_EQ(plain(w).rfind("ERROR", 0), std::string::npos) << c.commonIni;
    for (const char* folder : {"", "/Out", "/Sent", "/Fail"}) {
      struct stat st {};
      ASSERT_EQ(::stat((config_ + "/System.Mail" + folder).c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 0777, c.mode) << c.commonIni << folder;
    }
  }
  ::umask(umaskBefore);
}

TEST_F(MailQueueWriterTest, WritesOnlyTheOptionsThatApply) {
  CMailQueueWriter w("Hello", kMailEncodingQuotedOff);
  fixTime(w);
  const std::vector<std::string> none;
  // An empty attachment list writes no pathdlm option, and the leading newlines of the body are
  // dropped.
  const std::string name = w.QueueMessage("<a@b.c>", "\n\nplain body", nullptr, 0, nullptr, false,
                                          &none, nullptr, nullptr, nullptr);
  // Without a key the name is only the time and counter, with the .ztmail extension.
  ASSERT_EQ(name, "20240305_070809_1.ztmail");
  // After the recipient, the three empty lines are the two address fields and the attachment line.
  EXPECT_EQ(
      test::readFile(out_ + "/" + name),
      "!-encoding0\r\n!-maxcombi0\r\nHello\r\n<a@b.c>\r\n\r\n\r\n\r\n-----\r\nplain body\r\n");
}

TEST_F(MailQueueWriterTest, NamesCountUpWithinOneSecond) {
  // The clock stands still, then moves on by a second.
  int64_t now = 1709618889;  // 2024-03-05 07:08:09 in Berlin
  // Every call sees the same second plus half a second until now is bumped.
  os::setClockForTesting([&] { return os::Timestamp{now, 500000000}; });
  static const struct {
    const char* key;  // null: a plain message
    int seconds;
    bool tick;  // the clock moves on before this message
    const char* name;
  } kCases[] = {
      {nullptr, 0, false, "20240305_070809_1.ztmail"},
      {nullptr, 0, false, "20240305_070809_2.ztmail"},
      {"a_b", 30, false, "a-b_30_20240305_070809_1.ztmailcombine"},
      {"a_b", 30, false, "a-b_30_20240305_070809_2.ztmailcombine"},
      {"x/../y", 600, false, "x-..-y_600_20240305_070809_1.ztmailcombine"},
      {nullptr, 0, true, "20240305_070810_1.ztmail"},
      {nullptr, 0, false, "20240305_070810_2.ztmail"},
  };
  // Counters are kept per name prefix: plain messages and key a_b each count from 1. The '/' in
  // "x/../y" becomes '-', so the name stays a plain file in Out, and a new second restarts the
  // count at 1.
  for (const auto& c : kCases) {
    if (c.tick) ++now;
    CMailQueueWriter w("s", 0);
    EXPECT_EQ(w.QueueMessage("<a@b.c>", "b", c.key, c.seconds, nullptr, false, nullptr, nullptr,
                             nullptr, nullptr),
              c.name)
        << c.name;
  }
  // Seven calls give seven distinct files.
  EXPECT_EQ(filesIn(out_).size(), std::size(kCases));
}

// A task that combines per folder has the folder's path in its key; a deep
// one made a name longer than a file name may be, and the message was lost.
TEST_F(MailQueueWriterTest, LongCombineKeysStillNameAFileAndStillMeet) {
  const auto queue = [](const std::string& key) {
    CMailQueueWriter w("s", 0);
    return w.QueueMessage("<a@b.c>", "b", key.c_str(), 30, nullptr, false, nullptr, nullptr,
                          nullptr, nullptr);
  };
  const auto prefix = [](const std::string& name) { return name.substr(0, name.find('_') + 1); };
  // A key of 305 bytes is too long to use as it stands.
  const std::string deep = "task-" + std::string(300, 'd');
  const std::string first = queue(deep);
  ASSERT_EQ(first.rfind("ERROR", 0), std::string::npos) << first;
  // Room stays for the writer's temporary name and the service's retry marks.
  EXPECT_LE(first.size() + std::string(".999.temp").size() + 4, 255u) << first;
  // The same key gives the same shortened prefix, so its messages still combine. A change in the
  // key's last byte changes the prefix, so the shortened form depends on the whole key.
  EXPECT_EQ(prefix(queue(deep)), prefix(first)) << "one key, one combined mail";
  EXPECT_NE(prefix(queue(deep.substr(0, deep.size() - 1) + "e")), prefix(first));
  // A key that fits keeps its text; a cut never splits a character.
  const std::string fits(160, 'k');
  // A 160-byte key is kept as it is.
  EXPECT_EQ(prefix(queue(fits)), fits + "_");
  // 142 'x' then 50 two-byte characters make 242 bytes. The expected '-' follows right after the
  // 'x' run, so no lone byte of a two-byte character is left before it.
  std::string accents(142, 'x');
  for (int i = 0; i < 50; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(queue(accents).substr(0, 143), std::string(142, 'x') + "-");
  // Five files: the deep key twice, the changed key, fits and accents.
  EXPECT_EQ(filesIn(out_).size(), 5u);
}

TEST_F(MailQueueWriterTest, OneLineFieldsStayOnTheirLines) {
  const std::string d = installation_.root().string();
  // A newline in a file name cannot sit on the one-line attachment field. The look-alike with a
  // space exists so that an attachment of the wrong file would show.
  const std::string oddName = d + "/odd\nname.txt";
  test::writeFile(oddName, "x");
  // What the line would name instead: another file, a planted link, say.
  test::writeFile(d + "/odd name.txt", "other");
  const std::vector<std::string> attachments = {oddName};
  // Each one-line field gets CR and LF turned into spaces. "!-from:evil\r\nsub" becomes one
  // subject line with two spaces, and "me\n!-html" cannot become an option line of its own.
  CMailQueueWriter w("!-from:evil\r\nsub", 0);
  fixTime(w);
  const std::string name = w.QueueMessage("<a@b.c>\n<evil@x.y>", "body", nullptr, 0, "me\n!-html",
                                          false, &attachments, "<c@c.c>\r", "\n<b@b.b>", nullptr);
  ASSERT_EQ(name, "20240305_070809_1.ztmail");
  const std::vector<std::string> lines = linesOf(test::readFile(out_ + "/" + name));
  // The attachment line is empty because the odd path was refused. Its warning goes into the body,
  // where the LF in the name becomes CR LF like any other.
  const std::vector<std::string> expected = {"!-from:me !-html",
                                             "!-encoding0",
                                             "!-maxcombi0",
                                             " !-from:evil  sub",
                                             "<a@b.c> <evil@x.y>",
                                             "<c@c.c> ",
                                             " <b@b.b>",
                                             "",
                                             "-----",
                                             "body\r",
                                             "Warning: could not attach " + d + "/odd",
                                             "name.txt\r",
                                             "",
                                             ""};
  EXPECT_EQ(lines, expected);
}

// A path that holds every delimiter would be split into other paths.
TEST_F(MailQueueWriterTest, APathTheLineCannotHoldIsNotAttached) {
  const std::string d = installation_.root().string();
  // The name holds all nine delimiter candidates, so no delimiter can separate it. "/a" exists so
  // that a split at the first ';' would name a real file.
  const std::string all = d + "/a;+$@<>()=b";
  for (const std::string& p : {all, d + "/a", d + "/plain"}) test::writeFile(p, "x");
  const std::vector<std::string> attachments = {all, d + "/plain"};
  CMailQueueWriter w("s", 0);
  fixTime(w);
  const std::string name = w.QueueMessage("<a@b.c>", "body", nullptr, 0, nullptr, false,
                                          &attachments, nullptr, nullptr, nullptr);
  const std::vector<std::string> lines = linesOf(test::readFile(out_ + "/" + name));
  ASSERT_GE(lines.size(), 9u);
  // Index 6 is the attachment line and holds only the plain path; the body is at index 8 and the
  // warning follows it.
  EXPECT_EQ(lines[6], d + "/plain");
  EXPECT_EQ(lines[8], "body\r");
  EXPECT_EQ(lines[9], "Warning: could not attach " + all + "\r");
}

TEST_F(MailQueueWriterTest, AttachmentDelimiterAvoidsCharactersOfThePaths) {
  static const struct {
    std::vector<std::string> paths;
    char delimiter;
  } kCases[] = {
      {{}, ';'},
      {{"/a/b.txt"}, ';'},
      {{"/a;b.txt"}, '+'},
      {{"/a;b+c.txt", "/d$e"}, '@'},
      {{"/;+$@<>()=x"}, ';'},
      {{"/;+$@<>()"}, '='},
  };
  // Candidates are tried in the order ; + $ @ < > ( ) = and the first one no path contains wins.
  // "/a;b+c.txt" and "/d$e" rule out ';', '+' and '$', giving '@'. When every candidate appears,
  // ';' comes back, and such a path is refused as in the test above.
  for (const auto& c : kCases) {
    EXPECT_EQ(choosePathDelimiter(c.paths), c.delimiter) << c.paths.size();
  }
}

TEST_F(MailQueueWriterTest, EncodingLabels) {
  static const struct {
    int32_t value;
    const char* label;
  } kCases[] = {{0, "QUOTED/OFF"},     {1, "QUOTED/PLAIN"},   {4, "QUOTED/8859"},
                {6, "QUOTED/Win1252"}, {7, "QUOTED/Win1255"}, {188, "UTF-8"}};
  for (const auto& c : kCases) EXPECT_STREQ(mailEncodingLabel(c.value), c.label) << c.value;
  // 2 has no label and gives null.
  EXPECT_EQ(mailEncodingLabel(2), nullptr);
}

// Nothing but a whole file may reach its final name, and every failure is
// reported with the system's text.
TEST_F(MailQueueWriterTest, FailuresLeaveNothingBehind) {
  static const struct {
    os::FaultSite site;
    int skip;
    uint32_t code;
    const char* what;
  } kCases[] = {
      {os::FaultSite::Write, 0, os::kErrorDiskFull, "write"},
      {os::FaultSite::Write, 1, os::kErrorIoDevice, "sync"},
      {os::FaultSite::Rename, 0, os::kErrorSharingViolation, "rename"},
  };
  // With skip 1, the Write fault lands on a later write than the first, which is the case labelled
  // sync.
  for (const auto& c : kCases) {
    os::injectFault(c.site, c.code, 1, c.skip);
    CMailQueueWriter w("s", 0);
    fixTime(w);
    const std::string result = plain(w);
    os::clearFaults();
    // An error reads "ERROR: Error Code: <code>\nDescription: ", followed by the system's text for
    // that code.
    const std::string prefix = "ERROR: Error Code: " + std::to_string(c.code) + "\nDescription: ";
    EXPECT_EQ(result.substr(0, prefix.size()), prefix) << c.what << ": " << result;
    EXPECT_EQ(result.substr(std::min(prefix.size(), result.size())), os::systemErrorText(c.code))
        << c.what;
    // Neither a partial nor a temporary file remains in Out.
    EXPECT_TRUE(filesIn(out_).empty()) << c.what;
  }
  // The next message goes through as the first one.
  CMailQueueWriter w("s", 0);
  fixTime(w);
  // The failed attempts took no name, so this message still gets counter 1.
  EXPECT_EQ(plain(w), "20240305_070809_1.ztmail");
}

// The queue on a file system that is full: the message is an error with the
// system's text, nothing of it stays in "Out", and once there is room the
// next one goes in whole.
TEST_F(MailQueueWriterTest, AFullDiskLeavesNoPartOfAMessage) {
  const std::string mailDir = config_ + "/System.Mail";
  fs::create_directories(mailDir);
  // Mounting needs privileges; without them the test is skipped, not failed.
  if (::mount("tmpfs", mailDir.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << ")";
  }
  // The destructor detaches the mount on every way out of the test, ASSERT returns included,
  // before the installation member is destroyed.
  struct Unmount {
    std::string dir;
    ~Unmount() { EXPECT_EQ(::umount2(dir.c_str(), MNT_DETACH), 0); }
  } unmount{mailDir};
  CMailQueueWriter w("s", 0);
  fixTime(w);
  // The first message also creates Out, Sent and Fail on the tmpfs.
  ASSERT_EQ(plain(w, "first"), "20240305_070809_1.ztmail");
  {
    // Everything but a few pages taken.
    std::ofstream filler(mailDir + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Writes 4 KiB blocks until the stream fails because the file system is full.
    while (filler.write(block.data(), block.size())) {
    }
  }
  // Shrinking by 8192 bytes frees two 4 KiB blocks, far less than the 256 KiB body below.
  fs::resize_file(mailDir + "/filler", fs::file_size(mailDir + "/filler") - 8192);
  const std::string big(256 * 1024, 'b');
  const std::string result = plain(w, big);
  EXPECT_EQ(result.rfind("ERROR: Error Code: 112\n", 0), 0u) << result;
  // Only the first message remains; nothing of the failed one is left.
  EXPECT_EQ(filesIn(out_), std::vector<std::string>{"20240305_070809_1.ztmail"});

  fs::remove(mailDir + "/filler");
  // With room again, the next message takes counter 2 and ends with the whole body.
  ASSERT_EQ(plain(w, big), "20240305_070809_2.ztmail");
  const std::string written = test::readFile(out_ + "/20240305_070809_2.ztmail");
  const std::string tail = "-----\r\n" + big + "\r\n";
  ASSERT_GE(written.size(), tail.size());
  EXPECT_EQ(written.substr(written.size() - tail.size()), tail);
}

TEST_F(MailQueueWriterTest, FilesThatCannotBeCreatedAreErrors) {
  // A temporary name held by something else (here a folder) is passed over.
  fs::create_directories(out_ + "/20240305_070809_1.ztmail.temp");
  // The folder under the _1 temporary name is passed over and left in place, yet the final name is
  // still _1.
  CMailQueueWriter w("s", 0);
  fixTime(w);
  EXPECT_EQ(plain(w), "20240305_070809_1.ztmail");
  EXPECT_EQ(filesIn(out_), (std::vector<std::string>{"20240305_070809_1.ztmail",
                                                     "20240305_070809_1.ztmail.temp"}));

  // An explicit path in a folder that does not exist.
  const std::string nowhere = installation_.file("nofolder/x.ztmail");
  // The last argument is an explicit target path, here in a folder that is missing.
  std::string result = w.QueueMessage("<a@b.c>", "text", nullptr, 0, nullptr, false, nullptr,
                                      nullptr, nullptr, nowhere.c_str());
  EXPECT_EQ(result.rfind("ERROR: Error Code: 3\n", 0), 0u) << result;
  EXPECT_EQ(filesIn(out_).size(), 2u);

  // No mail folders can be made where a file stands in the way.
  fs::remove_all(config_ + "/System.Mail");
  // A plain file at System.Mail makes creating the mail folders fail.
  test::writeFile(config_ + "/System.Mail", "");
  result = plain(w);
  EXPECT_EQ(result.rfind("ERROR: Error Code: 3\n", 0), 0u) << result;
}

TEST_F(MailQueueWriterTest, ExplicitPathIsNeverReplaced) {
  const std::string target = installation_.file("elsewhere.ztmail");
  CMailQueueWriter w("s", 0);
  fixTime(w);
  // The file goes to the explicit path; the name picked in Out comes back.
  EXPECT_EQ(w.QueueMessage("<a@b.c>", "first", nullptr, 0, nullptr, false, nullptr, nullptr,
                           nullptr, target.c_str()),
            "20240305_070809_1.ztmail");
  EXPECT_NE(test::readFile(target).find("first"), std::string::npos);
  // With an explicit path the file goes there, the return is the name picked in Out, and Out
  // itself stays empty.
  EXPECT_TRUE(filesIn(out_).empty());

  const std::string again = w.QueueMessage("<a@b.c>", "second", nullptr, 0, nullptr, false, nullptr,
                                           nullptr, nullptr, target.c_str());
  // An existing target is not replaced: the call returns an error, the old content stays and no
  // .temp file is left.
  EXPECT_EQ(again.rfind("ERROR: Error Code: 183\n", 0), 0u) << again;
  EXPECT_NE(test::readFile(target).find("first"), std::string::npos);
  EXPECT_FALSE(fs::exists(target + ".temp"));
}

// A writer that died holding the mutex does not stop the next one.
TEST_F(MailQueueWriterTest, AbandonedMutexDoesNotBlockWriters) {
  // The probe holds the mutex until it is killed; SIGKILL gives it no chance to unlock, so the
  // mutex is left abandoned.
  test::PipedChild holder({std::getenv("ZT_MAILQUEUE_PROBE"), "hold"});
  ASSERT_EQ(holder.readLine(10000), "locked");
  holder.signal(SIGKILL);
  EXPECT_EQ(holder.wait(), -1);
  CMailQueueWriter w("s", 0);
  fixTime(w);
  EXPECT_EQ(plain(w), "20240305_070809_1.ztmail");
}

// A mutex another process keeps holds a writer up only for the bounded wait;
// the message is queued all the same, and the writer says why it went on.
TEST_F(MailQueueWriterTest, AHeldMutexHoldsAWriterUpOnlySoLong) {
  test::PipedChild holder({std::getenv("ZT_MAILQUEUE_PROBE"), "hold"});
  ASSERT_EQ(holder.readLine(10000), "locked");
  CMailQueueWriter w("s", 0);
  // The writer waits only 200 ms for the lock, then queues anyway and writes the notice to
  // standard error.
  w.lockWaitMs = 200;
  fixTime(w);
  std::string said;
  {
    test::StandardErrorCapture capture;
    EXPECT_EQ(plain(w), "20240305_070809_1.ztmail");
    said = capture.text();
  }
  EXPECT_EQ(said,
            "The mail queue's lock Global\\ostrEmailMutex was not free after 200 ms; the message "
            "is queued without it\n");
}

// Four processes write 50 messages each with the same name time: every
// message gets its own name and arrives whole.
TEST_F(MailQueueWriterTest, ConcurrentProcessesNeverShareAName) {
  // Four processes write 50 messages each under one name time, and together they must use counters
  // 1 to 200 with no gap or clash.
  const std::string probe = std::getenv("ZT_MAILQUEUE_PROBE");
  std::vector<std::unique_ptr<test::PipedChild>> children;
  for (const char* tag : {"p1", "p2", "p3", "p4"}) {
    children.push_back(std::make_unique<test::PipedChild>(
        std::vector<std::string>{probe, "write", exe_, tag, "50"}));
    ASSERT_GT(children.back()->pid(), 0) << tag;
  }
  for (auto& child : children) EXPECT_EQ(child->wait(), 0);

  const std::vector<std::string> names = filesIn(out_);
  ASSERT_EQ(names.size(), 200u);
  std::set<std::string> expectedNames, bodies;
  for (int n = 1; n <= 200; ++n)
    expectedNames.insert("20240305_070809_" + std::to_string(n) + ".ztmail");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expectedNames);
  for (const std::string& name : names) {
    const std::vector<std::string> lines = linesOf(test::readFile(out_ + "/" + name));
    // Each file has ten CR LF pieces: encoding, maxcombi, the subject "Subject <tag>", the
    // recipient, three empty fields, "-----", the body "<tag> <i>" and the empty rest after the
    // last CR LF.
    ASSERT_EQ(lines.size(), 10u) << name;
    EXPECT_EQ(lines[7], "-----") << name;
    EXPECT_EQ(lines[2].substr(0, 8), "Subject ") << name;
    // The body starts with the tag taken from the subject, so each file holds one writer's whole
    // message.
    EXPECT_EQ(lines[8].substr(0, 3), lines[2].substr(8) + " ") << name;
    bodies.insert(lines[8]);
  }
  // 200 distinct bodies mean no message was lost or written twice.
  EXPECT_EQ(bodies.size(), 200u);
}

// Writers that cannot have the mail-queue mutex (its names are taken by
// objects of another kind) still lose no message and share no file.
TEST_F(MailQueueWriterTest, NoMessageIsLostWithoutTheMutex) {
  static const struct {
    const char* what;
    bool localTaken;
  } kCases[] = {
      {"global name taken: the account's own mutex", false},
      {"both names taken: no mutex at all", true},
  };
  const std::string probe = std::getenv("ZT_MAILQUEUE_PROBE");
  for (const auto& c : kCases) {
    // Out is emptied so that each case counts only its own files.
    fs::remove_all(out_);
    std::vector<std::unique_ptr<os::Event>> squatters;
    // Events created under the mutex names keep the writers from having those mutexes. The first
    // case takes only the global name; the second also takes the per-account name built from the
    // effective user id.
    squatters.push_back(os::Event::create("Global\\ostrEmailMutex", true, false, nullptr));
    if (c.localTaken) {
      squatters.push_back(os::Event::create(
          "ostrEmailMutex." + std::to_string(os::effectiveUserId()), true, false, nullptr));
    }
    for (const auto& s : squatters) ASSERT_NE(s, nullptr) << c.what;
    std::vector<std::unique_ptr<test::PipedChild>> children;
    for (const char* tag : {"p1", "p2", "p3", "p4"}) {
      // Four processes of four threads with 25 messages each make 400 messages.
      children.push_back(std::make_unique<test::PipedChild>(
          std::vector<std::string>{probe, "write", exe_, tag, "25", "4"}));
      ASSERT_GT(children.back()->pid(), 0) << tag;
    }
    for (auto& child : children) EXPECT_EQ(child->wait(), 0) << c.what;

    std::set<std::string> bodies;
    const std::vector<std::string> names = filesIn(out_);
    for (const std::string& name : names) {
      const std::vector<std::string> lines = linesOf(test::readFile(out_ + "/" + name));
      ASSERT_EQ(lines.size(), 10u) << c.what << ": " << name;
      // For a subject such as "Subject p1.3", the tag is the subject after its first 8 bytes, and
      // the body must begin with that same tag.
      EXPECT_EQ(lines[8].substr(0, lines[2].size() - 8), lines[2].substr(8)) << name;
      bodies.insert(lines[8]);
    }
    EXPECT_EQ(names.size(), 400u) << c.what << ": every file is a whole message, none is left";
    EXPECT_EQ(bodies.size(), 400u) << c.what;
  }
}

}  // namespace
}  // namespace zt

/*
 * Drives the built ztopAutoEmail plugin through a harness and reads back what it queues. Each test
 * loads the plugin with task keys plus a host section that names the watched folder, then fires
 * file events at it. It then reads every file in cfg/System.Mail/Out with the mail service's own
 * CMailFile reader. The checks cover how settings turn into queue file names, encodings,
 * recipients, attachments and combine texts, and how a failed event returns -1 with an error
 * message and level-numbered notes.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/os/system/Clock.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailFile.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using Keys = std::map<std::string, std::string>;

// Each test gets its own installation. The "sub dir" folder holds the event files, and the space
// in its name shows up in paths, URLs and folder keys.
class EmailPluginTest : public ::testing::Test {
 protected:
  EmailPluginTest() : h_(test::pluginPath("ztopAutoEmail")) {}
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watched_ = h_.installation().root() / "watched";
    fs::create_directories(watched_ / "sub dir");
  }
  // Host section with CRLF line ends. The shared-folder case in Attachments passes its own host
  // text with a leading "/" instead.
  std::string host() const {
    return "[Zentorra]\r\ndirectoryToMonitor=" + watched_.string() + "\r\n";
  }
  int load(Keys keys) {
    if (!keys.count("email")) keys["email"] = "TO:<a@b.cc>";
    return h_.load(keys, host());
  }
  // Every queued file, read back by the mail service's reader; the names
  // come back in `names`.
  std::vector<CMailFile> queued(std::vector<std::string>* names = nullptr) {
    std::vector<CMailFile> files;
    for (const std::string& name : h_.installation().queuedMail()) {
      if (names) names->push_back(name);
      CMailFile f((h_.installation().cfg() / "System.Mail" / "Out" / name).string());
      EXPECT_TRUE(f.read()) << name;
      files.push_back(f);
    }
    return files;
  }
  // Called between table cases so that each event is expected to queue exactly one file.
  void clearQueue() {
    for (const std::string& name : h_.installation().queuedMail()) {
      fs::remove(h_.installation().cfg() / "System.Mail" / "Out" / name);
    }
  }
  // Writes `size` bytes of 'x' in "sub dir". The default of 10 is the %ZT_FILE_SIZE% value
  // expected in SubjectBodySenderAndReceipt.
  std::string file(const std::string& name, size_t size = 10) {
    const fs::path p = watched_ / "sub dir" / name;
    test::writeFile(p, std::string(size, 'x'));
    return p.string();
  }

  test::PluginHarness h_;
  fs::path watched_;
};

// Units follow from the expected periods: combineDurationHMS 0, 1 and 2 give seconds, minutes and
// hours. For example, HMS 2 with duration 3 gives 3 × 3600 = 10800, and the default 5 minutes
// gives 300. combineMethod=4 still combines at 600 s even though combineEnabled=0. Encoding 188 is
// both the default and the result for an unknown code such as 9. 1000000 hours would be 3.6e9 s,
// so it is clamped to 2147483647. A zero or negative period yields a plain .ztmail file.
TEST_F(EmailPluginTest, SettingsReachTheQueueFile) {
  static const struct {
    Keys keys;
    const char* namePrefix;  // "" for a plain .ztmail
    int encoding;
    bool fixedTimeout;
  } kCases[] = {
      {{}, "", 188, false},
      {{{"encodingMethod", "0"}}, "", 1, false},
      {{{"encodingMethod", "1"}}, "", 4, false},
      {{{"encodingMethod", "2"}}, "", 6, false},
      {{{"encodingMethod", "3"}}, "", 7, false},
      {{{"encodingMethod", "4"}}, "", 0, false},
      {{{"encodingMethod", "9"}}, "", 188, false},
      {{{"combineMethod", "4"}, {"combineEnabled", "0"}}, "@_600_", 188, false},
      {{{"combineEnabled", "1"},
        {"combineDurationHMS", "2"},
        {"combineDuration", "3"},
        {"variableCombinePeriod", "0"}},
       "@_10800_",
       188,
       true},
      {{{"combineMethod", "9"}}, "@_300_", 188, false},
      {{{"combineEnabled", "1"}, {"combineDurationHMS", "0"}, {"combinePerDirectory", "1"}},
       "@-#_5_",
       188,
       false},
      // Periods the name cannot carry: the longest it can, or none at all
      // (the service would never list such a file).
      {{{"combineEnabled", "1"}, {"combineDurationHMS", "2"}, {"combineDuration", "1000000"}},
       "@_2147483647_",
       188,
       false},
      {{{"combineEnabled", "1"}, {"combineDuration", "0"}}, "", 188, false},
      {{{"combineMethod", "9"}, {"combineDuration", "-5"}}, "", 188, false},
  };
  const std::string path = file("a.txt");
  for (const auto& c : kCases) {
    clearQueue();
    ASSERT_EQ(load(c.keys), 0);
    EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), path), 0) << h_.errorMessage();
    std::vector<std::string> names;
    const auto files = queued(&names);
    ASSERT_EQ(files.size(), 1u);
    std::string prefix = c.namePrefix;
    std::string folderKey = (watched_ / "sub dir").string();
    // Rebuilds the folder key the way the name expects it: every character other than a letter,
    // digit or '-' becomes '-'.
    for (char& ch : folderKey) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') ch = '-';
    }
    std::string task = h_.installation().task();
    for (char& ch : task) {
      if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '-') ch = '-';
    }
    if (!prefix.empty()) {
      // '@' stands for the cleaned task name and '#' for the folder key. rfind(prefix, 0) == 0
      // tests that the name starts with the prefix.
      prefix.replace(prefix.find('@'), 1, task);
      if (prefix.find('#') != std::string::npos) prefix.replace(prefix.find('#'), 1, folderKey);
      EXPECT_EQ(names[0].rfind(prefix, 0), 0u) << names[0] << " " << prefix;
      EXPECT_NE(names[0].find(".ztmailcombine"), std::string::npos) << names[0];
    } else {
      EXPECT_NE(names[0].find(".ztmail"), std::string::npos);
      EXPECT_EQ(names[0].find(".ztmailcombine"), std::string::npos) << names[0];
    }
    EXPECT_EQ(files[0].encoding, c.encoding) << names[0];
    EXPECT_EQ(files[0].fixedTimeout, c.fixedTimeout) << names[0];
    EXPECT_EQ(files[0].to, "<a@b.cc>");
  }
}

TEST_F(EmailPluginTest, SubjectBodySenderAndReceipt) {
  // A fixed clock gives $DT:%Y-%m-%d$ a known value. It is reset right after the event so that
  // later tests see real time.
  os::setClockForTesting([] { return os::fromLocalTime({2024, 5, 7, 14, 3, 9, 7}); });
  // Maps the FILENEW reason to the text $RS$ expands to. Without this file, $RS$ stays literal, as
  // the subject in CombineMaximumOnlyInNewFileMessages shows.
  test::writeFile(h_.installation().inst() / "emailvariables.txt", "filenew=A new file\n");
  const std::string path = file("report.txt");
  // Lower-case cc:/bcc: prefixes are accepted. %ZT_FILE_B% is the base name, so "report" becomes
  // part of the cc address. A body that starts with <html> sets the html flag. In the body, ~
  // becomes CRLF, and $URL turns each space of the path into %20.
  ASSERT_EQ(load({{"email", "TO:<a@b.cc>~cc:<%ZT_FILE_B%@d.ee>~bcc:<e@f.gg>"},
                  {"subject", "$RS$: $FN$ in %ZT_RELDIR% $DT:%Y-%m-%d$"},
                  {"body", "<html>$FP$|$FN$|%ZT_FILE_SIZE%|%ZT_REASON%~$URL($FP$/$FN$)"},
                  {"emailFrom", "<me@x.yy>"},
                  {"readReceipt", "1"}}),
            0);
  ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), path), 0) << h_.errorMessage();
  os::resetClockForTesting();
  const auto files = queued();
  ASSERT_EQ(files.size(), 1u);
  const CMailFile& f = files[0];
  EXPECT_EQ(f.subject, "A new file: report.txt in sub dir 2024-05-07");
  const std::string folder = (watched_ / "sub dir").string();
  EXPECT_EQ(f.body, "<html>" + folder + "|report.txt|10|FILENEW\r\n" +
                        replaceAll(folder, " ", "%20") + "/report.txt\n");
  EXPECT_TRUE(f.html);
  EXPECT_EQ(f.to, "<a@b.cc>");
  EXPECT_EQ(f.cc, "<report@d.ee>");
  EXPECT_EQ(f.bcc, "<e@f.gg>");
  EXPECT_EQ(f.from, "<me@x.yy>");
  EXPECT_TRUE(f.readReceipt);
}

// A file name that would inject ';', '<', '>' or '@' into an address makes the event fail with -1
// and queues nothing.
TEST_F(EmailPluginTest, AFileNameInAnAddressAddsNoRecipient) {
  static const struct {
    const char* email;
    const char* name;
  } kCases[] = {
      {"TO:<%ZT_FILE_B%@d.ee>", "a;evil@e.vil;b.txt"},
      {"TO:<%ZT_FILE_B%@d.ee>", "x;y.txt"},
      {"cc:%ZT_FILE_B% <boss@d.ee>", "x <evil@e.vil>;y.txt"},
      {"bcc:<%ZT_FILE_B%>", "evil@e.vil> <z@d.ee.txt"},
  };
  for (const auto& c : kCases) {
    clearQueue();
    ASSERT_EQ(load({{"email", c.email}}), 0);
    EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), file(c.name)), -1) << c.name;
    EXPECT_NE(h_.errorMessage().find("doesn't seem to be valid"), std::string::npos)
        << h_.errorMessage();
    EXPECT_TRUE(queued().empty()) << c.name;
  }
  // The name a template expects still makes the address.
  ASSERT_EQ(load({{"email", "cc:%ZT_FILE_B% <boss@d.ee>"}}), 0);
  // A name with only spaces passes. Its spaces become underscores, so "Jo Doe" makes the display
  // name "Jo_Doe_".
  ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), file("Jo Doe.txt")), 0) << h_.errorMessage();
  const auto files = queued();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].cc, "Jo_Doe_<boss@d.ee>");
}

// With sizeLimit 1 (kilobytes), a 1024-byte file is attached and a 2048-byte file is not. A file
// that has gone yields a level-2 note, yet its mail is still queued.
TEST_F(EmailPluginTest, Attachments) {
  const std::string small = file("small.bin", 1024);
  const std::string big = file("big.bin", 2048);
  const std::string extra1 = file("extra1.txt");
  const std::string extra2 = file("extra2.txt");
  ASSERT_EQ(load({{"attach", "1"},
                  {"sizeLimitEnabled", "1"},
                  {"sizeLimit", "1"},
                  {"body", "-attach " + extra1 + "~-ATTACH  " + extra2 + " ~Third line"}}),
            0);
  ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), small), 0);
  EXPECT_EQ(h_.countNotes(3, "File is 1 kb, attaching it to the email message."), 1)
      << h_.eventNotes();
  ASSERT_EQ(h_.event(kEventFileChange, watched_.string(), big), 0);
  EXPECT_EQ(h_.countNotes(2, "File is too large (2 kb), not attached to email message."), 1)
      << h_.eventNotes();
  ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), (watched_ / "gone.txt").string()), 0);
  EXPECT_EQ(h_.countNotes(2, "File % does not exist anymore, not attached to message."), 1)
      << h_.eventNotes();
  const auto files = queued();
  ASSERT_EQ(files.size(), 3u);
  const char d = files[0].pathDelimiter;
  EXPECT_EQ(files[0].attachments, extra1 + d + extra2 + d + small);
  EXPECT_EQ(files[1].attachments, extra1 + files[1].pathDelimiter + extra2);
  EXPECT_EQ(files[0].body.rfind("Third line", 0), 0u) << files[0].body;

  // remove marks the event's file for deletion after sending.
  clearQueue();
  ASSERT_EQ(load({{"attach", "1"}, {"remove", "1"}}), 0);
  ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), small), 0);
  // With remove set, the attachment entry gets a leading '!'.
  EXPECT_EQ(queued()[0].attachments, "!" + small);

  // A watched share: a local copy in the task's folder goes with the mail
  // (and is deleted once sent); a second one of the same name gets the event
  // number in front.
  clearQueue();
  ASSERT_EQ(h_.load({{"email", "TO:<a@b.cc>"}, {"attach", "1"}},
                    "[Zentorra]\r\ndirectoryToMonitor=/" + watched_.string() + "\r\n"),
            0);
  const std::string shared = "/" + small;
  // The same file is sent twice from a share path. Both copies land in the task folder with '!'.
  // The second copy has a number and '_' in front of its name, and the original file stays in
  // place.
  ASSERT_EQ(h_.event(kEventFileNew, "/" + watched_.string(), shared), 0) << h_.eventNotes();
  ASSERT_EQ(h_.event(kEventFileNew, "/" + watched_.string(), shared), 0) << h_.eventNotes();
  const std::string taskDir = h_.installation().taskDir().string();
  std::vector<std::string> lists;
  for (const CMailFile& f : queued()) lists.push_back(f.attachments);
  ASSERT_EQ(lists.size(), 2u);
  std::sort(lists.begin(), lists.end());
  EXPECT_EQ(lists[1], "!" + taskDir + "/small.bin");
  EXPECT_EQ(lists[0].rfind("!" + taskDir + "/", 0), 0u) << lists[0];
  EXPECT_NE(lists[0].find("_small.bin"), std::string::npos) << lists[0];
  EXPECT_TRUE(fs::exists(lists[0].substr(1)));
  EXPECT_TRUE(fs::exists(small));
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched folder can plant.
TEST_F(EmailPluginTest, NoAttachmentThroughALinkOfAnotherOwner) {
  // Each planted path still queues a mail (two in all), but with a level-1 note and an empty
  // attachment list.
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const auto paths = test::plantLinksToASecret(h_.installation().root() / "outside", watched_);
  ASSERT_EQ(load({{"attach", "1"}}), 0);
  for (const std::string& p : paths) {
    ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), p), 0);
    EXPECT_EQ(h_.countNotes(1, "%symbolic link of another owner%not attached to message."), 1)
        << h_.eventNotes();
  }
  const auto files = queued();
  ASSERT_EQ(files.size(), 2u);
  for (const CMailFile& f : files) EXPECT_EQ(f.attachments, "") << f.attachments;
}

TEST_F(EmailPluginTest, CombineMaximumOnlyInNewFileMessages) {
  // combineMax reaches only the FILENEW message. The FILECHANGE message carries 0, and the files
  // are sorted by that field so they can be told apart. In preMsg, ~ becomes '\n', and each text
  // gets a closing '\n'.
  ASSERT_EQ(load({{"combineEnabled", "1"},
                  {"combineMax", "5"},
                  {"preMsg", "Hello~all"},
                  {"postMsg", "Bye"},
                  {"midMsgSet", "1"},
                  {"midMsg", "=="},
                  {"subject", "$RS$ %ZT_FILE_N%"}}),
            0);
  const std::string path = file("a.txt");
  ASSERT_EQ(h_.event(kEventFileNew, watched_.string(), path), 0);
  ASSERT_EQ(h_.event(kEventFileChange, watched_.string(), path), 0);
  auto files = queued();
  ASSERT_EQ(files.size(), 2u);
  std::sort(files.begin(), files.end(),
            [](const CMailFile& a, const CMailFile& b) { return a.maxCombine > b.maxCombine; });
  EXPECT_EQ(files[0].maxCombine, 5);
  EXPECT_EQ(files[1].maxCombine, 0);
  for (const CMailFile& f : files) {
    EXPECT_EQ(f.subject, "$RS$ a.txt");
    EXPECT_EQ(f.preText, "Hello\nall\n") << f.path;
    EXPECT_EQ(f.postText, "Bye\n") << f.path;
    EXPECT_EQ(f.midText, "==\n") << f.path;
  }
}

TEST_F(EmailPluginTest, RecipientsFileItselfIsNotMailedOnItsOwnChange) {
  // "@@r.txt" reads recipients from r.txt in the event's folder. A FILENEW event on r.txt itself
  // queues nothing, while the delete event mails the addresses the file holds.
  const std::string list = file("r.txt");
  test::writeFile(list, "TO:<x@y.zz>\n");
  ASSERT_EQ(load({{"email", "@@r.txt"}}), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), list), 0);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(h_.event(kEventFileDelete, watched_.string(), list), 0);
  ASSERT_EQ(queued().size(), 1u);
  EXPECT_EQ(queued()[0].to, "<x@y.zz>");

  // Nothing left to send to: a note, no message.
  clearQueue();
  // With the recipients file missing, the event still returns 0, but logs one level-2 note and
  // queues no message.
  ASSERT_EQ(load({{"email", "@@missing.txt"}}), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), list), 0);
  EXPECT_EQ(h_.countNotes(2, "No recipients for this email message, no message is sent."), 1)
      << h_.eventNotes();
  EXPECT_TRUE(queued().empty());
}

TEST_F(EmailPluginTest, BadRecipientsAndUnwritableQueueFail) {
  // A line without a TO:/CC:/BCC: prefix fails the event. A blank setting fails it with its own
  // message.
  ASSERT_EQ(load({{"email", "nobody"}}), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), file("a.txt")), -1);
  EXPECT_NE(h_.errorMessage().find("isn't valid"), std::string::npos) << h_.errorMessage();
  ASSERT_EQ(load({{"email", " "}}), 0);
  EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), file("a.txt")), -1);
  EXPECT_EQ(h_.errorMessage(), "No recipients for this message");

  // A queue that cannot be written is an error of the event, not a silent loss.
  ASSERT_EQ(load({}), 0);
  // A regular file named System.Mail stops the Out folder from being created. The event returns
  // -1, the error starts with "ERROR: ", and exactly one level-0 note repeats it.
  fs::remove_all(h_.installation().cfg() / "System.Mail");
  test::writeFile(h_.installation().cfg() / "System.Mail", "a file in the way");
  EXPECT_EQ(h_.event(kEventFileNew, watched_.string(), file("a.txt")), -1);
  EXPECT_EQ(h_.errorMessage().rfind("ERROR: ", 0), 0u) << h_.errorMessage();
  EXPECT_EQ(h_.countNotes(0, "ERROR: %"), 1) << h_.eventNotes();
}

}  // namespace
}  // namespace zt

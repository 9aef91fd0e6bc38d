/*
 * Checks how CMailFile parses queue files, writes them back for the combiner, merges two messages
 * and reads fields from its own file name, and covers the address and attachment-list helpers too.
 * Parsing is driven by tables of raw bytes written into a temp dir. Round trips queue a message
 * through CMailQueueWriter under a config directory override, read it, rewrite it with
 * writeCombined() and read it again, comparing fields. Merge, count and timing tests build
 * CMailFile values directly, on paths that need not exist.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/processes/Executable.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/MailQueueWriter.h"
#include "ztPostMan/LocalFileCopies.h"
#include "ztPostMan/MailFile.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Writes `bytes` under `name` and reads them back; a failed read is reported but the object is
// still returned, so the caller's checks show what was parsed.
CMailFile readBytes(const test::TempDir& dir, const std::string& bytes,
                    const std::string& name = "m.ztmail") {
  test::writeFile(dir.file(name), bytes);
  CMailFile m(dir.file(name));
  EXPECT_TRUE(m.read());
  return m;
}

TEST(MailFileRead, Table) {
  struct Case {
    const char* what;
    const char* bytes;
    const char* subject;
    const char* to;
    const char* attachments;
    char delimiter;
    int encoding;
    bool fixedTimeout;
    const char* pre;
    const char* body;
  };
  // Each line is trimmed of one trailing CR; header fields lose their outer blanks; recipients
  // become a ";" list of bracketed addresses with the empty ones dropped. "!-" options count only
  // before the subject, and "!-fixedtimeout" without a digit means false.
  static const Case kCases[] = {
      {"plain", "Subj\r\na@b.c\r\n\r\n\r\n\r\n-----\r\nline1\r\nline2\r\n", "Subj", "<a@b.c>", "",
       ';', 0, false, "", "line1\nline2\n"},
      {"LF only and trimmed header", "  Subj  \na@b.c ; <x@y.z>;;\n\n\n f1;f2 \nxx\nbody", "Subj",
       "<a@b.c>;<x@y.z>", "f1;f2", ';', 0, false, "", "body"},
      {"options in any order", "!-encoding188\n!-pathdlm+\n!-fixedtimeout1\nS\n\n\n\na+b\n-\n", "S",
       "", "a+b", '+', 188, true, "", ""},
      {"fixedtimeout 0", "!-fixedtimeout0\nS\n", "S", "", "", ';', 0, false, "", ""},
      {"fixedtimeout alone", "!-fixedtimeout\nS\n", "S", "", "", ';', 0, false, "", ""},
      {"directive inside a block", "!-preM\nhello  \n!-encoding4\nworld\n!-endpreM\nS\n", "S", "",
       "", ';', 4, false, "hello\nworld\n", ""},
      {"directives after the subject are text", "S\n!-html\n\n\n\n-----\n!-readrec\n", "S",
       "<!-html>", "", ';', 0, false, "", "!-readrec\n"},
      {"early end", "S\nto@x.y", "S", "<to@x.y>", "", ';', 0, false, "", ""},
      {"byte-order mark", "\xEF\xBB\xBF!-encoding188\nS\na@b.c\n", "S", "<a@b.c>", "", ';', 188,
       false, "", ""},
      {"CR LF inside the body survives", "S\n\n\n\n\n-----\na\r\r\nb\r\n", "S", "", "", ';', 0,
       false, "", "a\r\nb\n"},
  };
  test::TempDir dir;
  for (const Case& c : kCases) {
    const CMailFile m = readBytes(dir, c.bytes);
    EXPECT_EQ(m.subject, c.subject) << c.what;
    EXPECT_EQ(m.to, c.to) << c.what;
    EXPECT_EQ(m.attachments, c.attachments) << c.what;
    EXPECT_EQ(m.pathDelimiter, c.delimiter) << c.what;
    EXPECT_EQ(m.encoding, c.encoding) << c.what;
    EXPECT_EQ(m.fixedTimeout, c.fixedTimeout) << c.what;
    EXPECT_EQ(m.preText, c.pre) << c.what;
    // `c.what` names the failing case, since every case goes through one loop.
    EXPECT_EQ(m.body, c.body) << c.what;
  }
}

// Fails on an unreadable path instead of returning an empty message.
TEST(MailFileRead, MissingFileFails) {
  CMailFile m("/nonexistent/dir/x.ztmail");
  EXPECT_FALSE(m.read());
}

TEST(MailFileRead, LongLinesStayWhole) {
  test::TempDir dir;
  // 300000 bytes in one line checks that no read buffer splits the subject and shifts the
  // recipient line.
  const std::string subject(300000, 's');
  const CMailFile m = readBytes(dir, subject + "\nto@a.b\n");
  EXPECT_EQ(m.subject, subject);
  EXPECT_EQ(m.to, "<to@a.b>");
}

TEST(AddressForms, Table) {
  static const struct {
    const char* in;
    const char* list;
  } kCases[] = {
      {"", ""},
      {"  a@b.c  ", "<a@b.c>"},
      {"a@b.c;;", "<a@b.c>"},
      {"Name <a@b.c>; d@e.f ;; g@h.i", "Name <a@b.c>;<d@e.f>;<g@h.i>"},
      {" ; ", ""},
  };
  // Bare addresses get angle brackets, "Name <...>" forms are kept, and empty entries and blanks
  // between ";" are dropped, so " ; " gives an empty list.
  for (const auto& c : kCases) EXPECT_EQ(normaliseAddressList(c.in), c.list) << c.in;
  // An empty address stays empty rather than becoming "<>".
  EXPECT_EQ(bracketAddress(""), "");
  EXPECT_EQ(bracketAddress("x@y.z"), "<x@y.z>");
  EXPECT_EQ(bracketAddress("N <x@y.z>"), "N <x@y.z>");
}

// What the queue writer puts in a file is what the reader takes out.
TEST(MailFileRoundTrip, WriterThenReader) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "cfg");
  os::setConfigDirectoryOverride(dir.file("cfg"));
  test::writeFile(dir.file("a;1.txt"), "x");
  test::writeFile(dir.file("b.txt"), "y");

  // kMailEncodingUtf8 reads back as encoding 188.
  CMailQueueWriter w("Report !-html", kMailEncodingUtf8);
  // A "~" in the pre text reads back as a line break, and every text block gains a final newline.
  w.preText = "Dear~all";
  w.postText = "Bye";
  w.midText = std::string(22, '-');
  w.SetMaxCombine(4);
  w.fixedTimeout = true;
  // One file name holds ";", so the list is read with "+" as its delimiter. The "!" in front of
  // the second name is kept as it is.
  const std::vector<std::string> files = {dir.file("a;1.txt"), "!" + dir.file("b.txt")};
  const std::string name =
      w.QueueMessage("a@b.c;d@e.f", "<html><body>Hi\nthere</body></html>", "key_x", 60, "<me@x.y>",
                     true, &files, "c@c.c", "bcc@b.b", nullptr);
  // Reset before the asserts, which may return early and would otherwise leave the override set.
  os::setConfigDirectoryOverride("");
  ASSERT_EQ(name.rfind("key-x_60_", 0), 0u) << name;

  CMailFile m(dir.file("cfg/System.Mail/Out/" + name));
  ASSERT_TRUE(m.read());
  EXPECT_EQ(m.from, "<me@x.y>");
  EXPECT_TRUE(m.html);
  EXPECT_TRUE(m.readReceipt);
  EXPECT_TRUE(m.fixedTimeout);
  EXPECT_EQ(m.pathDelimiter, '+');
  EXPECT_EQ(m.encoding, 188);
  EXPECT_EQ(m.maxCombine, 4);
  EXPECT_EQ(m.curCombine, 1);
  EXPECT_EQ(m.preText, "Dear\nall\n");
  EXPECT_EQ(m.postText, "Bye\n");
  EXPECT_EQ(m.midText, std::string(22, '-') + "\n");
  EXPECT_EQ(m.subject, "Report !-html");
  EXPECT_EQ(m.to, "<a@b.c>;<d@e.f>");
  EXPECT_EQ(m.cc, "<c@c.c>");
  EXPECT_EQ(m.bcc, "<bcc@b.b>");
  EXPECT_EQ(m.attachments, dir.file("a;1.txt") + "+!" + dir.file("b.txt"));
  EXPECT_EQ(m.body, "<html><body>Hi\nthere</body></html>\n");
  EXPECT_EQ(m.combineSeconds(), 60);
  EXPECT_EQ(m.namePrefix(), "key-x_");

  // And what the combiner writes back reads as the same message.
  m.curCombine = 3;
  ASSERT_TRUE(m.writeCombined());
  CMailFile back(m.path);
  ASSERT_TRUE(back.read());
  EXPECT_TRUE(back.equalForCombine(m));
  EXPECT_EQ(back.curCombine, 3);
  EXPECT_EQ(back.subject, m.subject);
  EXPECT_EQ(back.attachments, m.attachments);
  EXPECT_EQ(back.body, m.body);
  EXPECT_TRUE(back.fixedTimeout);
  // Written as text mode writes: CR LF only.
  const std::string bytes = test::readFile(m.path);
  EXPECT_NE(bytes.find("!-curcombi3\r\n"), std::string::npos);
  // No "\n\n" anywhere means even blank lines end in CR LF, so no bare LF is left in the rewritten
  // file.
  EXPECT_EQ(bytes.find("\n\n"), std::string::npos);
}

// A file name may end in a blank on Linux: the service still attaches that
// file, not the one without the blank, after the combiner rewrote the queue
// file too.
TEST(MailFileRoundTrip, AttachmentNamesEndingInBlanksStayWhole) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "cfg");
  os::setConfigDirectoryOverride(dir.file("cfg"));
  // Names ending in a blank and in a tab. A file "report" without the blank also exists, so
  // cutting the blank would attach the wrong file instead of failing.
  const std::vector<std::string> files = {dir.file("a.txt"), dir.file("report "),
                                          dir.file("notes\t")};
  for (const std::string& f : files) test::writeFile(f, "x");
  test::writeFile(dir.file("report"), "another file");
  // Two names end the list with "report "; three put the tab name last, since the blank at the
  // very end of a line is the case at risk.
  for (size_t count : {size_t{2}, size_t{3}}) {
    const std::vector<std::string> given(files.begin(), files.begin() + count);
    CMailQueueWriter w("Files", kMailEncodingUtf8);
    const std::string name = w.QueueMessage("a@b.c", "text", nullptr, 0, nullptr, false, &given,
                                            nullptr, nullptr, nullptr);
    ASSERT_EQ(name.find("ERROR"), std::string::npos) << name;
    CMailFile m(dir.file("cfg/System.Mail/Out/" + name));
    ASSERT_TRUE(m.read());
    // entries() splits the list on the delimiter and must return the names exactly as given.
    EXPECT_EQ(LocalFileCopies(m.attachments, m.pathDelimiter).entries(), given);
    ASSERT_TRUE(m.writeCombined());
    CMailFile back(m.path);
    ASSERT_TRUE(back.read());
    EXPECT_EQ(LocalFileCopies(back.attachments, back.pathDelimiter).entries(), given);
    // After the rewrite, the count still matches what was queued.
    EXPECT_EQ(back.attachmentCount(), static_cast<int>(count));
  }
  os::setConfigDirectoryOverride("");
}

// A subject may start like an option (a file name put into it): once the
// combiner has rewritten the message, it must still be the subject, or every
// line after it moves up and the recipients with it.
TEST(MailFileRoundTrip, ASubjectThatLooksLikeAnOptionStaysTheSubjectAfterARewrite) {
  test::TempDir dir;
  fs::create_directories(dir.path() / "cfg");
  os::setConfigDirectoryOverride(dir.file("cfg"));
  // Each subject starts with "!-", as an option would.
  for (const char* subject : {"!-html", "!-from:x@evil.example", "!-readrec report"}) {
    CMailQueueWriter w(subject, kMailEncodingUtf8);
    const std::string name = w.QueueMessage("to@b.c", "text", "key", 60, nullptr, false, nullptr,
                                            "cc@b.c", "bcc@b.c", nullptr);
    ASSERT_EQ(name.find("ERROR"), std::string::npos) << name;
    CMailFile m(dir.file("cfg/System.Mail/Out/" + name));
    ASSERT_TRUE(m.read());
    ASSERT_EQ(m.subject, subject);
    ASSERT_TRUE(m.writeCombined());
    CMailFile back(m.path);
    ASSERT_TRUE(back.read());
    EXPECT_EQ(back.subject, subject);
    // equalForCombine() still holds, so the rewritten file keeps merging with the same messages as
    // before.
    EXPECT_TRUE(back.equalForCombine(m)) << subject;
    EXPECT_EQ(back.to, "<to@b.c>") << subject;
    EXPECT_EQ(back.bcc, "<bcc@b.c>") << subject;
  }
  os::setConfigDirectoryOverride("");
}

// The message has no combine limit, so writeCombined() leaves out "!-curcombi" even though
// curCombine is 2. "!-fixedtimeout0" is written out even so.
TEST(MailFileWriteCombined, CounterOnlyWithALimit) {
  test::TempDir dir;
  CMailFile m = readBytes(dir, "S\n\n\n\n\n-----\nb\n");
  m.curCombine = 2;
  ASSERT_TRUE(m.writeCombined());
  const std::string bytes = test::readFile(m.path);
  EXPECT_EQ(bytes.find("curcombi"), std::string::npos);
  EXPECT_NE(bytes.find("!-fixedtimeout0\r\n"), std::string::npos);
}

// Disk full on the write must keep the old file and leave no temporary file next to it: the
// directory holds exactly one entry.
TEST(MailFileWriteCombined, FailureLeavesTheFileAsItWas) {
  test::TempDir dir;
  CMailFile m = readBytes(dir, "S\n\n\n\n\n-----\nold\n");
  const std::string before = test::readFile(m.path);
  m.body = "new";
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 1);
  EXPECT_FALSE(m.writeCombined());
  os::clearFaults();
  // The error of the failed write stays readable through lastError() for the caller.
  EXPECT_EQ(os::lastError(), os::kErrorDiskFull);
  EXPECT_EQ(test::readFile(m.path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The path carries key k and a 5 s period; the fields are set directly, with nothing read from
// disk.
CMailFile mail(const std::string& body, bool html, const std::string& attachments = "",
               const std::string& subject = "S", const std::string& mid = "") {
  CMailFile m("/q/k_5_20240101_000000_1.ztmailcombine");
  m.body = body;
  m.html = html;
  m.attachments = attachments;
  m.subject = subject;
  m.midText = mid;
  return m;
}

// Text merges join the bodies with a blank line, the mid text and another blank line, or, when the
// subjects differ, with two blank lines and the other subject. A body that is only blanks simply
// takes the other one. HTML merges insert the other body after its "<body" tag and before this
// one's "</body>", separated by CR LF and the mid text. The default dash line becomes "<hr />"
// there, and "$" becomes the attachment count.
TEST(MailFileMerge, Table) {
  const std::string dashes = std::string(22, '-') + "\n";
  struct Case {
    const char* what;
    CMailFile q;
    CMailFile r;
    bool ok;
    std::string body;
    std::string attachments;
  };
  const Case kCases[] = {
      {"text, same subject", mail("one\n", false, "", "S", "--\n"), mail("two\n", false), true,
       "one\n\n--\n\ntwo\n", ""},
      {"text, other subject", mail("one\n", false), mail("two\n", false, "", "T"), true,
       "one\n\n\nT\ntwo\n", ""},
      {"text, blank first body", mail("  \n", false), mail("two\n", false), true, "  \ntwo\n", ""},
      {"html with the default separator",
       mail("<html><body>A</body></html>\n", true, "a.png", "S", dashes),
       mail("<html><BODY class=x>B <img src=\"cid:message-root.$\"></body></html>\n", true, "b.png",
            "S", dashes),
       true, "<html><body>A\r\n<hr />B <img src=\"cid:message-root.2\"></body></html>\n",
       "a.png;b.png"},
      {"html with a mid text", mail("<body>A</body>", true, "", "S", "mid\n"),
       mail("<body>B</body>", true, "", "S", "mid\n"), true, "<body>A\r\nmid\n\r\nB</body>", ""},
      {"html without closing tag", mail("<body>A", true), mail("<body>B</body>", true), false,
       "<body>A", ""},
      {"html other without body start", mail("<body>A  </body>", true), mail("B</body>", true),
       false, "<body>A  </body>", ""},
      {"attachments with another delimiter", mail("a", false, "x+", "S"),
       mail("b", false, "y", "S"), true, "a\n\nb", "x+y"},
  };
  for (Case c : kCases) {
    // The "+" list needs its own delimiter; the merged list then reads "x+y" without a doubled
    // delimiter.
    if (c.q.attachments.find('+') != std::string::npos) c.q.pathDelimiter = '+';
    EXPECT_EQ(c.q.merge(c.r), c.ok) << c.what;
    EXPECT_EQ(c.q.body, c.body) << c.what;
    EXPECT_EQ(c.q.attachments, c.attachments) << c.what;
    // Even a merge that returns false, with no "</body>" in this body or no "<body" start in the
    // other, leaves the body unchanged but still counts the message.
    EXPECT_EQ(c.q.curCombine, 2) << c.what;  // also after a failed merge
  }
}

// Each part's "$" takes the count of attachments up to its own last one: 1 for a.png and 2 for
// b.png.
TEST(MailFileMerge, ContentIdsNameEachPartsLastAttachment) {
  CMailFile q = mail("<body><img src=\"cid:message-root.$\"></body>", true, "a.png");
  const CMailFile r = mail("<body><img src=\"cid:message-root.$\"></body>", true, "b.png");
  ASSERT_TRUE(q.merge(r));
  EXPECT_NE(q.body.find("cid:message-root.1\""), std::string::npos) << q.body;
  EXPECT_NE(q.body.find("cid:message-root.2\""), std::string::npos) << q.body;
  EXPECT_EQ(q.body.find('$'), std::string::npos);
}

TEST(MailFile, CountsAndFullness) {
  static const struct {
    const char* list;
    char delimiter;
    int count;
  } kCases[] = {{"", ';', 0}, {"a", ';', 1}, {"a;b;;", ';', 2}, {"a;b+c", '+', 2}};
  for (const auto& c : kCases) {
    CMailFile m("x");
    m.attachments = c.list;
    m.pathDelimiter = c.delimiter;
    EXPECT_EQ(m.attachmentCount(), c.count) << c.list;
  }
  CMailFile m("x");
  // A fresh file has no limit and is never full; with a limit of 3 it is full only once curCombine
  // reaches 3.
  EXPECT_FALSE(m.isFull());
  m.maxCombine = 3;
  m.curCombine = 2;
  EXPECT_FALSE(m.isFull());
  m.curCombine = 3;
  EXPECT_TRUE(m.isFull());
}

// The prefix runs up to and including an underscore, and the seconds are read from the field after
// it. "20240102_030405_1" gives 30405 because the leading zero is dropped, while "k_7" and
// "_x_5_y" give 0.
TEST(MailFile, NameFields) {
  static const struct {
    const char* name;
    const char* prefix;
    int seconds;
  } kCases[] = {
      {"/o/key_30_20240102_030405_1.ztmailcombine", "key_", 30},
      {"/o/_x_5_y", "_x_", 0},
      {"/o/20240102_030405_1.ztmail", "20240102_", 30405},
      {"/o/plain.ztmail", "", 0},
      {"/o/k_7", "k_", 0},
  };
  for (const auto& c : kCases) {
    CMailFile m(c.name);
    EXPECT_EQ(m.namePrefix(), c.prefix) << c.name;
    EXPECT_EQ(m.combineSeconds(), c.seconds) << c.name;
  }
}

TEST(MailFile, FixedTimeoutFromTheName) {
  // The time in each name plus its period is compared with this moment.
  const os::DateTime now = os::dateTimeFromLocal(2024, 1, 2, 3, 5, 0);
  static const struct {
    const char* name;
    bool fixed;
    bool expired;
  } kCases[] = {
      {"k_60_20240102_030400_1.ztmailcombine", true, true},   // 03:05:00 due
      {"k_61_20240102_030400_1.ztmailcombine", true, false},  // 03:05:01
      {"k_60_20240102_030400_1.ztmailcombine", false, false},
      {"k_60_2024012_030400_1.ztmailcombine", true, true},  // cannot be taken apart
      {"k_60", true, true},
      // The longest period: due in 68 years, not 68 years ago.
      {"k_2147483647_20240102_030405_1.ztmailcombine", true, false},
  };
  for (const auto& c : kCases) {
    CMailFile m(std::string("/o/") + c.name);
    m.fixedTimeout = c.fixed;
    EXPECT_EQ(m.fixedTimeoutExpired(now), c.expired) << c.name << " " << c.fixed;
  }
}

TEST(MailFile, PrePostTexts) {
  struct Case {
    const char* what;
    bool html;
    const char* body;
    const char* pre;
    const char* post;
    const char* result;
  };
  // In text, the pre and post texts enclose the body, with a newline added after it. In HTML they
  // go inside the body element, before "</BODY>" in either case. Without a "<body" start, or with
  // no closing tag for a post text, nothing is added at all.
  static const Case kCases[] = {
      {"text", false, "body", "PRE\n", "POST\n", "PRE\nbody\nPOST\n"},
      {"html", true, "<html><body>B</BODY></html>", "<p>pre</p>", "<p>post</p>",
       "<html><body><p>pre</p>B<p>post</p></BODY></html>"},
      {"html without body start", true, "<html>B</body></html>", "<p>pre</p>", "<p>post</p>",
       "<html>B</body></html>"},
      {"html post only, no closing tag", true, "<body>B", "", "<p>post</p>", "<body>B"},
  };
  for (const Case& c : kCases) {
    CMailFile m("x");
    m.html = c.html;
    m.body = c.body;
    m.preText = c.pre;
    m.postText = c.post;
    m.addPrePostTexts();
    EXPECT_EQ(m.body, c.result) << c.what;
  }
}

}  // namespace
}  // namespace zt

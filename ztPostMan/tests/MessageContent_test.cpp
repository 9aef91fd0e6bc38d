/*
 * Tests the message-content helpers: expanding "@@@path@@@" inclusions, sniffing UTF-16 text,
 * appending a disclaimer to text or HTML bodies, handling "!" delete marks in attachment lists,
 * deleting marked files, and LocalFileCopies. Most tests run a table of cases through one function
 * and compare the output exactly. The file paths that expandInclusions collects from "!" marks are
 * what deleteMarkedFiles later removes, so DeletesWholePathsOnly runs the two together.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "ztPostMan/LocalFileCopies.h"
#include "ztPostMan/MessageContent.h"

namespace zt {
namespace {

// Encodes each char16_t as two bytes, low byte first, with an optional leading UTF-16LE byte order
// mark; e.g. u"A" without the mark gives the two bytes 0x41 0x00.
std::string utf16le(const std::u16string& s, bool bom) {
  std::string out = bom ? std::string("\xFF\xFE") : std::string();
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

TEST(Inclusions, Table) {
  test::TempDir dir;
  test::writeFile(dir.file("a.txt"), "first\r\nline two\r\n");
  test::writeFile(dir.file("b;c.txt"), "has @@@x@@@ marks");
  // The two UTF-16 files, one with the byte order mark and one without, show that inclusion reads
  // both encodings and turns CRLF into LF.
  test::writeFile(dir.file("u16.txt"), utf16le(u"Grüße\r\n€ 5", true));
  test::writeFile(dir.file("u16nobom.txt"), utf16le(u"plain text here\r\n", false));
  struct Case {
    std::string body;
    std::string expanded;
    std::vector<std::string> deletions;
  };
  // The cases show that an unpaired "@@@" stays literal, included text ends with a newline,
  // markers inside included content are not expanded again, and "!" after the opening marker
  // records the whole path, ';' and all. An unreadable file yields a notice line and no deletion.
  const Case kCases[] = {
      {"no marks", "no marks", {}},
      {"one @@@ only", "one @@@ only", {}},
      {"A @@@" + dir.file("a.txt") + "@@@ B @@@!" + dir.file("b;c.txt") + "@@@ C",
       "A first\nline two\n B has @@@x@@@ marks\n C",
       {dir.file("b;c.txt")}},
      {"@@@" + dir.file("u16.txt") + "@@@", "Grüße\n€ 5\n", {}},
      {"@@@" + dir.file("u16nobom.txt") + "@@@", "plain text here\n", {}},
      {"@@@/missing/f@@@", "The file /missing/f can not be read!\n", {}},
  };
  for (const Case& c : kCases) {
    // A fresh vector for each case, so only that body's marks are compared.
    std::vector<std::string> deletions;
    EXPECT_EQ(expandInclusions(c.body, deletions), c.expanded) << c.body;
    EXPECT_EQ(deletions, c.deletions) << c.body;
  }
}

TEST(Inclusions, Utf16Sniffing) {
  EXPECT_TRUE(looksLikeUtf16(utf16le(u"Hello, world\r\n", false)));
  EXPECT_FALSE(looksLikeUtf16("Hello, world\r\n"));
  EXPECT_FALSE(looksLikeUtf16(std::string("\x00\xDC\x41\x00", 4)));  // lone low surrogate
  EXPECT_FALSE(looksLikeUtf16("x"));
}

TEST(Disclaimer, Table) {
  test::TempDir dir;
  test::writeFile(dir.file("plain.txt"), "Confidential.  \r\nSecond line\r\n");
  test::writeFile(dir.file("tagged.txt"), "<b>Confidential</b>\n");
  struct Case {
    const char* what;
    std::string file;
    bool html;
    const char* body;
    const char* result;
  };
  const Case kCases[] = {
      {"text", dir.file("plain.txt"), false, "Hi", "Hi\nConfidential.\nSecond line"},
      {"html wraps plain text", dir.file("plain.txt"), true, "<html><body>Hi</BODY></html>",
       "<html><body>Hi<pre>\nConfidential.\nSecond line</pre></BODY></html>"},
      {"html keeps markup", dir.file("tagged.txt"), true, "<body>Hi</body>",
       "<body>Hi\n<b>Confidential</b></body>"},
      {"html without closing tag", dir.file("tagged.txt"), true, "Hi", "Hi\n<b>Confidential</b>"},
      {"no setting", "", false, "Hi", "Hi"},
      {"unreadable", dir.file("missing.txt"), false, "Hi", "Hi"},
  };
  for (const Case& c : kCases) {
    std::string body = c.body;
    appendDisclaimer(body, c.html, c.file);
    EXPECT_EQ(body, c.result) << c.what;
  }
}

TEST(DeleteMarks, Table) {
  static const struct {
    const char* list;
    char delimiter;
    const char* stripped;
    std::vector<std::string> marked;
  } kCases[] = {
      {"", ';', "", {}},
      {"a;b", ';', "a;b", {}},
      {"!a;b;;", ';', "a;b;", {"a"}},
      {"!/x;y/f+/z+!/w", '+', "/x;y/f+/z+/w+", {"/x;y/f", "/w"}},
      {"!", ';', ";", {}},
  };
  // For example, "!/x;y/f+/z+!/w" with '+' as the delimiter strips to "/x;y/f+/z+/w+" and marks
  // both "/x;y/f" and "/w", so ';' splits nothing here.
  for (const auto& c : kCases) {
    EXPECT_EQ(stripDeleteMarks(c.list, c.delimiter), c.stripped) << c.list;
    EXPECT_EQ(markedAttachments(c.list, c.delimiter), c.marked) << c.list;
  }
}

TEST(DeleteMarks, DeletesWholePathsOnly) {
  test::TempDir dir;
  // The prefix of a path that holds the delimiter must survive.
  const std::string prefix = dir.file("report");
  // The ';' inside the name means a split on ';' would give the prefix file, which must survive.
  const std::string whole = prefix + ";2024.txt";
  test::writeFile(prefix, "keep");
  test::writeFile(whole, "delete");
  std::vector<std::string> deletions;
  expandInclusions("@@@!" + whole + "@@@", deletions);
  deleteMarkedFiles(deletions);
  EXPECT_FALSE(std::filesystem::exists(whole));
  EXPECT_TRUE(std::filesystem::exists(prefix));
}

// A file marked for deletion is reached as it was read: a folder on its way
// that another account turned into a link to a folder of root's is not
// passed; one that leads to that account's own folder is.
TEST(DeleteMarks, FoldersOnTheWayByTheRuleForLinksOfAnotherOwner) {
  // Changing file owners with chown needs root.
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  namespace fs = std::filesystem;
  test::TempDir dir;
  test::writeFile(dir.file("roots/f"), "root's");
  test::writeFile(dir.file("nobodys/f"), "nobody's");
  for (const char* p : {"nobodys", "nobodys/f"}) {
    ASSERT_EQ(::chown(dir.file(p).c_str(), 65534, 65534), 0) << p;
  }
  // Both links are owned by another account. "swapped" leads to a folder of root's and must not be
  // followed; "own" leads to that account's own folder and may be.
  test::plantLinkOfAnotherOwner(dir.path() / "roots", dir.path() / "in/swapped");
  test::plantLinkOfAnotherOwner(dir.path() / "nobodys", dir.path() / "in/own");
  deleteMarkedFiles({dir.file("in/swapped/f"), dir.file("in/own/f")});
  EXPECT_TRUE(fs::exists(dir.path() / "roots/f"));
  EXPECT_FALSE(fs::exists(dir.path() / "nobodys/f"));
}

TEST(LocalFileCopies, DropMissing) {
  test::TempDir dir;
  test::writeFile(dir.file("a"), "a");
  test::writeFile(dir.file("c"), "c");
  // The trailing '+' adds no fourth entry, so there are three.
  const std::string list = dir.file("a") + "+" + dir.file("b") + "+" + dir.file("c") + "+";
  LocalFileCopies copies(list, '+');
  EXPECT_EQ(copies.entries().size(), 3u);
  EXPECT_EQ(copies.joined(), dir.file("a") + "+" + dir.file("b") + "+" + dir.file("c"));
  EXPECT_FALSE(copies.allExist());
  copies.dropMissing();
  EXPECT_EQ(copies.joined(), dir.file("a") + "+" + dir.file("c"));
  // dropMissing keeps the slot but empties it, so indexes stay stable while joined() skips the
  // empty entry.
  EXPECT_EQ(copies.entries()[1], "");
  // An empty list counts as all present.
  EXPECT_TRUE(LocalFileCopies("", ';').allExist());
}

}  // namespace
}  // namespace zt

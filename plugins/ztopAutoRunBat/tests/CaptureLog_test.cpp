/*
 * Tests CaptureLog, which writes a script's output to a log file. Text split into two appends at
 * every possible point must give the same file as threePasses gives for the whole text, so the
 * line-end folding has to carry a pending CR or LF from one append into the next. Opening and
 * closing report failure, and a symbolic link at the log's path is refused rather than followed.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/ztopAutoRunBat/CaptureLog.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// The rule as three passes over the whole text, then text-mode line ends.
std::string threePasses(std::string s) {
  // Scans left to right and replaces without overlaps, so after one match the scan resumes past
  // it.
  const auto replace = [](std::string t, const std::string& from, const std::string& to) {
    std::string out;
    for (size_t i = 0; i < t.size();) {
      if (t.compare(i, from.size(), from) == 0) {
        out += to;
        i += from.size();
      } else {
        out += t[i++];
      }
    }
    return out;
  };
  // CRLF and then lone CR become LF, and each "\n\n" pair becomes one LF in a single pass. For
  // example "\n\n\n\n\nx\n\n\n" becomes "\n\n\nx\n\n", and finally "\r\n\r\n\r\nx\r\n\r\n".
  s = replace(replace(replace(s, "\r\n", "\n"), "\r", "\n"), "\n\n", "\n");
  return replace(s, "\n", "\r\n");
}

TEST(CaptureLogTest, StreamedLogEqualsTheWholeTextRuleAtEveryChunkEdge) {
  static const char* const kTexts[] = {
      "a\r\nb\rc\nd",      "\n\n\n\n\nx\n\n\n", "x\r\r\ny\n\r\n\rz",
      "\r\n\r\n\r\nend\r", "no line end",       "",
  };
  test::TempDir dir;
  for (const char* text : kTexts) {
    const std::string t = text;
    const std::string expected = threePasses(t);
    // The cut runs from 0 to the full size inclusive, so an empty first or second chunk is tested
    // too, as is a CR ending one chunk with its LF starting the next.
    for (size_t cut = 0; cut <= t.size(); ++cut) {
      CaptureLog log;
      ASSERT_TRUE(log.open(dir.file("out.log"), 0660));
      log.append(t.data(), cut);
      log.append(t.data() + cut, t.size() - cut);
      ASSERT_TRUE(log.close());
      EXPECT_EQ(expected, test::readFile(dir.file("out.log")))
          << "cut at " << cut << " of " << testing::PrintToString(t);
    }
  }
}

// "/dev/full" opens, but every write fails for lack of space; the failure must come out of close,
// since append reports nothing.
TEST(CaptureLogTest, UnwritableLogSaysSo) {
  CaptureLog log;
  EXPECT_FALSE(log.open("/nonexistent-folder/out.log", 0660));
  CaptureLog full;
  ASSERT_TRUE(full.open("/dev/full", 0660));
  full.append("x\n", 2);
  EXPECT_FALSE(full.close());
}

// After the refused open, append and close must not write anything, so the link's target keeps its
// content and the link stays in place.
TEST(CaptureLogTest, ALinkInPlaceOfTheLogIsNotFollowed) {
  // Whoever may write the task folder can plant the next run's log name.
  test::TempDir dir;
  test::writeFile(dir.file("victim"), "precious");
  std::filesystem::create_symlink(dir.file("victim"), dir.file("out.log"));
  CaptureLog log;
  EXPECT_FALSE(log.open(dir.file("out.log"), 0660));
  log.append("script output\n", 14);
  log.close();
  EXPECT_EQ("precious", test::readFile(dir.file("victim")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file("out.log")));
}

}  // namespace
}  // namespace zt

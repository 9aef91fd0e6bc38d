/*
 * Checks the trigger-file helpers: parseTriggerText splits a trigger file's text into lines and
 * fills code and path only for lines it recognises as events, triggerPathProblem returns an empty
 * string only for a path strictly below the watched folder, and takeTriggerFile reads the file and
 * deletes it, or refuses and leaves what is not a regular file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "host/TriggerFile.h"
#include "tests/support/TestSupport.h"

namespace zt::host {
namespace {

TEST(TriggerFileTest, ReadsEventLinesAndKeepsTheOthersInOrder) {
  const auto lines = parseTriggerText(
      ";FILENEW;/in/a.txt;;\r\n"
      "\r\n"
      ";DIRNEW;/in/d;;\n"
      ";FILEDEL;/in/x;;\r\n"
      ";FILECHNG;/in/semi;colon.txt;;\r\n"
      ";filenew;/in/y;;\r\n"
      "FILENEW;/in/z;;\r\n"
      ";FILENEW;;;\r\n"
      ";FILENEW;/in/last");
  // An empty code and path mean the line is kept only as text; the last line shows that the
  // trailing ";;" is not required, and the FILECHNG line shows that semicolons inside a path
  // survive.
  static const struct {
    const char* code;
    const char* path;
    const char* text;
  } kExpected[] = {
      {"FILENEW", "/in/a.txt", ";FILENEW;/in/a.txt;;"},
      {"DIRNEW", "/in/d", ";DIRNEW;/in/d;;"},
      {"", "", ";FILEDEL;/in/x;;"},
      {"FILECHNG", "/in/semi;colon.txt", ";FILECHNG;/in/semi;colon.txt;;"},
      {"", "", ";filenew;/in/y;;"},
      {"", "", "FILENEW;/in/z;;"},
      {"", "", ";FILENEW;;;"},
      {"FILENEW", "/in/last", ";FILENEW;/in/last"},
  };
  // Nine input lines give eight entries, because the blank "\r\n" line produces none.
  ASSERT_EQ(std::size(kExpected), lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(kExpected[i].code, lines[i].code) << kExpected[i].text;
    EXPECT_EQ(kExpected[i].path, lines[i].path) << kExpected[i].text;
    EXPECT_EQ(kExpected[i].text, lines[i].text);
  }
}

TEST(TriggerFileTest, AByteOrderMarkBeforeTheFirstLineIsNoPartOfIt) {
  // The three leading bytes are the UTF-8 byte order mark; the first line's text must not start
  // with them.
  const auto lines = parseTriggerText("\xEF\xBB\xBF;FILENEW;/in/a.txt;;\r\n;FILENEW;/in/b;;");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("FILENEW", lines[0].code);
  EXPECT_EQ("/in/a.txt", lines[0].path);
  EXPECT_EQ(";FILENEW;/in/a.txt;;", lines[0].text);
}

// ".." counts only as a whole path component ("/in/..x/a..b" is taken), the root itself is not
// below itself, and "/inside" shows that the prefix must end at a separator.
TEST(TriggerFileTest, TakesOnlyPathsBelowTheWatchedFolder) {
  static const struct {
    const char* path;
    const char* root;
    bool taken;
  } kCases[] = {
      {"/in/a.txt", "/in", true},
      {"/in/sub/a.txt", "/in/", true},
      {"/in/..x/a..b", "/in", true},
      {"/a.txt", "/", true},
      {"/in", "/in", false},
      {"/inside/a.txt", "/in", false},
      {"/etc/hostname", "/in", false},
      {"a.txt", "/in", false},
      {"/in/../etc/hostname", "/in", false},
      {"/in/sub/../../x", "/in", false},
      {"/in/sub/..", "/in", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.taken, triggerPathProblem(c.path, c.root).empty()) << c.path << " in " << c.root;
  }
}

TEST(TriggerFileTest, TakingTheFileRemovesIt) {
  test::TempDir dir;
  const auto file = dir.path() / "trigger.txt";
  std::string text, problem;
  // Before the file exists the result is kNone, not a refusal.
  EXPECT_EQ(TriggerTake::kNone, takeTriggerFile(file.string(), text, problem));
  test::writeFile(file, ";FILENEW;/a;;\r\n");
  ASSERT_EQ(TriggerTake::kTaken, takeTriggerFile(file.string(), text, problem));
  EXPECT_EQ(";FILENEW;/a;;\r\n", text);
  EXPECT_EQ("", problem);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// What is put under the name that is no regular file is refused and left
// there: a link is not followed (a root host would read, and show, a file
// of another account's choosing), a FIFO is not waited for (the host would
// hang for good).
TEST(TriggerFileTest, RefusesAndLeavesWhatIsNoRegularFile) {
  test::TempDir dir;
  const auto target = dir.path() / "secret.txt";
  test::writeFile(target, ";FILENEW;/a;;\r\n");
  static const struct {
    const char* kind;
    const char* problem;
  } kCases[] = {
      {"link", "a symbolic link, not followed"},
      {"dangling link", "a symbolic link, not followed"},
      {"fifo", "a FIFO, not a regular file"},
      {"folder", "a folder, not a file"},
  };
  for (const auto& c : kCases) {
    const auto file = dir.path() / "trigger.txt";
    const std::string kind = c.kind;
    if (kind == "link") std::filesystem::create_symlink(target, file);
    if (kind == "dangling link") std::filesystem::create_symlink(dir.path() / "gone", file);
    if (kind == "fifo") {
      ASSERT_EQ(0, ::mkfifo(file.c_str(), 0600));
    }
    if (kind == "folder") std::filesystem::create_directory(file);
    // text is preset so the test can show that a refusal leaves it untouched.
    std::string text = "before", problem;
    EXPECT_EQ(TriggerTake::kRefused, takeTriggerFile(file.string(), text, problem)) << kind;
    EXPECT_EQ(c.problem, problem) << kind;
    EXPECT_EQ("before", text) << kind;
    // symlink_status does not follow the link, so a dangling link still counts as left in place.
    const auto status = std::filesystem::symlink_status(file);
    EXPECT_TRUE(std::filesystem::exists(status)) << kind;
    // Each case makes its own entry under the same name, so the previous one is removed first.
    std::filesystem::remove(file);
  }
  // The link's target keeps its content: taking through the link neither read nor deleted it.
  EXPECT_EQ(";FILENEW;/a;;\r\n", test::readFile(target));
}

}  // namespace
}  // namespace zt::host

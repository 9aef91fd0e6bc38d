/*
 * Table-driven tests of the two parsers behind the annotation tool: parseLevelWord turns a level
 * word into a numeric code, and parseAddArgs splits the arguments after "add" into task, event
 * code, file names, merge flag and delay, or fills an error text. Each row is run in turn, and a
 * failure prints the row so the case is named.
 */
#include <gtest/gtest.h>

#include "tools/ztAnnotate/AnnotateCommand.h"

namespace zt {
namespace {

TEST(AnnotateCommandTest, LevelWords) {
  static const struct {
    const char* word;
    // The table shows a leading "!" adding 10 to the base code ("!Warn" is 1 + 10 = 11) and case
    // being ignored, while a second "!", a trailing space or an unknown word is refused.
    int code;  // -1: invalid
  } kCases[] = {
      {"debug", 3}, {"info", 2},   {"warn", 1},     {"error", 0},   {"fatal", 0},
      {"INFO", 2},  {"!Warn", 11}, {"!fatal", 10},  {"!debug", 13}, {"notice", -1},
      {"", -1},     {"!", -1},     {"!notice", -1}, {"!!info", -1}, {"info ", -1},
  };
  for (const auto& c : kCases) {
    const auto code = parseLevelWord(c.word);
    // An empty result is compared as -1, so one column covers refused and accepted words.
    EXPECT_EQ(c.code, code ? *code : -1) << "'" << c.word << "'";
  }
}

TEST(AnnotateCommandTest, AddArguments) {
  static constexpr char kBogus[] =
      "Unknown event code FILEBOGUS: the host runs FILENEW, FILECHNG, FILEDEL, FILEREN, DIRNEW, "
      "DIRDEL, DIRREN (or FN, FC, FD, FR, DN, DD, DR)";
  static const struct {
    std::vector<std::string> args;  // after "add"
    const char* error;              // "" when valid
    const char* code;
    const char* file;
    const char* oldFile;
    bool merge;
    // Rows expect "+abc" to give 0 and a number past the range to clamp to INT64_MAX.
    int64_t delay;
  } kCases[] = {
      {{"T", "filenew", "f"}, "", "FILENEW", "f", "", false, 0},
      {{"T", "FN", "f", "+0"}, "", "FN", "f", "", false, 0},
      {{"T", "+30", "FC", "-MERGE", "f"}, "", "FC", "f", "", true, 30},
      {{"T", "FR", "/a/New", "/a/Old", "-merge"}, "", "FR", "/a/New", "/a/Old", true, 0},
      {{"T", "FN", "f", "+abc"}, "", "FN", "f", "", false, 0},
      {{"T", "FN", "f", "+99999999999999999999"}, "", "FN", "f", "", false, INT64_MAX},
      {{"T", "FN", "f", "+-5"}, "negative seconds to add (-5)", "", "", "", false, 0},
      {{"T", "a", "b", "c", "d"}, "Unexpected: d", "", "", "", false, 0},
      {{"T", "FN"}, "Invalid command line", "", "", "", false, 0},
      {{"T", "FN", "-merge", "+5"}, "Invalid command line", "", "", "", false, 0},
      {{"T", "FN", ""}, "Invalid command line", "", "", "", false, 0},
      {{}, "Invalid command line", "", "", "", false, 0},
      // Only what the host runs when it falls due, a rename with its old name.
      {{"T", "dr", "/a/New", "/a/Old"}, "", "DR", "/a/New", "/a/Old", false, 0},
      {{"T", "DirDel", "/a/d"}, "", "DIRDEL", "/a/d", "", false, 0},
      {{"T", "FILEBOGUS", "f"}, kBogus, "", "", "", false, 0},
      {{"T", "QUIET", "f"}, "Unknown event code QUIET: ...", "", "", "", false, 0},
      {{"T", "FR", "/a/New"}, "FR needs the old file name ...", "", "", "", false, 0},
      {{"T", "fileren", "/a/New", "-merge"}, "FILEREN needs ...", "", "", "", false, 0},
  };
  for (const auto& c : kCases) {
    std::string row;
    // Bracketing keeps empty arguments visible in the message: {"T","FN",""} prints [T][FN][].
    for (const auto& a : c.args) row += "[" + a + "]";
    std::string error;
    const auto r = parseAddArgs(c.args, error);
    if (*c.error) {
      EXPECT_FALSE(r) << row;
      const std::string expected = c.error;
      // "..." ends a prefix.
      if (expected.size() > 3 && expected.compare(expected.size() - 3, 3, "...") == 0) {
        EXPECT_EQ(expected.substr(0, expected.size() - 3), error.substr(0, expected.size() - 3))
            << row;
      } else {
        EXPECT_EQ(expected, error) << row;
      }
      // A refused row has no fields to check.
      continue;
    }
    // ASSERT stops the row before a null result is dereferenced.
    ASSERT_TRUE(r) << row << ": " << error;
    // Every valid row names task "T" first.
    EXPECT_EQ("T", r->task) << row;
    EXPECT_EQ(c.code, r->code) << row;
    EXPECT_EQ(c.file, r->file) << row;
    EXPECT_EQ(c.oldFile, r->oldFile) << row;
    EXPECT_EQ(c.merge, r->merge) << row;
    EXPECT_EQ(c.delay, r->delaySeconds) << row;
  }
}

}  // namespace
}  // namespace zt

/*
 * Tests that check how CDynamicNameResolver turns a template into a path. They cover path tags,
 * extra names, date and time tags with offsets and %-code formats, file time sources, the owner,
 * locale words, the stage explanation, and the protection of inserted names against being read as
 * tags. A fixture pins the clock to Tuesday 2024-05-07 14:03:09.007 local time, so every expected
 * string is fixed, and it clears the clock and creation-time overrides afterwards. Most tests go
 * through the resolve helper, which builds a fresh resolver for each call and resolves once. The
 * last test checks findClosingBrace on its own.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files/Files.h"
#include "platform/os/processes/ProcessLocale.h"
#include "platform/os/system/Accounts.h"
#include "platform/os/system/Clock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/DynamicNameResolver.h"

namespace zt {
namespace {

// Builds a resolver with empty extra name and value lists, so only built-in tags are replaced, and
// resolves one file against its monitored folder. The defaults place a file one folder below
// /Monitor. lowerCase becomes the constructor's last argument and sample its first.
std::string resolve(const std::string& templ, const std::string& file = "/Monitor/sub/file.txt",
                    const std::string& monitored = "/Monitor", bool lowerCase = false,
                    bool sample = false) {
  CDynamicNameResolver r(sample, templ, {}, {}, "Task", 7, 9, file, "", "FILENEW", lowerCase);
  return r.Resolve(file, monitored);
}

// Fixes the clock before each test and resets both the clock and the creation-time overrides in
// TearDown. Tests that change either one therefore cannot affect the next test.
class DynamicNameResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test zone is set by ctest; without zone data it would be UTC.
    ASSERT_EQ(os::toLocalTime(os::Timestamp{1719828000, 0}).hour, 12)
        << "Europe/Berlin zone data missing";
    // The fields run year, month, day, hour, minute, second, millisecond. The {msec} tag later
    // reads 007 from the last one.
    setClock(os::fromLocalTime({2024, 5, 7, 14, 3, 9, 7}));  // a Tuesday
  }
  void TearDown() override {
    os::resetClockForTesting();
    os::clearCreationTimeOverridesForTesting();
  }
  // Installs a clock function that always returns t. Every tag resolved afterwards sees that
  // instant until TearDown resets the clock.
  void setClock(os::Timestamp t) {
    os::setClockForTesting([t] { return t; });
  }
};

// Each row resolves many tags at once, with the expected pieces separated by |. {drive} is empty
// in every row, and "/Monitor" and "/Monitor/" give the same result. When "/" is the monitored
// folder, the relative tags lose their leading slash. Lower-case mode lowers every piece, UTF-8
// letters included (Ü becomes ü). Unknown tags and a lone trailing brace stay as written.
TEST_F(DynamicNameResolverTest, PathTags) {
  const std::string all =
      "{drive}|{dir}|{monitoreddir}|{relativedir}|{filename}|{filetitle}|{extension}|"
      "{originalfull}|{originalrelative}|{parentdir}|{firstdir}";
  static const struct {
    std::string templ;
    const char* monitored;
    const char* file;
    bool lowerCase;
    const char* want;
  } kCases[] = {
      {all, "/Monitor", "/Monitor/subdir/sub/file.txt", false,
       "|Monitor/subdir/sub|Monitor|/subdir/sub|file.txt|file|txt|Monitor/subdir/sub/file.txt|"
       "/subdir/sub/file.txt|sub|subdir"},
      {all, "/Monitor/", "/Monitor/subdir/sub/file.txt", false,
       "|Monitor/subdir/sub|Monitor|/subdir/sub|file.txt|file|txt|Monitor/subdir/sub/file.txt|"
       "/subdir/sub/file.txt|sub|subdir"},
      // Directly in the monitored folder.
      {all, "/Monitor", "/Monitor/file.txt", false,
       "|Monitor|Monitor||file.txt|file|txt|Monitor/file.txt|/file.txt|Monitor|Monitor"},
      // The root as monitored folder: the relative tags have no leading "/".
      {all, "/", "/a/b/f.tar.gz", false,
       "|a/b||a/b|f.tar.gz|f.tar|gz|a/b/f.tar.gz|a/b/f.tar.gz|b|a"},
      {all, "/", "/f", false, "||||f|f||f|f||"},
      {all, "/Mon", "/Mon/Sub/File.TXT", true,
       "|mon/sub|mon|/sub|file.txt|file|txt|mon/sub/file.txt|/sub/file.txt|sub|sub"},
      {"{dir}/{filename}",
       "/\xC3\x9C"
       "ber",
       "/\xC3\x9C"
       "ber/\xC3\x84/Datei.TXT",
       true,
       "\xC3\xBC"
       "ber/\xC3\xA4/datei.txt"},
      // A "\" is part of a name on Linux.
      {"{parentdir}|{filename}|{firstdir}", "/Mon", "/Mon/a\\b/x\\y.txt", false,
       "a\\b|x\\y.txt|a\\b"},
      // The empty {relativedir} leaves "//", which collapses.
      {"/Out/{relativedir}/{filename}", "/Monitor", "/Monitor/file.txt", false, "/Out/file.txt"},
      {"/Out/{relativedir}/{filename}", "/Monitor", "/Monitor/a/b/file.txt", false,
       "/Out/a/b/file.txt"},
      {"{relativedir}/{filename}", "/Monitor", "/Monitor/file.txt", false, "/file.txt"},
      // No tags at all: only the collapse.
      {"/a//b///c", "/Monitor", "/Monitor/file.txt", false, "/a/b/c"},
      {"//srv/x", "/Monitor", "/Monitor/file.txt", false, "/srv/x"},
      {"{xyz}/{filename}{", "/Monitor", "/Monitor/file.txt", false, "{xyz}/file.txt{"},
  };
  // Worked example for /Monitor/subdir/sub/file.txt: {parentdir} is the last folder (sub),
  // {firstdir} is subdir, and {relativedir} is /subdir/sub. For a file directly in the folder,
  // both {parentdir} and {firstdir} fall back to Monitor.
  for (const auto& c : kCases) {
    EXPECT_EQ(resolve(c.templ, c.file, c.monitored, c.lowerCase), c.want)
        << c.templ << " for " << c.file;
  }
}

// Names and values are paired by position. A name is replaced at every place it occurs ({taskname}
// twice), and its value is lowered in lower-case mode.
TEST_F(DynamicNameResolverTest, ExtraNamesComeFirstAndFollowTheLowerCaseMode) {
  CDynamicNameResolver r(false, "/t/{taskname}_{runnumber}_{eventnumber}_{taskname}",
                         {"{taskname}", "{runnumber}", "{eventnumber}"}, {"My Task", "12", "-1"},
                         "My Task", 12, -1, "/m/f.txt", "", "FILENEW", true);
  EXPECT_EQ(r.Resolve("/m/f.txt", "/m"), "/t/my task_12_-1_my task");
  EXPECT_EQ(r.explanation(), "/t/my task_12_-1_my task");
}

TEST_F(DynamicNameResolverTest, DateAndTimeTags) {
  // dayofweek counts Tuesday as 3, and {week} gives 18 where {isoweek} gives 19. The {P:NZM} and
  // {P:NZD} markers leave no text but drop the leading zero of month or day wherever those appear.
  // Tag names are case-sensitive, so {Year} stays.
  static const struct {
    const char* templ;
    const char* want;
  } kCases[] = {
      {"{year}|{century}|{yearonly}|{month}|{day}|{dayofweek}|{week}|{hour24}|{hour12}|{ampm}|"
       "{min}|{sec}|{isoweek}|{isoyearweek}|{msec}",
       "2024|20|24|05|07|3|18|14|02|PM|03|09|19|2024W19|007"},
      {"{monthname} {dayofweekname}", "May Tuesday"},
      {"{P:NZM}{P:NZD}{month}/{day}", "5/7"},
      {"{month}/{day}{P:NZM}", "5/07"},
      {"{month}/{day}{P:NZD}", "05/7"},
      {"{hour24}{min}", "1403"},
      {"{year}{year}{Year}", "20242024{Year}"},
      // Offsets of the current time.
      {"{cu:1x2d}{day}", "19"},
      {"{cu:-90m}{hour24}{min}", "1233"},
      {"{cu:+1d-2h}{day}{hour24}", "0812"},
      {"{cu:5}{day}", "07"},
      {"{cu:+1d}{cu:+5d}{day}", "{cu:+5d}08"},
      {"{cu:+1d{day}", "{cu:+1d07"},
      {"{cu:+1d}{msec}", "007"},
      // Formats.
      {"{format{cu,%Y-%m-%d}}", "2024-05-07"},
      {"{format{cu,%d}}.{format{cu,%m}}", "07.05"},
      {"{format{cu,%H:%M}}{format{cu,%Y}", "14:03{format{cu,%Y}"},
      {"[{format{cu,}}]", "[]"},
      {"{format{cu,%z}}", "+0200"},
      {"{format{cu,%Q}}", "%Q"},
      {"{format{cu,{year}}}", "2024"},
      {"{format{xx,%Y}}", "{format{xx,%Y}}"},
  };
  // Offsets from 14:03 on the 7th: -90m gives 12:33, +1d-2h gives the 8th at 12, and 1x2d still
  // moves the day from 7 to 19. A number with no unit changes nothing, and only the first {cu:...}
  // takes effect while a second one stays as text. Formats give +0200 for %z in May, pass an
  // unknown %Q through, and turn an empty format into nothing. An unclosed format or an unknown
  // source stays as written.
  for (const auto& c : kCases) EXPECT_EQ(resolve(c.templ), c.want) << c.templ;
}

// Offsets carry across month, year and leap-day ends. One day back from 2024-03-01 is 02-29, but
// from 2023-03-01 it is 02-28. At 23:00 on 2024-12-31, +1d2h lands on 2025-01-02 at 01. The ISO
// week year differs from the calendar year in both directions, January shows +0100, and 00:05
// reads as 12AM.
TEST_F(DynamicNameResolverTest, OffsetsAcrossMonthEndsAndLeapDays) {
  static const struct {
    os::Timestamp now;
    const char* templ;
    const char* want;
  } kCases[] = {
      {os::fromLocalTime({2024, 3, 1, 12, 0, 0}), "{cu:-1d}{year}{month}{day}", "20240229"},
      {os::fromLocalTime({2023, 3, 1, 12, 0, 0}), "{cu:-1d}{year}{month}{day}", "20230228"},
      {os::fromLocalTime({2024, 2, 28, 12, 0, 0}), "{cu:+1d}{month}{day}", "0229"},
      {os::fromLocalTime({2024, 2, 28, 12, 0, 0}), "{cu:+2d}{month}{day}", "0301"},
      {os::fromLocalTime({2024, 1, 31, 12, 0, 0}), "{cu:+1d}{month}{day}", "0201"},
      {os::fromLocalTime({2024, 12, 31, 23, 0, 0}), "{cu:+1d2h}{year}-{month}-{day} {hour24}",
       "2025-01-02 01"},
      {os::fromLocalTime({2024, 1, 1, 0, 30, 0}), "{cu:-1h}{year}{month}{day}{hour24}",
       "2023123123"},
      {os::fromLocalTime({2016, 1, 1, 12, 0, 0}), "{isoyearweek} {isoweek}", "2015W53 53"},
      {os::fromLocalTime({2012, 12, 31, 12, 0, 0}), "{isoyearweek} {isoweek}", "2013W01 01"},
      {os::fromLocalTime({2024, 1, 15, 12, 0, 0}), "{format{cu,%z}}", "+0100"},
      {os::fromLocalTime({2024, 5, 7, 0, 5, 0}), "{hour12}{ampm}", "12AM"},
  };
  for (const auto& c : kCases) {
    // Each row sets its own clock before resolving, and TearDown restores the real clock after the
    // loop.
    setClock(c.now);
    EXPECT_EQ(resolve(c.templ), c.want) << c.templ;
  }
}

// An offset moves every tag of its own source, formats included, and no other.
TEST_F(DynamicNameResolverTest, OffsetsMoveEveryTagOfTheirSource) {
  // A -1h offset from 14:03 gives 13 for %H, 01 for {hour12} and PM for {ampm}. Offsets on cr, lm
  // and la leave the plain {day} at 07, because that tag reads the clock. With +1d, May 8 of a
  // leap year is day 129 while {week} stays 18.
  static const struct {
    const char* templ;
    const char* want;
  } kCases[] = {
      {"{cu:+1d}{format{cu,%d}}|{day}|{format{cu,%d}}", "08|08|08"},
      {"{cu:-1h}{format{cu,%H}}{hour12}{ampm}", "1301PM"},
      {"{cu:+1d}{cu:+1d}{format{cu,%d}}", "{cu:+1d}08"},
      {"{cr:+1d}{lm:+2d}{la:+3d}{day}", "07"},
      // A span beyond the calendar leaves the time as it was.
      {"{cu:+99999999999999999999d}{day}", "07"},
      {"{cu:+1d}{week}{format{cu,%j}}", "18129"},
  };
  for (const auto& c : kCases) EXPECT_EQ(resolve(c.templ), c.want) << c.templ;
}

// Gives a real file known write and access times and a known creation time. Each is then read
// through the :cr, :lm and :la suffixes and the matching format sources, while a tag without a
// suffix still reads the clock.
TEST_F(DynamicNameResolverTest, FileTimeSources) {
  test::TempDir dir;
  const std::string file = dir.file("data.bin");
  test::writeFile(file, "x");
  const os::Timestamp lastWrite = os::fromLocalTime({2020, 2, 29, 10, 20, 30});
  const os::Timestamp lastAccess = os::fromLocalTime({2019, 12, 31, 23, 59, 59});
  // utimensat takes the access time first and the modification time second.
  const struct timespec times[2] = {{lastAccess.seconds, 0}, {lastWrite.seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  // utimensat cannot set a creation time, so the test override supplies it.
  os::setCreationTimeOverrideForTesting(file, os::fromLocalTime({2018, 6, 15, 8, 0, 0}));
  // This file is never created, so its times cannot be read.
  const std::string missing = dir.file("gone.bin");

  static const struct {
    bool existing;
    const char* templ;
    const char* want;
  } kCases[] = {
      {true,
       "{year:cr}-{month:cr}-{day:cr}|{year:lm}{month:lm}{day:lm} {hour24:lm}{min:lm}{sec:lm}|"
       "{year:la}-{month:la}-{day:la}|{year}",
       "2018-06-15|20200229 102030|2019-12-31|2024"},
      {true, "{lm:+1d}{year:lm}{month:lm}{day:lm}", "20200301"},
      {true, "{la:+1s}{year:la}{month:la}{day:la}", "20200101"},
      {true, "{cr:-1d}{cu:+1d}{day:cr}/{day}", "14/08"},
      {true, "{monthname:lm} {dayofweekname:cr}", "February Friday"},
      {true, "{format{lm,%Y.%m.%d}}", "2020.02.29"},
      {true, "{format{la,%Y}} {format{cr,%Y}}", "2019 2018"},
      // Unreadable times: the current time plus the cu offset, no file offset.
      {false, "{year:cr}", "2024"},
      {false, "{cu:+1d}{cr:+5d}{day:cr}{day:lm}", "0808"},
      {false, "{format{lm,%d}}", "07"},
  };
  // The lm date 2020-02-29 plus one day gives 20200301, and the la time 2019-12-31 23:59:59 plus
  // one second gives 20200101. With {cr:-1d}{cu:+1d}, the creation day reads 14 and the clock day
  // 08, because each offset acts only on its own source.
  for (const auto& c : kCases) {
    EXPECT_EQ(resolve(c.templ, c.existing ? file : missing, dir.path().string()), c.want)
        << c.templ;
  }
}

TEST_F(DynamicNameResolverTest, FormatResultsAreBounded) {
  // 1023 characters fit, one more does not: that tag stays as written.
  const std::string fits = "{format{cu," + std::string(1023, 'x') + "}}";
  const std::string tooLong = "{format{cu," + std::string(1024, 'x') + "}}";
  EXPECT_EQ(resolve(fits), std::string(1023, 'x'));
  // An oversized format does not stop later tags: the format that follows it still becomes 2024.
  EXPECT_EQ(resolve(tooLong + "{format{cu,%Y}}"), tooLong + "2024");
  // 300 copies of %Y expand to 1200 characters, which is past the 1023 limit. That format
  // therefore stays unchanged, while the {year} after it still resolves.
  std::string many = "{format{cu,";
  for (int i = 0; i < 300; ++i) many += "%Y";
  many += "}}";
  EXPECT_EQ(resolve(many + "{year}"), many + "2024");
}

// Month and weekday names follow the thread locale: German gives März Dienstag for 2024-03-05, and
// lower-case mode lowers them. After switching back to English, the {ampm} word is lowered as
// well.
TEST_F(DynamicNameResolverTest, LocaleWordsFollowTheLocaleAndTheLowerCaseMode) {
  ASSERT_TRUE(os::setThreadLocale(1031, "de_DE.UTF-8")) << "de_DE.UTF-8 locale missing";
  setClock(os::fromLocalTime({2024, 3, 5, 9, 0, 0}));
  EXPECT_EQ(resolve("{monthname} {dayofweekname}"), "M\xC3\xA4rz Dienstag");
  EXPECT_EQ(resolve("{monthname} {dayofweekname}", "/Monitor/sub/file.txt", "/Monitor", true),
            "m\xC3\xA4rz dienstag");
  ASSERT_TRUE(os::setThreadLocale(1033, "en_US.UTF-8"));
  EXPECT_EQ(resolve("{monthname} {ampm}", "/M/F.txt", "/M", true), "march am");
}

// {owner} gives the account name of the file's owner. That is the current user after creation, the
// new account after a chown when running as root, and an empty string for a missing file.
TEST_F(DynamicNameResolverTest, Owner) {
  test::TempDir dir;
  const std::string file = dir.file("owned.txt");
  test::writeFile(file, "x");
  std::string me;
  // The expected name comes from the same account lookup, not from a fixed string.
  ASSERT_TRUE(os::userNameOf(static_cast<uint32_t>(::getuid()), me));
  EXPECT_EQ(resolve("/x/{owner}", file, dir.path().string()), "/x/" + me);
  if (test::runsAsRoot()) {
    // Root can hand the file to another account.
    std::string nobody;
    ASSERT_TRUE(os::userNameOf(65534, nobody));
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    EXPECT_EQ(resolve("{owner}", file, dir.path().string()), nobody);
  }
  EXPECT_EQ(resolve("{owner}", dir.file("missing"), dir.path().string()), "");
  // Sample mode shows the sample account, lower-case mode leaves it alone.
  EXPECT_EQ(resolve("{owner}", file, dir.path().string(), true, true),
            CDynamicNameResolver::kSampleOwner);
}

// The explanation records the value after each stage in order: simple replacements, then date and
// time replacements, where {P:NZM} turns 05 into 5 and vanishes, then functions. The unknown {xyz}
// survives all three stages.
TEST_F(DynamicNameResolverTest, ExplanationRecordsEveryStage) {
  CDynamicNameResolver r(false, "/t/{filename}/{year}{P:NZM}{month}/{xyz}", {}, {}, "T", 1, 2,
                         "/m/a/file.txt", "", "FILENEW", false);
  EXPECT_EQ(r.Resolve("/m/a/file.txt", "/m"), "/t/file.txt/20245/{xyz}");
  EXPECT_EQ(r.explanation(),
            "After simple replacements, the value is\n"
            "/t/file.txt/{year}{P:NZM}{month}/{xyz}\n"
            "After date/time replacements, the value is\n"
            "/t/file.txt/20245/{xyz}\n"
            "\n\nAfter all functions, the value is\n"
            "/t/file.txt/20245/{xyz}\n");
  // Resolving again starts from the template and replaces the explanation.
  EXPECT_EQ(r.Resolve("/m/b.txt", "/m"), "/t/b.txt/20245/{xyz}");
  // The first stage now shows b.txt with {year} still open, which shows the template was read
  // again from the start.
  EXPECT_NE(r.explanation().find("/t/b.txt/{year}"), std::string::npos);
}

// Text taken from file names or extra values is inserted in a protected form. Braces in it are
// never read as tags, offsets, formats, owner or functions. Functions written in the template
// still act on the inserted text, so upper turns {lower{X}} into {LOWER{X}}.
TEST_F(DynamicNameResolverTest, InsertedNamesAreNeverReadAsTags) {
  static const struct {
    const char* templ;
    const char* file;
    const char* want;
  } kCases[] = {
      {"/out/{filename}", "/Mon/{year}.txt", "/out/{year}.txt"},
      {"/out/{filetitle}-{year}", "/Mon/{filename}{P:NZM}.txt", "/out/{filename}{P:NZM}-2024"},
      {"/out/{relativedir}/{filetitle}", "/Mon/{filetitle}/a.txt", "/out/{filetitle}/a"},
      {"/out/{filename}{day}", "/Mon/x{cu:+1d}.txt", "/out/x{cu:+1d}.txt07"},
      {"/out/{filename}", "/Mon/{format{cu,%Y}}", "/out/{format{cu,%Y}}"},
      {"/out/{filename}", "/Mon/{owner}", "/out/{owner}"},
      {"/out/{filename}", "/Mon/{sequence{counter.txt}}.txt", "/out/{sequence{counter.txt}}.txt"},
      {"/out/{filename}", "/Mon/x:lm}.txt", "/out/x:lm}.txt"},
      // Templates that wrap inserted values keep their own tags intact.
      {"{lower{{filename}}}", "/Mon/File.TXT", "file.txt"},
      {"{upper{{filename}}}", "/Mon/{lower{X}}", "{LOWER{X}}"},
      // Names may hold the noncharacters that stand for inserted braces
      // (U+FDD0, U+FDD1, U+FDD2): they stay what they are.
      {"/out/{filename}", "/Mon/\uFDD0x\uFDD1\uFDD2", "/out/\uFDD0x\uFDD1\uFDD2"},
      {"/out/{upper{{filename}}}", "/Mon/{\uFDD0x}\uFDD2", "/out/{\uFDD0X}\uFDD2"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(resolve(c.templ, c.file, "/Mon"), c.want) << c.file;
  }
  // The {sequence{counter.txt}} inside a file name was never run, so no counter file appears in
  // the working folder.
  EXPECT_FALSE(std::filesystem::exists("counter.txt"));

  // An extra value is inserted the same way.
  CDynamicNameResolver r(false, "/t/{taskname}/{year}", {"{taskname}"}, {"{year}{runnumber}"}, "",
                         1, 2, "/m/f", "", "FILENEW", false);
  EXPECT_EQ(r.Resolve("/m/f", "/m"), "/t/{year}{runnumber}/2024");

  // The function stage sees the protected form: an inserted brace does not
  // end the tag around it.
  const std::string text = "{lower{" + protectInsertedText("a}b{") + "}}";
  // On the protected text, the inserted a}b{ is skipped and the last brace closes the tag.
  // restoreInsertedText then brings the real braces back.
  EXPECT_EQ(findClosingBrace(text, 0), static_cast<int>(text.size()) - 1);
  EXPECT_EQ(restoreInsertedText(text), "{lower{a}b{}}");
}

// findClosingBrace returns the index of the brace that closes the one at open, counting nested
// pairs, or -1 when the text ends first. In {a{b}c}, the brace at 0 closes at 6 and the one at 2
// closes at 4.
TEST(ClosingBrace, CountsNesting) {
  static const struct {
    const char* text;
    size_t open;
    int want;
  } kCases[] = {
      {"{a}", 0, 2},    {"{a{b}c}", 0, 6}, {"{a{b}c}", 2, 4},
      {"{a{b}", 0, -1}, {"x{}", 1, 2},     {"{", 0, -1},
  };
  for (const auto& c : kCases) EXPECT_EQ(findClosingBrace(c.text, c.open), c.want) << c.text;
}

}  // namespace
}  // namespace zt

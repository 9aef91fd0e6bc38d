/*
 * Tests CTaskEnvironment, which turns a monitored directory, an event reason, a file path (plus
 * the old path on a rename) and an event number into a fixed set of ZT_ variables. Each test sets
 * values through one of the Set*Variables calls, then reads them back with value(), expands them
 * in strings with ExpandVariables, or hands them to a child shell either as an explicit block or
 * after Apply writes them into the process environment. Files live in a per-test TempDir. Ages are
 * pinned with the test clock, which TearDown resets.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>

#include "platform/os/processes/Process.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/DateTime.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/FileState.h"
#include "ztLib/TaskEnvironment.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

class TaskEnvironmentTest : public ::testing::Test {
 protected:
  // Resetting here keeps a clock fixed by one test from leaking into the next.
  void TearDown() override { os::resetClockForTesting(); }
  test::TempDir dir_;
};

TEST_F(TaskEnvironmentTest, NameValuesWithAndWithoutTrailingSlash) {
  const std::string mon = dir_.file("Monitor");
  test::writeFile(mon + "/subdir/sub/file.txt", "x");
  test::writeFile(mon + "/top.tar.gz", "x");
  test::writeFile(mon + "/noext", "x");
  // Each row is checked with and without a trailing slash on the monitored directory, and both
  // must give the same values. For a file at the top level, the first and parent directory fall
  // back to the monitored directory's own name, "Monitor".
  static const struct {
    const char* dirSuffix;
    const char* file;
    const char* relDir;
    const char* firstDir;
    const char* parentDir;
    const char* fileD;
    const char* fileN;
    const char* fileB;
    const char* fileE;
  } kCases[] = {
      {"", "subdir/sub/file.txt", "subdir/sub", "subdir", "sub", "subdir/sub/", "file.txt", "file",
       "TXT"},
      {"/", "subdir/sub/file.txt", "subdir/sub", "subdir", "sub", "subdir/sub/", "file.txt", "file",
       "TXT"},
      {"", "top.tar.gz", "", "Monitor", "Monitor", "", "top.tar.gz", "top.tar", "GZ"},
      {"/", "noext", "", "Monitor", "Monitor", "", "noext", "noext", ""},
  };
  // "T" and 7 come back as ZT_CONFIG and ZT_CURRUN, and the event number given to each call comes
  // back as ZT_CUREVT.
  CTaskEnvironment env("T", 7);
  for (const auto& c : kCases) {
    const std::string path = mon + "/" + c.file;
    env.SetFileVariables(mon + c.dirSuffix, "FILENEW", path, 12);
    const std::string row = std::string(c.file) + " dir+" + c.dirSuffix;
    EXPECT_EQ(path, env.value("ZT_FILE")) << row;
    EXPECT_EQ(c.relDir, env.value("ZT_RELDIR")) << row;
    EXPECT_EQ(c.firstDir, env.value("ZT_FIRSTDIR")) << row;
    EXPECT_EQ(c.parentDir, env.value("ZT_PARENTDIR")) << row;
    // The expected value is built from the slashless directory in both rows, so a trailing slash
    // must not produce "//".
    EXPECT_EQ(mon + "/" + c.fileD, env.value("ZT_FILE_D")) << row;
    EXPECT_EQ(c.fileN, env.value("ZT_FILE_N")) << row;
    // The base name drops only the last extension ("top.tar.gz" gives "top.tar"), and the
    // extension is upper-cased.
    EXPECT_EQ(c.fileB, env.value("ZT_FILE_B")) << row;
    EXPECT_EQ(c.fileE, env.value("ZT_FILE_E")) << row;
    // Every file was written with the single byte "x".
    EXPECT_EQ("1", env.value("ZT_FILE_SIZE")) << row;
    EXPECT_EQ(path, env.value("ZT_FILE_SHORTPATH")) << row;
    EXPECT_EQ(c.fileN, env.value("ZT_FILE_SHORTNAME")) << row;
    EXPECT_EQ("", env.value("ZT_OFILE")) << row;
    EXPECT_EQ("12", env.value("ZT_CUREVT")) << row;
    EXPECT_EQ("7", env.value("ZT_CURRUN")) << row;
    EXPECT_EQ("T", env.value("ZT_CONFIG")) << row;
    EXPECT_EQ("FILENEW", env.value("ZT_REASON")) << row;
    // The owner depends on the account running the test, so only non-emptiness is checked.
    EXPECT_FALSE(env.value("ZT_FILE_OWNER").empty()) << row;
  }
}

TEST_F(TaskEnvironmentTest, MissingFileHasNamesOnlyAndRenameClearsNothingOfNext) {
  const std::string mon = dir_.path().string();
  CTaskEnvironment env("T", 1);
  // Neither path exists, so these values come from the strings alone.
  env.SetRenameVariables(mon, "FILEREN", mon + "/a/new.txt", mon + "/b/c/old.doc", 3);
  EXPECT_EQ(mon + "/b/c/old.doc", env.value("ZT_OFILE"));
  EXPECT_EQ("b/c", env.value("ZT_ORELDIR"));
  EXPECT_EQ("DOC", env.value("ZT_OFILE_E"));
  EXPECT_EQ("old", env.value("ZT_OFILE_B"));
  EXPECT_EQ(mon + "/b/c/", env.value("ZT_OFILE_D"));

  // The old name's values and every value of a readable file are gone again.
  env.SetFileVariables(mon, "FILEDEL", mon + "/a/gone.txt", 4);
  EXPECT_EQ(mon + "/a/gone.txt", env.value("ZT_FILE"));
  EXPECT_EQ("a", env.value("ZT_RELDIR"));
  EXPECT_EQ("a", env.value("ZT_FIRSTDIR"));
  EXPECT_EQ("a", env.value("ZT_PARENTDIR"));
  // A missing file gets empty strings, not zeros, for everything that needs the file's metadata.
  for (const char* name :
       {"ZT_OFILE", "ZT_ORELDIR", "ZT_FILE_SIZE", "ZT_FILE_SIZE_KB", "ZT_FILE_SHORTPATH",
        "ZT_FILE_SHORTNAME", "ZT_AGECREATED_HOURS", "ZT_AGEMODIFIED_DAYS", "ZT_FILE_DATE_CR",
        "ZT_FILE_TIME_LM", "ZT_FILE_OWNER"}) {
    EXPECT_EQ("", env.value(name)) << name;
  }

  // Setting only the directory and reason clears the file and event values left by the previous
  // call.
  env.SetCommonVariables(mon, "QUIET");
  EXPECT_EQ("QUIET", env.value("ZT_REASON"));
  EXPECT_EQ("", env.value("ZT_FILE"));
  EXPECT_EQ("", env.value("ZT_CUREVT"));
}

// resize_file creates sparse files, so the 5 GiB case costs no disk writes and exercises sizes
// beyond 32 bits.
TEST_F(TaskEnvironmentTest, SizesOfSparseFiles) {
  static const struct {
    int64_t size;
    const char *kb, *mb, *gb;
  } kCases[] = {
      {1048575, "1023", "0", "0"},
      {int64_t{1} << 30, "1048576", "1024", "1"},
      {int64_t{5} << 30, "5242880", "5120", "5"},
  };
  const std::string path = dir_.file("sparse");
  CTaskEnvironment env("T", 1);
  for (const auto& c : kCases) {
    test::writeFile(path, "");
    fs::resize_file(path, static_cast<uintmax_t>(c.size));
    env.SetFileVariables(dir_.path().string(), "FILENEW", path, 1);
    EXPECT_EQ(std::to_string(c.size), env.value("ZT_FILE_SIZE")) << c.size;
    EXPECT_EQ(c.kb, env.value("ZT_FILE_SIZE_KB")) << c.size;
    EXPECT_EQ(c.mb, env.value("ZT_FILE_SIZE_MB")) << c.size;
    EXPECT_EQ(c.gb, env.value("ZT_FILE_SIZE_GB")) << c.size;
  }
}

TEST_F(TaskEnvironmentTest, AgesDatesAndTimes) {
  // Dates and times are formatted in local time, so UTC makes the expected strings fixed.
  test::ScopedTimeZone tz("UTC");
  const std::string path = dir_.file("f.txt");
  test::writeFile(path, "x");
  // Written 2024-03-01 10:20:30 UTC; the clock is set relative to the birth
  // time, which cannot be changed.
  const struct timespec times[2] = {{1709288430, 0}, {1709288430, 0}};
  // Sets both access and modification time, which the last-modified values depend on.
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
  os::DateTime created, written, accessed;
  ASSERT_TRUE(getFileTimesWithRetry(path, created, written, accessed));
  // Whole seconds after the birth, which has a fraction.
  const os::Timestamp birth = os::timestampFromDateTime(created);
  // Rounding the birth time up means each clock offset is at least that many whole seconds. With a
  // birth of 100.4 and the 48-hour row, the age is 172800 + 0.6 s, not 172799.6 s, which would
  // truncate to 47 hours.
  const int64_t born = birth.seconds + (birth.nanoseconds > 0 ? 1 : 0);
  static const struct {
    int64_t sinceBirth;
    const char *hours, *days;
  } kCases[] = {
      {47 * 3600 + 59 * 60, "47", "1"},
      {48 * 3600, "48", "2"},
      {59, "0", "0"},
  };
  CTaskEnvironment env("T", 1);
  for (const auto& c : kCases) {
    os::setClockForTesting([&] { return os::Timestamp{born + c.sinceBirth, 0}; });
    env.SetFileVariables(dir_.path().string(), "FILECHNG", path, 1);
    EXPECT_EQ(c.hours, env.value("ZT_AGECREATED_HOURS")) << c.sinceBirth;
    EXPECT_EQ(c.days, env.value("ZT_AGECREATED_DAYS")) << c.sinceBirth;
  }
  // The clock is three days and one hour after the write time. That gives 73 hours and 3 days of
  // modified age, and a current time one hour later in the day than the file time.
  os::setClockForTesting([] { return os::Timestamp{1709288430 + 3 * 86400 + 3600, 0}; });
  env.SetFileVariables(dir_.path().string(), "FILECHNG", path, 1);
  EXPECT_EQ("73", env.value("ZT_AGEMODIFIED_HOURS"));
  EXPECT_EQ("3", env.value("ZT_AGEMODIFIED_DAYS"));
  EXPECT_EQ("20240301", env.value("ZT_FILE_DATE_LM"));
  EXPECT_EQ("102030", env.value("ZT_FILE_TIME_LM"));
  EXPECT_EQ("20240304", env.value("ZT_DATE"));
  EXPECT_EQ("112030", env.value("ZT_TIME"));
  EXPECT_EQ("20240304 112030", env.value("ZT_DTTM"));
  // The creation date is the real birth time, so only its eight-digit length is fixed.
  EXPECT_EQ(8u, env.value("ZT_FILE_DATE_CR").size());
}

TEST_F(TaskEnvironmentTest, ExpandVariables) {
  CTaskEnvironment env("T", 1);
  // The file name contains a reference itself, to show that substituted values are not expanded
  // again.
  env.SetFileVariables("/mon", "FILENEW", "/mon/a %ZT_REASON% b.txt", 5);
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"no percent", "no percent"},
      {"%ZT_FILE%.bak", "/mon/a %ZT_REASON% b.txt.bak"},
      {"%zt_file%", "%zt_file%"},
      {"%PATH% %ZT_CUREVT%", "%PATH% 5"},
      {"%ZT_REASON%%ZT_CUREVT%", "FILENEW5"},
      {"100% %ZT_CUREVT%%", "100% 5%"},
      {"%ZT_FILE_SIZE%|%ZT_OFILE%|", "||"},
      {"%ZT_CUREVT", "%ZT_CUREVT"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.out, env.ExpandVariables(c.in)) << c.in;

  // The form sees each reference once, with its value and what follows it.
  const auto form = [](const char* name, const std::string& value, std::string_view rest) {
    return std::string("${") + name + "=" + value + "|" + std::string(rest.substr(0, 1)) + "}";
  };
  EXPECT_EQ("${ZT_CUREVT=5|\"}\" %PATH% ${ZT_REASON=FILENEW|}",
            env.ExpandVariables("%ZT_CUREVT%\" %PATH% %ZT_REASON%", form));
}

// Runs "env -0" through /bin/sh (the output file arrives as $0), then splits the NUL-separated
// dump into a name-to-value map.
std::map<std::string, std::string> childEnvironment(const std::vector<std::string>& block,
                                                    const std::string& out) {
  auto child = os::ChildProcess::start({"/bin/sh", "-c", "env -0 > \"$0\"", out}, block);
  EXPECT_TRUE(child);
  if (!child) return {};
  EXPECT_EQ(os::WaitStatus::kSignaled, child->wait(os::kInfinite));
  std::map<std::string, std::string> vars;
  const std::string all = test::readFile(out);
  size_t pos = 0;
  while (pos < all.size()) {
    size_t end = all.find('\0', pos);
    // Handles a final entry that has no terminating NUL.
    if (end == std::string::npos) end = all.size();
    const std::string entry = all.substr(pos, end - pos);
    const size_t eq = entry.find('=');
    // Splits at the first '=' so values may contain '='. An entry without '=' maps to an empty
    // value.
    vars[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    pos = end + 1;
  }
  return vars;
}

TEST_F(TaskEnvironmentTest, ChildSeesEveryVariableEmptiesIncluded) {
  CTaskEnvironment env("Task A", 9);
  // A deleted, missing file leaves many values empty, which is the case under test.
  env.SetFileVariables(dir_.path().string(), "FILEDEL", dir_.file("gone.txt"), 2);
  const auto check = [&](const std::map<std::string, std::string>& vars, const char* how) {
    // Every listed name must reach the child, even empty ones.
    for (const char* name : CTaskEnvironment::kNames) {
      const auto it = vars.find(name);
      ASSERT_NE(vars.end(), it) << how << ": " << name;
      EXPECT_EQ(env.value(name), it->second) << how << ": " << name;
    }
  };
  // First pass uses an explicit block. Second pass, after Apply, uses a block built from the
  // process environment with nothing added.
  check(childEnvironment(os::environmentWith(env.values()), dir_.file("block.env")), "block");
  env.Apply();
  check(childEnvironment(os::environmentWith({}), dir_.file("applied.env")), "applied");
  std::string v;
  // Apply sets empty variables rather than unsetting them, so the lookup succeeds with "".
  ASSERT_TRUE(os::getEnvironmentVariable("ZT_FILE_SIZE", v));
  EXPECT_EQ("", v);
}

// Run also in a ThreadSanitizer build: applying and starting children on two
// threads at once must neither race nor mix the two events' values.
TEST_F(TaskEnvironmentTest, TwoThreadsApplyAndStartChildren) {
  std::atomic<int> mixed{0};
  const auto worker = [&](const std::string& task) {
    CTaskEnvironment env(task, 1);
    for (int i = 0; i < 40; ++i) {
      // ZT_FILE is "/mon/" + task name + event number, so the child's test passes only when
      // ZT_FILE, ZT_CONFIG and ZT_CUREVT all come from the same event of the same task.
      env.SetFileVariables("/mon", "FILENEW", "/mon/" + task + std::to_string(i), i);
      env.Apply();
      const auto block = os::environmentWith(env.values());
      auto child = os::ChildProcess::start(
          {"/bin/sh", "-c", "test \"$ZT_FILE\" = \"/mon/$ZT_CONFIG$ZT_CUREVT\""}, block);
      if (!child || child->wait(os::kInfinite) != os::WaitStatus::kSignaled ||
          child->exitCode() != 0) {
        ++mixed;
      }
      // Reads the process environment while the other thread may be applying, so the sanitizer can
      // see any unguarded access. The value is not used.
      std::string seen;
      os::getEnvironmentVariable("ZT_CONFIG", seen);
    }
  };
  std::thread a(worker, "A");
  std::thread b(worker, "B");
  a.join();
  b.join();
  EXPECT_EQ(0, mixed.load());
}

}  // namespace
}  // namespace zt

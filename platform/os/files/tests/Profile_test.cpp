/*
 * Tests the INI-style profile functions in platform/os/files/Profile.h against the rules of the
 * Windows profile API. They cover reading of odd files, integer parsing, key lists cut to a buffer
 * size, writes that keep the file's layout, refused names and values, failed writes that leave the
 * original intact, mode and link keeping, path resolution and concurrent writers. The ProfileTest
 * fixture gives each test a fresh temporary folder with a settings.ini path, and clears injected
 * faults after each test. Many checks read lastError() right after a call, and list the folder to
 * show that no temporary file was left behind.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/os/files/Profile.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "tests/support/seams/TestExecutable.h"

namespace zt::os {
namespace {

// Names in a folder, sorted: shows temporary files left behind.
std::vector<std::string> listDir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // directory_iterator yields names in no set order, so sorting makes the comparison with expected
  // lists stable.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t modeOf(const std::string& path) {
  struct stat st;
  // A failed stat gives mode 0, so a missing file fails the mode comparison instead of aborting
  // the test.
  if (::stat(path.c_str(), &st) != 0) return 0;
  // Only the permission, setuid, setgid and sticky bits are kept, dropping the file-type bits, so
  // results compare directly with values such as 0640.
  return st.st_mode & 07777;
}

class ProfileTest : public ::testing::Test {
 protected:
  // An injected fault that was never triggered would otherwise still be armed in the next test.
  void TearDown() override { clearFaults(); }
  test::TempDir dir_;
  // Members are initialised in declaration order, so dir_ already exists when ini_ asks it for a
  // file path.
  const std::string ini_ = dir_.file("settings.ini");
};

// BOM, CR LF and LF lines mixed, odd spacing, quotes, comments, duplicates.
const char kOddFile[] =
    "\xEF\xBB\xBFtop=before any section\r\n"
    "; comment\r\n"
    "[Main]\r\n"
    "plain=value\r\n"
    "  spaced   =   padded value  \t\r\n"
    "Quoted=\"  inside  \"\r\n"
    "single='x'\n"
    "mismatch=\"abc'\r\n"
    "lonequote=\"\r\n"
    "emptyquotes=\"\"\r\n"
    "inline=b ; c\r\n"
    "; hidden=comment\r\n"
    "\r\n"
    "empty=\r\n"
    "eq=a=b\r\n"
    " filterScript=script.js\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "bare line\r\n"
    "bare line=later value\r\n"
    "=no name\r\n"
    "\t[ Spaced Section ]  \r\n"
    "k=spaced section\n"
    "[main]\r\n"
    "plain=from duplicate section\r\n"
    "onlyindup=x\r\n"
    "[broken\r\n"
    "[Tail]ignored\n"
    "last=no line break";

TEST_F(ProfileTest, ReadsLikeTheWindowsProfileFunctions) {
  test::writeFile(ini_, kOddFile);
  static const struct {
    const char* section;
    const char* key;
    const char* def;
    const char* expected;
  } kCases[] = {
      {"Main", "plain", "d", "value"},
      {"MAIN", "PLAIN", "d", "value"},
      {" Main\t", "  plain ", "d", "value"},
      {"Main", "spaced", "d", "padded value"},
      {"Main", "Quoted", "d", "  inside  "},
      {"Main", "single", "d", "x"},
      {"Main", "mismatch", "d", "\"abc'"},
      {"Main", "lonequote", "d", "\""},
      {"Main", "emptyquotes", "d", ""},
      {"Main", "inline", "d", "b ; c"},
      {"Main", "; hidden", "d", "d"},
      {"Main", "empty", "d", ""},
      {"Main", "eq", "d", "a=b"},
      {"Main", " filterScript", "d", "script.js"},
      {"Main", "filterScript", "d", "script.js"},
      {"Main", "dup", "d", "first"},
      // A line without "=" is the key with no value and hides the later line.
      {"Main", "bare line", "d", "d"},
      // Only the first section of a name is read.
      {"Main", "onlyindup", "d", "d"},
      {"Spaced Section", "k", "d", "spaced section"},
      {"main", "[broken", "d", "d"},
      {"Tail", "last", "d", "no line break"},
      {"", "top", "d", "before any section"},
      {"Missing", "plain", "d", "d"},
      {"Main", "missing", "def  ", "def"},
      {"Main", "missing", "  ", ""},
      {"Main", "", "d", "d"},
  };
  // Section and key names match without regard to case and with blanks trimmed, as the MAIN/PLAIN
  // and " Main\t" cases show; the default is trimmed too, so "def  " comes back as "def" and "  "
  // as "".
  for (const auto& c : kCases) {
    EXPECT_EQ(getProfileString(ini_, c.section, c.key, c.def), c.expected)
        << c.section << "/" << c.key;
  }
  // A missing file gives the default and leaves kErrorFileNotFound as the last error.
  EXPECT_EQ(getProfileString(dir_.file("none.ini"), "Main", "plain", "d"), "d");
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

// What stands in a settings file's place and is no regular file gives the
// defaults at once: a FIFO would keep the reader waiting for a writer, a
// device such as /dev/zero would never end. A write leaves it where it is.
TEST_F(ProfileTest, ANameThatIsNoRegularFileReadsAsNoSettings) {
  // The FIFO would block a reader that opened it for reading until some writer appeared.
  ASSERT_EQ(0, ::mkfifo(dir_.file("fifo.ini").c_str(), 0600));
  ASSERT_EQ(0, ::symlink("/dev/zero", dir_.file("zero.ini").c_str()));
  for (const char* name : {"fifo.ini", "zero.ini"}) {
    // The error is reset before each name, so the kErrorAccessDenied check can only come from this
    // read.
    setLastError(kErrorSuccess);
    EXPECT_EQ(getProfileString(dir_.file(name), "Main", "plain", "d"), "d") << name;
    EXPECT_EQ(lastError(), kErrorAccessDenied) << name;
    EXPECT_EQ(getProfileInt(dir_.file(name), "Main", "n", 7), 7) << name;
    EXPECT_FALSE(writeProfileString(dir_.file(name), "Main", "plain", "x")) << name;
  }
  struct stat st;
  // The refused write must not have replaced the FIFO with a regular file.
  ASSERT_EQ(0, ::stat(dir_.file("fifo.ini").c_str(), &st));
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(ProfileTest, SeesChangesMadeBehindItsBack) {
  test::writeFile(ini_, "[A]\nk=1\n");
  EXPECT_EQ(getProfileString(ini_, "A", "k", ""), "1");
  // Both contents have the same size, so a reader cannot tell the change by file size alone.
  test::writeFile(ini_, "[A]\nk=2\n");
  EXPECT_EQ(getProfileString(ini_, "A", "k", ""), "2");

  // The same changes to a file read long after it was written, which the
  // readers keep: each is seen by the very next read.
  const std::string other = dir_.file("other.ini");
  static const struct {
    const char* name;
    void (*change)(const std::string& ini, const std::string& other);
    const char* expected;
  } kCases[] = {
      {"rewritten in place, same size",
       [](const std::string& ini, const std::string&) { test::writeFile(ini, "[A]\nk=2\n"); }, "2"},
      {"replaced by a rename",
       [](const std::string& ini, const std::string& other) {
         // The rename puts a different file under the same name, so anything tied to the old file
         // is stale.
         test::writeFile(other, "[A]\nk=3\n");
         std::filesystem::rename(other, ini);
       },
       "3"},
      {"removed", [](const std::string& ini, const std::string&) { std::filesystem::remove(ini); },
       "d"},
      {"written by this process",
       [](const std::string& ini, const std::string&) { writeProfileString(ini, "A", "k", "4"); },
       "4"},
  };
  for (const auto& c : kCases) {
    test::writeFile(ini_, "[A]\nk=1\n");
    // The pause makes the file old by the time it is read. The two reads that follow fill whatever
    // the reader keeps between calls, and the read after the change must still see the new state.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(getProfileString(ini_, "A", "k", "d"), "1") << c.name;
    EXPECT_EQ(getProfileString(ini_, "A", "k", "d"), "1") << c.name;
    c.change(ini_, other);
    EXPECT_EQ(getProfileString(ini_, "A", "k", "d"), c.expected) << c.name;
  }
}

TEST_F(ProfileTest, BufferFormSignalsTruncationWithSizeMinusOne) {
  static const struct {
    size_t length;
    size_t size;
    size_t expected;
  } kCases[] = {
      {0, 4096, 0},       {1, 4096, 1},        {4094, 4096, 4094}, {4095, 4096, 4095},
      {4096, 4096, 4095}, {10000, 4096, 4095}, {5, 1, 0},          {5, 0, 0},
  };
  // A result of size - 1 marks truncation. A 4095-character value in 4096 places fits exactly with
  // its terminator, while 4096 or 10000 characters are cut to 4095. With size 1 only the
  // terminator fits, and with size 0 nothing is written.
  for (const auto& c : kCases) {
    std::string value;
    // Letters cycle a..z, so a prefix cut at the wrong place or shifted by one would not match.
    for (size_t i = 0; i < c.length; ++i) value += static_cast<char>('a' + i % 26);
    // Quotes are taken off before the length is counted.
    test::writeFile(ini_, "[S]\r\nk=\"" + value + "\"\r\n");
    // The buffer is filled with '#' and has one spare byte, so the size-0 case can show that
    // nothing at all was written.
    std::vector<char> buf(c.size + 1, '#');
    const size_t n = getProfileString(ini_, "S", "k", "", buf.data(), c.size);
    EXPECT_EQ(n, c.expected) << c.length << " in " << c.size;
    if (c.size == 0) {
      EXPECT_EQ(buf[0], '#') << c.length << " in " << c.size;
    } else {
      // std::string stops at the first NUL, so this also checks that the terminator sits right
      // after the copied characters.
      EXPECT_EQ(std::string(buf.data()), value.substr(0, c.expected))
          << c.length << " in " << c.size;
    }
  }
}

TEST_F(ProfileTest, ReadsIntegersLikeGetPrivateProfileInt) {
  static const struct {
    const char* value;  // nullptr: no such key
    int32_t expected;
  } kCases[] = {
      {"42", 42},
      {"+5", 5},
      {"-17", -17},
      {"\"  7\"", 7},
      {"12abc", 12},
      {"3.7", 3},
      {"abc", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"-0", 0},
      {"2147483647", 2147483647},
      {"2147483648", INT32_MIN},
      {"4294967295", -1},
      {"4294967296", 0},
      // Only the first 29 characters are read, then 32-bit wrap-around.
      {"99999999999999999999999999999999", -1610612737},
      {"", -99},
      {nullptr, -99},
  };
  // Digits are summed in 32 bits: "2147483648" wraps to INT32_MIN, "4294967295" to -1 and
  // "4294967296" to 0. Parsing stops at the first non-digit, so "12abc" is 12 and "3.7" is 3.
  // There is no hex, so "0x10" is 0. A blank after the sign gives 0, while an empty value gives
  // the default, just as a missing key does.
  for (const auto& c : kCases) {
    // A null value writes only the section header, so the key is absent.
    test::writeFile(ini_, c.value ? std::string("[S]\nk=") + c.value + "\n" : "[S]\n");
    EXPECT_EQ(getProfileInt(ini_, "S", "k", -99), c.expected) << (c.value ? c.value : "(none)");
  }
  EXPECT_EQ(getProfileInt(dir_.file("none.ini"), "S", "k", 7), 7);
}

TEST_F(ProfileTest, ListsSectionsAndKeysInFileOrder) {
  test::writeFile(ini_, kOddFile);
  // The duplicate "[main]" header adds no name, "[broken" is no header, and the key before any
  // section gives no entry, so three names remain.
  EXPECT_EQ(getProfileSectionNames(ini_),
            (std::vector<std::string>{"Main", "Spaced Section", "Tail"}));
  // Only the first Main section is listed. The commented "; hidden" line and the nameless "=no
  // name" line are absent, the blank-led key is listed trimmed, "dup" and "DUP" both appear, and
  // "bare line" appears once.
  EXPECT_EQ(getProfileKeys(ini_, "main"),
            (std::vector<std::string>{"plain", "spaced", "Quoted", "single", "mismatch",
                                      "lonequote", "emptyquotes", "inline", "empty", "eq",
                                      "filterScript", "dup", "DUP", "bare line"}));
  EXPECT_EQ(getProfileKeys(ini_, "Missing"), std::vector<std::string>{});
  EXPECT_EQ(getProfileKeys(dir_.file("none.ini"), "Main"), std::vector<std::string>{});

  test::writeFile(ini_, "[S]\r\na = \"1\"\r\nflag\r\n; c\r\nb=2\r\n[T]\r\nc=3\r\n");
  // A line without "=" gives an empty value, comments are skipped, and the quotes and blanks
  // around "1" are taken off.
  EXPECT_EQ(getProfileSection(ini_, "s"), (ProfileEntries{{"a", "1"}, {"flag", ""}, {"b", "2"}}));
  EXPECT_EQ(getProfileSection(ini_, "Missing"), ProfileEntries{});
}

TEST_F(ProfileTest, CutsTheKeyListLikeADoubleNulBuffer) {
  test::writeFile(ini_, "[S]\nalpha=1\nbeta=2\ngamma=3\n");
  static const struct {
    size_t size;
    std::vector<std::string> expected;
  } kCases[] = {
      {0, {"alpha", "beta", "gamma"}},
      {1, {}},
      {2, {}},
      {3, {"a"}},
      {6, {"alph"}},
      {7, {"alpha"}},
      {8, {"alpha"}},
      {9, {"alpha", "b"}},
      {13, {"alpha", "beta"}},
      {17, {"alpha", "beta", "gamm"}},
      {18, {"alpha", "beta", "gamma"}},
      {19, {"alpha", "beta", "gamma"}},
      {16384, {"alpha", "beta", "gamma"}},
  };
  // Each name takes its length plus one NUL, and one more NUL closes the list; size 0 means no
  // limit. Size 7 holds "alpha\0" and the closing NUL. Size 6 leaves room only for "alph" and two
  // NULs. Size 18 is 6 + 5 + 6 + 1 for all three names, and sizes 1 and 2 hold no name.
  for (const auto& c : kCases) {
    EXPECT_EQ(getProfileKeys(ini_, "S", c.size), c.expected) << c.size;
  }

  // A large section: 3000 names of 5 characters take 18000 places.
  std::string big = "[Big]\r\n";
  for (int i = 0; i < 3000; ++i) {
    char line[48];
    std::snprintf(line, sizeof line, "k%04d=value %d\r\n", i, i);
    big += line;
  }
  test::writeFile(ini_, big);
  const std::vector<std::string> keys = getProfileKeys(ini_, "Big", 16384);
  // Each name takes 6 places. 2730 whole names fill 16380 of the 16384 places, and the remaining 4
  // hold "k2" with its NUL and the closing NUL. That makes 2731 names, the last one cut.
  ASSERT_EQ(keys.size(), 2731u);
  EXPECT_EQ(keys[2729], "k2729");
  EXPECT_EQ(keys[2730], "k2");
  EXPECT_EQ(getProfileKeys(ini_, "Big").size(), 3000u);
  // The same lookup without a size limit finds the last key, matching "big" and "K2999" without
  // regard to case.
  EXPECT_EQ(getProfileString(ini_, "big", "K2999", ""), "value 2999");
}

using Op = bool (*)(const std::string& path);

TEST_F(ProfileTest, WritesChangeOnlyWhatTheyMust) {
  static const struct {
    const char* what;
    const char* before;  // nullptr: no file
    Op op;
    const char* after;  // nullptr: no file
  } kCases[] = {
      {"replace, comments and blank lines kept",
       "; head\r\n\r\n[A]\r\nx = 1\r\n; note\r\n\r\ny=2\r\n\r\n[B]\r\nz=3\r\n",
       [](const std::string& p) { return writeProfileString(p, "a", "X", "10"); },
       "; head\r\n\r\n[A]\r\nx = 10\r\n; note\r\n\r\ny=2\r\n\r\n[B]\r\nz=3\r\n"},
      {"new key at the end of its section",
       "; head\r\n\r\n[A]\r\nx = 1\r\n; note\r\n\r\ny=2\r\n\r\n[B]\r\nz=3\r\n",
       [](const std::string& p) { return writeProfileString(p, "A", "new", "v"); },
       "; head\r\n\r\n[A]\r\nx = 1\r\n; note\r\n\r\ny=2\r\nnew=v\r\n\r\n[B]\r\nz=3\r\n"},
      {"LF file stays LF", "[A]\nx=1\n\n[B]\nz=3\n",
       [](const std::string& p) { return writeProfileString(p, "A", "new", "v"); },
       "[A]\nx=1\nnew=v\n\n[B]\nz=3\n"},
      {"new section", "[A]\nx=1\n",
       [](const std::string& p) { return writeProfileString(p, " C ", " k ", "v"); },
       "[A]\nx=1\n[C]\nk=v\n"},
      {"new key after a last line without break", "[A]\r\nx=1",
       [](const std::string& p) { return writeProfileString(p, "A", "y", "2"); },
       "[A]\r\nx=1\r\ny=2\r\n"},
      {"new section after a last line without break", "[A]\r\nx=1",
       [](const std::string& p) { return writeProfileString(p, "B", "k", "v"); },
       "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
      {"new file", nullptr,
       [](const std::string& p) { return writeProfileString(p, "S", "k", "v"); }, "[S]\r\nk=v\r\n"},
      {"first of duplicate sections", "[A]\nx=1\n[B]\n[a]\nx=2\n",
       [](const std::string& p) {
         // The second write lands in the first [A], right after x; the later [a] section is left
         // alone.
         return writeProfileString(p, "A", "x", "3") && writeProfileString(p, "A", "y", "4");
       },
       "[A]\nx=3\ny=4\n[B]\n[a]\nx=2\n"},
      {"line without =", "[A]\nflag  \n",
       [](const std::string& p) { return writeProfileString(p, "A", "flag", "1"); },
       "[A]\nflag=1\n"},
      {"BOM kept", "\xEF\xBB\xBF[A]\r\nx=1\r\n",
       [](const std::string& p) { return writeProfileString(p, "A", "x", "2"); },
       "\xEF\xBB\xBF[A]\r\nx=2\r\n"},
      {"same value", "[A]\r\nx =  \"q\" \r\n",
       [](const std::string& p) { return writeProfileString(p, "A", "x", "\"q\""); },
       "[A]\r\nx =  \"q\" \r\n"},
      {"key with leading blank", "[eventFilters]\r\n filterScript=old\r\n",
       [](const std::string& p) {
         // The key is written back with its leading blank, as the file held it.
         return writeProfileString(p, "eventFilters", " filterScript", "new");
       },
       "[eventFilters]\r\n filterScript=new\r\n"},
      {"empty value", "[A]\r\nx=1\r\n",
       [](const std::string& p) { return writeProfileString(p, "A", "x", ""); }, "[A]\r\nx=\r\n"},
      {"section with blank body", "[A]\r\n\r\n[B]\r\n",
       [](const std::string& p) { return writeProfileString(p, "A", "k", "v"); },
       "[A]\r\nk=v\r\n\r\n[B]\r\n"},
      {"delete key everywhere in its section", "[A]\r\nx=1\r\n; c\r\ny=2\r\nX\r\n[a]\r\nx=3\r\n",
       [](const std::string& p) { return deleteProfileKey(p, "A", "x"); },
       "[A]\r\n; c\r\ny=2\r\n[a]\r\n"},
      {"delete missing key", "[A]\r\nx=1\r\n",
       [](const std::string& p) { return deleteProfileKey(p, "A", "nope"); }, "[A]\r\nx=1\r\n"},
      {"delete in missing file", nullptr,
       [](const std::string& p) { return deleteProfileKey(p, "A", "x"); }, nullptr},
      {"delete section", "; top\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n[a]\r\nz\r\n",
       [](const std::string& p) { return deleteProfileSection(p, "A"); },
       "; top\r\n[B]\r\ny=2\r\n"},
      {"delete missing section", nullptr,
       [](const std::string& p) { return deleteProfileSection(p, "A"); }, nullptr},
      {"write section", "[A]\r\nold=1\r\n; c\r\n\r\n[B]\r\nb=2\r\n",
       [](const std::string& p) {
         // The old body is replaced, its comment included, but the blank line before [B] stays.
         return writeProfileSection(p, "A", {{"n1", "v1"}, {"n2", "v2"}});
       },
       "[A]\r\nn1=v1\r\nn2=v2\r\n\r\n[B]\r\nb=2\r\n"},
      {"write section at the end", "[A]\nold=1",
       [](const std::string& p) {
         // The file's last line had no line break; the new body uses the file's LF style.
         return writeProfileSection(p, "A", {{"n", "v"}});
       },
       "[A]\nn=v\n"},
      {"write section into empty header", "[A]\n[B]\n",
       [](const std::string& p) {
         return writeProfileSection(p, "A", {{"n", "v"}});
       },
       "[A]\nn=v\n[B]\n"},
      {"write missing section", "[A]\nx=1\n",
       [](const std::string& p) {
         return writeProfileSection(p, "N", {{"n", "v"}});
       },
       "[A]\nx=1\n[N]\nn=v\n"},
      {"write empty section", "[A]\r\nx=1\r\n\r\n[B]\r\n",
       [](const std::string& p) { return writeProfileSection(p, "A", {}); }, "[A]\r\n\r\n[B]\r\n"},
  };
  // Each case starts from a removed file, and the error is preset to kErrorInvalidFunction, so
  // every successful operation must set kErrorSuccess itself.
  for (const auto& c : kCases) {
    std::filesystem::remove(ini_);
    if (c.before) test::writeFile(ini_, c.before);
    setLastError(kErrorInvalidFunction);
    EXPECT_TRUE(c.op(ini_)) << c.what;
    EXPECT_EQ(lastError(), kErrorSuccess) << c.what;
    EXPECT_EQ(std::filesystem::exists(ini_), c.after != nullptr) << c.what;
    if (c.after) {
      EXPECT_EQ(test::readFile(ini_), c.after) << c.what;
    }
    // One file, or none where the case leaves no file, shows that no temporary file remains.
    EXPECT_EQ(listDir(dir_.path()).size(), c.after ? 1u : 0u) << c.what;
  }
}

TEST_F(ProfileTest, ValuesReadAndWrittenBackReadTheSame) {
  // Blanks at either end are trimmed and a pair of enclosing quotes taken
  // off by the reader. A whole section is written as read: such values go
  // into quotes. So does a single value where the file held it in quotes.
  static const struct {
    const char* value;
    const char* line;
  } kCases[] = {
      {" ", "x=\" \""},
      {"  inside  ", "x=\"  inside  \""},
      {"\ttab", "x=\"\ttab\""},
      {"end ", "x=\"end \""},
      {"\"q\"", "x=\"\"q\"\""},
      {"'q'", "x=\"'q'\""},
      {"\"", "x=\""},
      {"\"open", "x=\"open"},
      {"a \"b\" c", "x=a \"b\" c"},
      {"", "x="},
      {"plain", "x=plain"},
  };
  for (const auto& c : kCases) {
    for (bool whole : {false, true}) {
      std::filesystem::remove(ini_);
      // The single-write run starts from a quoted value, so its writes are quoted too. The
      // whole-section run starts unquoted and relies on the section writer to quote.
      test::writeFile(ini_, whole ? "[A]\r\nx=old\r\n" : "[A]\r\nx=' old '\r\n");
      EXPECT_TRUE(whole ? writeProfileSection(ini_, "A", {{"x", c.value}})
                        : writeProfileString(ini_, "A", "x", c.value))
          << c.value;
      // The reader takes off one pair of enclosing quotes, so "\"q\"" must be written inside a
      // second pair. A lone "\"" or "\"open" has no closing quote and is written bare.
      EXPECT_EQ(test::readFile(ini_), std::string("[A]\r\n") + c.line + "\r\n") << c.value;
      EXPECT_EQ(getProfileString(ini_, "A", "x", "<none>"), c.value) << c.value;
      ASSERT_EQ(getProfileSection(ini_, "A").size(), 1u);
      EXPECT_EQ(getProfileSection(ini_, "A")[0].second, c.value) << c.value;
      // Written again, either way, the value leaves the file as it is.
      const std::string before = test::readFile(ini_);
      // Neither form of write changes the file when the stored value already reads back as given.
      EXPECT_TRUE(writeProfileString(ini_, "A", "x", c.value)) << c.value;
      EXPECT_TRUE(writeProfileSection(ini_, "A", {{"x", c.value}})) << c.value;
      EXPECT_EQ(test::readFile(ini_), before) << c.value;
    }
  }
  // A value quoted by hand, read and written back, stays as it was.
  const std::string quoted = "[A]\r\ntarget = \" /srv/out \" \r\n";
  test::writeFile(ini_, quoted);
  const std::string value = getProfileString(ini_, "A", "target", "");
  EXPECT_EQ(value, " /srv/out ");
  // The spaces around "=" and the trailing blank survive because the value read back is unchanged.
  EXPECT_TRUE(writeProfileString(ini_, "A", "target", value));
  EXPECT_EQ(test::readFile(ini_), quoted);
  // Elsewhere a single value is written as given and read trimmed.
  test::writeFile(ini_, "[A]\r\nx=1\r\n");
  // This file's x was unquoted, so " 800" and "end " are written raw and then read back trimmed.
  EXPECT_TRUE(writeProfileString(ini_, "A", "x", " 800"));
  EXPECT_TRUE(writeProfileString(ini_, "A", "y", "end "));
  EXPECT_EQ(test::readFile(ini_), "[A]\r\nx= 800\r\ny=end \r\n");
  EXPECT_EQ(getProfileString(ini_, "A", "x", ""), "800");
  EXPECT_EQ(getProfileString(ini_, "A", "y", ""), "end");
}

TEST_F(ProfileTest, RefusesNamesAndValuesThatWouldNotReadBack) {
  const std::string original = "[A]\r\nx=1\r\n";
  test::writeFile(ini_, original);
  static const struct {
    const char* section;
    const char* key;
    const char* value;
  } kCases[] = {
      {"A", "x", "two\r\nlines"}, {"A", "x", "cr\r"}, {"A", "x", "lf\n"}, {"A\nB", "x", "v"},
      {"A]B", "x", "v"},          {"", "x", "v"},     {"  ", "x", "v"},   {"A", "k\r", "v"},
      {"A", "a=b", "v"},          {"A", " ;k", "v"},  {"A", "[k]", "v"},  {"A", " ", "v"},
  };
  for (const auto& c : kCases) {
    setLastError(kErrorSuccess);
    // The rejected cases are line breaks in any part, "]" in a section name, empty or blank
    // sections, "=" in a key, keys that read as comments or headers, and blank keys.
    EXPECT_FALSE(writeProfileString(ini_, c.section, c.key, c.value)) << c.section << "/" << c.key;
    EXPECT_EQ(lastError(), kErrorInvalidParameter) << c.section << "/" << c.key;
    setLastError(kErrorSuccess);
    // One bad entry fails the whole section write, even with a valid entry before it.
    EXPECT_FALSE(writeProfileSection(ini_, c.section, {{"ok", "v"}, {c.key, c.value}}))
        << c.section << "/" << c.key;
    EXPECT_EQ(lastError(), kErrorInvalidParameter) << c.section << "/" << c.key;
  }
  EXPECT_FALSE(deleteProfileSection(ini_, " "));
  EXPECT_FALSE(deleteProfileKey(ini_, "A", ""));
  // None of the refused calls touched the file.
  EXPECT_EQ(test::readFile(ini_), original);
}

TEST_F(ProfileTest, FailedWriteLeavesTheOriginalIntact) {
  const std::string original = "[A]\r\nx=1\r\n";
  static const struct {
    FaultSite site;
    int skip;  // the read of the original comes first
    uint32_t code;
  } kCases[] = {
      {FaultSite::Open, 0, kErrorSharingViolation},  // reading the original
      {FaultSite::Read, 0, kErrorIoDevice},
      {FaultSite::Open, 1, kErrorAccessDenied},  // creating the new file
      {FaultSite::Write, 0, kErrorDiskFull},
      {FaultSite::Rename, 0, kErrorSharingViolation},
  };
  for (const auto& c : kCases) {
    test::writeFile(ini_, original);
    // Per the skip column, an Open fault with skip 1 lets the read of the original open and fails
    // the creation of the new file.
    injectFault(c.site, c.code, 1, c.skip);
    EXPECT_FALSE(writeProfileString(ini_, "A", "x", "2")) << static_cast<int>(c.site);
    EXPECT_EQ(lastError(), c.code) << static_cast<int>(c.site);
    clearFaults();
    // Whatever step failed, the original content stays and no temporary file is left behind.
    EXPECT_EQ(test::readFile(ini_), original) << static_cast<int>(c.site);
    EXPECT_EQ(listDir(dir_.path()), std::vector<std::string>{"settings.ini"})
        << static_cast<int>(c.site);
  }
}

TEST_F(ProfileTest, RealWriteFailuresReportTheirError) {
  test::writeFile(dir_.file("plain"), "x");
  ASSERT_EQ(::mkdir(dir_.file("folder.ini").c_str(), 0755), 0);
  static const struct {
    const char* name;
    uint32_t code;
  } kCases[] = {
      {"missing/settings.ini", kErrorPathNotFound},
      {"plain/settings.ini", kErrorPathNotFound},
      {"folder.ini", kErrorAccessDenied},
  };
  for (const auto& c : kCases) {
    setLastError(kErrorSuccess);
    EXPECT_FALSE(writeProfileString(dir_.file(c.name), "A", "x", "1")) << c.name;
    EXPECT_EQ(lastError(), c.code) << c.name;
  }
  // No failed write created anything, and the folder named like a settings file stays empty.
  EXPECT_EQ(listDir(dir_.path()), (std::vector<std::string>{"folder.ini", "plain"}));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.file("folder.ini")));

  // A real failing write: a file size limit below the new content.
  const std::string original = "[A]\r\nx=1\r\n";
  test::writeFile(ini_, original);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // process.
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Only this write runs under the 64-byte cap; the 200-character value pushes the new content
  // past it.
  const bool ok = writeProfileString(ini_, "A", "x", std::string(200, 'v'));
  const uint32_t code = lastError();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(ok);
  EXPECT_NE(code, kErrorSuccess);
  EXPECT_EQ(test::readFile(ini_), original);
  EXPECT_EQ(listDir(dir_.path()),
            (std::vector<std::string>{"folder.ini", "plain", "settings.ini"}));
}

TEST_F(ProfileTest, KeepsModeAndLinks) {
  test::writeFile(ini_, "[A]\nx=1\n");
  ASSERT_EQ(::chmod(ini_.c_str(), 0640), 0);
  ASSERT_TRUE(writeProfileString(ini_, "A", "x", "2"));
  // Writes go through a new file renamed over the old one, as the Rename fault site shows, so the
  // old mode must carry over.
  EXPECT_EQ(modeOf(ini_), 0640u);

  // A umask of 022 lets a new file come out as 0644.
  const mode_t oldMask = ::umask(022);
  ASSERT_TRUE(writeProfileString(dir_.file("new.ini"), "A", "x", "1"));
  ::umask(oldMask);
  EXPECT_EQ(modeOf(dir_.file("new.ini")), 0644u);

  // Writing through a link changes the file it points to.
  const std::string link = dir_.file("link.ini");
  std::filesystem::create_symlink(ini_, link);
  ASSERT_TRUE(writeProfileString(link, "A", "x", "3"));
  // The link stays a link; only the file it points to gets the new content.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::readFile(ini_), "[A]\nx=3\n");
}

TEST_F(ProfileTest, ResolvesBareNamesInTheInstallDirectory) {
  // A bare file name resolves in the folder of the executable path set here.
  setExecutablePathForTesting(dir_.file("prog"));
  EXPECT_TRUE(writeProfileString("rel.ini", "A", "x", "1"));
  EXPECT_EQ(getProfileString("rel.ini", "A", "x", ""), "1");
  setExecutablePathForTesting("");
  // A newly created file uses CR LF line breaks.
  EXPECT_EQ(test::readFile(dir_.file("rel.ini")), "[A]\r\nx=1\r\n");
}

TEST_F(ProfileTest, PathsWithAFolderPartAreRelativeToTheWorkingFolder) {
  test::TempDir install;
  setExecutablePathForTesting(install.file("prog"));
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  std::filesystem::create_directory(dir_.path() / "cfg");
  // Any name with a folder part, including "./" and "..", resolves against the working folder and
  // not the install folder.
  static const char* const kNames[] = {"./x.config", "cfg/t.config", "cfg/../y.config"};
  for (const char* name : kNames) {
    EXPECT_TRUE(writeProfileString(name, "A", "x", name)) << name;
    EXPECT_EQ(getProfileString(name, "A", "x", ""), name);
  }
  std::filesystem::current_path(oldCwd);
  setExecutablePathForTesting("");
  for (const char* name : kNames) {
    EXPECT_EQ(test::readFile(dir_.path() / name), std::string("[A]\r\nx=") + name + "\r\n");
  }
  // Nothing was written next to the executable.
  EXPECT_TRUE(std::filesystem::is_empty(install.path()));
}

TEST_F(ProfileTest, ConcurrentWritersLoseNothing) {
  constexpr int kWrites = 200;
  auto writer = [&](const char* prefix) {
    for (int i = 0; i < kWrites; ++i) {
      EXPECT_TRUE(writeProfileString(ini_, "S", prefix + std::to_string(i), std::to_string(i)));
    }
  };
  std::thread a(writer, "a");
  std::thread b(writer, "b");
  a.join();
  b.join();
  // All 400 keys are present, so no write was lost when the two threads' writes to the same file
  // overlapped.
  EXPECT_EQ(getProfileKeys(ini_, "S").size(), 2u * kWrites);
  for (int i = 0; i < kWrites; ++i) {
    EXPECT_EQ(getProfileInt(ini_, "S", "a" + std::to_string(i), -1), i);
    EXPECT_EQ(getProfileInt(ini_, "S", "b" + std::to_string(i), -1), i);
  }
  // The concurrent writes left no temporary file behind.
  EXPECT_EQ(listDir(dir_.path()), std::vector<std::string>{"settings.ini"});
}

}  // namespace
}  // namespace zt::os

/*
 * Tests the text helpers: printf-style formatText with the %I64 width forms, clamping substring
 * functions, ASCII-only case handling, replace and trim, control-character escaping, and
 * UTF-8-aware truncation into strings and fixed buffers.
 */
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>

#include "ztLib/Text.h"

namespace zt {
namespace {

// %I64 followed by i, d, u, x, X or o reads a 64-bit argument and keeps flags and widths. A "%%"
// before it stays literal, and standard PRId64 forms still work.
TEST(FormatText, ReadsWindowsInt64Forms) {
  static const struct {
    const char* fmt;
    int64_t value;
    const char* expected;
  } kCases[] = {
      {"%I64i", INT64_MIN, "-9223372036854775808"},
      {"%I64d", INT64_MAX, "9223372036854775807"},
      {"%I64u", -1, "18446744073709551615"},
      {"%I64x", 0x1234abcdef01LL, "1234abcdef01"},
      {"%I64X", 0xfeLL, "FE"},
      {"%I64o", 8, "10"},
      {"[%8I64d]", -42, "[     -42]"},
      {"[%-6I64i]", 42, "[42    ]"},
      {"[%012I64d]", INT64_MIN / 10000000000LL, "[-00922337203]"},
      {"%%I64d %I64d", 7, "%I64d 7"},
      {"%" PRId64, INT64_MAX, "9223372036854775807"},
  };
  for (const auto& c : kCases) {
    const char* fmt = c.fmt;  // as from the localisation library: not a literal
    EXPECT_EQ(formatText(fmt, c.value), c.expected) << c.fmt;
  }
}

// Arguments must stay in step across mixed forms. printf's rounding of 0.25 to one decimal gives
// "0.2".
TEST(FormatText, KeepsArgumentsInStepAroundTranslatedForms) {
  const char* fmt = "%s: %I64d of %I64u files, %d%% (%.1f)";
  EXPECT_EQ(formatText(fmt, "copy", int64_t{INT64_MIN}, uint64_t{UINT64_MAX}, 50, 0.25),
            "copy: -9223372036854775808 of 18446744073709551615 files, 50% (0.2)");
}

TEST(FormatText, LongResultsAndNull) {
  // A 5000-character result must come back whole, and a null format yields "".
  const std::string big(5000, 'x');
  EXPECT_EQ(formatText("<%s>", big.c_str()), "<" + big + ">");
  EXPECT_EQ(formatText(nullptr), "");
}

// mid(s, start, count) clamps rather than throwing. A negative start moves to 0 with the count
// kept ("ab"), a count past the end stops at the end, and a start past the end or a negative count
// gives "". left and right return "" for negative lengths and the whole string for oversized ones.
TEST(MidLeftRight, ClampInsteadOfThrowing) {
  static const struct {
    const char* op;
    std::ptrdiff_t a;
    std::ptrdiff_t b;
    const char* expected;
  } kCases[] = {
      {"mid", 2, 3, "cde"},       {"mid", -5, 2, "ab"},      {"mid", 4, 99, "ef"},
      {"mid", 6, 1, ""},          {"mid", 99, 1, ""},        {"mid", 1, -1, ""},
      {"mid1", 3, 0, "def"},      {"mid1", -1, 0, "abcdef"}, {"left", 2, 0, "ab"},
      {"left", 99, 0, "abcdef"},  {"left", -1, 0, ""},       {"right", 2, 0, "ef"},
      {"right", 99, 0, "abcdef"}, {"right", -3, 0, ""},
  };
  const std::string s = "abcdef";
  for (const auto& c : kCases) {
    std::string got;
    if (std::string(c.op) == "mid") got = mid(s, c.a, c.b);
    if (std::string(c.op) == "mid1") got = mid(s, c.a);
    if (std::string(c.op) == "left") got = left(s, c.a);
    if (std::string(c.op) == "right") got = right(s, c.a);
    EXPECT_EQ(got, c.expected) << c.op << "(" << c.a << ", " << c.b << ")";
  }
}

// Letters compare lower-cased, so 'A' becomes 0x61 and sorts after '_' (0x5F). Non-ASCII bytes are
// compared unchanged: 0x84 < 0xA4.
TEST(NoCase, ComparesAsciiOnly) {
  static const struct {
    const char* a;
    const char* b;
    int sign;
  } kCases[] = {
      {"Section", "SECTION", 0},
      {"abc", "abd", -1},
      {"ABD", "abc", 1},
      {"ab", "abc", -1},
      {"", "", 0},
      {"A", "_", 1},                 // compared lower-cased: 'a' > '_'
      {"\xc3\x84", "\xc3\xa4", -1},  // no Unicode folding
  };
  for (const auto& c : kCases) {
    const int r = compareNoCase(c.a, c.b);
    // Only the sign of the result is specified.
    const int sign = (r > 0) - (r < 0);
    EXPECT_EQ(sign, c.sign) << c.a << " " << c.b;
    EXPECT_EQ(equalsNoCase(c.a, c.b), c.sign == 0) << c.a << " " << c.b;
  }
  EXPECT_EQ(toLowerAscii("MiXeD \xc3\x84"), "mixed \xc3\x84");
  EXPECT_EQ(toUpperAscii("MiXeD \xc3\xa4"), "MIXED \xc3\xa4");
}

TEST(ReplaceAndTrim, Basics) {
  static const struct {
    const char* s;
    const char* from;
    const char* to;
    const char* expected;
  } kReplace[] = {
      {"a.b.c", ".", "::", "a::b::c"}, {"aaaa", "aa", "a", "aa"}, {"abc", "", "x", "abc"},
      {"abc", "x", "y", "abc"},        {"xx", "x", "", ""},
  };
  for (const auto& c : kReplace) {
    EXPECT_EQ(replaceAll(c.s, c.from, c.to), c.expected) << c.s << " " << c.from;
  }
  static const struct {
    const char* s;
    const char* both;
    const char* left;
    const char* right;
  } kTrim[] = {
      {" \t a b \r\n", "a b", "a b \r\n", " \t a b"},
      {"   ", "", "", ""},
      {"x", "x", "x", "x"},
  };
  for (const auto& c : kTrim) {
    EXPECT_EQ(trim(c.s), c.both) << c.s;
    EXPECT_EQ(trimLeft(c.s), c.left) << c.s;
    EXPECT_EQ(trimRight(c.s), c.right) << c.s;
  }
}

TEST(EscapeControls, ShowsEveryControlCharacterAndKeepsTheRest) {
  static const struct {
    std::string text;
    const char* shown;
  } kCases[] = {
      {"plain /in/a b.txt", "plain /in/a b.txt"},
      {"a\nFILEDEL /secret done", "a\\x0aFILEDEL /secret done"},
      {"\r\t\x1b[2J\x7f", "\\x0d\\x09\\x1b[2J\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\xc2\x9b"
       "31m \xc2\x85",
       "\\u009b31m \\u0085"},
      {"\xc3\xa9 \xe2\x82\xac \xc2\xa0", "\xc3\xa9 \xe2\x82\xac \xc2\xa0"},
      {"\xc2", "\xc2"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(escapeControls(c.text), c.shown) << c.shown;
}

const std::string kE = "\xc3\xa9";             // é, two bytes
const std::string kEuro = "\xe2\x82\xac";      // €, three bytes
const std::string kClef = "\xf0\x9d\x84\x9e";  // four bytes

// cutToBytes keeps the longest prefix within maxBytes that ends on a code-point boundary: two euro
// signs cut to 5 bytes leave one.
TEST(Utf8Limits, CutToBytesKeepsWholeCodePoints) {
  static const struct {
    std::string input;
    size_t maxBytes;
    std::string output;
  } kCases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"a" + kE, 2, "a"},
      {"a" + kE, 3, "a" + kE},
      {kEuro + kEuro, 5, kEuro},
      {kClef + "x", 3, ""},
      {kClef + "x", 5, kClef + "x"},
      // Invalid bytes count one each and may be cut anywhere.
      {"\xc3x\xff\xfe", 3, "\xc3x\xff"},
      {"ab\xe2\x82", 3, "ab\xe2"},
      {"", 0, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(cutToBytes(c.input, c.maxBytes), c.output) << c.input;
}

// The cut flag starts opposite to the expected value, proving firstCodePoints writes it. A lone
// lead byte counts as one code point.
TEST(Utf8Limits, FirstCodePointsCountsCharacters) {
  static const struct {
    std::string input;
    size_t count;
    std::string output;
    bool cut;
  } kCases[] = {
      {"abc", 3, "abc", false},
      {"abcd", 3, "abc", true},
      {kE + kEuro + kClef + "z", 3, kE + kEuro + kClef, true},
      {kE + kE, 5, kE + kE, false},
      {"\xc3", 1, "\xc3", false},
  };
  for (const auto& c : kCases) {
    bool cut = !c.cut;
    EXPECT_EQ(firstCodePoints(c.input, c.count, &cut), c.output) << c.input;
    EXPECT_EQ(cut, c.cut) << c.input;
  }
}

// A 6-byte buffer holds at most 5 bytes plus a terminator. "abcd" + é would need 6, so é is
// dropped whole. The 'x' fill exposes any byte left unwritten instead of zeroed.
TEST(Utf8Limits, CopyToBufferTerminatesAndZeroFills) {
  char buf[6];
  static const struct {
    std::string input;
    std::string stored;
  } kCases[] = {{"ab", "ab"}, {"abcdefgh", "abcde"}, {"abcd" + kE, "abcd"}, {"", ""}};
  for (const auto& c : kCases) {
    std::memset(buf, 'x', sizeof(buf));
    copyToBuffer(c.input, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, sizeof(buf)),
              c.stored + std::string(sizeof(buf) - c.stored.size(), '\0'))
        << c.input;
  }
  // A null buffer and a zero size are exercised. The test only requires that these calls return.
  copyToBuffer("x", nullptr, 5);
  copyToBuffer("x", buf, 0);
}

}  // namespace
}  // namespace zt

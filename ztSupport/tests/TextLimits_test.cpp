/*
 * Checks the UTF-8 limits of TextLimits: cutting to a byte count without splitting a character,
 * taking the first N code points and reporting whether anything was dropped, and copying into a
 * fixed buffer that always ends in zero bytes. Malformed bytes count as one character each.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ztSupport/TextLimits.h"

namespace zt {
namespace {

const std::string kE = "\xc3\xa9";             // é, two bytes
const std::string kEuro = "\xe2\x82\xac";      // €, three bytes
const std::string kClef = "\xf0\x9d\x84\x9e";  // four bytes

// Five bytes hold one euro sign but not two, and three bytes hold nothing of a four-byte
// character.
TEST(TextLimitsTest, CutToBytesKeepsWholeCodePoints) {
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

TEST(TextLimitsTest, FirstCodePointsCountsCharacters) {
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
    // Preset to the opposite of the expected value, so the check proves the function wrote it.
    bool cut = !c.cut;
    EXPECT_EQ(firstCodePoints(c.input, c.count, &cut), c.output) << c.input;
    EXPECT_EQ(cut, c.cut) << c.input;
  }
}

TEST(TextLimitsTest, CopyToBufferTerminatesAndZeroFills) {
  char buf[6];
  static const struct {
    std::string input;
    std::string stored;
  } kCases[] = {{"ab", "ab"}, {"abcdefgh", "abcde"}, {"abcd" + kE, "abcd"}, {"", ""}};
  for (const auto& c : kCases) {
    // Filled with 'x' so that any byte left unwritten shows in the comparison.
    std::memset(buf, 'x', sizeof(buf));
    // Six bytes hold at most five of text plus the zero; "abcd" plus é needs six, so é is dropped
    // whole.
    copyToBuffer(c.input, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, sizeof(buf)),
              c.stored + std::string(sizeof(buf) - c.stored.size(), '\0'))
        << c.input;
  }
  // A null buffer or a size of zero must be accepted without a crash.
  copyToBuffer("x", nullptr, 5);
  copyToBuffer("x", buf, 0);
}

}  // namespace
}  // namespace zt

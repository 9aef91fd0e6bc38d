/*
 * Checks scramblePassword and unscramblePassword: round trips over random texts and keys, the
 * stored form, how stored values in other forms are read, fixed vectors that values stored earlier
 * depend on, and where the key comes from when an empty one is passed. A stored value is '!'
 * followed by one four-digit group per input byte. Text that does not start with '!' reads back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <regex>

#include "tests/support/TempInstallation.h"
#include "ztLib/PasswordScrambler.h"

namespace zt {
namespace {

const char kKey[] = "8kqmzr3";

// Bytes run from 1 to 255, so a text never holds a NUL, and the length runs from 0 to maxLen
// inclusive, so empty texts and keys are tried too.
std::string randomText(std::mt19937& rng, size_t maxLen) {
  std::uniform_int_distribution<size_t> len(0, maxLen);
  std::uniform_int_distribution<int> byte(1, 255);
  std::string s(len(rng), '\0');
  for (char& c : s) c = static_cast<char>(byte(rng));
  return s;
}

// Failure messages print texts as hex because they hold unprintable bytes; the byte 0x0a gives
// "0a", high nibble first.
std::string hex(const std::string& s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(PasswordScrambler, RoundTripsRandomTextsWithRandomKeys) {
  // A fixed seed makes the 2000 random cases the same on every run, so a failure repeats.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 2000; ++i) {
    const std::string plain = randomText(rng, 40);
    const std::string key = randomText(rng, 20);
    const std::string stored = scramblePassword(plain, key);
    EXPECT_EQ(unscramblePassword(stored, key), plain) << hex(plain) << " key " << hex(key);
  }
}

TEST(PasswordScrambler, WritesOneGroupOf872To1127PerByte) {
  // The pattern needs '!' and then whole four-digit groups, and the size check ties one group to
  // each byte: a 6-byte text gives 1 + 24 = 25 characters.
  static const std::regex kForm("^!([0-9]{4})*$");
  std::mt19937 rng(7);
  for (int i = 0; i < 500; ++i) {
    const std::string plain = randomText(rng, 30);
    const std::string stored = scramblePassword(plain, kKey);
    ASSERT_TRUE(std::regex_match(stored, kForm)) << stored;
    ASSERT_EQ(stored.size(), 1 + 4 * plain.size()) << stored;
    for (size_t g = 1; g < stored.size(); g += 4) {
      const int value = std::stoi(stored.substr(g, 4));
      // The allowed range 872 to 1127 spans exactly 256 values.
      EXPECT_GE(value, 872) << stored;
      EXPECT_LE(value, 1127) << stored;
    }
  }
}

TEST(PasswordScrambler, ReadsStoredValues) {
  const std::string secret = scramblePassword("secret", kKey);
  // Text without a leading '!' comes back unchanged, even when a scrambled value follows it; a
  // lone '!' reads as empty, and trailing digits shorter than a group ("10", "100") are dropped.
  static const struct {
    std::string stored;
    std::string key;
    std::string expected;
  } kCases[] = {
      {"plain password", kKey, "plain password"},
      {"", kKey, ""},
      {"!", kKey, ""},
      {secret, kKey, "secret"},
      {secret + "10", kKey, "secret"},
      {secret + "100", kKey, "secret"},
      {"x" + secret, kKey, "x" + secret},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(unscramblePassword(c.stored, c.key), c.expected) << c.stored;
  }
  // A key differing in one character, or a different key altogether, must not give back the plain
  // text.
  EXPECT_NE(unscramblePassword(secret, "8kqmzr4"), "secret");
  EXPECT_NE(unscramblePassword(secret, "another key"), "secret");
}

// The constants of the scrambler are fixed for every deliverable: values stored by
// earlier builds must stay readable.
TEST(PasswordScrambler, GoldenVectors) {
  static const struct {
    std::string plain;
    std::string key;
    std::string stored;
  } kCases[] = {
      {"secret", kKey, "!110711241127093609420923"},
      {"P\xc3\xa4ssw0rd!", kKey, "!1072096209280937095209200969112511250972"},
      {"ftp-password", "abcdefghijk", "!097510021068088608771069105008931065111010691030"},
      {"x", "\xff\x80key", "!0927"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(scramblePassword(c.plain, c.key), c.stored) << c.plain;
    EXPECT_EQ(unscramblePassword(c.stored, c.key), c.plain) << c.plain;
  }
}

TEST(PasswordScrambler, KeyComesFromTheSettingWithTheOldDefault) {
  static const struct {
    const char* ini;
    const char* key;
  } kCases[] = {
      {nullptr, "8kqmzr3"},
      {"[scrambling]\r\nkey=\r\n", "8kqmzr3"},
      {"[Scrambling]\r\nKey = local secret\r\n", "local secret"},
  };
  // Each case gets its own installation; removing the ini file covers the case of no file, where
  // the default key applies just as with an empty key= line.
  for (const auto& c : kCases) {
    test::TempInstallation installation;
    if (c.ini) {
      installation.writeZentorraIni(c.ini);
    } else {
      std::filesystem::remove(installation.inst() / "Zentorra.ini");
    }
    // Section and key names match without regard to case, and the spaces around '=' are trimmed.
    EXPECT_EQ(getScramblingKey(), c.key) << (c.ini ? c.ini : "no file");
    // An empty key stands for the setting.
    EXPECT_EQ(scramblePassword("pw", ""), scramblePassword("pw", c.key)) << c.key;
  }
}

TEST(PasswordScrambler, KeepsTheGivenKey) {
  CPasswordScrambler scrambler;
  std::string text = "abc";
  // Transform works in place; two passes with the same key restore the text, so the one call both
  // scrambles and unscrambles.
  scrambler.Transform("k", text);
  EXPECT_EQ(scrambler.GetKey(), "k");
  EXPECT_NE(text, "abc");
  scrambler.Transform("k", text);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace zt

#include <gtest/gtest.h>

#include "ztLib/UnicodeCase.h"

namespace zt {
namespace {

TEST(UnicodeCase, LowersWholeCodePointsAndKeepsInvalidBytes) {
  static const struct {
    const char* input;
    const char* lower;
  } kCases[] = {
      {"Report.TXT", "report.txt"},
      {"M\xC3\x84RZ", "m\xC3\xA4rz"},                            // MÄRZ
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // ΣΟΦ
      {"stra\xC3\x9F"
       "e",
       "stra\xC3\x9F"
       "e"},                                                       // ß has no lower form
      {"\xD0\x96-\xF0\x9F\x98\x80", "\xD0\xB6-\xF0\x9F\x98\x80"},  // Ж, an emoji
      {"A\xFF"
       "B\xC3",
       "a\xFF"
       "b\xC3"},                   // invalid and truncated bytes
      {"\xC0\x81Z", "\xC0\x81z"},  // overlong form stays bytes
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(toLowerUnicode(c.input), c.lower) << c.input;
}

}  // namespace
}  // namespace zt

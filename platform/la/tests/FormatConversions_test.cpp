/*
 * Checks sameFormatConversions on English and translated text pairs, and that formatConversions
 * gives one token per argument a format consumes. A pair matches only when both token lists are
 * equal and the translation has no positional conversion.
 */
#include <gtest/gtest.h>

#include "platform/la/FormatConversions.h"

namespace zt::la {
namespace {

// Identical texts can still fail: "%1$s" against itself is false, because any "positional" token
// in the translation refuses it before the lists are compared.
TEST(FormatConversionsTest, TranslationsMustTakeTheSameArguments) {
  static const struct {
    const char* english;
    const char* translation;
    bool same;
  } kCases[] = {
      {"no placeholders", "keine Platzhalter", true},
      {"%s and %s", "%s und %s", true},
      {"%s of %i", "%i von %s", false},  // swapped
      {"%s", "%s %s", false},            // extra
      {"%s %s", "%s", false},            // missing
      {"%i", "%d", true},                // same argument
      {"%x", "%u", true},
      {"%s", "%d", false},
      {"%i", "%u", false},
      {"%I64i", "%lli", true},  // one conversion, 64 bits
      {"%I64i", "%i", false},
      {"%I64i", "%I64", false},
      {"%li", "%i", false},
      {"%zu", "%Iu", true},
      {"%f", "%lf", true},
      {"%f", "%Lf", false},
      {"%.2f%%", "%5.1f %%", true},
      {"100%%", "100%% %s", false},
      {"%%s", "%%d", true},           // no conversions at all
      {"%-10s|%05i", "%s|%i", true},  // flags and widths do not matter
      {"%*s", "%s", false},           // "*" takes an argument
      {"%.*s", "%*s", true},
      {"%s", "%1$s", false},  // no reordering by position
      {"%1$s", "%1$s", false},
      {"%s", "%n", false},
      {"%c", "%lc", false},
      {"%p", "%p", true},
      {"50%", "50%", true},  // a lone "%" is kept when unchanged
      {"50%", "50% %s", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(sameFormatConversions(c.english, c.translation), c.same)
        << c.english << " -> " << c.translation;
  }
}

// "%*.*f" gives 3 tokens: an int for the width, an int for the precision, then the double. A lone
// "%" gives 1, since the text's end is read as conversion '\0' and becomes "invalid:0". A null
// text gives none.
TEST(FormatConversionsTest, TokensCountArguments) {
  static const struct {
    const char* text;
    size_t count;
  } kCases[] = {
      {"", 0}, {"%%", 0}, {"%s", 1}, {"%I64i of %I64i", 2}, {"%*.*f", 3}, {"%", 1}, {nullptr, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(formatConversions(c.text).size(), c.count) << (c.text ? c.text : "(null)");
  }
}

}  // namespace
}  // namespace zt::la

/*
 * Loads one emailfilter.txt and checks, case by case, which texts pass the subject and body
 * filters, including what happens with no file at all and with null text.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "ztPostMan/EmailFilter.h"

namespace zt {
namespace {

TEST(EmailFilter, Table) {
  test::TempDir dir;
  // Patterns count only inside the [Subject] and [body] sections. Surrounding blanks are trimmed,
  // ";" lines are comments, and a line with neither "$" nor "!" is no pattern.
  test::writeFile(dir.file("emailfilter.txt"),
                  "!outside\r\n"
                  "[Subject]\r\n"
                  "  $urgent  \r\n"
                  "; !commented\r\n"
                  "plain words\r\n"
                  "[other]\r\n"
                  "!Other\r\n"
                  "[body]\r\n"
                  "!Secret\r\n"
                  "$größe\r\n");
  const CEmailFilter f(dir.file("emailfilter.txt"));
  // The last case fails only the body, because "$größe" sits in [body]; "$" matching ignores case
  // beyond ASCII too.
  static const struct {
    const char* text;
    bool subjectPasses;
    bool bodyPasses;
  } kCases[] = {
      {"an URGENT note", false, true},  // "$" ignores case
      {"the Secret plan", true, false},
      {"the secret plan", true, true},  // "!" does not
      {"outside", true, true},          // lines outside a section count for nothing
      {"Other", true, true},
      {"commented", true, true},
      {"plain words", true, true},
      {"GRÖSSE GRÖßE", true, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(f.subjectPasses(c.text), c.subjectPasses) << c.text;
    EXPECT_EQ(f.bodyPasses(c.text), c.bodyPasses) << c.text;
  }
  // A null text is never blocked.
  EXPECT_TRUE(f.subjectPasses(nullptr));
  EXPECT_TRUE(f.bodyPasses(nullptr));
}

TEST(EmailFilter, NoFileNoPatterns) {
  // A filter file that cannot be read leaves no patterns, so everything passes.
  const CEmailFilter f("/nonexistent/emailfilter.txt");
  EXPECT_TRUE(f.subjectPasses("anything"));
  EXPECT_TRUE(f.bodyPasses(""));
}

}  // namespace
}  // namespace zt

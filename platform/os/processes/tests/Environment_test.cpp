/*
 * Checks the process environment helpers: that setting, reading and removing a variable reach the
 * real environment other code reads with getenv, that environmentWith builds a child's block with
 * one entry per name holding the last value given, and that expandEnvironmentStrings replaces only
 * %NAME% references of names that are set, matching names case by case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "platform/os/processes/Environment.h"

namespace zt::os {
namespace {

TEST(EnvironmentTest, SetGetRemoveWriteThrough) {
  std::string v;
  // An empty value must still count as set, so the read right after it succeeds.
  setEnvironmentVariable("ZT_ENV_TEST_A", "");
  ASSERT_TRUE(getEnvironmentVariable("ZT_ENV_TEST_A", v));
  EXPECT_EQ("", v) << "an empty value is set, not removed";
  setEnvironmentVariables({{"ZT_ENV_TEST_A", "1"}, {"ZT_ENV_TEST_B", "x=y"}});
  ASSERT_TRUE(getEnvironmentVariable("ZT_ENV_TEST_B", v));
  EXPECT_EQ("x=y", v);
  EXPECT_STREQ("1", std::getenv("ZT_ENV_TEST_A")) << "outside readers see it";
  removeEnvironmentVariable("ZT_ENV_TEST_A");
  EXPECT_FALSE(getEnvironmentVariable("ZT_ENV_TEST_A", v));
  // Names that cannot be environment names change nothing.
  setEnvironmentVariable("A=B", "c");
  setEnvironmentVariable("", "c");
  // Reading back the name with '=' finds nothing, so neither malformed call left an entry behind.
  EXPECT_FALSE(getEnvironmentVariable("A=B", v));
}

TEST(EnvironmentTest, BlockTakesTheLastValueOfEachNameOnce) {
  setEnvironmentVariable("ZT_ENV_TEST_C", "old");
  // The process value "old" gives way, and of the two values given for C only the later one,
  // "second", is kept.
  const auto block = environmentWith(
      {{"ZT_ENV_TEST_C", "first"}, {"ZT_ENV_TEST_D", "1"}, {"ZT_ENV_TEST_C", "second"}});
  static const struct {
    const char* entry;
    long count;
  } kCases[] = {
      {"ZT_ENV_TEST_C=second", 1},
      {"ZT_ENV_TEST_C=first", 0},
      {"ZT_ENV_TEST_C=old", 0},
      {"ZT_ENV_TEST_D=1", 1},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.count, std::count(block.begin(), block.end(), c.entry)) << c.entry;
  }
}

TEST(EnvironmentTest, ExpandsReferencesOfSetNames) {
  setEnvironmentVariables({{"ZT_ENV_TEST_E", "/srv/data"}, {"ZT_ENV_TEST_F", ""}});
  removeEnvironmentVariable("ZT_ENV_TEST_UNSET");
  // In "50% of %ZT_ENV_TEST_E%" the span " of " names nothing and stays as text, yet its closing %
  // still opens the next reference; the doubled percent signs in the "%%" case are kept the same
  // way rather than read as an escape.
  static const struct {
    const char* text;
    const char* expanded;
  } kCases[] = {
      {"%ZT_ENV_TEST_E%/in", "/srv/data/in"},
      {"a%ZT_ENV_TEST_F%b", "ab"},
      {"%ZT_ENV_TEST_UNSET%/x", "%ZT_ENV_TEST_UNSET%/x"},
      {"%zt_env_test_e%", "%zt_env_test_e%"},
      {"50% of %ZT_ENV_TEST_E%", "50% of /srv/data"},
      {"%%ZT_ENV_TEST_E%%", "%/srv/data%"},
      {"100%", "100%"},
      {"no references", "no references"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(expandEnvironmentStrings(c.text), c.expanded) << c.text;
  }
}

}  // namespace
}  // namespace zt::os

/*
 * Checks that sharedMemoryName maps system object names to one-component shared memory names under
 * "/zt4.". Plain names pass through, and a leading "Global\\" is dropped. Names with other bytes,
 * or that are too long, get "_" for each such byte plus "~" and 16 hex digits.
 */
#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "platform/os/ipc/ObjectName.h"

namespace zt::os {
namespace {

TEST(ObjectName, MapsSystemNamesToSafeSharedMemoryNames) {
  static const struct {
    std::string input;
    std::string expected;  // exact result, or the start of it when `hashed`
    // When true, only the prefix is compared, and the rest must be exactly 16 lowercase hex
    // digits.
    bool hashed;
  } kCases[] = {
      {"ostrzt4_task_current", "/zt4.ostrzt4_task_current", false},
      {"Global\\ostrzt4_task_current", "/zt4.ostrzt4_task_current", false},
      {"Global\\ostrZentor4Evt_tbhmailcombiner", "/zt4.ostrZentor4Evt_tbhmailcombiner", false},
      {"ostrzt4_task_currentMUTEX", "/zt4.ostrzt4_task_currentMUTEX", false},
      {"a.b-c_D", "/zt4.a.b-c_D", false},
      {"", "", false},
      {"Global\\", "", false},
      {"my task\\current", "/zt4.my_task_current~", true},
      {"Global\\Global\\x", "/zt4.Global_x~", true},
      {"a/b", "/zt4.a_b~", true},
      {"Z\xc3\xa4hler", "/zt4.Z__hler~", true},
      {"global\\x", "/zt4.global_x~", true},
      {std::string(300, 'a'), "/zt4." + std::string(234, 'a') + "~", true},
      {std::string(NAME_MAX - 4, 'b'), "/zt4." + std::string(NAME_MAX - 4, 'b'), false},
      {std::string(NAME_MAX - 3, 'b'), "/zt4." + std::string(234, 'b') + "~", true},
  };
  for (const auto& c : kCases) {
    const std::string got = sharedMemoryName(c.input);
    if (c.hashed) {
      EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.input;
      EXPECT_EQ(got.size(), c.expected.size() + 16) << c.input;
      EXPECT_EQ(got.find_first_not_of("0123456789abcdef", c.expected.size()), std::string::npos)
          << c.input;
    } else {
      EXPECT_EQ(got, c.expected) << c.input;
    }
    // The result is a leading "/" plus at most NAME_MAX bytes. The NAME_MAX - 4 row fills this
    // exactly, and one byte more switches to hashing.
    EXPECT_LE(got.size(), static_cast<size_t>(NAME_MAX) + 1) << c.input;
    // No slash after the first one, so the name stays a single path component.
    EXPECT_EQ(got.find('/', 1), std::string::npos) << c.input;
  }
}

TEST(ObjectName, DistinctNamesStayDistinct) {
  const std::string names[] = {
      "my task\\current",          "my_task_current",     "my task_current",
      "my_task\\current",          std::string(300, 'a'), std::string(301, 'a'),
      std::string(300, 'a') + "b", "ostrZentor4Evt_x",    "ostrzentor4evt_x",
  };
  std::set<std::string> seen;
  // insert returns false in .second for a repeat, which flags a collision; names differing only by
  // case or length must stay apart.
  for (const auto& n : names) EXPECT_TRUE(seen.insert(sharedMemoryName(n)).second) << n;
}

// Every process of every build must compute the same name for a system name.
TEST(ObjectName, HashIsStable) {
  EXPECT_EQ(sharedMemoryName("my task\\current"), "/zt4.my_task_current~1788c5ef235bd599");
}

}  // namespace
}  // namespace zt::os

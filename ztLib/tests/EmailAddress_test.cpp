/*
 * Tests of the email helpers. isValidEmailAddress accepts text that ends in exactly one bracketed
 * address with a dot after a single @ and none of the listed characters inside the brackets; the
 * display name before it may hold anything. wrapEmailAddress adds whichever angle bracket is
 * missing, even around an empty string.
 */
#include <gtest/gtest.h>

#include "ztLib/EmailAddress.h"

namespace zt {
namespace {

TEST(EmailAddressTest, ValidAddressesAreOneBracketedAddressAtTheEnd) {
  static const struct {
    const char* text;
    bool valid;
  } kCases[] = {
      {"Name <a@b.c>", true},
      {"<a@b.c>", true},
      {"First Last <first.last@mail.example.com>", true},
      {"", false},
      {"a@b.c", false},
      {"<a@b>", false},
      {"<a.b@c>", false},  // the "." must follow the "@"
      {"<a@@b.c>", false},
      {"<a@b@c.d>", false},
      {"x <a b@c.d>", false},
      {"<a@b.c> x", false},
      {"<a@b.c>>", false},
      {"<a@b>.c>", false},
      {"x <y <a@b.c>", false},
      {"<<a@b.c>", false},
      {"<a/b@c.d>", false},
      {"<a,b@c.d>", false},
      {"<a\\b@c.d>", false},
      {"<a=b@c.d>", false},
      {"<a\tb@c.d>", false},
      {"<a@b.c\n>", false},
      {"Na/me, x=y <a@b.c>", true},  // the display name may hold anything
  };
  for (const auto& c : kCases) EXPECT_EQ(isValidEmailAddress(c.text), c.valid) << c.text;
}

TEST(EmailAddressTest, WrapAndAppend) {
  static const struct {
    const char* in;
    const char* out;
  } kCases[] = {
      {"a@b.c", "<a@b.c>"}, {"<a@b.c>", "<a@b.c>"}, {"<a@b.c", "<a@b.c>"}, {"a@b.c>", "<a@b.c>"},
      {"", "<>"},
  };
  for (const auto& c : kCases) EXPECT_EQ(wrapEmailAddress(c.in), c.out) << c.in;

  // The first entry goes into the empty list with no separator, and later entries are joined with
  // a semicolon.
  std::string list;
  appendToAddressList(list, "<a@b.c>");
  EXPECT_EQ(list, "<a@b.c>");
  appendToAddressList(list, "<d@e.f>");
  EXPECT_EQ(list, "<a@b.c>;<d@e.f>");
}

}  // namespace
}  // namespace zt

/*
 * Tests the locale table. Lookup by numeric id returns the entry's names, code pages and POSIX
 * name. Lookup by POSIX-style name accepts varied case, encodings, modifiers and a hyphen. Every
 * table entry is found again, at its own address, by both its id and its name.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/os/system/Locales.h"

namespace zt::os {
namespace {

TEST(Locales, FindsByLocaleId) {
  static const struct {
    uint32_t lcid;
    const char* language;
    const char* country;
    const char* abbrev;
    uint32_t ansi;
    uint32_t oem;
    const char* posix;
  } kCases[] = {
      {1033, "English", "United States", "ENU", 1252, 437, "en_US.UTF-8"},
      {2057, "English", "United Kingdom", "ENG", 1252, 850, "en_GB.UTF-8"},
      {1031, "German", "Germany", "DEU", 1252, 850, "de_DE.UTF-8"},
      {2055, "German", "Switzerland", "DES", 1252, 850, "de_CH.UTF-8"},
      {3084, "French", "Canada", "FRC", 1252, 850, "fr_CA.UTF-8"},
      {1045, "Polish", "Poland", "PLK", 1250, 852, "pl_PL.UTF-8"},
      {1049, "Russian", "Russia", "RUS", 1251, 866, "ru_RU.UTF-8"},
      {1032, "Greek", "Greece", "ELL", 1253, 737, "el_GR.UTF-8"},
      {1041, "Japanese", "Japan", "JPN", 932, 932, "ja_JP.UTF-8"},
      {2052, "Chinese (Simplified)", "People's Republic of China", "CHS", 936, 936, "zh_CN.UTF-8"},
      {1042, "Korean", "Korea", "KOR", 949, 949, "ko_KR.UTF-8"},
  };
  for (const auto& c : kCases) {
    const LocaleInfo* l = findLocale(c.lcid);
    ASSERT_NE(l, nullptr) << c.lcid;
    EXPECT_STREQ(l->englishLanguage, c.language) << c.lcid;
    EXPECT_STREQ(l->englishCountry, c.country) << c.lcid;
    EXPECT_STREQ(l->abbrevLanguage, c.abbrev) << c.lcid;
    EXPECT_EQ(l->ansiCodePage, c.ansi) << c.lcid;
    EXPECT_EQ(l->oemCodePage, c.oem) << c.lcid;
    EXPECT_STREQ(l->posixName, c.posix) << c.lcid;
  }
  // Id 0 and an id absent from the table both give null, not a default entry.
  EXPECT_EQ(findLocale(0), nullptr);
  EXPECT_EQ(findLocale(0x12345), nullptr);
}

TEST(Locales, FindsByPosixName) {
  static const struct {
    const char* name;
    uint32_t lcid;  // 0: none
  } kCases[] = {
      {"de_DE", 1031},
      {"de_DE.UTF-8", 1031},
      {"de_DE.utf8", 1031},
      {"de_AT.UTF-8", 3079},
      {"de", 1031},
      {"DE_de", 1031},
      {"de_DE@euro", 1031},
      {"de-CH", 2055},
      {"en", 1033},
      {"en_GB", 2057},
      {"fr", 1036},
      {"zh_TW.UTF-8", 1028},
      {"pt", 1046},
      {"nb_NO", 1044},
      {"de_XX", 0},
      {"xx", 0},
      {"", 0},
      {"C", 0},
      {"POSIX", 0},
      {"_DE", 0},
  };
  // Per these cases, text after a dot or @ is ignored and case does not matter. A bare language
  // maps to one chosen country (de to 1031, fr to 1036), but an unknown country such as de_XX
  // gives none rather than falling back to the language.
  for (const auto& c : kCases) {
    const LocaleInfo* l = findLocaleByPosixName(c.name);
    EXPECT_EQ(l ? l->lcid : 0u, c.lcid) << c.name;
  }
}

TEST(Locales, TableIsConsistent) {
  size_t count = 0;
  const LocaleInfo* all = allLocales(count);
  ASSERT_GE(count, 30u);
  std::set<uint32_t> ids;
  for (size_t i = 0; i < count; ++i) {
    const LocaleInfo& l = all[i];
    EXPECT_TRUE(ids.insert(l.lcid).second) << "duplicate " << l.lcid;
    // The lookup must return the table's own element, so callers can compare pointers.
    EXPECT_EQ(findLocale(l.lcid), &l) << l.lcid;
    EXPECT_EQ(std::string(l.posixName).find(l.isoLanguage), 0u) << l.lcid;
    EXPECT_EQ(std::string(l.abbrevLanguage).size(), 3u) << l.lcid;
    const LocaleInfo* byName = findLocaleByPosixName(l.posixName);
    // Because name lookup must return this exact entry, no two entries may share a POSIX name.
    EXPECT_EQ(byName, &l) << l.posixName;
  }
}

TEST(Locales, LanguageIdIsTheLowWord) {
  EXPECT_EQ(languageIdOf(1031), 1031u);
  // Only the low 16 bits are kept: 0x00010407 gives 0x0407, and a plain id such as 1031 passes
  // through unchanged.
  EXPECT_EQ(languageIdOf(0x00010407), 0x0407u);
}

}  // namespace
}  // namespace zt::os

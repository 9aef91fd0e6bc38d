#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// One row of the system's locale table, with the names and code pages Windows
// gives for the locale id.
struct LocaleInfo {
  uint32_t lcid;
  const char* englishLanguage;  // "German"
  const char* englishCountry;   // "Germany"
  const char* abbrevLanguage;   // "DEU"
  uint32_t ansiCodePage;
  uint32_t oemCodePage;
  const char* posixName;    // "de_DE.UTF-8"
  const char* isoLanguage;  // "de"
};

// The row of `lcid`, or null when unknown.
ZT_PLATFORM_API const LocaleInfo* findLocale(uint32_t lcid);

// Matches "de_DE", "de_DE.UTF-8", "de_DE.utf8", "de_DE@euro" and "de" (the
// first "de" row); language and country compare without case. Null when none.
ZT_PLATFORM_API const LocaleInfo* findLocaleByPosixName(const std::string& name);

// The language id: the low 16 bits of a locale id.
ZT_PLATFORM_API uint32_t languageIdOf(uint32_t lcid);

// Every row, for listings; `count` receives the number of rows.
ZT_PLATFORM_API const LocaleInfo* allLocales(size_t& count);

}  // namespace zt::os

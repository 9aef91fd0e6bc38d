/*
 * Looks up rows of a fixed table of Windows-style locale descriptions, by numeric id or by POSIX
 * locale name, and can hand out the whole table. Both lookups scan the table in order and return a
 * pointer to the first matching row, or null if none matches. The rows are static, so the pointers
 * stay valid for the life of the process. Row order matters: the first row of each language is the
 * one a name without a country selects.
 */
#include "platform/os/system/Locales.h"

#include <cctype>

namespace zt::os {

namespace {

// Names, abbreviations and code pages as Windows reports them for each id.
// The first row of a language is the one a bare language code selects.
const LocaleInfo kLocales[] = {
    {1033, "English", "United States", "ENU", 1252, 437, "en_US.UTF-8", "en"},
    {2057, "English", "United Kingdom", "ENG", 1252, 850, "en_GB.UTF-8", "en"},
    {3081, "English", "Australia", "ENA", 1252, 850, "en_AU.UTF-8", "en"},
    {4105, "English", "Canada", "ENC", 1252, 850, "en_CA.UTF-8", "en"},
    {6153, "English", "Ireland", "ENI", 1252, 850, "en_IE.UTF-8", "en"},
    {5129, "English", "New Zealand", "ENZ", 1252, 850, "en_NZ.UTF-8", "en"},
    {1031, "German", "Germany", "DEU", 1252, 850, "de_DE.UTF-8", "de"},
    {3079, "German", "Austria", "DEA", 1252, 850, "de_AT.UTF-8", "de"},
    {2055, "German", "Switzerland", "DES", 1252, 850, "de_CH.UTF-8", "de"},
    {1036, "French", "France", "FRA", 1252, 850, "fr_FR.UTF-8", "fr"},
    {3084, "French", "Canada", "FRC", 1252, 850, "fr_CA.UTF-8", "fr"},
    {2060, "French", "Belgium", "FRB", 1252, 850, "fr_BE.UTF-8", "fr"},
    {4108, "French", "Switzerland", "FRS", 1252, 850, "fr_CH.UTF-8", "fr"},
    {1040, "Italian", "Italy", "ITA", 1252, 850, "it_IT.UTF-8", "it"},
    {2064, "Italian", "Switzerland", "ITS", 1252, 850, "it_CH.UTF-8", "it"},
    {3082, "Spanish", "Spain", "ESN", 1252, 850, "es_ES.UTF-8", "es"},
    {2058, "Spanish", "Mexico", "ESM", 1252, 850, "es_MX.UTF-8", "es"},
    {1043, "Dutch", "Netherlands", "NLD", 1252, 850, "nl_NL.UTF-8", "nl"},
    {2067, "Dutch", "Belgium", "NLB", 1252, 850, "nl_BE.UTF-8", "nl"},
    {1046, "Portuguese", "Brazil", "PTB", 1252, 850, "pt_BR.UTF-8", "pt"},
    {2070, "Portuguese", "Portugal", "PTG", 1252, 850, "pt_PT.UTF-8", "pt"},
    {1053, "Swedish", "Sweden", "SVE", 1252, 850, "sv_SE.UTF-8", "sv"},
    {1030, "Danish", "Denmark", "DAN", 1252, 850, "da_DK.UTF-8", "da"},
    {1044, "Norwegian (Bokm\xC3\xA5l)", "Norway", "NOR", 1252, 850, "nb_NO.UTF-8", "nb"},
    {2068, "Norwegian (Nynorsk)", "Norway", "NON", 1252, 850, "nn_NO.UTF-8", "nn"},
    {1035, "Finnish", "Finland", "FIN", 1252, 850, "fi_FI.UTF-8", "fi"},
    {1039, "Icelandic", "Iceland", "ISL", 1252, 850, "is_IS.UTF-8", "is"},
    {1027, "Catalan", "Spain", "CAT", 1252, 850, "ca_ES.UTF-8", "ca"},
    {1057, "Indonesian", "Indonesia", "IND", 1252, 850, "id_ID.UTF-8", "id"},
    {1045, "Polish", "Poland", "PLK", 1250, 852, "pl_PL.UTF-8", "pl"},
    {1029, "Czech", "Czech Republic", "CSY", 1250, 852, "cs_CZ.UTF-8", "cs"},
    {1051, "Slovak", "Slovakia", "SKY", 1250, 852, "sk_SK.UTF-8", "sk"},
    {1038, "Hungarian", "Hungary", "HUN", 1250, 852, "hu_HU.UTF-8", "hu"},
    {1060, "Slovenian", "Slovenia", "SLV", 1250, 852, "sl_SI.UTF-8", "sl"},
    {1050, "Croatian", "Croatia", "HRV", 1250, 852, "hr_HR.UTF-8", "hr"},
    {1048, "Romanian", "Romania", "ROM", 1250, 852, "ro_RO.UTF-8", "ro"},
    {1049, "Russian", "Russia", "RUS", 1251, 866, "ru_RU.UTF-8", "ru"},
    {1058, "Ukrainian", "Ukraine", "UKR", 1251, 866, "uk_UA.UTF-8", "uk"},
    {1026, "Bulgarian", "Bulgaria", "BGR", 1251, 866, "bg_BG.UTF-8", "bg"},
    {1061, "Estonian", "Estonia", "ETI", 1257, 775, "et_EE.UTF-8", "et"},
    {1062, "Latvian", "Latvia", "LVI", 1257, 775, "lv_LV.UTF-8", "lv"},
    {1063, "Lithuanian", "Lithuania", "LTH", 1257, 775, "lt_LT.UTF-8", "lt"},
    {1032, "Greek", "Greece", "ELL", 1253, 737, "el_GR.UTF-8", "el"},
    {1055, "Turkish", "Turkey", "TRK", 1254, 857, "tr_TR.UTF-8", "tr"},
    {1037, "Hebrew", "Israel", "HEB", 1255, 862, "he_IL.UTF-8", "he"},
    {1025, "Arabic", "Saudi Arabia", "ARA", 1256, 720, "ar_SA.UTF-8", "ar"},
    {1054, "Thai", "Thailand", "THA", 874, 874, "th_TH.UTF-8", "th"},
    {1066, "Vietnamese", "Vietnam", "VIT", 1258, 1258, "vi_VN.UTF-8", "vi"},
    {1041, "Japanese", "Japan", "JPN", 932, 932, "ja_JP.UTF-8", "ja"},
    {2052, "Chinese (Simplified)", "People's Republic of China", "CHS", 936, 936, "zh_CN.UTF-8",
     "zh"},
    {1028, "Chinese (Traditional)", "Taiwan", "CHT", 950, 950, "zh_TW.UTF-8", "zh"},
    {3076, "Chinese (Traditional)", "Hong Kong S.A.R.", "ZHH", 950, 950, "zh_HK.UTF-8", "zh"},
    {1042, "Korean", "Korea", "KOR", 949, 949, "ko_KR.UTF-8", "ko"},
};

// Compares a std::string with a counted, not necessarily terminated, run of bytes, ignoring ASCII
// case. Bytes are cast to unsigned char because tolower is undefined for negative values other
// than EOF.
bool equalsNoCase(const std::string& a, const char* b, size_t bLen) {
  if (a.size() != bLen) return false;
  for (size_t i = 0; i < bLen; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

// Returns null for an id that is not in the table.
const LocaleInfo* findLocale(uint32_t lcid) {
  for (const LocaleInfo& l : kLocales) {
    if (l.lcid == lcid) return &l;
  }
  return nullptr;
}

const LocaleInfo* findLocaleByPosixName(const std::string& name) {
  // language[_COUNTRY][.codeset][@modifier]; a "-" between language and
  // country is taken too.
  const std::string base = name.substr(0, name.find_first_of(".@"));
  // For example, "de-CH.UTF-8@euro" gives base "de-CH", language "de" and country "CH"; "fr" gives
  // language "fr" and an empty country.
  const size_t sep = base.find_first_of("_-");
  const std::string language = base.substr(0, sep);
  const std::string country = sep == std::string::npos ? std::string() : base.substr(sep + 1);
  // An empty name, or one that starts with a separator such as "_US", matches nothing.
  if (language.empty()) return nullptr;
  for (const LocaleInfo& l : kLocales) {
    // posixName is always "ll_CC.UTF-8".
    const char* p = l.posixName;
    // A row's language part is the bytes before its first underscore.
    size_t langLen = 0;
    while (p[langLen] && p[langLen] != '_') ++langLen;
    if (!equalsNoCase(language, p, langLen)) continue;
    // When no country is asked for, the first row of that language wins, so "en" gives 1033 and
    // "zh" gives 2052.
    if (country.empty()) return &l;
    // The row's country starts after the underscore and runs to the dot, so en_GB.UTF-8 yields GB.
    const char* c = p + langLen + (p[langLen] == '_' ? 1 : 0);
    size_t countryLen = 0;
    while (c[countryLen] && c[countryLen] != '.') ++countryLen;
    // Rows of the right language but another country are passed over; tracing "de-CH", the DE and
    // AT rows fail here and row 2055 matches.
    if (equalsNoCase(country, c, countryLen)) return &l;
  }
  // Names with no language in the table, such as "C" or "POSIX", end here, as do known languages
  // with an unknown country, such as "en_IN".
  return nullptr;
}

// Keeps the low 16 bits of the id; every id in the table is below 65536, so for these rows the id
// comes back unchanged.
uint32_t languageIdOf(uint32_t lcid) { return lcid & 0xFFFFu; }

// Returns the start of the table and sets count to its number of rows, for a caller that walks
// them in table order.
const LocaleInfo* allLocales(size_t& count) {
  count = sizeof kLocales / sizeof kLocales[0];
  return kLocales;
}

}  // namespace zt::os

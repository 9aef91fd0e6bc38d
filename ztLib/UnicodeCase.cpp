/*
 * Converts UTF-8 text to lower or upper case one code point at a time. mapCase walks the bytes and
 * copies ASCII through the mapping lambda without the facet. It decodes well-formed multi-byte
 * sequences, maps them through the C.UTF-8 wide ctype facet when that locale loaded, and
 * re-encodes them. Every other byte is copied unchanged. The facet is looked up once and shared by
 * all calls.
 */
#include "ztLib/UnicodeCase.h"

#include <cstdint>
#include <locale>

namespace zt {

namespace {

// The case tables come from the C.UTF-8 locale, independent of the locale the
// process runs in; without it only ASCII letters change.
const std::ctype<wchar_t>* unicodeCtype() {
  // Initialised once, on first use; a locale that fails to load is remembered as null and not
  // tried again.
  static const std::ctype<wchar_t>* facet = []() -> const std::ctype<wchar_t>* {
    try {
      // Static, so the facet pointer stays valid after the lambda returns.
      static const std::locale utf8("C.UTF-8");
      return &std::use_facet<std::ctype<wchar_t>>(utf8);
    } catch (...) {
      return nullptr;
    }
  }();
  return facet;
}

// Decodes one well-formed sequence at `i`; false for anything else (overlong
// forms, surrogates, truncated sequences).
bool decode(const std::string& s, size_t i, char32_t& cp, size_t& len) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  if (c < 0x80) {
    cp = c;
    len = 1;
    return true;
  }
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so this range already
  // refuses them.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  if (i + len > s.size()) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Example: E0 80 80 decodes to 0, below 0x800, so it is refused as overlong; ED A0 80 gives
  // 0xD800, a surrogate.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return false;
  }
  return true;
}

}  // namespace

// Example: U+00E9 gives 0xC3 (0xC0 | 0xE9 >> 6) then 0xA9 (0x80 | 0x29).
void appendUtf8CodePoint(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

namespace {

template <typename Map>
std::string mapCase(const std::string& s, Map map) {
  const std::ctype<wchar_t>* ct = unicodeCtype();
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      // A null facet here keeps ASCII on the ASCII-only rule even when the locale is loaded.
      out += static_cast<char>(map(nullptr, static_cast<char32_t>(c)));
      ++i;
      continue;
    }
    char32_t cp;
    size_t len;
    if (!decode(s, i, cp, len)) {
      // Only the one byte is kept, so the continuation bytes of a truncated sequence are each
      // copied on later passes.
      out += s[i++];
      continue;
    }
    // Without the facet, non-ASCII code points are re-encoded unchanged.
    if (ct) cp = map(ct, cp);
    appendUtf8CodePoint(cp, out);
    i += len;
  }
  return out;
}

}  // namespace

std::string toLowerUnicode(const std::string& s) {
  return mapCase(s, [](const std::ctype<wchar_t>* ct, char32_t cp) -> char32_t {
    if (!ct) return (cp >= 'A' && cp <= 'Z') ? cp + ('a' - 'A') : cp;
    return static_cast<char32_t>(ct->tolower(static_cast<wchar_t>(cp)));
  });
}

std::string toUpperUnicode(const std::string& s) {
  return mapCase(s, [](const std::ctype<wchar_t>* ct, char32_t cp) -> char32_t {
    if (!ct) return (cp >= 'a' && cp <= 'z') ? cp - ('a' - 'A') : cp;
    return static_cast<char32_t>(ct->toupper(static_cast<wchar_t>(cp)));
  });
}

}  // namespace zt

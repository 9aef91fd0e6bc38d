/*
 * printf-style formatting that rewrites the Windows "%I64" forms before calling vsnprintf,
 * substring helpers whose positions clamp, ASCII-only case folding and comparison, trimming,
 * control-character escaping, and byte and code-point limits that delegate UTF-8 decoding to the
 * os layer. All functions return new strings, except copyToBuffer, which writes into a caller's
 * buffer.
 */
#include "ztLib/Text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/os/system/Utf8.h"

namespace zt {

namespace {

// The C99 length modifier of int64_t on this platform ("l" or "ll").
constexpr std::string_view kInt64Length(PRId64, sizeof(PRId64) - 2);

bool isSpecPrefixChar(char c) {
  // strchr also matches the terminating NUL, so the explicit check keeps the scan from running
  // past the end of the format.
  return std::strchr("-+ #'0123456789.*", c) != nullptr && c != '\0';
}

// Texts written for Windows say "%I64d" where C99 says "%" PRId64. Only that
// form is rewritten; a lone "%I" stays glibc's alternative-digits flag.
std::string translateWindowsForms(const char* fmt) {
  std::string out;
  out.reserve(std::strlen(fmt) + 8);
  const char* p = fmt;
  while (*p) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    out += *p++;
    // "%%" is copied whole, so its second '%' never starts a spec.
    if (*p == '%') {
      out += *p++;
      continue;
    }
    while (isSpecPrefixChar(*p)) out += *p++;
    // Flags, width and precision are already copied. "%08I64x" becomes "%08lx" or "%08llx",
    // depending on kInt64Length. The '\0' test is needed because strchr would match the
    // terminator. Any other text after 'I' is left to the outer loop.
    if (p[0] == 'I' && p[1] == '6' && p[2] == '4' && p[3] != '\0' &&
        std::strchr("diuxXo", p[3]) != nullptr) {
      out += kInt64Length;
      out += p[3];
      p += 4;
    }
  }
  return out;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

const char kBlanks[] = " \t\r\n\v\f";

}  // namespace

std::string vformatText(const char* fmt, va_list args) {
  if (!fmt) return std::string();
  std::string translated;
  // Formats without "I64" are used as they are.
  if (std::strstr(fmt, "I64")) {
    translated = translateWindowsForms(fmt);
    fmt = translated.c_str();
  }
  // The first try writes into 512 bytes. vsnprintf returns the full length needed, and a second
  // pass uses exactly n + 1 bytes. Each pass needs its own va_copy, because a va_list cannot be
  // walked twice. An encoding error (n < 0) gives "".
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_copy(copy, args);
  std::vsnprintf(big.data(), big.size(), fmt, copy);
  va_end(copy);
  return std::string(big.data(), static_cast<size_t>(n));
}

std::string formatText(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string s = vformatText(fmt, args);
  va_end(args);
  return s;
}

std::string mid(const std::string& s, std::ptrdiff_t first) {
  return mid(s, first, static_cast<std::ptrdiff_t>(s.size()));
}

std::string mid(const std::string& s, std::ptrdiff_t first, std::ptrdiff_t count) {
  const auto size = static_cast<std::ptrdiff_t>(s.size());
  if (first < 0) first = 0;
  // mid("abcdef", 4, 10) clamps count to 2 and gives "ef". A start at or past the end gives "".
  if (count < 0 || first >= size) return std::string();
  if (count > size - first) count = size - first;
  return s.substr(static_cast<size_t>(first), static_cast<size_t>(count));
}

std::string left(const std::string& s, std::ptrdiff_t count) { return mid(s, 0, count); }

std::string right(const std::string& s, std::ptrdiff_t count) {
  const auto size = static_cast<std::ptrdiff_t>(s.size());
  // A count of at least the length gives the whole text.
  if (count <= 0) return std::string();
  if (count >= size) return s;
  return s.substr(static_cast<size_t>(size - count));
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  // The size test comes first, so texts of different lengths never reach the byte loop.
  return a.size() == b.size() && compareNoCase(a, b) == 0;
}

int compareNoCase(const std::string& a, const std::string& b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Only A–Z are folded. Other bytes, including UTF-8 ones, compare as unsigned values. When all
    // shared bytes are equal, the shorter text sorts first.
    const auto ca = static_cast<unsigned char>(lowerAscii(a[i]));
    const auto cb = static_cast<unsigned char>(lowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string toLowerAscii(std::string s) {
  for (char& c : s) c = lowerAscii(c);
  return s;
}

std::string toUpperAscii(std::string s) {
  for (char& c : s) c = upperAscii(c);
  return s;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  if (from.empty()) return s;
  std::string out;
  size_t pos = 0;
  // The search resumes after each hit in the original text, so inserted text is never searched:
  // replacing "a" by "aa" in "aa" gives "aaaa".
  for (size_t hit; (hit = s.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
    out.append(s, pos, hit - pos);
    out += to;
  }
  // With a non-empty `from`, pos stays 0 only when nothing was found.
  if (pos == 0) return s;
  out.append(s, pos, std::string::npos);
  return out;
}

std::string trimLeft(const std::string& s) {
  const size_t b = s.find_first_not_of(kBlanks);
  return b == std::string::npos ? std::string() : s.substr(b);
}

std::string trimRight(const std::string& s) {
  const size_t e = s.find_last_not_of(kBlanks);
  // A text of blanks only gives "".
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

std::string trim(const std::string& s) { return trimLeft(trimRight(s)); }

std::string escapeControls(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto appendCode = [&out](const char* prefix, unsigned char byte) {
    out += prefix;
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL.
    if (c < 0x20 || c == 0x7f) {
      appendCode("\\x", c);
    } else if (c == 0xc2 && i + 1 < text.size() &&
               (static_cast<unsigned char>(text[i + 1]) & 0xe0) == 0x80) {
      // U+0080 to U+009F, the second set of control characters.
      appendCode("\\u00", static_cast<unsigned char>(text[++i]));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string cutToBytes(const std::string& s, size_t maxBytes) { return os::cutUtf8(s, maxBytes); }

std::string firstCodePoints(const std::string& s, size_t count, bool* cut) {
  size_t end = 0;
  // Advances by one code-point length per step. A count of 0 gives "".
  for (size_t n = 0; n < count && end < s.size(); ++n) end += os::utf8CodePointLength(s, end);
  if (cut) *cut = end < s.size();
  return s.substr(0, end);
}

void copyToBuffer(const std::string& s, char* out, size_t size) {
  if (!out || size < 1) return;
  // The whole buffer is zeroed first, so the copy is NUL-terminated and its tail keeps nothing of
  // earlier contents.
  std::memset(out, 0, size);
  const std::string part = cutToBytes(s, size - 1);
  std::memcpy(out, part.data(), part.size());
}

}  // namespace zt

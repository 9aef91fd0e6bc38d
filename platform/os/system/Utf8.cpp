/*
 * Measures and checks UTF-8 by its lead byte. utf8CodePointLength is the lenient measure that
 * cutUtf8 steps by, so a cut never ends inside a sequence and any bad byte counts as one.
 * strictUtf8SequenceLength also limits the second byte, which rules out overlong forms, surrogates
 * and values above U+10FFFF. isStrictUtf8 walks the whole string with it.
 */
#include "platform/os/system/Utf8.h"

namespace zt::os {

size_t utf8CodePointLength(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  // Leads 0x80–0xC1 and 0xF5–0xFF stay at length 1, like ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  // A sequence cut off at the end counts as single bytes. For example, a trailing "\xE2\x82" gives
  // 1 at each byte.
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

std::string cutUtf8(const std::string& s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = 0;
  while (end < s.size()) {
    const size_t next = end + utf8CodePointLength(s, end);
    // For "aé" (61 C3 A9) and maxBytes 2, next goes from 0 to 1 and then from 1 to 3, which is
    // above 2, so the result is "a".
    if (next > maxBytes) break;
    end = next;
  }
  return s.substr(0, end);
}

size_t strictUtf8SequenceLength(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    // A lead of E0 needs a second byte of at least A0 (no overlong form). ED allows at most 9F (no
    // surrogates). F0 needs at least 90, and F4 allows at most 8F, which keeps values at or below
    // U+10FFFF.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (i + length > s.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    const unsigned char next = static_cast<unsigned char>(s[i + k]);
    // Only the second byte has the narrowed range; later bytes may be any continuation byte from
    // 80 to BF.
    if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

bool isStrictUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const size_t length = strictUtf8SequenceLength(s, i);
    // An empty string passes as strict.
    if (length == 0) return false;
    i += length;
  }
  return true;
}

size_t utf8ByteOrderMarkLength(const std::string& s) {
  // compare() checks only the bytes that exist, so a string shorter than three bytes never
  // matches.
  return s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

}  // namespace zt::os

/*
 * Reads and cuts UTF-8 text on code-point boundaries: utf8CodePointLength gets a sequence's length
 * from its lead byte and checks its continuation bytes, and cutUtf8 steps forward by those lengths
 * until the byte budget would be passed.
 */
#include "platform/os/Utf8.h"

namespace zt::os {

size_t utf8CodePointLength(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  // Example: 0xE2 followed by 0x41 fails the continuation check and counts as a single byte.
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
    // Example: "aé" (3 bytes) with maxBytes 2 gives "a".
    if (next > maxBytes) break;
    end = next;
  }
  return s.substr(0, end);
}

size_t utf8ByteOrderMarkLength(const std::string& s) {
  return s.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

}  // namespace zt::os

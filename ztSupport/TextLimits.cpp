/*
 * Cuts texts by bytes or by code points without splitting a UTF-8 sequence; both cutters step
 * through the text with codePointLength, and copyToBuffer builds on cutToBytes.
 */
#include "ztSupport/TextLimits.h"

#include <cstring>

namespace zt {

namespace {

// Length of the code point starting at `i`: its whole sequence when it is valid
// UTF-8, else 1.
size_t codePointLength(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  size_t len = 1;
  // Lead bytes 0xC0, 0xC1, 0xF5 and above, and stray continuation bytes keep length 1.
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  }
  // A sequence cut short by the end, or broken by a non-continuation byte, counts as 1, so the
  // loops always advance.
  if (i + len > s.size()) return 1;
  for (size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string cutToBytes(const std::string& s, size_t maxBytes) {
  if (s.size() <= maxBytes) return s;
  size_t end = 0;
  while (end < s.size()) {
    const size_t next = end + codePointLength(s, end);
    // For "aé" (3 bytes) cut to 2: 'a' ends at 1 and é would end at 3, so "a" is kept.
    if (next > maxBytes) break;
    end = next;
  }
  return s.substr(0, end);
}

std::string firstCodePoints(const std::string& s, size_t count, bool* cut) {
  size_t end = 0;
  for (size_t n = 0; n < count && end < s.size(); ++n) end += codePointLength(s, end);
  if (cut) *cut = end < s.size();
  return s.substr(0, end);
}

void copyToBuffer(const std::string& s, char* out, size_t size) {
  if (!out || size < 1) return;
  std::memset(out, 0, size);
  const std::string part = cutToBytes(s, size - 1);
  std::memcpy(out, part.data(), part.size());
}

}  // namespace zt

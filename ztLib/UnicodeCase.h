#pragma once

#include <string>

namespace zt {

// Lower-cases UTF-8 user text code point by code point with the Unicode case
// tables; bytes that are not valid UTF-8 are kept as they are. Any thread.
std::string toLowerUnicode(const std::string& s);
std::string toUpperUnicode(const std::string& s);

// Appends the UTF-8 form of a code point.
void appendUtf8CodePoint(char32_t cp, std::string& out);

}  // namespace zt

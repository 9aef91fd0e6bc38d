#pragma once

#include <string>

namespace zt {

// Lower-cases UTF-8 user text code point by code point with the Unicode case
// tables; bytes that are not valid UTF-8 are kept as they are. Any thread.
std::string toLowerUnicode(const std::string& s);

}  // namespace zt

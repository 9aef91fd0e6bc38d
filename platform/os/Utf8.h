#pragma once

#include <cstddef>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// UTF-8 text cut on whole code points, so that no sequence is ever split. A
// byte that does not start a valid sequence counts as one code point.

// Length of the code point at byte `i` of `s` (1 for an invalid byte).
ZT_PLATFORM_API size_t utf8CodePointLength(const std::string& s, size_t i);

// At most `maxBytes` bytes of `s`.
ZT_PLATFORM_API std::string cutUtf8(const std::string& s, size_t maxBytes);

// 3 when `s` starts with the UTF-8 byte-order mark an editor may put in
// front of a text file, else 0.
ZT_PLATFORM_API size_t utf8ByteOrderMarkLength(const std::string& s);

}  // namespace zt::os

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

// Length of the well-formed UTF-8 sequence at byte `i` of `s` (1 for ASCII;
// no overlong form, no surrogate, nothing above U+10FFFF), 0 when there is
// none: what strict decoders (browsers, zip readers) accept.
ZT_PLATFORM_API size_t strictUtf8SequenceLength(const std::string& s, size_t i);
// Whether all of `s` is strict UTF-8.
ZT_PLATFORM_API bool isStrictUtf8(const std::string& s);

// 3 when `s` starts with the UTF-8 byte-order mark an editor may put in
// front of a text file, else 0.
ZT_PLATFORM_API size_t utf8ByteOrderMarkLength(const std::string& s);

}  // namespace zt::os

#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace zt {

// Small string helpers where the system relies on semantics the standard
// library does not have: positions that clamp instead of throwing, ASCII
// case-blind comparison, and printf formatting that understands the Windows
// 64-bit forms. Positions and counts are bytes, as std::string::find gives them.

// printf-style formatting. The forms "%I64d", "%I64i", "%I64u", "%I64x",
// "%I64X" and "%I64o" (texts of the localisation library carry them) are read
// as their C99 counterparts; their arguments must be int64_t/uint64_t.
std::string formatText(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformatText(const char* fmt, va_list args);

// The substring from `first` of at most `count` bytes; out-of-range values
// clamp (a negative start counts as 0, a negative count gives "").
std::string mid(const std::string& s, std::ptrdiff_t first);
std::string mid(const std::string& s, std::ptrdiff_t first, std::ptrdiff_t count);
// The first / last `count` bytes, clamped to the string.
std::string left(const std::string& s, std::ptrdiff_t count);
std::string right(const std::string& s, std::ptrdiff_t count);

// ASCII case-blind comparison (for names of settings, keys and extensions).
bool equalsNoCase(const std::string& a, const std::string& b);
// <0, 0, >0 like strcmp, comparing lower-cased ASCII bytes.
int compareNoCase(const std::string& a, const std::string& b);

std::string toLowerAscii(std::string s);
std::string toUpperAscii(std::string s);

// Every non-overlapping occurrence of `from`, left to right; an empty `from`
// changes nothing.
std::string replaceAll(std::string s, const std::string& from, const std::string& to);

// Without leading and/or trailing blanks, tabs, CR, LF, VT and FF.
std::string trim(const std::string& s);
std::string trimLeft(const std::string& s);
std::string trimRight(const std::string& s);

// `text` for a terminal: every control character written as "\xNN" (U+0080
// to U+009F as "\u00NN"), everything else as it is. A text from outside (a
// file name) then starts no line of its own and moves no cursor.
std::string escapeControls(const std::string& text);

// Limits on texts that go into fixed buffers, fields and rows, cut on whole
// UTF-8 code points so that no sequence is split. Bytes that are not valid
// UTF-8 count as one code point each.

// At most `maxBytes` bytes of `s`.
std::string cutToBytes(const std::string& s, size_t maxBytes);

// At most `count` code points of `s`, and whether something was left off.
std::string firstCodePoints(const std::string& s, size_t count, bool* cut = nullptr);

// Copies at most size - 1 bytes of `s` into `out` (cut as above) and zero-fills
// the rest of the buffer. Nothing happens for a null buffer or a size below 1.
void copyToBuffer(const std::string& s, char* out, size_t size);

}  // namespace zt

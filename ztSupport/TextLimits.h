#pragma once

#include <cstddef>
#include <string>

namespace zt {

// Limits on texts that go into fixed buffers and fields, cut on whole UTF-8 code
// points so that no sequence is split. Bytes that are not valid UTF-8 count as one
// code point each. Any thread.

// At most `maxBytes` bytes of `s`.
std::string cutToBytes(const std::string& s, size_t maxBytes);

// At most `count` code points of `s`, and whether something was left off.
std::string firstCodePoints(const std::string& s, size_t count, bool* cut = nullptr);

// Copies at most size - 1 bytes of `s` into `out` (cut as above) and zero-fills the
// rest of the buffer. Nothing happens for a null buffer or a size below 1.
void copyToBuffer(const std::string& s, char* out, size_t size);

}  // namespace zt

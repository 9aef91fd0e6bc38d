#pragma once

#include <string>
#include <vector>

namespace zt::la {

// The printf conversions of a format text, one token per consumed argument
// (a "*" width or precision is one too), telling the argument's kind and size:
// "%d" and "%i" give the same token, "%I64i" and "%lli" too, "%%" gives none.
// A conversion that cannot be read, or a positional one ("%1$s"), gives a
// token no well-formed conversion gives.
std::vector<std::string> formatConversions(const char* text);

// True when `translation` consumes the same arguments as `english`, in the
// same order, and takes none by position.
bool sameFormatConversions(const char* english, const char* translation);

}  // namespace zt::la

#pragma once

#include <string>

namespace zt {

// E-mail address forms of the mail queue: "<user@host.domain>", optionally
// behind a display name, and ";"-separated address lists. Pure text; any thread.

// `address` with "<" in front when it holds no "<", and ">" behind when it
// holds no ">".
std::string wrapEmailAddress(const std::string& address);

// Appends `address` to `list`, after a ";" when the list is not empty.
void appendToAddressList(std::string& list, const std::string& address);

// A display name (possibly empty) followed by exactly one address in angle
// brackets that ends the text: one "@", a "." after it, and no blank, tab,
// CR, LF, "/", ",", "\" or "=" inside the brackets.
bool isValidEmailAddress(const std::string& text);

}  // namespace zt

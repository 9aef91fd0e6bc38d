/*
 * Builds and checks the mail queue's address forms: wrapping an address in angle brackets, joining
 * addresses with ";", and checking that a text ends in one plain bracketed address.
 */
#include "ztLib/EmailAddress.h"

namespace zt {

std::string wrapEmailAddress(const std::string& address) {
  const char* open = address.find('<') == std::string::npos ? "<" : "";
  const char* close = address.find('>') == std::string::npos ? ">" : "";
  return open + address + close;
}

void appendToAddressList(std::string& list, const std::string& address) {
  if (!list.empty()) list += ';';
  list += address;
}

bool isValidEmailAddress(const std::string& text) {
  if (text.empty()) return false;
  const size_t open = text.find('<');
  const size_t close = text.find('>');
  if (open == std::string::npos || close != text.size() - 1) return false;
  if (text.find('@') == std::string::npos || text.find('.') == std::string::npos) return false;
  std::string part = text.substr(open);
  if (part.find('<', 1) != std::string::npos) return false;
  const size_t first = part.find_first_not_of('<');
  const size_t last = part.find_last_not_of('>');
  // Strips the leading "<" and any run of trailing ">"; a second "<" was already refused.
  part = (first == std::string::npos || last < first) ? "" : part.substr(first, last - first + 1);
  if (part.find_first_of(" \t\r\n/,\\=") != std::string::npos) return false;
  const size_t at = part.find('@');
  if (at == std::string::npos || part.find('@', at + 1) != std::string::npos) return false;
  return part.find('.', at + 1) != std::string::npos;
}

}  // namespace zt

#include "platform/la/FormatConversions.h"

#include <cstring>

namespace zt::la {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Reads a length modifier at `p`, advancing past it; returns its normalised
// name. The Windows forms the system writes ("%I64i", "%I32u", "%Iu") map to
// the C99 lengths of the same size.
std::string readLength(const char*& p) {
  static const struct {
    const char* text;
    const char* normal;
  } kLengths[] = {
      {"I64", "ll"}, {"I32", ""}, {"hh", "hh"}, {"ll", "ll"}, {"h", "h"}, {"l", "l"}, {"L", "L"},
      {"q", "ll"},   {"j", "j"},  {"z", "z"},   {"Z", "z"},   {"t", "t"}, {"I", "z"},
  };
  for (const auto& len : kLengths) {
    size_t n = std::strlen(len.text);
    if (std::strncmp(p, len.text, n) == 0) {
      p += n;
      return len.normal;
    }
  }
  return "";
}

}  // namespace

std::vector<std::string> formatConversions(const char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  const char* p = text;
  while (*p) {
    if (*p++ != '%') continue;
    if (*p == '%') {
      ++p;
      continue;
    }
    // Positional arguments: "%2$s". Callers pass their arguments in the
    // English order; a translation must not reorder them.
    const char* q = p;
    while (isDigit(*q)) ++q;
    if (q != p && *q == '$') {
      out.push_back("positional");
      p = q + 1;
      continue;
    }
    while (*p && std::strchr("-+ #0'", *p)) ++p;
    if (*p == '*') {
      out.push_back("int");
      ++p;
    } else {
      while (isDigit(*p)) ++p;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        out.push_back("int");
        ++p;
      } else {
        while (isDigit(*p)) ++p;
      }
    }
    std::string length = readLength(p);
    char conv = *p;
    if (conv) ++p;
    switch (conv) {
      case 'd':
      case 'i':
        out.push_back(length + "int");
        break;
      case 'o':
      case 'u':
      case 'x':
      case 'X':
        out.push_back(length + "unsigned");
        break;
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        // "%lf" is "%f"; only "L" changes the argument.
        out.push_back((length == "L" ? "L" : "") + std::string("double"));
        break;
      case 'c':
      case 's':
        out.push_back(length + conv);
        break;
      case 'p':
        out.push_back("pointer");
        break;
      case 'n':
        out.push_back(length + "count");
        break;
      default:
        out.push_back(std::string("invalid:") + (conv ? conv : '0'));
        break;
    }
  }
  return out;
}

bool sameFormatConversions(const char* english, const char* translation) {
  std::vector<std::string> theirs = formatConversions(translation);
  for (const std::string& token : theirs) {
    if (token == "positional") return false;
  }
  return formatConversions(english) == theirs;
}

}  // namespace zt::la

#include "ztLib/WildcardPattern.h"

#include <string_view>

#include "ztLib/UnicodeCase.h"

namespace zt {

namespace {

// Code points of UTF-8 text. A byte that does not start a well-formed
// sequence stands for itself in the lone-surrogate range, which no valid
// sequence decodes to, so it still compares only with the same byte.
std::u32string decodeUtf8(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b < 0x80) {
      out += b;
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      ok = (c & 0xC0) == 0x80;
      cp = (cp << 6) | (c & 0x3F);
    }
    ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (ok) {
      out += cp;
      i += len;
    } else {
      out += static_cast<char32_t>(0xDC00 | b);
      ++i;
    }
  }
  return out;
}

bool isAsciiDigit(char32_t c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiPunct(char32_t c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}

}  // namespace

CWildcardPattern::CWildcardPattern(const std::string& pattern, bool strict) : strict_(strict) {
  SetPattern(pattern);
}

void CWildcardPattern::SetPattern(const std::string& pattern) { tokens_ = compile(pattern, true); }

bool CWildcardPattern::Match(const std::string& text) const {
  return matchTokens(tokens_, text, strict_);
}

std::vector<CWildcardPattern::Token> CWildcardPattern::compile(const std::string& pattern,
                                                               bool allowExtended) {
  std::vector<Token> tokens;
  // Folded once here and per text in Match, so that letters compare without
  // case also beyond ASCII; the class letters are read in either case.
  std::u32string p = decodeUtf8(toLowerUnicode(pattern));
  const bool extended = allowExtended && p.size() >= 2 && p[0] == ':' && p[1] == ':';
  for (size_t i = extended ? 2 : 0; i < p.size(); ++i) {
    const char32_t c = p[i];
    if (c == '*') {
      // A run of stars matches what one star matches.
      if (tokens.empty() || tokens.back().kind != Kind::kAnyRun) {
        tokens.push_back({Kind::kAnyRun, 0});
      }
      continue;
    }
    if (c == '?') {
      tokens.push_back({Kind::kAnyOne, 0});
      continue;
    }
    if (extended && i + 1 < p.size()) {
      const char32_t n = p[i + 1];
      if (c == '\\' && (n == '\\' || n == ':')) {
        tokens.push_back({Kind::kLiteral, n});
        ++i;
        continue;
      }
      if (c == ':') {
        const Kind kind = n == '9'   ? Kind::kDigit
                          : n == 'a' ? Kind::kLetter
                          : n == 'z' ? Kind::kAlnum
                          : n == '!' ? Kind::kPunct
                                     : Kind::kLiteral;
        if (kind != Kind::kLiteral) {
          tokens.push_back({kind, 0});
          ++i;
          continue;
        }
      }
    }
    tokens.push_back({Kind::kLiteral, c});
  }
  return tokens;
}

bool CWildcardPattern::matchTokens(const std::vector<Token>& tokens, const std::string& text,
                                   bool strict) {
  const std::u32string t = decodeUtf8(toLowerUnicode(text));
  const size_t P = tokens.size();
  const size_t T = t.size();
  // Whether tokens[i..] matches t[j..], one row per pattern position from the
  // end: each (position, text offset) pair is decided once, so any number of
  // stars costs P x T steps instead of trying every split again and again.
  std::vector<char> next(T + 1, 0), cur(T + 1, 0);
  next[T] = 1;  // an empty pattern matches only the empty rest
  for (size_t i = P; i-- > 0;) {
    const Token& tok = tokens[i];
    for (size_t j = T + 1; j-- > 0;) {
      bool m = false;
      switch (tok.kind) {
        case Kind::kAnyRun:
          m = next[j] || (j < T && cur[j + 1]);
          break;
        case Kind::kAnyOne:
          m = j == T ? (i + 1 == P || !strict) : next[j + 1] != 0;
          break;
        default: {
          if (j == T) break;
          const char32_t c = t[j];
          const bool hit = tok.kind == Kind::kLiteral  ? c == tok.ch
                           : tok.kind == Kind::kDigit  ? isAsciiDigit(c)
                           : tok.kind == Kind::kLetter ? isAsciiLetter(c)
                           : tok.kind == Kind::kAlnum  ? isAsciiLetter(c) || isAsciiDigit(c)
                                                       : isAsciiPunct(c);
          m = hit && next[j + 1];
        }
      }
      cur[j] = m;
    }
    next.swap(cur);
  }
  return next[0] != 0;
}

bool matchesFileMask(const std::string& mask, const std::string& name) {
  if (mask == "*" || mask == "*.*") return true;
  const bool hasDot = name.find('.') != std::string::npos;
  // Masks never take the extended syntax of the sort patterns.
  auto plain = [&](const std::string& m) {
    return CWildcardPattern::matchTokens(CWildcardPattern::compile(m, false), name, true);
  };
  if (mask.size() > 2 && mask.compare(mask.size() - 2, 2, ".*") == 0) {
    return plain(mask) || (!hasDot && plain(mask.substr(0, mask.size() - 2)));
  }
  if (mask.size() > 1 && mask.back() == '.' && mask.find_first_not_of('.') != std::string::npos) {
    return !hasDot && plain(mask.substr(0, mask.size() - 1));
  }
  return plain(mask);
}

}  // namespace zt

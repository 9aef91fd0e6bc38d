#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt {

// A compiled wildcard pattern ("*", "?" and, after a leading "::", the classes
// ":9" digit, ":A" letter, ":Z" letter or digit, ":!" punctuation with the
// escapes "\\" and "\:"), matched against whole texts without regard to case.
// Characters are UTF-8 code points; the classes know ASCII only. Owned and used
// by one thread at a time.
class CWildcardPattern {
 public:
  CWildcardPattern(const std::string& pattern, bool strict);
  virtual ~CWildcardPattern() = default;

  void SetPattern(const std::string& pattern);
  // Whether the whole text matches. Without the strict flag a "?" facing the
  // end of the text ends the match successfully, also with pattern left.
  bool Match(const std::string& text) const;

 private:
  // One pattern position: a literal code point (case-folded) or a wildcard.
  enum class Kind : uint8_t { kLiteral, kAnyOne, kAnyRun, kDigit, kLetter, kAlnum, kPunct };
  struct Token {
    Kind kind;
    char32_t ch;
  };
  static std::vector<Token> compile(const std::string& pattern, bool allowExtended);
  static bool matchTokens(const std::vector<Token>& tokens, const std::string& text, bool strict);
  friend bool matchesFileMask(const std::string& mask, const std::string& name);

  std::vector<Token> tokens_;
  bool strict_;
};

// The file-name masks of directory searches, with the Windows rules: "*" and
// "*.*" match every name, a mask ending in ".*" also matches a name without a
// dot, one ending in "." only such names; "*" is any run, "?" one character,
// letters compare without case.
bool matchesFileMask(const std::string& mask, const std::string& name);

}  // namespace zt

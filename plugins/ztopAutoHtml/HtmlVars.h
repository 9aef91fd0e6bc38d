#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace zt {

// The variables of one folder's gallery pages: names and values in the order
// they were first set. A snippet names a variable between two "$" signs.
// Plain value, one thread.
class HtmlVars {
 public:
  // After this many passes, or once a text has grown past kMaxExpandedBytes,
  // expansion stops: a value that holds its own name would be replaced
  // without end, or double with every pass.
  static constexpr int kMaxPasses = 20;
  static constexpr size_t kMaxExpandedBytes = 16u << 20;

  // Replaces the value of the first entry named `name`, or appends one.
  void set(const std::string& name, const std::string& value);
  // Appends without looking for an entry of that name.
  void append(const std::string& name, const std::string& value);
  void clear();

  size_t size() const { return names_.size(); }
  const std::string& name(size_t i) const { return names_[i]; }
  const std::string& value(size_t i) const { return values_[i]; }

  // Replaces every variable of `text`, pass after pass, until a pass
  // replaces nothing; false when a bound stopped it first.
  bool expand(std::string& text) const;

 private:
  std::vector<std::string> names_;
  std::vector<std::string> values_;
};

// "$$IF<condition>$$" ... "$$ENDIF<condition>$$" removed with what lies
// between; a start marker without an end marker after it stays, and so does
// the rest of the text.
void removeConditionalBlock(std::string& text, const std::string& condition);
// Both markers removed, the text between them kept.
void removeConditionalMarkers(std::string& text, const std::string& condition);

// A file or folder name as the pages may carry it in a link and as text:
// every byte that would change the markup, end or redirect the link (a ":"
// would make the name a scheme), or be read again as a variable ("$") is
// percent-encoded, and so is every byte
// that is no part of a UTF-8 character; other names stay byte for byte.
std::string encodeNameForPage(const std::string& name);

}  // namespace zt

#pragma once

#include <string>
#include <vector>

namespace zt {

// Splits and joins lists held in one text: items separated by a delimiter, with
// an optional escape character (0 for none) that makes the next character
// literal. A value object; any thread may use its own.
class CDelimitedList {
 public:
  CDelimitedList(char delimiter, char escape) : delimiter_(delimiter), escape_(escape) {}
  virtual ~CDelimitedList() = default;

  // Appends the items of `text` to `list` (emptied first when `clearFirst`);
  // returns the list's new count. Empty items count; a last item needs no
  // delimiter behind it.
  int Split(const std::string& text, std::vector<std::string>& list, bool clearFirst) const;
  // Every item, escaped, followed by the delimiter.
  std::string Join(const std::vector<std::string>& list) const;

 private:
  char delimiter_;
  char escape_;
};

// Appends the items of `text` (split at `delimiter`, no escape) to the
// ";"-separated `listText`, each followed by ";".
void appendListItems(std::string& listText, const std::string& text, char delimiter);

}  // namespace zt

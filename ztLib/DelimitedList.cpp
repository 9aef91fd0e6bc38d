#include "ztLib/DelimitedList.h"

namespace zt {

int CDelimitedList::Split(const std::string& text, std::vector<std::string>& list,
                          bool clearFirst) const {
  if (clearFirst) list.clear();
  if (text.empty()) return static_cast<int>(list.size());
  std::string item;
  bool escaped = false;
  bool open = false;  // characters (or an escape) seen since the last delimiter
  for (char c : text) {
    if (escaped) {
      item += c;
      escaped = false;
    } else if (escape_ != 0 && c == escape_) {
      escaped = true;
      open = true;
    } else if (c == delimiter_) {
      list.push_back(item);
      item.clear();
      open = false;
    } else {
      item += c;
      open = true;
    }
  }
  // A text that ends in an escaped delimiter or a lone escape still has its
  // last item: the escape that escapes nothing is kept as a character, and
  // the item is flushed instead of dropped.
  if (escaped) item += escape_;
  if (open) list.push_back(item);
  return static_cast<int>(list.size());
}

std::string CDelimitedList::Join(const std::vector<std::string>& list) const {
  std::string out;
  for (const std::string& item : list) {
    for (char c : item) {
      if (escape_ != 0 && (c == escape_ || c == delimiter_)) out += escape_;
      out += c;
    }
    out += delimiter_;
  }
  return out;
}

void appendListItems(std::string& listText, const std::string& text, char delimiter) {
  std::vector<std::string> items;
  CDelimitedList(delimiter, 0).Split(text, items, false);
  if (!listText.empty() && listText.back() != ';') listText += ';';
  for (const std::string& item : items) listText += item + ";";
}

}  // namespace zt

/*
 * Splits a delimited attachment list into entries and keeps them joined again by the same
 * delimiter. allExist checks each entry on disk. dropMissing blanks the entries whose files are
 * gone, reports each one, and rebuilds the joined list from the rest, so the entries keep their
 * positions while joined drops the blanks.
 */
#include "ztPostMan/LocalFileCopies.h"

#include "platform/la/Localisation.h"
#include "ztLib/FileState.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

void trimDelimiters(std::string& s, char delimiter) {
  while (!s.empty() && s.back() == delimiter) s.pop_back();
}

}  // namespace

LocalFileCopies::LocalFileCopies(const std::string& list, char delimiter) : delimiter_(delimiter) {
  std::string text = list;
  // Only trailing delimiters go: "a;b;;" gives "a" and "b", while "a;;b" gives three entries, the
  // middle one empty, and joins back to "a;;b".
  trimDelimiters(text, delimiter);
  if (text.empty()) return;
  // Linux has no short names, so every entry is its own long form.
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(delimiter, start);
    entries_.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    joined_ += entries_.back() + delimiter;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  trimDelimiters(joined_, delimiter);
}

bool LocalFileCopies::allExist() const {
  for (const std::string& e : entries_) {
    if (!fileExists(e)) return false;
  }
  return true;
}

void LocalFileCopies::dropMissing() {
  joined_.clear();
  for (std::string& e : entries_) {
    // Entries already blanked are skipped, so a second call reports no file twice and adds no
    // empty field to the joined list.
    if (e.empty()) continue;
    if (fileExists(e)) {
      joined_ += e + delimiter_;
      continue;
    }
    const std::string text =
        e + ": " + LaGetStr("Missing attachment, will send message without it.");
    annotateEvent(kAnnotationInfo, text.c_str(), __FILE__, __LINE__);
    e.clear();
  }
  trimDelimiters(joined_, delimiter_);
}

}  // namespace zt

/*
 * Reads and writes the remove-oldest section and splits extension lists. Reading splits the stored
 * list at ',' and lowercases each piece; writing joins the pieces with ','. The move folder is
 * read only when the moveFiles flag is set, and is written as "" when not moving.
 */
#include "plugins/ztopRemoveOldest/RemoveOldestSettings.h"

#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {
namespace {

// The most characters read for a text value.
constexpr size_t kMaxValueChars = 3999;

// Strips characters of `front` from the start and of `back` from the end. A string made only of
// `front` characters gives "". For example, trimmed(" ..log;", " \t;.", " \t;") gives "log".
std::string trimmed(const std::string& s, const std::string& front, const std::string& back) {
  const size_t first = s.find_first_not_of(front);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(back);
  return s.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> splitExtensionList(const std::string& text, char separator,
                                            const std::string& alsoTrimFront) {
  // The separator is also trimmed, so runs such as ";;" give empty pieces, and these are dropped.
  const std::string ends = std::string(" \t") + separator;
  std::vector<std::string> pieces;
  const std::string all = trimmed(text, ends, ends);
  size_t from = 0;
  // An empty list does not loop. Otherwise, after the last piece `from` passes the end. For
  // example, " ;.txt; ;..log;ZIP; " with ';' and "." gives txt, log, ZIP.
  while (from <= all.size() && !all.empty()) {
    size_t to = all.find(separator, from);
    if (to == std::string::npos) to = all.size();
    const std::string piece = trimmed(all.substr(from, to - from), ends + alsoTrimFront, ends);
    if (!piece.empty()) pieces.push_back(piece);
    from = to + 1;
  }
  return pieces;
}

RemoveOldestSettings readRemoveOldestSettings(const SettingsSection& section) {
  using namespace removeoldestkeys;
  RemoveOldestSettings s;
  s.numFilesToKeep = section.number(kNumFilesToKeep);
  // Dots stay: a hand-edited ".log" never matches, as it always was.
  for (const std::string& e : splitExtensionList(section.text(kExtensions, kMaxValueChars), ',')) {
    s.extensions.push_back(toLowerUnicode(e));
  }
  s.moveFiles = section.flag(kMoveFiles);
  if (s.moveFiles) s.moveTarget = section.text(kMoveTarget, kMaxValueChars);
  return s;
}

bool writeRemoveOldestSettings(const SettingsSection& section, const RemoveOldestSettings& s) {
  using namespace removeoldestkeys;
  std::string exts;
  for (const std::string& e : s.extensions) exts += (exts.empty() ? "" : ",") + e;
  // The && chain stops at the first failed write, so keys written before it may already have
  // changed.
  return section.writeNumber(kNumFilesToKeep, s.numFilesToKeep) &&
         section.write(kExtensions, exts) && section.writeFlag(kMoveFiles, s.moveFiles) &&
         section.write(kMoveTarget, s.moveFiles ? s.moveTarget : "");
}

}  // namespace zt

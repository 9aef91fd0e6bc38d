/*
 * Reads a filter file into two pattern lists, one per section, and tests a subject or body against
 * them. load walks the text line by line, switches the current list on a "[subject]" or "[body]"
 * header and keeps only lines that start with "!" or "$". passes rejects a text as soon as any
 * kept pattern occurs in it: "!" patterns by their exact bytes, "$" patterns after both sides are
 * lowered.
 */
#include "ztPostMan/EmailFilter.h"

#include "platform/os/files/TextFile.h"
#include "ztLib/Directories.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {

namespace {
constexpr size_t kMaxLine = 1023;
}  // namespace

CEmailFilter::CEmailFilter() { load(getConfigDirectory() + "emailfilter.txt"); }

CEmailFilter::CEmailFilter(const std::string& file) { load(file); }

void CEmailFilter::load(const std::string& file) {
  std::string text;
  // A file that cannot be read leaves both lists empty, so every text passes.
  if (!os::readTextFile(file, text)) return;
  std::vector<std::string>* section = nullptr;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(left(text.substr(start, end - start), kMaxLine));
    start = end + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const std::string name = toLowerAscii(line);
      // Any other header sets the section to null, and the lines under it are dropped until a
      // known header comes.
      section = name == "[subject]" ? &subjectPatterns_
                : name == "[body]"  ? &bodyPatterns_
                                    : nullptr;
      continue;
    }
    if (section && (line[0] == '!' || line[0] == '$')) section->push_back(line);
  }
}

bool CEmailFilter::passes(const std::vector<std::string>& patterns, const char* text) {
  if (!text) return true;
  const std::string s = text;
  std::string lower;
  for (const std::string& p : patterns) {
    // A pattern that is only its prefix leaves an empty needle, which find reports at offset 0, so
    // it rejects every non-null text.
    const std::string needle = p.substr(1);
    if (p[0] == '!') {
      if (s.find(needle) != std::string::npos) return false;
    } else {
      // The text is lowered once, on the first "$" pattern, and reused for the later ones.
      if (lower.empty()) lower = toLowerUnicode(s);
      if (lower.find(toLowerUnicode(needle)) != std::string::npos) return false;
    }
  }
  return true;
}

bool CEmailFilter::subjectPasses(const char* text) const { return passes(subjectPatterns_, text); }

bool CEmailFilter::bodyPasses(const char* text) const { return passes(bodyPatterns_, text); }

}  // namespace zt

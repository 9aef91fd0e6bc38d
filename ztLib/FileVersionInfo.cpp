#include "ztLib/FileVersionInfo.h"

#include <cstring>
#include <iterator>

#include "platform/os/processes/ModuleVersion.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Key names in the block, in the order of CFileVersionInfo::Text.
const char* const kKeys[] = {"CompanyName",    "FileDescription",  "FileVersion",  "InternalName",
                             "LegalCopyright", "OriginalFileName", "ProductName",  "ProductVersion",
                             "Comments",       "LegalTrademarks",  "PrivateBuild", "SpecialBuild"};
static_assert(std::size(kKeys) == CFileVersionInfo::kVersionText);

// "4, 1, 0, 12" (commas or dots, blanks around them) as the two words of the
// fixed block; false unless there are four parts of at most 65535.
bool parseVersion(const std::string& text, uint32_t& ms, uint32_t& ls) {
  uint32_t parts[4] = {};
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    size_t start = pos;
    uint32_t value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value <= 65535) {
      value = value * 10 + static_cast<uint32_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 65535) return false;
    parts[k] = value;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (k < 3) {
      if (pos >= text.size() || (text[pos] != ',' && text[pos] != '.')) return false;
      ++pos;
    }
  }
  if (pos != text.size()) return false;
  ms = parts[0] << 16 | parts[1];
  ls = parts[2] << 16 | parts[3];
  return true;
}

}  // namespace

void CFileVersionInfo::Reset() {
  std::memset(&fixed_, 0, sizeof fixed_);
  for (std::string& t : texts_) t.clear();
}

int CFileVersionInfo::ReadFromFile(const std::string& path) {
  Reset();
  os::ModuleVersionEntries entries;
  if (!os::readModuleVersionBlock(path, entries)) return 0;
  // The block holds one set of texts, in no particular language, so there is
  // no translation to choose.
  for (int i = 0; i < kVersionText; ++i) texts_[i] = os::moduleVersionValue(entries, kKeys[i]);
  // ELF has no separate fixed block; its numbers are those of the version
  // texts, which the build writes from the same value.
  uint32_t ms = 0, ls = 0;
  fixed_.signature = 0xFEEF04BD;
  fixed_.strucVersion = 0x00010000;
  fixed_.fileFlagsMask = 0x3F;
  if (parseVersion(texts_[kFileVersion], ms, ls)) {
    fixed_.fileVersionMS = ms;
    fixed_.fileVersionLS = ls;
  }
  if (parseVersion(texts_[kProductVersion], ms, ls)) {
    fixed_.productVersionMS = ms;
    fixed_.productVersionLS = ls;
  }
  texts_[kVersionText] = replaceAll(texts_[kProductVersion], ", ", ".");
  return 1;
}

}  // namespace zt

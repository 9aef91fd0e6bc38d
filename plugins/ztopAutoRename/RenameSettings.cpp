#include "plugins/ztopAutoRename/RenameSettings.h"

#include "platform/os/files/Profile.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr size_t kMaxValueChars = 1023;

// Values are stored as "<text>" so that the blanks at their ends survive the
// trimming of the settings file; the first and last character go, whatever
// they are.
std::string unwrap(const std::string& stored) {
  return stored.size() < 2 ? std::string() : stored.substr(1, stored.size() - 2);
}

}  // namespace

RenameSettings readRenameSettings(const SettingsSection& section) {
  RenameSettings s;
  s.targetTemplate = section.text(renamekeys::kTargetFileName, kMaxValueChars);
  const SettingsSection pairs(section.file(), section.section() + renamekeys::kPairsSuffix);
  for (int i = 0;; ++i) {
    const std::string oldValue = pairs.text(formatText("old_%i", i), "", kMaxValueChars);
    if (oldValue.size() < 2 || oldValue[0] != '<') break;
    s.pairs.push_back(
        {unwrap(oldValue), unwrap(pairs.text(formatText("new_%i", i), "", kMaxValueChars))});
  }
  return s;
}

bool writeRenameSettings(const SettingsSection& section, const RenameSettings& settings) {
  if (!section.write(renamekeys::kTargetFileName, settings.targetTemplate)) return false;
  const SettingsSection pairs(section.file(), section.section() + renamekeys::kPairsSuffix);
  // The pairs replace what the section held, in one write.
  if (settings.pairs.empty()) return os::deleteProfileSection(pairs.file(), pairs.section());
  os::ProfileEntries entries;
  for (size_t i = 0; i < settings.pairs.size(); ++i) {
    const int n = static_cast<int>(i);
    entries.emplace_back(formatText("old_%i", n), "<" + settings.pairs[i].oldText + ">");
    entries.emplace_back(formatText("new_%i", n), "<" + settings.pairs[i].newText + ">");
  }
  return os::writeProfileSection(pairs.file(), pairs.section(), entries);
}

std::string applyRenamePairs(const std::string& name, const std::vector<RenamePair>& pairs,
                             std::vector<int>* counts) {
  std::string result = name;
  if (counts) counts->clear();
  for (const RenamePair& p : pairs) {
    int n = 0;
    // An empty old text (a stored "<>") would match everywhere: no change.
    if (!p.oldText.empty()) {
      std::string out;
      size_t from = 0;
      for (size_t at; (at = result.find(p.oldText, from)) != std::string::npos;) {
        out.append(result, from, at - from).append(p.newText);
        from = at + p.oldText.size();
        ++n;
      }
      out.append(result, from, std::string::npos);
      result = std::move(out);
    }
    if (counts) counts->push_back(n);
  }
  return result;
}

}  // namespace zt

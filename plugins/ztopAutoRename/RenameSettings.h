#pragma once

#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"

namespace zt {

namespace renamekeys {
// A Linux path: the target template names the whole target file.
inline constexpr SettingKey kTargetFileName{"", "targetfilename",
                                            "/srv/target/{relativedir}/{filename}"};
// The section of the replacement pairs, "<section>_oldnew".
inline constexpr char kPairsSuffix[] = "_oldnew";
}  // namespace renamekeys

// One replacement: every `oldText` in a file name becomes `newText`.
struct RenamePair {
  std::string oldText;
  std::string newText;
  bool operator==(const RenamePair&) const = default;
};

// The rename plug-in's settings as the task file holds them.
struct RenameSettings {
  std::string targetTemplate;
  std::vector<RenamePair> pairs;
};

RenameSettings readRenameSettings(const SettingsSection& section);
// The template, then the pairs section deleted and written anew. False with
// the last error set.
bool writeRenameSettings(const SettingsSection& section, const RenameSettings& settings);

// `name` with every pair applied in order, left to right and not overlapping,
// each pair on the result of the ones before; `counts` gets the number of
// replacements per pair. An empty old text changes nothing.
std::string applyRenamePairs(const std::string& name, const std::vector<RenamePair>& pairs,
                             std::vector<int>* counts = nullptr);

}  // namespace zt

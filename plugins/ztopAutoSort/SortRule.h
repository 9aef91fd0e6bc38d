#pragma once

#include <memory>
#include <string>
#include <vector>

#include "plugins/frame/SettingsSection.h"
#include "ztLib/WildcardPattern.h"

namespace zt {

namespace sortkeys {
inline constexpr SettingKey kDeleteAfterRunning{"", "deleteafterrunning", "0"};
inline constexpr SettingKey kEvenIfNotMatched{"", "evenifnotmatched", "0"};
// The keys of a rule's own section "<section>_rule_<i>".
inline constexpr char kMasks[] = "masks";
inline constexpr char kTarget[] = "target";
inline constexpr char kFinal[] = "final";
inline constexpr char kDeleteAfter[] = "delafter";
inline constexpr char kReversed[] = "reversed";
inline constexpr char kDisabled[] = "disabled";
// Sections cleared after the last rule, so that removed rules disappear.
inline constexpr int kClearedSections = 50;
}  // namespace sortkeys

// One rule of the sort plug-in: file masks matched against the whole path, a
// dynamic-name target and its flags. A value; the compiled patterns are a
// cache built on first use, so a rule is used by one thread at a time.
class SortRule {
 public:
  SortRule() = default;
  SortRule(const SortRule& other);
  SortRule& operator=(const SortRule& other);
  virtual ~SortRule() = default;

  std::vector<std::string> masks;
  std::string target;
  bool final = true;
  bool reversed = false;
  bool disabled = false;
  bool deleteAfter = false;

  // Whether the rule copies the file at `path`; with `explanation` the
  // reasons, sentence by sentence. A disabled rule still answers: callers
  // skip it themselves.
  bool Match(const std::string& path, std::string* explanation = nullptr) const;

  // The masks as the editor and the notes show them, joined with ";".
  std::string masksText() const;

 private:
  mutable std::vector<std::unique_ptr<CWildcardPattern>> patterns_;
};

// The rules and the two flags of a sort task.
struct SortSettings {
  bool deleteAfterRunning = false;
  bool evenIfNotMatched = false;
  std::vector<SortRule> rules;
};

// Replaces what `settings` held by what `section` stores: rules never double
// when settings are read twice.
void readSortSettings(const SettingsSection& section, SortSettings& settings);
// The rules, the sections after them cleared, then the flags. False with the
// last error set.
bool writeSortSettings(const SettingsSection& section, const SortSettings& settings);

// The masks of a stored "masks" value ("%^" between them), trimmed, the empty
// ones left out.
std::vector<std::string> splitStoredMasks(const std::string& stored);

// Warnings, one a line, for a ";"-separated mask text typed in the rule
// editor; "" when every mask looks right.
std::string checkRuleMasks(const std::string& text);

}  // namespace zt

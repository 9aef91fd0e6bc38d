/*
 * Holds the sort plug-in's rules and their stored form. A SortRule decides whether to copy a path
 * by compiling its masks into wildcard patterns when first needed, then combining the mask result
 * with the reversed flag; it can also build a sentence-by-sentence explanation. readSortSettings
 * and writeSortSettings move a SortSettings to and from a profile file, one section per rule, with
 * the masks joined by "%^". The reader stops at the first missing rule section, so the writer
 * clears the sections after the last rule. checkRuleMasks only produces warning text and changes
 * nothing.
 */
#include "plugins/ztopAutoSort/SortRule.h"

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

// Upper limit on the characters each text read of a rule's masks or target may return.
constexpr size_t kMaxValueChars = 16383;
constexpr char kMaskSeparator[] = "%^";
// A rule's section exists when "reversed" reads as anything but this.
constexpr int kNoRule = 101;

std::string ruleSection(const std::string& section, int index) {
  // Section "Task" with index 2 gives "Task_rule_2". The reader and writer both build names here,
  // so they agree on numbering from 0.
  return formatText("%s_rule_%i", section.c_str(), index);
}

std::string trimBlanks(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

std::string trimRightBlanks(const std::string& s) {
  const size_t last = s.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

}  // namespace

// Copies the settings but not patterns_, since a vector of unique_ptr cannot be copied. The copy
// compiles its own patterns on its first Match.
SortRule::SortRule(const SortRule& other)
    : masks(other.masks),
      target(other.target),
      final(other.final),
      reversed(other.reversed),
      disabled(other.disabled),
      deleteAfter(other.deleteAfter) {}

SortRule& SortRule::operator=(const SortRule& other) {
  if (this != &other) {
    masks = other.masks;
    target = other.target;
    final = other.final;
    reversed = other.reversed;
    disabled = other.disabled;
    deleteAfter = other.deleteAfter;
    // An emptied cache differs in size from any non-empty mask list, so the next Match recompiles
    // from the new masks.
    patterns_.clear();
  }
  return *this;
}

std::string SortRule::masksText() const {
  std::string text;
  for (size_t i = 0; i < masks.size(); ++i) text += (i ? ";" : "") + masks[i];
  return text;
}

bool SortRule::Match(const std::string& path, std::string* explanation) const {
  // The texts are made only when asked for: events match without them.
  std::string e;
  const auto add = [&](const std::string& text) {
    if (explanation) e += text;
  };
  const auto disabledText = [] {
    return std::string(
        LaGetStr("As this rule is DISABLED, the result for this rule will be IGNORED!\n"));
  };
  if (explanation) {
    e = formatText(LaGetStr("matching file %s\n"), path.c_str());
    if (disabled) e += disabledText();
  }
  // The cache is checked by count only, so masks replaced in place with the same count keep their
  // old patterns. The editor therefore reassigns the rule after changing them.
  if (patterns_.size() != masks.size()) {
    patterns_.clear();
    for (const std::string& m : masks) {
      patterns_.push_back(std::make_unique<CWildcardPattern>(m, true));
    }
  }
  bool matched = false;
  // Stops at the first mask that matches, so the explanation lists only the masks checked up to
  // that one. With no masks, matched stays false.
  for (size_t i = 0; i < masks.size() && !matched; ++i) {
    if (explanation) e += std::string("\t") + LaGetStr("Checking mask") + " " + masks[i] + ": ";
    matched = patterns_[i]->Match(path);
    if (explanation) {
      e += matched ? LaGetStr("This mask matched the file\n") : LaGetStr("Mask did not match\n");
    }
  }
  // Reversed inverts the mask result. A reversed rule with the single mask "*.tmp" does not match
  // "/a/b.txt" and therefore copies it; a rule with no masks copies only when reversed.
  const bool copies = matched != reversed;
  if (explanation) {
    if (reversed) {
      add(matched ? LaGetStr("As this is a reversed rule, this rule will NOT copy the file\n")
                  : LaGetStr("As this is a reversed rule, this rule will copy the file\n"));
    } else {
      add(matched ? LaGetStr("This rule will copy the file\n")
                  : LaGetStr("This rule will NOT copy the file\n"));
    }
    // The final-rule sentence appears only when the rule copies, because only a copying final rule
    // stops the rules after it.
    if (copies) {
      add(final ? LaGetStr("This is a final rule so any rules following this one will not be "
                           "processed.\n")
                : LaGetStr("As this is not a final rule, rules below this one will also be "
                           "processed.\n"));
    }
    if (disabled) add(disabledText());
    *explanation = e + "\n";
  }
  return copies;
}

std::vector<std::string> splitStoredMasks(const std::string& stored) {
  std::vector<std::string> masks;
  // Appending the separator ends the last mask like the others. "*.txt%^*.doc" becomes
  // "*.txt%^*.doc%^" and yields "*.txt" and "*.doc".
  const std::string all = trimBlanks(stored + kMaskSeparator);
  size_t from = 0;
  while (from < all.size()) {
    size_t to = all.find(kMaskSeparator, from);
    if (to == std::string::npos) to = all.size();
    const std::string mask = trimRightBlanks(all.substr(from, to - from));
    if (!mask.empty()) masks.push_back(mask);
    from = to + 2;
  }
  return masks;
}

void readSortSettings(const SettingsSection& section, SortSettings& settings) {
  using namespace sortkeys;
  settings.rules.clear();
  // Has no upper bound. Reading stops at the first index whose section lacks a "reversed" value,
  // so a gap in the numbering hides every later rule.
  for (int i = 0;; ++i) {
    const SettingsSection rs(section.file(), ruleSection(section.section(), i));
    if (rs.number(kReversed, kNoRule) == kNoRule) break;
    SortRule rule;
    rule.masks = splitStoredMasks(rs.text(kMasks, "", kMaxValueChars));
    rule.target = rs.text(kTarget, "", kMaxValueChars);
    rule.final = rs.flag(kFinal, false);
    // Delete-after is honoured only on a final rule, whatever the file holds.
    rule.deleteAfter = rule.final && rs.flag(kDeleteAfter, false);
    rule.reversed = rs.flag(kReversed, false);
    rule.disabled = rs.flag(kDisabled, false);
    settings.rules.push_back(std::move(rule));
  }
  settings.deleteAfterRunning = section.flag(kDeleteAfterRunning);
  settings.evenIfNotMatched = section.flag(kEvenIfNotMatched);
}

bool writeSortSettings(const SettingsSection& section, const SortSettings& settings) {
  using namespace sortkeys;
  const int count = static_cast<int>(settings.rules.size());
  for (int i = 0; i < count; ++i) {
    const SortRule& r = settings.rules[static_cast<size_t>(i)];
    std::string masks;
    for (const std::string& m : r.masks) {
      masks += (masks.empty() ? "" : kMaskSeparator) + trimBlanks(m);
    }
    const os::ProfileEntries entries = {
        {kMasks, masks},
        {kTarget, r.target},
        {kFinal, r.final ? "1" : "0"},
        {kDeleteAfter, r.final && r.deleteAfter ? "1" : "0"},
        {kReversed, r.reversed ? "1" : "0"},
        {kDisabled, r.disabled ? "1" : "0"},
    };
    // The first failed write ends the save with false, and rule sections already written stay in
    // the file.
    if (!os::writeProfileSection(section.file(), ruleSection(section.section(), i), entries)) {
      return false;
    }
  }
  // With 3 rules this deletes sections 3 to 52. Since the reader stops at the first gap, removing
  // the section right after the last rule is what ends the list.
  for (int i = count; i < count + kClearedSections; ++i) {
    if (!os::deleteProfileSection(section.file(), ruleSection(section.section(), i))) return false;
  }
  // The flags are written only after every rule section was written and the following ones
  // cleared.
  return section.writeFlag(kDeleteAfterRunning, settings.deleteAfterRunning) &&
         section.writeFlag(kEvenIfNotMatched, settings.evenIfNotMatched);
}

std::string checkRuleMasks(const std::string& text) {
  std::string warnings;
  const std::string all = trimBlanks(text);
  size_t from = 0;
  // An empty text gives no warnings. The extra visit at the position just past the end finds an
  // empty piece, which is skipped.
  while (from <= all.size() && !all.empty()) {
    size_t to = all.find(';', from);
    if (to == std::string::npos) to = all.size();
    const std::string mask = trimRightBlanks(all.substr(from, to - from));
    from = to + 1;
    if (mask.empty()) continue;
    // A mask gets at most one warning. "a.txt" has no wildcard; "x*.txt" has one but does not
    // start with "*"; "*.txt" passes.
    if (mask.find_first_of("*?") == std::string::npos) {
      warnings +=
          mask + ": " + LaGetStr("This filemask doesn't have any wildcards (* or ?)") + "\n";
    } else if (mask[0] != '*') {
      // The mask matches the whole path, so it normally starts with "*/".
      warnings += mask + ": " +
                  LaGetStr(
                      "Filemasks normally start with */, remember that a mask must match the "
                      "entire path of a file") +
                  "\n";
    }
  }
  return warnings;
}

}  // namespace zt

/*
 * Models of the three rule dialogs, with no widgets: each keeps the values its view shows and runs
 * the commands its buttons trigger. CSortRulesDlg works on a copy of the task's SortSettings. Its
 * commands hand a copy of a rule to the RuleEditor callback and take the result only when that
 * returns true; accept saves the copy with writeSortSettings. CSortRuleEditDlg loads one rule's
 * fields, asks its questions on OK, then stores the fields into the rule it refers to.
 * explainRules and CSortTestDlg run Match over the rules to show what would happen to one file
 * name.
 */
#include "plugins/ztopAutoSort/SortRulesDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {
namespace {

std::string yesNo(bool value) { return LaGetStr(value ? "Yes" : "No"); }

// The masks as the editor stores them: split at ";", blanks trimmed, the
// empty ones left out.
std::vector<std::string> splitTypedMasks(const std::string& text) {
  std::vector<std::string> masks;
  const std::string all = trim(text);
  size_t from = 0;
  while (from < all.size()) {
    size_t to = all.find(';', from);
    if (to == std::string::npos) to = all.size();
    const std::string mask = trimRight(all.substr(from, to - from));
    if (!mask.empty()) masks.push_back(mask);
    // Skips the ";". A trailing ";" ends the loop because from then equals the size, and ";;"
    // gives an empty piece that is dropped.
    from = to + 1;
  }
  return masks;
}

}  // namespace

std::string explainRules(const std::vector<SortRule>& rules, const std::string& path) {
  std::string text;
  for (const SortRule& rule : rules) {
    std::string explanation;
    // Every rule is asked, disabled ones included. A rule that does not copy adds its explanation,
    // and the loop moves on.
    const bool copies = rule.Match(path, &explanation);
    text += explanation;
    if (!copies) continue;
    // The deletion note depends only on the flags, so a disabled final rule that would copy also
    // gets it.
    if (rule.final && rule.deleteAfter) {
      text += std::string(LaGetStr("This rule deletes the original file")) + "\n";
    }
    // Only an enabled final rule that copies ends the list. With a final rule A that copies
    // followed by rule B, B is never explained; if A is disabled, B is explained too.
    if (rule.final && !rule.disabled) break;
  }
  // The results box shows lines as they are; one more line end closes them.
  return text + "\n";
}

CSortRulesDlg::CSortRulesDlg(SettingsSection section, const SortSettings& current, DialogPort& port,
                             RuleEditor editor)
    : settings(current), section_(std::move(section)), port_(port), editor_(std::move(editor)) {
  // Brings the copied flags into line at once: with delete-after-running off, even-if-not-matched
  // is cleared.
  deleteAfterRunningChanged();
}

std::array<std::string, CSortRulesDlg::kColumns> CSortRulesDlg::rowTexts(int row) const {
  const SortRule& r = settings.rules.at(static_cast<size_t>(row));
  // The "Enabled" column shows the opposite of disabled.
  return {r.masksText(), yesNo(r.final), yesNo(r.reversed), yesNo(!r.disabled), r.target};
}

void CSortRulesDlg::deleteAfterRunningChanged() {
  if (!settings.deleteAfterRunning) settings.evenIfNotMatched = false;
}

bool CSortRulesDlg::append(const SortRule& rule) {
  settings.rules.push_back(rule);
  // The new rule always lands last and becomes the selection, even when it was copied from an
  // earlier row.
  selected = rowCount() - 1;
  return true;
}

bool CSortRulesDlg::newRule() {
  // A new rule is final with the other flags clear, no masks and no target.
  SortRule rule;
  // Without an editor, or after Cancel, nothing is added.
  if (!editor_ || !editor_(rule)) return false;
  return append(rule);
}

bool CSortRulesDlg::copyRule() {
  if (!hasSelection()) return false;
  SortRule rule = settings.rules[static_cast<size_t>(selected)];
  if (!editor_ || !editor_(rule)) return false;
  return append(rule);
}

bool CSortRulesDlg::editRule() {
  if (!hasSelection()) return false;
  // The editor works on its own copy: Cancel in it leaves the rule alone.
  SortRule rule = settings.rules[static_cast<size_t>(selected)];
  if (!editor_ || !editor_(rule)) return false;
  // Assigning also drops the old rule's compiled patterns, so Match compiles the edited masks.
  settings.rules[static_cast<size_t>(selected)] = rule;
  return true;
}

bool CSortRulesDlg::removeRule(bool ctrlHeld) {
  if (!hasSelection()) return false;
  // With Ctrl held no question is asked. A No answer changes nothing.
  if (!ctrlHeld && !port_.askYesNo(LaGetStr("Are you sure you want to remove this rule?"), "",
                                   ui::MessageIcon::Question)) {
    return false;
  }
  // The selection keeps its index: removing row 1 of 3 selects what was row 2.
  settings.rules.erase(settings.rules.begin() + selected);
  // The row that now holds the position; none after the last one.
  if (selected >= rowCount()) selected = -1;
  return true;
}

bool CSortRulesDlg::moveUp() {
  if (!upEnabled()) return false;
  // The selection follows the moved rule, so repeated clicks keep moving the same rule. upEnabled
  // already rules out row 0.
  std::swap(settings.rules[static_cast<size_t>(selected)],
            settings.rules[static_cast<size_t>(selected - 1)]);
  --selected;
  return true;
}

bool CSortRulesDlg::moveDown() {
  if (!downEnabled()) return false;
  std::swap(settings.rules[static_cast<size_t>(selected)],
            settings.rules[static_cast<size_t>(selected + 1)]);
  ++selected;
  return true;
}

std::array<std::string, 3> CSortRulesDlg::menuTexts(int row) const {
  const SortRule& r = settings.rules.at(static_cast<size_t>(row));
  return {LaGetStr(r.disabled ? "Enable rule" : "Disable rule"),
          LaGetStr(r.final ? "Make Non-Final" : "Make Final"),
          LaGetStr(r.reversed ? "Make Non-Reversed" : "Make Reversed")};
}

void CSortRulesDlg::toggle(int row, int item) {
  if (row < 0 || row >= rowCount()) return;
  // Only the chosen flag changes. Turning final off here leaves deleteAfter set, but
  // writeSortSettings stores it only together with final.
  SortRule& r = settings.rules[static_cast<size_t>(row)];
  switch (item) {
    case 0:
      r.disabled = !r.disabled;
      break;
    case 1:
      r.final = !r.final;
      break;
    case 2:
      r.reversed = !r.reversed;
      break;
    default:
      break;
  }
}

bool CSortRulesDlg::search(const std::string& text) {
  // Both sides are lower-cased. Each row is searched as masks, "=", target, for example
  // "*.txt=/dest/{filename}". An empty search text matches the first row checked.
  const std::string wanted = toLowerUnicode(trim(text));
  const int count = rowCount();
  // From the row after the selection to the end, then from the top round to
  // the selection itself.
  const int start = hasSelection() ? selected + 1 : 0;
  for (int n = 0; n < count; ++n) {
    // With 4 rows and row 1 selected, this checks rows 2, 3, 0, then 1. With no rows nothing is
    // checked, and the method beeps.
    const int row = (start + n) % count;
    const SortRule& r = settings.rules[static_cast<size_t>(row)];
    if (toLowerUnicode(r.masksText() + "=" + r.target).find(wanted) != std::string::npos) {
      selected = row;
      return true;
    }
  }
  port_.beep();
  return false;
}

bool CSortRulesDlg::accept() {
  if (!nextEnabled()) return false;
  // Applied again before writing, so even-if-not-matched is never saved as on while
  // delete-after-running is off.
  deleteAfterRunningChanged();
  if (!writeSortSettings(section_, settings)) {
    // A failed write keeps the dialog open with the system's error text. Rule sections written
    // before the failure stay changed.
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

CSortRuleEditDlg::CSortRuleEditDlg(SortRule& rule, DialogPort& port)
    : masksText(rule.masksText()),
      target(rule.target),
      final(rule.final),
      deleteAfter(rule.deleteAfter),
      reversed(rule.reversed),
      disabled(rule.disabled),
      rule_(rule),
      port_(port) {
  // A rule that is not final starts with delete-after cleared, and the example is ready before the
  // view first shows it.
  finalChanged();
  updateExample();
}

void CSortRuleEditDlg::finalChanged() {
  if (!final) deleteAfter = false;
}

std::string CSortRuleEditDlg::sampleFile() { return standardSampleEvent().file; }

void CSortRuleEditDlg::updateExample() {
  // result_ is the target resolved for the standard sample event. accept quotes it when the target
  // has no file-name tag.
  result_ = resolveSample(target, LaGetStr("AutoSort"), standardSampleEvent());
  example_ = exampleLine("Copy file.txt to file", result_);
}

bool CSortRuleEditDlg::browse() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Select target directory"), templateBrowseStart(target),
                             chosen)) {
    return false;
  }
  // The chosen folder and the old target together give the new target, and the example then
  // follows the change.
  target = templateAfterBrowse(target, chosen);
  updateExample();
  return true;
}

bool CSortRuleEditDlg::accept(Focus& focus) {
  focus = Focus::kNone;
  if (!okEnabled()) return false;
  // The warnings only ask. Yes keeps the masks as typed; the default No sends the focus back to
  // them.
  const std::string warnings = checkRuleMasks(masksText);
  if (!warnings.empty() &&
      !port_.askYesNoDefaultNo(
          warnings + "\n" + LaGetStr("Are you sure you want to use these filemasks?"),
          LaGetStr("Warning: these filemask(s) may be incorrect"), ui::MessageIcon::Warning)) {
    focus = Focus::kMasks;
    return false;
  }
  // A target with neither tag names one fixed file, so every matching file would overwrite it. The
  // question shows the sample file and where it would go.
  if (target.find("{filename}") == std::string::npos &&
      target.find("{filetitle}") == std::string::npos) {
    updateExample();
    // The two paths go in as text: a "%" in them is no format.
    std::string question = LaGetStr(
        "You didn't use the {filename} or {filetitle} tag in the destination file box!\n\nThe "
        "file \"%s\"\nwould be copied to (and overwrite) the FILE \"%s\"\n\nIs this really what "
        "you want?");
    const std::string sample = sampleFile();
    const size_t first = question.find("%s");
    if (first != std::string::npos) question.replace(first, 2, sample);
    // Searching again only after the inserted sample stops a "%s" inside the sample path from
    // being taken as the second placeholder.
    const size_t second =
        question.find("%s", first == std::string::npos ? 0 : first + sample.size());
    if (second != std::string::npos) question.replace(second, 2, result_);
    if (!port_.askYesNoDefaultNo(question,
                                 LaGetStr("Warning: destination file looks like a "
                                          "directory"),
                                 ui::MessageIcon::Warning)) {
      focus = Focus::kTarget;
      return false;
    }
  }
  // The rule changes only from here on; every earlier return leaves it as it was.
  rule_.masks = splitTypedMasks(masksText);
  rule_.target = target;
  rule_.final = final;
  // Delete-after is kept only on a final rule, as the reader and writer also do.
  rule_.deleteAfter = final && deleteAfter;
  rule_.reversed = reversed;
  rule_.disabled = disabled;
  // Assigning drops the compiled patterns, which follow the new masks.
  rule_ = SortRule(rule_);
  return true;
}

// Keeps its own copy of the rules, so testing never touches the list being edited. The starting
// name is a translated dummy path.
CSortTestDlg::CSortTestDlg(std::vector<SortRule> rules)
    : fileName(LaGetStr("/DummyDirectory/dummyfile.txt")), rules_(std::move(rules)) {}

// Each Test replaces the results with a fresh run over all rules.
void CSortTestDlg::test() { results_ = explainRules(rules_, fileName); }

}  // namespace zt

#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoSort/SortRule.h"

namespace zt {

// What the rule tester shows for `path`: each rule's explanation in order,
// up to the first final rule that copies the file.
std::string explainRules(const std::vector<SortRule>& rules, const std::string& path);

// The model of the rule list (dialog 13000): a copy of the task's rules and
// flags, the selection, the enabling rules and the list's commands. Next
// writes the copy to the section; Cancel leaves the file and the caller's
// rules as they were. Owned by the view (or a test); dialog thread only.
class CSortRulesDlg {
 public:
  static constexpr int kDialogId = 13000;
  static constexpr int kColumns = 5;
  // Edits a rule in the rule editor; true for OK (the rule then holds the
  // edit).
  using RuleEditor = std::function<bool(SortRule& rule)>;

  CSortRulesDlg(SettingsSection section, const SortSettings& current, DialogPort& port,
                RuleEditor editor);

  // The edited copy; the list's rows are its rules in order.
  SortSettings settings;
  // The selected row, -1 for none.
  int selected = -1;

  // "Masks", "Final", "Reversed", "Enabled", "Target File" of row `row`.
  std::array<std::string, kColumns> rowTexts(int row) const;
  int rowCount() const { return static_cast<int>(settings.rules.size()); }

  bool nextEnabled() const { return !settings.rules.empty(); }
  bool testEnabled() const { return nextEnabled(); }
  bool editEnabled() const { return hasSelection(); }
  bool copyEnabled() const { return hasSelection(); }
  bool removeEnabled() const { return hasSelection(); }
  bool upEnabled() const { return hasSelection() && selected > 0; }
  bool downEnabled() const { return hasSelection() && selected < rowCount() - 1; }
  // "Even if none of the rules copied the file" counts only with its parent.
  bool evenIfNotMatchedEnabled() const { return settings.deleteAfterRunning; }
  void deleteAfterRunningChanged();

  // The commands; each true when the rules changed.
  bool newRule();
  bool copyRule();
  bool editRule();
  // Asks first unless `ctrlHeld`.
  bool removeRule(bool ctrlHeld);
  bool moveUp();
  bool moveDown();

  // The pop-up menu of row `row`: the three toggles' texts, in order.
  std::array<std::string, 3> menuTexts(int row) const;
  // Toggles flag `item` (0 disabled, 1 final, 2 reversed) of row `row`.
  void toggle(int row, int item);

  // ">>": selects the next row after the selection, wrapping round, whose
  // text holds `text`; beeps and gives false when none does.
  bool search(const std::string& text);

  // Next: true when the section was written and the dialog closes.
  bool accept();

 private:
  bool hasSelection() const { return selected >= 0 && selected < rowCount(); }
  bool append(const SortRule& rule);

  SettingsSection section_;
  DialogPort& port_;
  RuleEditor editor_;
};

// The model of the rule editor (dialog 13001) on one rule: its fields, the
// enabling rules, the example line and the questions of OK, which stores the
// fields into the rule. Owned by the view (or a test); dialog thread only.
class CSortRuleEditDlg {
 public:
  static constexpr int kDialogId = 13001;
  static constexpr int kMaxMaskChars = 1000;
  // Where OK puts the focus when it stays open.
  enum class Focus { kNone, kMasks, kTarget };

  CSortRuleEditDlg(SortRule& rule, DialogPort& port);

  std::string masksText;
  std::string target;
  bool final = true;
  bool deleteAfter = false;
  bool reversed = false;
  bool disabled = false;

  bool okEnabled() const { return !masksText.empty() && !target.empty(); }
  bool deleteAfterEnabled() const { return final; }
  // "Delete the original file after copy" counts only for a final rule.
  void finalChanged();
  // Run after every change of the target.
  void updateExample();
  const std::string& exampleText() const { return example_; }
  // The sample file the example copies.
  static std::string sampleFile();

  // "Browse": true when the target changed.
  bool browse();
  // OK: true when the rule took the fields and the editor closes; else
  // `focus` says where the person is sent back to.
  bool accept(Focus& focus);

 private:
  SortRule& rule_;
  DialogPort& port_;
  std::string result_;
  std::string example_;
};

// The model of the rule tester (dialog 13003): a file name and what the
// rules do with it. Owned by the view (or a test); dialog thread only.
class CSortTestDlg {
 public:
  static constexpr int kDialogId = 13003;

  explicit CSortTestDlg(std::vector<SortRule> rules);

  std::string fileName;
  // "Test": the results for the file name; the dialog stays open.
  void test();
  const std::string& results() const { return results_; }

 private:
  std::vector<SortRule> rules_;
  std::string results_;
};

}  // namespace zt

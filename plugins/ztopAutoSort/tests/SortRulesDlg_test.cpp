// The sort plug-in's dialog models on a real task file with a scripted port:
// the rule list, the rule editor and the rule tester.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoSort/SortRulesDlg.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// Base section name in the task file; the rule sections become "mainplugin_rule_N".
constexpr char kSection[] = "mainplugin";

// Sets masks, target and final; reversed, disabled and deleteAfter keep SortRule's defaults.
SortRule makeRule(std::vector<std::string> masks, std::string target, bool final = true) {
  SortRule r;
  r.masks = std::move(masks);
  r.target = std::move(target);
  r.final = final;
  return r;
}

// Rule 0 is "*.txt", rule 1 has two masks and is non-final, and rule 2 is the catch-all "*". The
// search, move and copy expectations below depend on this order.
SortSettings threeRules() {
  SortSettings s;
  s.rules = {makeRule({"*.txt"}, "/out/text/{filename}"),
             makeRule({"*.log", "*.old"}, "/out/logs/{filename}", false),
             makeRule({"*"}, "/out/Other/{filename}")};
  return s;
}

class SortRulesDlgTest : public ::testing::Test {
 protected:
  // Builds a fresh SettingsSection on the fixture's temporary file, so nothing written reaches
  // other tests.
  SettingsSection section() const { return SettingsSection(file_, kSection); }
  // A rule editor that answers OK with `edit` applied, or Cancel.
  CSortRulesDlg::RuleEditor editor(bool ok, std::function<void(SortRule&)> edit = {}) {
    // Records the rule as it arrived, then applies edit only when answering OK. The returned bool
    // tells CSortRulesDlg whether to keep the result.
    return [this, ok, edit](SortRule& r) {
      edited_.push_back(r);
      if (ok && edit) edit(r);
      return ok;
    };
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  // Scripted port: answers are consumed in order by the model's questions, while shown, texts()
  // and beeps record what the model displayed.
  test::ScriptedDialogPort port_;
  std::vector<SortRule> edited_;  // the rules the editor was opened on
};

// Next and Test need at least one rule; Edit, Copy and Remove need a selection; Up needs a row
// above the selection and Down a row below it. For example, 3 rules with row 2 selected enables Up
// but not Down.
TEST_F(SortRulesDlgTest, ButtonStatesFollowRulesAndSelection) {
  static const struct {
    int rules;
    int selected;
    bool next, edit, up, down;
  } kCases[] = {
      {0, -1, false, false, false, false}, {1, -1, true, false, false, false},
      {1, 0, true, true, false, false},    {3, 0, true, true, false, true},
      {3, 1, true, true, true, true},      {3, 2, true, true, true, false},
  };
  for (const auto& c : kCases) {
    SortSettings s = threeRules();
    // Truncates the three rules to the row's count; 0 leaves an empty list.
    s.rules.resize(static_cast<size_t>(c.rules));
    CSortRulesDlg m(section(), s, port_, editor(false));
    m.selected = c.selected;
    const std::string row = std::to_string(c.rules) + "/" + std::to_string(c.selected);
    EXPECT_EQ(m.nextEnabled(), c.next) << row;
    EXPECT_EQ(m.testEnabled(), c.next) << row;
    EXPECT_EQ(m.editEnabled(), c.edit) << row;
    EXPECT_EQ(m.copyEnabled(), c.edit) << row;
    EXPECT_EQ(m.removeEnabled(), c.edit) << row;
    EXPECT_EQ(m.upEnabled(), c.up) << row;
    EXPECT_EQ(m.downEnabled(), c.down) << row;
  }
}

// rowTexts gives the masks joined with ";", three Yes/No columns and the target. For row 1, which
// is non-final, reversed and disabled, the middle columns read No, Yes, No.
TEST_F(SortRulesDlgTest, RowTextsAndTheSecondCheckBox) {
  SortSettings s = threeRules();
  s.rules[1].reversed = true;
  s.rules[1].disabled = true;
  s.evenIfNotMatched = true;  // stored without its parent: shown cleared
  CSortRulesDlg m(section(), s, port_, editor(false));
  const std::array<std::string, 5> row1 = {"*.log;*.old", "No", "Yes", "No",
                                           "/out/logs/{filename}"};
  EXPECT_EQ(m.rowTexts(1), row1);
  // deleteAfterRunning is off, so the constructor has already cleared evenIfNotMatched, and its
  // box is enabled only while deleteAfterRunning is on.
  EXPECT_FALSE(m.settings.evenIfNotMatched);
  EXPECT_FALSE(m.evenIfNotMatchedEnabled());
  m.settings.deleteAfterRunning = true;
  EXPECT_TRUE(m.evenIfNotMatchedEnabled());
  m.settings.evenIfNotMatched = true;
  m.settings.deleteAfterRunning = false;
  // The model does not react to the flag changing by itself; deleteAfterRunningChanged must be
  // called, and it clears evenIfNotMatched.
  m.deleteAfterRunningChanged();
  EXPECT_FALSE(m.settings.evenIfNotMatched);
}

// removeRule(false) asks through the port and removes only on yes; removeRule(true) removes
// without asking.
TEST_F(SortRulesDlgTest, RemoveAsksUnlessCtrlIsHeld) {
  CSortRulesDlg m(section(), threeRules(), port_, editor(false));
  m.selected = 0;
  // The no leaves all three rows; the yes that follows removes row 0.
  port_.answers = {false};
  EXPECT_FALSE(m.removeRule(false));
  EXPECT_EQ(m.rowCount(), 3);
  port_.answers = {true};
  EXPECT_TRUE(m.removeRule(false));
  EXPECT_EQ(port_.texts(),
            (std::vector<std::string>{"Are you sure you want to remove this rule?",
                                      "Are you sure you want to remove this rule?"}));
  // The row that took the position is selected.
  EXPECT_EQ(m.selected, 0);
  EXPECT_EQ(m.settings.rules[0].masksText(), "*.log;*.old");

  // Ctrl: no question; removing the last row selects nothing.
  m.selected = 1;
  // Row 1 is the last of two rows, so no row takes its place: the selection drops to -1, which
  // disables Edit and Remove.
  EXPECT_TRUE(m.removeRule(true));
  // Still only the two earlier questions, so the Ctrl path showed nothing.
  EXPECT_EQ(port_.shown.size(), 2u);
  EXPECT_EQ(m.rowCount(), 1);
  EXPECT_EQ(m.selected, -1);
  EXPECT_FALSE(m.editEnabled());
  EXPECT_FALSE(m.removeEnabled());
}

// search trims the text, ignores case and looks in each row's masks joined by ";", then "=", then
// the target. It starts below the selection, wraps to the top and checks the selected row last. On
// a miss it beeps and keeps the selection. For example, with row 0 selected, "*.txt=" is found in
// row 0 only after rows 1 and 2 miss.
TEST_F(SortRulesDlgTest, SearchWrapsRoundAndBeepsWhenNothingMatches) {
  static const struct {
    int selected;
    const char* text;
    int found;  // -1: a beep, the selection kept
  } kCases[] = {
      {1, "text", 0},      // only above the selection: found after wrapping
      {-1, " OTHER ", 2},  // trimmed, without regard to case, in the target
      {0, "*.txt=", 0},    // masks "=" target; the selected row itself comes last
      {0, ".log;*.o", 1},  // the masks joined with ";"
      {2, "nowhere", -1},
  };
  for (const auto& c : kCases) {
    // A fresh port per row, so each beep count starts at zero.
    test::ScriptedDialogPort port;
    CSortRulesDlg m(section(), threeRules(), port, editor(false));
    m.selected = c.selected;
    EXPECT_EQ(m.search(c.text), c.found >= 0) << c.text;
    EXPECT_EQ(m.selected, c.found >= 0 ? c.found : c.selected) << c.text;
    EXPECT_EQ(port.beeps, c.found >= 0 ? 0 : 1) << c.text;
  }
}

// The stub answers OK and sets the target to "/edited/{filename}", so every new, copied or edited
// rule comes back with that target.
TEST_F(SortRulesDlgTest, NewCopyAndEditGoThroughTheEditor) {
  CSortRulesDlg m(section(), threeRules(), port_,
                  editor(true, [](SortRule& r) { r.target = "/edited/{filename}"; }));
  // New: a final rule with nothing else, appended and selected.
  EXPECT_TRUE(m.newRule());
  ASSERT_EQ(edited_.size(), 1u);
  EXPECT_TRUE(edited_[0].final);
  EXPECT_FALSE(edited_[0].reversed || edited_[0].disabled || edited_[0].deleteAfter);
  EXPECT_TRUE(edited_[0].masks.empty() && edited_[0].target.empty());
  EXPECT_EQ(m.rowCount(), 4);
  EXPECT_EQ(m.selected, 3);

  // Copy: the editor gets all of the rule, the copy goes to the end.
  m.selected = 1;
  // copyRule gives the editor a full copy of row 1, flags included, and appends the edited copy.
  // The source row keeps its old target.
  EXPECT_TRUE(m.copyRule());
  EXPECT_EQ(edited_[1].masksText(), "*.log;*.old");
  EXPECT_FALSE(edited_[1].final);
  EXPECT_EQ(m.settings.rules[4].masksText(), "*.log;*.old");
  EXPECT_EQ(m.settings.rules[4].target, "/edited/{filename}");
  EXPECT_EQ(m.settings.rules[1].target, "/out/logs/{filename}");
  EXPECT_EQ(m.selected, 4);

  // Edit changes the rule in place.
  m.selected = 0;
  // editRule changes the selected rule in place, so the row count stays at five.
  EXPECT_TRUE(m.editRule());
  EXPECT_EQ(m.settings.rules[0].target, "/edited/{filename}");
  EXPECT_EQ(m.rowCount(), 5);
}

TEST_F(SortRulesDlgTest, CancelledEditorChangesNothing) {
  // The editor alters its rule and then cancels; none of the three actions may let that alteration
  // reach settings.
  CSortRulesDlg m(section(), threeRules(), port_, [](SortRule& r) {
    r.target = "/half/typed";
    return false;
  });
  m.selected = 0;
  EXPECT_FALSE(m.newRule());
  EXPECT_FALSE(m.copyRule());
  EXPECT_FALSE(m.editRule());
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(m.settings.rules[0].target, "/out/text/{filename}");
}

// moveDown and moveUp swap the selected rule with its neighbour and move the selection with it.
// moveUp on row 0 returns false and changes nothing.
TEST_F(SortRulesDlgTest, MovesAndMenuToggles) {
  CSortRulesDlg m(section(), threeRules(), port_, editor(false));
  m.selected = 0;
  EXPECT_TRUE(m.moveDown());
  EXPECT_EQ(m.selected, 1);
  EXPECT_EQ(m.settings.rules[1].masksText(), "*.txt");
  EXPECT_TRUE(m.moveUp());
  EXPECT_TRUE(m.moveUp() == false && m.selected == 0);

  using Texts = std::array<std::string, 3>;
  // Each of the three labels names the action a toggle would take, so all three flip once toggle
  // has inverted disabled, final and reversed.
  EXPECT_EQ(m.menuTexts(0), (Texts{"Disable rule", "Make Non-Final", "Make Reversed"}));
  for (int item = 0; item < 3; ++item) m.toggle(0, item);
  EXPECT_EQ(m.menuTexts(0), (Texts{"Enable rule", "Make Final", "Make Non-Reversed"}));
  const SortRule& r = m.settings.rules[0];
  EXPECT_TRUE(r.disabled && !r.final && r.reversed);
}

// Five rules are written first, so the file differs from what the dialog starts with. After the
// dialog removes a rule and sets both flags, the file still holds the five stored rules.
TEST_F(SortRulesDlgTest, NextWritesTheCopyAndNothingElseTouchesTheCaller) {
  SortSettings stored;
  for (int i = 0; i < 5; ++i) stored.rules.push_back(makeRule({"*.a"}, "/x/{filename}"));
  ASSERT_TRUE(writeSortSettings(section(), stored));
  const SortSettings original = threeRules();
  CSortRulesDlg m(section(), original, port_, editor(false));
  m.selected = 0;
  ASSERT_TRUE(m.removeRule(true));
  m.settings.deleteAfterRunning = true;
  m.settings.evenIfNotMatched = true;
  // Until Next the file and the caller's rules stay as they were.
  EXPECT_EQ(original.rules.size(), 3u);
  SortSettings onFile;
  readSortSettings(section(), onFile);
  EXPECT_EQ(onFile.rules.size(), 5u);

  // accept writes the two remaining rules and both flags, and drops the sections beyond the new
  // count.
  ASSERT_TRUE(m.accept());
  readSortSettings(section(), onFile);
  ASSERT_EQ(onFile.rules.size(), 2u);
  EXPECT_EQ(onFile.rules[0].masksText(), "*.log;*.old");
  EXPECT_TRUE(onFile.deleteAfterRunning && onFile.evenIfNotMatched);
  // The default "gone" comes back only when the key is missing, so the section of the earlier
  // third rule must be removed.
  EXPECT_EQ(os::getProfileString(file_, "mainplugin_rule_2", "reversed", "gone"), "gone");
}

// The file's folder does not exist, so the write fails. accept returns false, so the dialog stays
// open, and exactly one error message is shown.
TEST_F(SortRulesDlgTest, NextStaysWhenTheFileCannotBeWritten) {
  const std::string blocked = dir_.file("no-such-folder/task.config");
  CSortRulesDlg m(SettingsSection(blocked, kSection), threeRules(), port_, editor(false));
  EXPECT_FALSE(m.accept());
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_EQ(port_.shown[0].icon, ui::MessageIcon::Error);
}

// The rule editor.

TEST(SortRuleEditDlg, OkAsksAboutMasksThenAboutTheTarget) {
  // accept first warns about the masks ("report" has no wildcard); a no stops with focus on the
  // masks. It then warns that the target lacks {filename} or {filetitle}, showing where a sample
  // file would go; a no stops with focus on the target. Only two yeses close the dialog and store
  // the rule.
  static const struct {
    std::vector<bool> answers;
    bool closes;
    CSortRuleEditDlg::Focus focus;
    size_t questions;
  } kCases[] = {
      {{false}, false, CSortRuleEditDlg::Focus::kMasks, 1},
      {{true, false}, false, CSortRuleEditDlg::Focus::kTarget, 2},
      {{true, true}, true, CSortRuleEditDlg::Focus::kNone, 2},
  };
  for (const auto& c : kCases) {
    test::ScriptedDialogPort port;
    port.answers.assign(c.answers.begin(), c.answers.end());
    SortRule rule;
    CSortRuleEditDlg m(rule, port);
    // "*.txt;report;; " yields two masks; the empty and blank pieces are dropped.
    m.masksText = "*.txt;report;; ";
    m.target = "/Sorted";
    m.updateExample();
    CSortRuleEditDlg::Focus focus = CSortRuleEditDlg::Focus::kNone;
    EXPECT_EQ(m.accept(focus), c.closes) << c.answers.size();
    EXPECT_EQ(focus, c.focus) << c.answers.size();
    ASSERT_EQ(port.shown.size(), c.questions);
    EXPECT_EQ(port.shown[0].text,
              "report: This filemask doesn't have any wildcards (* or ?)\n\nAre you sure you "
              "want to use these filemasks?");
    EXPECT_EQ(port.shown[0].caption, "Warning: these filemask(s) may be incorrect");
    EXPECT_EQ(port.shown[0].icon, ui::MessageIcon::Warning);
    if (c.questions > 1) {
      EXPECT_EQ(port.shown[1].text,
                "You didn't use the {filename} or {filetitle} tag in the destination file "
                "box!\n\nThe file \"/Monitor/subdir/sub/file.txt\"\nwould be copied to (and "
                "overwrite) the FILE \"/Sorted\"\n\nIs this really what you want?");
      EXPECT_EQ(port.shown[1].caption, "Warning: destination file looks like a directory");
    }
    if (c.closes) {
      EXPECT_EQ(rule.masks, (std::vector<std::string>{"*.txt", "report"}));
      EXPECT_EQ(rule.target, "/Sorted");
    } else {
      // On any refusal the rule passed in stays as it was; it is written only when accept
      // succeeds.
      EXPECT_TRUE(rule.masks.empty() && rule.target.empty()) << "stored before OK went through";
    }
  }
}

// The constructor shows the masks joined with ";", and the example renders one sample file through
// the target, with {taskname} appearing as "AutoSort".
TEST(SortRuleEditDlg, FlagsExampleAndOkState) {
  test::ScriptedDialogPort port;
  SortRule rule = makeRule({"*.txt"}, "/out/{taskname}/{filename}");
  rule.deleteAfter = true;
  CSortRuleEditDlg m(rule, port);
  EXPECT_EQ(m.masksText, "*.txt");
  EXPECT_EQ(m.exampleText(), "Copy file.txt to file /out/AutoSort/file.txt");
  EXPECT_TRUE(m.deleteAfter && m.deleteAfterEnabled() && m.okEnabled());
  // Unchecking final also unchecks "Delete the original file after copy".
  m.final = false;
  // finalChanged clears deleteAfter and disables it, matching the storage rule that only final
  // rules keep delafter.
  m.finalChanged();
  EXPECT_FALSE(m.deleteAfter);
  EXPECT_FALSE(m.deleteAfterEnabled());
  m.reversed = true;
  m.disabled = true;
  CSortRuleEditDlg::Focus focus;
  ASSERT_TRUE(m.accept(focus));  // good masks and a {filename}: no question
  EXPECT_TRUE(port.shown.empty());
  EXPECT_TRUE(!rule.final && !rule.deleteAfter && rule.reversed && rule.disabled);
  // The rule matches by its new masks, not by patterns compiled before.
  EXPECT_FALSE(rule.Match("/in/a.txt"));
  // A second accept with "*.log" must take effect in Match at once: a.txt now copies and a.log
  // does not.
  m.masksText = "*.log";
  ASSERT_TRUE(m.accept(focus));
  EXPECT_FALSE(rule.Match("/in/a.txt") == rule.Match("/in/a.log"));

  // OK is disabled while either the masks or the target is empty, and accept refuses in that
  // state.
  m.masksText.clear();
  EXPECT_FALSE(m.okEnabled());
  m.masksText = "*";
  m.target.clear();
  EXPECT_FALSE(m.okEnabled());
  EXPECT_FALSE(m.accept(focus));
}

// browse opens the folder picker at the part of the target before its first tag, or at the whole
// target when it has none. It replaces that part with the chosen folder and keeps the tags; an
// empty target gets "/{filename}" appended.
TEST(SortRuleEditDlg, BrowseKeepsTheTags) {
  static const struct {
    const char* target;
    const char* start;
    const char* chosen;
    const char* after;
  } kCases[] = {
      {"", "", "/srv/new", "/srv/new/{filename}"},
      {"/old/{relativedir}/{filename}", "/old", "/srv/new", "/srv/new/{relativedir}/{filename}"},
      {"/old/plain", "/old/plain", "/srv/new", "/srv/new"},
  };
  for (const auto& c : kCases) {
    test::ScriptedDialogPort port;
    port.folders = {c.chosen};
    SortRule rule = makeRule({"*"}, c.target);
    CSortRuleEditDlg m(rule, port);
    EXPECT_TRUE(m.browse()) << c.target;
    EXPECT_EQ(port.browseTitles.at(0), "Select target directory");
    EXPECT_EQ(port.browseStarts.at(0), c.start) << c.target;
    EXPECT_EQ(m.target, c.after) << c.target;
    EXPECT_NE(m.exampleText().find("/srv/new"), std::string::npos) << c.target;
  }
}

// The tester.

TEST(SortTestDlg, ExplainsRulesUpToTheFirstFinalCopy) {
  // The four rules cover the tester's cases: a disabled final rule, a reversed non-final rule, a
  // final rule that deletes, and a catch-all that should never be reached.
  SortRule disabledFinal = makeRule({"*.txt"}, "/a/{filename}");
  disabledFinal.disabled = true;
  SortRule deleting = makeRule({"*/in/*"}, "/b/{filename}");
  deleting.deleteAfter = true;
  SortRule reversed = makeRule({"*.tmp"}, "/c/{filename}", false);
  reversed.reversed = true;
  SortRule never = makeRule({"*"}, "/d/{filename}");
  CSortTestDlg m({disabledFinal, reversed, deleting, never});
  // Before anything is typed, the tester holds a placeholder path.
  EXPECT_EQ(m.fileName, "/DummyDirectory/dummyfile.txt");
  m.fileName = "/in/a.txt";
  // Rules are explained in the order given. The disabled rule is explained with its warnings but
  // does not stop the walk; the reversed rule copies and goes on; the first enabled final rule
  // that copies ends it, so the "*" rule is never listed. The delete note appears because that
  // last rule has deleteAfter.
  m.test();
  EXPECT_EQ(m.results(),
            "matching file /in/a.txt\n"
            "As this rule is DISABLED, the result for this rule will be IGNORED!\n"
            "\tChecking mask *.txt: This mask matched the file\n"
            "This rule will copy the file\n"
            "This is a final rule so any rules following this one will not be processed.\n"
            "As this rule is DISABLED, the result for this rule will be IGNORED!\n"
            "\n"
            "matching file /in/a.txt\n"
            "\tChecking mask *.tmp: Mask did not match\n"
            "As this is a reversed rule, this rule will copy the file\n"
            "As this is not a final rule, rules below this one will also be processed.\n"
            "\n"
            "matching file /in/a.txt\n"
            "\tChecking mask */in/*: This mask matched the file\n"
            "This rule will copy the file\n"
            "This is a final rule so any rules following this one will not be processed.\n"
            "\n"
            "This rule deletes the original file\n"
            "\n");
}

}  // namespace
}  // namespace zt

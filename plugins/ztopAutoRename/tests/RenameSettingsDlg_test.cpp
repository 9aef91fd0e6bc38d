// The rename plug-in's settings, its dialog model on a real task file with a
// scripted port, and its view offscreen.

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoRename/RenameSettingsDlg.h"
#include "plugins/ztopAutoRename/RenameSettingsView.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// Pairs are stored in this section's name plus _oldnew.
constexpr char kSection[] = "ztopAutoRename";

// Each test gets a fresh temporary folder, so the task file starts absent unless a test writes it.
class RenameSettingsTest : public ::testing::Test {
 protected:
  DialogSettings settings() const { return DialogSettings(file_, kSection); }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

// First case traced: $ to DOLLAR turns a$b$.txt into aDOLLARbDOLLAR.txt with 2 changes, then
// DOLLAR to D gives aDbD.txt with 2 more; for aaaa, aa matches at 0 and 2, giving aa; for ab, the
// search resumes after the inserted ab, so the result is abb.
TEST(RenamePairs, ReplaceInOrder) {
  static const struct {
    const char* name;
    std::vector<RenamePair> pairs;
    const char* result;
    std::vector<int> counts;
  } kCases[] = {
      {"a$b$.txt", {{"$", "DOLLAR"}, {"DOLLAR", "D"}}, "aDbD.txt", {2, 2}},
      {"aaaa", {{"aa", "a"}}, "aa", {2}},                          // not overlapping, left to right
      {"Abc.TXT", {{"a", "x"}, {"txt", "y"}}, "Abc.TXT", {0, 0}},  // case-sensitive
      {"a.txt", {{"", "x"}, {"a", ""}}, ".txt", {0, 1}},           // empty old text: no change
      {"ab", {{"a", "ab"}}, "abb", {1}},  // a replacement is not searched again
  };
  for (const auto& c : kCases) {
    std::vector<int> counts;
    EXPECT_EQ(applyRenamePairs(c.name, c.pairs, &counts), c.result) << c.name;
    EXPECT_EQ(counts, c.counts) << c.name;
  }
}

// Stored values must start with <, so old_0=a ends the list at once although old_1 follows; an
// absent new value or one of a single character reads as empty, as in the fourth case.
TEST_F(RenameSettingsTest, ReadsStoredPairs) {
  static const struct {
    const char* section;  // the _oldnew section's lines
    std::vector<RenamePair> pairs;
  } kCases[] = {
      {"old_0=<a >\nnew_0=<b>\n", {{"a ", "b"}}},
      {"old_0=a\nnew_0=<b>\nold_1=<c>\n", {}},  // no brackets: the list ends
      {"old_0=<>\nnew_0=<x>\n", {{"", "x"}}},
      {"old_0=<a>\nold_1=<b>\nnew_1=c\n", {{"a", ""}, {"b", ""}}},  // missing, then cut
      {"old_0=(a)\nnew_0=[b]\n", {}},
      {"old_0=<a)\nnew_0=[b]\n", {{"a", "b"}}},  // the ends go, whatever they are
  };
  for (const auto& c : kCases) {
    test::writeFile(file_, std::string("[") + kSection + "]\ntargetfilename=/t/{filename}\n[" +
                               kSection + "_oldnew]\n" + c.section);
    const RenameSettings s = readRenameSettings(SettingsSection(file_, kSection));
    EXPECT_EQ(s.targetTemplate, "/t/{filename}");
    EXPECT_EQ(s.pairs, c.pairs) << c.section;
  }
}

// Three stored pairs are replaced by one, so only old_0 and new_0 remain; the brackets keep the
// blanks of " a" and "b " through the round trip.
TEST_F(RenameSettingsTest, WriteReplacesThePairsSection) {
  test::writeFile(file_, std::string("[") + kSection +
                             "_oldnew]\nold_0=<1>\nnew_0=<1>\nold_1=<2>\n"
                             "new_1=<2>\nold_2=<3>\nnew_2=<3>\n");
  RenameSettings s;
  s.targetTemplate = "/t/{filename}";
  s.pairs = {{" a", "b "}};
  ASSERT_TRUE(writeRenameSettings(SettingsSection(file_, kSection), s));
  EXPECT_EQ(os::getProfileKeys(file_, std::string(kSection) + "_oldnew"),
            (std::vector<std::string>{"old_0", "new_0"}));
  const RenameSettings back = readRenameSettings(SettingsSection(file_, kSection));
  EXPECT_EQ(back.pairs, s.pairs);
  EXPECT_EQ(back.targetTemplate, s.targetTemplate);
}

// In these cases the browser starts at the part before the first brace, with trailing slashes
// dropped but a lone / kept, and the chosen folder takes its place; an empty template gains
// /{filename}.
TEST(TemplateBrowse, StartAndRewrite) {
  static const struct {
    const char* templ;
    const char* start;
    const char* chosen;
    const char* result;
  } kCases[] = {
      {"/srv/t/{relativedir}/{filename}", "/srv/t", "/data", "/data/{relativedir}/{filename}"},
      {"/srv/t{filename}", "/srv/t", "/data", "/data{filename}"},
      {"/srv/t//", "/srv/t", "/data", "/data"},
      {"", "", "/data", "/data/{filename}"},
      {"", "", "/", "/{filename}"},
      {"/{filename}", "/", "/", "/{filename}"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(templateBrowseStart(c.templ), c.start) << c.templ;
    EXPECT_EQ(templateAfterBrowse(c.templ, c.chosen), c.result) << c.templ;
  }
}

TEST_F(RenameSettingsTest, EnablingRules) {
  CRenameSettingsDlg dlg(settings(), port_);
  // With no task file yet, the template is the kTargetFileName default.
  EXPECT_EQ(dlg.fields.targetTemplate, "/srv/target/{relativedir}/{filename}");
  static const struct {
    const char* oldEdit;
    const char* newEdit;
    bool pair;
    const char* templ;
    bool add, next;
  } kCases[] = {
      {"", "", false, "/t/{filename}", false, false},  // a rename needs a pair
      {"$", "", false, "/t/{filename}", true, false}, {"", "", true, "/t/{filename}", false, true},
      {"$", "", true, "/t/{filename}", true, false},  // a half-typed pair
      {"", "x", true, "/t/{filename}", false, false}, {"", "", true, "", false, false},
  };
  for (const auto& c : kCases) {
    dlg.fields.pairs.clear();
    if (c.pair) dlg.fields.pairs.push_back({"a", "b"});
    dlg.oldEdit = c.oldEdit;
    dlg.newEdit = c.newEdit;
    dlg.fields.targetTemplate = c.templ;
    // Refresh runs as the view would; the enabling rules themselves are computed on each call.
    dlg.refresh();
    EXPECT_EQ(dlg.addEnabled(), c.add) << c.oldEdit << "|" << c.newEdit << "|" << c.templ;
    EXPECT_EQ(dlg.nextEnabled(), c.next) << c.oldEdit << "|" << c.newEdit << "|" << c.templ;
  }
}

TEST_F(RenameSettingsTest, AddRemoveExampleAndNext) {
  CRenameSettingsDlg dlg(settings(), port_);
  dlg.fields.targetTemplate = "/out/{relativedir}/{filename}";
  // The new text for # is empty, so # is deleted from names.
  for (const auto& [o, n] : std::vector<RenamePair>{{"$", "S"}, {"#", ""}, {"%", "P"}}) {
    dlg.oldEdit = o;
    dlg.newEdit = n;
    dlg.add();
  }
  EXPECT_TRUE(dlg.oldEdit.empty());
  // Traced: $ at index 0 and % at index 2 get an underscore, # at index 1 does not; replacing
  // gives S_P_file.txt, and {relativedir} becomes Subdir.
  EXPECT_EQ(dlg.originalExample(), "/srv/watched/Subdir/$_#%_file.txt");
  EXPECT_EQ(dlg.replacedExample(), "/srv/watched/Subdir/S_P_file.txt");
  EXPECT_EQ(dlg.movedExample(), "/out/Subdir/S_P_file.txt");

  // Adding leaves the selection at -1, so Remove starts disabled; row 1 is the # pair.
  EXPECT_FALSE(dlg.removeEnabled());
  dlg.selected = 1;
  ASSERT_TRUE(dlg.removeEnabled());
  dlg.remove();
  EXPECT_EQ(dlg.fields.pairs, (std::vector<RenamePair>{{"$", "S"}, {"%", "P"}}));

  // The scripted port answers the browser with /data and records where it started.
  port_.folders = {"/data"};
  ASSERT_TRUE(dlg.browse());
  EXPECT_EQ(port_.browseStarts, std::vector<std::string>{"/out"});
  EXPECT_EQ(dlg.fields.targetTemplate, "/data/{relativedir}/{filename}");

  // Accept succeeds because the edits are empty, two pairs remain and the template is set.
  ASSERT_TRUE(dlg.accept());
  const RenameSettings back = readRenameSettings(SettingsSection(file_, kSection));
  EXPECT_EQ(back.pairs, dlg.fields.pairs);
  EXPECT_EQ(back.targetTemplate, "/data/{relativedir}/{filename}");
}

// Starts from a stored x to y pair: one row, Next enabled, and Remove disabled until a row is
// selected.
TEST_F(RenameSettingsTest, ViewForwardsEditsAndButtons) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::writeFile(file_, std::string("[") + kSection + "]\ntargetfilename=/t/{filename}\n[" +
                             kSection + "_oldnew]\nold_0=<x>\nnew_0=<y>\n");
  CRenameSettingsDlg model(settings(), port_);
  RenameSettingsView view(model, port_);
  auto* list = ui::findControl<QTreeWidget>(view, 2010);
  auto* add = ui::findControl<QPushButton>(view, 2004);
  auto* remove = ui::findControl<QPushButton>(view, 2005);
  ASSERT_TRUE(list && add && remove);
  EXPECT_EQ(list->topLevelItemCount(), 1);
  EXPECT_TRUE(view.okButton()->isEnabled());
  EXPECT_FALSE(remove->isEnabled());

  // Typing $ makes a half-typed pair, which enables Add and blocks Next.
  ui::findControl<QLineEdit>(view, 2001)->setText("$");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_FALSE(view.okButton()->isEnabled());
  add->click();
  EXPECT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 2001)->text(), "");
  // The pairs are now x then $; only index 0 gets an underscore, giving x_$ before file.txt.
  EXPECT_EQ(ui::findControl<QLabel>(view, 2008)->text().toStdString(),
            "/srv/watched/Subdir/x_$file.txt");

  // Selecting row 0 sets model.selected to 0 through the selection handler, so Remove drops the x
  // pair.
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_TRUE(remove->isEnabled());
  remove->click();
  ASSERT_EQ(model.fields.pairs.size(), 1u);
  EXPECT_EQ(model.fields.pairs[0].oldText, "$");
  EXPECT_FALSE(test::renderForReview(view, "RenameSettings").empty());
}

}  // namespace
}  // namespace zt

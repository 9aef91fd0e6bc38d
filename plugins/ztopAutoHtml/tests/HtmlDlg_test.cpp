// The gallery dialog's model on a real task file with a scripted port and
// chooser, and its view offscreen.

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <deque>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoHtml/HtmlDlg.h"
#include "plugins/ztopAutoHtml/HtmlView.h"
#include "tests/support/TestSupport.h"
#include "ztLib/Directories.h"

namespace zt {
namespace {

constexpr char kSection[] = "ztopAutoHtml";

// Answers each choice from a script ("" for Cancel) and records the asks.
class ScriptedChooser : public HtmlFileChooser {
 public:
  bool choose(const std::string&, const std::string& pattern, const std::string& defaultSuffix,
              const std::string& start, std::string& chosen) override {
    // Each ask is recorded as pattern|suffix|start, the form the browse test compares against.
    asked.push_back(pattern + "|" + defaultSuffix + "|" + start);
    // An empty answer is used up and counts as Cancel; an empty script cancels too.
    if (answers.empty() || answers.front().empty()) {
      if (!answers.empty()) answers.pop_front();
      return false;
    }
    chosen = answers.front();
    answers.pop_front();
    return true;
  }
  std::deque<std::string> answers;
  std::vector<std::string> asked;
};

class HtmlDlgTest : public ::testing::Test {
 protected:
  // Each model built from this reads the same task file, so it sees what an earlier accept wrote
  // there.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  std::string value(const char* key) const {
    return os::getProfileString(file_, kSection, key, "<none>");
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
  ScriptedChooser chooser_;
};

TEST_F(HtmlDlgTest, AChosenSnippetFillsTheEmptyOnes) {
  static const struct {
    HtmlFile chosen;
    const char* path;
    const char* before[5];  // header, fixed variables, item, full size, footer
    const char* after[5];
  } kCases[] = {
      {HtmlFile::kHeader,
       "/g/blueHeader.txt",
       {"", "", "", "/mine/FullSize.txt", ""},
       {"/g/blueHeader.txt", "", "/g/blueItem.txt", "/mine/FullSize.txt", "/g/blueFooter.txt"}},
      {HtmlFile::kFullSize,
       "/g/FullSize.txt/xFullSize.txt",
       {"", "", "", "", ""},
       {"/g/Header.txt/xHeader.txt", "", "/g/Item.txt/xItem.txt", "/g/FullSize.txt/xFullSize.txt",
        "/g/Footer.txt/xFooter.txt"}},
      // A name without the kind's word fills the others with itself.
      {HtmlFile::kFooter,
       "/g/end.txt",
       {"", "", "", "", ""},
       {"/g/end.txt", "", "/g/end.txt", "/g/end.txt", "/g/end.txt"}},
      {HtmlFile::kFixedVars, "/g/vars.ini", {"", "", "", "", ""}, {"", "/g/vars.ini", "", "", ""}},
  };
  // The column order of `before` and `after`.
  const HtmlFile order[] = {HtmlFile::kHeader, HtmlFile::kFixedVars, HtmlFile::kItem,
                            HtmlFile::kFullSize, HtmlFile::kFooter};
  for (const auto& c : kCases) {
    // A fresh model per case, so the fields of one case never reach the next.
    CHtmlDlg dlg(settings(), port_);
    for (int i = 0; i < 5; ++i) dlg.field(order[i]) = c.before[i];
    chooser_.answers = {c.path};
    EXPECT_TRUE(dlg.browse(c.chosen, chooser_));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(dlg.field(order[i]), c.after[i]) << c.path << " " << i;
  }
  // Cancel changes nothing; the chooser opens at the field's file, or at the
  // shipped snippets.
  chooser_.asked.clear();
  CHtmlDlg dlg(settings(), port_);
  dlg.settings.item = "/g/blueItem.txt";
  // Two empty answers cancel both browses below.
  chooser_.answers = {"", ""};
  EXPECT_FALSE(dlg.browse(HtmlFile::kItem, chooser_));
  EXPECT_FALSE(dlg.browse(HtmlFile::kFixedVars, chooser_));
  // The item browse starts at the field's file with no default suffix. The fixed-variables field
  // is empty, so its browse starts in the plug-in's folder under the plugins directory, with the
  // ini suffix.
  EXPECT_EQ(chooser_.asked,
            (std::vector<std::string>{"*Item.txt||/g/blueItem.txt",
                                      "*.ini|ini|" + getPluginsDirectory() + "ztopAutoHtml"}));
  EXPECT_EQ(dlg.settings.item, "/g/blueItem.txt");
}

TEST_F(HtmlDlgTest, NextNeedsAllFilesAndWholeNumbers) {
  // With no section in the file yet, the model shows the defaults.
  CHtmlDlg fresh(settings(), port_);
  EXPECT_EQ(fresh.settings.index, "index.html");
  EXPECT_EQ(fresh.settings.title, "My Thumbnails");
  EXPECT_EQ(fresh.picturesPerRow.text(), "4");
  EXPECT_EQ(fresh.rowsPerPage.text(), "6");

  static const struct {
    HtmlFile empty;  // kFooter with `filled` true: none empty
    bool filled;
    const char* perRow;
    bool closes;
    const char* message;
  } kCases[] = {
      {HtmlFile::kHeader, false, "4", false, ""},
      {HtmlFile::kFixedVars, false, "4", false, ""},
      {HtmlFile::kFooter, false, "4", false, ""},
      {HtmlFile::kFooter, true, "4x", false, "Please enter an integer."},
      {HtmlFile::kFooter, true, "", false, "Please enter an integer."},
      // 0 is taken: the pages then count it as 1.
      {HtmlFile::kFooter, true, " 0 ", true, ""},
  };
  // Each case starts with all five files filled and then empties one of them, unless `filled` is
  // set.
  for (const auto& c : kCases) {
    port_.shown.clear();
    CHtmlDlg dlg(settings(), port_);
    for (HtmlFile f : {HtmlFile::kHeader, HtmlFile::kFixedVars, HtmlFile::kItem,
                       HtmlFile::kFullSize, HtmlFile::kFooter}) {
      dlg.field(f) = "/g/file";
    }
    if (!c.filled) dlg.field(c.empty).clear();
    dlg.picturesPerRow = c.perRow;
    EXPECT_EQ(dlg.accept(), c.closes) << c.perRow;
    EXPECT_EQ(port_.texts(),
              c.message[0] ? std::vector<std::string>{c.message} : std::vector<std::string>{})
        << c.perRow;
    // rpp is in the file only after an accept, because nothing before it writes the file.
    EXPECT_EQ(value("rpp"), c.closes ? "6" : "<none>");
  }
  // Only the " 0 " case was accepted, and it left the keys in writeHtmlSettings' order.
  EXPECT_EQ(os::getProfileKeys(file_, kSection),
            (std::vector<std::string>{"rpp", "tpr", "index", "fixedvars", "footer", "header",
                                      "item", "fullsize", "title"}));
  // The accepted " 0 " is stored without its blanks.
  EXPECT_EQ(value("tpr"), "0");
  EXPECT_EQ(value("title"), "My Thumbnails");
}

// A stored task confirmed with Next is written back byte for byte.
TEST_F(HtmlDlgTest, NextWritesAStoredTaskBackAsItWas) {
  // CRLF line ends and the writer's key order, so the rewrite can match byte for byte.
  const std::string task =
      "[ztopAutoHtml]\r\nrpp=3\r\ntpr=5\r\nindex=gallery.htm\r\nfixedvars=/g/vars.ini\r\n"
      "footer=/g/blueFooter.txt\r\nheader=/g/blueHeader.txt\r\nitem=/g/blueItem.txt\r\n"
      "fullsize=/g/blueFullSize.txt\r\ntitle=Trip\r\n";
  test::writeFile(file_, task);
  CHtmlDlg dlg(settings(), port_);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(HtmlDlgTest, ViewShowsTheSettingsAndBrowses) {
  // ensureApplication fails without a display platform, and the message names the offscreen one
  // the test needs.
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::writeFile(file_, "[ztopAutoHtml]\nindex=gallery.htm\ntitle=Trip\nrpp=3\ntpr=5\n");
  CHtmlDlg model(settings(), port_);
  HtmlView view(model, port_, &chooser_);
  EXPECT_EQ(view.windowTitle(), "Automatically Create HTML");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 7000)->text(), "gallery.htm");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 7007)->text(), "Trip");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 7008)->text(), "5");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 7011)->text(), "3");
  // One answer each for the header browse (7001) and the fixed-variables browse (7010).
  chooser_.answers = {"/g/blueHeader.txt", "/g/vars.ini"};
  ui::findControl<QPushButton>(view, 7001)->click();
  ui::findControl<QPushButton>(view, 7010)->click();
  static const struct {
    int id;
    const char* text;
  } kFields[] = {{7004, "/g/blueHeader.txt"},
                 {7003, "/g/blueItem.txt"},
                 {7013, "/g/blueFullSize.txt"},
                 {7006, "/g/blueFooter.txt"},
                 {7009, "/g/vars.ini"}};
  for (const auto& f : kFields) {
    EXPECT_EQ(ui::findControl<QLineEdit>(view, f.id)->text().toStdString(), f.text) << f.id;
  }
  // 7012 is the id of the button row, whose Help button the port answers by recording the page.
  ui::findControl<QPushButton>(view, 7012)->click();
  EXPECT_EQ(port_.helpPages, std::vector<std::string>{"ztopAutoHtml.html"});
  EXPECT_FALSE(test::renderForReview(view, "AutoHtml").empty());
  // Next writes the settings, so the chosen files and the 5 per row read back from the task file.
  view.okButton()->click();
  EXPECT_EQ(value("header"), "/g/blueHeader.txt");
  EXPECT_EQ(value("fixedvars"), "/g/vars.ini");
  EXPECT_EQ(value("tpr"), "5");
}

}  // namespace
}  // namespace zt

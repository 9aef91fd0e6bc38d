/*
 * Tests the desktop dialog port through a small settings dialog built as a model plus a view. The
 * view copies each edit into the model, has the model recompute its state, and redraws from it.
 * The model reaches the user only through a DialogPort, so most tests use a scripted port that
 * records help pages, browse titles and start folders, and message texts, and that hands back
 * queued tags and folders. Other tests check the real UiDialogPort: the captions and buttons of
 * its message boxes, the wait cursor behind busy guards, and a rendered picture of the dialog.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// A small dialog built the way the plug-ins build theirs: a model with the
// fields, rules, checks and writes, and a view that only shows and forwards.
struct SampleModel {
  // Reads the three settings with their defaults, then runs update so that okEnabled, status and
  // example are right before any view reads them.
  explicit SampleModel(DialogSettings s)
      : settings(std::move(s)),
        dynamic(settings.flag("usedynamicname", false)),
        templateText(settings.text("dynamictemplate", "")),
        target(settings.text("targetdirectory", "")) {
    update();
  }

  void update() {
    if (dynamic) {
      // A template counts as valid only with at least four characters and a leading '/': "/T/"
      // (three characters) fails, while "/T/{filename}" passes.
      okEnabled = templateText.size() >= 4 && templateText[0] == '/';
      status.clear();
      // The example uses "AutoSample" as the task name, so "/{taskname}/T/" shows as
      // "/AutoSample/T/" and "{filename}" becomes "file.txt", as the tag test expects.
      example = exampleLine("Copy file.txt to file ",
                            resolveSample(templateText, "AutoSample", standardSampleEvent()));
    } else {
      // In fixed-folder mode the folder check alone decides OK, and its text becomes the status
      // line, for example "Directory does not exist" for a missing "/start".
      const FolderCheck check = checkFolder(target);
      okEnabled = check.isDirectory();
      status = check.text;
      example.clear();
    }
  }

  void browse(DialogPort& port) {
    std::string chosen;
    // The target changes only when the port reports a choice, so a cancelled browse keeps the old
    // target. update runs either way.
    if (port.browseForFolder("Target directory", target, chosen)) target = chosen;
    update();
  }

  // True when the dialog may close.
  bool ok(DialogPort& port) {
    // The empty caption leaves the caption to the port; the caption test shows that UiDialogPort
    // then uses its own.
    if (!okEnabled) {
      port.showMessage("Please enter a valid target directory", "", ui::MessageIcon::Warning);
      return false;
    }
    if (!dynamic) {
      // A true result from either helper keeps the dialog open with nothing written. A relative
      // "folder" becomes an absolute path with a note, and the next OK closes the dialog.
      if (makeFieldAbsolute(target, port)) return false;
      if (offerUncPath(target, "(%s)?", "Copying to a networked drive", port)) return false;
    }
    // The writes are chained with &&, so a failed write skips the ones after it and keeps the
    // dialog open.
    return settings.writeFlag("usedynamicname", dynamic) &&
           settings.writeText("dynamictemplate", templateText) &&
           settings.writeText("targetdirectory", target);
  }

  DialogSettings settings;
  bool dynamic;
  std::string templateText;
  std::string target;
  std::string status;
  std::string example;
  bool okEnabled = false;
};

class SampleView : public ui::DialogView {
 public:
  // Lays out the controls row by row and loads the model's values into them before any signal is
  // connected, so this setup never triggers changed().
  SampleView(SampleModel& model, DialogPort& port)
      : ui::DialogView(900, "Sample Settings"), model_(model), port_(port) {
    dynamic_ = addCheckBox(1008, "Use dynamic naming for the target file");
    newIndentedRow();
    template_ = addLineEdit(1009);
    QPushButton* tag = addButton(1010, "{Select}");
    newRow();
    addLabel(1020, "Target directory");
    newRow();
    target_ = addLineEdit(1001);
    QPushButton* browse = addButton(1002, "Browse");
    newRow();
    status_ = addStatusLine(1005);
    newRow();
    example_ = addStatusLine(1012);
    addButtonRow(1000, "Help", "&Next");

    dynamic_->setChecked(model_.dynamic);
    template_->setText(QString::fromStdString(model_.templateText));
    target_->setText(QString::fromStdString(model_.target));
    // Each of the three edits writes its value into the model and then goes through changed(), so
    // the model's state and the widgets never drift apart.
    connect(dynamic_, &QCheckBox::toggled, this, [this](bool on) {
      model_.dynamic = on;
      changed();
    });
    connect(template_, &QLineEdit::textChanged, this, [this](const QString& t) {
      model_.templateText = t.toStdString();
      changed();
    });
    connect(target_, &QLineEdit::textChanged, this, [this](const QString& t) {
      model_.target = t.toStdString();
      changed();
    });
    connectTagButton(tag, template_, port_);
    connect(browse, &QPushButton::clicked, this, [this] {
      model_.browse(port_);
      // browse may replace model.target. Pushing it into the field fires textChanged, which runs
      // changed() once more.
      setIfDifferent(model_.target, target_);
    });
    connectHelpButton(helpButton(), port_, "ztSample.html");
    connect(okButton(), &QPushButton::clicked, this, [this] {
      const bool close = model_.ok(port_);
      // ok may have rewritten the target (made absolute), so the field is synced before the dialog
      // may close.
      setIfDifferent(model_.target, target_);
      if (close) accept();
    });
    refresh();
  }

 private:
  void changed() {
    model_.update();
    refresh();
  }
  void refresh() {
    template_->setEnabled(model_.dynamic);
    target_->setEnabled(!model_.dynamic);
    status_->setText(QString::fromStdString(model_.status));
    example_->setText(QString::fromStdString(model_.example));
    // OK stays enabled even when okEnabled is false, so a click always reaches model.ok, which
    // then shows the warning; the OK-flow test relies on this.
    okButton()->setEnabled(true);
  }
  static void setIfDifferent(const std::string& text, QLineEdit* edit) {
    // Comparing first avoids a setText that would emit textChanged and move the caret when nothing
    // differs.
    if (edit->text().toStdString() != text) edit->setText(QString::fromStdString(text));
  }

  SampleModel& model_;
  DialogPort& port_;
  QCheckBox* dynamic_;
  QLineEdit* template_;
  QLineEdit* target_;
  QLabel* status_;
  QLabel* example_;
};

class UiDialogPortTest : public ::testing::Test {
 protected:
  // The current directory moves into the temporary folder so that a relative "folder" typed in a
  // test resolves to the folder created here. TearDown restores it and drops the test message-box
  // handler.
  void SetUp() override {
    ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
    config_ = dir_.file("task.config");
    fs::create_directory(dir_.file("folder"));
    saved_ = fs::current_path();
    fs::current_path(dir_.path());
  }
  void TearDown() override {
    fs::current_path(saved_);
    ui::setMessageBoxHandlerForTesting({});
  }
  // Reads the line edit with that id and falls back to a label with the same id.
  std::string text(const QWidget& view, int id) const {
    if (auto* edit = ui::findControl<QLineEdit>(view, id)) return edit->text().toStdString();
    return ui::findControl<QLabel>(view, id)->text().toStdString();
  }
  void click(const QWidget& view, int id) { ui::findControl<QPushButton>(view, id)->click(); }

  test::TempDir dir_;
  std::string config_;
  fs::path saved_;
};

TEST_F(UiDialogPortTest, TagButtonPutsThePlaceholderAtTheCaret) {
  test::writeFile(config_, "[s]\nusedynamicname=1\ndynamictemplate=/T/\n");
  // Each case gives the tag the port hands back, the caret position before the click, and the
  // template and example expected afterwards. For example, "{taskname}/" at caret 1 of "/T/" gives
  // "/{taskname}/T/".
  static const struct {
    const char* tag;  // "" for no choice
    int caret;
    const char* templateAfter;
    const char* example;
  } kCases[] = {
      {"{filename}", 3, "/T/{filename}", "Copy file.txt to file /T/file.txt"},
      {"{taskname}/", 1, "/{taskname}/T/", "Copy file.txt to file /AutoSample/T/"},
      {"", 3, "/T/", "Copy file.txt to file /T/"},
  };
  for (const auto& c : kCases) {
    SampleModel model(DialogSettings(config_, "s"));
    test::ScriptedDialogPort port;
    SampleView view(model, port);
    port.tags.push_back(c.tag);
    ui::findControl<QLineEdit>(view, 1009)->setCursorPosition(c.caret);
    click(view, 1010);
    EXPECT_EQ(text(view, 1009), c.templateAfter) << c.tag;
    EXPECT_EQ(model.templateText, c.templateAfter) << c.tag;
    EXPECT_EQ(text(view, 1012), c.example) << c.tag;
    // An empty queue shows that the click asked for exactly one tag, including the empty case,
    // where the template stays "/T/".
    EXPECT_TRUE(port.tags.empty()) << c.tag;
  }
}

TEST_F(UiDialogPortTest, HelpAndBrowseButtonsGoThroughThePort) {
  test::writeFile(config_, "[s]\ntargetdirectory=/start\n");
  SampleModel model(DialogSettings(config_, "s"));
  test::ScriptedDialogPort port;
  SampleView view(model, port);
  click(view, 1000);
  EXPECT_EQ(port.helpPages, std::vector<std::string>{"ztSample.html"});

  // The first folder, "", is a cancelled browse. Both browses therefore start at "/start", because
  // the cancel left the target unchanged.
  port.folders = {"", dir_.file("folder")};
  click(view, 1002);  // cancelled
  EXPECT_EQ(text(view, 1001), "/start");
  EXPECT_EQ(text(view, 1005), "Directory does not exist");
  click(view, 1002);
  EXPECT_EQ(text(view, 1001), dir_.file("folder"));
  EXPECT_EQ(text(view, 1005), "");
  EXPECT_EQ(port.browseTitles, (std::vector<std::string>{"Target directory", "Target directory"}));
  EXPECT_EQ(port.browseStarts, (std::vector<std::string>{"/start", "/start"}));
}

TEST_F(UiDialogPortTest, OkFlowStaysUntilTheFieldIsSound) {
  const char* kInvalid = "Please enter a valid target directory";
  const char* kNote =
      "Please note that the relative path you entered has been changed to an absolute path";
  static const struct {
    // The target is typed into 1001, with "@" standing for the temporary folder. firstTexts lists
    // the messages after the first OK, closesFirst says whether that OK closes the dialog, and
    // fieldAfter is the expected field text.
    const char* target;  // typed into 1001; "@" stands for the test folder
    std::vector<std::string> firstTexts;
    bool closesFirst;
    const char* fieldAfter;
  } kCases[] = {
      {"folder", {kNote}, false, "@/folder"},
      {"@/folder", {}, true, "@/folder"},
      {"missing", {kInvalid}, false, "missing"},
      {"", {kInvalid}, false, ""},
  };
  for (const auto& c : kCases) {
    auto expand = [&](std::string s) {
      // Replaces only a leading "@" with the temporary folder's path and leaves any other text as
      // it is.
      return s.rfind("@", 0) == 0 ? dir_.path().string() + s.substr(1) : s;
    };
    test::writeFile(config_, "[s]\n");
    SampleModel model(DialogSettings(config_, "s"));
    test::ScriptedDialogPort port;
    SampleView view(model, port);
    // The view is shown so that isVisible tells whether accept() closed it.
    view.show();
    ui::findControl<QLineEdit>(view, 1001)->setText(QString::fromStdString(expand(c.target)));
    click(view, ui::kOkId);
    EXPECT_EQ(port.texts(), c.firstTexts) << c.target;
    EXPECT_EQ(view.isVisible(), !c.closesFirst) << c.target;
    EXPECT_EQ(text(view, 1001), expand(c.fieldAfter)) << c.target;
    // The "-" default tells "never written" apart from an empty target that was written.
    const bool written = DialogSettings(config_, "s").text("targetdirectory", "-") != "-";
    EXPECT_EQ(written, c.closesFirst) << c.target;
    if (c.closesFirst) continue;
    // A second OK: a fixed-up field closes now, a bad one asks again.
    click(view, ui::kOkId);
    // After the first OK, only "folder" (now absolute) and the untouched bad values remain. A
    // second OK closes the dialog exactly when the field names an existing directory.
    const bool valid = fs::is_directory(expand(c.fieldAfter));
    EXPECT_EQ(view.isVisible(), !valid) << c.target;
    // A dialog that was never accepted keeps the Rejected result.
    EXPECT_EQ(view.result(), valid ? QDialog::Accepted : QDialog::Rejected) << c.target;
    if (valid) {
      EXPECT_EQ(DialogSettings(config_, "s").text("targetdirectory", ""), expand(c.fieldAfter))
          << c.target;
    } else {
      EXPECT_EQ(port.texts().back(), kInvalid) << c.target;
    }
  }
}

TEST_F(UiDialogPortTest, BoxesCarryTheDialogsCaptionUnlessNamed) {
  struct Seen {
    std::string text, caption;
    ui::MessageIcon icon;
    ui::MessageButtons buttons;
  };
  std::vector<Seen> seen;
  ui::MessageResult answer = ui::MessageResult::Yes;
  // Records every box the port raises and answers with the current value of answer, which the test
  // changes between the two questions.
  ui::setMessageBoxHandlerForTesting([&](const std::string& text, const std::string& caption,
                                         ui::MessageIcon icon, ui::MessageButtons buttons) {
    seen.push_back({text, caption, icon, buttons});
    return answer;
  });
  // Boxes with an empty caption take the port's caption; a named caption is kept. showMessage uses
  // Ok, askYesNo uses YesNo.
  UiDialogPort port("Automatically Copy Files");
  port.showMessage("one", "", ui::MessageIcon::Warning);
  port.showMessage("two", "Own caption", ui::MessageIcon::Error);
  EXPECT_TRUE(port.askYesNo("three?", "", ui::MessageIcon::Question));
  answer = ui::MessageResult::No;
  EXPECT_FALSE(port.askYesNo("four?", "Networked", ui::MessageIcon::Question));
  ASSERT_EQ(seen.size(), 4u);
  static const struct {
    const char* text;
    const char* caption;
    ui::MessageButtons buttons;
  } kExpected[] = {
      {"one", "Automatically Copy Files", ui::MessageButtons::Ok},
      {"two", "Own caption", ui::MessageButtons::Ok},
      {"three?", "Automatically Copy Files", ui::MessageButtons::YesNo},
      {"four?", "Networked", ui::MessageButtons::YesNo},
  };
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].text, kExpected[i].text) << i;
    EXPECT_EQ(seen[i].caption, kExpected[i].caption) << i;
    EXPECT_EQ(seen[i].buttons, kExpected[i].buttons) << i;
  }
  EXPECT_EQ(seen[1].icon, ui::MessageIcon::Error);
}

// Any dialog on the desktop port shows the wait cursor while a guard counts,
// from the outermost guard to its end; with the port gone only the count is
// kept.
TEST_F(UiDialogPortTest, BusyGuardsShowTheWaitCursorWhileAPortLives) {
  // Returns -1 when no override cursor is set, otherwise the cursor's shape.
  const auto shape = [] {
    const QCursor* cursor = QApplication::overrideCursor();
    return cursor ? static_cast<int>(cursor->shape()) : -1;
  };
  {
    UiDialogPort port("Automatically Upload Files");
    EXPECT_EQ(shape(), -1);
    {
      CBusyCursor outer;
      EXPECT_EQ(shape(), Qt::WaitCursor);
      CBusyCursor inner;
      // The inner guard adds to the count without a second override cursor; one end of the
      // outermost guard removes the cursor.
      EXPECT_EQ(CBusyCursor::count(), 2);
    }
    EXPECT_EQ(shape(), -1);
    EXPECT_EQ(CBusyCursor::count(), 0);
  }
  // Without a live port, a guard still counts but sets no cursor.
  CBusyCursor busy;
  EXPECT_EQ(CBusyCursor::count(), 1);
  EXPECT_EQ(shape(), -1);
}

// Writes <build tree>/dialog-renders/SampleDialog.png for review
// (ctest -R DialogRender renders every dialog that has such a test).
TEST(DialogRender, SampleDialog) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string config = dir.file("task.config");
  test::writeFile(config,
                  "[s]\nusedynamicname=1\ndynamictemplate=/Archive/{taskname}/{filename}\n"
                  "targetdirectory=/Target\n");
  SampleModel model(DialogSettings(config, "s"));
  test::ScriptedDialogPort port;
  SampleView view(model, port);
  // Returns the path of the written PNG; an empty path means no picture was written.
  const std::string png = test::renderForReview(view, "SampleDialog");
  ASSERT_FALSE(png.empty());
  const QImage image(QString::fromStdString(png));
  ASSERT_FALSE(image.isNull()) << png;
  EXPECT_GT(image.width(), 300) << png;
  EXPECT_GT(image.height(), 100) << png;
  std::set<QRgb> colours;
  // Samples every third pixel. More than four distinct colours rules out a blank or single-colour
  // picture.
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 4u) << "an empty picture: " << png;
}

}  // namespace
}  // namespace zt

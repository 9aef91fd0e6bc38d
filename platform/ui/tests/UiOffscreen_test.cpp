/*
 * Tests the Ui functions with a real QApplication on the offscreen platform: which thread owns the
 * application, that creating it keeps the process locale, how runDialog and messageBox report
 * their endings, which button a question takes as default, and how setupMenu translates a menu
 * tree. Dialogs and message boxes block in their own event loops, so each test queues its answer
 * first, with QTimer::singleShot or whenModal, and then makes the blocking call. Calls from a
 * worker thread are expected to show nothing.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/os/processes/Executable.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/OffscreenEnvironment.h"
#include "platform/ui/tests/WhenModal.h"

namespace zt::ui {
namespace {

// Unsets LANGUAGE and points the install directory at the test catalogue before any test runs.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenEnvironment);

using zt::test::whenModal;

// The first call creates the application and the second must report it again; from a worker thread
// ensureApplication is false, and messageBox writes "caption: text" to standard error instead and
// answers Yes to a YesNo question.
TEST(UiOffscreenTest, ApplicationBelongsToTheFirstThread) {
  ASSERT_TRUE(hasDisplay());
  ASSERT_TRUE(ensureApplication());
  EXPECT_TRUE(ensureApplication());
  bool elsewhere = true;
  std::string err;
  MessageResult r = MessageResult::Cancel;
  std::thread([&] {
    elsewhere = ensureApplication();
    ::testing::internal::CaptureStderr();
    r = messageBox("from a worker", "caption", MessageIcon::Question, MessageButtons::YesNo);
    err = ::testing::internal::GetCapturedStderr();
  }).join();
  EXPECT_FALSE(elsewhere);
  EXPECT_EQ(r, MessageResult::Yes);
  EXPECT_EQ(err, "caption: from a worker\n");
}

TEST(UiOffscreenTest, ApplicationKeepsTheProcessLocale) {
  // The process locale is set before the application exists, and creating it must leave that
  // locale in place; it is put back to "C" afterwards so later tests start from the usual locale.
  ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  ASSERT_TRUE(ensureApplication());
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "de_DE.UTF-8");
  setlocale(LC_ALL, "C");
}

TEST(UiOffscreenTest, RunDialogReportsHowItEnded) {
  ASSERT_TRUE(ensureApplication());
  static const struct {
    bool accept;
    DialogResult result;
  } kCases[] = {{true, DialogResult::Accepted}, {false, DialogResult::Rejected}};
  for (const auto& c : kCases) {
    QDialog dialog;
    // A zero-delay single shot fires only once runDialog's event loop is running, and with the
    // dialog as its context it can never act on a dialog already destroyed.
    QTimer::singleShot(0, &dialog, c.accept ? &QDialog::accept : &QDialog::reject);
    EXPECT_EQ(runDialog(dialog), c.result) << c.accept;
  }
}

TEST(UiOffscreenTest, DialogOffTheApplicationThreadIsNotShown) {
  ASSERT_TRUE(ensureApplication());
  QDialog dialog;
  DialogResult result = DialogResult::Accepted;
  // runDialog from a worker thread must return NotShown, overwriting the Accepted set before.
  std::thread([&] { result = runDialog(dialog); }).join();
  EXPECT_EQ(result, DialogResult::NotShown);
}

TEST(UiOffscreenTest, MessageBoxButtonsMapToResults) {
  ASSERT_TRUE(ensureApplication());
  static const struct {
    MessageButtons buttons;
    QMessageBox::StandardButton press;  // NoButton: close with Escape
    MessageResult result;
  } kCases[] = {
      {MessageButtons::Ok, QMessageBox::Ok, MessageResult::Ok},
      {MessageButtons::Ok, QMessageBox::NoButton, MessageResult::Ok},
      {MessageButtons::OkCancel, QMessageBox::Cancel, MessageResult::Cancel},
      {MessageButtons::OkCancel, QMessageBox::NoButton, MessageResult::Cancel},
      {MessageButtons::YesNo, QMessageBox::No, MessageResult::No},
      {MessageButtons::YesNo, QMessageBox::Yes, MessageResult::Yes},
      {MessageButtons::YesNoCancel, QMessageBox::Cancel, MessageResult::Cancel},
      {MessageButtons::YesNoCancel, QMessageBox::No, MessageResult::No},
      {MessageButtons::YesNoDefaultNo, QMessageBox::Yes, MessageResult::Yes},
      {MessageButtons::YesNoDefaultNo, QMessageBox::NoButton, MessageResult::No},
  };
  // Rejecting stands for Escape: an Ok box then still reports Ok, OkCancel reports Cancel and
  // YesNoDefaultNo reports No, as the table lists.
  for (const auto& c : kCases) {
    QString shownText;
    Qt::TextFormat format = Qt::AutoText;
    whenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      shownText = box->text();
      format = box->textFormat();
      if (c.press == QMessageBox::NoButton) {
        box->reject();
      } else {
        box->button(c.press)->click();
      }
    });
    MessageResult r = messageBox("<b>a.txt</b>", "caption", MessageIcon::Question, c.buttons);
    EXPECT_EQ(r, c.result) << static_cast<int>(c.buttons) << " " << c.press;
    EXPECT_EQ(shownText.toStdString(), "<b>a.txt</b>");
    // The box shows its text as plain text, so markup in a file name such as "<b>a.txt</b>" shows
    // as written and is never rendered.
    EXPECT_EQ(format, Qt::PlainText);
  }
}

// Enter on a question whose Yes is hard to take back answers No.
TEST(UiOffscreenTest, DefaultNoQuestionHasNoAsDefault) {
  ASSERT_TRUE(ensureApplication());
  static const struct {
    MessageButtons buttons;
    bool noIsDefault;
  } kCases[] = {
      {MessageButtons::YesNoDefaultNo, true},
      {MessageButtons::YesNo, false},
  };
  for (const auto& c : kCases) {
    QMessageBox::StandardButton seen = QMessageBox::NoButton;
    whenModal([&](QWidget* w) {
      auto* box = qobject_cast<QMessageBox*>(w);
      ASSERT_NE(box, nullptr);
      // A box without a default button leaves seen at NoButton, which the YesNo case accepts as
      // not No.
      if (box->defaultButton()) seen = box->standardButton(box->defaultButton());
      box->reject();
    });
    messageBox("Remove?", "caption", MessageIcon::Warning, c.buttons);
    EXPECT_EQ(seen == QMessageBox::No, c.noIsDefault) << static_cast<int>(c.buttons);
  }
}

TEST(UiOffscreenTest, SetupMenuTranslatesActionsAndSubMenus) {
  ASSERT_TRUE(ensureApplication());
  QMenu menu;
  QAction* file = menu.addAction("&File");
  menu.addSeparator();
  QMenu* recent = menu.addMenu("Recent");
  QAction* help = recent->addAction("Help on dynamic naming");
  QAction* other = recent->addAction("Not in the catalogue");

  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(german, static_cast<locale_t>(0));
  locale_t previous = uselocale(german);
  // A null menu must be ignored without a crash.
  setupMenu(&menu);
  setupMenu(nullptr);
  uselocale(previous);
  freelocale(german);

  // The translation keeps the accelerator marker, and the texts of the sub-menu's actions are
  // translated as well as its title; a text not in the catalogue stays as it is.
  EXPECT_EQ(file->text().toStdString(), "&Datei");
  EXPECT_EQ(recent->title().toStdString(), "Zuletzt");
  EXPECT_EQ(help->text().toStdString(), "Hilfe zur dynamischen Benennung");
  EXPECT_EQ(other->text().toStdString(), "Not in the catalogue");
}

}  // namespace
}  // namespace zt::ui

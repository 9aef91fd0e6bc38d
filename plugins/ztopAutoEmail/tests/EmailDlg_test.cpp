// Dialogs 8002 and 8003 on a real task file with a scripted port, the mail
// service check against a real ztPostMan -run of a temporary installation,
// and the views offscreen.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoEmail/EmailDlg.h"
#include "plugins/ztopAutoEmail/EmailView.h"
#include "plugins/ztopAutoEmail/HyperLinkStatic.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using ui::findControl;

constexpr char kSection[] = "ztopAutoEmail";

class EmailDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service's stop event is machine-wide: this test meets only the
    // services it starts.
    setenv("ZT_OBJECT_NAMESPACE", ("emaildlg" + std::to_string(::getpid())).c_str(), 1);
  }
  void TearDown() override {
    if (service_) service_->kill();
  }
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  void writeTask(const std::string& keys) {
    test::writeFile(file_, std::string("[") + kSection + "]\n" + keys);
  }
  std::string stored(const char* key) const {
    return os::getProfileString(file_, kSection, key, "(missing)");
  }
  // A valid dialog to start the checks from.
  void writeValid(const std::string& extra = "") {
    writeTask(extra + "email=TO:a@b.cc\nsubject=s\nbody=b\n");
  }
  void mailSettings() const {
    test::writeFile(installation_.cfg() / "emailsettings.ini",
                    "[settings]\nsmtpserver=127.0.0.1\nsmtpport=1\nfrom=service@zt.test\n");
  }
  // "ztPostMan -run" of the installation, once its stop event exists.
  void startService() {
    const fs::path program =
        installation_.installProgram(test::stageDir() / "ztPostMan", "ztPostMan");
    setenv("LD_LIBRARY_PATH", test::stageDir().c_str(), 1);
    service_ =
        std::make_unique<test::PipedChild>(std::vector<std::string>{program.string(), "-run"});
    ASSERT_TRUE(test::eventually([] { return CPostManServiceCheck::serviceRunning(); }, 20000));
  }

  test::TempInstallation installation_;
  std::string file_ = installation_.taskFile();
  test::ScriptedDialogPort port_;
  std::unique_ptr<test::PipedChild> service_;
};

TEST_F(EmailDlgTest, StartsFromTheDialogsDefaults) {
  CEmailDlg dlg(settings(), port_);
  EXPECT_EQ(dlg.settings.body,
            "Hello\r\nOn computer $COMP$ the following happened:\r\n$RS$: $FP$/$FN$\r\n$DT$ "
            "$TM$\r\n");
  EXPECT_EQ(dlg.settings.combine.midMsg, std::string(22, '-'));
  EXPECT_EQ(dlg.settings.email, "TO:someone@example.com\r\nCC:someone.else@example.com");
  EXPECT_EQ(dlg.settings.subject, "[$COMP$] $RS$: $FN$");
  EXPECT_EQ(dlg.settings.encodingMethod, 5);
  EXPECT_EQ(dlg.settings.sizeLimit, 128);
  EXPECT_FALSE(dlg.settings.combine.enabled);
  EXPECT_EQ(dlg.settings.combine.period, 5);
  EXPECT_EQ(dlg.settings.combine.unit, 1);
  EXPECT_TRUE(dlg.settings.combine.variablePeriod);

  static const struct {
    const char* keys;
    bool enabled;
    int period;
    int unit;
  } kCombine[] = {
      {"combineMethod=1\n", true, 10, 0},
      {"combineMethod=3\ncombineDuration=9\n", true, 1, 1},
      {"combineMethod=5\n", true, 30, 1},
      {"combineMethod=7\n", true, 3, 2},
      // Beyond the list: the newer keys give the period.
      {"combineMethod=9\ncombineDuration=4\ncombineDurationHMS=2\n", true, 4, 2},
      {"combineEnabled=1\ncombineDuration=45\ncombineDurationHMS=0\n", true, 45, 0},
      {"combineEnabled=2\n", false, 5, 1},
  };
  for (const auto& c : kCombine) {
    writeTask(c.keys);
    CEmailDlg d(settings(), port_);
    EXPECT_EQ(d.settings.combine.enabled, c.enabled) << c.keys;
    EXPECT_EQ(d.settings.combine.period, c.period) << c.keys;
    EXPECT_EQ(d.settings.combine.unit, c.unit) << c.keys;
  }
}

TEST_F(EmailDlgTest, NextWritesTheSection) {
  CEmailDlg dlg(settings(), port_);
  dlg.settings.email = "TO:a@b.cc\r\n\r\nCC:c@d.ee\n";
  dlg.settings.emailFrom = "me@b.cc";
  dlg.settings.subject = "New: $FN$";
  dlg.settings.body = "one\r\ntwo\nthree\rfour";
  dlg.settings.attach = true;
  dlg.settings.sizeLimitEnabled = true;
  dlg.settings.sizeLimit = 512;
  dlg.settings.encodingMethod = 2;
  dlg.settings.combine.enabled = true;
  dlg.settings.combine.preMsg = "Intro\r\n";
  ASSERT_TRUE(dlg.accept()) << testing::PrintToString(port_.texts());
  EXPECT_EQ(test::readFile(file_),
            "[ztopAutoEmail]\r\nsizeLimitEnabled=1\r\nreadReceipt=0\r\nattach=1\r\nremove=0\r\n"
            "variableCombinePeriod=1\r\ncombinePerDirectory=0\r\ncombineEnabled=1\r\n"
            "sizeLimit=512\r\ncombineMax=0\r\ncombineDurationHMS=1\r\ncombineDuration=5\r\n"
            "encodingMethod=2\r\nbody=one~two~three~four\r\npreMsg=Intro~\r\npostMsg=\r\n"
            "email=TO:a@b.cc~CC:c@d.ee~\r\nemailFrom=<me@b.cc>\r\nsubject=New: $FN$\r\n"
            "midMsg=----------------------\r\nmidMsgSet=1\r\n");

  // An older combineMethod goes.
  writeValid("combineMethod=4\n");
  CEmailDlg older(settings(), port_);
  ASSERT_TRUE(older.accept());
  EXPECT_EQ(stored("combineMethod"), "(missing)");
  EXPECT_EQ(stored("combineEnabled"), "1");
  EXPECT_EQ(stored("combineDuration"), "10");
  EXPECT_EQ(stored("combineDurationHMS"), "1");
}

// A stored task confirmed with Next is written back byte for byte.
TEST_F(EmailDlgTest, NextWritesAStoredTaskBackAsItWas) {
  const std::string task =
      "[ztopAutoEmail]\r\nsizeLimitEnabled=1\r\nreadReceipt=1\r\nattach=1\r\nremove=1\r\n"
      "variableCombinePeriod=0\r\ncombinePerDirectory=1\r\ncombineEnabled=1\r\n"
      "sizeLimit=5000000000\r\ncombineMax=7\r\ncombineDurationHMS=2\r\ncombineDuration=3\r\n"
      "encodingMethod=1\r\nbody=-attach /srv/notes.txt~Dear team~$FN$ came.~\r\n"
      "preMsg=Intro~\r\npostMsg=Bye~~\r\nemail=TO:a@b.cc~@/srv/lists/night.txt\r\n"
      "emailFrom=<me@b.cc>\r\nsubject=New: $FN$\r\nmidMsg=== next ==\r\nmidMsgSet=1\r\n";
  test::writeFile(file_, task);
  CEmailDlg dlg(settings(), port_);
  ASSERT_TRUE(dlg.accept()) << testing::PrintToString(port_.texts());
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(EmailDlgTest, NextChecksInOrderAndWritesNothingOnAFailure) {
  static const struct {
    const char* keys;
    int beeps;
    std::vector<std::string> texts;
  } kCases[] = {
      {"subject=\nemailFrom=bad\n", 1, {}},
      {"body=\n", 1, {}},
      {"email=\n", 1, {}},
      {"emailFrom=not an address\nattach=1\nsizeLimitEnabled=1\nsizeLimit=0\n",
       1,
       {"The FROM email address is not valid."}},
      {"emailFrom=Me <me@b.cc>\nattach=1\nsizeLimitEnabled=1\nsizeLimit=0\nemail=bob\n",
       0,
       {"Please enter the maximum number of kilobytes for attached files"}},
      {"email=TO:a@b.cc~bob\n",
       0,
       {"Email address bob isn't valid. An address must start with \"TO:\", \"CC:\" or "
        "\"BCC:\"."}},
  };
  for (const auto& c : kCases) {
    writeValid(c.keys);
    const std::string before = test::readFile(file_);
    port_ = test::ScriptedDialogPort();
    CEmailDlg dlg(settings(), port_);
    EXPECT_FALSE(dlg.accept()) << c.keys;
    EXPECT_EQ(port_.beeps, c.beeps) << c.keys;
    EXPECT_EQ(port_.texts(), c.texts) << c.keys;
    EXPECT_EQ(test::readFile(file_), before) << c.keys;
  }
}

TEST_F(EmailDlgTest, EnablingRules) {
  CEmailDlg dlg(settings(), port_);
  static const struct {
    bool attach;
    bool limit;
    bool removeOn;
    bool limitCheckOn;
    bool kilobytesOn;
  } kCases[] = {
      {false, false, false, false, false},
      {false, true, false, false, false},
      {true, false, true, true, false},
      {true, true, true, true, true},
  };
  for (const auto& c : kCases) {
    dlg.settings.attach = c.attach;
    dlg.settings.sizeLimitEnabled = c.limit;
    EXPECT_EQ(dlg.removeEnabled(), c.removeOn) << c.attach << c.limit;
    EXPECT_EQ(dlg.sizeLimitCheckEnabled(), c.limitCheckOn) << c.attach << c.limit;
    EXPECT_EQ(dlg.sizeLimitEnabledField(), c.kilobytesOn) << c.attach << c.limit;
  }
  CCombineDlg combine(dlg.settings.combine, port_);
  EXPECT_FALSE(combine.detailsEnabled());
  combine.fields.enabled = true;
  EXPECT_TRUE(combine.detailsEnabled());
}

TEST_F(EmailDlgTest, InsertVariableMenu) {
  const std::vector<ui::MenuItem> menu = CEmailDlg::variableMenu();
  std::vector<std::string> inserted;
  int separators = 0;
  for (const ui::MenuItem& item : menu) {
    if (item.separator) {
      ++separators;
      continue;
    }
    EXPECT_NE(item.text.find('\t'), std::string::npos) << item.text;
    inserted.push_back(CEmailDlg::insertedText(item.text));
  }
  EXPECT_EQ(separators, 3);
  ASSERT_EQ(inserted.size(), 27u);
  EXPECT_EQ(inserted.front(), "$RS$");
  EXPECT_EQ(inserted[6], "%ZT_FILE%");
  EXPECT_EQ(inserted.back(), "%ZT_ORELDIR%");
}

// The check with its waits recorded: the program starts are the test's.
class ServiceCheckRun {
 public:
  explicit ServiceCheckRun(DialogPort& port, std::function<void(const std::string&)> onLaunch = {})
      : check(
            port,
            [this, onLaunch](const std::string& argument) {
              launched.push_back(argument);
              if (onLaunch) onLaunch(argument);
              return true;
            },
            [this](int ms) { sleeps.push_back(ms); }) {}
  CPostManServiceCheck check;
  std::vector<std::string> launched;
  std::vector<int> sleeps;
};

TEST_F(EmailDlgTest, ServiceCheck) {
  {
    SCOPED_TRACE("no mail settings: the hint only");
    ServiceCheckRun run(port_);
    run.check.run();
    EXPECT_EQ(port_.texts(), std::vector<std::string>{"Please configure your Email Options "
                                                      "first\n(View -> Email Settings menu)"});
    EXPECT_TRUE(run.launched.empty());
  }
  mailSettings();
  {
    SCOPED_TRACE("not running, No: nothing started");
    port_ = test::ScriptedDialogPort();
    port_.answers = {false};
    ServiceCheckRun run(port_);
    run.check.run();
    ASSERT_EQ(port_.shown.size(), 1u);
    EXPECT_EQ(port_.shown[0].text,
              "The Postman Service is not running\nDo you want to start it now?");
    EXPECT_EQ(port_.shown[0].caption, "ZTPostMan");
    EXPECT_TRUE(run.launched.empty());
  }
  {
    SCOPED_TRACE("Yes, and the service never comes");
    port_ = test::ScriptedDialogPort();
    port_.answers = {true};
    ServiceCheckRun run(port_);
    run.check.run();
    EXPECT_EQ(run.launched, (std::vector<std::string>{"-install", "-start"}));
    std::vector<int> waits = {1000, 1000};
    waits.insert(waits.end(), 10, 200);
    EXPECT_EQ(run.sleeps, waits);
    ASSERT_EQ(port_.shown.size(), 2u);
    EXPECT_EQ(port_.shown[1].text.rfind("Could not start the ZeveRev service\n", 0), 0u)
        << port_.shown[1].text;
  }
  {
    SCOPED_TRACE("Yes, and the start brings the service up");
    port_ = test::ScriptedDialogPort();
    port_.answers = {true};
    ServiceCheckRun run(port_, [this](const std::string& argument) {
      if (argument == "-start") startService();
    });
    run.check.run();
    EXPECT_EQ(port_.shown.size(), 1u) << testing::PrintToString(port_.texts());
    EXPECT_LT(run.sleeps.size(), 12u);
  }
  {
    SCOPED_TRACE("running: silent");
    port_ = test::ScriptedDialogPort();
    ServiceCheckRun run(port_);
    run.check.run();
    EXPECT_TRUE(port_.shown.empty()) << testing::PrintToString(port_.texts());
  }
  {
    SCOPED_TRACE("a killed service left its event behind: not running");
    service_->kill();
    service_.reset();
    port_ = test::ScriptedDialogPort();
    port_.answers = {false};
    ServiceCheckRun run(port_);
    run.check.run();
    EXPECT_EQ(port_.texts(),
              std::vector<std::string>{
                  "The Postman Service is not running\nDo you want to start it now?"});
  }
}

// The installed program is started with the argument as one argv element.
TEST_F(EmailDlgTest, TheServiceIsStartedFromTheInstallation) {
  const fs::path stub = installation_.inst() / "ztPostMan";
  const fs::path record = installation_.file("args");
  test::writeFile(
      stub, "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done >> '" + record.string() + "'\n");
  fs::permissions(stub, fs::perms::owner_all);
  ASSERT_TRUE(CPostManServiceCheck::launchInstalled("-install"));
  EXPECT_EQ(test::waitForFile(record), "[-install]\n");
}

TEST_F(EmailDlgTest, ViewsFollowTheModels) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  writeTask(
      "email=TO:team@example.com~CC:archive@example.com~@/srv/lists/night-shift.txt\n"
      "emailFrom=<watcher@example.com>\nattach=1\ncombineEnabled=1\ncombineDuration=10\n"
      "preMsg=These files arrived:~\n");
  CEmailDlg model(settings(), port_);
  EmailView view(model, port_);
  view.show();
  EXPECT_TRUE(findControl<QCheckBox>(view, 8011)->isEnabled());
  EXPECT_FALSE(findControl<QLineEdit>(view, 8015)->isEnabled());
  findControl<QCheckBox>(view, 8014)->click();
  EXPECT_TRUE(findControl<QLineEdit>(view, 8015)->isEnabled());
  findControl<QCheckBox>(view, 8008)->click();
  EXPECT_FALSE(findControl<QCheckBox>(view, 8011)->isEnabled());
  EXPECT_FALSE(findControl<QLineEdit>(view, 8015)->isEnabled());
  findControl<QCheckBox>(view, 8008)->click();

  // The body first; the selection goes.
  auto* body = findControl<QPlainTextEdit>(view, 8006);
  QTextCursor cursor = body->textCursor();
  cursor.setPosition(0);
  cursor.movePosition(QTextCursor::NextWord, QTextCursor::KeepAnchor);
  body->setTextCursor(cursor);
  view.insertVariable("$FN$\treport.pdf");
  EXPECT_EQ(model.settings.body.rfind("$FN$\r\nOn computer", 0), 0u) << model.settings.body;
  auto* subject = findControl<QLineEdit>(view, 8007);
  subject->setFocus();
  QApplication::processEvents();
  subject->setSelection(0, 1);
  view.insertVariable("%ZT_FILE_N%\treport.pdf");
  EXPECT_EQ(model.settings.subject, "%ZT_FILE_N%$COMP$] $RS$: $FN$");

  // The link: its target the localised help page, dark blue once clicked.
  CHyperLinkStatic* link = view.htmlLink();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->target(), installation_.inst().string() + "/plugins/html_email.html");
  EXPECT_EQ(link->toolTip().toStdString(), link->target());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(link->color(), QColor(0, 0, 255));
  std::vector<std::string> opened;
  link->setOpener([&](const std::string& target) {
    opened.push_back(target);
    return true;
  });
  const QPointF inside(2, 2);
  QMouseEvent release(QEvent::MouseButtonRelease, inside, link->mapToGlobal(inside), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(link, &release);
  EXPECT_EQ(opened, std::vector<std::string>{link->target()});
  EXPECT_EQ(link->color(), QColor(5, 34, 143));
  EXPECT_EQ(CHyperLinkStatic::colorFor(true, true), QColor(255, 0, 0));
  EXPECT_FALSE(test::renderForReview(view, "AutoEmail").empty());
  view.helpButton()->click();
  EXPECT_EQ(port_.helpPages, std::vector<std::string>{"ztopAutoEmail.html"});

  CCombineDlg combineModel(model.settings.combine, port_);
  CombineView combine(combineModel, port_);
  EXPECT_TRUE(findControl<QLineEdit>(combine, 8029)->isEnabled());
  EXPECT_EQ(findControl<QLineEdit>(combine, 8026)->text().toStdString(), "10");
  EXPECT_FALSE(test::renderForReview(combine, "AutoEmail-Combine").empty());
  findControl<QCheckBox>(combine, 8025)->click();
  EXPECT_FALSE(findControl<QPlainTextEdit>(combine, 8023)->isEnabled());
  EXPECT_FALSE(findControl<QComboBox>(combine, 8027)->isEnabled());

  view.okButton()->click();
  EXPECT_EQ(stored("subject"), "%ZT_FILE_N%$COMP$] $RS$: $FN$");
  EXPECT_EQ(stored("preMsg"), "These files arrived:~");
}

}  // namespace
}  // namespace zt

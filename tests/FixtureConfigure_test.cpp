// configure of a plug-in with no display: -1 and the settings file untouched.
// With the offscreen platform the dialog runs, and OK writes the section.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTimer>
#include <cstdlib>

#include "platform/ui/Ui.h"
#include "plugins/loader/PluginModule.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// The "; kept" comment line has to survive a write through the dialog; both tests check for it
// after configure.
const char kSettings[] = "[mainplugin]\r\ngreeting=hello\r\n; kept\r\n";

class FixtureConfigureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With none of these set, Qt has no platform to show a dialog on, which is the case the first
    // test needs; the second test sets the offscreen platform itself.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) unsetenv(name);
    ASSERT_TRUE(plugin_.load(test::pluginPath("ztFixturePlugin"))) << plugin_.errorText();
    instance_ = plugin_.newInstance(kLoadModeDesign);
    ASSERT_NE(instance_, nullptr);
    test::writeFile(config_, kSettings);
  }
  void TearDown() override {
    if (instance_) plugin_.exports().beforeUnload(instance_);
    plugin_.unload();
  }

  PluginModule plugin_;
  PluginInstance instance_ = nullptr;
  test::TempDir tmp_;
  // Declared after tmp_ because members are initialized in declaration order, so tmp_ already
  // exists when its file() is called here.
  std::string config_ = tmp_.file("task.ini");
};

TEST_F(FixtureConfigureTest, WithoutADisplayNothingIsWritten) {
  struct stat before;
  ASSERT_EQ(stat(config_.c_str(), &before), 0);
  EXPECT_EQ(plugin_.exports().configure(instance_, config_.c_str(), "mainplugin"), kPluginFailed);
  struct stat after;
  ASSERT_EQ(stat(config_.c_str(), &after), 0);
  EXPECT_EQ(test::readFile(config_), kSettings);
  // An unchanged inode rules out a rewrite that replaces the file; an unchanged mtime rules out an
  // in-place write, even one with the same content.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
  EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
}

TEST_F(FixtureConfigureTest, OffscreenDialogWritesOnOkOnly) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(ui::ensureApplication());
  static const struct {
    bool ok;
    int result;
    const char* greeting;
  } kCases[] = {{false, kPluginFailed, "hello"}, {true, kPluginDone, "changed"}};
  for (const auto& c : kCases) {
    // configure blocks in the dialog's own event loop, so this timer polls every 5 ms until the
    // dialog is the active modal widget, then stops and deletes itself; each case gets a new
    // timer. A failed ASSERT here returns only from the lambda.
    auto* timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, ok = c.ok] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      timer->stop();
      timer->deleteLater();
      ASSERT_EQ(dialog->objectName(), "IDD_FIXTURE");
      auto* edit = dialog->findChild<QLineEdit*>("IDC_GREETING");
      ASSERT_NE(edit, nullptr);
      EXPECT_EQ(edit->text().toStdString(), "hello");
      edit->setText("changed");
      ok ? dialog->accept() : dialog->reject();
    });
    timer->start();
    EXPECT_EQ(plugin_.exports().configure(instance_, config_.c_str(), "mainplugin"), c.result)
        << c.ok;
    const std::string content = test::readFile(config_);
    EXPECT_NE(content.find(std::string("greeting=") + c.greeting), std::string::npos) << content;
    EXPECT_NE(content.find("; kept"), std::string::npos) << content;
  }
}

}  // namespace
}  // namespace zt

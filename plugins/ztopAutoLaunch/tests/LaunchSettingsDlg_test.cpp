/*
 * Drives the launcher dialog offscreen against a file-backed section and a scripted port. It
 * checks what the controls show on open, how the check boxes enable the number edits, that the
 * parameters help button opens its page, and that OK writes all seven keys in their stored form.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "platform/os/files/Profile.h"
#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoLaunch/LaunchSettingsDlg.h"
#include "plugins/ztopAutoLaunch/LaunchSettingsView.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

constexpr char kSection[] = "mainplugin";

// What the dialog shows and writes: the stored quote form, flags as "1"/"0",
// numbers as whole numbers, the enabling of the two number fields.
TEST(LaunchSettingsView, ShowsEnablesAndWritesTheSection) {
  // Qt widgets need an application object; with no display, the offscreen platform supplies one.
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  // With wait=2 the box comes up unchecked. Keys left out come up with their defaults: workdir
  // "/", the extra delay on, and 5 seconds.
  test::writeFile(file, "[mainplugin]\nexe=/bin/prog\nparam=-x ~!@%ZT_FILE%~!@\nwait=2\n");
  test::ScriptedDialogPort port;
  CLaunchSettingsDlg model(DialogSettings(file, kSection), port);
  LaunchSettingsView view(model, port);
  auto* param = ui::findControl<QLineEdit>(view, 5005);
  auto* wait = ui::findControl<QCheckBox>(view, 5006);
  auto* delay = ui::findControl<QCheckBox>(view, 5007);
  auto* killSeconds = ui::findControl<QLineEdit>(view, 5008);
  auto* extraDelay = ui::findControl<QLineEdit>(view, 5010);
  ASSERT_TRUE(param && wait && delay && killSeconds && extraDelay);
  EXPECT_EQ(param->text().toStdString(), "-x \"%ZT_FILE%\"");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 5003)->text().toStdString(), "/");
  EXPECT_FALSE(wait->isChecked());
  EXPECT_FALSE(killSeconds->isEnabled());
  EXPECT_TRUE(delay->isChecked());
  EXPECT_TRUE(extraDelay->isEnabled());
  EXPECT_FALSE(test::renderForReview(view, "LaunchSettings").empty());

  wait->click();
  EXPECT_TRUE(killSeconds->isEnabled());
  killSeconds->setText("");
  // Unlike setText, insert passes the text through the validator, just as typing would.
  killSeconds->insert("90");
  delay->click();
  EXPECT_FALSE(extraDelay->isEnabled());
  param->setText("\"a b\" c");
  ui::findControl<QPushButton>(view, 5009)->click();
  EXPECT_EQ(port.helpPages, std::vector<std::string>{"ztopAutoRunBatEnv.html"});
  view.okButton()->click();
  // These are the stored values: the typed double quotes come back as ~!@, the checked box as 1,
  // the unchecked one as 0, and the untouched number as its default 5.
  static const struct {
    const char* key;
    const char* value;
  } kWritten[] = {
      {"exe", "/bin/prog"},  {"workdir", "/"},           {"param", "~!@a b~!@ c"}, {"wait", "1"},
      {"killseconds", "90"}, {"extradelayenabled", "0"}, {"extradelay", "5"},
  };
  for (const auto& w : kWritten) {
    EXPECT_EQ(os::getProfileString(file, kSection, w.key, "missing"), w.value) << w.key;
  }
}

}  // namespace
}  // namespace zt

// The HTML text control offscreen: what it paints, the hand over links, the
// click and the description with its caption.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>

#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/htmltext/DescriptionText.h"
#include "plugins/htmltext/HtmlTextCtrl.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/Caches.h"

namespace zt {
namespace {

// Two rules, two links (an application command and a URL), nested fonts inside the links, CODE and
// entities, enough to wrap several lines at 420 pixels.
constexpr char kDescription[] =
    "Copies every new or changed file into a folder.<br><hr>"
    "<b>Target folder</b>: where the copies go; it must exist.<br>"
    "<b>Replace</b>: <i>Yes!</i> overwrites a file of the same name, otherwise the file is "
    "left out and the history says so.<br><hr size=1>"
    "<font color=\"#800000\">Scripts are run by /bin/sh.</font> See "
    "<a href=\"APP:help\"><u><font color=\"blue\">the help page</font></u></a> or "
    "<a href=\"https://example.org/batch\"><u><font color=\"blue\">batch scripts</font></u></a>"
    " &bull; <code>$ZT_FILE</code> &copy; 2026";

// Integer halves: a 48 by 14 rectangle at (25, 0) gives (49, 7).
QPoint centreOf(const html::Rect& r) { return QPoint(r.x + r.width / 2, r.y + r.height / 2); }

void send(QWidget& w, QEvent::Type type, QPoint at) {
  const QPointF p(at);
  // A move reports no buttons held; a release reports the left button as both the button and the
  // held buttons.
  QMouseEvent event(type, p, w.mapToGlobal(p), Qt::LeftButton,
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

TEST(HtmlTextCtrlTest, PaintsTheLayoutAndFollowsLinks) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  CHtmlTextCtrl ctrl;
  std::vector<std::string> clicked;
  // The opener records each target and reports success; there is no fallback.
  ctrl.setLinks(CHyperlinkCtrl(
      [&](const std::string& t) {
        clicked.push_back(t);
        return true;
      },
      nullptr));
  // Registered as "HELP" while the text says "APP:help"; the names are compared without case.
  ctrl.links().addAppCommand("HELP", [&] { clicked.push_back("help command"); });
  ctrl.setText(kDescription);
  ctrl.resize(420, 260);
  ctrl.show();
  // Lets the show and resize take effect before the layout is read.
  QApplication::processEvents();

  const html::DisplayList list = ctrl.currentLayout();
  ASSERT_EQ(list.linkTargets.size(), 2u);
  EXPECT_EQ(list.rules.size(), 2u);
  for (const html::Run& run : list.runs) {
    EXPECT_LE(run.box.x + run.box.width, 420 - 4 + 6) << run.text;  // a blank may end a line
  }

  // Light yellow where nothing is drawn; the rule in the text colour.
  const QImage image = ctrl.grab().toImage();
  // The bottom-right corner, where the text does not reach.
  EXPECT_EQ(image.pixelColor(418, 258), QColor(255, 255, 224));
  const html::Rect rule = list.rules[0].box;
  // The rule takes the style's text colour, which comes from the palette's WindowText.
  EXPECT_EQ(image.pixelColor(rule.x + 10, rule.y), ctrl.palette().color(QPalette::WindowText));

  EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);
  send(ctrl, QEvent::MouseMove, centreOf(list.linkRects[0]));
  EXPECT_EQ(ctrl.cursor().shape(), Qt::PointingHandCursor);
  send(ctrl, QEvent::MouseMove, QPoint(418, 258));
  EXPECT_EQ(ctrl.cursor().shape(), Qt::ArrowCursor);

  send(ctrl, QEvent::MouseButtonRelease, centreOf(list.linkRects[0]));
  send(ctrl, QEvent::MouseButtonRelease, centreOf(list.linkRects.back()));
  send(ctrl, QEvent::MouseButtonRelease, QPoint(418, 258));
  // The APP target runs the command without the opener; the URL's target, recorded in quotes as
  // written, reaches the opener without them; the empty corner adds nothing.
  EXPECT_EQ(clicked, (std::vector<std::string>{"help command", "https://example.org/batch"}));
  EXPECT_FALSE(test::renderForReview(ctrl, "HtmlTextCtrl").empty());
}

TEST(HtmlTextCtrlTest, ADescriptionMayNameTheCaption) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("d.qh");
  test::writeFile(file, ";c\nThe title\n<b>text</b>\n");
  QDialog dialog;
  dialog.setWindowTitle("Caption");
  // Parented to the dialog, so window() is the dialog whose caption setDescription may change.
  auto* ctrl = new CHtmlTextCtrl(&dialog);
  ctrl->setDescription(file, false);
  // Without the caption flag the text still loses its comment and title lines, and the caption
  // stays.
  EXPECT_EQ(ctrl->text(), "<b>text</b> ");
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Caption");
  ctrl->setDescription(file, true);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "The title");
  // A missing file shows its name under a bold "File Not Found!".
  ctrl->setDescription(dir.file("gone.qh"), true);
  // Given a size because it was never shown; the layout fits the present width and height.
  ctrl->resize(400, 60);
  const html::DisplayList list = ctrl->currentLayout();
  ASSERT_GE(list.runs.size(), 2u);
  EXPECT_EQ(list.runs[0].text, "File Not Found!");
  EXPECT_TRUE(list.runs[0].font.bold);
  EXPECT_EQ(list.runs[1].text, dir.file("gone.qh"));
  EXPECT_EQ(dialog.windowTitle().toStdString(), "File not found");
  // Drops the descriptions cached here so they do not reach later tests.
  clearCachesForTesting();
}

}  // namespace
}  // namespace zt

/*
 * Implements the scripted dialog port and the input and render helpers for dialog tests. Each
 * question, folder browse and tag menu takes the front of its script deque. A missing answer is a
 * non-fatal test failure and answers No or nothing. Messages and help pages are only recorded.
 * typeKeys and pressKey send press and release events straight to a widget, and renderForReview
 * grabs a widget offscreen and saves it with its title painted above.
 */
#include "plugins/dialogframe/tests/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QWidget>
#include <filesystem>

#include "platform/ui/Ui.h"
#include "tests/support/TestSupport.h"

namespace zt::test {

void ScriptedDialogPort::showMessage(const std::string& text, const std::string& caption,
                                     ui::MessageIcon icon) {
  shown.push_back({false, text, caption, icon});
}

bool ScriptedDialogPort::askYesNo(const std::string& text, const std::string& caption,
                                  ui::MessageIcon icon) {
  // The question is recorded before its answer is looked up, so it appears in `shown` even when
  // unscripted.
  shown.push_back({true, text, caption, icon});
  if (answers.empty()) {
    ADD_FAILURE() << "unscripted question: " << text;
    return false;
  }
  const bool yes = answers.front();
  answers.pop_front();
  return yes;
}

bool ScriptedDialogPort::browseForFolder(const std::string& title, const std::string& initial,
                                         std::string& chosen) {
  browseTitles.push_back(title);
  browseStarts.push_back(initial);
  if (folders.empty()) {
    ADD_FAILURE() << "unscripted folder browser: " << title;
    return false;
  }
  const std::string folder = folders.front();
  folders.pop_front();
  // An empty scripted folder stands for Cancel; its title and start folder were already recorded
  // and the entry is used up.
  if (folder.empty()) return false;
  chosen = folder;
  return true;
}

bool ScriptedDialogPort::chooseTag(std::string& placeholder) {
  if (tags.empty()) {
    ADD_FAILURE() << "unscripted tag menu";
    return false;
  }
  const std::string tag = tags.front();
  tags.pop_front();
  // An empty tag means no choice, and it is still taken from the script.
  if (tag.empty()) return false;
  placeholder = tag;
  return true;
}

void ScriptedDialogPort::openHelp(const std::string& fileName, HelpFailure) {
  helpPages.push_back(fileName);
}

void typeKeys(QWidget* widget, const std::string& text) {
  widget->setFocus();
  for (const QChar c : QString::fromStdString(text)) {
    // Letters and digits carry their key code; the text is what is typed.
    const int key = c.isLetterOrNumber() && c.unicode() < 128 ? c.toUpper().unicode()
                                                              : static_cast<int>(Qt::Key_unknown);
    // Shift is set only for upper-case characters, so "A" is sent as key A with Shift.
    const Qt::KeyboardModifiers shift = c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier;
    QKeyEvent press(QEvent::KeyPress, key, shift, QString(c));
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, shift, QString(c));
    QApplication::sendEvent(widget, &release);
  }
}

void pressKey(QWidget* widget, int key, int modifiers) {
  widget->setFocus();
  const auto mods = static_cast<Qt::KeyboardModifiers>(modifiers);
  QKeyEvent press(QEvent::KeyPress, key, mods);
  QApplication::sendEvent(widget, &press);
  QKeyEvent release(QEvent::KeyRelease, key, mods);
  QApplication::sendEvent(widget, &release);
}

std::vector<std::string> ScriptedDialogPort::texts() const {
  std::vector<std::string> out;
  for (const Shown& s : shown) out.push_back(s.text);
  return out;
}

std::string renderForReview(QWidget& widget, const std::string& name) {
  if (!ui::ensureApplication()) {
    ADD_FAILURE() << "no application object: run under QT_QPA_PLATFORM=offscreen";
    return "";
  }
  const std::filesystem::path folder = buildDir() / "dialog-renders";
  std::error_code ec;
  // A failure to create the folder is not reported here; the save below reports it when the file
  // cannot be written.
  std::filesystem::create_directories(folder, ec);
  const std::string path = (folder / (name + ".png")).string();
  // The earlier visibility is kept so that a hidden widget is hidden again after the grab.
  const bool wasVisible = widget.isVisible();
  widget.adjustSize();
  widget.show();
  // Lets the newly shown widget lay out and paint before it is grabbed.
  QApplication::processEvents();
  // Offscreen windows have no frame: the caption is drawn above the content so
  // that a reviewer sees it too.
  const QPixmap content = widget.grab();
  const QFontMetrics metrics(widget.font());
  // The caption bar is one line of the widget's font plus 8 pixels high, and the image is that
  // much taller than the grab.
  const int bar = metrics.height() + 8;
  QImage image(content.width(), content.height() + bar, QImage::Format_RGB32);
  // A slightly darker window colour sets the bar apart from the content drawn below it.
  image.fill(widget.palette().color(QPalette::Window).darker(115));
  QPainter painter(&image);
  painter.setFont(widget.font());
  painter.setPen(widget.palette().color(QPalette::WindowText));
  // The title is inset 6 pixels on each side and centred vertically in the bar.
  painter.drawText(QRect(6, 0, content.width() - 12, bar), Qt::AlignVCenter | Qt::AlignLeft,
                   widget.windowTitle());
  painter.drawPixmap(0, bar, content);
  painter.end();
  const bool saved = image.save(QString::fromStdString(path), "PNG");
  if (!wasVisible) widget.hide();
  // Hidden again before this check, so a failed save still leaves the widget as it was.
  if (!saved) {
    ADD_FAILURE() << "could not write " << path;
    return "";
  }
  return path;
}

}  // namespace zt::test

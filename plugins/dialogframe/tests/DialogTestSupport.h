#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"

class QWidget;

namespace zt::test {

// A dialog port that answers from a script and records what the model showed,
// for model tests without a display and for views driven offscreen. A question
// or a menu that has no scripted answer fails the test and answers No/nothing.
class ScriptedDialogPort : public DialogPort {
 public:
  struct Shown {
    bool question = false;
    std::string text;
    std::string caption;
    ui::MessageIcon icon = ui::MessageIcon::Information;
  };

  void showMessage(const std::string& text, const std::string& caption,
                   ui::MessageIcon icon) override;
  bool askYesNo(const std::string& text, const std::string& caption, ui::MessageIcon icon) override;
  bool browseForFolder(const std::string& title, const std::string& initial,
                       std::string& chosen) override;
  bool chooseTag(std::string& placeholder) override;
  void openHelp(const std::string& fileName, HelpFailure failure) override;
  void beep() override { ++beeps; }

  // The texts of everything shown, in order.
  std::vector<std::string> texts() const;

  // Script: Yes (true) or No per question; "" per browse for Cancel; "" per
  // tag menu for no choice.
  std::deque<bool> answers;
  std::deque<std::string> folders;
  std::deque<std::string> tags;

  // Record.
  std::vector<Shown> shown;
  std::vector<std::string> browseTitles;
  std::vector<std::string> browseStarts;
  std::vector<std::string> helpPages;
  int beeps = 0;
};

// The control `id` of a view; null, and a test failure, when it has none.
template <class T>
T* control(const QWidget& view, int id) {
  T* c = ui::findControl<T>(view, id);
  EXPECT_TRUE(c) << id;
  return c;
}
inline bool enabled(const QWidget& view, int id) { return control<QWidget>(view, id)->isEnabled(); }

// Keys as a person types them into `widget`, which gets the focus first:
// one key press and release per character of `text` (UTF-8).
void typeKeys(QWidget* widget, const std::string& text);
// One key, such as Qt::Key_Home or Qt::Key_Backspace, with `modifiers`
// (Qt::KeyboardModifiers as an int).
void pressKey(QWidget* widget, int key, int modifiers = 0);

// Renders `widget` (shown offscreen for the moment) into
// <build tree>/dialog-renders/<name>.png for a reviewer and returns the path;
// "" with a test failure when it could not be written.
std::string renderForReview(QWidget& widget, const std::string& name);

}  // namespace zt::test

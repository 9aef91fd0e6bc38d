#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/Export.h"
#include "platform/ui/NumberText.h"

class QBoxLayout;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QVBoxLayout;

namespace zt::ui {

// The standard ids of the OK and Cancel buttons.
constexpr int kOkId = 1;
constexpr int kCancelId = 2;

// The object name that carries control id `id` ("1008"), so that tests find
// the controls of a dialog by their ids.
ZT_PLATFORM_API QString controlName(int id);

template <class T>
T* findControl(const QWidget& dialog, int id) {
  return dialog.findChild<T*>(controlName(id));
}

// Makes `list` a report list with the column `headers`: whole rows are chosen,
// one at a time, nothing is edited in place, grid lines, one line a row, no
// row numbers, and the last column takes the room left.
ZT_PLATFORM_API void setUpReportList(QTableWidget* list, const QStringList& headers);

// The base of the plug-ins' dialog views: a modal dialog laid out as rows of
// controls from top to bottom. Each control gets its id as object name and its
// text through LaGetStr; labels show plain text only, since status lines carry
// file names. The view only shows and forwards; its model decides. Owned by
// the code that runs it; application thread only.
class ZT_PLATFORM_API DialogView : public QDialog {
 public:
  DialogView(int dialogId, const std::string& caption, QWidget* parent = nullptr);
  ~DialogView() override;

  // Starts a new row; the controls added next go into it from left to right.
  void newRow();
  // A row indented below the check box that governs it.
  void newIndentedRow();

  QLabel* addLabel(int id, const std::string& text);
  // A label for texts from outside (paths, errors): not translated, wrapped.
  QLabel* addStatusLine(int id);
  QCheckBox* addCheckBox(int id, const std::string& text);
  QLineEdit* addLineEdit(int id);
  QPushButton* addButton(int id, const std::string& text);
  // Items translated, in order; the index is the stored value.
  QComboBox* addComboBox(int id, const std::vector<std::string>& items);
  void addStretch();
  // A control of another kind (a list, a table), made with this view as its
  // parent; it gets id `id` as its name and takes the row's spare width.
  template <class T>
  T* addControl(int id) {
    T* control = new T(this);
    placeControl(id, control);
    return control;
  }

  // The last row: Help (when `helpId` is not 0) at the left, Cancel and OK
  // (id kOkId) at the right. Cancel rejects at once; OK only sends clicked(),
  // so that the model decides whether the dialog closes. OK is the default
  // button.
  void addButtonRow(int helpId, const std::string& helpText, const std::string& okText);
  QPushButton* okButton() const { return ok_; }
  QPushButton* helpButton() const { return help_; }

  // Field bindings between a control and a field of the view's model, which
  // outlives the view: the control shows the field at once, and each change
  // the user makes is written to the field before `changed` runs.
  void bind(QCheckBox* box, bool& field, std::function<void()> changed = {});
  void bind(QLineEdit* edit, std::string& field, std::function<void()> changed = {});
  // The field is the index of the chosen item; a value outside the list shows
  // no item.
  void bind(QComboBox* combo, int& field, std::function<void()> changed = {});
  // The same for an enumeration whose values are the items' indexes.
  template <class Enum>
  requires std::is_enum_v<Enum>
  void bind(QComboBox* combo, Enum& field, std::function<void()> changed = {}) {
    bindIndex(
        combo, [&field] { return static_cast<int>(field); },
        [&field](int index) { field = static_cast<Enum>(index); }, std::move(changed));
  }
  // The field is the value of the chosen item: `values` (the model's list,
  // which may change; the view then refills the items and shows the fields)
  // in the items' order. A value none has shows no item.
  void bind(QComboBox* combo, std::string& field, const std::vector<std::string>& values,
            std::function<void()> changed = {});
  // The same for a number: the field is the value of the chosen item.
  void bind(QComboBox* combo, int& field, const std::vector<int>& values,
            std::function<void()> changed = {});
  // A number in an edit: the field takes the typed text's value
  // (typedNumber); the edit is set only when its text has another value.
  void bind(QLineEdit* edit, int& field, std::function<void()> changed = {});
  void bind(QLineEdit* edit, NumberText& number, std::function<void()> changed = {});
  // One of the radio buttons that choose a field's value: checked while the
  // field is `value`; a click makes it so.
  void bind(QRadioButton* button, int& field, int value, std::function<void()> changed = {});
  // A password field: what is typed shows as dots, and a stored secret is
  // never put into the edit. While nothing was typed the edit stays empty,
  // says that a password is stored, and the field keeps the secret; the
  // first key typed starts a new one in its place.
  void bindSecret(QLineEdit* edit, std::string& field, std::function<void()> changed = {});
  // A limit on what is typed into `edit`, as Windows sets one: a longer text
  // that the edit is given (a stored value) is shown and kept whole, and may
  // be edited within its own length.
  void limitTyping(QLineEdit* edit, int maxChars);
  // Shows the bound fields again after the model changed them. An edit's text
  // is set only when it differs, so that its caret stays; what is shown this
  // way is not written back and runs no `changed`.
  void showFields();

 private:
  void placeControl(int id, QWidget* control);
  void bindIndex(QComboBox* combo, std::function<int()> get, std::function<void(int)> set,
                 std::function<void()> changed);
  QBoxLayout* currentRow();
  std::vector<std::function<void()>> showers_;  // one per binding
  bool showing_ = false;                        // inside showFields

  QVBoxLayout* rows_;
  QBoxLayout* row_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* help_ = nullptr;
};

// Puts `text` at the caret of `edit` (in place of a selection) and gives the
// edit the focus, as choosing a tag from the tag menu does.
ZT_PLATFORM_API void insertAtCaret(QLineEdit* edit, const std::string& text);

}  // namespace zt::ui

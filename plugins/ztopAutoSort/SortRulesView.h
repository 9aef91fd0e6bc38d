#pragma once

#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/ztopAutoSort/SortRulesDlg.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace zt {

// The Qt view of the rule list: shows the model's rows and states and
// forwards every command to it; keeps its size and place under
// "ztopAutoSort". Owned by configure (or a test) with the model and the
// port, which outlive it; application thread only.
class SortRulesView : public ui::DialogView {
 public:
  SortRulesView(CSortRulesDlg& model, DialogPort& port);
  ~SortRulesView() override;

  // Fills the list from the model and selects its selected row.
  void showRules();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void refresh();
  void popupMenu(const QPoint& at);
  void runTester();

  CSortRulesDlg& model_;
  DialogPort& port_;
  QTableWidget* list_;
  QPushButton* new_;
  QPushButton* edit_;
  QPushButton* copy_;
  QPushButton* up_;
  QPushButton* down_;
  QPushButton* remove_;
  QCheckBox* evenIfNotMatched_;
  QLineEdit* search_;
  QPushButton* test_;
  bool filling_ = false;
};

// The Qt view of the rule editor; its model stores into the rule on OK.
class SortRuleEditView : public ui::DialogView {
 public:
  SortRuleEditView(CSortRuleEditDlg& model, DialogPort& port, QWidget* parent = nullptr);

 private:
  void refresh();

  CSortRuleEditDlg& model_;
  QLineEdit* masks_;
  QLineEdit* target_;
  QLabel* example_;
  QCheckBox* deleteAfter_;
};

// The Qt view of the rule tester; "Test" shows the results and stays open.
class SortTestView : public ui::DialogView {
 public:
  explicit SortTestView(CSortTestDlg& model, QWidget* parent = nullptr);

 private:
  CSortTestDlg& model_;
  QPlainTextEdit* results_;
};

// configure's dialog on `section` of `file`, starting from `settings`: 0
// when Next wrote the section (`settings` then holds what was written), -1
// on Cancel or when no dialog can be shown (nothing written or changed).
int runSortRulesDialog(const std::string& file, const std::string& section, SortSettings& settings);

}  // namespace zt

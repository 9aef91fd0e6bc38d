#pragma once

#include <QComboBox>
#include <QString>

#include "plugins/ztopMultiPlugin/MCCombo.h"

class QStandardItemModel;
class QTreeView;

namespace zt {

// The multi-column combo box: a drop-down list whose rows show the columns
// of a CMCTable side by side, in the font of each row's format, and whose
// closed field shows "column 0 - column 1". The table belongs to the dialog
// model and outlives the combo; application thread only.
class CMCComboBox : public QComboBox {
 public:
  explicit CMCComboBox(QWidget* parent = nullptr);

  // Shows the rows of `table` and fits the columns and the drop-down.
  void showTable(CMCTable& table);
  // What the closed field shows, before eliding.
  QString closedText() const;
  // The font a row is drawn in.
  QFont rowFont(const CMCFormat* format) const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const CMCTable* table_ = nullptr;
  QStandardItemModel* model_;
  QTreeView* view_;
};

}  // namespace zt

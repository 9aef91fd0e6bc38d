#include "plugins/ztopMultiPlugin/MCComboBox.h"

#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTreeView>
#include <algorithm>

namespace zt {
namespace {

// Cells are drawn two pixels in from the sides of their column.
constexpr int kCellMargin = 2;
// The widest a column may be, in average characters: wider texts are elided
// and shown whole as the cell's tooltip, so that one long description does
// not stretch the list across the screen.
constexpr int kMaxColumnChars = 72;

Qt::Alignment alignmentOf(int alignment) {
  if (alignment == CMCColumn::Centre) return Qt::AlignHCenter | Qt::AlignVCenter;
  if (alignment == CMCColumn::Right) return Qt::AlignRight | Qt::AlignVCenter;
  return Qt::AlignLeft | Qt::AlignVCenter;
}

}  // namespace

CMCComboBox::CMCComboBox(QWidget* parent)
    : QComboBox(parent), model_(new QStandardItemModel(this)), view_(new QTreeView(this)) {
  view_->setHeaderHidden(true);
  view_->setRootIsDecorated(false);
  view_->setItemsExpandable(false);
  view_->setUniformRowHeights(false);
  view_->setAllColumnsShowFocus(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  // A list of at most 12 rows with a scroll bar: styles that open a combo as
  // a menu (Fusion among them) show every row, ignore the count and turn the
  // view's scroll bar off.
  setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  setModel(model_);
  setView(view_);
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setMaxVisibleItems(12);
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(30);
}

QFont CMCComboBox::rowFont(const CMCFormat* format) const {
  QFont f = font();
  if (format) {
    f.setBold(format->bold);
    f.setItalic(format->italic);
    f.setUnderline(format->underline);
    f.setStrikeOut(format->strikeOut);
  }
  return f;
}

void CMCComboBox::showTable(CMCTable& table) {
  table_ = &table;
  model_->clear();
  model_->setColumnCount(static_cast<int>(table.columnCount()));
  for (size_t r = 0; r < table.rowCount(); ++r) {
    const CMCRow& row = *table.GetRow(static_cast<int>(r));
    const CMCFormat* format = table.formatFor(row);
    QList<QStandardItem*> items;
    for (size_t c = 0; c < table.columnCount(); ++c) {
      const CMCValue* cell = row.cellIfAny(c);
      auto* item = new QStandardItem(QString::fromStdString(cell ? cell->displayText() : ""));
      item->setFont(rowFont(format));
      item->setTextAlignment(alignmentOf(table.column(c).alignment));
      if (format && format->background) item->setBackground(QColor::fromRgb(*format->background));
      if (format && format->foreground) item->setForeground(QColor::fromRgb(*format->foreground));
      item->setEditable(false);
      if (!row.enabled) item->setEnabled(false);
      items.append(item);
    }
    model_->appendRow(items);
  }
  // The columns as wide as their widest cell; the drop-down as wide as the
  // widest row, with room for the scroll bar and the frame.
  const int extra = style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                    2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
  table.AutoSizeColumns(
      [this](const std::string& text, const CMCFormat* format) {
        return QFontMetrics(rowFont(format)).horizontalAdvance(QString::fromStdString(text)) +
               2 * kCellMargin;
      },
      fontMetrics().averageCharWidth(), extra);
  // Each column as wide as the view draws its widest cell (its own margins
  // included), up to the bound; what does not fit is elided, whole in the
  // tooltip.
  const int bound = fontMetrics().averageCharWidth() * kMaxColumnChars;
  int total = extra;
  for (size_t c = 0; c < table.columnCount(); ++c) {
    const int column = static_cast<int>(c);
    const QAbstractItemView* list = view_;  // QTreeView hides this one
    const int wanted = std::max(table.drawnWidth(c), list->sizeHintForColumn(column));
    const int drawn = std::min(wanted, bound);
    view_->setColumnWidth(column, drawn);
    total += drawn;
    for (int r = 0; r < model_->rowCount(); ++r) {
      QStandardItem* item = model_->item(r, column);
      if (item && view_->sizeHintForIndex(item->index()).width() > drawn) {
        item->setToolTip(item->text());
      }
    }
  }
  view_->setMinimumWidth(total);
  view_->setTextElideMode(Qt::ElideRight);
  setCurrentIndex(-1);
}

QString CMCComboBox::closedText() const {
  const CMCRow* row = table_ ? table_->GetRow(currentIndex()) : nullptr;
  return row ? QString::fromStdString(table_->closedText(*row)) : QString();
}

void CMCComboBox::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionComboBox option;
  initStyleOption(&option);
  option.currentText.clear();
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  const QRect field =
      style()
          ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this)
          .adjusted(kCellMargin, 0, -kCellMargin, 0);
  const CMCRow* row = table_ ? table_->GetRow(currentIndex()) : nullptr;
  if (row && table_->formatSelectionField) painter.setFont(rowFont(table_->formatFor(*row)));
  const QString text =
      painter.fontMetrics().elidedText(closedText(), Qt::ElideRight, field.width());
  painter.drawText(field, Qt::AlignLeft | Qt::AlignVCenter, text);
}

}  // namespace zt

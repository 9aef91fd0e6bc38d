/*
 * Tests the multi-column combo's model and widget. They cover value display and sort texts,
 * conditional formats and which format a row takes, and column auto-sizing against a fake measure.
 * They also cover the Qt combo box that shows a table, with bold and disabled rows and a long
 * scrolling list. The widget tests need a Qt application and fail without an offscreen platform.
 */
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>
#include <string>

#include "platform/ui/Ui.h"
#include "plugins/ztopMultiPlugin/MCCombo.h"
#include "plugins/ztopMultiPlugin/MCComboBox.h"

namespace zt {
namespace {

TEST(MCComboTest, ValuesHaveTheirDisplayAndSortTexts) {
  // 2026-03-04 05:06:07, read in TZ=UTC.
  const os::DateTime when = os::dateTimeFromLocal(2026, 3, 4, 5, 6, 7, 0);
  // Integers sort as ten zero-padded digits after any sign, and reals as a right-aligned
  // fixed-point text. Dates sort as year, month and day digits, and times as hour, minute and
  // second digits.
  static const struct {
    CMCValue value;
    const char* display;
    const char* sort;
  } kCases[] = {
      {CMCValue(), "", ""},
      {CMCValue::text("Copy"), "Copy", "Copy"},
      {CMCValue::integer(15), "15", "0000000015"},
      {CMCValue::integer(-15), "-15", "-0000000015"},
      {CMCValue::longInteger(7), "7", "0000000007"},
      {CMCValue::real(2.5), "2.500000", "        2.5000000000"},
      {CMCValue::dateTime(CMCValue::Date, when), nullptr, "20260304"},
      {CMCValue::dateTime(CMCValue::Time, when), nullptr, "050607"},
      {CMCValue::dateTime(CMCValue::DateAndTime, when), nullptr, "20260304050607"},
      {CMCValue::boolean(true), "1", "1"},
      {CMCValue::boolean(false), "0", "0"},
  };
  for (const auto& c : kCases) {
    // A null display skips the display check, so the date and time rows test only their sort text.
    if (c.display) {
      EXPECT_EQ(c.value.displayText(), c.display) << c.sort;
    }
    EXPECT_EQ(c.value.sortText(), c.sort) << c.sort;
  }
  // Setting text on a value of another kind turns it into a text value.
  CMCValue v = CMCValue::integer(3);
  v.SetText("now text");
  EXPECT_EQ(v.kind(), CMCValue::Text);
}

TEST(MCComboTest, FormatsApplyByTheirComparison) {
  static const struct {
    int comparison;
    int cell;
    bool applies;
  } kCases[] = {
      {CMCFormat::Equal, 10, true},          {CMCFormat::Equal, 11, false},
      {CMCFormat::Different, 11, true},      {CMCFormat::Greater, 11, true},
      {CMCFormat::Greater, 10, false},       {CMCFormat::Less, 9, true},
      {CMCFormat::GreaterOrEqual, 10, true}, {CMCFormat::LessOrEqual, 10, true},
      {CMCFormat::LessOrEqual, 11, false},   {CMCFormat::Between, 15, true},
      {CMCFormat::Between, 20, true},        {CMCFormat::Between, 25, false},
      {CMCFormat::Outside, 25, true},        {CMCFormat::Outside, 15, false},
      {CMCFormat::Contains, 210, true},  // "0000000210" holds "021"
      {CMCFormat::NotContains, 5, true},     {CMCFormat::Default, 10, false},
  };
  // Every case compares against 10 and 20. Between and Outside use both values, and 20 itself
  // counts as between.
  for (const auto& c : kCases) {
    CMCFormat f;
    f.comparison = c.comparison;
    f.value1 = CMCValue::integer(10);
    f.value2 = CMCValue::integer(20);
    // Contains takes a text value in place of the number 10.
    if (c.comparison == CMCFormat::Contains) f.value1 = CMCValue::text("021");
    EXPECT_EQ(f.appliesTo(CMCValue::integer(c.cell)), c.applies) << c.comparison << " " << c.cell;
  }
  // A format whose value was never set applies to no cell, not even as Different.
  CMCFormat noValue;
  noValue.comparison = CMCFormat::Different;
  EXPECT_FALSE(noValue.appliesTo(CMCValue::text("x")));
}

// The first applying format wins, a default one stands in for none, and a
// row without the cell compares as empty.
TEST(MCComboTest, RowsTakeTheFirstApplyingFormatOrTheDefault) {
  CMCTable table;
  table.AddColumn(CMCColumn::Left);
  table.AddColumn(CMCColumn::Left);
  CMCFormat& plain = table.AddFormat("plain", 0, CMCFormat::Default, {});
  CMCFormat& bold = table.AddFormat("boldfornew", 0, CMCFormat::Equal, CMCValue::text("New"));
  bold.SetBold(true);
  table.AddFormat("second", 0, CMCFormat::Contains, CMCValue::text("e"));
  CMCFormat& missing = table.AddFormat("missing", 3, CMCFormat::Equal, CMCValue::text(""));
  CMCRow newRow;
  newRow.SetText(0, "New");
  // The Default format comes first and the later Contains "e" format would also match "New", yet
  // the Equal format wins. A Default format never applies by comparison, and the first one that
  // applies is taken.
  EXPECT_EQ(table.formatFor(newRow), &bold);
  CMCRow task;
  task.SetText(0, "nightly");
  EXPECT_EQ(table.formatFor(task), &missing);  // column 3 is empty, as is ""
  // A table with no formats gives a row no format at all.
  CMCTable none;
  none.AddColumn(CMCColumn::Left);
  EXPECT_EQ(none.formatFor(task), nullptr);
  (void)plain;
}

TEST(MCComboTest, AutoSizeFitsTheColumnsToTheWidestCells) {
  CMCTable table;
  table.AddColumn(CMCColumn::Left).autoWidth = true;
  table.AddColumn(CMCColumn::Left).fixedWidth = 50;
  table.AddColumn(CMCColumn::Right).autoWidth = true;
  table.AddFormat("bold", 0, CMCFormat::Equal, CMCValue::text("New")).SetBold(true);
  for (auto [a, c] : {std::pair{"New", "a long description"}, std::pair{"nightly", "short"}}) {
    CMCRow row;
    row.SetText(0, a);
    row.SetText(2, c);
    table.AddRow(std::move(row));
  }
  // 10 px a character, 12 in bold.
  auto measure = [](const std::string& text, const CMCFormat* f) {
    // Bold follows the format of the cell's row, so every cell of the "New" row measures at 12 px
    // a character.
    return static_cast<int>(text.size()) * (f && f->bold ? 12 : 10);
  };
  // Each auto-sized column gets 4 added to its widest cell. In column 2, "a long description" has
  // 18 characters in bold, giving 18 × 12 + 4 = 220, which is wider than "short" at 54. The fixed
  // column keeps its 50.
  const int dropped = table.AutoSizeColumns(measure, 4, 20);
  EXPECT_EQ(table.drawnWidth(0), 74);  // "nightly" 70 + 4; "New" in bold 36 + 4
  EXPECT_EQ(table.drawnWidth(1), 50);
  EXPECT_EQ(table.drawnWidth(2), 220);  // bold: its row's format
  EXPECT_EQ(dropped, -1 + 40 + 50 + 220 + 20);
}

TEST(MCComboTest, TheComboShowsBothColumnsClosedAndNewRowsBold) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  CMCTable table;
  table.AddColumn(CMCColumn::Left).autoWidth = true;
  table.AddColumn(CMCColumn::Left).autoWidth = true;
  table.setSecondDisplayColumn(1);
  table.AddFormat("boldfornew", 0, CMCFormat::Equal, CMCValue::text("New")).SetBold(true);
  CMCRow task;
  task.SetText(0, "nightly");
  task.SetText(1, "Copies the night's files");
  table.AddRow(std::move(task));
  CMCRow plugin;
  plugin.SetText(0, "New");
  plugin.SetText(1, "Zip files");
  // A disabled row is still listed, and its items come out not enabled.
  plugin.enabled = false;
  table.AddRow(std::move(plugin));
  CMCComboBox combo;
  combo.showTable(table);
  ASSERT_EQ(combo.count(), 2);
  combo.setCurrentIndex(0);
  EXPECT_EQ(combo.closedText(), "nightly - Copies the night's files");
  auto* model = dynamic_cast<QStandardItemModel*>(combo.model());
  ASSERT_NE(model, nullptr);
  EXPECT_FALSE(model->item(0, 0)->font().bold());
  // The bold format of the "New" row reaches both of its cells.
  EXPECT_TRUE(model->item(1, 0)->font().bold());
  EXPECT_TRUE(model->item(1, 1)->font().bold());
  EXPECT_FALSE(model->item(1, 0)->isEnabled());
  // The open list is at least as wide as the table's drawn columns together.
  EXPECT_GE(combo.view()->minimumWidth(), table.drawnWidth(0) + table.drawnWidth(1));
}

// 36 rows, one with a description of 3,000 characters: the list opens with
// 12 rows and a scroll bar, short descriptions whole, the long one elided
// within a bound and whole in its tooltip.
TEST(MCComboTest, ALongListScrollsAndALongDescriptionIsElided) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  CMCTable table;
  table.AddColumn(CMCColumn::Left).autoWidth = true;
  table.AddColumn(CMCColumn::Left).autoWidth = true;
  table.setSecondDisplayColumn(1);
  table.AddFormat("boldfornew", 0, CMCFormat::Equal, CMCValue::text("New")).SetBold(true);
  // "Copies " plus 2993 characters makes 3000 characters, in row 7 only. Odd rows are "New" and so
  // bold.
  const std::string longText = "Copies " + std::string(2993, 'x');
  for (int i = 0; i < 36; ++i) {
    CMCRow row;
    row.SetText(0, i % 2 ? "New" : "task" + std::to_string(i));
    row.SetText(1,
                i == 7 ? longText : "Upload the files of folder " + std::to_string(i) + " whole");
    table.AddRow(std::move(row));
  }
  CMCComboBox combo;
  combo.showTable(table);
  combo.show();
  combo.showPopup();
  QApplication::processEvents();
  QAbstractItemView* list = combo.view();
  ASSERT_TRUE(list->isVisible());
  const int rowHeight = list->sizeHintForRow(0);
  ASSERT_GT(rowHeight, 0);
  // The viewport must be between 11 and 13 rows high, about the 12 rows the list opens with.
  EXPECT_LE(list->viewport()->height(), rowHeight * 13) << list->viewport()->height();
  EXPECT_GE(list->viewport()->height(), rowHeight * 11) << list->viewport()->height();
  EXPECT_GT(list->verticalScrollBar()->maximum(), 0);
  EXPECT_TRUE(list->verticalScrollBar()->isVisible());
  auto* model = dynamic_cast<QStandardItemModel*>(combo.model());
  ASSERT_NE(model, nullptr);
  auto* tree = dynamic_cast<QTreeView*>(list);
  ASSERT_NE(tree, nullptr);
  // Eighty average character widths bound the description column. The window may add column 0 and
  // up to 100 px more.
  const int bound = combo.fontMetrics().averageCharWidth() * 80;
  EXPECT_LE(tree->columnWidth(1), bound);
  EXPECT_LE(list->window()->width(), bound + tree->columnWidth(0) + 100);
  for (int r = 0; r < 36; ++r) {
    const QModelIndex cell = model->index(r, 1);
    // Only the elided row carries a tooltip, and it holds the full 3000-character text.
    if (r == 7) {
      EXPECT_EQ(model->item(r, 1)->toolTip().toStdString(), longText);
    } else {
      // Whole: the column holds what the view needs to draw the cell.
      EXPECT_GE(tree->columnWidth(1), tree->sizeHintForIndex(cell).width()) << r;
      EXPECT_TRUE(model->item(r, 1)->toolTip().isEmpty()) << r;
    }
    // Column 0 is never narrowed, so each name fits whole.
    EXPECT_GE(tree->columnWidth(0), tree->sizeHintForIndex(model->index(r, 0)).width()) << r;
  }
  combo.hidePopup();
}

}  // namespace
}  // namespace zt

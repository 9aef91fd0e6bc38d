/*
 * Implements the widget-free model of the multi-column combo. Typed cells render to display and
 * sort texts, and conditional formats test a row's cell by comparing sort texts. The table keeps
 * columns, formats and rows in deques. formatFor picks a row's format, which AutoSizeColumns hands
 * to the injected measure while fitting auto-width columns. Computed widths, and so drawnWidth for
 * auto columns, are zero until AutoSizeColumns runs.
 */
#include "plugins/ztopMultiPlugin/MCCombo.h"

#include <algorithm>
#include <utility>

#include "platform/os/system/Clock.h"
#include "ztLib/Locale.h"
#include "ztLib/Text.h"

namespace zt {

CMCValue CMCValue::text(std::string t) {
  CMCValue v;
  v.SetText(std::move(t));
  return v;
}

CMCValue CMCValue::integer(int32_t i) {
  CMCValue v;
  v.kind_ = Int;
  v.int_ = i;
  return v;
}

// Stored exactly like integer, and only the kind differs, so both print and sort the same.
CMCValue CMCValue::longInteger(int32_t i) {
  CMCValue v = integer(i);
  v.kind_ = Long;
  return v;
}

CMCValue CMCValue::real(double d) {
  CMCValue v;
  v.kind_ = Double;
  v.double_ = d;
  return v;
}

CMCValue CMCValue::dateTime(Kind kind, os::DateTime dt) {
  CMCValue v;
  // Any kind other than Date or Time becomes DateAndTime, so dateTime(Int, dt) yields a
  // DateAndTime cell.
  v.kind_ = kind == Date || kind == Time ? kind : DateAndTime;
  v.dateTime_ = dt;
  return v;
}

CMCValue CMCValue::boolean(bool b) {
  CMCValue v;
  v.kind_ = Boolean;
  v.bool_ = b;
  return v;
}

void CMCValue::SetText(std::string t) {
  kind_ = Text;
  text_ = std::move(t);
}

std::string CMCValue::displayText() const {
  switch (kind_) {
    case Text:
      return text_;
    case Int:
    case Long:
      return formatText("%d", int_);
    case Double:
      return formatText("%f", double_);
    case Date:
      return localeDateText(os::timestampFromDateTime(dateTime_));
    case Time:
      return localeTimeText(os::timestampFromDateTime(dateTime_));
    case DateAndTime:
      return localeDateTimeText(os::timestampFromDateTime(dateTime_));
    case Boolean:
      return bool_ ? "1" : "0";
    case Empty:
      break;
  }
  return "";
}

std::string CMCValue::sortText() const {
  const os::Timestamp t = os::timestampFromDateTime(dateTime_);
  switch (kind_) {
    case Text:
      return text_;
    case Int:
    case Long:
      // Ten-digit zero padding makes 9 become "0000000009" and 10 become "0000000010", so byte
      // order matches numeric order for non-negative values.
      return formatText("%.10d", int_);
    case Double:
      // Width 20 right-aligns with leading spaces, and a space sorts below any digit, so 3.5 sorts
      // before 12.25 as text.
      return formatText("%20.10f", double_);
    case Date:
      // Fields run from the largest unit to the smallest, so text order is time order.
      return os::formatLocalTime(t, "%Y%m%d");
    case Time:
      return os::formatLocalTime(t, "%H%M%S");
    case DateAndTime:
      return os::formatLocalTime(t, "%Y%m%d%H%M%S");
    case Boolean:
      return bool_ ? "1" : "0";
    case Empty:
      break;
  }
  return "";
}

void CMCRow::SetText(size_t column, std::string text) { cell(column).SetText(std::move(text)); }

CMCValue& CMCRow::cell(size_t column) {
  // Asking for column 5 of a two-cell row resizes it to six cells, adding four Empty ones;
  // references taken earlier may be invalidated.
  if (column >= cells_.size()) cells_.resize(column + 1);
  return cells_[column];
}

const CMCValue* CMCRow::cellIfAny(size_t column) const {
  return column < cells_.size() ? &cells_[column] : nullptr;
}

bool CMCFormat::appliesTo(const CMCValue& cell) const {
  // With no value1 nothing is compared, and a Default comparison also falls to the false default
  // case.
  if (!value1) return false;
  const std::string s = cell.sortText();
  const std::string a = value1->sortText();
  // A missing value2 compares as empty text, so Between then needs an empty cell text, while
  // Outside passes any non-empty one.
  const std::string b = value2 ? value2->sortText() : std::string();
  switch (comparison) {
    case Equal:
      return s == a;
    case Different:
      return s != a;
    case Greater:
      return s > a;
    case Less:
      return s < a;
    case GreaterOrEqual:
      return s >= a;
    case LessOrEqual:
      return s <= a;
    case Between:
      return s >= a && s <= b;
    case Outside:
      return s < a || s > b;
    case Contains:
      return s.find(a) != std::string::npos;
    case NotContains:
      return s.find(a) == std::string::npos;
    default:
      return false;
  }
}

CMCColumn& CMCTable::AddColumn(int alignment) {
  CMCColumn c;
  c.index = static_cast<int>(columns_.size());
  c.alignment = alignment;
  columns_.push_back(c);
  return columns_.back();
}

CMCFormat& CMCTable::AddFormat(const std::string& name, size_t column, int comparison,
                               std::optional<CMCValue> value1, std::optional<CMCValue> value2) {
  CMCFormat f;
  f.name = name;
  f.column = column;
  f.comparison = comparison;
  f.value1 = std::move(value1);
  f.value2 = std::move(value2);
  formats_.push_back(std::move(f));
  return formats_.back();
}

size_t CMCTable::AddRow(CMCRow row) {
  rows_.push_back(std::move(row));
  return rows_.size() - 1;
}

const CMCRow* CMCTable::GetRow(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= rows_.size()) return nullptr;
  return &rows_[static_cast<size_t>(index)];
}

const CMCFormat* CMCTable::formatFor(const CMCRow& row) const {
  // Missing cells are tested as Empty, whose sort text is empty.
  static const CMCValue kEmpty;
  const CMCFormat* fallback = nullptr;
  for (const CMCFormat& f : formats_) {
    // Default formats never match. The last one seen becomes the fallback, while the first
    // matching non-default one ends the search.
    if (f.comparison == CMCFormat::Default) {
      fallback = &f;
      continue;
    }
    const CMCValue* cell = row.cellIfAny(f.column);
    if (f.appliesTo(cell ? *cell : kEmpty)) return &f;
  }
  return fallback;
}

std::string CMCTable::closedText(const CMCRow& row) const {
  auto text = [&row](size_t column) {
    const CMCValue* cell = row.cellIfAny(column);
    return cell ? cell->displayText() : std::string();
  };
  std::string shown = text(0);
  // For cells "a" and "b" with second display column 1, the text is "a - b".
  if (secondDisplayColumn_ >= 0) shown += " - " + text(static_cast<size_t>(secondDisplayColumn_));
  return shown;
}

int CMCTable::AutoSizeColumns(const MCTextMeasure& measure, int averageCharWidth, int extra) {
  for (CMCColumn& c : columns_) c.computedWidth = 0;
  int widest = 0;
  for (const CMCRow& row : rows_) {
    const CMCFormat* format = formatFor(row);
    // Starting at -1, three columns of 50 give a total of 149.
    int total = -1;
    for (CMCColumn& c : columns_) {
      if (c.autoWidth) {
        const CMCValue* cell = row.cellIfAny(static_cast<size_t>(c.index));
        // Each auto cell is padded by averageCharWidth and measured in the row's format font.
        const int width =
            measure(cell ? cell->displayText() : std::string(), format) + averageCharWidth;
        c.computedWidth = std::max(c.computedWidth, width);
        total += width;
      } else {
        total += c.fixedWidth;
      }
    }
    // With no rows, widest stays 0 and the result is just extra.
    widest = std::max(widest, total);
  }
  return widest + extra;
}

int CMCTable::drawnWidth(size_t column) const {
  const CMCColumn& c = columns_[column];
  // column must be below columnCount(), since there is no bounds check.
  return c.autoWidth ? c.computedWidth : c.fixedWidth;
}

}  // namespace zt

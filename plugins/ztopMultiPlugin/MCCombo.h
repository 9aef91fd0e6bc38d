#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/system/DateTime.h"

namespace zt {

// The plain part of the multi-column combo box: typed cells with their
// display and sort texts, the conditional formats and the column-width
// arithmetic. No widgets, so that all of it is tested without a display; the
// Qt combo (CMCComboBox) draws what this decides. One dialog thread.

// One typed cell.
class CMCValue {
 public:
  enum Kind { Empty = 0, Text, Int, Long, Double, Date, Time, DateAndTime, Boolean };

  CMCValue() = default;
  static CMCValue text(std::string t);
  static CMCValue integer(int32_t v);
  static CMCValue longInteger(int32_t v);
  static CMCValue real(double v);
  static CMCValue dateTime(Kind kind, os::DateTime v);
  static CMCValue boolean(bool v);

  Kind kind() const { return kind_; }
  // Setting a text makes the cell a text cell.
  void SetText(std::string t);
  std::string displayText() const;
  // Compared byte-wise by the formats and by a sorted combo. Numbers keep
  // their zero-padded forms ("%.10d"), so negative numbers sort among
  // themselves by their digits; the runner's combo holds texts only.
  std::string sortText() const;

 private:
  Kind kind_ = Empty;
  std::string text_;
  int32_t int_ = 0;
  double double_ = 0;
  os::DateTime dateTime_{};
  bool bool_ = false;
};

struct CMCColumn {
  enum Alignment { Left = 0, Centre = 2, Right = 3 };
  int index = 0;
  int alignment = Left;
  int fixedWidth = 100;
  int computedWidth = 0;
  bool separator = false;
  bool autoWidth = false;
};

// One row: its cells, created empty when first asked for, and the path (or
// other text) that the row stands for.
class CMCRow {
 public:
  void SetText(size_t column, std::string text);
  CMCValue& cell(size_t column);
  const CMCValue* cellIfAny(size_t column) const;
  std::string data;
  // A row that is shown but cannot be chosen.
  bool enabled = true;

 private:
  std::vector<CMCValue> cells_;
};

// A conditional format: the font style and colours of the rows whose cell in
// `column` passes `comparison` against value1 (and value2).
struct CMCFormat {
  enum Comparison {
    Default = 0,
    Equal,
    Different,
    Greater,
    Less,
    GreaterOrEqual,
    LessOrEqual,
    Between,
    Outside,
    Contains,
    NotContains,
  };
  std::string name;
  size_t column = 0;
  int comparison = Default;
  std::optional<CMCValue> value1;
  std::optional<CMCValue> value2;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikeOut = false;
  // 0xRRGGBB; none keeps the palette's colour.
  std::optional<uint32_t> background;
  std::optional<uint32_t> foreground;

  void SetBold(bool flag) { bold = flag; }
  // Whether the format picks `cell` (comparison 0 never does).
  bool appliesTo(const CMCValue& cell) const;
};

// The width in pixels of a text in the font of a format (null: the combo's
// own font); injected so that the arithmetic is tested with a fake measure.
using MCTextMeasure = std::function<int(const std::string& text, const CMCFormat* format)>;

class CMCTable {
 public:
  // The first column added is the display column.
  CMCColumn& AddColumn(int alignment);
  CMCFormat& AddFormat(const std::string& name, size_t column, int comparison,
                       std::optional<CMCValue> value1, std::optional<CMCValue> value2 = {});
  // Takes the row; its index.
  size_t AddRow(CMCRow row);
  // Null for an index out of range.
  const CMCRow* GetRow(int index) const;
  size_t rowCount() const { return rows_.size(); }
  size_t columnCount() const { return columns_.size(); }
  const CMCColumn& column(size_t i) const { return columns_[i]; }

  void setSecondDisplayColumn(int column) { secondDisplayColumn_ = column; }
  // Formats apply to the closed combo's field too.
  bool formatSelectionField = false;

  // The format of `row`: the first non-default format that applies, else the
  // last default one, else none.
  const CMCFormat* formatFor(const CMCRow& row) const;
  // The closed combo's text: the display column, and " - " and the second
  // display column when one is set.
  std::string closedText(const CMCRow& row) const;
  // Fits the auto-width columns to their widest cell plus `averageCharWidth`;
  // the result is the width of the widest row (its total starts at -1) plus
  // `extra` (the scroll bar and the edges), the drop-down's width.
  int AutoSizeColumns(const MCTextMeasure& measure, int averageCharWidth, int extra);
  // The width a column is drawn with.
  int drawnWidth(size_t column) const;

 private:
  // Deques: what AddColumn, AddFormat and GetRow hand out stays valid.
  std::deque<CMCColumn> columns_;
  std::deque<CMCFormat> formats_;
  std::deque<CMCRow> rows_;
  int secondDisplayColumn_ = -1;
};

}  // namespace zt

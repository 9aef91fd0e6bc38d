#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::html {

// The small HTML subset of the description texts, laid out without any
// widget: colours, entities, the tokenizer and a layout engine that measures
// through an abstract metrics interface and gives a display list (text runs,
// rules, link rectangles), which a view only paints. Plain values; any
// thread.

struct Color {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Color&) const = default;
};

// "r,g,b" (three decimal numbers), "#RRGGBB" (exactly seven characters) or
// one of the 140 extended colour names, compared without case; anything else
// (also "#F00") is black.
Color parseColor(const std::string& text);

struct NamedColor {
  const char* name;  // lower case
  Color color;
};
// The 140 names, alphabetical.
const std::vector<NamedColor>& namedColors();

// The text of the entity `name` (between "&" and ";", compared exactly) as
// UTF-8; false for a name that is not one of the thirteen.
bool entityText(const std::string& name, std::string& out);

enum class Tag {
  Bold,
  Italic,
  Underline,
  Strike,
  Big,
  Small,
  Sub,
  Sup,
  Font,
  Code,
  Anchor,
  Rule,
  Break
};

// One piece of the text: a run of text (entities replaced, CR dropped, LF a
// blank) or a known tag with its attributes. Unknown tags give no token.
struct Token {
  bool isText = true;
  std::string text;  // the text; the target of an Anchor
  Tag tag = Tag::Break;
  bool closing = false;
  // FONT: the attributes given (in double quotes), empty when not given.
  std::string color, bgColor, face, size;
  int ruleSize = -1;  // HR SIZE=n, -1 when not given
};

std::vector<Token> tokenize(const std::string& text);

struct Font {
  std::string face;
  int pixelSize = 12;
  bool bold = false, italic = false, underline = false, strike = false;
  bool operator==(const Font&) const = default;
};

// Measures text as the painter will draw it. Implemented on Qt's font
// metrics for the view and with fixed widths for the tests.
class Metrics {
 public:
  virtual ~Metrics() = default;
  virtual int textWidth(const Font& font, const std::string& utf8) const = 0;
  virtual int ascent(const Font& font) const = 0;
  virtual int descent(const Font& font) const = 0;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  bool contains(int px, int py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
  bool operator==(const Rect&) const = default;
};

// A piece of text in one font on one line; `baseline` is where it is drawn.
struct Run {
  Rect box;
  int baseline = 0;
  std::string text;
  Font font;
  Color color, background;
};

struct RuleLine {
  Rect box;
  Color color;
};

struct DisplayList {
  std::vector<Run> runs;
  std::vector<RuleLine> rules;
  // The links drawn: rectangles and, in parallel, their targets as written.
  std::vector<Rect> linkRects;
  std::vector<std::string> linkTargets;
};

struct Style {
  Font font;
  Color text;
  Color background{255, 255, 224};
};

// Lays `text` out in a client area of `width` x `height` pixels. Lines wrap
// at blanks while their width stays below the width minus the line's start
// minus 4; a word wider than that stands alone on its line (clipped when
// painted). Nothing is placed below the bottom.
DisplayList layout(const std::string& text, const Metrics& metrics, int width, int height,
                   const Style& style);

// The index of the link rectangle at (x, y), -1 for none.
int linkAt(const DisplayList& list, int x, int y);

}  // namespace zt::html

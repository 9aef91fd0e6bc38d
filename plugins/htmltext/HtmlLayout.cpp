/*
 * Lays out a description text in a small HTML subset as positioned runs, rules and link boxes.
 * tokenize cuts the text into text tokens, with entities decoded, and tag tokens read by parseTag;
 * a tag it refuses is dropped, and its content stays text. layout feeds the tokens to one Engine
 * per call. The Engine keeps the font state as nesting counters, wraps words against the width
 * through Metrics, sets each line's baseline when the line ends, and stops once a line reaches the
 * height. linkAt maps a point back to an index into the parallel linkRects and linkTargets.
 */
#include "plugins/htmltext/HtmlLayout.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "ztLib/Text.h"

namespace zt::html {

namespace {

// This is the left x of every line: newLine resets x_ to it, and rule and placeText treat x_ above
// it as a started line.
constexpr int kMargin = 1;
// A FONT FACE value is cut to this many characters.
constexpr size_t kMaxFace = 31;
constexpr char kCodeFace[] = "Courier New";
// No font is drawn taller, and no rule thicker, than this many pixels: a
// description's SIZE of two thousand million would otherwise pass the range
// of the sums made of it.
constexpr int kMaxPixels = 1000;

// The number at the start of `text` as atoi reads it (blanks, a sign,
// digits), held within -kMaxPixels..kMaxPixels whatever its length.
int boundedPixels(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int value = 0;
  for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
    // The value is clamped at each digit, so a long number cannot overflow: 99999 goes 9, 99, 999,
    // then stays 1000, and -5000 gives -1000.
    value = std::min(kMaxPixels, value * 10 + (*text - '0'));
  }
  return negative ? -value : value;
}

// The table is kept in ascending lower-case order because parseColor finds names by binary search,
// so an entry out of order would not be found.
const std::vector<NamedColor> kNamedColors = {
    {"aliceblue", {240, 248, 255}},
    {"antiquewhite", {250, 235, 215}},
    {"aqua", {0, 255, 255}},
    {"aquamarine", {127, 255, 212}},
    {"azure", {240, 255, 255}},
    {"beige", {245, 245, 220}},
    {"bisque", {255, 228, 196}},
    {"black", {0, 0, 0}},
    {"blanchedalmond", {255, 235, 205}},
    {"blue", {0, 0, 255}},
    {"blueviolet", {138, 43, 226}},
    {"brown", {165, 42, 42}},
    {"burlywood", {222, 184, 135}},
    {"cadetblue", {95, 158, 160}},
    {"chartreuse", {127, 255, 0}},
    {"chocolate", {210, 105, 30}},
    {"coral", {255, 127, 80}},
    {"cornflowerblue", {100, 149, 237}},
    {"cornsilk", {255, 248, 220}},
    {"crimson", {220, 20, 60}},
    {"cyan", {0, 255, 255}},
    {"darkblue", {0, 0, 139}},
    {"darkcyan", {0, 139, 139}},
    {"darkgoldenrod", {184, 134, 11}},
    {"darkgray", {169, 169, 169}},
    {"darkgreen", {0, 100, 0}},
    {"darkkhaki", {189, 183, 107}},
    {"darkmagenta", {139, 0, 139}},
    {"darkolivegreen", {85, 107, 47}},
    {"darkorange", {255, 140, 0}},
    {"darkorchid", {153, 50, 204}},
    {"darkred", {139, 0, 0}},
    {"darksalmon", {233, 150, 122}},
    {"darkseagreen", {143, 188, 143}},
    {"darkslateblue", {72, 61, 139}},
    {"darkslategray", {47, 79, 79}},
    {"darkturquoise", {0, 206, 209}},
    {"darkviolet", {148, 0, 211}},
    {"deeppink", {255, 20, 147}},
    {"deepskyblue", {0, 191, 255}},
    {"dimgray", {105, 105, 105}},
    {"dodgerblue", {30, 144, 255}},
    {"firebrick", {178, 34, 34}},
    {"floralwhite", {255, 250, 240}},
    {"forestgreen", {34, 139, 34}},
    {"fuchsia", {255, 0, 255}},
    {"gainsboro", {220, 220, 220}},
    {"ghostwhite", {248, 248, 255}},
    {"gold", {255, 215, 0}},
    {"goldenrod", {218, 165, 32}},
    {"gray", {128, 128, 128}},
    {"green", {0, 128, 0}},
    {"greenyellow", {173, 255, 47}},
    {"honeydew", {240, 255, 240}},
    {"hotpink", {255, 105, 180}},
    {"indianred", {205, 92, 92}},
    {"indigo", {75, 0, 130}},
    {"ivory", {255, 255, 240}},
    {"khaki", {240, 230, 140}},
    {"lavender", {230, 230, 250}},
    {"lavenderblush", {255, 240, 245}},
    {"lawngreen", {124, 252, 0}},
    {"lemonchiffon", {255, 250, 205}},
    {"lightblue", {173, 216, 230}},
    {"lightcoral", {240, 128, 128}},
    {"lightcyan", {224, 255, 255}},
    {"lightgoldenrodyellow", {250, 250, 210}},
    {"lightgray", {211, 211, 211}},
    {"lightgreen", {144, 238, 144}},
    {"lightpink", {255, 182, 193}},
    {"lightsalmon", {255, 160, 122}},
    {"lightseagreen", {32, 178, 170}},
    {"lightskyblue", {135, 206, 250}},
    {"lightslategray", {119, 136, 153}},
    {"lightsteelblue", {176, 196, 222}},
    {"lightyellow", {255, 255, 224}},
    {"lime", {0, 255, 0}},
    {"limegreen", {50, 205, 50}},
    {"linen", {250, 240, 230}},
    {"magenta", {255, 0, 255}},
    {"maroon", {128, 0, 0}},
    {"mediumaquamarine", {102, 205, 170}},
    {"mediumblue", {0, 0, 205}},
    {"mediumorchid", {186, 85, 211}},
    {"mediumpurple", {147, 112, 219}},
    {"mediumseagreen", {60, 179, 113}},
    {"mediumslateblue", {123, 104, 238}},
    {"mediumspringgreen", {0, 250, 154}},
    {"mediumturquoise", {72, 209, 204}},
    {"mediumvioletred", {199, 21, 133}},
    {"midnightblue", {25, 25, 112}},
    {"mintcream", {245, 255, 250}},
    {"mistyrose", {255, 228, 225}},
    {"moccasin", {255, 228, 181}},
    {"navajowhite", {255, 222, 173}},
    {"navy", {0, 0, 128}},
    {"oldlace", {253, 245, 230}},
    {"olive", {128, 128, 0}},
    {"olivedrab", {107, 142, 35}},
    {"orange", {255, 165, 0}},
    {"orangered", {255, 69, 0}},
    {"orchid", {218, 112, 214}},
    {"palegoldenrod", {238, 232, 170}},
    {"palegreen", {152, 251, 152}},
    {"paleturquoise", {175, 238, 238}},
    {"palevioletred", {219, 112, 147}},
    {"papayawhip", {255, 239, 213}},
    {"peachpuff", {255, 218, 185}},
    {"peru", {205, 133, 63}},
    {"pink", {255, 192, 203}},
    {"plum", {221, 160, 221}},
    {"powderblue", {176, 224, 230}},
    {"purple", {128, 0, 128}},
    {"red", {255, 0, 0}},
    {"rosybrown", {188, 143, 143}},
    {"royalblue", {65, 105, 225}},
    {"saddlebrown", {139, 69, 19}},
    {"salmon", {250, 128, 114}},
    {"sandybrown", {244, 164, 96}},
    {"seagreen", {46, 139, 87}},
    {"seashell", {255, 245, 238}},
    {"sienna", {160, 82, 45}},
    {"silver", {192, 192, 192}},
    {"skyblue", {135, 206, 235}},
    {"slateblue", {106, 90, 205}},
    {"slategray", {112, 128, 144}},
    {"snow", {255, 250, 250}},
    {"springgreen", {0, 255, 127}},
    {"steelblue", {70, 130, 180}},
    {"tan", {210, 180, 140}},
    {"teal", {0, 128, 128}},
    {"thistle", {216, 191, 216}},
    {"tomato", {255, 99, 71}},
    {"turquoise", {64, 224, 208}},
    {"violet", {238, 130, 238}},
    {"wheat", {245, 222, 179}},
    {"white", {255, 255, 255}},
    {"whitesmoke", {245, 245, 245}},
    {"yellow", {255, 255, 0}},
    {"yellowgreen", {154, 205, 50}},
};

struct Entity {
  const char* name;
  const char* text;
};

// The Windows-1252 characters of the entities, as UTF-8.
constexpr Entity kEntities[] = {
    {"amp", "&"},        {"bull", "\u2022"},   {"copy", "\u00a9"}, {"euro", "\u20ac"},
    {"gt", ">"},         {"iquest", "\u00bf"}, {"lt", "<"},        {"nbsp", " "},
    {"para", "\u00b6"},  {"pound", "\u00a3"},  {"quot", "\""},     {"reg", "\u00ae"},
    {"trade", "\u2122"},
};

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// This is valid only after isHex: OR with 0x20 lowers an ASCII letter, so F gives 'f' - 'a' + 10 =
// 15.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// "r,g,b" with three decimal numbers of 0 to 255.
bool parseTriple(const std::string& text, Color& out) {
  int parts[3];
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    // The third part runs to the end of the text, so 1,2,3,4 fails the digit check on 3,4, and 1,2
    // fails when no second comma is found.
    const size_t end = i < 2 ? text.find(',', pos) : text.size();
    if (end == std::string::npos) return false;
    const std::string part = trim(text.substr(pos, end - pos));
    if (part.empty() || part.size() > 3 ||
        part.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    parts[i] = std::atoi(part.c_str());
    // At most three digits pass the check above, so only 256 to 999 are rejected here; blanks
    // around parts are allowed, and 12, 0 ,255 gives 12,0,255.
    if (parts[i] > 255) return false;
    pos = end + 1;
  }
  out = {static_cast<uint8_t>(parts[0]), static_cast<uint8_t>(parts[1]),
         static_cast<uint8_t>(parts[2])};
  return true;
}

// The decoded text of a run: entities replaced, CR dropped, LF a blank. An
// unknown entity stays as written.
std::string decodeText(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') continue;
    if (c == '\n') {
      out += ' ';
      continue;
    }
    if (c == '&') {
      // The name between & and ; may be at most ten characters, so an & far before an unrelated ;
      // stays text; &lt; becomes <, while &#65; is not in the table and stays.
      const size_t semi = raw.find(';', i + 1);
      std::string text;
      if (semi != std::string::npos && semi - i - 1 <= 10 &&
          entityText(raw.substr(i + 1, semi - i - 1), text)) {
        out += text;
        i = semi;
        continue;
      }
    }
    out += c;
  }
  return out;
}

// The value of NAME="value" in a tag's attribute text (names without case).
bool quotedAttribute(const std::string& attrs, const char* name, std::string& value) {
  // The search runs on the upper-case copy, and its positions cut the value from attrs, so the
  // value keeps its case; name must be given in upper case.
  const std::string upper = toUpperAscii(attrs);
  const std::string wanted = name;
  // Later matches are tried when one fails: for bgcolor="red" color="blue" and COLOR, the match at
  // 2 follows G and is skipped, and the one at 14 gives blue.
  for (size_t pos = upper.find(wanted); pos != std::string::npos;
       pos = upper.find(wanted, pos + 1)) {
    // A whole name: BGCOLOR is no COLOR.
    if (pos > 0 && std::isalnum(static_cast<unsigned char>(upper[pos - 1]))) continue;
    size_t i = upper.find_first_not_of(' ', pos + wanted.size());
    if (i == std::string::npos || upper[i] != '=') continue;
    i = upper.find_first_not_of(' ', i + 1);
    // Only a double-quoted value counts; an unquoted one makes this match fail.
    if (i == std::string::npos || attrs[i] != '"') continue;
    const size_t close = attrs.find('"', i + 1);
    if (close == std::string::npos) continue;
    value = attrs.substr(i + 1, close - i - 1);
    return true;
  }
  return false;
}

// HR's SIZE=n, with or without quotes.
int ruleSize(const std::string& attrs) {
  const std::string upper = toUpperAscii(attrs);
  const size_t pos = upper.find("SIZE");
  // A result of -1 means no usable SIZE, and rule() then keeps the previous thickness.
  if (pos == std::string::npos) return -1;
  size_t i = upper.find_first_not_of(' ', pos + 4);
  if (i == std::string::npos || upper[i] != '=') return -1;
  // Blanks and an opening quote are skipped, so SIZE = "3" and SIZE=3 both give 3, while SIZE=x
  // gives -1.
  i = upper.find_first_not_of(" \"", i + 1);
  if (i == std::string::npos || !std::isdigit(static_cast<unsigned char>(upper[i]))) return -1;
  return boundedPixels(upper.c_str() + i);
}

struct TagName {
  const char* name;
  Tag tag;
};

// Names are in upper case to match the upper-cased name parseTag looks up.
constexpr TagName kTags[] = {
    {"B", Tag::Bold},    {"I", Tag::Italic},    {"U", Tag::Underline}, {"STRIKE", Tag::Strike},
    {"BIG", Tag::Big},   {"SMALL", Tag::Small}, {"SUB", Tag::Sub},     {"SUP", Tag::Sup},
    {"FONT", Tag::Font}, {"CODE", Tag::Code},   {"A", Tag::Anchor},    {"HR", Tag::Rule},
    {"BR", Tag::Break},
};

// The token of the tag text between "<" and ">"; false for an unknown tag.
bool parseTag(const std::string& inner, Token& token) {
  std::string body = trim(inner);
  token = Token();
  token.isText = false;
  // A leading slash marks a closing tag, and blanks may follow it, as in </ b>.
  if (!body.empty() && body[0] == '/') {
    token.closing = true;
    body = trimLeft(body.substr(1));
  }
  const size_t blank = body.find_first_of(" \t\r\n");
  std::string name = toUpperAscii(body.substr(0, blank));
  const std::string attrs = blank == std::string::npos ? "" : body.substr(blank + 1);
  // "<br/>" reads as "<br>".
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  const TagName* found = nullptr;
  for (const TagName& t : kTags) {
    if (name == t.name) found = &t;
  }
  if (!found) return false;
  token.tag = found->tag;
  if (token.closing) return true;
  switch (token.tag) {
    case Tag::Anchor: {
      const std::string upper = toUpperAscii(attrs);
      const size_t href = upper.find("HREF");
      if (href == std::string::npos) return false;
      const size_t eq = upper.find_first_not_of(' ', href + 4);
      if (eq == std::string::npos || upper[eq] != '=') return false;
      // The target is the rest of the attribute text after =, trimmed, quotes included; an A
      // without HREF= is refused like an unknown tag.
      token.text = trim(attrs.substr(eq + 1));
      break;
    }
    case Tag::Font:
      quotedAttribute(attrs, "COLOR", token.color);
      quotedAttribute(attrs, "BGCOLOR", token.bgColor);
      // Each FONT attribute is optional and kept as text; SIZE is added to the height later, in
      // openFont.
      if (quotedAttribute(attrs, "FACE", token.face)) token.face = left(token.face, kMaxFace);
      quotedAttribute(attrs, "SIZE", token.size);
      break;
    case Tag::Rule:
      token.ruleSize = ruleSize(attrs);
      break;
    default:
      break;
  }
  return true;
}

// The layout state while the tokens are read; one per layout() call.
class Engine {
 public:
  // The engine starts from the style's face, size and colors; metrics is held by reference for the
  // engine's life, which inside layout is one call.
  Engine(const Metrics& metrics, int width, int height, const Style& style)
      : metrics_(metrics), width_(width), height_(height) {
    face_ = style.font.face;
    pixelSize_ = style.font.pixelSize;
    color_ = style.text;
    background_ = style.background;
  }

  // Once stopped_ is set by a line reaching the height, the remaining tokens are ignored.
  DisplayList run(const std::vector<Token>& tokens) {
    for (const Token& t : tokens) {
      if (stopped_) break;
      if (t.isText) {
        placeText(t.text);
      } else {
        apply(t);
      }
    }
    // The last line has no tag to end it, so it is ended here before list_ is moved out to the
    // caller.
    if (!stopped_ && !line_.empty()) newLine();
    return std::move(list_);
  }

 private:
  // A run waits here for its line to end, and newLine then sets its baseline and box top; a
  // positive shift moves it down and a negative one moves it up.
  struct Placed {
    Run run;
    int ascent, descent, shift;
    bool link;
  };
  // There is one slot only: each FONT opening overwrites it, so after a close, later closes find
  // hasSaved_ false and do nothing until the next opening.
  struct SavedFont {
    std::string face;
    int pixelSize;
    Color color, background;
    bool sized;
  };

  // A closing tag never drives a counter below zero, so a stray </b> before <b> does not cancel
  // it.
  static void count(int& counter, bool closing) {
    if (closing) {
      counter = std::max(0, counter - 1);
    } else {
      ++counter;
    }
  }

  // The drawn size is pixelSize_ plus the BIG/SMALL steps, held within 1..kMaxPixels: 12 with two
  // BIG steps draws at 14, and 1 with one SMALL step stays at 1.
  Font font() const {
    Font f;
    f.face = face_;
    f.pixelSize = std::clamp(pixelSize_ + sizeSteps_, 1, kMaxPixels);
    f.bold = bold_ > 0;
    f.italic = italic_ > 0;
    f.underline = underline_ > 0;
    f.strike = strike_ > 0;
    return f;
  }

  void apply(const Token& t) {
    switch (t.tag) {
      case Tag::Bold:
        count(bold_, t.closing);
        break;
      case Tag::Italic:
        count(italic_, t.closing);
        break;
      case Tag::Underline:
        count(underline_, t.closing);
        break;
      case Tag::Strike:
        count(strike_, t.closing);
        break;
      case Tag::Big:
        sizeSteps_ += t.closing ? -1 : 1;
        break;
      case Tag::Small:
        sizeSteps_ += t.closing ? 1 : -1;
        break;
      case Tag::Sub:
        count(sub_, t.closing);
        break;
      case Tag::Sup:
        count(sup_, t.closing);
        break;
      case Tag::Font:
        t.closing ? closeFont() : openFont(t);
        break;
      // The face in use before CODE is kept and restored at its closing tag; a closing CODE
      // without an opening one changes nothing.
      case Tag::Code:
        if (!t.closing) {
          codeFace_ = face_;
          inCode_ = true;
          face_ = kCodeFace;
        } else if (inCode_) {
          face_ = codeFace_;
          inCode_ = false;
        }
        break;
      case Tag::Anchor:
        inLink_ = !t.closing;
        if (inLink_) linkTarget_ = t.text;
        break;
      case Tag::Rule:
        rule(t.ruleSize);
        break;
      case Tag::Break:
        newLine();
        break;
    }
  }

  void openFont(const Token& t) {
    // sized is remembered so that closing this FONT also ends the line.
    saved_ = SavedFont{face_, pixelSize_, color_, background_, !t.size.empty()};
    hasSaved_ = true;
    if (!t.color.empty()) color_ = parseColor(t.color);
    if (!t.bgColor.empty()) background_ = parseColor(t.bgColor);
    if (!t.face.empty()) face_ = t.face;
    // The height value is reduced by SIZE; dialog fonts carry a negative
    // one, so the text grows by that many pixels.
    // Held within the bound at every step, so that nested sizes add up to
    // no more than it either.
    if (!t.size.empty()) {
      // Example: size 12 with SIZE=+3 gives 15, and SIZE=-5000 reads as -1000, so 12-1000 gives
      // -988.
      pixelSize_ = std::clamp(pixelSize_ + boundedPixels(t.size.c_str()), -kMaxPixels, kMaxPixels);
    }
  }

  void closeFont() {
    // Only face, size and colors are restored; the bold, italic and other counters are left as
    // they are.
    if (!hasSaved_) return;
    hasSaved_ = false;
    face_ = saved_.face;
    pixelSize_ = saved_.pixelSize;
    color_ = saved_.color;
    background_ = saved_.background;
    if (saved_.sized) newLine();
  }

  int lineHeight() const {
    const Font f = font();
    return metrics_.ascent(f) + metrics_.descent(f);
  }

  void rule(int size) {
    if (size >= 0) ruleThickness_ = size;
    // A rule always starts on a fresh line when anything has been placed or x_ has moved.
    if (!line_.empty() || x_ > kMargin) newLine();
    if (stopped_) return;
    const int h = lineHeight();
    // The rule is centered in the current font's line height: height 16 and thickness 2 give a top
    // of y_+7, and a thickness above the height puts it at y_.
    const int top = y_ + std::max(0, (h - ruleThickness_) / 2);
    if (top < height_ && ruleThickness_ > 0) {
      list_.rules.push_back({{0, top, width_, ruleThickness_}, color_});
    }
    // The row is as tall as the line or the rule, whichever is more.
    y_ += std::max(h, ruleThickness_);
    if (y_ >= height_) stopped_ = true;
  }

  bool fits(const std::string& piece) const {
    // Trailing blanks are not measured, and 4 pixels are kept free: at width 200 and x_ 1, the
    // text must be narrower than 195.
    return metrics_.textWidth(font(), trimRight(piece)) < width_ - x_ - 4;
  }

  // The run keeps its trailing blanks in its text and width, so x_ moves past them and a run after
  // a tag starts one blank later.
  void emit(const std::string& piece) {
    const Font f = font();
    Placed p;
    p.run.text = piece;
    p.run.font = f;
    p.run.color = color_;
    p.run.background = background_;
    p.run.box.x = x_;
    p.run.box.width = metrics_.textWidth(f, piece);
    p.ascent = metrics_.ascent(f);
    p.descent = metrics_.descent(f);
    // Each SUB lowers and each SUP raises the run by half its height: height 16 with one SUB gives
    // a shift of 8.
    p.shift = (sub_ - sup_) * (p.ascent + p.descent) / 2;
    p.link = inLink_;
    x_ += p.run.box.width;
    line_.push_back(std::move(p));
    // Targets are pushed in run order so that newLine can pair the line's n-th link run with
    // lineTargets_[n].
    if (inLink_) lineTargets_.push_back(linkTarget_);
  }

  // Whole words are packed into one piece while it fits, so each line's text under one font state
  // becomes a single run.
  void placeText(const std::string& text) {
    std::string piece;
    size_t i = 0;
    while (i < text.size() && !stopped_) {
      // A word runs up to the next non-blank after a blank: ab  cd gives ab with its two blanks,
      // then cd.
      size_t end = text.find(' ', i);
      if (end != std::string::npos) end = text.find_first_not_of(' ', end);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(i, end - i);
      i = end;
      if (fits(piece + word)) {
        piece += word;
        continue;
      }
      // When the piece is full, it is placed and the line ended; with no piece but x_ past the
      // margin, earlier runs fill the line, so it ends too.
      if (!piece.empty()) {
        emit(piece);
        piece.clear();
        newLine();
      } else if (x_ > kMargin) {
        newLine();
      }
      if (stopped_) return;
      // A word too wide for a whole line is placed alone below and clipped by the painter.
      if (fits(word)) {
        piece = std::move(word);
        continue;
      }
      // Wider than any line: alone on its own line, clipped by the painter.
      emit(word);
      newLine();
    }
    if (!piece.empty() && !stopped_) emit(piece);
  }

  // Ends the current line: its runs share one baseline, below the tallest.
  void newLine() {
    // An empty line still takes the current font's height, so a BR right after another leaves a
    // blank row.
    int ascent = 0, descent = 0;
    if (line_.empty()) {
      const Font f = font();
      ascent = metrics_.ascent(f);
      descent = metrics_.descent(f);
    }
    for (const Placed& p : line_) {
      // The baseline sits below the highest shifted top: a plain run of ascent 12 next to one
      // raised by SUP with shift -8 gives an ascent of 20.
      ascent = std::max(ascent, p.ascent - p.shift);
      descent = std::max(descent, p.descent + p.shift);
    }
    const int baseline = y_ + ascent;
    size_t target = 0;
    for (Placed& p : line_) {
      p.run.baseline = baseline + p.shift;
      p.run.box.y = p.run.baseline - p.ascent;
      p.run.box.height = p.ascent + p.descent;
      // Runs whose top is at or below height_ are dropped, and their link boxes with them.
      const bool visible = p.run.box.y < height_;
      if (p.link) {
        if (visible) {
          list_.linkRects.push_back(p.run.box);
          list_.linkTargets.push_back(lineTargets_[target]);
        }
        // The index advances for each link run, drawn or not, to stay paired with lineTargets_.
        ++target;
      }
      if (visible) list_.runs.push_back(std::move(p.run));
    }
    line_.clear();
    lineTargets_.clear();
    y_ += ascent + descent;
    x_ = kMargin;
    if (y_ >= height_) stopped_ = true;
  }

  const Metrics& metrics_;
  const int width_;
  const int height_;
  DisplayList list_;

  std::string face_;
  int pixelSize_;
  int sizeSteps_ = 0;  // BIG and SMALL
  Color color_, background_;
  // These are nesting counters of the style tags; a style is on while its counter is above zero.
  int bold_ = 0, italic_ = 0, underline_ = 0, strike_ = 0, sub_ = 0, sup_ = 0;
  SavedFont saved_{};
  bool hasSaved_ = false;
  std::string codeFace_;
  bool inCode_ = false;
  bool inLink_ = false;
  std::string linkTarget_;
  // The thickness is set by an HR with SIZE and kept for later HRs without one.
  int ruleThickness_ = 2;

  int x_ = kMargin;
  int y_ = 0;
  bool stopped_ = false;
  std::vector<Placed> line_;
  std::vector<std::string> lineTargets_;  // of the line's link runs, in order
};

}  // namespace

Color parseColor(const std::string& text) {
  if (text.size() == 7 && text[0] == '#') {
    // A # value with a non-hex digit gives the empty Color without trying the other forms; #1A2b3C
    // gives 26,43,60.
    if (!std::all_of(text.begin() + 1, text.end(), isHex)) return {};
    auto byte = [&](size_t i) {
      return static_cast<uint8_t>(hexValue(text[i]) * 16 + hexValue(text[i + 1]));
    };
    return {byte(1), byte(3), byte(5)};
  }
  Color triple;
  if (parseTriple(text, triple)) return triple;
  // Names are matched after trimming and without regard to case, so " Navy " finds navy; an
  // unknown name gives the empty Color.
  const std::string lower = toLowerAscii(trim(text));
  // The comparator puts a table entry before name when the entry's name is smaller, which
  // lower_bound needs with a key of another type.
  const auto it = std::lower_bound(
      kNamedColors.begin(), kNamedColors.end(), lower,
      [](const NamedColor& c, const std::string& name) { return name.compare(c.name) > 0; });
  if (it != kNamedColors.end() && lower == it->name) return it->color;
  return {};
}

const std::vector<NamedColor>& namedColors() { return kNamedColors; }

// Names are compared with case, so &AMP; is not found and stays as written.
bool entityText(const std::string& name, std::string& out) {
  for (const Entity& e : kEntities) {
    if (name == e.name) {
      out = e.text;
      return true;
    }
  }
  return false;
}

std::vector<Token> tokenize(const std::string& text) {
  std::vector<Token> tokens;
  size_t pos = 0;
  auto addText = [&](const std::string& raw) {
    if (raw.empty()) return;
    Token t;
    t.text = decodeText(raw);
    tokens.push_back(std::move(t));
  };
  // A "<" starts a tag only when a name follows at once ("<b", "</b") and
  // a ">" closes it; any other "<" is text.
  auto tagAt = [&](size_t at) {
    size_t name = at + 1;
    if (name < text.size() && text[name] == '/') ++name;
    return name < text.size() && std::isalpha(static_cast<unsigned char>(text[name])) &&
           text.find('>', name) != std::string::npos;
  };
  size_t textStart = 0;
  while (pos < text.size()) {
    const size_t open = text.find('<', pos);
    if (open == std::string::npos) break;
    if (!tagAt(open)) {
      // textStart stays where it was, so this < remains part of the next text run.
      pos = open + 1;
      continue;
    }
    const size_t close = text.find('>', open + 1);
    addText(text.substr(textStart, open - textStart));
    Token tag;
    // Tags outside the subset are skipped, their content drawn as text.
    if (parseTag(text.substr(open + 1, close - open - 1), tag)) tokens.push_back(std::move(tag));
    pos = textStart = close + 1;
  }
  // After a tag that ends the text, textStart equals the size, and the text left is empty, so
  // addText adds nothing.
  addText(text.substr(std::min(textStart, text.size())));
  return tokens;
}

// One Engine per call keeps the layout state from being shared between calls.
DisplayList layout(const std::string& text, const Metrics& metrics, int width, int height,
                   const Style& style) {
  return Engine(metrics, width, height, style).run(tokenize(text));
}

// The result is the index of the first link box holding the point, which also selects its target
// in linkTargets, or -1 when no box holds it.
int linkAt(const DisplayList& list, int x, int y) {
  for (size_t i = 0; i < list.linkRects.size(); ++i) {
    if (list.linkRects[i].contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace zt::html

// The HTML subset without a display: colours, the tokenizer and the layout on
// fixed-width metrics (6 pixels a character; a font of n pixels is n high
// above the baseline and 2 below).
#include <gtest/gtest.h>

#include <QColor>
#include <QString>

#include "plugins/htmltext/HtmlLayout.h"
#include "ztLib/Text.h"

namespace zt::html {
namespace {

class FixedMetrics : public Metrics {
 public:
  int textWidth(const Font&, const std::string& utf8) const override {
    int n = 0;
    for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return 6 * n;
  }
  int ascent(const Font& font) const override { return font.pixelSize; }
  int descent(const Font&) const override { return 2; }
};

constexpr Color kBlack{0, 0, 0};
constexpr Color kRed{255, 0, 0};

Style testStyle() {
  Style s;
  s.font.face = "Sans";
  s.font.pixelSize = 12;
  s.text = kBlack;
  return s;
}

DisplayList lay(const std::string& text, int width = 200, int height = 200) {
  return layout(text, FixedMetrics(), width, height, testStyle());
}

// "text@x,y" for each run, with the run's top.
std::vector<std::string> placed(const DisplayList& list) {
  std::vector<std::string> out;
  for (const html::Run& r : list.runs) {
    out.push_back(r.text + "@" + std::to_string(r.box.x) + "," + std::to_string(r.box.y));
  }
  return out;
}

using Strings = std::vector<std::string>;

TEST(HtmlColorTest, FormsAndNames) {
  static const struct {
    const char* text;
    Color color;
  } kCases[] = {
      {"#FF0000", kRed},
      {"255,0,0", kRed},
      {"red", kRed},
      {"RED", kRed},
      {" 255 , 0 , 0 ", kRed},
      {"#ff8000", {255, 128, 0}},
      {"AliceBlue", {240, 248, 255}},
      {"#F00", kBlack},
      {"#GG0000", kBlack},
      {"#FF00000", kBlack},
      {"256,0,0", kBlack},
      {"1,2", kBlack},
      {"1,2,3,4", kBlack},
      {"bluish", kBlack},
      {"", kBlack},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(parseColor(c.text), c.color) << c.text;
  }
  // The extended colour keywords, checked against Qt's table of the same
  // names (whose "grey" spellings are not among them).
  ASSERT_EQ(namedColors().size(), 140u);
  for (const NamedColor& named : namedColors()) {
    const QColor qt = QColor::fromString(QString::fromLatin1(named.name));
    ASSERT_TRUE(qt.isValid()) << named.name;
    const Color expected{static_cast<uint8_t>(qt.red()), static_cast<uint8_t>(qt.green()),
                         static_cast<uint8_t>(qt.blue())};
    EXPECT_EQ(parseColor(toUpperAscii(named.name)), expected) << named.name;
  }
  EXPECT_EQ(parseColor("grey"), kBlack);
  EXPECT_EQ(parseColor("YellowGreen"), (Color{154, 205, 50}));
}

std::string describe(const std::vector<Token>& tokens) {
  static const char* const kNames[] = {"B",   "I",    "U",    "STRIKE", "BIG", "SMALL", "SUB",
                                       "SUP", "FONT", "CODE", "A",      "HR",  "BR"};
  std::string out;
  for (const Token& t : tokens) {
    if (t.isText) {
      out += "[" + t.text + "]";
      continue;
    }
    out += std::string("<") + (t.closing ? "/" : "") + kNames[static_cast<int>(t.tag)];
    if (t.tag == Tag::Anchor && !t.closing) out += " " + t.text;
    if (t.tag == Tag::Font && !t.closing) {
      out += " c=" + t.color + " bg=" + t.bgColor + " f=" + t.face + " s=" + t.size;
    }
    if (t.tag == Tag::Rule) out += " " + std::to_string(t.ruleSize);
    out += ">";
  }
  return out;
}

TEST(HtmlTokenizerTest, TagsEntitiesAndText) {
  static const struct {
    const char* text;
    const char* tokens;
  } kCases[] = {
      {"<b>x</B>", "<B>[x]</B>"},
      {"<STRIKE><big><Small><sub><SUP><i><u>", "<STRIKE><BIG><SMALL><SUB><SUP><I><U>"},
      {"</code></a></font>", "</CODE></A></FONT>"},
      {"a<blink>b</blink>c", "[a][b][c]"},
      {"&euro;5 &lt;b&gt; &foo; &amp;amp; &bull;&trade;&nbsp;&copy;",
       "[\u20ac5 <b> &foo; &amp; \u2022\u2122 \u00a9]"},
      {"&para;&pound;&quot;&reg;&iquest;&AMP;", "[\u00b6\u00a3\"\u00ae\u00bf&AMP;]"},
      {"<font color=\"red\" BGCOLOR=\"#00FF00\" face=\"Arial\" size=\"2\">",
       "<FONT c=red bg=#00FF00 f=Arial s=2>"},
      {"<FONT bgcolor=\"blue\">", "<FONT c= bg=blue f= s=>"},
      {"<font face=\"0123456789012345678901234567890123\">",
       "<FONT c= bg= f=0123456789012345678901234567890 s=>"},
      {"<a href=\"APP:x\">y</a>", "<A \"APP:x\">[y]</A>"},
      {"<A HREF=http://example.org/>", "<A http://example.org/>"},
      {"<a name=\"top\">", ""},
      {"<hr size=3><HR><hr SIZE=\"7\">", "<HR 3><HR -1><HR 7>"},
      {"<br/><BR>", "<BR><BR>"},
      {"a\r\nb\nc", "[a b c]"},
      {"x < y", "[x < y]"},
      {"a < b > c <3 and 1<2", "[a < b > c <3 and 1<2]"},
      {"<<b>x</b>>", "[<]<B>[x]</B>[>]"},
      // An entity inside a tag's text is not read as a tag.
      {"&lt;b&gt;bold?", "[<b>bold?]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(describe(tokenize(c.text)), c.tokens) << c.text;
  }
}

TEST(HtmlLayoutTest, WrapsAtBlanksBelowTheWidthLessTheStartAndFour) {
  // Width 100: a line starting at 1 takes text narrower than 95 pixels,
  // 15 characters (90) but not 16 (96).
  EXPECT_EQ(placed(lay("aaaa bbbb cccc dddd", 100)), (Strings{"aaaa bbbb cccc @1,0", "dddd@1,14"}));
  EXPECT_EQ(placed(lay("aaaa bbbb cccccc", 100)), (Strings{"aaaa bbbb @1,0", "cccccc@1,14"}));
  // The start of a later run counts: at 31, "bbbb cccc dd" (72) is not below
  // 100 - 31 - 4.
  EXPECT_EQ(placed(lay("aaaa <b>bbbb cccc dd</b>", 100)),
            (Strings{"aaaa @1,0", "bbbb cccc @31,0", "dd@1,14"}));
  // A run that does not fit after an earlier one starts the next line.
  EXPECT_EQ(placed(lay("aaaa bbbb cc<b>dddddd</b>", 100)),
            (Strings{"aaaa bbbb cc@1,0", "dddddd@1,14"}));
}

TEST(HtmlLayoutTest, AWordWiderThanTheLineStandsAloneOnItsLine) {
  EXPECT_EQ(placed(lay("ab verylongwordhere cd", 60)),
            (Strings{"ab @1,0", "verylongwordhere @1,14", "cd@1,28"}));
  EXPECT_EQ(placed(lay("verylongwordhere", 60)), (Strings{"verylongwordhere@1,0"}));
}

TEST(HtmlLayoutTest, BreaksRulesAndTheBottom) {
  EXPECT_EQ(placed(lay("a<br>b<BR><br>c")), (Strings{"a@1,0", "b@1,14", "c@1,42"}));
  // A rule breaks the line and sits in a line of its own; a SIZE stays for
  // later rules.
  const DisplayList ruled = lay("a<hr>b<hr size=6>c<hr>d<hr size=0>e", 80);
  EXPECT_EQ(placed(ruled), (Strings{"a@1,0", "b@1,28", "c@1,56", "d@1,84", "e@1,112"}));
  ASSERT_EQ(ruled.rules.size(), 3u);
  EXPECT_EQ(ruled.rules[0].box, (Rect{0, 20, 80, 2}));
  EXPECT_EQ(ruled.rules[1].box, (Rect{0, 46, 80, 6}));
  EXPECT_EQ(ruled.rules[2].box, (Rect{0, 74, 80, 6}));
  EXPECT_EQ(ruled.rules[0].color, kBlack);
  // The rule after text on an empty line does not add another line.
  EXPECT_EQ(placed(lay("a<br><hr>b")), (Strings{"a@1,0", "b@1,28"}));
  // Nothing is placed at or below the bottom; a cut last line still is.
  EXPECT_EQ(placed(lay("a<br>b<br>c<br>d<br>e", 200, 30)), (Strings{"a@1,0", "b@1,14", "c@1,28"}));
  EXPECT_TRUE(lay("a<br><hr>", 200, 14).rules.empty());
}

TEST(HtmlLayoutTest, FontStates) {
  const DisplayList list =
      lay("<b>a<b>b</b>c</b>d<i>e</I><u>f</u><strike>g</strike>"
          "<font color=\"red\" bgcolor=\"0,0,255\" face=\"Serif\">h</font>"
          "<big>i<big>j</big></big><small>k</small><code>l</code>m",
          400);
  ASSERT_EQ(list.runs.size(), 13u);
  const auto& r = list.runs;
  EXPECT_TRUE(r[0].font.bold && r[1].font.bold && r[2].font.bold);
  EXPECT_FALSE(r[3].font.bold);
  EXPECT_TRUE(r[4].font.italic && !r[5].font.italic);
  EXPECT_TRUE(r[5].font.underline && r[6].font.strike);
  EXPECT_EQ(r[7].color, kRed);
  EXPECT_EQ(r[7].background, (Color{0, 0, 255}));
  EXPECT_EQ(r[7].font.face, "Serif");
  EXPECT_EQ(r[8].font.face, "Sans");
  EXPECT_EQ(r[8].color, kBlack);
  EXPECT_EQ(r[8].background, (Color{255, 255, 224}));
  EXPECT_EQ(r[8].font.pixelSize, 13);
  EXPECT_EQ(r[9].font.pixelSize, 14);
  EXPECT_EQ(r[10].font.pixelSize, 11);
  EXPECT_EQ(r[11].font.face, "Courier New");
  EXPECT_EQ(r[12].font.face, "Sans");
  EXPECT_EQ(r[12].font.pixelSize, 12);
  // One baseline for the line, below its tallest run.
  for (const html::Run& run : r) EXPECT_EQ(run.baseline, 14) << run.text;

  // FONT keeps one level; a SIZE grows the text by that many pixels and
  // its end moves on to the next line.
  EXPECT_EQ(placed(lay("<font size=\"3\" color=\"red\">big</font>after")),
            (Strings{"big@1,0", "after@1,17"}));
  const DisplayList sized = lay("<font size=\"3\">x</font>y<font color=\"red\"></font>z");
  EXPECT_EQ(sized.runs[0].font.pixelSize, 15);
  EXPECT_EQ(sized.runs[1].font.pixelSize, 12);
  EXPECT_EQ(sized.runs[2].color, kBlack);
  // Closing tags without an opening one change nothing.
  EXPECT_FALSE(lay("</b></font></code>x").runs[0].font.bold);
}

// Sizes of any length are held to 1000 pixels, nested ones too, and the
// lines after them still go down the control.
TEST(HtmlLayoutTest, FontAndRuleSizesAreBounded) {
  static const struct {
    const char* text;
    int pixelSize;  // of the run "x"
  } kCases[] = {
      {"<font size=\"2000000000\">x", 1000},
      {"<font size=\"2000000000\"><font size=\"2000000000\">x", 1000},
      {"<font size=\"99999999999999999999\">x", 1000},
      {"<font size=\"+2000000000\"><big><big>x", 1000},
      {"<font size=\"-2000000000\">x", 1},
      {"<font size=\"-99999999999\"><small>x", 1},
      {"<font size=\"-2000000000\"></font><font size=\"988\">x", 1000},
      {"<font size=\"5x\">x", 17},
  };
  for (const auto& c : kCases) {
    const DisplayList list = lay(c.text, 200, 5000);
    ASSERT_EQ(list.runs.size(), 1u) << c.text;
    EXPECT_EQ(list.runs[0].font.pixelSize, c.pixelSize) << c.text;
  }
  // After a tall line the next one starts below it.
  EXPECT_EQ(placed(lay("<font size=\"2000000000\">a</font>b", 200, 5000)),
            (Strings{"a@1,0", "b@1,1002"}));
  for (const char* rule : {"<hr size=99999999999>", "<hr size=\"2147483648\">"}) {
    const DisplayList ruled = lay(std::string("a") + rule + "b", 80, 5000);
    ASSERT_EQ(ruled.rules.size(), 1u) << rule;
    EXPECT_EQ(ruled.rules[0].box.height, 1000) << rule;
    EXPECT_EQ(placed(ruled), (Strings{"a@1,0", "b@1,1014"})) << rule;
  }
}

TEST(HtmlLayoutTest, SubAndSupMoveHalfATextHeight) {
  const DisplayList list = lay("a<sub>b</sub><sup>c</sup>d");
  ASSERT_EQ(list.runs.size(), 4u);
  // Heights 14: half is 7; the line grows to hold both.
  EXPECT_EQ(list.runs[0].baseline, 19);
  EXPECT_EQ(list.runs[1].baseline, 26);
  EXPECT_EQ(list.runs[2].baseline, 12);
  EXPECT_EQ(list.runs[3].baseline, 19);
  EXPECT_EQ(placed(lay("a<sup>b</sup><br>c"))[2], "c@1,21");
}

TEST(HtmlLayoutTest, LinksRecordTheirRectanglesAndTargets) {
  const DisplayList list = lay(
      "see <a href=\"http://x/\">the page</a> <A HREF=APP:help>help me now or else wrap</a>", 100);
  EXPECT_EQ(placed(list), (Strings{"see @1,0", "the page@25,0", " @73,0", "help me now or @1,14",
                                   "else wrap@1,28"}));
  // A link cut by the wrap has a rectangle on each line.
  ASSERT_EQ(list.linkRects.size(), 3u);
  EXPECT_EQ(list.linkRects[0], (Rect{25, 0, 48, 14}));
  EXPECT_EQ(list.linkRects[1], (Rect{1, 14, 90, 14}));
  EXPECT_EQ(list.linkRects[2], (Rect{1, 28, 54, 14}));
  EXPECT_EQ(list.linkTargets, (Strings{"\"http://x/\"", "APP:help", "APP:help"}));
  EXPECT_EQ(linkAt(list, 25, 0), 0);
  EXPECT_EQ(linkAt(list, 72, 13), 0);
  EXPECT_EQ(linkAt(list, 73, 5), -1);
  EXPECT_EQ(linkAt(list, 40, 20), 1);
  EXPECT_EQ(linkAt(list, 10, 30), 2);
  // Links below the bottom are not recorded.
  EXPECT_TRUE(lay("<br><a href=x>y</a>", 100, 14).linkRects.empty());
}

}  // namespace
}  // namespace zt::html

// Variable expansion, conditional blocks and names in pages, from tables.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "plugins/ztopAutoHtml/HtmlVars.h"

namespace zt {
namespace {

using Vars = std::vector<std::pair<const char*, const char*>>;

HtmlVars varsOf(const Vars& list) {
  HtmlVars vars;
  for (const auto& [name, value] : list) vars.set(name, value);
  return vars;
}

TEST(HtmlVarsTest, ExpandsToAFixedPoint) {
  static const struct {
    Vars vars;
    const char* text;
    const char* expected;
  } kCases[] = {
      {{{"A", "1"}}, "$A$-$A$-$B$", "1-1-$B$"},
      // Values may name further variables, also ones set before them.
      {{{"A", "<$B$>"}, {"B", "[$C$]"}, {"C", "c"}}, "$A$", "<[c]>"},
      {{{"C", "c"}, {"B", "[$C$]"}, {"A", "<$B$>"}}, "$A$", "<[c]>"},
      // A name that begins with "$" is the pattern itself.
      {{{"$X", "x"}}, "a$X b$X$", "ax bx$"},
      {{{"A", "$"}, {"B", "b"}}, "$A$B$", "b"},
      {{}, "$$IFNEXTPIC$$ $A$", "$$IFNEXTPIC$$ $A$"},
  };
  for (const auto& c : kCases) {
    std::string text = c.text;
    EXPECT_TRUE(varsOf(c.vars).expand(text)) << c.text;
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(HtmlVarsTest, FirstEntryWinsAndSetReplacesIt) {
  HtmlVars vars;
  vars.set("TITLE", "fixed title");  // a fixed variable comes first
  vars.set("FILE", "fixed file");
  vars.append("TITLE", "start title");  // start values are appended as they are
  vars.set("FILE", "a.jpg");            // per picture: replaces the fixed one
  ASSERT_EQ(vars.size(), 3u);
  std::string text = "$TITLE$ $FILE$";
  EXPECT_TRUE(vars.expand(text));
  EXPECT_EQ(text, "fixed title a.jpg");
}

TEST(HtmlVarsTest, SelfReferenceStopsAtTheBounds) {
  static const struct {
    Vars vars;
    size_t atLeast;  // bytes the text has when stopped
  } kCases[] = {
      // One more "x" per pass, without end.
      {{{"LOOP", "x$LOOP$"}}, HtmlVars::kMaxPasses},
      // Doubles with every pass; four of them would fill the memory.
      {{{"A", "$A$$A$$A$$A$"}}, 1},
      {{{"A", "$B$"}, {"B", "$A$"}}, 3},
  };
  for (const auto& c : kCases) {
    std::string text = "$" + std::string(c.vars[0].first) + "$";
    EXPECT_FALSE(varsOf(c.vars).expand(text)) << c.vars[0].second;
    EXPECT_GE(text.size(), c.atLeast);
    EXPECT_LE(text.size(), HtmlVars::kMaxExpandedBytes);
  }
}

TEST(HtmlVarsTest, ConditionalBlocksAndMarkers) {
  static const struct {
    const char* text;
    const char* withoutBlocks;
    const char* withoutMarkers;
  } kCases[] = {
      {"a$$IFNEXTPIC$$b$$ENDIFNEXTPIC$$c", "ac", "abc"},
      {"$$IFNEXTPIC$$1$$ENDIFNEXTPIC$$-$$IFNEXTPIC$$2$$ENDIFNEXTPIC$$", "-", "1-2"},
      // No end marker after the start: it stays, with what follows it.
      {"a$$IFNEXTPIC$$b", "a$$IFNEXTPIC$$b", "ab"},
      {"a$$ENDIFNEXTPIC$$b$$IFNEXTPIC$$c", "a$$ENDIFNEXTPIC$$b$$IFNEXTPIC$$c", "abc"},
      {"x$$IFNEXTPIC$$1$$ENDIFNEXTPIC$$y$$IFNEXTPIC$$z", "xy$$IFNEXTPIC$$z", "x1yz"},
      // Other conditions are left alone.
      {"$$IFPREVPIC$$p$$ENDIFPREVPIC$$", "$$IFPREVPIC$$p$$ENDIFPREVPIC$$",
       "$$IFPREVPIC$$p$$ENDIFPREVPIC$$"},
  };
  for (const auto& c : kCases) {
    std::string blocks = c.text;
    removeConditionalBlock(blocks, "NEXTPIC");
    EXPECT_EQ(blocks, c.withoutBlocks) << c.text;
    std::string markers = c.text;
    removeConditionalMarkers(markers, "NEXTPIC");
    EXPECT_EQ(markers, c.withoutMarkers) << c.text;
  }
}

// The removal as it was first written, erasing in place and searching again
// from the start: what the one-pass removal must give, joints included.
void blocksErasedInPlace(std::string& text, const std::string& condition) {
  const std::string start = "$$IF" + condition + "$$";
  const std::string end = "$$ENDIF" + condition + "$$";
  for (;;) {
    const size_t from = text.find(start);
    if (from == std::string::npos) return;
    const size_t to = text.find(end, from);
    if (to == std::string::npos) return;
    text.erase(from, to + end.size() - from);
  }
}

void markersErasedInPlace(std::string& text, const std::string& condition) {
  for (const std::string& marker : {"$$IF" + condition + "$$", "$$ENDIF" + condition + "$$"}) {
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at)) {
      text.erase(at, marker.size());
    }
  }
}

// Texts of marker pieces, so that removing a block often joins the pieces
// around it into a new marker.
TEST(HtmlVarsTest, ConditionalsRemovedInOnePassAsInPlace) {
  static const char* const kPieces[] = {
      "$$",   "$",   "IF",      "ENDIF",         "END",
      "NEXT", "PIC", "NEXTPIC", "$$IFNEXTPIC$$", "$$ENDIFNEXTPIC$$",
      "x",    "I",   "F"};
  uint32_t seed = 12345;
  auto next = [&seed](uint32_t bound) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % bound;
  };
  for (int round = 0; round < 50000; ++round) {
    std::string text;
    for (uint32_t n = next(40); n > 0; --n) text += kPieces[next(std::size(kPieces))];
    std::string blocks = text;
    std::string blocksBefore = text;
    removeConditionalBlock(blocks, "NEXTPIC");
    blocksErasedInPlace(blocksBefore, "NEXTPIC");
    ASSERT_EQ(blocks, blocksBefore) << text;
    std::string markers = text;
    std::string markersBefore = text;
    removeConditionalMarkers(markers, "NEXTPIC");
    markersErasedInPlace(markersBefore, "NEXTPIC");
    ASSERT_EQ(markers, markersBefore) << text;
  }
}

// A snippet of 16 MiB of blocks, or of markers, is done in well under ten
// seconds: each removal moves no more than what it keeps. Run in a child
// that an alarm ends, so that a removal going over the text again for each
// block fails rather than hangs.
TEST(HtmlVarsTest, LargeSnippetsAreDoneInOnePass) {
  static const struct {
    const char* unit;
    size_t blocksLeave;  // bytes of each unit
    size_t markersLeave;
  } kCases[] = {
      {"$$IFNEXTPIC$$x$$ENDIFNEXTPIC$$y", 1, 2},
      {"$$IFNEXTPIC$$ab", 15, 2},
      {"$$ENDIFNEXTPIC$$c", 17, 1},
  };
  for (const auto& c : kCases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      alarm(10);
      std::string unit = c.unit;
      const size_t count = (16u << 20) / unit.size();
      std::string text;
      for (size_t i = 0; i < count; ++i) text += unit;
      std::string markers = text;
      removeConditionalBlock(text, "NEXTPIC");
      removeConditionalMarkers(markers, "NEXTPIC");
      _exit(text.size() == count * c.blocksLeave && markers.size() == count * c.markersLeave ? 0
                                                                                             : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << c.unit << ": " << (WIFSIGNALED(status) ? "stopped by the alarm" : "wrong result");
  }
}

TEST(HtmlVarsTest, NamesAreEncodedOnlyWhereTheyWouldChangeThePage) {
  static const struct {
    const char* name;
    const char* encoded;
  } kCases[] = {
      {"photo-1_a.b(2)+c.jpg", "photo-1_a.b(2)+c.jpg"},
      {"my photo.jpg", "my%20photo.jpg"},
      {"Übersicht 北京.png", "Übersicht%20北京.png"},
      {"a\"b'c<d>e&f.jpg", "a%22b%27c%3Cd%3Ee%26f.jpg"},
      {"a#b?c%20.jpg", "a%23b%3Fc%2520.jpg"},
      {"a\\b`c.gif", "a%5Cb%60c.gif"},
      {"tab\tnl\n.png", "tab%09nl%0A.png"},
      // Never read as a scheme of its own.
      {"javascript:alert(1).jpg", "javascript%3Aalert(1).jpg"},
      {"12:30:00.png", "12%3A30%3A00.png"},
      // Never read again as a variable.
      {"$TITLE$.jpg", "%24TITLE%24.jpg"},
      // Bytes of no UTF-8 character: a stray byte, a cut sequence, an
      // overlong "/", a surrogate, beyond U+10FFFF.
      {"bad\xff\xfe.jpg", "bad%FF%FE.jpg"},
      {"cut\xc3.jpg", "cut%C3.jpg"},
      {"\xc3\xa9\xa9.jpg", "\xc3\xa9%A9.jpg"},
      {"\xc0\xaf.jpg", "%C0%AF.jpg"},
      {"\xed\xa0\x80.png", "%ED%A0%80.png"},
      {"\xf4\x90\x80\x80.gif", "%F4%90%80%80.gif"},
      {"\xf0\x9f\x98\x80.gif", "\xf0\x9f\x98\x80.gif"},
  };
  for (const auto& c : kCases) EXPECT_EQ(encodeNameForPage(c.name), c.encoded) << c.name;
}

}  // namespace
}  // namespace zt

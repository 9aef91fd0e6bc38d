// Click dispatch with recording openers, then the desktop's opener and
// browser as stub programs on PATH.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/os/processes/Environment.h"
#include "plugins/htmltext/HyperlinkCtrl.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

using Outcome = CHyperlinkCtrl::Outcome;

// Each case builds a fresh control whose opener and fallback lambdas append to the log and return
// the case's flags, so the log shows which handlers ran and in what order. Quoted "APP:HELP"
// reaching help shows that quotes are stripped and the command name is matched without regard to
// case. Lowercase "app:help" is treated as an ordinary target, however, and "APP:none" calls no
// handler at all.
TEST(HyperlinkCtrlTest, Dispatch) {
  static const struct {
    const char* target;
    bool openerWorks;
    bool fallbackWorks;
    Outcome outcome;
    const char* log;
  } kCases[] = {
      {"APP:help", true, true, Outcome::AppCommand, "help;"},
      {"\"APP:HELP\"", true, true, Outcome::AppCommand, "help;"},
      {"APP:About", true, true, Outcome::AppCommand, "about;"},
      {"APP:none", true, true, Outcome::Nothing, ""},
      {"app:help", false, false, Outcome::Nothing, "open app:help;browse app:help;"},
      {"http://example.org/", true, true, Outcome::Opened, "open http://example.org/;"},
      {"\"/tmp/a b.html\"", true, true, Outcome::Opened, "open /tmp/a b.html;"},
      {"/tmp/x.html", false, true, Outcome::Fallback, "open /tmp/x.html;browse /tmp/x.html;"},
      {"/tmp/x.html", false, false, Outcome::Nothing, "open /tmp/x.html;browse /tmp/x.html;"},
  };
  for (const auto& c : kCases) {
    std::string log;
    // Both lambdas capture log and the current case by reference, and the control lives only for
    // this iteration.
    CHyperlinkCtrl links(
        [&](const std::string& t) {
          log += "open " + t + ";";
          return c.openerWorks;
        },
        [&](const std::string& t) {
          log += "browse " + t + ";";
          return c.fallbackWorks;
        });
    links.addAppCommand("help", [&] { log += "help;"; });
    links.addAppCommand("about", [&] { log += "about;"; });
    // Streaming the target into each expectation names the failing case in the test output.
    EXPECT_EQ(links.click(c.target), c.outcome) << c.target;
    EXPECT_EQ(log, c.log) << c.target;
  }
}

// PATH holds only the stubs given and what the stub scripts need.
class DesktopLinkTest : public ::testing::Test {
 protected:
  // PATH is narrowed to the fresh bin folder, so only the stubs written by a test are found. The
  // symlink to mv is there for the stub scripts.
  void SetUp() override {
    os::getEnvironmentVariable("PATH", savedPath_);
    std::filesystem::create_directories(dir_.file("bin"));
    std::filesystem::create_symlink("/bin/mv", dir_.file("bin/mv"));
    os::setEnvironmentVariable("PATH", dir_.file("bin"));
    // The page's name holds a space, so the tests check that it reaches a program as one argument.
    test::writeFile(page_, "<html></html>");
  }
  // Restores the PATH saved in SetUp, so later tests see the original search path.
  void TearDown() override { os::setEnvironmentVariable("PATH", savedPath_); }
  void stub(const char* name) { test::writeArgumentsScript(dir_.file("bin/") + name, record_); }

  test::TempDir dir_;
  std::string savedPath_;
  // record_ and page_ are built from dir_, which works because dir_ is declared, and so
  // constructed, before them.
  std::string record_ = dir_.file("record");
  std::string page_ = dir_.file("help page.html");
};

TEST_F(DesktopLinkTest, AFileOrUrlGoesToTheOpenerAsOneArgument) {
  stub("xdg-open");
  EXPECT_EQ(CHyperlinkCtrl().click(page_), Outcome::Opened);
  // The record holds the argument count and then each argument, so "1\n" plus the page means the
  // path arrived whole.
  EXPECT_EQ(test::waitForFile(record_), "1\n" + page_ + "\n");
  // Removing the record makes the next waitForFile wait for the next stub run instead of reading
  // the old one.
  std::filesystem::remove(record_);
  EXPECT_TRUE(shellOpenTarget("https://example.org/a b?c=1;d"));
  EXPECT_EQ(test::waitForFile(record_), "1\nhttps://example.org/a b?c=1;d\n");
  // A missing file is not handed on.
  EXPECT_FALSE(shellOpenTarget(dir_.file("missing.html")));
}

TEST_F(DesktopLinkTest, WithoutAnOpenerTheBrowserGetsTheLinkOrNothingHappens) {
  // No stub exists yet, so neither the opener nor the browser is found.
  EXPECT_EQ(CHyperlinkCtrl().click(page_), Outcome::Nothing);
  stub("sensible-browser");
  EXPECT_EQ(CHyperlinkCtrl().click(page_), Outcome::Fallback);
  EXPECT_EQ(test::waitForFile(record_), "1\n" + page_ + "\n");
  std::filesystem::remove(record_);
  stub("x-www-browser");
  EXPECT_TRUE(openWithHtmlBrowser("http://example.org/"));
  EXPECT_EQ(test::waitForFile(record_), "1\nhttp://example.org/\n");
  std::filesystem::remove(record_);
  EXPECT_TRUE(openWithHtmlBrowser("--help.html"));
  // A target that starts with "-" is passed as "./--help.html", so the browser cannot take it for
  // an option.
  EXPECT_EQ(test::waitForFile(record_), "1\n./--help.html\n");
}

}  // namespace
}  // namespace zt

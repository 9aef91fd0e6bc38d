/*
 * Tests the Ui functions with no display at all. A global environment clears every variable that
 * names one, and each test sets and unsets only what it checks. hasDisplay reads those variables,
 * while canOpenDisplay also checks that Qt can really open what they name and gives the reason
 * when it cannot. Without a usable display, messageBox writes "caption: text" to standard error
 * and answers Ok or Yes; a handler set for testing can answer instead. openWithShell runs an
 * xdg-open found on PATH with the path as its only argument; results above 32 mean success, and
 * lower ones name the failure.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/ui/Ui.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"

namespace zt::ui {
namespace {

// These tests run without a display, whatever the calling environment has.
class NoDisplayEnvironment : public ::testing::Environment {
 public:
  // Runs once before all tests, so hasDisplay starts false whatever session the tests are run
  // from.
  void SetUp() override {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
      unsetenv(name);
    }
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NoDisplayEnvironment);

TEST(UiTest, DisplayComesFromTheEnvironment) {
  static const struct {
    const char* name;
    const char* value;
    bool display;
  } kCases[] = {
      {"DISPLAY", ":0", true},
      {"WAYLAND_DISPLAY", "wayland-0", true},
      {"QT_QPA_PLATFORM", "offscreen", true},
      {"DISPLAY", "", false},
      {"QT_QPA_PLATFORM", "", false},
  };
  // Each case sets one variable and unsets it again; an empty value counts as no display.
  EXPECT_FALSE(hasDisplay());
  for (const auto& c : kCases) {
    setenv(c.name, c.value, 1);
    EXPECT_EQ(hasDisplay(), c.display) << c.name << "=" << c.value;
    unsetenv(c.name);
  }
  // With every variable unset again, no application can be created.
  EXPECT_FALSE(ensureApplication());
}

// A display is what Qt can open: a DISPLAY that names no display, or a
// platform that is not there, is none (Qt would end the process on it).
TEST(UiTest, ADisplayThatCannotBeOpenedIsNone) {
  static const struct {
    const char* name;
    const char* value;
    bool opens;
    const char* why;
  } kCases[] = {
      {nullptr, nullptr, false, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"DISPLAY", ":987", false, "the display :987 (DISPLAY) cannot be opened"},
      {"QT_QPA_PLATFORM", "nosuchplatform", false,
       "the Qt platform nosuchplatform is not installed"},
      {"QT_QPA_PLATFORM", "nosuchplatform;offscreen", true, ""},
      {"QT_QPA_PLATFORM", "offscreen:size=80x25", true, ""},
  };
  for (const auto& c : kCases) {
    // why starts as "?" so each case shows that canOpenDisplay always writes it, empty when the
    // display opens; a platform list with a usable entry after a missing one, or a platform with
    // options after a colon, still opens.
    if (c.name) setenv(c.name, c.value, 1);
    std::string why = "?";
    EXPECT_EQ(canOpenDisplay(why), c.opens) << (c.value ? c.value : "none");
    EXPECT_EQ(why, c.why) << (c.value ? c.value : "none");
    if (c.name) unsetenv(c.name);
  }
  // Nothing is shown then, and the process goes on.
  setenv("DISPLAY", ":987", 1);
  // A DISPLAY that names no display makes ensureApplication fail without ending the process, and
  // messageBox then falls back to standard error and answers Ok.
  EXPECT_FALSE(ensureApplication());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(messageBox("text", "caption", MessageIcon::Information, MessageButtons::Ok),
            MessageResult::Ok);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "caption: text\n");
  unsetenv("DISPLAY");
}

TEST(UiTest, WithoutADisplayMessagesGoToStandardError) {
  static const struct {
    MessageButtons buttons;
    MessageIcon icon;
    MessageResult result;
  } kCases[] = {
      {MessageButtons::Ok, MessageIcon::Information, MessageResult::Ok},
      {MessageButtons::OkCancel, MessageIcon::Warning, MessageResult::Ok},
      {MessageButtons::YesNo, MessageIcon::Question, MessageResult::Yes},
      {MessageButtons::YesNoCancel, MessageIcon::Error, MessageResult::Yes},
  };
  // Whatever the icon, every button set answers Ok or Yes, and the text keeps its inner newline,
  // with one newline added at the end.
  for (const auto& c : kCases) {
    ::testing::internal::CaptureStderr();
    MessageResult r = messageBox("Could not start Help...\nDid you install it?",
                                 "/opt/zt/plugins/x.html", c.icon, c.buttons);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << static_cast<int>(c.buttons);
    EXPECT_EQ(err, "/opt/zt/plugins/x.html: Could not start Help...\nDid you install it?\n")
        << static_cast<int>(c.buttons);
  }
}

TEST(UiTest, HandlerAnswersInsteadOfTheBox) {
  std::string seen;
  setMessageBoxHandlerForTesting([&](const std::string& text, const std::string& caption,
                                     MessageIcon icon, MessageButtons buttons) {
    // The record shows the handler gets the caption, text and the numeric values of the icon and
    // buttons (Question as 3, YesNo as 2); the empty standard error shows it replaces the
    // fallback.
    seen = caption + "|" + text + "|" + std::to_string(static_cast<int>(icon)) + "|" +
           std::to_string(static_cast<int>(buttons));
    return MessageResult::No;
  });
  ::testing::internal::CaptureStderr();
  MessageResult r = messageBox("text", "caption", MessageIcon::Question, MessageButtons::YesNo);
  std::string err = ::testing::internal::GetCapturedStderr();
  // Cleared before the checks, so a failing check leaves no handler in place for later tests.
  setMessageBoxHandlerForTesting(nullptr);
  EXPECT_EQ(r, MessageResult::No);
  EXPECT_EQ(seen, "caption|text|3|2");
  EXPECT_EQ(err, "");
}

TEST(UiTest, ClosedStandardErrorDoesNotKillTheProcess) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With the read end closed, any write to standard error fails on the pipe; the process going on,
  // with no SIGPIPE left pending, shows that messageBox absorbs that failure and still answers Ok.
  close(fds[0]);
  int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  MessageResult r = messageBox("text", "caption", MessageIcon::Error, MessageButtons::Ok);
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(r, MessageResult::Ok);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// A stand-in for the desktop's opener: writes its argument count and
// arguments, one a line, to `out`.
void installFakeOpener(const std::filesystem::path& bin, const std::string& out) {
  test::writeArgumentsScript(bin / "xdg-open", out);
}

class OpenWithShellTest : public ::testing::Test {
 protected:
  // PATH is saved and put back after each test, so the fake opener's folder never reaches another
  // test.
  void SetUp() override { oldPath_ = std::getenv("PATH"); }
  void TearDown() override { setenv("PATH", oldPath_.c_str(), 1); }
  void usePath(const std::string& path) { setenv("PATH", path.c_str(), 1); }

  test::TempDir tmp_;
  std::string oldPath_;
};

TEST_F(OpenWithShellTest, PathArrivesAsOneArgument) {
  installFakeOpener(tmp_.path() / "bin", tmp_.file("args.txt"));
  usePath(tmp_.file("bin") + ":" + oldPath_);
  // A space, quotes with a semicolon, and a leading dash must each reach the opener as one
  // argument, byte for byte; the script's output "1\n<path>\n" gives the count and the argument.
  static const char* const kNames[] = {
      "help page.html",
      "it's \"quoted\"; rm -rf x.html",
      "-rf.html",
  };
  for (const char* name : kNames) {
    std::filesystem::remove(tmp_.file("args.txt"));
    const std::string page = tmp_.file(name);
    test::writeFile(page, "<html></html>");
    EXPECT_GT(openWithShell(page), 32) << name;
    EXPECT_EQ(test::waitForFile(tmp_.file("args.txt")), "1\n" + page + "\n") << name;
  }
  // A relative name that looks like an option is made a path.
  const std::filesystem::path oldCwd = std::filesystem::current_path();
  // From inside the folder, the bare "-rf.html" must arrive as "./-rf.html", so the opener cannot
  // take it for an option; the old working folder is restored at the end.
  std::filesystem::current_path(tmp_.path());
  std::filesystem::remove(tmp_.file("args.txt"));
  EXPECT_GT(openWithShell("-rf.html"), 32);
  EXPECT_EQ(test::waitForFile(tmp_.file("args.txt")), "1\n./-rf.html\n");
  std::filesystem::current_path(oldCwd);
}

TEST_F(OpenWithShellTest, FailuresAreBelow32) {
  const std::string page = tmp_.file("help.html");
  test::writeFile(page, "<html></html>");
  installFakeOpener(tmp_.path() / "bin", tmp_.file("args.txt"));
  static const struct {
    bool withOpener;
    std::string path;
    int result;
  } kCases[] = {
      {false, page, kShellNoHandler},
      {true, tmp_.file("missing.html"), kShellFileNotFound},
      {true, "", kShellFileNotFound},
  };
  // Without an opener on PATH the result is kShellNoHandler; a missing file or an empty path gives
  // kShellFileNotFound even when the opener is there.
  for (const auto& c : kCases) {
    // Without the opener only an empty folder is searched.
    usePath(c.withOpener ? tmp_.file("bin") : tmp_.file("empty"));
    int r = openWithShell(c.path);
    EXPECT_LT(r, 32) << c.path;
    EXPECT_EQ(r, c.result) << c.path;
  }
  // No arguments file shows that the opener never ran for any failing case.
  EXPECT_FALSE(std::filesystem::exists(tmp_.file("args.txt")));
}

}  // namespace
}  // namespace zt::ui

// The export guard and the instance base, through the fixture plug-in's real
// exports on a real history database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "plugins/frame/ExportGuard.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

class ExportGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    ASSERT_EQ(h_.load({}), 0);
  }

  test::PluginHarness h_{test::pluginPath("ztFixturePlugin")};
};

TEST_F(ExportGuardTest, NullArgumentsAndExceptionsBecomeFailures) {
  const PluginExports& x = h_.exports();
  PluginInstance in = h_.instance();
  static const struct {
    const char* what;
    PluginInstance instance;
    const char* dir;
    const char* path;
  } kCases[] = {
      {"no instance", nullptr, "/w", "/w/f"},
      {"no folder", in, nullptr, "/w/f"},
      {"no path", in, "/w", nullptr},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(x.eventFILECHNG(c.instance, c.dir, c.path), kPluginFailed) << c.what;
    EXPECT_EQ(x.eventFILEREN(c.instance, c.dir, c.path, "/w/g"), kPluginFailed) << c.what;
  }
  EXPECT_EQ(x.loadConfiguration(in, nullptr, "s", nullptr), kPluginFailed);
  EXPECT_EQ(x.validateConfig(in, kConfigPageDirectory, nullptr, 1, nullptr), kPluginFailed);
  x.calledByMulti(nullptr);

  // A throwing event fails with the exception's text; the instance lives on.
  EXPECT_EQ(x.eventFILECHNG(in, "/w", "/w/throw.txt"), kPluginFailed);
  EXPECT_EQ(h_.errorMessage(), "thrown for /w/throw.txt");
  EXPECT_EQ(h_.event(kEventFileChange, "/w", "/w/fine.txt"), kPluginDone);

  // Without an instance the message is empty.
  char out[kEventErrorBufferSize];
  out[0] = 'x';
  EXPECT_EQ(copyEventErrorMessage(nullptr, out, kEventErrorBufferSize - 1, false), 0);
  EXPECT_EQ(out[0], '\0');
}

// Notes name the line of the plug-in's code that made them; failures that are
// only annotated are told to the multi-plug-in runner alone.
TEST_F(ExportGuardTest, NotesCarryTheirSourceLineAndFailuresFollowTheCaller) {
  static const struct {
    EventKind kind;
    const char* prev;
  } kCases[] = {
      {kEventFileChange, ""},      {kEventDirNew, ""}, {kEventFileDelete, ""},
      {kEventDirRename, "/w/old"}, {kEventQuiet, ""},
  };
  for (bool multi : {false, true}) {
    ASSERT_EQ(h_.load({}), 0);
    if (multi) h_.exports().calledByMulti(h_.instance());
    for (const auto& c : kCases) {
      const char* name = eventKindName(c.kind);
      EXPECT_EQ(h_.event(c.kind, "/w", "/w/f", c.prev), multi ? kPluginFailed : kPluginDone)
          << name;
      std::smatch m;
      const std::string origins = h_.eventOrigins();
      ASSERT_TRUE(std::regex_match(origins, m, std::regex(R"(noted on line (\d+)\|(.*))")))
          << name << ": " << origins;
      EXPECT_EQ(m[2].str(), "FixturePlugin.cpp (" + m[1].str() + ")") << name;
    }
  }
}

}  // namespace
}  // namespace zt

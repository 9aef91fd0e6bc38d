/*
 * Runs the same PluginModule checks, through plugins/PluginModule.h, against a fixture whose path
 * comes from the ZT_FIXTURE_PLUGIN environment variable. This fixture exports nine of the contract
 * names and reports only "count=<n>". Instances are made by calling afterLoad directly with fixed
 * arguments instead of through newInstance, and each is released with beforeUnload at the end.
 */
#include "plugins/PluginModule.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// Returns an empty path when the variable is unset, so the load fails and the ASSERT stops the
// test with the error text.
std::string fixturePath() {
  const char* p = std::getenv("ZT_FIXTURE_PLUGIN");
  return p ? p : "";
}

// The fixture's getEventErrorMessage reports its copy's FILENEW counter.
std::string counterText(const PluginModule& plugin, PluginInstance instance) {
  char buf[kEventErrorBufferSize];
  EXPECT_EQ(plugin.exports().getEventErrorMessage(instance, buf), 0);
  return buf;
}

TEST(PluginModuleTest, FilesThatCannotBeLoaded) {
  test::TempDir tmp;
  test::writeFile(tmp.file("broken.so"), "not a module");
  // The three paths are a missing file, a non-module and an empty path. Each must fail with error
  // text and leave no bindings.
  for (const std::string& path : {tmp.file("missing.so"), tmp.file("broken.so"), std::string()}) {
    PluginModule plugin;
    EXPECT_FALSE(plugin.load(path)) << path;
    EXPECT_FALSE(plugin.isLoaded()) << path;
    EXPECT_FALSE(plugin.errorText().empty()) << path;
    EXPECT_FALSE(plugin.has("about")) << path;
    EXPECT_EQ(plugin.exports().about, nullptr) << path;
  }
}

TEST(PluginModuleTest, BindsWhatThePluginExports) {
  PluginModule plugin;
  ASSERT_TRUE(plugin.load(fixturePath())) << plugin.errorText();
  EXPECT_EQ(plugin.path(), fixturePath());
  // Exactly these nine names must report true from has; every other contract name must be false.
  const std::set<std::string> exported = {"about",
                                          "afterLoad",
                                          "beforeUnload",
                                          "configure",
                                          "loadConfiguration",
                                          "eventFILENEW",
                                          "getEventErrorMessage",
                                          "supportsMulti",
                                          "calledByMulti"};
  for (const char* name : kPluginExportNames) {
    EXPECT_EQ(plugin.has(name), exported.count(name) == 1) << name;
  }
  EXPECT_FALSE(plugin.has("notAnExport"));
  // A name outside the contract and a null name are both false, even with a module loaded.
  EXPECT_FALSE(plugin.has(nullptr));

  const PluginExports& e = plugin.exports();
  EXPECT_NE(e.about, nullptr);
  EXPECT_NE(e.afterLoad, nullptr);
  EXPECT_NE(e.beforeUnload, nullptr);
  EXPECT_NE(e.configure, nullptr);
  EXPECT_NE(e.loadConfiguration, nullptr);
  EXPECT_NE(e.eventFILENEW, nullptr);
  EXPECT_NE(e.getEventErrorMessage, nullptr);
  EXPECT_NE(e.calledByMulti, nullptr);
  ASSERT_NE(e.supportsMulti, nullptr);
  // Checked for null first, because calling a missing export would crash the test.
  EXPECT_EQ(e.supportsMulti(), 1);
  // Exports the fixture lacks are left null, not bound to something else.
  EXPECT_EQ(e.eventFILECHNG, nullptr);
  EXPECT_EQ(e.eventDIRREN, nullptr);
  EXPECT_EQ(e.validateConfig, nullptr);
  EXPECT_EQ(e.notStandard, nullptr);
  EXPECT_EQ(e.timerFunc, nullptr);

  // Unloading clears every binding, so afterLoad can no longer be reached.
  plugin.unload();
  EXPECT_FALSE(plugin.isLoaded());
  EXPECT_FALSE(plugin.has("about"));
  EXPECT_EQ(plugin.exports().afterLoad, nullptr);
}

TEST(PluginModuleTest, CopiesInTheDllCacheKeepSeparateState) {
  test::TempDir tmp;
  const std::filesystem::path cache = tmp.path() / "dllcache";
  std::filesystem::create_directory(cache);
  const std::string step0 = (cache / "step_0.so").string();
  const std::string step1 = (cache / "step_1.so").string();
  std::filesystem::copy_file(fixturePath(), step0);
  std::filesystem::copy_file(fixturePath(), step1);

  PluginModule a, b;
  ASSERT_TRUE(a.load(step0)) << a.errorText();
  ASSERT_TRUE(b.load(step1)) << b.errorText();
  // Different addresses show that the two copies loaded as separate modules rather than one shared
  // image.
  ASSERT_NE(a.exports().eventFILENEW, b.exports().eventFILENEW);
  // afterLoad is called directly here with fixed arguments instead of through newInstance.
  PluginInstance ia = a.exports().afterLoad(4, 0, 100, kLoadModeRun);
  PluginInstance ib = b.exports().afterLoad(4, 0, 100, kLoadModeRun);
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(a.exports().eventFILENEW(ia, "/w", "/w/1"), 0);
  EXPECT_EQ(a.exports().eventFILENEW(ia, "/w", "/w/2"), 0);
  EXPECT_EQ(b.exports().eventFILENEW(ib, "/w", "/w/3"), 0);
  // This fixture's report has no " last=" part, and the counts of 2 and 1 show that each copy
  // keeps its own counter.
  EXPECT_EQ(counterText(a, ia), "count=2");
  EXPECT_EQ(counterText(b, ib), "count=1");

  // A real unload: loaded again, the copy starts from scratch.
  EXPECT_EQ(a.exports().beforeUnload(ia), 0);
  a.unload();
  ASSERT_TRUE(a.load(step0)) << a.errorText();
  ia = a.exports().afterLoad(4, 0, 100, kLoadModeRun);
  // After a real unload and reload, the counter starts at 0 while copy b keeps its 1.
  EXPECT_EQ(counterText(a, ia), "count=0");
  EXPECT_EQ(counterText(b, ib), "count=1");

  // Moving hands over the module and its bindings.
  PluginModule moved(std::move(a));
  // The moved-from object holds no module and binds nothing.
  EXPECT_FALSE(a.isLoaded());
  EXPECT_FALSE(a.has("eventFILENEW"));
  EXPECT_EQ(a.exports().eventFILENEW, nullptr);
  ASSERT_TRUE(moved.has("eventFILENEW"));
  // An instance made before the move still works through moved, which now owns the same module.
  EXPECT_EQ(moved.exports().eventFILENEW(ia, "/w", "/w/4"), 0);
  EXPECT_EQ(counterText(moved, ia), "count=1");

  // Both instances are released before their modules are destroyed at scope end.
  moved.exports().beforeUnload(ia);
  b.exports().beforeUnload(ib);
}

}  // namespace
}  // namespace zt

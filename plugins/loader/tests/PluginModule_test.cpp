/*
 * Tests PluginModule against built plug-ins. They cover loads that fail, checks that each fixture
 * binding calls the export of its own name, exports that stay null for the copy plug-in, and two
 * byte copies in a cache folder that load as separate modules with separate state. The fixture
 * reports through getEventErrorMessage as "count=<n> last=<name>". counterText reads that text,
 * and lastCall cuts it down to the name. Each test calls beforeUnload on its instances before
 * unloading or ending.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <set>
#include <string>

#include "plugins/loader/PluginModule.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// The fixture's getEventErrorMessage reports its copy's FILENEW counter.
std::string counterText(const PluginModule& plugin, PluginInstance instance) {
  // The export writes its report into this buffer and must return 0.
  char buf[kEventErrorBufferSize];
  EXPECT_EQ(plugin.exports().getEventErrorMessage(instance, buf), 0);
  return buf;
}

TEST(PluginModuleTest, FilesThatCannotBeLoaded) {
  test::TempDir tmp;
  test::writeFile(tmp.file("broken.so"), "not a module");
  // The three paths are a missing file, a file that is not a module, and an empty path. Each must
  // fail, leave error text and bind nothing.
  for (const std::string& path : {tmp.file("missing.so"), tmp.file("broken.so"), std::string()}) {
    PluginModule plugin;
    EXPECT_FALSE(plugin.load(path)) << path;
    EXPECT_FALSE(plugin.isLoaded()) << path;
    EXPECT_FALSE(plugin.errorText().empty()) << path;
    EXPECT_FALSE(plugin.has("about")) << path;
    EXPECT_EQ(plugin.exports().about, nullptr) << path;
  }
}

// The fixture's getEventErrorMessage: "count=<n> last=<export called last>".
std::string lastCall(const PluginModule& plugin, PluginInstance instance) {
  const std::string text = counterText(plugin, instance);
  // " last=" is six characters long, so "count=2 last=eventFILENEW" yields "eventFILENEW". Without
  // the marker, the whole text is returned.
  const size_t at = text.find(" last=");
  return at == std::string::npos ? text : text.substr(at + 6);
}

// Each bound export of the fixture (which has all 22) reaches the export of
// its own name: called with a null instance and null texts, it says who it is.
TEST(PluginModuleTest, EachBindingReachesTheExportOfItsName) {
  PluginModule plugin;
  ASSERT_TRUE(plugin.load(test::pluginPath("ztFixturePlugin"))) << plugin.errorText();
  EXPECT_EQ(plugin.path(), test::pluginPath("ztFixturePlugin"));
  // Every contract name must be bound for the fixture, while a name outside the contract and a
  // null name must not be.
  for (const char* name : kPluginExportNames) EXPECT_TRUE(plugin.has(name)) << name;
  EXPECT_FALSE(plugin.has("notAnExport"));
  EXPECT_FALSE(plugin.has(nullptr));

  const PluginExports& e = plugin.exports();
  // Creating the instance calls afterLoad, which becomes the first last call seen.
  PluginInstance instance = plugin.newInstance(kLoadModeRun);
  ASSERT_NE(instance, nullptr);
  EXPECT_EQ(lastCall(plugin, instance), "afterLoad");
  char out[kEventErrorBufferSize] = {};
  PluginInstance none = nullptr;
  // Each pair's name is what lastCall must report after its lambda runs. The lambdas capture e and
  // out by reference.
  const std::pair<const char*, std::function<void()>> kCalls[] = {
      {"about", [&] { e.about(); }},
      {"beforeUnload", [&] { e.beforeUnload(none); }},
      {"loadConfiguration", [&] { e.loadConfiguration(none, nullptr, nullptr, nullptr); }},
      {"configure", [&] { e.configure(none, nullptr, nullptr); }},
      {"postConfigure", [&] { e.postConfigure(none, nullptr, nullptr); }},
      {"timerFunc", [&] { e.timerFunc(none); }},
      {"eventDIRNEW", [&] { e.eventDIRNEW(none, nullptr, nullptr); }},
      {"eventDIRREN", [&] { e.eventDIRREN(none, nullptr, nullptr, nullptr); }},
      {"eventDIRDEL", [&] { e.eventDIRDEL(none, nullptr, nullptr); }},
      {"eventFILECHNG", [&] { e.eventFILECHNG(none, nullptr, nullptr); }},
      {"eventFILENEW", [&] { e.eventFILENEW(none, nullptr, nullptr); }},
      {"eventFILEDEL", [&] { e.eventFILEDEL(none, nullptr, nullptr); }},
      {"eventFILEREN", [&] { e.eventFILEREN(none, nullptr, nullptr, nullptr); }},
      {"eventQUIET", [&] { e.eventQUIET(none, nullptr); }},
      {"validateConfig", [&] { e.validateConfig(none, kConfigPageDirectory, nullptr, 1, out); }},
      {"supportsFileSecurity", [&] { e.supportsFileSecurity(); }},
      {"abortNow", [&] { e.abortNow(none); }},
      {"supportsMulti", [&] { e.supportsMulti(); }},
      {"calledByMulti", [&] { e.calledByMulti(none); }},
      {"notStandard", [&] { e.notStandard(); }},
  };
  // All but getEventErrorMessage (which reports) and afterLoad (above).
  ASSERT_EQ(std::size(kCalls), kPluginExportCount - 2);
  // The calls pass a null instance, yet the report read through the real instance names them, so
  // the fixture's record is not tied to the instance passed.
  for (const auto& [name, call] : kCalls) {
    call();
    EXPECT_EQ(lastCall(plugin, instance), name);
  }
  // The kind lookups return the very field pointers, and null for a kind of the other family.
  EXPECT_EQ(e.fileEvent(kEventDirDelete), e.eventDIRDEL);
  EXPECT_EQ(e.renameEvent(kEventFileRename), e.eventFILEREN);
  EXPECT_EQ(e.fileEvent(kEventFileRename), nullptr);
  EXPECT_EQ(e.renameEvent(kEventQuiet), nullptr);
  // beforeUnload is called before unload so that no instance outlives its module.
  EXPECT_EQ(e.beforeUnload(instance), 0);

  // After unload, every binding is null, so has fails and newInstance returns null without calling
  // into the plug-in.
  plugin.unload();
  EXPECT_FALSE(plugin.isLoaded());
  EXPECT_FALSE(plugin.has("about"));
  EXPECT_EQ(plugin.exports().afterLoad, nullptr);
  EXPECT_EQ(plugin.newInstance(kLoadModeRun), nullptr);
}

// The copy plug-in has only some of the exports; the others stay null.
TEST(PluginModuleTest, MissingExportsAreNull) {
  PluginModule plugin;
  // The copy plug-in exports fifteen of the contract names, and has must be true for exactly
  // those.
  ASSERT_TRUE(plugin.load(test::pluginPath("ztopAutoCopy"))) << plugin.errorText();
  const std::set<std::string> exported = {"about",
                                          "afterLoad",
                                          "beforeUnload",
                                          "configure",
                                          "loadConfiguration",
                                          "eventFILENEW",
                                          "eventFILECHNG",
                                          "eventFILEDEL",
                                          "eventFILEREN",
                                          "eventDIRNEW",
                                          "eventDIRREN",
                                          "getEventErrorMessage",
                                          "supportsMulti",
                                          "supportsFileSecurity",
                                          "calledByMulti"};
  for (const char* name : kPluginExportNames) {
    EXPECT_EQ(plugin.has(name), exported.count(name) == 1) << name;
  }
  const PluginExports& e = plugin.exports();
  EXPECT_EQ(e.timerFunc, nullptr);
  EXPECT_EQ(e.eventDIRDEL, nullptr);
  // Null because the plug-in lacks eventDIRDEL, not because of the kind, which maps to that
  // export.
  EXPECT_EQ(e.fileEvent(kEventDirDelete), nullptr);
  EXPECT_EQ(e.eventQUIET, nullptr);
  EXPECT_EQ(e.validateConfig, nullptr);
  EXPECT_EQ(e.notStandard, nullptr);
  // Folder renames map to eventDIRREN, which this plug-in exports.
  EXPECT_NE(e.renameEvent(kEventDirRename), nullptr);
}

// Two byte copies at different paths must load as separate modules. The different eventFILENEW
// addresses show that they were not shared.
TEST(PluginModuleTest, CopiesInTheDllCacheKeepSeparateState) {
  test::TempDir tmp;
  const std::filesystem::path cache = tmp.path() / "dllcache";
  std::filesystem::create_directory(cache);
  const std::string step0 = (cache / "step_0.so").string();
  const std::string step1 = (cache / "step_1.so").string();
  std::filesystem::copy_file(test::pluginPath("ztFixturePlugin"), step0);
  std::filesystem::copy_file(test::pluginPath("ztFixturePlugin"), step1);

  PluginModule a, b;
  ASSERT_TRUE(a.load(step0)) << a.errorText();
  ASSERT_TRUE(b.load(step1)) << b.errorText();
  ASSERT_NE(a.exports().eventFILENEW, b.exports().eventFILENEW);
  PluginInstance ia = a.newInstance(kLoadModeRun);
  PluginInstance ib = b.newInstance(kLoadModeRun);
  ASSERT_NE(ia, nullptr);
  ASSERT_NE(ib, nullptr);
  EXPECT_EQ(a.exports().eventFILENEW(ia, "/w", "/w/1"), 0);
  EXPECT_EQ(a.exports().eventFILENEW(ia, "/w", "/w/2"), 0);
  EXPECT_EQ(b.exports().eventFILENEW(ib, "/w", "/w/3"), 0);
  // Counts of 2 and 1 show that each copy keeps its own counter.
  EXPECT_EQ(counterText(a, ia), "count=2 last=eventFILENEW");
  EXPECT_EQ(counterText(b, ib), "count=1 last=eventFILENEW");

  // A real unload: loaded again, the copy starts from scratch.
  EXPECT_EQ(a.exports().beforeUnload(ia), 0);
  a.unload();
  ASSERT_TRUE(a.load(step0)) << a.errorText();
  ia = a.newInstance(kLoadModeRun);
  // The reloaded copy starts again at 0, while the other copy keeps its count of 1.
  EXPECT_EQ(counterText(a, ia), "count=0 last=afterLoad");
  EXPECT_EQ(counterText(b, ib), "count=1 last=eventFILENEW");

  // Moving hands over the module and its bindings.
  PluginModule moved(std::move(a));
  // The moved-from object holds no module and no bindings.
  EXPECT_FALSE(a.isLoaded());
  EXPECT_FALSE(a.has("eventFILENEW"));
  EXPECT_EQ(a.exports().eventFILENEW, nullptr);
  ASSERT_TRUE(moved.has("eventFILENEW"));
  // ia was made before the move and still works through moved, because the module itself was
  // handed over.
  EXPECT_EQ(moved.exports().eventFILENEW(ia, "/w", "/w/4"), 0);
  EXPECT_EQ(counterText(moved, ia), "count=1 last=eventFILENEW");

  // Both instances are released before the modules are destroyed at the end of the test.
  moved.exports().beforeUnload(ia);
  b.exports().beforeUnload(ib);
}

}  // namespace
}  // namespace zt

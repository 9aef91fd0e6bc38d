/*
 * Tests CPluginCatalog, which lists the plug-in modules in a folder together with the short and
 * long descriptions, meta and help paths and child files read from a .meta file beside each
 * module. The fixture writes fake modules, each holding just the text "not loaded", with the
 * platform's module suffix into a temporary folder, and adds a .meta file only when one is given.
 * A catalogue is built from the folder path with a trailing slash and a language code. Fill takes
 * an optional callback. The last test runs the catalogue over the staged plugins folder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os/processes/Module.h"
#include "plugins/ztopMultiPlugin/PluginCatalog.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

std::string so(const std::string& title) { return title + os::kModuleSuffix; }

class PluginCatalogTest : public ::testing::Test {
 protected:
  // An empty meta string writes no .meta file at all, which is how the fallbacks are reached.
  void plugin(const std::string& title, const std::string& meta = "") {
    test::writeFile(dir_.path() / so(title), "not loaded");
    if (!meta.empty()) test::writeFile(dir_.path() / (title + ".meta"), meta);
  }
  std::string path(const std::string& title) const { return dir_.file(so(title)); }

  test::TempDir dir_;
  // Initialised from dir_, so dir_ must stay declared before this member.
  std::string plugins_ = dir_.path().string() + "/";
};

// Listing order, the resource module left out, the audit plug-in last, the
// descriptions with their fallbacks.
TEST_F(PluginCatalogTest, ListsThePluginsInCatalogueOrderWithTheirDescriptions) {
  plugin("ztopAuditInfo", "[descriptions]\nshort=Who touched a file\n");
  plugin("ztopAutoCopy",
         "[descriptions]\nshort_DEU=Dateien kopieren\nshort=Copy files\nlong_DEU=\n"
         "long=Copies each file\n");
  // Neither spelling of the resource module shows up in paths.
  plugin("ztopPrintPDFres");
  plugin("ZTOPPRINTPDFRES");
  plugin("ztopAutoZip");  // no .meta
  plugin("otherModule", "[descriptions]\nshort=not ours\n");
  // A file without the module suffix is not listed.
  test::writeFile(dir_.path() / "ztopNotes.txt", "");
  std::vector<std::string> visited;
  CPluginCatalog catalog(plugins_, "DEU");
  catalog.Fill([&](const std::string& p) { visited.push_back(p); });
  // paths puts ztopAuditInfo last, while the callback sees the modules in plain name order.
  EXPECT_EQ(catalog.paths, (std::vector<std::string>{path("ztopAutoCopy"), path("ztopAutoZip"),
                                                     path("ztopAuditInfo")}));
  EXPECT_EQ(visited, (std::vector<std::string>{path("ztopAuditInfo"), path("ztopAutoCopy"),
                                               path("ztopAutoZip")}));
  // With no .meta, a description falls back to the module's path; the "_DEU" key wins over the
  // plain one.
  EXPECT_EQ(
      catalog.shortDescriptions,
      (std::vector<std::string>{"Dateien kopieren", path("ztopAutoZip"), "Who touched a file"}));
  // An empty language key falls back to the plain one.
  EXPECT_EQ(
      catalog.longDescriptions,
      (std::vector<std::string>{"Copies each file", path("ztopAutoZip"), path("ztopAuditInfo")}));
  EXPECT_EQ(catalog.metaPaths[0], dir_.file("ztopAutoCopy.meta"));
  EXPECT_EQ(catalog.helpPaths[0], dir_.file("ztopAutoCopy.html"));
  for (size_t i = 0; i < catalog.paths.size(); ++i) {
    // Without a childmask, a module has a null child list and an empty child folder.
    EXPECT_EQ(catalog.children[i], nullptr) << i;
    EXPECT_EQ(catalog.childFolders[i], "") << i;
  }

  CPluginCatalog english(plugins_, "ENU");
  english.Fill();
  EXPECT_EQ(english.shortDescriptions[0], "Copy files");
}

TEST_F(PluginCatalogTest, ChildFilesComeFromTheMaskBesideTheMetaFile) {
  plugin("ztopAutoRunBat", "[config]\nhaschilds=1\nchildmask=/templates/*.template\n");
  plugin("ztopAutoHtml", "[config]\nhaschilds=1\nchildmask=/none/*.txt\n");
  for (const char* name : {"copyto.template", "empty.template", "notes.txt"}) {
    test::writeFile(dir_.path() / "ztopAutoRunBat/templates" / name, "x");
  }
  // dir.template is a folder, not a file, so it is not listed although its name matches the mask.
  test::writeFile(dir_.path() / "ztopAutoRunBat/templates/dir.template/inner", "x");
  CPluginCatalog catalog(plugins_, "ENU");
  catalog.Fill();
  ASSERT_EQ(catalog.paths.size(), 2u);
  // Index 1 is ztopAutoRunBat, because ztopAutoHtml sorts first; notes.txt is left out by the
  // *.template mask.
  ASSERT_NE(catalog.children[1], nullptr);
  const std::string folder = dir_.file("ztopAutoRunBat/templates");
  EXPECT_EQ(*catalog.children[1],
            (std::vector<std::string>{folder + "/copyto.template", folder + "/empty.template"}));
  EXPECT_EQ(catalog.childFolders[1], folder);
  ASSERT_NE(catalog.children[0], nullptr);
  // A mask whose folder does not exist still gives a list, but an empty one with no folder.
  EXPECT_TRUE(catalog.children[0]->empty());
  EXPECT_EQ(catalog.childFolders[0], "");
}

// Every plug-in the build stages is described by a .meta file of its own.
TEST(PluginCatalogStageTest, EveryStagedPluginHasItsDescriptions) {
  const std::string stage = (test::stageDir() / "plugins").string();
  CPluginCatalog catalog(stage + "/", "ENU");
  catalog.Fill();
  ASSERT_GE(catalog.paths.size(), 10u);
  for (size_t i = 0; i < catalog.paths.size(); ++i) {
    EXPECT_NE(catalog.shortDescriptions[i], catalog.paths[i]) << catalog.paths[i];
    EXPECT_NE(catalog.longDescriptions[i], catalog.paths[i]) << catalog.paths[i];
    EXPECT_LE(catalog.shortDescriptions[i].size(), 60u) << catalog.paths[i];
  }
  // ztopAuditInfo comes last exactly when the staged ztopAuditInfo module file is not empty.
  EXPECT_EQ(catalog.paths.back().find("ztopAuditInfo") != std::string::npos,
            test::readFile(stage + "/ztopAuditInfo" + os::kModuleSuffix) != "");
}

}  // namespace
}  // namespace zt

// Every plug-in of the build exports only names of the plug-in contract, and
// at least the six every plug-in has, as nm sees them in the built files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/frame/PluginContract.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace {

// One path per line of the file that ZT_PLUGIN_LIST names; blank lines are skipped. An unset
// variable gives an empty list, which the test then fails on.
std::vector<std::string> builtPlugins() {
  std::vector<std::string> files;
  const char* list = std::getenv("ZT_PLUGIN_LIST");
  if (!list) return files;
  std::ifstream in(list);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) files.push_back(line);
  }
  return files;
}

TEST(PluginExportsTest, OnlyContractNames) {
  const std::set<std::string> allowed(std::begin(kPluginExportNames), std::end(kPluginExportNames));
  // Equal sizes show that kPluginExportNames holds no name twice.
  ASSERT_EQ(allowed.size(), kPluginExportCount);
  const char* nm = std::getenv("ZT_NM");
  ASSERT_TRUE(nm && *nm);

  const std::vector<std::string> plugins = builtPlugins();
  ASSERT_FALSE(plugins.empty());
  bool sawFixture = false;
  for (const std::string& file : plugins) {
    // The fixture plug-in has to appear, so a list without it fails the test.
    sawFixture |= file.find("/ztFixturePlugin.so") != std::string::npos;
    std::string symbols;
    // nm prints each defined dynamic symbol as "address type name".
    ASSERT_EQ(zt::test::runCapturingOutput({nm, "-D", "--defined-only", file}, symbols, false), 0)
        << file;
    std::istringstream lines(symbols);
    std::set<std::string> exported;
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string address, type, name;
      fields >> address >> type >> name;
      // A line with fewer than three fields leaves the name empty and is skipped.
      if (name.empty()) continue;
      EXPECT_TRUE(allowed.count(name)) << file << " exports " << name;
      // Upper-case T is a global symbol in the text section, that is, an exported function.
      EXPECT_EQ(type, "T") << file << ": " << line;
      exported.insert(name);
    }
    for (const char* name : kMandatoryExportNames) {
      EXPECT_TRUE(exported.count(name)) << file << " lacks " << name;
    }
  }
  EXPECT_TRUE(sawFixture);
}

TEST(PluginExportsTest, VersionScriptListsTheContractNames) {
  // The names between "global:" and "local:", each ending in ";".
  std::string script =
      zt::test::readFile(zt::test::sourceDir() / "plugins" / "frame" / "plugin.map");
  size_t global = script.find("global:");
  size_t local = script.find("local:");
  ASSERT_NE(global, std::string::npos);
  ASSERT_NE(local, std::string::npos);
  // 7 is the length of "global:", so the slice starts right after it and stops before "local:".
  std::istringstream names(script.substr(global + 7, local - global - 7));
  std::vector<std::string> listed;
  std::string name;
  // std::ws skips the blanks and newlines before each name, and ';' ends it. For "\n    about;\n
  // afterLoad;\n  " this gives "about" and "afterLoad", and the trailing blanks give an empty name
  // that is dropped.
  while (std::getline(names >> std::ws, name, ';')) {
    if (!name.empty()) listed.push_back(name);
  }
  // The order must match too, not just the set of names.
  EXPECT_EQ(listed,
            std::vector<std::string>(std::begin(kPluginExportNames), std::end(kPluginExportNames)));
  // The exact text, four spaces included, that makes every symbol not listed under global: local.
  EXPECT_NE(script.find("local:\n    *;"), std::string::npos);
}

}  // namespace

// Every plug-in of the build exports only names of the plug-in contract, and
// at least the six every plug-in has, as nm sees them in the built files.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/PluginContract.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

// Runs `argv` and returns its standard output; `status` gets the exit status.
std::string runAndCapture(const std::vector<std::string>& argv, int& status) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  status = -1;
  if (rc == 0) waitpid(pid, &status, 0);
  return out;
}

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
  ASSERT_EQ(allowed.size(), kPluginExportCount);
  const char* nm = std::getenv("ZT_NM");
  ASSERT_TRUE(nm && *nm);

  const std::vector<std::string> plugins = builtPlugins();
  ASSERT_FALSE(plugins.empty());
  bool sawFixture = false;
  for (const std::string& file : plugins) {
    sawFixture |= file.find("/ztFixturePlugin.so") != std::string::npos;
    int status = 0;
    std::istringstream lines(runAndCapture({nm, "-D", "--defined-only", file}, status));
    ASSERT_EQ(status, 0) << file;
    std::set<std::string> exported;
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string address, type, name;
      fields >> address >> type >> name;
      if (name.empty()) continue;
      EXPECT_TRUE(allowed.count(name)) << file << " exports " << name;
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
  std::string script = zt::test::readFile(zt::test::sourceDir() / "plugins" / "plugin.map");
  size_t global = script.find("global:");
  size_t local = script.find("local:");
  ASSERT_NE(global, std::string::npos);
  ASSERT_NE(local, std::string::npos);
  std::istringstream names(script.substr(global + 7, local - global - 7));
  std::vector<std::string> listed;
  std::string name;
  while (std::getline(names >> std::ws, name, ';')) {
    if (!name.empty()) listed.push_back(name);
  }
  EXPECT_EQ(listed,
            std::vector<std::string>(std::begin(kPluginExportNames), std::end(kPluginExportNames)));
  EXPECT_NE(script.find("local:\n    *;"), std::string::npos);
}

}  // namespace

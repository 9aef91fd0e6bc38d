#include "tests/support/TaskTree.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/os/processes/Process.h"

namespace zt::test {

namespace fs = std::filesystem;

// Copies the probe into inst as ztrun on the first call only. It runs the probe with the staged
// library and the result path ahead of the commands, waits up to 60 seconds, and splits the result
// file into lines.
std::vector<std::string> runAnnotationsProbe(const fs::path& inst,
                                             const std::vector<std::string>& commands) {
  const fs::path exe = inst / "ztrun";
  if (!fs::exists(exe)) {
    fs::copy_file(buildDir() / "tests-bin" / "ztSupport_annotations_probe", exe);
  }
  const std::string out = (inst / "probe.out").string();
  // Removed first so that a result file left by an earlier run in the same installation is never
  // read as this run's.
  fs::remove(out);
  std::vector<std::string> argv = {exe.string(), (stageDir() / "libztSupport.so").string(), out};
  argv.insert(argv.end(), commands.begin(), commands.end());
  auto child = os::ChildProcess::start(argv, os::environmentWith({{"TZ", "UTC"}}));
  EXPECT_TRUE(child);
  if (!child) return {};
  EXPECT_EQ(os::WaitStatus::kSignaled, child->wait(60000));
  EXPECT_EQ(0, child->exitCode());
  std::vector<std::string> lines;
  std::istringstream in(readFile(out));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zt::test

#include "tests/support/SoundFixtures.h"

#include <gtest/gtest.h>

#include "tests/support/PipedChild.h"

namespace zt::test {

void writeTone(const std::string& path, const std::string& seconds, const char* rate,
               const char* channels) {
  const ToolResult r = runTool(
      {"sox", "-n", "-r", rate, "-c", channels, "-b", "16", path, "synth", seconds, "sine", "440"});
  EXPECT_EQ(r.exitCode, 0) << "sox is installed by scripts/setup-deps: " << r.output;
}

std::string samplesOf(const std::string& path) {
  std::string out;
  EXPECT_EQ(
      runCapturingOutput({"sox", path, "-t", "raw", "-e", "signed", "-b", "16", "-"}, out, false),
      0)
      << path;
  return out;
}

}  // namespace zt::test

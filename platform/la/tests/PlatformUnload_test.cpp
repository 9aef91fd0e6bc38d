#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"

namespace zt {
namespace {

std::string fromEnv(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// A host that loads and unloads its last plug-in again and again unloads the
// platform libraries with it each time: their caches (the checked translations,
// the named-object table) go with them, so the heap stays as it was after the
// first loads (and the address sanitizer finds nothing lost at exit).
TEST(PlatformUnloadTest, PlatformLibrariesUnloadedAgainAndAgainLeaveNothingBehind) {
  const std::string probe = fromEnv("ZT_UNLOAD_PROBE");
  const std::string module = fromEnv("ZT_PLATFORM_USER");
  const std::string install = fromEnv("ZT_LA_TEST_INSTALL");
  ASSERT_FALSE(probe.empty() || module.empty() || install.empty());
  constexpr int kCycles = 40;
  std::string output;
  const int exitCode =
      test::runCapturingOutput({probe, module, std::to_string(kCycles), install, "de_DE.UTF-8",
                                "ztUnloadProbe" + std::to_string(getpid())},
                               output);
  ASSERT_EQ(exitCode, 0) << output;
  std::istringstream lines(output);
  std::vector<size_t> heap;
  int cycle = 0, result = 0, mapped = 0;
  std::string mappedWord, heapWord;
  size_t bytes = 0;
  while (lines >> cycle >> result >> mappedWord >> mapped >> heapWord >> bytes) {
    EXPECT_EQ(result, 1) << cycle;
    EXPECT_EQ(mapped, 0) << cycle;
    heap.push_back(bytes);
  }
  ASSERT_EQ(heap.size(), static_cast<size_t>(kCycles)) << output;
  // A cache that outlives its library grows the heap at every cycle. The
  // loader and the C library keep a little now and then, at cycles that vary
  // with the process's environment and the libraries' paths.
  constexpr int kHalf = kCycles / 2;
  int grew = 0;
  for (int i = kHalf; i < kCycles; ++i) grew += heap[i] > heap[i - 1] ? 1 : 0;
  EXPECT_LT(grew, kHalf / 2) << output;
}

}  // namespace
}  // namespace zt

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/os/processes/Memory.h"

namespace zt::os {
namespace {

constexpr uintptr_t kLargePage = uintptr_t{2} << 20;

// The flags the kernel reports for the mapping that holds `address`.
std::string flagsOfMappingAt(uintptr_t address) {
  std::ifstream in("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    unsigned long from = 0;
    unsigned long to = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx ", &from, &to) == 2) {
      inside = from <= address && address < to;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return std::string();
}

// The advice reaches the kernel for the whole large pages inside the range
// and for nothing around them, however the range is aligned.
TEST(MemoryTest, LargePagesAreAdvisedForTheWholeOnesInsideTheRange) {
  const size_t size = 8 * kLargePage;
  void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  const uintptr_t base = (reinterpret_cast<uintptr_t>(mapped) + kLargePage - 1) & ~(kLargePage - 1);
  // From 16 bytes into the first large page to 16 bytes before the end of
  // the fourth: only the two in between are whole.
  preferLargePages(reinterpret_cast<void*>(base + 16), 4 * kLargePage - 32);
  const std::string advised = flagsOfMappingAt(base + kLargePage);
  if (advised.find(" hg") == std::string::npos) {
    // Only a kernel built without large pages refuses the advice.
    EXPECT_NE(madvise(reinterpret_cast<void*>(base), kLargePage, MADV_HUGEPAGE), 0) << advised;
  } else {
    EXPECT_NE(flagsOfMappingAt(base + 3 * kLargePage - 1).find(" hg"), std::string::npos);
    EXPECT_EQ(flagsOfMappingAt(base + kLargePage - 1).find(" hg"), std::string::npos);
    EXPECT_EQ(flagsOfMappingAt(base + 3 * kLargePage).find(" hg"), std::string::npos);
  }
  // Less than one whole large page: no advice, and the memory is as usable.
  preferLargePages(reinterpret_cast<void*>(base + 5 * kLargePage + 1), kLargePage);
  EXPECT_EQ(flagsOfMappingAt(base + 5 * kLargePage + 4096).find(" hg"), std::string::npos);
  static_cast<char*>(mapped)[size - 1] = 1;
  munmap(mapped, size);
}

}  // namespace
}  // namespace zt::os

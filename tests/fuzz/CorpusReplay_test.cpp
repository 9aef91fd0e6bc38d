// Every stored input of a harness, run once in the ordinary build: the
// harnesses keep building with the code they exercise, and what fuzzing
// found stays found. A harness aborts on a broken promise; the input it was
// given is named on standard error first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

TEST(ZT_CORPUS_SUITE, EveryStoredInputKeepsTheHarnessPromises) {
  const char* dir = std::getenv("ZT_FUZZ_CORPUS");
  ASSERT_TRUE(dir && fs::is_directory(dir)) << (dir ? dir : "ZT_FUZZ_CORPUS not set");
  std::vector<fs::path> inputs;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) inputs.push_back(entry.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << dir;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    std::fprintf(stderr, "input %s\n", input.filename().c_str());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace

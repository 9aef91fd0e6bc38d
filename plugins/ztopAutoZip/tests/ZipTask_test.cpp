// A zip task run by the staged ztrun: what the archive's percentage, shown in
// place, leaves on the host's terminal around the event lines.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// Bytes the archive cannot shrink, so that its size is the file's.
std::string incompressible(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& c : out) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return out;
}

// The text after a line's last CR: what a terminal shows of it.
std::string shownPart(const std::string& line) {
  const size_t cr = line.rfind('\r');
  return cr == std::string::npos ? line : line.substr(cr + 1);
}

class ZipTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("LD_LIBRARY_PATH", stageDir().c_str(), 1);
    fs::create_directories(tree_.root() / "in");
    fs::create_directories(tree_.root() / "out");
    tree_.installProgram(stageDir() / "ztrun", "ztrun");
    fs::create_directories(tree_.inst() / "plugins");
    fs::copy_file(pluginPath("ztopAutoZip"), tree_.inst() / "plugins" / "ztopAutoZip.so");
    tree_.writeTaskFile("[Zentorra]\r\nplugin=ztopAutoZip\r\ndirectoryToMonitor=" + in() +
                        "\r\n[ZentorraEvents]\r\nevtFileChng=0\r\n[mainplugin]\r\nTARGETDIR=" +
                        (tree_.root() / "out").string() + "\r\n");
  }

  std::string in() const { return (tree_.root() / "in").string(); }
  std::vector<std::string> env() const { return {"LD_LIBRARY_PATH=" + stageDir().string()}; }

  // Drops `name` and reads the output up to its event's line, which it gives;
  // the lines before it go to `before`.
  std::string zipOne(PipedChild& child, const std::string& name, size_t size,
                     std::vector<std::string>& before, int timeoutMs = 20000) {
    before.clear();
    writeFile(tree_.root() / "in" / name, incompressible(size, static_cast<uint32_t>(size)));
    for (int i = 0; i < 20; ++i) {
      const std::string line = nextZtrunLine(child, timeoutMs);
      if (line.empty() || line.find("FILENEW ") != std::string::npos) return line;
      before.push_back(line);
    }
    return "";
  }

  TempInstallation tree_{"zip", TempInstallation::Seam::kNone};
};

TEST_F(ZipTaskTest, TheCountEndsAtOneHundredOnALineOfItsOwn) {
  PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
  ASSERT_TRUE(waitUntilWatching(child));
  // Sizes at which the library's own last report fell short of the end.
  for (const size_t size : {size_t{1}, size_t{70000}, size_t{400000}, size_t{3000000}}) {
    const std::string name = "f" + std::to_string(size) + ".bin";
    std::vector<std::string> before;
    EXPECT_EQ("FILENEW " + in() + "/" + name + " done", zipOne(child, name, size, before)) << size;
    ASSERT_FALSE(before.empty()) << size;
    EXPECT_EQ("100%", shownPart(before.back())) << size << ": " << before.back();
  }
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());
}

TEST_F(ZipTaskTest, ACountCutShortByAFailedWriteIsEndedBeforeTheNextLine) {
  // ztrun may write no file beyond 300 kB: the archive breaks off at about a
  // tenth, its attempt and the retry alike, and the event fails.
  signal(SIGXFSZ, SIG_IGN);
  PipedChild child(
      {"/usr/bin/prlimit", "--fsize=300000", (tree_.inst() / "ztrun").string(), tree_.task()},
      env());
  signal(SIGXFSZ, SIG_DFL);
  ASSERT_TRUE(waitUntilWatching(child));
  std::vector<std::string> before;
  const std::string line = zipOne(child, "big.bin", 3000000, before, 40000);
  EXPECT_EQ(0u, line.rfind("FILENEW " + in() + "/big.bin failed (-1): ", 0)) << line;
  // Both attempts counted, each on its own line, and stopped short.
  ASSERT_EQ(2u, before.size());
  for (const std::string& count : before) {
    EXPECT_EQ('\r', count.back()) << count;
    EXPECT_NE("100%", shownPart(count.substr(0, count.size() - 1))) << count;
  }
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());
}

}  // namespace
}  // namespace zt::test

#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "host/tests/ZtrunOutput.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

int setUpDemo(const fs::path& dir) {
  std::string out;
  const int rc = runCapturingOutput(
      {"bash", (sourceDir() / "scripts" / "demo").string(), "--setup", dir.string()}, out);
  EXPECT_EQ(0, rc) << out;
  return rc;
}

// The shipped demo as scripts/demo sets it up, run by the staged ztrun: a file
// in a subfolder is copied under its dated name and recorded, and setting the
// demo up again keeps the history.
TEST(DemoTest, CopiesUnderTheDatedNameAndKeepsTheHistory) {
  TempDir root;
  // A path with characters a text replacement could misread.
  const fs::path demo = root.path() / "my demo & co";
  ASSERT_EQ(0, setUpDemo(demo));
  const std::string in = (demo / "in").string();
  fs::create_directory(demo / "in" / "sub");
  {
    PipedChild child(
        {(stageDir() / "ztrun").string(), "--config-dir", (demo / "config").string(), "demo"});
    std::string line;
    // The plug-in's about text comes first.
    for (int i = 0; i < 10 && line.rfind("Watching ", 0) != 0; ++i) {
      line = nextZtrunLine(child);
      if (line.empty()) break;
    }
    ASSERT_EQ("Watching " + in, line);

    const std::string before = today();
    writeFile(demo / "in" / "sub" / "report.txt", "quarterly");
    EXPECT_EQ("FILENEW " + in + "/sub/report.txt done", nextZtrunLine(child));
    const std::string after = today();
    const std::string copied = readFile(demo / "out" / before / "sub" / "report.txt");
    EXPECT_EQ("quarterly",
              copied.empty() ? readFile(demo / "out" / after / "sub" / "report.txt") : copied);

    EXPECT_EQ(0, kill(child.pid(), SIGINT));
    EXPECT_EQ(0, child.wait());
  }

  ASSERT_EQ(0, setUpDemo(demo));
  std::string rows;
  EXPECT_EQ(0, runCapturingOutput({"sqlite3", (demo / "config" / "demo" / "history.db").string(),
                                   "SELECT code, filename FROM ztevents ORDER BY id; "
                                   "SELECT count(*), count(dtend) FROM ztruns;"},
                                  rows));
  EXPECT_EQ("FILENEW|" + in + "/sub/report.txt\n1|1\n", rows);
}

}  // namespace
}  // namespace zt::test

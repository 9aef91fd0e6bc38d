#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <filesystem>
#include <functional>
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

int setUpDemo(const fs::path& dir, const std::string& name = "demo") {
  std::string out;
  const int rc = runCapturingOutput(
      {"bash", (sourceDir() / "scripts" / "demo").string(), "--setup", dir.string(), name}, out);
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

// Runs the demo `name` set up in `demo` until `act` has written what the
// task must handle; `act` gets the watched folder and the running ztrun.
void runDemo(const fs::path& demo, const std::string& name,
             const std::function<void(const std::string&, PipedChild&)>& act) {
  ASSERT_EQ(0, setUpDemo(demo, name));
  const std::string in = (demo / "in").string();
  PipedChild child(
      {(stageDir() / "ztrun").string(), "--config-dir", (demo / "config").string(), name});
  // The plug-in's about text (with its blank line) comes first.
  bool watching = false;
  for (int i = 0; i < 10 && !watching; ++i) watching = nextZtrunLine(child) == "Watching " + in;
  if (watching) {
    act(in, child);
  } else {
    ADD_FAILURE() << "ztrun never said it watches " << in;
  }
  EXPECT_EQ(0, kill(child.pid(), SIGINT));
  EXPECT_EQ(0, child.wait());
}

TEST(DemoTest, ZipDemoZipsEachFileUnderItsFolder) {
  TempDir root;
  const fs::path demo = root.path() / "zip demo";
  runDemo(demo, "zip", [&](const std::string& in, PipedChild& child) {
    fs::create_directory(demo / "in" / "sub");
    writeFile(demo / "in" / "sub" / "report.txt", "quarterly");
    // The zip engine's progress ("0%\r100%") comes first.
    std::string line = nextZtrunLine(child);
    for (int i = 0; i < 5 && line.rfind("FILENEW", 0) != 0; ++i) line = nextZtrunLine(child);
    EXPECT_EQ("FILENEW " + in + "/sub/report.txt done", line);
  });
  const std::string zip = (demo / "out" / "sub" / "report.zip").string();
  std::string listed;
  EXPECT_EQ(0, runCapturingOutput({"unzip", "-Z1", zip}, listed));
  EXPECT_EQ("sub/report.txt\n", listed);
  EXPECT_EQ("quarterly", readFile(demo / "in" / "sub" / "report.txt"));
}

TEST(DemoTest, UnzipDemoUnpacksZipsBelowTheirFolder) {
  TempDir root;
  const fs::path demo = root.path() / "unzip demo";
  const fs::path made = root.path() / "made";
  writeFile(made / "docs" / "readme.txt", "read me");
  std::string out;
  ASSERT_EQ(0, runCapturingOutput({"sh", "-c", "cd '" + made.string() + "' && zip -qr ../a.zip docs"},
                                  out))
      << out;
  runDemo(demo, "unzip", [&](const std::string& in, PipedChild& child) {
    fs::create_directory(demo / "in" / "sub");
    writeFile(demo / "in" / "sub" / "notes.txt", "not a zip");
    fs::copy_file(root.path() / "a.zip", demo / "in" / "sub" / "a.zip");
    EXPECT_EQ("FILENEW " + in + "/sub/a.zip done", nextZtrunLine(child));
  });
  EXPECT_EQ("read me", readFile(demo / "out" / "sub" / "docs" / "readme.txt"));
  EXPECT_FALSE(fs::exists(demo / "out" / "sub" / "notes.txt"));
}

}  // namespace
}  // namespace zt::test

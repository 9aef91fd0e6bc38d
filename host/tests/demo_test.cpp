#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"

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
  // A demo's task has the demo's name, and so do its named objects: the ztrun
  // processes of this test meet only each other, not another run of the demo.
  setenv("ZT_OBJECT_NAMESPACE", ("demotest" + std::to_string(::getpid())).c_str(), 1);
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

    EXPECT_EQ(0, child.signal(SIGINT));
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
// What ztrun printed after that is left in `rest` when given.
void runDemo(const fs::path& demo, const std::string& name,
             const std::function<void(const std::string&, PipedChild&)>& act,
             std::string* rest = nullptr) {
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
  EXPECT_EQ(0, child.signal(SIGINT));
  EXPECT_EQ(0, child.wait());
  if (rest) *rest = child.remainingOutput();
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
  ASSERT_EQ(0, runCapturingOutput(
                   {"sh", "-c", "cd '" + made.string() + "' && zip -qr ../a.zip docs"}, out))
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

// The file plug-ins' demos: what each is shown doing. A row's entries are
// made beside the demo (a path ending in "/" a folder, `age` seconds added to
// a file's modification time) and then moved into in/ whole, folders first
// as made; `after` is what the demo folder must then hold (null: no such
// entry).
TEST(DemoTest, FilePluginDemosDoWhatTheySay) {
  struct Entry {
    const char* path;
    const char* content;
    int age;
  };
  static const struct {
    const char* name;
    std::vector<Entry> made;
    std::vector<std::pair<const char*, const char*>> after;
  } kCases[] = {
      {"rename",
       {{"sub/my $5 bill.txt", "five", 0}},
       {{"out/sub/my_DOLLAR5_bill.txt", "five"}, {"in/sub/my $5 bill.txt", nullptr}}},
      {"sort",
       {{"sub/a.txt", "text", 0}, {"b.PNG", "picture", 0}, {"c.dat", "data", 0}},
       {{"out/text/sub/a.txt", "text"},
        {"out/pictures/b.PNG", "picture"},
        {"out/other/c.dat", "data"},
        {"in/sub/a.txt", nullptr},
        {"in/b.PNG", nullptr},
        {"in/c.dat", nullptr}}},
      // Future times, so that the modification time, not the creation time,
      // orders them.
      {"removeoldest",
       {{"sub/a.txt", "a", 10},
        {"sub/b.log", "b", 20},
        {"sub/c.txt", "c", 30},
        {"sub/d.txt", "d", 40},
        {"sub/e.dat", "e", 0}},
       {{"out/sub/a.txt", "a"},
        {"in/sub/a.txt", nullptr},
        {"in/sub/b.log", "b"},
        {"in/sub/c.txt", "c"},
        {"in/sub/d.txt", "d"},
        {"in/sub/e.dat", "e"}}},
      {"delete",
       {{"sub/x.autodelete", "x", 0}, {"keep.txt", "k", 0}, {"empty/", "", 0}},
       {{"in/sub", nullptr}, {"in/empty", nullptr}, {"in/keep.txt", "k"}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path made = root.path() / "made";
    const auto now = fs::file_time_type::clock::now();
    for (const Entry& e : c.made) {
      const std::string path = e.path;
      if (path.back() == '/') {
        fs::create_directories(made / path);
        continue;
      }
      writeFile(made / path, e.content);
      if (e.age) fs::last_write_time(made / path, now + std::chrono::seconds(e.age));
    }
    const fs::path demo = root.path() / (std::string(c.name) + " demo");
    const auto holds = [&] {
      for (const auto& [path, content] : c.after) {
        if (content ? !fs::is_regular_file(demo / path) || readFile(demo / path) != content
                    : fs::exists(fs::symlink_status(demo / path))) {
          return false;
        }
      }
      return true;
    };
    std::string printed;
    runDemo(
        demo, c.name,
        [&](const std::string& in, PipedChild&) {
          for (const auto& entry : fs::directory_iterator(made)) {
            fs::rename(entry.path(), fs::path(in) / entry.path().filename());
          }
          EXPECT_TRUE(eventually(holds, 20000));
        },
        &printed);
    for (const auto& [path, content] : c.after) {
      if (content) {
        EXPECT_EQ(content, readFile(demo / path)) << path;
      } else {
        EXPECT_FALSE(fs::exists(fs::symlink_status(demo / path))) << path;
      }
    }
    // Every event the plug-in took ended well.
    EXPECT_EQ(std::string::npos, printed.find("with errors")) << printed;
    EXPECT_EQ(std::string::npos, printed.find("failed")) << printed;
  }
}

// The gallery demo as a user runs it (scripts/demo, on what the build holds):
// its two tasks make a thumbnail of each dropped picture and then the pages,
// which parse, whose links and pictures are there, and which Chromium shows;
// the screenshot is kept beside the dialog renders. Both tasks stop with the
// demo.
TEST(DemoTest, GalleryDemoMakesThumbnailsAndPagesABrowserShows) {
  const char* chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true") {
      FAIL() << "chromium is missing (scripts/setup-deps installs it)";
    }
    GTEST_SKIP() << "chromium is missing (scripts/setup-deps installs it)";
  }
  // The pictures dropped (a subfolder has its own pages): convert's picture
  // and its size. Each thumbnail keeps the picture's name and format.
  static const struct {
    const char* name;
    const char* made;
    int width, height;
  } kPictures[] = {
      {"beach.jpg", "gradient:gold-navy", 800, 600},
      {"tower.jpg", "gradient:gray-teal", 300, 900},
      {"summer 1.jpg", "plasma:fractal", 640, 480},
      {"small.jpg", "xc:tomato", 100, 50},
      {"logo.png", "radial-gradient:white-purple", 400, 400},
      {"dots.gif", "pattern:checkerboard", 500, 250},
      {"wide.bmp", "gradient:green-yellow", 1000, 100},
      {"trip/lake.jpg", "gradient:skyblue-darkgreen", 600, 400},
  };
  TempDir root;
  const fs::path demo = root.path() / "gallery demo";
  const fs::path made = root.path() / "made";
  fs::create_directories(made / "trip");
  for (const auto& p : kPictures) {
    std::string out;
    ASSERT_EQ(0, runCapturingOutput(
                     {"convert", "-size", std::to_string(p.width) + "x" + std::to_string(p.height),
                      p.made, (made / p.name).string()},
                     out))
        << p.name << ": " << out;
  }

  // A picture the thumbnail would not keep the format of gets none.
  {
    std::string out;
    ASSERT_EQ(0, runCapturingOutput(
                     {"convert", "-size", "300x200", "xc:navy", (made / "scan.tif").string()}, out))
        << out;
  }

  std::string shown;
  {
    PipedChild script(
        {"/bin/bash", (sourceDir() / "scripts/demo").string(), "--in", demo.string(), "gallery"},
        {"BUILD_DIR=" + buildDir().string()});
    // Both tasks say they watch their folder, within a minute in all.
    int watching = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (watching < 2 && std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      const std::string line =
          script.readLine(static_cast<int>(std::max<int64_t>(1, left.count())));
      shown += line + "\n";
      if (line == "Watching " + (demo / "in").string() ||
          line == "Watching " + (demo / "out").string())
        ++watching;
    }
    ASSERT_EQ(2, watching) << shown;
    for (const auto& entry : fs::directory_iterator(made))
      fs::rename(entry.path(), demo / "in" / entry.path().filename());

    // Pages written on a QUIET that saw every thumbnail: the first index
    // page and the last picture page of each folder count them all.
    const auto complete = [&] {
      return readFile(demo / "out/index.html").find("7 pictures") != std::string::npos &&
             readFile(demo / "out/wide.html").find("7 of 7") != std::string::npos &&
             readFile(demo / "out/trip/lake.html").find("1 of 1") != std::string::npos;
    };
    const bool done = eventually(complete, 60000);
    EXPECT_EQ(0, script.signal(SIGINT));
    EXPECT_EQ(130, script.wait());
    shown += script.remainingOutput();
    EXPECT_TRUE(done) << shown;
  }
  EXPECT_EQ(std::string::npos, shown.find("with errors")) << shown;
  EXPECT_EQ(std::string::npos, shown.find("failed")) << shown;
  // Neither task outlives the demo.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string cmdline = readFile(entry.path() / "cmdline");
    EXPECT_EQ(std::string::npos, cmdline.find((demo / "config").string())) << cmdline;
  }

  EXPECT_FALSE(fs::exists(demo / "out/scan.jpg"));
  EXPECT_FALSE(fs::exists(demo / "out/scan.tif"));
  // Each thumbnail fits the 200 x 200 box, touches it with one side and
  // keeps the picture's shape within a pixel.
  for (const auto& p : kPictures) {
    std::string size;
    EXPECT_EQ(0,
              runCapturingOutput(
                  {"identify", "-format", "%w %h", (demo / "out" / p.name).string() + "[0]"}, size))
        << p.name;
    int w = 0, h = 0;
    EXPECT_EQ(2, std::sscanf(size.c_str(), "%d %d", &w, &h)) << p.name << ": " << size;
    EXPECT_TRUE(w <= 200 && h <= 200 && std::max(w, h) >= 199) << p.name << ": " << size;
    EXPECT_LE(std::abs(w * p.height - h * p.width), std::max(p.width, p.height))
        << p.name << ": " << size;
  }
  const fs::path shot = buildDir() / "dialog-renders" / "gallery-demo.png";
  fs::create_directories(shot.parent_path());
  fs::remove(shot);
  std::vector<std::string> check = {
      "/usr/bin/python3",
      (sourceDir() / "plugins/ztopAutoHtml/tests/gallery_pages.py").string(),
      "check",
      chromium,
      shot.string(),
      (demo / "out/index.html").string(),
      (demo / "out/index_2.html").string(),
      (demo / "out/trip/index.html").string()};
  for (const auto& p : kPictures) {
    const std::string name = p.name;
    check.push_back((demo / "out" / (name.substr(0, name.rfind('.')) + ".html")).string());
  }
  std::string faults;
  EXPECT_EQ(0, runCapturingOutput(check, faults, false)) << faults;
  EXPECT_GT(fs::file_size(shot), 1000u);
  // The picture pages show the pictures of in/, not the thumbnails.
  EXPECT_NE(std::string::npos,
            readFile(demo / "out/summer 1.html").find("src=\"../in/summer%201.jpg\""));
  EXPECT_NE(std::string::npos,
            readFile(demo / "out/trip/lake.html").find("src=\"../../in/trip/lake.jpg\""));
}

}  // namespace
}  // namespace zt::test

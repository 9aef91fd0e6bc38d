// The print demo run as a user runs it (scripts/demo, here on what the build
// holds): it starts its own cupsd, prints a dropped PDF to the queue's file,
// moves it to out/ and leaves nothing running once stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>

#include "tests/support/CupsPeer.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// Processes whose command line names `folder`.
int processesNaming(const std::string& folder) {
  int n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline");
    std::string cmdline;
    std::getline(in, cmdline, '\0');
    for (std::string arg; std::getline(in, arg, '\0');) cmdline += " " + arg;
    n += cmdline.find(folder) != std::string::npos;
  }
  return n;
}

TEST(PrintDemoTest, PrintsADroppedPdfAndStopsItsServer) {
  TempDir root;
  // Run as root, cupsd's filters run as the account lp, which must reach the
  // demo's queues below this folder.
  fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const fs::path demo = root.path() / "print demo";
  std::string shown;
  {
    PipedChild script(
        {"/bin/bash", (sourceDir() / "scripts/demo").string(), "--in", demo.string(), "print"},
        {"BUILD_DIR=" + buildDir().string()});
    bool watching = false;
    for (int i = 0; i < 60 && !watching; ++i) {
      const std::string line = script.readLine(30000);
      shown += line + "\n";
      watching = line == "Watching " + (demo / "in").string();
    }
    ASSERT_TRUE(watching) << shown;
    fs::create_directories(demo / "in/sub");
    // Written aside and renamed in: the demo prints what appears whole.
    writeTestPdf((demo / "report.pdf").string(), 3);
    fs::rename(demo / "report.pdf", demo / "in/sub/report.pdf");
    EXPECT_TRUE(eventually([&] { return fs::exists(demo / "out/report.pdf"); }, 30000)) << shown;
    // The queue's file exists from the job's start: read once it is whole.
    const std::string printed = (demo / "server/out/PDF_File.pdf").string();
    std::string info;
    EXPECT_TRUE(eventually(
        [&] {
          info = runTool({"pdfinfo", printed}).output;
          return info.find("Pages:           3") != std::string::npos;
        },
        30000))
        << info;
    EXPECT_EQ(0, script.signal(SIGINT));
    EXPECT_EQ(130, script.wait());
    shown += script.remainingOutput();
  }
  EXPECT_EQ(std::string::npos, shown.find("failed")) << shown;
  EXPECT_TRUE(eventually([&] { return processesNaming(demo.string()) == 0; }, 10000)) << shown;
}

}  // namespace
}  // namespace zt::test

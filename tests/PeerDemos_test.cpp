// The demos that talk to a server, run as a user runs them (scripts/demo,
// here on what the build holds): each starts its server itself, delivers a
// dropped file end to end, and leaves nothing running once stopped.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// The running processes whose parent is this one: what a demo left running is
// handed to this process once the demo's script is gone (it is their
// subreaper). Those that ended meanwhile are reaped.
std::vector<std::string> childrenLeft() {
  while (::waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // "pid (name) state ppid ...", the name may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int parent = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == ::getpid() && state != 'Z')
      left.push_back(stat.substr(0, close + 1));
  }
  return left;
}

// The pid of the child of `parent` named `name`; 0 when there is none.
pid_t childNamed(pid_t parent, const std::string& name) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
        stat.substr(open + 1, close - open - 1) == name)
      return std::stoi(stat);
  }
  return 0;
}

// Whether `signal` waits for the main thread of `pid`, which blocks it.
bool pendingInMainThread(pid_t pid, int signal) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("SigPnd:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

TEST(PeerDemosTest, EachStartsItsServerDeliversAFileAndStopsIt) {
  ASSERT_EQ(0, prctl(PR_SET_CHILD_SUBREAPER, 1));
  static const struct {
    const char* name;
    // Where the server side holds the dropped in/sub/report.txt.
    std::function<std::string(const fs::path& demo)> delivered;
  } kCases[] = {
      {"ftp",
       [](const fs::path& d) { return readFile(d / "server/root/incoming/sub/report.txt"); }},
      {"s3", [](const fs::path& d) { return readFile(d / "server/demo/in/sub/report.txt"); }},
      // The mail the SMTP server took: the file is attached.
      {"mail", [](const fs::path& d) { return readFile(d / "server/1.eml"); }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const fs::path demo = root.path() / (std::string(c.name) + " demo");
    std::string shown;
    {
      PipedChild script(
          {"/bin/bash", (sourceDir() / "scripts/demo").string(), "--in", demo.string(), c.name},
          {"BUILD_DIR=" + buildDir().string()});
      // What the demo does and where, the plug-in's about text, blank lines.
      bool watching = false;
      for (int i = 0; i < 60 && !watching; ++i) {
        const std::string line = script.readLine(30000);
        shown += line + "\n";
        watching = line == "Watching " + (demo / "in").string();
      }
      EXPECT_TRUE(watching) << shown;
      std::string got;
      if (watching) {
        writeFile(demo / "in/sub/report.txt", "quarterly figures");
        EXPECT_TRUE(eventually(
            [&] {
              got = c.delivered(demo);
              return got.find(c.name == std::string("mail") ? "report.txt" : "quarterly figures") !=
                     std::string::npos;
            },
            30000))
            << got;
      }
      // Ctrl+C.
      EXPECT_EQ(0, script.signal(SIGINT));
      EXPECT_EQ(130, script.wait());
      shown += script.remainingOutput();
    }
    EXPECT_EQ(std::string::npos, shown.find("failed")) << shown;
    const std::vector<std::string> left = childrenLeft();
    EXPECT_TRUE(left.empty()) << left.front() << "\n" << shown;
  }
}

// A task stopped while an S3 upload is under way lets it end: the event it
// reports done has the whole object, never a part of it.
TEST(PeerDemosTest, AStopDuringAnS3UploadLetsItEnd) {
  TempDir root;
  const fs::path demo = root.path() / "s3 demo";
  // The server takes the first MiB of the body, then waits for "release".
  writeFile(demo / "server/faults", "stall 1048576\n");
  PipedChild script(
      {"/bin/bash", (sourceDir() / "scripts/demo").string(), "--in", demo.string(), "s3"},
      {"BUILD_DIR=" + buildDir().string()});
  std::string shown;
  bool watching = false;
  // A server that does not start must fail the test, not hold it: a minute
  // for the whole start, and no more lines once one did not come.
  const auto startBy = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int i = 0; i < 60 && !watching && !HasFailure(); ++i) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        startBy - std::chrono::steady_clock::now());
    const std::string line = script.readLine(static_cast<int>(std::max<int64_t>(left.count(), 1)));
    shown += line + "\n";
    watching = line == "Watching " + (demo / "in").string();
  }
  ASSERT_TRUE(watching) << "the demo did not start within a minute; its S3 server wrote:\n"
                        << readFile(demo / "server.log") << "\nthe demo wrote:\n"
                        << shown;
  std::string content(8 * 1024 * 1024, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  writeFile(demo / "big.bin", content);
  fs::rename(demo / "big.bin", demo / "in/big.bin");
  EXPECT_TRUE(eventually([&] { return fs::exists(demo / "server/held"); }, 30000));
  const pid_t ztrun = childNamed(script.pid(), "ztrun");
  EXPECT_NE(0, ztrun);
  const pid_t server = childNamed(script.pid(), "python3");
  EXPECT_EQ(0, script.signal(SIGINT));
  // ztrun has taken the stop once it hands it to its main thread, busy with
  // the upload.
  EXPECT_TRUE(eventually([&] { return pendingInMainThread(ztrun, SIGTERM); }, 10000));
  writeFile(demo / "server/release", "");
  // A demo that does not end is killed, and with it what it started: a server
  // that stopped answering keeps ztrun in its upload.
  const int rc = script.wait(60000);
  if (rc == -1) {
    for (const pid_t left : {ztrun, server}) {
      if (left > 0) ::kill(left, SIGKILL);
    }
  }
  EXPECT_EQ(130, rc) << "the demo did not end within a minute of its stop (its S3 server "
                        "stalled?); its server wrote:\n"
                     << readFile(demo / "server.log");
  shown += script.remainingOutput();
  EXPECT_NE(std::string::npos, shown.find("FILENEW " + (demo / "in/big.bin").string() + " done"))
      << shown;
  EXPECT_TRUE(readFile(demo / "server/demo/in/big.bin") == content) << "the object differs";
}

}  // namespace
}  // namespace zt::test

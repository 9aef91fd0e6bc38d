// A gallery task run by the staged ztrun and killed while it writes pages:
// at its next start the folder's pages are made whole again, of one build.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"

namespace zt::test {
namespace {

namespace fs = std::filesystem;

std::string formatText(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The standard error of one ztrun run, a FIFO of one page: the trace lines
// of the page writer fill it at once, so that the writer stops where the
// test stops reading. Read on a thread of its own, up to a given count.
class TraceFifo {
 public:
  explicit TraceFifo(const std::string& path) : path_(path) {
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    fd_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd_, 0) << path;
    EXPECT_GT(fcntl(fd_, F_SETPIPE_SZ, 4096), 0);
    thread_ = std::thread([this] { drain(); });
  }
  ~TraceFifo() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  TraceFifo(const TraceFifo&) = delete;
  TraceFifo& operator=(const TraceFifo&) = delete;

  const std::string& path() const { return path_; }
  // Reads no further than `more` bytes beyond what was read so far.
  void holdAfter(size_t more) { allowed_ = read_.load() + more; }
  // Waits (up to `timeoutMs`) until the held bytes are read; false when they
  // did not come.
  bool waitHeld(int timeoutMs) {
    for (int waited = 0; read_ < allowed_; waited += 10) {
      if (waited >= timeoutMs) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void drain() {
    char buffer[512];
    while (!stop_) {
      const size_t allowed = allowed_;
      const size_t room = allowed > read_ ? allowed - read_ : 0;
      pollfd p{fd_, POLLIN, 0};
      if (room == 0 || poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) {
        // No writer yet, or one that is gone: POLLHUP at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      const ssize_t n = ::read(fd_, buffer, std::min(room, sizeof buffer));
      if (n > 0) read_ += static_cast<size_t>(n);
    }
  }

  std::string path_;
  int fd_ = -1;
  std::atomic<size_t> allowed_{std::numeric_limits<size_t>::max()};
  std::atomic<size_t> read_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HtmlTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(watch());
    const std::string snippets = tree_.file("snippets");
    fs::create_directories(snippets);
    writeFile(snippets + "/h.txt", "$TOTALPICS$|$PAGENO$/$TOTALPAGES$\n");
    writeFile(snippets + "/i.txt", "[$FILE$]");
    writeFile(snippets + "/f.txt", "");
    writeFile(snippets + "/p.txt", "$PICNO_ONEBASED$/$TOTALPICS$");
    writeFile(snippets + "/fixed.ini", "[fixed]\n");
    tree_.installProgram(stageDir() / "ztrun", "ztrun");
    fs::create_directories(tree_.inst() / "plugins");
    fs::copy_file(pluginPath("ztopAutoHtml"), tree_.inst() / "plugins" / "ztopAutoHtml.so");
    tree_.writeTaskFile(
        "[Zentorra]\r\nplugin=ztopAutoHtml\r\ndirectoryToMonitor=" + watch() +
        "\r\n[ZentorraEvents]\r\nevtDirNew=0\r\nevtQuiet=1\r\nevtQuietSecondsInterval=1\r\n"
        "evtQuietJustOne=1\r\n[mainplugin]\r\nrpp=1\r\ntpr=1\r\nheader=" +
        snippets + "/h.txt\r\nitem=" + snippets + "/i.txt\r\nfooter=" + snippets +
        "/f.txt\r\nfullsize=" + snippets + "/p.txt\r\nfixedvars=" + snippets + "/fixed.ini\r\n");
  }

  std::string watch() const { return (tree_.root() / "in").string(); }

  // ztrun with its standard error going to `trace`.
  std::unique_ptr<PipedChild> start(const TraceFifo& trace) {
    auto child = std::make_unique<PipedChild>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$0\" \"$1\" 2>\"$2\"",
                                 (tree_.inst() / "ztrun").string(), tree_.task(), trace.path()},
        std::vector<std::string>{"LD_LIBRARY_PATH=" + stageDir().string()});
    EXPECT_TRUE(waitUntilWatching(*child));
    return child;
  }

  void addPictures(int from, int to) {
    for (int i = from; i <= to; ++i) writeFile(formatText("%s/p%03i.jpg", watch().c_str(), i), "x");
  }

  // Reads the run's lines up to its next QUIET line.
  static void waitForQuiet(PipedChild& child) {
    for (int i = 0; i < 2000; ++i) {
      const std::string line = nextZtrunLine(child, 60000);
      if (line.rfind("QUIET ", 0) == 0 || line.empty()) return;
    }
  }

  // What the index pages say: per page its header line, and on how many
  // index pages each picture stands.
  struct Gallery {
    std::map<std::string, std::string> headers;
    std::map<std::string, int> pictures;
  };
  Gallery gallery() const {
    Gallery g;
    for (const auto& e : fs::directory_iterator(watch())) {
      const std::string name = e.path().filename();
      if (name.rfind("index", 0) != 0) continue;
      const std::string page = readFile(e.path());
      g.headers[name] = page.substr(0, page.find("\r\n"));
      for (size_t at = page.find('['); at != std::string::npos; at = page.find('[', at + 1)) {
        ++g.pictures[page.substr(at + 1, page.find(']', at) - at - 1)];
      }
    }
    return g;
  }

  TempInstallation tree_{"gallery", TempInstallation::Seam::kNone};
};

// Pictures of a first build, more for a second one that a kill stops
// half-way, a restart killed half-way through its own build, and a last
// start: every index page then counts all pictures, and each stands on
// exactly one of them.
TEST_F(HtmlTaskTest, AKilledBuildIsDoneAgainWholeAtTheNextStart) {
  constexpr int kFirst = 100;
  constexpr int kAll = 200;
  {
    TraceFifo trace(tree_.file("trace1"));
    auto child = start(trace);
    addPictures(1, kFirst);
    waitForQuiet(*child);
    EXPECT_EQ(0, child->signal(SIGTERM));
    EXPECT_EQ(0, child->wait());
  }
  ASSERT_EQ(gallery().headers.size(), static_cast<size_t>(kFirst));
  ASSERT_EQ(gallery().headers["index.html"], formatText("%i|1/%i", kFirst, kFirst));
  {
    // A few pages written, then the writer waits on the full FIFO.
    TraceFifo trace(tree_.file("trace2"));
    auto child = start(trace);
    trace.holdAfter(300);
    addPictures(kFirst + 1, kAll);
    ASSERT_TRUE(trace.waitHeld(60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child->kill();
  }
  {
    // Killed in the middle: pages of two builds, pictures on no page.
    const Gallery mixed = gallery();
    std::set<std::string> totals;
    for (const auto& [name, header] : mixed.headers) totals.insert(header.substr(0, 4));
    ASSERT_EQ(totals.size(), 2u) << testing::PrintToString(mixed.headers);
  }
  {
    // The restart's own build killed too, where there is one.
    TraceFifo trace(tree_.file("trace3"));
    trace.holdAfter(2000);
    auto child = start(trace);
    trace.waitHeld(10000);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child->kill();
  }
  {
    TraceFifo trace(tree_.file("trace4"));
    auto child = start(trace);
    waitForQuiet(*child);
    EXPECT_EQ(0, child->signal(SIGTERM));
    EXPECT_EQ(0, child->wait());
  }
  const Gallery done = gallery();
  EXPECT_EQ(done.headers.size(), static_cast<size_t>(kAll));
  for (int page = 1; page <= kAll; ++page) {
    const std::string name = page == 1 ? "index.html" : formatText("index_%i.html", page);
    EXPECT_EQ(done.headers.count(name) ? done.headers.at(name) : "missing",
              formatText("%i|%i/%i", kAll, page, kAll))
        << name;
  }
  for (int i = 1; i <= kAll; ++i) {
    const std::string picture = formatText("p%03i.jpg", i);
    EXPECT_EQ(done.pictures.count(picture) ? done.pictures.at(picture) : 0, 1) << picture;
    const std::string own = formatText("%s/p%03i.html", watch().c_str(), i);
    EXPECT_EQ(fs::exists(own) ? readFile(own) : "missing", formatText("%i/%i", i, kAll)) << own;
  }
}

}  // namespace
}  // namespace zt::test

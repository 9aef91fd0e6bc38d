#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "platform/os/ipc/NamedObjects.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/LastMessageLog.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::eventually;
using test::readFile;
using test::writeFile;

const LastMessageTiming kQuick = {0, 0, 1, 1};

size_t threadCount() {
  // A sanitizer's runtime starts a thread of its own with the first thread
  // made; it is made here so that the counts see only the writer.
  static const bool runtimeThreads = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtimeThreads;
  size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(LastMessageLogTest, LinesGetCountersAndCrLf) {
  static const struct {
    const char* text;
    int counter;
    const char* lines;
    int next;
  } kCases[] = {
      {"Start run", 0, "0;T;Start run\r\n", 1},
      {"two\nlines", 0, "0;T;two\r\n1;T;lines\r\n", 2},
      {"cr lf\r\nkept  \t\r\n", 4, "4;T;cr lf\r\n5;T;kept\r\n", 6},
      {"lone\rcr", 0, "0;T;lone\rcr\r\n", 1},
      {"", 2, "2;T;\r\n", 3},
      {"a\n\nb", 0, "0;T;a\r\n1;T;\r\n2;T;b\r\n", 3},
  };
  for (const auto& c : kCases) {
    int counter = c.counter;
    EXPECT_EQ(formatLastMessageLines(c.text, "T", counter), c.lines) << c.text;
    EXPECT_EQ(counter, c.next) << c.text;
  }
}

TEST(LastMessageLogTest, TrimDropsWholeLinesFromTheFront) {
  std::string tens;
  for (int i = 0; i < 10; ++i) tens += "0" + std::to_string(i) + "\r\n";
  static const struct {
    std::string text;
    uint64_t limit;
    bool kept;
    std::string rest;
  } kCases[] = {
      {"", 0, true, ""},
      {"a\r\nb\r\n", 6, true, "a\r\nb\r\n"},
      {tens, 20, true, "07\r\n08\r\n09\r\n"},
      {tens, 39, true, tens.substr(16)},
      {tens, 0, true, ""},
      {"ab\ncccccccccccccccccccc", 5, false, ""},
  };
  for (const auto& c : kCases) {
    std::string text = c.text;
    EXPECT_EQ(trimLastMessageText(text, c.limit), c.kept) << c.text << " " << c.limit;
    if (c.kept) {
      EXPECT_EQ(text, c.rest) << c.text << " " << c.limit;
    }
  }
}

TEST(LastMessageLogTest, WriterAppendsAndTrimsAtTheLimit) {
  test::TempDir dir;
  const std::string path = dir.file("lastmessage.log");
  std::string old;
  for (int i = 10; i < 22; ++i) old += "line " + std::to_string(i) + "\r\n";  // 108 bytes
  writeFile(path, old);
  CLastMessageLog log(64, kQuick);
  log.start(path, nullptr);
  log.start(dir.file("other.log"), nullptr);
  EXPECT_EQ(log.path(), path);
  log.add("newest", "T");
  const std::string all = old + "0;T;newest\r\n";
  ASSERT_TRUE(eventually([&] {
    return readFile(path).find("newest") != std::string::npos && fs::file_size(path) <= 64;
  })) << readFile(path);
  const std::string rest = readFile(path);
  // The newest lines, starting on a line of their own, and no byte-order mark.
  EXPECT_EQ(all.substr(all.size() - rest.size()), rest);
  EXPECT_EQ(all[all.size() - rest.size() - 1], '\n');
  EXPECT_EQ(rest.rfind("line ", 0), 0u) << rest;
  log.stop();
  EXPECT_FALSE(fs::exists(dir.file("other.log")));
}

TEST(LastMessageLogTest, TheFileHasItsRightsAndATrimReplacesItWhole) {
  test::TempDir dir;
  const std::string path = dir.file("lastmessage.log");
  std::string old;
  for (int i = 10; i < 22; ++i) old += "line " + std::to_string(i) + "\r\n";
  writeFile(path, old);
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // What a reader (or the disk after a kill mid-trim) still has of the old file.
  const std::string before = dir.file("before.log");
  fs::create_hard_link(path, before);
  const mode_t umaskBefore = ::umask(022);
  CLastMessageLog log(64, kQuick);
  log.start(path, nullptr, 0640);
  log.add("newest", "T");
  ASSERT_TRUE(eventually([&] {
    return readFile(path).find("newest") != std::string::npos && fs::file_size(path) <= 64;
  })) << readFile(path);
  log.stop();
  ::umask(umaskBefore);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // The kept lines went to a new file; the old one was never cut.
  EXPECT_EQ(readFile(before), old + "0;T;newest\r\n");
}

TEST(LastMessageLogTest, StopInterruptsTheWaitAndWritesWhatIsQueued) {
  test::TempDir dir;
  const std::string path = dir.file("lastmessage.log");
  const size_t before = threadCount();
  {
    // The writer would gather for a minute.
    CLastMessageLog log(1 << 20, {60000, 60000, 1, 1});
    log.start(path, nullptr);
    log.add("first", "T1");
    log.add("second", "T1");
    log.add("third", "T2");
    EXPECT_EQ(threadCount(), before + 1);
  }
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(readFile(path), "0;T1;first\r\n1;T1;second\r\n0;T2;third\r\n");
}

TEST(LastMessageLogTest, QuitEventEndsTheWriter) {
  test::TempDir dir;
  const std::string path = dir.file("lastmessage.log");
  std::unique_ptr<os::Event> quit =
      os::Event::create("ztLastMessageQuit" + std::to_string(getpid()), true, false, nullptr);
  ASSERT_NE(quit, nullptr);
  const size_t before = threadCount();
  CLastMessageLog log(1 << 20, kQuick);
  log.start(path, [&] { return quit.get(); });
  log.add("before quit", "T");
  ASSERT_TRUE(eventually([&] { return !readFile(path).empty(); }));
  quit->set();
  EXPECT_TRUE(eventually([&] { return threadCount() == before; }));
  // Later lines wait for the last flush.
  log.add("after quit", "T");
  log.stop();
  EXPECT_EQ(readFile(path), "0;T;before quit\r\n1;T;after quit\r\n");
  // Once stopped, lines are written at once.
  log.add("late", "U");
  EXPECT_EQ(readFile(path), "0;T;before quit\r\n1;T;after quit\r\n0;U;late\r\n");
}

// The library in a process of its own, loaded with dlopen: the last-message log
// of a real installation, its path fixed by the first message, the flush when
// the process exits and when the library is unloaded with its writer running.
class LastMessageProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(cfg_ / "t1");
    writeFile(cfg_ / "lastmessage.ini", "[lastmessage]\r\nenabled=1\r\n");
  }

  std::vector<std::string> probe(const std::vector<std::string>& commands) {
    return test::runAnnotationsProbe(inst_, commands);
  }
  std::string log(const std::string& task) const {
    return readFile(task.empty() ? cfg_ / "lastmessage.log" : cfg_ / task / "lastmessage.log");
  }

  test::TempInstallation tree_{"lastmsg", test::TempInstallation::Seam::kNone};
  const fs::path inst_ = tree_.inst(), cfg_ = tree_.cfg();
};

// 2023-11-14 22:13:20 UTC and the second after it.
constexpr char kSecond0[] = "1700000000";
constexpr char kSecond1[] = "1700000001";
constexpr char kTime0[] = "20231114 221320";
constexpr char kTime1[] = "20231114 221321";

TEST_F(LastMessageProbeTest, ExitFlushesTheLinesOfTheFirstTask) {
  EXPECT_EQ(
      probe({"clock", kSecond0,   "create",   "t1", "newRun",     "clock",    kSecond1, "newEvent",
             "FN",    "/in/a\nb", "annotate", "0",  "boom",       "annotate", "3",      "detail",
             "open",  "t2",       "annotate", "2",  "other task", "exit"}),
      (std::vector<std::string>{"create 0", "newRun 1", "newEvent 1", "annotate 0", "annotate 0",
                                "open 1", "annotate -1"}));
  EXPECT_EQ(log("t1"),
            std::string("0;") + kTime0 +
                ";Start run\r\n" +  //
                                    // A line break in a file name makes no line of its own.
                "0;" + kTime1 + ";Event FN: /in/a b\r\n" +  //
                "1;" + kTime1 + ";E boom\r\n" +             //
                "2;" + kTime1 + ";D detail\r\n" +           //
                "3;" + kTime1 + ";I other task\r\n");
  EXPECT_FALSE(fs::exists(cfg_ / "t2" / "lastmessage.log"));
  // As private as the history beside it, whatever the umask.
  struct stat st {};
  ASSERT_EQ(::stat((cfg_ / "t1" / "lastmessage.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

TEST_F(LastMessageProbeTest, WithoutATaskTheLogLiesInTheConfigurationFolder) {
  probe({"clock", kSecond0, "newRun", "create", "t1", "newRun", "exit"});
  EXPECT_EQ(log(""), std::string("0;") + kTime0 + ";Start run\r\n1;" + kTime0 + ";Start run\r\n");
  EXPECT_FALSE(fs::exists(cfg_ / "t1" / "lastmessage.log"));
}

TEST_F(LastMessageProbeTest, SwitchedOffWritesNothing) {
  writeFile(cfg_ / "lastmessage.ini", "[lastmessage]\r\nenabled=2\r\n");
  probe({"create", "t1", "newRun", "annotate", "2", "x", "exit"});
  EXPECT_FALSE(fs::exists(cfg_ / "t1" / "lastmessage.log"));
}

// The settings are kept from one message to the next, yet an edit made between
// two messages counts at the second: lastmessage.ini written in place (same
// size) or replaced by a rename, Zentorra.ini naming another configuration
// folder, and that folder going away and coming back.
TEST_F(LastMessageProbeTest, SettingsEditedBetweenMessagesCountAtTheNext) {
  const fs::path other = tree_.root() / "cfg2";
  const fs::path away = tree_.root() / "away";
  fs::create_directories(other);
  writeFile(other / "lastmessage.ini", "[lastmessage]\r\nenabled=0\r\n");
  const std::string ini = (cfg_ / "lastmessage.ini").string();
  const std::string temp = (cfg_ / "lastmessage.tmp").string();
  const std::string on = "[lastmessage]\r\nenabled=1\r\n";
  const std::string off = "[lastmessage]\r\nenabled=2\r\n";
  probe({"clock",
         kSecond0,
         "create",
         "t1",
         "newRun",
         "write",
         ini,
         off,
         "annotate",
         "2",
         "off in place",
         "write",
         ini,
         on,
         "annotate",
         "2",
         "on in place",
         "write",
         temp,
         off,
         "rename",
         temp,
         ini,
         "annotate",
         "2",
         "off by rename",
         "write",
         temp,
         on,
         "rename",
         temp,
         ini,
         "annotate",
         "2",
         "on by rename",
         "write",
         (inst_ / "Zentorra.ini").string(),
         "[Zentorra]\r\nconfigdirectory=" + other.string() + "\r\n",
         "annotate",
         "2",
         "other folder off",
         "write",
         (other / "lastmessage.ini").string(),
         on,
         "annotate",
         "2",
         "other folder on",
         "rename",
         other.string(),
         away.string(),
         "annotate",
         "2",
         "folder gone",
         "rename",
         away.string(),
         other.string(),
         "annotate",
         "2",
         "folder back",
         "exit"});
  // The log stays where the first message put it.
  EXPECT_EQ(log("t1"), std::string("0;") + kTime0 + ";Start run\r\n" +  //
                           "1;" + kTime0 + ";I on in place\r\n" +       //
                           "2;" + kTime0 + ";I on by rename\r\n" +      //
                           "3;" + kTime0 + ";I other folder on\r\n" +   //
                           "4;" + kTime0 + ";I folder back\r\n");
}

TEST_F(LastMessageProbeTest, UnloadStopsTheWriterBeforeTheLastFlush) {
  // The host's quit event is known but never set; the writer waits on it.
  const std::vector<std::string> results =
      probe({"quit", "clock", kSecond0, "create", "t1", "newRun", "annotate", "2", "queued",
             "unload", "exit"});
  ASSERT_EQ(results.size(), 4u);
  // Unmapped, and no thread of the library left behind.
  EXPECT_EQ(results[3], "unload mapped 0 threads 1");
  EXPECT_EQ(log("t1"), std::string("0;") + kTime0 + ";Start run\r\n1;" + kTime0 + ";I queued\r\n");
}

// A host whose last plug-in goes after every run unloads the library each time:
// nothing of a load is left behind (no descriptor of the settings watch here,
// and no memory under the address sanitizer).
TEST_F(LastMessageProbeTest, UnloadedAndLoadedAgainLeavesNothingBehind) {
  std::vector<std::string> commands = {"clock", kSecond0, "create", "t1"};
  for (int i = 0; i < 3; ++i) {
    for (const char* c : {"open", "t1", "newRun", "annotate", "2", "x", "unload", "fds", "load"}) {
      commands.push_back(c);
    }
  }
  commands.push_back("exit");
  std::vector<std::string> fds;
  for (const std::string& line : probe(commands)) {
    if (line.rfind("fds ", 0) == 0) fds.push_back(line);
  }
  ASSERT_EQ(fds.size(), 3u);
  EXPECT_EQ(fds[1], fds[0]);
  EXPECT_EQ(fds[2], fds[0]);
  const std::string lines = log("t1");
  size_t flushed = 0;
  for (size_t at = 0; (at = lines.find(";I x\r\n", at)) != std::string::npos; ++at) ++flushed;
  EXPECT_EQ(flushed, 3u) << lines;
}

}  // namespace
}  // namespace zt

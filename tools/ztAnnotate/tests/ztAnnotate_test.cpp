#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/processes/Executable.h"
#include "tests/probes/ProbeProcess.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/BatchAnnotation.h"
#include "ztLib/MemMapFile.h"
#include "ztLib/NamedEvents.h"
#include "ztSupport/ztSupport.h"

namespace zt::test {
namespace {

struct Result {
  int code = -1;
  std::string out;
  std::string err;
};

// The staged tool, copied into a temporary installation whose task has a
// channel made here as the batch plug-in makes it.
class ZtAnnotateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = tree_.installProgram(stageDir() / "ztAnnotate", "ztAnnotate").string();
    task_ = uniqueObjectName("annot");
  }

  // The tool's own environment: it must meet the test's named objects.
  static std::vector<std::string> toolEnvironment() {
    std::vector<std::string> env = {"LD_LIBRARY_PATH=" + stageDir().string()};
    if (const char* ns = std::getenv("ZT_OBJECT_NAMESPACE")) {
      env.push_back(std::string("ZT_OBJECT_NAMESPACE=") + ns);
    }
    return env;
  }

  // Runs the tool with ZT_CONFIG=`task` (none when null); with `closedOutput`
  // its standard output is a pipe nobody reads.
  Result run(const std::vector<std::string>& args, const char* task, bool closedOutput = false) {
    std::vector<std::string> argv = {tool_};
    argv.insert(argv.end(), args.begin(), args.end());
    static std::atomic<int> counter{0};
    const std::string out = tree_.file("out." + std::to_string(++counter));
    const std::string err = out + ".err";
    std::vector<std::string> env = toolEnvironment();
    env.push_back("PATH=/usr/bin:/bin");
    if (task) env.push_back(std::string("ZT_CONFIG=") + task);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closedOutput) {
      EXPECT_EQ(0, ::pipe(pipeFds));
      ::close(pipeFds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0600);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    Result r;
    if (posix_spawn(&pid, tool_.c_str(), &actions, nullptr, cargv.data(), cenv.data()) == 0) {
      r.code = waitForExit(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    r.out = readFile(out);
    r.err = readFile(err);
    return r;
  }

  // The record's raw bytes, read under its lock.
  std::string rawRecord() {
    CMemMapFile record;
    EXPECT_TRUE(record.Open(batchAnnotationRecordName(task_), kBatchAnnotationSize, true));
    const char* view = static_cast<const char*>(record.Lock(5000));
    if (!view) return "";
    std::string bytes(view, kBatchAnnotationSize);
    record.Unlock();
    return bytes;
  }

  TempInstallation tree_{"annot", TempInstallation::Seam::kSet};
  std::string tool_;
  std::string task_;
};

constexpr char kNotFromBatch[] =
    "ztAnnotate can only be called from a .bat file started by Zentorra\n";

TEST_F(ZtAnnotateTest, LevelWordsReachTheRecord) {
  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  static const struct {
    std::vector<std::string> args;
    int code;  // -1: refused
    const char* text;
    const char* err;
  } kCases[] = {
      {{"debug", "a", "b"}, 3, "a b ", ""},
      {{"INFO"}, 2, "", ""},
      {{"warn", "x y"}, 1, "x y ", ""},
      {{"error", "e"}, 0, "e ", ""},
      {{"fatal", "f"}, 0, "f ", ""},
      {{"!Warn", "r"}, 11, "r ", ""},
      {{"!fatal", "r"}, 10, "r ", ""},
      {{"Notice", "n"}, -1, "", "Invalid parm: notice\n"},
      {{"!notice"}, -1, "", "Invalid parm: !notice\n"},
      {{}, -1, "", "Invalid parm: \n"},
  };
  for (const auto& c : kCases) {
    const std::string row = c.args.empty() ? "(none)" : c.args[0];
    const Result r = run(c.args, task_.c_str());
    BatchAnnotationChannel::Record rec;
    const auto took = channel.take(rec);
    if (c.code < 0) {
      EXPECT_EQ(1, r.code) << row;
      EXPECT_EQ("", r.out) << row;
      EXPECT_EQ(c.err, r.err) << row;
      EXPECT_EQ(BatchAnnotationChannel::Take::kNothing, took) << row << ": record untouched";
      continue;
    }
    EXPECT_EQ(0, r.code) << row << ": " << r.err;
    EXPECT_EQ("\n", r.out) << row;
    EXPECT_EQ("", r.err) << row;
    ASSERT_EQ(BatchAnnotationChannel::Take::kRecord, took) << row;
    EXPECT_EQ(c.code, rec.code) << row;
    EXPECT_EQ(c.text, rec.text) << row;
  }
}

TEST_F(ZtAnnotateTest, LongTextsAreCutAtWholeArgumentsAndTheAreaIsZeroed) {
  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  // Garbage in the whole area first.
  ASSERT_EQ(AnnotationWrite::kWritten,
            writeBatchAnnotation(task_, 2, std::string(kBatchAnnotationTextMax, 'g')));
  const std::string a(4000, 'a');
  const std::string b(93, 'b');  // "a... b... " is exactly 4095 bytes
  Result r = run({"info", a, b, "c"}, task_.c_str());
  EXPECT_EQ(0, r.code) << r.err;
  std::string raw = rawRecord();
  ASSERT_EQ(kBatchAnnotationSize, raw.size());
  EXPECT_EQ(2, raw[0]);
  EXPECT_EQ(a + " " + b + " ", raw.substr(1, 4095))
      << "the argument that no longer fits is dropped";
  EXPECT_EQ('\0', raw[4096]);

  r = run({"info", "short"}, task_.c_str());
  EXPECT_EQ(0, r.code);
  raw = rawRecord();
  EXPECT_EQ("short ", std::string(raw.c_str() + 1));
  EXPECT_EQ(std::string(kBatchAnnotationSize - 7, '\0'), raw.substr(7)) << "no garbage left";
}

// A note written while the one before still waits for the plug-in is
// held back until the plug-in has taken that one: a script's notes in quick
// succession all arrive while the host is slow to relay (it commits each).
TEST_F(ZtAnnotateTest, ANoteWaitsForTheOneBeforeToBeTaken) {
  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  ASSERT_EQ(AnnotationWrite::kWritten, writeBatchAnnotation(task_, 1, "first"));
  BatchAnnotationChannel::Record first;
  std::atomic<bool> taken{false};
  std::thread relay([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    taken = channel.take(first) == BatchAnnotationChannel::Take::kRecord;
  });
  EXPECT_EQ(AnnotationWrite::kWritten, writeBatchAnnotation(task_, 2, "second"));
  relay.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(1, first.code);
  EXPECT_EQ("first", first.text);
  BatchAnnotationChannel::Record second;
  ASSERT_EQ(BatchAnnotationChannel::Take::kRecord, channel.take(second));
  EXPECT_EQ(2, second.code);
  EXPECT_EQ("second", second.text);
}

// Objects that another account made first under the task's names would
// leave a root task's channel inactive: the script's error note would be
// lost and its event reported done. Root puts its own in their place.
TEST_F(ZtAnnotateTest, ChannelNamesTakenByAnotherAccountAreReplacedByRoot) {
  ZT_SKIP_UNLESS_ROOT("to run a peer under another account");
  ProbeProcess event({"--as-uid=65534", "event-create", batchAnnotationEventName(task_), "0"});
  ASSERT_EQ("handle", event.readLine());
  ProbeProcess record({"--as-uid=65534", "block-create", batchAnnotationRecordName(task_),
                       std::to_string(kBatchAnnotationSize), "planted"});
  ASSERT_EQ("ready", record.readLine());

  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  const Result r = run({"error", "disk", "full"}, task_.c_str());
  EXPECT_EQ(0, r.code) << r.err;
  BatchAnnotationChannel::Record rec;
  ASSERT_EQ(BatchAnnotationChannel::Take::kRecord, channel.take(rec));
  EXPECT_EQ(0, rec.code);
  EXPECT_EQ("disk full ", rec.text);
}

TEST_F(ZtAnnotateTest, WithoutALiveChannelItSaysSoAndFails) {
  const std::string empty;
  const std::string eventOnly = uniqueObjectName("annotev");
  auto event = createNamedEvent(batchAnnotationEventName(eventOnly), false);
  ASSERT_TRUE(event);
  // A creator killed while it held both objects leaves nothing that counts.
  const std::string killed = uniqueObjectName("annotkill");
  {
    ProbeProcess holder({"event-create", batchAnnotationEventName(killed), "0"});
    ASSERT_EQ("handle", holder.readLine());
    ProbeProcess block({"block-create", batchAnnotationRecordName(killed), "4097", "x"});
    ASSERT_EQ("ready", block.readLine());
    holder.kill();
    block.kill();
  }
  static const struct {
    const char* task;
    const char* why;
  } kCases[] = {
      {nullptr, "ZT_CONFIG unset"},          {empty.c_str(), "ZT_CONFIG empty"},
      {"no-such-task-anywhere", "no event"}, {eventOnly.c_str(), "event but no record"},
      {killed.c_str(), "creator killed"},
  };
  for (const auto& c : kCases) {
    const Result r = run({"info", "x"}, c.task);
    EXPECT_EQ(1, r.code) << c.why;
    EXPECT_EQ("", r.out) << c.why;
    EXPECT_EQ(kNotFromBatch, r.err) << c.why;
  }
  const std::string tooLong(4096, 't');
  EXPECT_EQ(kNotFromBatch, run({"info"}, tooLong.c_str()).err);
}

TEST_F(ZtAnnotateTest, AbandonedLockIsNeitherWrittenNorLeftBlocked) {
  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  {
    ProbeProcess writer({"block-lock", batchAnnotationRecordName(task_), "4097"});
    ASSERT_EQ("locked", writer.readLine());
    writer.kill();
  }
  Result r = run({"error", "lost"}, task_.c_str());
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("ztAnnotate could not lock the annotation record\n", r.err);
  BatchAnnotationChannel::Record rec;
  EXPECT_EQ(BatchAnnotationChannel::Take::kNothing, channel.take(rec));

  r = run({"info", "next"}, task_.c_str());
  EXPECT_EQ(0, r.code) << r.err;
  ASSERT_EQ(BatchAnnotationChannel::Take::kRecord, channel.take(rec));
  EXPECT_EQ("next ", rec.text);
}

TEST_F(ZtAnnotateTest, ReaderGoneIsNoDeathBySignal) {
  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  const Result r = run({"!error", "stop"}, task_.c_str(), true);
  EXPECT_EQ(0, r.code);
  BatchAnnotationChannel::Record rec;
  ASSERT_EQ(BatchAnnotationChannel::Take::kRecord, channel.take(rec));
  EXPECT_EQ(10, rec.code);
}

// Writers killed at any moment of their life, inside the lock too: the relay
// never gets a half-written record and the next writer is never blocked.
TEST_F(ZtAnnotateTest, KilledWritersLeaveNoHalfRecordAndNoBlockedChannel) {
  BatchAnnotationChannel channel;
  ASSERT_TRUE(channel.create(task_));
  std::vector<std::string> env = toolEnvironment();
  env.push_back("ZT_CONFIG=" + task_);
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const auto spawnWriter = [&](std::string text) {
    std::string info = "info";
    std::vector<char*> argv = {tool_.data(), info.data(), text.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    EXPECT_EQ(0, posix_spawn(&pid, tool_.c_str(), &actions, nullptr, argv.data(), cenv.data()));
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  };
  // How long one whole run takes: the kills are spread over that.
  const auto t0 = std::chrono::steady_clock::now();
  waitForExit(spawnWriter("timing"));
  int status = 0;
  const auto life =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  BatchAnnotationChannel::Record rec;
  channel.take(rec);
  int abandoned = 0;
  for (int i = 0; i < 40; ++i) {
    const std::string text(4000, static_cast<char>('a' + i % 26));
    const pid_t pid = spawnWriter(text);
    ::usleep(static_cast<useconds_t>(life * (i + 1) / 41));
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    switch (channel.take(rec)) {
      case BatchAnnotationChannel::Take::kRecord:
        EXPECT_EQ(text + " ", rec.text) << i;
        break;
      case BatchAnnotationChannel::Take::kAbandoned:
        ++abandoned;
        break;
      case BatchAnnotationChannel::Take::kNothing:
        break;
    }
  }
  const Result r = run({"info", "last"}, task_.c_str());
  EXPECT_EQ(0, r.code) << r.err;
  ASSERT_EQ(BatchAnnotationChannel::Take::kRecord, channel.take(rec));
  EXPECT_EQ("last ", rec.text);
  RecordProperty("abandoned", abandoned);
}

// The add mode, on a real history read back with the sqlite3 tool.
class ZtAnnotateAddTest : public ZtAnnotateTest {
 protected:
  void SetUp() override {
    ZtAnnotateTest::SetUp();
    ASSERT_EQ(0, createDatabase(tree_.task().c_str()));
    closeDatabase();
  }
  std::string rows() {
    return sqliteQuery(tree_.database(),
                       "SELECT code, filename, ifnull(filenameori,'NULL'), processed FROM ztsched "
                       "ORDER BY rowid");
  }
};

TEST_F(ZtAnnotateAddTest, QueuesDueEvents) {
  const std::string t = tree_.task();
  Result r = run({"add", t, "filenew", "/in/a.txt"}, nullptr);
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ("", r.out + r.err);
  r = run({"ADD", t, "+3600", "FR", "/in/New", "/in/Old"}, nullptr);
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ("FILENEW|/in/a.txt|NULL|N\nFR|/in/New|/in/Old|N", rows());
  // Due now and in an hour, written as the history writes times. The due time
  // is read from the clock before the row's own time, so it may be a second
  // short, which the query rounds up.
  const std::string due = sqliteQuery(
      tree_.database(),
      "SELECT d + (d % 10 <> 0), g FROM (SELECT "
      "CAST(round((julianday(dtdue) - julianday(dtdet)) * 86400) AS INTEGER) AS d, "
      "dtdue GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9]*' "
      "AS g FROM ztsched ORDER BY rowid)");
  EXPECT_EQ("0|1\n3600|1", due);
}

TEST_F(ZtAnnotateAddTest, BadLinesAndMissingDatabaseQueueNothing) {
  const std::string cfg = tree_.cfg().string() + "/";
  const struct {
    std::vector<std::string> args;
    std::string err;
  } kCases[] = {
      {{"add", "T", "FN"}, "Invalid command line\n"},
      {{"add", "@task", "FN", "f", "+-5"}, "negative seconds to add (-5)\n"},
      {{"add", "@task", "a", "b", "c", "d"}, "Unexpected: d\n"},
      // The host would only say "Scheduled event not understood" when it
      // falls due.
      {{"add", "@task", "FILEBOGUS", "f"},
       "Unknown event code FILEBOGUS: the host runs FILENEW, FILECHNG, FILEDEL, FILEREN, DIRNEW, "
       "DIRDEL, DIRREN (or FN, FC, FD, FR, DN, DD, DR)\n"},
      {{"add", "@task", "DIRREN", "/in/d"}, "DIRREN needs the old file name after the file name\n"},
      {{"add", "no-such-task", "FN", "f"}, "Could not open database no-such-task in " + cfg + "\n"},
      {{"add", "../x", "FN", "f"}, "Could not open database ../x in " + cfg + "\n"},
      {{"--config-dir", tree_.file("none"), "add", "@task", "FN", "f"},
       "No such configuration folder: " + tree_.file("none") + "\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.args;
    for (auto& a : args) {
      if (a == "@task") a = tree_.task();
    }
    const Result r = run(args, nullptr);
    EXPECT_EQ(1, r.code) << c.err;
    EXPECT_EQ(c.err, r.err);
  }
  EXPECT_EQ("", rows());
  EXPECT_FALSE(std::filesystem::exists(tree_.cfg() / "no-such-task"));
}

// A task of another configuration folder, as "ztrun --config-dir" runs it.
TEST_F(ZtAnnotateAddTest, ConfigDirOptionReachesTheTasksOfThatFolder) {
  const std::string other = tree_.file("other");
  std::filesystem::create_directories(other + "/elsewhere");
  os::setConfigDirectoryOverride(other);
  const int made = createDatabase("elsewhere");
  closeDatabase();
  os::setConfigDirectoryOverride("");
  ASSERT_EQ(0, made);
  const std::string database = other + "/elsewhere/history.db";
  ASSERT_TRUE(std::filesystem::exists(database));

  Result r = run({"add", "elsewhere", "FN", "/in/a.txt"}, nullptr);
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Could not open database elsewhere in " + tree_.cfg().string() + "/\n", r.err);
  r = run({"--config-dir", other, "add", "elsewhere", "FN", "/in/a.txt"}, nullptr);
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ("FN|/in/a.txt", sqliteQuery(database, "SELECT code, filename FROM ztsched"));
  EXPECT_EQ("", rows());
}

// With "nohistory.txt" the support library takes any event and keeps none:
// the tool must not report it as queued.
TEST_F(ZtAnnotateAddTest, WithoutHistoryNothingIsQueuedAndItSaysSo) {
  writeFile(tree_.cfg() / "nohistory.txt", "");
  for (const std::string& task : {tree_.task(), std::string("no-such-task")}) {
    const Result r = run({"add", task, "FN", "/in/a.txt"}, nullptr);
    EXPECT_EQ(1, r.code) << task;
    EXPECT_EQ("Could not schedule event: no history is kept (" + tree_.cfg().string() +
                  "/nohistory.txt)\n",
              r.err)
        << task;
  }
  EXPECT_EQ("", rows());
}

// Neither the tool nor the support library it loads for its add mode maps
// Qt, the download and XML kits, or the zip library with the crypto library
// it brings; the headless mail service maps no Qt (its own mail transfer
// needs the download kit); only the support library's dialog part maps Qt,
// only its feed part the kits, and the zip stand-in loads the zip library
// when an archive is first opened. What each maps is what the loader
// resolves for it (ldd).
TEST(ZtAnnotateLinkTest, EachKitOnlyInThePartThatUsesIt) {
  static const struct {
    const char* file;
    bool qt;
    bool kits;
    bool ownKits;  // its own use of the kits, not the support library's
  } kCases[] = {
      {"ztAnnotate", false, false, false},
      {"ztPostMan", false, false, true},
      {"ztTrigger", false, false, false},
      {"libztSupport.so", false, false, false},
      {"libztzip.so", false, false, false},  // loads the zip library itself
      {"libztSupportDialogs.so", true, false, false},
      {"libztSupportFeed.so", false, true, false},
  };
  for (const auto& c : kCases) {
    const std::string path = (stageDir() / c.file).string();
    const ToolResult r = runTool({"env", "LD_LIBRARY_PATH=" + stageDir().string(), "ldd", path});
    ASSERT_EQ(0, r.exitCode) << c.file << ": " << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("not found")) << c.file << ": " << r.output;
    EXPECT_EQ(c.qt, r.output.find("libQt6") != std::string::npos) << c.file << ": " << r.output;
    EXPECT_EQ(std::string::npos, r.output.find("libzip")) << c.file << ": " << r.output;
    if (c.ownKits) continue;
    EXPECT_EQ(c.kits, r.output.find("libcurl") != std::string::npos) << c.file << ": " << r.output;
    EXPECT_EQ(c.kits, r.output.find("libxml2") != std::string::npos) << c.file << ": " << r.output;
    EXPECT_EQ(c.kits, r.output.find("libcrypto") != std::string::npos)
        << c.file << ": " << r.output;
  }
  const ToolResult annotate = runTool({"readelf", "-d", (stageDir() / "ztAnnotate").string()});
  ASSERT_EQ(0, annotate.exitCode);
  EXPECT_EQ(std::string::npos, annotate.output.find("libztSupport")) << annotate.output;
}

}  // namespace
}  // namespace zt::test

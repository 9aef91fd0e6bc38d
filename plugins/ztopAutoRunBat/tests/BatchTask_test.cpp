// A batch task run by the staged ztrun: a real sh script per event that
// annotates through the real ztAnnotate at every level and queues an event
// with it, and the history read back with the sqlite3 tool.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

constexpr char kScript[] =
    "\"$ANNOTATE\" debug \"detail $ZT_FILE_N\"\n"
    "\"$ANNOTATE\" info \"info $ZT_FILE_N\"\n"
    "\"$ANNOTATE\" warn \"warning $ZT_FILE_N\"\n"
    "\"$ANNOTATE\" '!info' \"run $ZT_FILE_N\"\n"
    "case \"$ZT_FILE_N\" in\n"
    "  bad*) \"$ANNOTATE\" '!fatal' \"failed on $ZT_FILE_N\"; sleep 1; echo after ;;\n"
    // Held until the test has seen the queued event in the history.
    "  own*) \"$ANNOTATE\" add \"$ZT_CONFIG\" FILENEW \"$ZT_DIR/queued-by-own\" 2>&1\n"
    "        echo \"exit $?\"\n"
    "        while [ ! -e \"$ZT_TASKDIR/release\" ]; do sleep 0.05; done ;;\n"
    "esac\n"
    "echo \"seen $ZT_FILE_N\"\n";

class BatchTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // For the tools this process starts itself.
    setenv("LD_LIBRARY_PATH", stageDir().c_str(), 1);
    fs::create_directories(tree_.root() / "in");
    tree_.installProgram(stageDir() / "ztrun", "ztrun");
    tree_.installProgram(stageDir() / "ztAnnotate", "ztAnnotate");
    fs::create_directories(tree_.inst() / "plugins");
    fs::copy_file(pluginPath("ztopAutoRunBat"), tree_.inst() / "plugins" / "ztopAutoRunBat.so");
    fs::create_directories(tree_.taskDir());
    writeFile(tree_.taskDir() / "zt.bat", kScript);
    // Detail notes are kept too.
    writeFile(tree_.cfg() / "common.ini", "[history]\r\nhowmuch=3\r\n");
    tree_.writeTaskFile("[Zentorra]\r\nplugin=ztopAutoRunBat\r\ndirectoryToMonitor=" + in() +
                        "\r\n[mainplugin]\r\n");
  }

  std::string in() const { return (tree_.root() / "in").string(); }
  std::string query(const std::string& sql) const {
    std::string out;
    // Waits while the running host commits.
    EXPECT_EQ(0,
              runCapturingOutput({"sqlite3", "-cmd", ".timeout 10000", tree_.database(), sql}, out))
        << out;
    return out;
  }
  std::vector<std::string> env() const { return {"LD_LIBRARY_PATH=" + stageDir().string()}; }
  // The output log of the event on `file`, once the host has committed it.
  std::string logOf(const std::string& file) const {
    const std::string ids = query("SELECT run_id || '_' || id FROM ztevents WHERE filename = '" +
                                  in() + "/" + file + "'");
    return readFile(tree_.taskDir() / ("output_" + ids.substr(0, ids.find('\n')) + ".log"));
  }

  // The next event line; the script's output, which the host shows before
  // it, goes into `shown`.
  std::string nextEvent(PipedChild& child, int timeoutMs = 20000) {
    for (int i = 0; i < 100; ++i) {
      const std::string line = nextZtrunLine(child, timeoutMs);
      if (line.rfind("FILENEW ", 0) == 0) return line;
      // No line came: the test has failed already.
      if (line.empty() && ::testing::Test::HasFailure()) return "";
      shown_ += line + "\n";
    }
    return "";
  }

  TempInstallation tree_{"batch", TempInstallation::Seam::kNone};
  std::string shown_;
};

TEST_F(BatchTaskTest, ScriptNotesReachTheHistoryAndAnErrorFailsTheEvent) {
  PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
  std::string line;
  for (int i = 0; i < 20 && line.rfind("Watching ", 0) != 0; ++i) line = nextZtrunLine(child);
  ASSERT_EQ("Watching " + in(), line);
  writeFile(tree_.root() / "in" / "good.txt", "g");
  EXPECT_EQ("FILENEW " + in() + "/good.txt done", nextEvent(child));
  // The script's output on the host's terminal, with the tool's line feeds.
  EXPECT_EQ(0u,
            shown_.rfind("bat file output:\n\n\n\n\nseen good.txt\n.bat file output written to " +
                             tree_.taskDir().string() + "/output_",
                         0))
      << shown_;
  writeFile(tree_.root() / "in" / "bad.txt", "b");
  EXPECT_EQ("FILENEW " + in() + "/bad.txt failed (-1): failed on bad.txt ", nextEvent(child));
  EXPECT_EQ(0, kill(child.pid(), SIGTERM));
  EXPECT_EQ(0, child.wait());

  EXPECT_EQ(
      "good.txt|D|detail good.txt \n"
      "good.txt|I|info good.txt \n"
      "good.txt|W|warning good.txt \n"
      "bad.txt|D|detail bad.txt \n"
      "bad.txt|I|info bad.txt \n"
      "bad.txt|W|warning bad.txt \n"
      // The host's note of the failed event.
      "bad.txt|E|failed on bad.txt \n",
      query("SELECT substr(e.filename, " + std::to_string(in().size() + 2) +
            "), a.LVL, a.MESSAGE FROM ZTANNOT a JOIN ztevents e ON e.id = a.EVENTS_ID ORDER BY "
            "a.rowid"));
  // The run notes, among the host's own.
  EXPECT_EQ("I|run good.txt \nI|run bad.txt \nE|failed on bad.txt \n",
            query("SELECT LVL, MESSAGE FROM ZTRUNMSG WHERE MESSAGE LIKE 'run %' OR MESSAGE LIKE "
                  "'failed on %' ORDER BY rowid"));
  EXPECT_EQ("seen good.txt\r\n", logOf("good.txt").substr(logOf("good.txt").find("seen")));
  EXPECT_EQ(std::string::npos, logOf("bad.txt").find("after")) << logOf("bad.txt");
  EXPECT_EQ(std::string::npos, logOf("bad.txt").find("seen")) << logOf("bad.txt");
}

// "ztAnnotate add" from the task's own waiting script queues its event while
// the script still runs: the host holds no write lock of the history while it
// waits for a script. From outside, too, an event is queued, and the host
// gives each when it falls due.
TEST_F(BatchTaskTest, AddQueuesFromTheTasksOwnScriptWhileItRuns) {
  PipedChild child({(tree_.inst() / "ztrun").string(), tree_.task()}, env());
  std::string line;
  for (int i = 0; i < 20 && line.rfind("Watching ", 0) != 0; ++i) line = nextZtrunLine(child);
  ASSERT_EQ("Watching " + in(), line);
  writeFile(tree_.root() / "in" / "own.txt", "o");
  EXPECT_TRUE(eventually(
      [&] {
        return query("SELECT count(*) FROM ztsched WHERE filename = '" + in() +
                     "/queued-by-own'") == "1\n";
      },
      20000));
  writeFile(tree_.taskDir() / "release", "");
  EXPECT_EQ("FILENEW " + in() + "/own.txt done", nextEvent(child));
  EXPECT_NE(std::string::npos, logOf("own.txt").find("exit 0\r\n")) << logOf("own.txt");
  EXPECT_EQ("FILENEW " + in() + "/queued-by-own (scheduled) done", nextEvent(child));

  std::string out;
  EXPECT_EQ(0, runCapturingOutput({(tree_.inst() / "ztAnnotate").string(), "add", tree_.task(),
                                   "FILENEW", in() + "/queued", "+1"},
                                  out))
      << out;
  EXPECT_EQ("", out);
  EXPECT_EQ("FILENEW " + in() + "/queued (scheduled) done", nextEvent(child));
  EXPECT_EQ(0, kill(child.pid(), SIGTERM));
  EXPECT_EQ(0, child.wait());
  EXPECT_EQ("FILENEW|" + in() + "/queued-by-own|Y\nFILENEW|" + in() + "/queued|Y\n",
            query("SELECT code, filename, processed FROM ztsched ORDER BY rowid"));
}

// The shipped demo as scripts/demo sets it up (its script in the task's
// folder), in a folder with a blank and a quote: a file's counts land in out/
// and in the history, an empty file is an error.
TEST(BatchDemoTest, CountsEachFileAndNotesTheCount) {
  TempDir root;
  const fs::path demo = root.path() / "batch 'demo'";
  std::string out;
  ASSERT_EQ(0, runCapturingOutput({"bash", (sourceDir() / "scripts" / "demo").string(), "--setup",
                                   demo.string(), "batch"},
                                  out))
      << out;
  const std::string in = (demo / "in").string();
  // The task's annotation channel is named after the task: another run of the
  // demo on this machine would otherwise take this host's notes, or get them.
  PipedChild host(
      {(stageDir() / "ztrun").string(), "--config-dir", (demo / "config").string(), "batch"},
      {"LD_LIBRARY_PATH=" + stageDir().string(),
       "ZT_OBJECT_NAMESPACE=batchdemo" + std::to_string(::getpid())});
  std::string line;
  for (int i = 0; i < 20 && line != "Watching " + in; ++i) line = nextZtrunLine(host);
  ASSERT_EQ("Watching " + in, line);
  const auto nextEvent = [&] {
    for (int i = 0; i < 20; ++i) {
      line = nextZtrunLine(host);
      if (line.rfind("FILENEW ", 0) == 0) return line;
    }
    return std::string();
  };
  writeFile(demo / "in" / "two lines.txt", "one two\nthree\n");
  EXPECT_EQ("FILENEW " + in + "/two lines.txt done", nextEvent());
  writeFile(demo / "in" / "empty.txt", "");
  EXPECT_EQ("FILENEW " + in + "/empty.txt failed (-1): empty.txt is empty ", nextEvent());
  EXPECT_EQ(0, ::kill(host.pid(), SIGINT));
  EXPECT_EQ(0, host.wait());
  EXPECT_EQ("two lines.txt: 2 lines, 3 words\n", readFile(demo / "out" / "two lines.txt.count"));
  std::string notes;
  ASSERT_EQ(0, runCapturingOutput({"sqlite3", (demo / "config" / "batch" / "history.db").string(),
                                   "SELECT LVL, MESSAGE FROM ZTANNOT ORDER BY rowid"},
                                  notes));
  // The script's error note, once: the host does not repeat it.
  EXPECT_EQ("I|two lines.txt has 2 lines and 3 words \nE|empty.txt is empty \n", notes);
}

}  // namespace
}  // namespace zt::test

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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

// An installation around a copy of the staged ztrun (its install folder is the
// folder of its executable), with the real plug-ins, a configuration folder
// and one copy task watching in/ with its subfolders and copying into out/.
class ZtrunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"in", "out", "outside"}) fs::create_directories(at(dir));
    tree_.installProgram(stageDir() / "ztrun", "ztrun");
    // The real plug-ins and the host's own fixture side by side.
    fs::create_directories(at("inst") / "plugins");
    for (const auto& entry : fs::directory_iterator(stageDir() / "plugins")) {
      fs::create_symlink(entry.path(), at("inst") / "plugins" / entry.path().filename());
    }
    const fs::path fixture = pluginPath("ztRetryFixturePlugin");
    fs::create_symlink(fixture, at("inst") / "plugins" / fixture.filename());
    writeTask("");
  }

  // The task file, with `extra` settings after the plug-in's section.
  void writeTask(const std::string& extra) { tree_.writeTaskFile(taskText(extra)); }

  std::string taskText(const std::string& extra) const {
    return "[Zentorra]\r\nplugin=" + plugin_ + "\r\ndirectoryToMonitor=" + at("in").string() +
           "\r\nmonitorSubDirectories=1\r\n[mainplugin]\r\ntargetdirectory=" + at("out").string() +
           "\r\n" + extra;
  }

  fs::path at(const std::string& name) const { return tree_.root() / name; }
  std::string database() const { return tree_.database(); }

  std::unique_ptr<PipedChild> start(std::vector<std::string> options = {}) {
    options.insert(options.begin(), (at("inst") / "ztrun").string());
    options.push_back(task_);
    auto child = std::make_unique<PipedChild>(
        options, std::vector<std::string>{"LD_LIBRARY_PATH=" + stageDir().string()});
    startLines_.clear();
    waitUntilWatching(*child, &startLines_);
    return child;
  }

  // The next event or notice line; the history's messages are collected in `echoed_`.
  std::string nextLine(PipedChild& child, int timeoutMs = 20000) {
    return nextZtrunLine(child, timeoutMs, &echoed_);
  }

  std::string query(const std::string& sql) const {
    std::string out;
    // Waits for a commit of the running host rather than failing on its lock.
    EXPECT_EQ(0, runCapturingOutput({"sqlite3", "-cmd", ".timeout 10000", database(), sql}, out))
        << out;
    return out;
  }

  // Runs this task and a second one, `secondTask`, that watches this one's
  // target out/ and writes into out2/; writes `files` files into in/ and
  // checks that each reaches out2/ whole.
  void chainInto(const std::string& secondTask, int files) {
    const std::string second = task_ + "b";
    fs::create_directories(at("cfg") / second);
    fs::create_directories(at("out2"));
    writeFile(at("cfg") / (second + ".config"), secondTask);
    auto a = start();
    PipedChild b({(at("inst") / "ztrun").string(), second},
                 {"LD_LIBRARY_PATH=" + stageDir().string()});
    waitUntilWatching(b);
    for (int i = 0; i < files; ++i) {
      writeFile(at("in") / ("f" + std::to_string(i) + ".txt"), std::string(100 + i, 'x'));
    }
    // Each file by its name: a writer's temporary beside them is a regular
    // file too, and counting them took one for a file not yet in place.
    EXPECT_TRUE(eventually([&] {
      for (int i = 0; i < files; ++i) {
        if (!fs::exists(at("out2") / ("f" + std::to_string(i) + ".txt"))) return false;
      }
      return true;
    }));
    for (int i = 0; i < files; ++i) {
      EXPECT_EQ(readFile(at("out2") / ("f" + std::to_string(i) + ".txt")),
                std::string(100 + i, 'x'))
          << i;
    }
    EXPECT_EQ(0, kill(a->pid(), SIGTERM));
    EXPECT_EQ(0, b.signal(SIGTERM));
    EXPECT_EQ(0, a->wait());
    EXPECT_EQ(0, b.wait());
  }

  // This task sorts each of `files` files written into in/ into a folder of
  // its own below out/ that it makes for it ("fN/fN.txt"), and a second task,
  // whose [Zentorra] `plugin` and sections after it are `consumer`, watches
  // out/ with its subfolders; returns once `handled` counts all files (or
  // after three minutes) and both tasks stopped. Their lines go to a.log and
  // b.log.
  void sortIntoNewFolders(const std::string& consumer, int files,
                          const std::function<int()>& handled) {
    plugin_ = "ztopAutoSort";
    tree_.writeTaskFile(
        "[Zentorra]\r\nplugin=ztopAutoSort\r\ndirectoryToMonitor=" + at("in").string() +
        "\r\nmonitorSubDirectories=1\r\n[mainplugin]\r\n[mainplugin_rule_0]\r\n"
        "masks=*\r\ntarget=" +
        at("out").string() + "/{filetitle}/{filename}\r\nfinal=1\r\nreversed=0\r\n");
    const std::string second = task_ + "b";
    fs::create_directories(at("cfg") / second);
    fs::create_directories(at("out2"));
    writeFile(at("cfg") / (second + ".config"),
              "[Zentorra]\r\ndirectoryToMonitor=" + at("out").string() +
                  "\r\nmonitorSubDirectories=1\r\n" + consumer);
    auto a = startLogged(task_, at("a.log"), at("in"));
    auto b = startLogged(second, at("b.log"), at("out"));
    for (int i = 0; i < files; ++i) {
      const std::string name = "f" + std::to_string(i);
      writeFile(at("in") / (name + ".txt"), name);
    }
    EXPECT_TRUE(eventually([&] { return handled() >= files; }, 180000))
        << handled() << " handled\n"
        << lines(at("a.log"), " failed") << lines(at("b.log"), " failed")
        << lines(at("b.log"), ".ztpart");
    EXPECT_EQ(0, a->signal(SIGTERM));
    EXPECT_EQ(0, b->signal(SIGTERM));
    EXPECT_EQ(0, a->wait());
    EXPECT_EQ(0, b->wait());
  }

  // Runs `task` with its lines (thousands of them) into the file `log`, which
  // nobody has to read on; once it watches `watched`.
  std::unique_ptr<PipedChild> startLogged(const std::string& task, const fs::path& log,
                                          const fs::path& watched) {
    auto child = std::make_unique<PipedChild>(
        std::vector<std::string>{"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1", log.string(),
                                 (at("inst") / "ztrun").string(), task},
        std::vector<std::string>{"LD_LIBRARY_PATH=" + stageDir().string()});
    EXPECT_TRUE(eventually([&] {
      return readFile(log).find("Watching " + watched.string() + "\n") != std::string::npos;
    })) << readFile(log);
    return child;
  }

  // Runs this task `rounds` times, each killed (SIGKILL) a moment after
  // `round(r)` brought it new work, the moments spread over half a second;
  // then starts it once more and returns it running. Each run's lines go to
  // a file of its own, the last one's to "last.log".
  std::unique_ptr<PipedChild> killLoop(int rounds, const std::function<void(int)>& round) {
    for (int r = 0; r < rounds; ++r) {
      auto child = startLogged(task_, at("round" + std::to_string(r) + ".log"), at("in"));
      round(r);
      std::this_thread::sleep_for(std::chrono::milliseconds(50 + (r * 137) % 500));
      child->kill();
    }
    return startLogged(task_, at("last.log"), at("in"));
  }

  // The files the retry fixture plug-in was given, in the order of its calls
  // ("FILENEW path tries") that its log `file` holds.
  static std::vector<std::string> filesGiven(const fs::path& file) {
    std::vector<std::string> given;
    std::istringstream in(readFile(file));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("FILENEW ", 0) == 0) given.push_back(line);
    }
    return given;
  }

  // The lines of `file` that hold `text`.
  static std::string lines(const fs::path& file, const std::string& text) {
    std::istringstream in(readFile(file));
    std::string found;
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) found += line + "\n";
    }
    return found;
  }

  TempInstallation tree_{"ztrun", TempInstallation::Seam::kNone};
  const std::string task_ = tree_.task();
  std::string plugin_ = "ztopAutoCopy";
  std::vector<std::string> echoed_;
  std::vector<std::string> startLines_;
};

TEST_F(ZtrunTest, CopiesNewFilesAndRecordsThemUntilStopped) {
  auto child = start();
  const std::string in = at("in").string();

  // Written in two parts with a pause: reported once, after it was closed.
  {
    const int fd = open((at("in") / "slow.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(5, write(fd, "first", 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(7, write(fd, " second", 7));
    close(fd);
  }
  EXPECT_EQ("FILENEW " + in + "/slow.txt done", nextLine(*child));

  writeFile(at("outside") / "moved.txt", "moved in");
  fs::rename(at("outside") / "moved.txt", at("in") / "moved.txt");
  EXPECT_EQ("FILENEW " + in + "/moved.txt done", nextLine(*child));

  fs::create_directory(at("in") / "sub");
  EXPECT_EQ("DIRNEW " + in + "/sub done", nextLine(*child));
  writeFile(at("in") / "sub" / "deep.txt", "in a subfolder");
  EXPECT_EQ("FILENEW " + in + "/sub/deep.txt done", nextLine(*child));

  // A link is complete as it appears.
  writeFile(at("outside") / "linked.txt", "linked");
  fs::create_hard_link(at("outside") / "linked.txt", at("in") / "linked.txt");
  EXPECT_EQ("FILENEW " + in + "/linked.txt done", nextLine(*child));

  // A folder moved in with a file already inside: the file is found by a scan.
  fs::create_directory(at("outside") / "box");
  writeFile(at("outside") / "box" / "packed.txt", "packed");
  fs::rename(at("outside") / "box", at("in") / "box");
  EXPECT_EQ("DIRNEW " + in + "/box done", nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/box/packed.txt done", nextLine(*child));

  EXPECT_EQ("first second", readFile(at("out") / "slow.txt"));
  EXPECT_EQ("moved in", readFile(at("out") / "moved.txt"));
  EXPECT_EQ("in a subfolder", readFile(at("out") / "sub" / "deep.txt"));
  EXPECT_EQ("packed", readFile(at("out") / "box" / "packed.txt"));

  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());

  EXPECT_EQ("FILENEW|" + in + "/slow.txt\nFILENEW|" + in + "/moved.txt\nDIRNEW|" + in +
                "/sub\nFILENEW|" + in + "/sub/deep.txt\nFILENEW|" + in + "/linked.txt\nDIRNEW|" +
                in + "/box\nFILENEW|" + in + "/box/packed.txt\n",
            query("SELECT code, filename FROM ztevents ORDER BY id"));
  EXPECT_EQ("1|1\n", query("SELECT count(*), count(dtend) FROM ztruns"));
  // The plug-in's notes were shown with their event's file, by the stop at the latest.
  const std::string shown = [&] {
    std::string all;
    for (const auto& line : echoed_) all += line + "\n";
    return all + child->remainingOutput();
  }();
  EXPECT_NE(std::string::npos, shown.find("  [I] " + in + "/slow.txt: ")) << shown;
  EXPECT_NE(std::string::npos, shown.find("  [I] " + in + "/box/packed.txt: ")) << shown;
}

TEST_F(ZtrunTest, ASecondTaskWatchingTheFirstOnesTargetGetsEveryCopy) {
  // Task B watches what task A writes: every copy reaches B's target whole.
  chainInto("[Zentorra]\r\nplugin=ztopAutoCopy\r\ndirectoryToMonitor=" + at("out").string() +
                "\r\nmonitorSubDirectories=1\r\n[mainplugin]\r\ntargetdirectory=" +
                at("out2").string() + "\r\n",
            30);
}

// Task A sorts each file into a folder of its own that it makes for it, task
// B copies what appears below A's target: a file written into a folder B
// begins to watch only as the writer renames it into place is new to B
// under its final name, never a rename of the writer's temporary, and it is
// new once: B's scan of the new folder may find it in place already.
TEST_F(ZtrunTest, ATaskWatchingFoldersAnotherTaskJustMadeGetsEveryFile) {
  const std::string second = task_ + "b";
  constexpr int kFiles = 1000;
  const auto name = [](int i) { return "f" + std::to_string(i); };
  sortIntoNewFolders(
      "plugin=ztopAutoCopy\r\n[mainplugin]\r\ntargetdirectory=" + at("out2").string() + "\r\n",
      kFiles, [&] {
        int count = 0;
        for (int i = 0; i < kFiles; ++i) {
          count += fs::exists(at("out2") / name(i) / (name(i) + ".txt"));
        }
        return count;
      });
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(name(i), readFile(at("out2") / name(i) / (name(i) + ".txt"))) << i;
  }
  std::string out;
  EXPECT_EQ(0, runCapturingOutput({"sqlite3", (at("cfg") / second / "history.db").string(),
                                   "SELECT filename, count(*) FROM ztevents WHERE code = "
                                   "'FILENEW' GROUP BY filename HAVING count(*) > 1"},
                                  out));
  // What B made of a file it was given twice.
  std::string twice;
  for (std::istringstream rows(out); std::getline(rows, twice);) {
    twice = fs::path(twice.substr(0, twice.find('|'))).parent_path().filename().string();
    ADD_FAILURE() << "given twice:\n" << lines(at("b.log"), twice);
  }
  EXPECT_EQ("", lines(at("b.log"), ".ztpart"));
}

// The same with a consumer that takes its time over each file, a script
// that counts the files it is given: each is given once.
TEST_F(ZtrunTest, AScriptWatchingFoldersAnotherTaskJustMadeGetsEachFileOnce) {
  constexpr int kFiles = 1000;
  const fs::path log = at("given.log");
  const std::string second = task_ + "b";
  writeFile(at("cfg") / second / "zt.bat", "echo \"$ZT_FILE\" >> \"$COUNT\"\n");
  sortIntoNewFolders(
      "plugin=ztopAutoRunBat\r\n[ZentorraEvents]\r\nevtFileChng=0\r\nevtFileDel=0\r\n"
      "evtFileRen=0\r\nevtDirNew=0\r\nevtDirDel=0\r\nevtDirRen=0\r\n[mainplugin]\r\n"
      "captureoutput=0\r\n[mainplugin-values]\r\nCOUNT=" +
          log.string() + "\r\n",
      kFiles, [&] {
        std::istringstream in(readFile(log));
        int count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
      });
  std::map<std::string, int> given;
  std::istringstream in(readFile(log));
  for (std::string line; std::getline(in, line);) ++given[line];
  for (int i = 0; i < kFiles; ++i) {
    const std::string f = "f" + std::to_string(i);
    EXPECT_EQ(1, given[(at("out") / f / (f + ".txt")).string()]) << f;
  }
  EXPECT_EQ(static_cast<size_t>(kFiles), given.size());
}

TEST_F(ZtrunTest, AnUnzipTaskWatchingAZipTasksTargetGetsEveryArchive) {
  // Task A zips each new file into out/, task B unpacks what appears there: B
  // must see each archive as a new file under its own name, written whole.
  plugin_ = "ztopAutoZip";
  writeTask("TARGETDIR=" + at("out").string() + "\r\n[ZentorraEvents]\r\nevtFileChng=0\r\n");
  chainInto("[Zentorra]\r\nplugin=ztopAutoUnzip\r\ndirectoryToMonitor=" + at("out").string() +
                "\r\n[mainplugin]\r\nunzipdir=" + at("out2").string() + "\r\n",
            10);
  // Nothing but the archives themselves was written beside them.
  for (const auto& e : fs::directory_iterator(at("out"))) {
    EXPECT_EQ(".zip", e.path().extension()) << e.path();
  }
}

TEST_F(ZtrunTest, ReportsChangesRenamesDeletionsAndAFailureWithItsText) {
  auto child = start();
  const std::string in = at("in").string();
  writeFile(at("in") / "old.txt", "x");
  EXPECT_EQ("FILENEW " + in + "/old.txt done", nextLine(*child));

  writeFile(at("in") / "old.txt", "rewritten");
  EXPECT_EQ("FILECHNG " + in + "/old.txt done", nextLine(*child));
  EXPECT_EQ("rewritten", readFile(at("out") / "old.txt"));

  fs::rename(at("in") / "old.txt", at("in") / "new.txt");
  EXPECT_EQ("FILEREN " + in + "/old.txt -> " + in + "/new.txt done", nextLine(*child));
  fs::remove(at("in") / "new.txt");
  EXPECT_EQ("FILEDEL " + in + "/new.txt done", nextLine(*child));

  // The target folder is now a file, so the copy fails; its text reaches the history.
  fs::remove_all(at("out"));
  writeFile(at("out"), "not a folder");
  writeFile(at("in") / "lost.txt", "y");
  // One line even when the plug-in's text has several.
  const std::string line = nextLine(*child);
  EXPECT_EQ(0u, line.rfind("FILENEW " + in + "/lost.txt failed (", 0)) << line;

  EXPECT_EQ(0, kill(child->pid(), SIGINT));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("FILEREN|" + in + "/new.txt|" + in + "/old.txt\n",
            query("SELECT code, filename, filenameori FROM ztevents WHERE code = 'FILEREN'"));
  EXPECT_NE("0\n", query("SELECT count(*) FROM ZTANNOT"));
}

// Writers that finish a file under a name of their own and then rename it:
// the task sees each file once, under its final name. The runner is stopped
// meanwhile, so that it reads each close and rename together.
TEST_F(ZtrunTest, AFileRenamedByItsWriterBeforeItsEventIsNewUnderItsFinalName) {
  const std::string in = at("in").string();
  auto child = start();
  writeFile(at("in") / "known.txt", "old");
  EXPECT_EQ("FILENEW " + in + "/known.txt done", nextLine(*child));
  ASSERT_EQ(0, kill(child->pid(), SIGSTOP));
  writeFile(at("in") / ".a.txt.Xy12Ab", "a");
  fs::rename(at("in") / ".a.txt.Xy12Ab", at("in") / "a.txt");
  writeFile(at("in") / "b.txt.part", "b");
  fs::rename(at("in") / "b.txt.part", at("in") / "b.tmp");
  fs::rename(at("in") / "b.tmp", at("in") / "b.txt");
  // A file the task knows, rewritten and renamed: its copy is renamed and rewritten.
  writeFile(at("in") / "known.txt", "new");
  fs::rename(at("in") / "known.txt", at("in") / "renamed.txt");
  ASSERT_EQ(0, kill(child->pid(), SIGCONT));
  EXPECT_EQ("FILENEW " + in + "/a.txt done", nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/b.txt done", nextLine(*child));
  EXPECT_EQ("FILEREN " + in + "/known.txt -> " + in + "/renamed.txt done", nextLine(*child));
  EXPECT_EQ("FILECHNG " + in + "/renamed.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  std::set<std::string> copies;
  for (const auto& entry : fs::directory_iterator(at("out"))) {
    copies.insert(entry.path().filename().string());
  }
  EXPECT_EQ((std::set<std::string>{"a.txt", "b.txt", "renamed.txt"}), copies);
  EXPECT_EQ("a", readFile(at("out") / "a.txt"));
  EXPECT_EQ("b", readFile(at("out") / "b.txt"));
  EXPECT_EQ("new", readFile(at("out") / "renamed.txt"));
}

// The same while the runner keeps up with the writer: each file's rename
// follows its close, and the file is still given under its final name.
TEST_F(ZtrunTest, AFileRenamedByItsWriterRightAfterItsCloseIsNewUnderItsFinalName) {
  const std::string in = at("in").string();
  auto child = start();
  constexpr int kFiles = 10;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    // Renamed at once: a sleep or a change of the file's times between
    // could, on a loaded machine, take longer than the runner's moment.
    writeFile(at("in") / (name + ".tmp"), name);
    fs::rename(at("in") / (name + ".tmp"), at("in") / name);
    EXPECT_EQ("FILENEW " + in + "/" + name + " done", nextLine(*child));
  }
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    EXPECT_EQ(name, readFile(at("out") / name));
  }
}

// Files made in a folder while it is being taken in are found by its scan and
// notified as well: each is still new once (and changed when the scan caught
// it being written).
TEST_F(ZtrunTest, AFolderFilledAsItAppearsGivesEachFileOnce) {
  auto child = start();
  const std::string in = at("in").string();
  constexpr int kFiles = 50;
  fs::create_directory(at("in") / "burst");
  for (int i = 0; i < kFiles; ++i) writeFile(at("in") / "burst" / std::to_string(i), "x");
  writeFile(at("in") / "end.txt", "end");
  std::map<std::string, int> given;
  for (std::string line; (line = nextLine(*child)) != "FILENEW " + in + "/end.txt done";) {
    if (line.empty()) break;
    if (line.rfind("FILECHNG ", 0) != 0) ++given[line];
  }
  EXPECT_EQ(static_cast<size_t>(kFiles + 1), given.size());
  for (const auto& [line, count] : given) EXPECT_EQ(1, count) << line;
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
}

// Only paths below the watched folder are taken: a path outside it or with
// ".." would have the plug-in write outside its target.
TEST_F(ZtrunTest, RunsTheEventsOfATriggerFile) {
  const std::string in = at("in").string();
  writeFile(at("outside") / "t0.txt", "outside");
  auto child = start();
  writeFile(at("in") / "t1.txt", "one");
  writeFile(at("in") / "t2.txt", "two");
  EXPECT_EQ("FILENEW " + in + "/t1.txt done", nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/t2.txt done", nextLine(*child));
  const fs::path trigger = at("cfg") / task_ / "trigger";
  const std::string outsideLine = ";FILENEW;" + at("outside").string() + "/t0.txt;;";
  const std::string upLine = ";FILENEW;" + in + "/../outside/t0.txt;;";
  writeFile(trigger / "trigger.lck", ";FILENEW;" + in + "/t1.txt;;\r\n;BOGUS;x;;\r\n" +
                                         outsideLine + "\r\n" + upLine + "\r\n;FILECHNG;" + in +
                                         "/t2.txt;;\r\n");
  fs::rename(trigger / "trigger.lck", trigger / "trigger.txt");
  EXPECT_EQ("FILENEW " + in + "/t1.txt done", nextLine(*child));
  EXPECT_EQ("Trigger line not understood: ;BOGUS;x;;", nextLine(*child));
  EXPECT_EQ("Trigger line refused (not in the watched folder " + in + "): " + outsideLine,
            nextLine(*child));
  EXPECT_EQ("Trigger line refused (\"..\" in the path): " + upLine, nextLine(*child));
  EXPECT_EQ("FILECHNG " + in + "/t2.txt done", nextLine(*child));
  EXPECT_FALSE(fs::exists(trigger / "trigger.txt"));

  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("FILENEW\nFILENEW\nFILENEW\nFILECHNG\n",
            query("SELECT code FROM ztevents ORDER BY id"));
  EXPECT_FALSE(fs::exists(at("out") / "t0.txt"));
  EXPECT_EQ("2\n",
            query("SELECT count(*) FROM ZTRUNMSG WHERE MESSAGE LIKE 'Trigger line refused%'"));
}

// Only a regular file is a trigger file. A FIFO under its name hung the host
// for good (even a stop signal went unheard), and a symbolic link was followed:
// a root host read, ran and showed the lines of whatever file it led to. Both
// are refused with a line and left where they are; the task runs on.
TEST_F(ZtrunTest, ATriggerFileThatIsNoRegularFileIsRefusedAndLeft) {
  const std::string in = at("in").string();
  const fs::path trigger = at("cfg") / task_ / "trigger";
  const std::string triggerFile = (trigger / "trigger.txt").string();
  fs::create_directories(trigger);
  ASSERT_EQ(0, ::mkfifo(triggerFile.c_str(), 0600));
  auto child = start();
  EXPECT_NE(std::find(startLines_.begin(), startLines_.end(),
                      "Trigger file refused (a FIFO, not a regular file): " + triggerFile),
            startLines_.end());
  writeFile(at("in") / "t1.txt", "one");
  EXPECT_EQ("FILENEW " + in + "/t1.txt done", nextLine(*child));
  EXPECT_TRUE(fs::is_fifo(triggerFile));

  // A link published by renaming, to a file that holds a line the task would run.
  fs::remove(triggerFile);
  writeFile(at("outside") / "lines.txt", ";FILECHNG;" + in + "/t1.txt;;\r\n");
  fs::create_symlink(at("outside") / "lines.txt", trigger / "trigger.lck");
  fs::rename(trigger / "trigger.lck", triggerFile);
  EXPECT_EQ("Trigger file refused (a symbolic link, not followed): " + triggerFile,
            nextLine(*child));
  EXPECT_TRUE(fs::is_symlink(triggerFile));
  EXPECT_EQ(";FILECHNG;" + in + "/t1.txt;;\r\n", readFile(at("outside") / "lines.txt"));

  // A regular file in its place is taken as always.
  fs::remove(triggerFile);
  writeFile(trigger / "trigger.lck", ";FILECHNG;" + in + "/t1.txt;;\r\n");
  fs::rename(trigger / "trigger.lck", triggerFile);
  EXPECT_EQ("FILECHNG " + in + "/t1.txt done", nextLine(*child));
  EXPECT_FALSE(fs::exists(fs::symlink_status(triggerFile)));

  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("FILENEW\nFILECHNG\n", query("SELECT code FROM ztevents ORDER BY id"));
  EXPECT_EQ("2\n",
            query("SELECT count(*) FROM ZTRUNMSG WHERE MESSAGE LIKE 'Trigger file refused%'"));
}

// More changes than the system queues while the runner is stopped: the
// notifications are lost, and the scan that follows still copies every file.
TEST_F(ZtrunTest, ScansAgainWhenNotificationsWereLost) {
  // Two notifications a file, so that together they pass the queue's limit.
  const int limit = std::stoi(readFile("/proc/sys/fs/inotify/max_queued_events"));
  if (limit > 100000) GTEST_SKIP() << "queue limit " << limit;
  const size_t kFiles = static_cast<size_t>(limit / 2 + 500);
  // Moved in meanwhile, keeping the times they were written long before.
  writeFile(at("outside") / "moved.txt", "moved");
  writeFile(at("outside") / "box" / "packed.txt", "packed");
  for (const char* name : {"moved.txt", "box/packed.txt"}) {
    fs::last_write_time(at("outside") / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  auto child = start();
  ASSERT_EQ(0, kill(child->pid(), SIGSTOP));
  for (size_t i = 0; i < kFiles; ++i) writeFile(at("in") / ("f" + std::to_string(i)), "x");
  fs::rename(at("outside") / "moved.txt", at("in") / "moved.txt");
  fs::rename(at("outside") / "box", at("in") / "box");
  ASSERT_EQ(0, kill(child->pid(), SIGCONT));
  std::set<std::string> copied;
  bool lost = false;
  while (copied.size() < kFiles + 2) {
    const std::string line = nextLine(*child, 60000);
    if (line.empty()) break;
    if (line.rfind("Notifications lost", 0) == 0) lost = true;
    if (line.rfind("FILENEW ", 0) == 0) copied.insert(line);
  }
  EXPECT_TRUE(lost);
  EXPECT_EQ(kFiles + 2, copied.size());
  EXPECT_EQ(1u, copied.count("FILENEW " + at("in").string() + "/box/packed.txt done"));
  // Counted after the stop: a file the scan reports a second time may still
  // be on its way under its temporary name until then.
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  size_t inOut = 0;
  for (const auto& entry : fs::directory_iterator(at("out"))) inOut += entry.is_regular_file();
  EXPECT_EQ(kFiles + 1, inOut);
  EXPECT_EQ("moved", readFile(at("out") / "moved.txt"));
  EXPECT_EQ("packed", readFile(at("out") / "box" / "packed.txt"));
}

TEST_F(ZtrunTest, LeavesOutExcludedFoldersAndUnwantedEvents) {
  const std::string in = at("in").string();
  for (const char* dir : {"skip/deeper", "flat/sub", "gone"})
    fs::create_directories(at("in") / dir);
  writeTask(
      "[ZentorraEvents]\r\nevtFileRen=0\r\nevtFileRenToNewDel=1\r\nevtDirDel=0\r\n"
      "[ZentorraExclude]\r\ndir0=" +
      in + "/skip\r\ndir0_sub=1\r\ndir1=" + in + "/flat/\r\ndir1_sub=0\r\n");
  auto child = start();

  writeFile(at("in") / "skip" / "a.txt", "a");
  writeFile(at("in") / "skip" / "deeper" / "b.txt", "b");
  writeFile(at("in") / "flat" / "c.txt", "c");
  fs::remove(at("in") / "gone");
  // Only what is below the folder excluded without its subfolders comes through.
  writeFile(at("in") / "flat" / "sub" / "d.txt", "d");
  EXPECT_EQ("FILENEW " + in + "/flat/sub/d.txt done", nextLine(*child));

  // A rename the task does not want as such becomes a deletion and a new file.
  fs::rename(at("in") / "flat" / "sub" / "d.txt", at("in") / "e.txt");
  EXPECT_EQ("FILEDEL " + in + "/flat/sub/d.txt done", nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/e.txt done", nextLine(*child));

  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_FALSE(fs::exists(at("out") / "skip"));
  EXPECT_FALSE(fs::exists(at("out") / "flat" / "c.txt"));
  EXPECT_EQ("d", readFile(at("out") / "e.txt"));
  EXPECT_EQ("3\n", query("SELECT count(*) FROM ztevents"));
}

TEST_F(ZtrunTest, GivesAnEventAgainLaterAndCallsTimerAndQuiet) {
  plugin_ = "ztRetryFixturePlugin";
  const std::string in = at("in").string();
  const std::string log = at("calls.log").string();
  writeTask("log=" + log + "\r\n[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=1\r\n" +
            "evtQuietJustOne=1\r\n");
  auto child = start();
  EXPECT_EQ("QUIET " + in + " done", nextLine(*child));

  writeFile(at("in") / "f.txt", "f");
  std::vector<std::string> lines;
  while (lines.size() < 3) {
    const std::string line = nextLine(*child);
    if (line.empty()) break;
    if (line.rfind("QUIET ", 0) != 0) lines.push_back(line);
  }
  const std::string failed = "FILENEW " + in + "/f.txt failed (6): Not now, try again later";
  EXPECT_EQ((std::vector<std::string>{failed + " (again in 1 s)", failed + " (again in 2 s)",
                                      "FILENEW " + in + "/f.txt done"}),
            lines);

  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  // timerFunc asked for one more call, then for none.
  const std::string calls = readFile(log);
  EXPECT_EQ(0u, calls.find("TIMER\n")) << calls;
  int timerCalls = 0;
  for (size_t at = calls.find("TIMER\n"); at != std::string::npos;
       at = calls.find("TIMER\n", at + 1)) {
    ++timerCalls;
  }
  EXPECT_EQ(2, timerCalls) << calls;
  EXPECT_NE(std::string::npos, calls.find("FILENEW " + in + "/f.txt 3\n")) << calls;
  EXPECT_EQ("2\n", query("SELECT count(*) FROM ZTANNOT WHERE MESSAGE = "
                         "'Not now, try again later'"));
  EXPECT_EQ("3\n", query("SELECT count(*) FROM ztevents WHERE code = 'FILENEW'"));
}

// The folder the plug-in writes into is kept among the task's exclusions, and
// the plug-in's set-up runs once the task is saved.
TEST_F(ZtrunTest, ConfigureKeepsTheFolderNotToWatchOutOfTheTask) {
  static const struct {
    const char* settings;
    int exitCode;
    std::vector<std::string> lines;
    const char* excluded;  // what the task file's exclusions then say
  } kCases[] = {
      {"target=/data/out\r\nsub=1\r\n",
       0,
       {"Not to be watched: /data/out: Do not watch this", "Settings saved"},
       "[ZentorraExclude]\r\npluginoutput=/data/out\r\npluginoutput_sub=1\r\n"},
      {"target=/data/flat\r\n",
       0,
       {"Not to be watched: /data/flat: Do not watch this", "Settings saved"},
       "[ZentorraExclude]\r\npluginoutput=/data/flat\r\npluginoutput_sub=0\r\n"},
      {"target=/data/out\r\npostfail=1\r\n",
       1,
       {"Not to be watched: /data/out: Do not watch this", "Settings saved",
        "The plug-in could not finish its set-up: No template to copy"},
       "[ZentorraExclude]\r\npluginoutput=/data/out\r\npluginoutput_sub=0\r\n"},
      {"", 1, {"Settings not saved"}, nullptr},
  };
  plugin_ = "ztRetryFixturePlugin";
  for (const auto& c : kCases) {
    writeTask(c.settings);
    // A display to be had: a dialog left with Cancel is not one never shown.
    PipedChild child({(at("inst") / "ztrun").string(), "--configure", task_},
                     {"LD_LIBRARY_PATH=" + stageDir().string(), "QT_QPA_PLATFORM=offscreen"});
    for (const auto& line : c.lines) EXPECT_EQ(line, nextLine(child)) << c.settings;
    EXPECT_EQ(c.exitCode, child.wait()) << c.settings;
    const std::string task = readFile(at("cfg") / (task_ + ".config"));
    if (c.excluded) {
      EXPECT_NE(std::string::npos, task.find(c.excluded)) << task;
    } else {
      EXPECT_EQ(std::string::npos, task.find("pluginoutput")) << task;
    }
  }
}

TEST_F(ZtrunTest, TakesTheConfigurationFolderFromTheCommandLine) {
  fs::remove(at("inst") / "Zentorra.ini");
  auto child = start({"--config-dir", at("cfg").string()});
  writeFile(at("in") / "a.txt", "a");
  EXPECT_EQ("FILENEW " + at("in").string() + "/a.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("1\n", query("SELECT count(*) FROM ztevents"));

  PipedChild missing(
      {(at("inst") / "ztrun").string(), "--config-dir", at("nowhere").string(), task_},
      {"LD_LIBRARY_PATH=" + stageDir().string()});
  EXPECT_EQ(1, missing.wait());
}

// A relative configuration folder, and the task file in it, are found from
// the working folder.
TEST_F(ZtrunTest, ARelativeConfigurationFolderIsRelativeToTheWorkingFolder) {
  writeFile(at("inst") / "Zentorra.ini", "[Zentorra]\r\nconfigdirectory=cfg\r\n");
  PipedChild child(
      {"/usr/bin/env", "-C", tree_.root().string(), (at("inst") / "ztrun").string(), task_},
      {"LD_LIBRARY_PATH=" + stageDir().string()});
  waitUntilWatching(child);
  writeFile(at("in") / "a.txt", "a");
  EXPECT_EQ("FILENEW " + at("in").string() + "/a.txt done", nextLine(child));
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());
  EXPECT_EQ("a", readFile(at("out") / "a.txt"));
  EXPECT_EQ("1\n", query("SELECT count(*) FROM ztevents"));
}

// The stop comes while the plug-in is busy with an event: the plug-in is
// asked to abort it, and the run still ends in order.
TEST_F(ZtrunTest, AStopDuringALongEventAbortsIt) {
  plugin_ = "ztRetryFixturePlugin";
  const fs::path log = at("calls.log");
  writeTask("log=" + log.string() + "\r\n");
  auto child = start();
  writeFile(at("in") / "slow.txt", "s");
  const std::string started = "FILENEW " + at("in").string() + "/slow.txt 1\n";
  ASSERT_TRUE(eventually([&] { return readFile(log).find(started) != std::string::npos; }, 20000));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_NE(std::string::npos, readFile(log).find(started + "ABORTED\n")) << readFile(log);
  EXPECT_EQ("1|1\n", query("SELECT count(*), count(dtend) FROM ztruns"));
}

// Killed in the middle of a burst: every copy that exists is whole, and the
// history opens again as it is, sound.
TEST_F(ZtrunTest, AKillInTheMiddleOfABurstLeavesWholeCopiesAndASoundHistory) {
  constexpr int kFiles = 1000;
  auto content = [](int i) { return std::string(4096, static_cast<char>('a' + i % 26)); };
  auto child = start();
  for (int i = 0; i < kFiles; ++i) writeFile(at("in") / ("f" + std::to_string(i)), content(i));
  for (int done = 0; done < 100;) {
    const std::string line = nextLine(*child);
    if (line.empty()) break;
    done += line.find(" done") != std::string::npos;
  }
  child->kill();

  int whole = 0;
  for (const auto& entry : fs::directory_iterator(at("out"))) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != 'f' ||
        name.find_first_not_of("0123456789", 1) != std::string::npos) {
      continue;  // a copy cut short under its temporary name
    }
    EXPECT_EQ(content(std::stoi(name.substr(1))), readFile(entry.path())) << name;
    ++whole;
  }
  EXPECT_GE(whole, 100);

  child = start();
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  for (const auto& entry : fs::directory_iterator(at("cfg") / task_)) {
    EXPECT_EQ(std::string::npos, entry.path().filename().string().find("damaged")) << entry.path();
  }
  EXPECT_EQ("ok\n", query("PRAGMA integrity_check"));
  EXPECT_EQ("2\n", query("SELECT count(*) FROM ztruns"));
}

// Task B watches task A's target. A is killed while a copy is still under its
// temporary name: B never takes that part for a file, and goes on.
TEST_F(ZtrunTest, ATaskWatchingAKilledCopysTargetNeverTakesThePart) {
  const auto isPart = [](const fs::path& p) {
    const std::string name = p.filename().string();
    return name.size() > 7 && name.compare(name.size() - 7, 7, ".ztpart") == 0;
  };
  writeTask("slowcopy=1\r\n");
  const std::string second = task_ + "b";
  fs::create_directories(at("cfg") / second);
  fs::create_directories(at("out2"));
  writeFile(at("cfg") / (second + ".config"),
            "[Zentorra]\r\nplugin=ztopAutoCopy\r\ndirectoryToMonitor=" + at("out").string() +
                "\r\n[mainplugin]\r\ntargetdirectory=" + at("out2").string() + "\r\n");
  auto a = start();
  PipedChild b({(at("inst") / "ztrun").string(), second},
               {"LD_LIBRARY_PATH=" + stageDir().string()});
  waitUntilWatching(b);
  writeFile(at("in") / "big.bin", std::string(size_t{128} << 20, 'x'));
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : fs::directory_iterator(at("out"))) {
      if (isPart(e.path())) return true;
    }
    return false;
  }));
  a->kill();
  // B reads the part's close before what is written after it.
  writeFile(at("out") / "after.txt", "after");
  for (;;) {
    const std::string line = nextZtrunLine(b);
    EXPECT_EQ(std::string::npos, line.find(".ztpart")) << line;
    if (line.empty() || line.find("after.txt") != std::string::npos) break;
  }
  EXPECT_EQ("after", waitForFile(at("out2") / "after.txt"));
  for (const auto& e : fs::directory_iterator(at("out2"))) EXPECT_FALSE(isPart(e.path()));
  EXPECT_EQ(0, b.signal(SIGTERM));
  EXPECT_EQ(0, b.wait());
}

// Events queued in the history are given once due, each on a line marked as
// scheduled, and marked done; one done before is not given again.
TEST_F(ZtrunTest, GivesQueuedEventsWhenTheyFallDue) {
  const std::string in = at("in").string();
  for (const char* f : {"now.txt", "later.txt", "done.txt"}) writeFile(at("in") / f, f);
  writeFile(at("outside") / "z.txt", "z");
  query(".read " + (stageDir() / "newdatabase.sql").string());
  const std::string due = "strftime('%Y-%m-%d %H:%M:%S.000', 'now', 'localtime'";
  query("insert into ztsched (dtdue, dtdet, code, filename, processed) values (" + due + "), " +
        due + "), 'FN', '" + in + "/now.txt', 'N'), (" + due + ", '+4 seconds'), " + due +
        "), 'filenew', '" + in + "/later.txt', 'N'), (" + due + ", '-1 minute'), " + due +
        "), 'FN', '" + in + "/done.txt', 'Y'), (" + due + "), " + due + "), 'XX', '" + in +
        "/x', 'N'), (" + due + "), " + due + "), 'FR', '" + in + "/y', 'N'), (" + due + "), " +
        due + "), 'FN', '" + in + "/../outside/z.txt', 'N')");
  const auto queued = std::chrono::steady_clock::now();
  auto child = start();
  EXPECT_EQ("FILENEW " + in + "/now.txt (scheduled) done", nextLine(*child));
  EXPECT_EQ("Scheduled event not understood: XX " + in + "/x", nextLine(*child));
  EXPECT_EQ("Scheduled event not understood: FR " + in + "/y", nextLine(*child));
  EXPECT_EQ("Scheduled event refused (\"..\" in the path): FN " + in + "/../outside/z.txt",
            nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/later.txt (scheduled) done", nextLine(*child));
  // Due four seconds after it was queued, to the second.
  EXPECT_GE(std::chrono::steady_clock::now() - queued, std::chrono::seconds(3));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());

  EXPECT_EQ("FN|Y\nfilenew|Y\nFN|Y\nXX|Y\nFR|Y\nFN|Y\n",
            query("SELECT code, processed FROM ztsched ORDER BY rowid"));
  EXPECT_EQ("FILENEW|" + in + "/now.txt\nFILENEW|" + in + "/later.txt\n",
            query("SELECT code, filename FROM ztevents ORDER BY id"));
  EXPECT_EQ("now.txt", readFile(at("out") / "now.txt"));
  EXPECT_EQ("later.txt", readFile(at("out") / "later.txt"));
  EXPECT_FALSE(fs::exists(at("out") / "done.txt"));
  EXPECT_FALSE(fs::exists(at("out") / "z.txt"));
}

// A scheduled event that was given is done for good before the next one is
// given: a kill then does not hand it out again after the restart.
TEST_F(ZtrunTest, AKilledHostDoesNotGiveAScheduledEventTwice) {
  const std::string in = at("in").string();
  for (const char* f : {"first.txt", "second.txt"}) writeFile(at("in") / f, f);
  query(".read " + (stageDir() / "newdatabase.sql").string());
  const std::string due = "strftime('%Y-%m-%d %H:%M:%S.000', 'now', 'localtime')";
  query("insert into ztsched (dtdue, dtdet, code, filename, processed) values (" + due + ", " +
        due + ", 'FN', '" + in + "/first.txt', 'N'), (" + due + ", " + due + ", 'FN', '" + in +
        "/second.txt', 'N')");
  auto child = start();
  EXPECT_EQ("FILENEW " + in + "/first.txt (scheduled) done", nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/second.txt (scheduled) done", nextLine(*child));
  child->kill();
  EXPECT_EQ("Y\n", query("SELECT processed FROM ztsched WHERE filename LIKE '%/first.txt'"));
  EXPECT_EQ("1\n", query("SELECT count(*) FROM ztevents WHERE filename LIKE '%/first.txt'"));
}

// A copy task that removes or moves its sources: the plug-in's own removal of
// the file it handles is no new event, so the copy just made stays.
TEST_F(ZtrunTest, AMoveOrDeleteSourceTaskKeepsItsCopies) {
  for (const char* settings : {"deletefile=1\r\n", "deletefile=1\r\ndomove=1\r\n"}) {
    writeTask(settings);
    auto child = start();
    const std::string in = at("in").string();
    for (const char* name : {"a.txt", "b.txt"}) {
      writeFile(at("in") / name, name);
      EXPECT_EQ("FILENEW " + in + "/" + name + " done", nextLine(*child)) << settings;
    }
    EXPECT_EQ(0, kill(child->pid(), SIGTERM));
    EXPECT_EQ(0, child->wait());
    for (const char* name : {"a.txt", "b.txt"}) {
      EXPECT_EQ(name, readFile(at("out") / name)) << settings;
      EXPECT_FALSE(fs::exists(at("in") / name)) << settings;
      fs::remove(at("out") / name);
    }
    EXPECT_EQ("0\n", query("SELECT count(*) FROM ztevents WHERE code = 'FILEDEL'")) << settings;
  }
}

// A target inside the watched folder: left out with a notice, so that the
// copies do not come back as new files to be copied again below themselves.
TEST_F(ZtrunTest, ATargetInsideTheWatchedFolderIsNotWatched) {
  const std::string in = at("in").string();
  fs::create_directories(at("in") / "copies");
  writeTask("");
  writeFile(at("cfg") / (task_ + ".config"),
            "[Zentorra]\r\nplugin=ztopAutoCopy\r\ndirectoryToMonitor=" + in +
                "\r\n[mainplugin]\r\ntargetdirectory=" + in + "/copies\r\n");
  auto child = start();
  EXPECT_NE(startLines_.end(),
            std::find_if(startLines_.begin(), startLines_.end(),
                         [&](const std::string& line) {
                           return line.rfind(
                                      "Not watched, the plug-in writes into it: " + in + "/copies",
                                      0) == 0;
                         }))
      << ::testing::PrintToString(startLines_);
  writeFile(at("in") / "a.txt", "a");
  EXPECT_EQ("FILENEW " + in + "/a.txt done", nextLine(*child));
  writeFile(at("in") / "b.txt", "b");
  EXPECT_EQ("FILENEW " + in + "/b.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("a", readFile(at("in") / "copies" / "a.txt"));
  EXPECT_FALSE(fs::exists(at("in") / "copies" / "copies"));
  EXPECT_EQ("2\n", query("SELECT count(*) FROM ztevents"));
}

// A watched tree that holds the configuration folder: the task's own history
// changes at every ping, and none of it comes back to the task as an event.
TEST_F(ZtrunTest, TheTasksOwnFolderInsideTheWatchedFolderIsNotWatched) {
  const std::string root = tree_.root().string();
  writeTask("");
  writeFile(at("cfg") / (task_ + ".config"),
            "[Zentorra]\r\nplugin=ztopAutoCopy\r\ndirectoryToMonitor=" + root +
                "\r\n[mainplugin]\r\ntargetdirectory=" + at("out").string() + "\r\n");
  auto child = start();
  const std::string taskDir = (at("cfg") / task_).string();
  EXPECT_NE(startLines_.end(),
            std::find(startLines_.begin(), startLines_.end(),
                      "Not watched, the task keeps its history there: " + taskDir))
      << ::testing::PrintToString(startLines_);
  writeFile(at("a.txt"), "a");
  EXPECT_EQ("FILENEW " + root + "/a.txt done", nextLine(*child));
  // A ping commits the history and writes the sync point: the event is there
  // for another reader once it has come.
  EXPECT_TRUE(eventually([&] { return query("SELECT count(*) FROM ztevents") == "1\n"; }, 20000));
  writeFile(at("b.txt"), "b");
  EXPECT_EQ("FILENEW " + root + "/b.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("2\n", query("SELECT count(*) FROM ztevents"));
}

// With fireFilenewDirnewAtStart what came while the task was not running is new at its start.
TEST_F(ZtrunTest, GivesWhatIsThereAtTheStartWhenAsked) {
  const std::string in = at("in").string();
  writeFile(at("in") / "sub" / "early.txt", "early");
  writeTask("[ZentorraOther]\r\nfireFilenewDirnewAtStart=1\r\n");
  auto child = start();
  EXPECT_EQ("DIRNEW " + in + "/sub done", nextLine(*child));
  EXPECT_EQ("FILENEW " + in + "/sub/early.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("early", readFile(at("out") / "sub" / "early.txt"));

  // Without the setting it is left alone.
  writeTask("");
  child = start();
  writeFile(at("in") / "late.txt", "late");
  EXPECT_EQ("FILENEW " + in + "/late.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
}

// `ztrun … | true`: a reader of the output that went away ends nothing.
TEST_F(ZtrunTest, RunsOnWhenItsOutputIsClosed) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  close(fds[0]);
  const std::string program = (at("inst") / "ztrun").string();
  const std::string libraries = "LD_LIBRARY_PATH=" + stageDir().string();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(task_.c_str()), nullptr};
    char* env[] = {const_cast<char*>(libraries.c_str()), nullptr};
    execve(argv[0], argv, env);
    _exit(127);
  }
  close(fds[1]);
  // The trigger folder is made once the watched folder is watched.
  EXPECT_TRUE(eventually([&] { return fs::exists(at("cfg") / task_ / "trigger"); }, 20000));
  writeFile(at("in") / "a.txt", "a");
  EXPECT_TRUE(eventually([&] { return fs::exists(at("out") / "a.txt"); }, 20000));
  // A failed copy writes to standard error as well.
  fs::remove_all(at("out"));
  writeFile(at("out"), "not a folder");
  writeFile(at("in") / "b.txt", "b");
  // Its error note, committed at the ping after the event, shows it failed.
  EXPECT_TRUE(eventually(
      [&] {
        return query(
                   "SELECT count(*) FROM ZTANNOT a JOIN ztevents e ON a.EVENTS_ID = e.id "
                   "WHERE e.filename = '" +
                   at("in").string() + "/b.txt' AND a.LVL = 'E'") != "0\n";
      },
      20000));
  fs::remove(at("out"));
  fs::create_directory(at("out"));
  writeFile(at("in") / "c.txt", "c");
  EXPECT_TRUE(eventually([&] { return fs::exists(at("out") / "c.txt"); }, 20000));
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  EXPECT_TRUE(WIFEXITED(status)) << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A new task: its folder is made; the run starts before the plug-in loads its
// settings, so that what it says about them is in the history.
TEST_F(ZtrunTest, MakesTheTaskFolderAndRecordsWhyThePluginCannotWork) {
  fs::remove_all(at("cfg") / task_);
  fs::remove_all(at("out"));
  PipedChild child({(at("inst") / "ztrun").string(), task_},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  EXPECT_EQ(1, child.wait());
  EXPECT_EQ("1|1\n", query("SELECT count(*), count(dtend) FROM ztruns"));
  EXPECT_NE("0\n", query("SELECT count(*) FROM ZTRUNMSG WHERE LVL = 'E'"));
}

// No run can be recorded: the task does not go on without its history.
TEST_F(ZtrunTest, StopsWhenTheRunCannotBeRecorded) {
  auto child = start();
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  query("CREATE TRIGGER norun BEFORE INSERT ON ztruns BEGIN SELECT RAISE(FAIL, 'no runs'); END;");
  PipedChild refused({(at("inst") / "ztrun").string(), task_},
                     {"LD_LIBRARY_PATH=" + stageDir().string()});
  EXPECT_EQ(1, refused.wait());
  EXPECT_EQ("1\n", query("SELECT count(*) FROM ztruns"));
}

// An event the history cannot record (a full disk; here the file refuses it)
// is not said done as if it were; the plug-in's notes of it are not stored
// under another event, and events after it are recorded again.
TEST_F(ZtrunTest, SaysWhenAnEventCouldNotBeRecorded) {
  auto child = start();
  const std::string in = at("in").string();
  writeFile(at("in") / "a.txt", "a");
  EXPECT_EQ("FILENEW " + in + "/a.txt done", nextLine(*child));
  query(
      "CREATE TRIGGER refuse BEFORE INSERT ON ztevents WHEN new.filename LIKE '%/b.txt' "
      "BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;");
  writeFile(at("in") / "b.txt", "b");
  EXPECT_EQ("FILENEW " + in + "/b.txt done (not recorded in the history)", nextLine(*child));
  writeFile(at("in") / "c.txt", "c");
  EXPECT_EQ("FILENEW " + in + "/c.txt done", nextLine(*child));
  EXPECT_EQ("b", readFile(at("out") / "b.txt"));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ(in + "/a.txt\n" + in + "/c.txt\n", query("SELECT filename FROM ztevents ORDER BY id"));
  EXPECT_EQ("0\n", query("SELECT count(*) FROM ZTANNOT WHERE MESSAGE LIKE '%b.txt%'"));
}

// The history on a disk that fills up: the events said done whose commit then
// fails are said to be lost, by the stop at the latest; once there is room
// again the task records as before, in a sound file.
TEST_F(ZtrunTest, SaysWhichEventsAFullDiskKeptOutOfTheHistory) {
  ZT_SKIP_UNLESS_ROOT("to mount a small file system for the history");
  const fs::path cfg = at("cfg");
  ASSERT_EQ(0, ::mount("tmpfs", cfg.c_str(), "tmpfs", 0, "size=1m"));
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{cfg};
  writeTask("");
  const std::string in = at("in").string();
  const int kFiles = 5;
  // A run whose end the full disk kept out of the history looks to the next
  // start like one that was killed: that start gives again, once, what
  // changed since its last sync point (the earlier rounds' files).
  std::set<std::string> earlier;
  const auto nextOwnLine = [&](PipedChild& child) {
    for (;;) {
      const std::string line = nextLine(child);
      const std::string given = line.substr(0, line.rfind(" done"));
      if (given.rfind("FILENEW ", 0) != 0 || earlier.erase(given.substr(8)) == 0) return line;
    }
  };
  // Again when a ping happened to commit them all before the disk was full.
  int lost = 0;
  for (int round = 0; round < 3 && lost == 0 && !HasFailure(); ++round) {
    const auto name = [&](int i) {
      return in + "/b" + std::to_string(round) + "_" + std::to_string(i) + ".txt";
    };
    auto child = start();
    for (int i = 0; i < kFiles; ++i) writeFile(name(i), "b");
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ("FILENEW " + name(i) + " done", nextOwnLine(*child));
    }
    // Filled while the events wait for their commit.
    {
      const int fd = ::open((cfg / "fill").c_str(), O_WRONLY | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      const std::string block(65536, 'x');
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ::close(fd);
    }
    EXPECT_EQ(0, kill(child->pid(), SIGTERM));
    EXPECT_EQ(0, child->wait());
    const std::string said = child->remainingOutput();
    fs::remove(cfg / "fill");

    EXPECT_EQ("ok\n", query("PRAGMA integrity_check"));
    const std::string stored = query("SELECT filename FROM ztevents ORDER BY id");
    for (int i = 0; i < kFiles; ++i) {
      const bool saidLost =
          said.find("Not recorded in the history after all (it could not be written): FILENEW " +
                    name(i) + "\n") != std::string::npos;
      const bool kept = stored.find(name(i) + "\n") != std::string::npos;
      EXPECT_NE(saidLost, kept) << name(i) << "\n" << said << stored;
      lost += saidLost;
      earlier.insert(name(i));
    }
  }
  EXPECT_GT(lost, 0);

  auto again = start();
  writeFile(at("in") / "after.txt", "after");
  EXPECT_EQ("FILENEW " + in + "/after.txt done", nextOwnLine(*again));
  EXPECT_EQ(0, kill(again->pid(), SIGTERM));
  EXPECT_EQ(0, again->wait());
  EXPECT_NE(std::string::npos, query("SELECT filename FROM ztevents").find(in + "/after.txt\n"));
  EXPECT_EQ("ok\n", query("PRAGMA integrity_check"));
}

// A task file that is no regular file is refused at once: a FIFO kept the
// host waiting for a writer for good, deaf to a stop signal.
TEST_F(ZtrunTest, ATaskFileThatIsNoRegularFileIsRefused) {
  const fs::path taskFile = at("cfg") / (task_ + ".config");
  for (const char* kind : {"fifo", "folder"}) {
    fs::remove(taskFile);
    if (std::string(kind) == "fifo") {
      ASSERT_EQ(0, ::mkfifo(taskFile.c_str(), 0600));
    } else {
      fs::create_directory(taskFile);
    }
    std::string output;
    EXPECT_EQ(1, runCapturingOutput({"env", "LD_LIBRARY_PATH=" + stageDir().string(),
                                     (at("inst") / "ztrun").string(), task_},
                                    output, true, 20000))
        << kind;
    EXPECT_EQ("Cannot read the task settings " + taskFile.string() + ": not a regular file\n",
              output)
        << kind;
  }
}

TEST_F(ZtrunTest, ASecondProcessForTheSameTaskIsRefused) {
  auto child = start();
  PipedChild second({(at("inst") / "ztrun").string(), task_},
                    {"LD_LIBRARY_PATH=" + stageDir().string()});
  EXPECT_EQ(1, second.wait());
  writeFile(at("in") / "a.txt", "a");
  EXPECT_EQ("FILENEW " + at("in").string() + "/a.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("1\n", query("SELECT count(*) FROM ztruns"));
}

// A reader of the history when the task starts (the sqlite3 tool inside a
// read transaction) keeps the run from being recorded: the host says so and
// waits, watching already, and handles every file that came meanwhile once
// the reader is done. The run is recorded once.
TEST_F(ZtrunTest, WaitsForAReaderOfTheHistoryAndMissesNothingMeanwhile) {
  auto first = start();
  EXPECT_EQ(0, kill(first->pid(), SIGTERM));
  EXPECT_EQ(0, first->wait());
  PipedChild reader({"/usr/bin/sqlite3", database()});
  // The probe below takes the file for a moment; the reader waits for it
  // rather than failing its read and holding nothing.
  reader.writeLine(".timeout 10000");
  reader.writeLine("BEGIN;");
  reader.writeLine("SELECT count(*) FROM ztruns;");
  // Held once nobody can take the file for writing.
  std::string out;
  EXPECT_TRUE(eventually([&] {
    return runCapturingOutput({"sqlite3", database(), "BEGIN EXCLUSIVE; ROLLBACK;"}, out) != 0;
  }));

  PipedChild child({(at("inst") / "ztrun").string(), task_},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  std::string line;
  for (int i = 0; i < 20 && line.rfind("The history of ", 0) != 0; ++i) {
    line = nextLine(child);
    if (line.empty()) break;
  }
  ASSERT_EQ(
      "The history of " + task_ + " is in use by another process; the run starts once it is free",
      line);
  constexpr int kFiles = 60;
  for (int i = 0; i < kFiles; ++i) writeFile(at("in") / ("f" + std::to_string(i)), "x");
  reader.writeLine("COMMIT;");
  EXPECT_EQ(0, reader.wait());
  ASSERT_TRUE(waitUntilWatching(child));
  std::set<std::string> handled;
  for (int i = 0; i < kFiles; ++i) handled.insert(nextLine(child));
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(1u, handled.count("FILENEW " + at("in").string() + "/" + name + " done")) << name;
    EXPECT_EQ("x", readFile(at("out") / name)) << name;
  }
  EXPECT_EQ(0, kill(child.pid(), SIGTERM));
  EXPECT_EQ(0, child.wait());
  EXPECT_EQ("2|2\n", query("SELECT count(*), count(dtend) FROM ztruns"));
}

// Removed or moved away: either way the folder the task names is gone, and
// what happens in the moved one is none of the task's business.
TEST_F(ZtrunTest, WatchesTheFolderAgainWhenItIsMadeAgain) {
  const std::string in = at("in").string();
  for (const bool moved : {false, true}) {
    auto child = start();
    if (moved) {
      fs::rename(at("in"), at("outside") / "away");
    } else {
      fs::remove_all(at("in"));
    }
    EXPECT_EQ("The watched folder " + in + " is gone; it is watched again once it is back",
              nextLine(*child))
        << moved;
    writeFile(at("outside") / "away" / "elsewhere.txt", "elsewhere");
    fs::create_directories(at("outside") / "new");
    writeFile(at("outside") / "new" / "back.txt", "back");
    fs::rename(at("outside") / "new", at("in"));
    EXPECT_EQ("Watching " + in + " again", nextLine(*child)) << moved;
    EXPECT_EQ("FILENEW " + in + "/back.txt done", nextLine(*child)) << moved;
    writeFile(at("in") / "later.txt", "later");
    EXPECT_EQ("FILENEW " + in + "/later.txt done", nextLine(*child)) << moved;
    EXPECT_EQ(0, kill(child->pid(), SIGTERM));
    EXPECT_EQ(0, child->wait());
    EXPECT_EQ("later", readFile(at("out") / "later.txt"));
    EXPECT_FALSE(fs::exists(at("out") / "elsewhere.txt")) << moved;
    fs::remove_all(at("outside") / "away");
  }
}

// A settings dialog that the user leaves with Ctrl+C.
TEST_F(ZtrunTest, ConfigureEndsOnCtrlC) {
  plugin_ = "ztRetryFixturePlugin";
  const fs::path log = at("plugin.log");
  writeTask("target=/data/out\r\nwait=1\r\nlog=" + log.string() + "\r\n");
  PipedChild child({(at("inst") / "ztrun").string(), "--configure", task_},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  // The signal comes while the dialog is open, not before it.
  EXPECT_TRUE(eventually([&] { return readFile(log) == "CONFIGURE\n"; }));
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(0, child.signal(SIGINT));
  EXPECT_EQ(-1, child.wait());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
}

// What a file name holds is shown, never done: no line of its own, no escape
// sequence for the terminal.
TEST_F(ZtrunTest, ShowsControlCharactersInNamesEscaped) {
  const std::string in = at("in").string();
  auto child = start();
  writeFile(at("in") / "a\nFILEDEL secret.txt done\x1b[2J", "x");
  EXPECT_EQ("FILENEW " + in + "/a\\x0aFILEDEL secret.txt done\\x1b[2J done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
}

// The plug-in noted an error and still said done.
TEST_F(ZtrunTest, SaysWhenAnEventWasDoneWithErrors) {
  plugin_ = "ztRetryFixturePlugin";
  writeTask("log=" + at("calls.log").string() + "\r\n");
  auto child = start();
  writeFile(at("in") / "error.txt", "x");
  EXPECT_EQ("FILENEW " + at("in").string() + "/error.txt done, with errors", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
}

// A reader of the history (the sqlite3 tool inside a read transaction) from
// just after the start holds up neither the copies nor the stop. Each file is
// copied as it comes, its line saying that it is not recorded yet; once the
// reader lets go the events kept meanwhile are recorded, and a stop while it
// still reads ends at once, naming each event it could not record.
TEST_F(ZtrunTest, AReaderOfTheHistoryHoldsUpNeitherTheCopiesNorTheStop) {
  const std::string in = at("in").string();
  for (const bool stopWhileRead : {false, true}) {
    const std::string round = stopWhileRead ? "stopped" : "read";
    // With standard error: the history's notices come from the support library.
    PipedChild child(
        {"/bin/sh", "-c", "exec \"$@\" 2>&1", "sh", (at("inst") / "ztrun").string(), task_},
        {"LD_LIBRARY_PATH=" + stageDir().string()});
    ASSERT_TRUE(waitUntilWatching(child)) << round;
    // Waits for a commit of the host rather than failing on it.
    PipedChild reader({"/usr/bin/sqlite3", "-cmd", ".timeout 10000", database()});
    reader.writeLine("BEGIN; SELECT count(*) > 0 FROM ztruns;");
    ASSERT_EQ("1", reader.readLine(10000)) << round;
    constexpr int kFiles = 5;
    std::vector<std::string> paths;
    std::string lines;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = round + std::to_string(i) + ".txt";
      paths.push_back(in + "/" + name);
      writeFile(at("in") / name, name);
      // Each waited some 30 s for the reader.
      EXPECT_TRUE(eventually([&] { return fs::exists(at("out") / name); }, 6000)) << name;
      std::string line;
      do {
        line = nextLine(child);
        lines += line + "\n";
      } while (!line.empty() && line.rfind("FILENEW " + paths.back(), 0) != 0);
      EXPECT_EQ(0u, line.rfind("FILENEW " + paths.back() + " done", 0)) << lines;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    // By then a commit was refused: the events are kept, not recorded.
    EXPECT_NE(std::string::npos,
              lines.find("FILENEW " + paths.back() + " done (not recorded in the history)\n"))
        << lines;
    EXPECT_NE(std::string::npos, lines.find("The history of " + task_ +
                                            " is in use by another process: what is recorded is "
                                            "kept, and stored once it is free\n"))
        << lines;
    if (!stopWhileRead) {
      reader.writeLine("COMMIT;");
      EXPECT_EQ(0, reader.wait());
      EXPECT_TRUE(eventually([&] {
        return query("SELECT count(*) FROM ztevents WHERE filename LIKE '%/read_.txt'") == "5\n";
      }));
      EXPECT_EQ(0, child.signal(SIGTERM));
      EXPECT_EQ(0, child.wait());
      EXPECT_EQ(std::string::npos, child.remainingOutput().find("Not recorded")) << round;
      continue;
    }
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_EQ(0, child.signal(SIGTERM));
    EXPECT_EQ(0, child.wait(10000));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(10));
    const std::string said = child.remainingOutput();
    reader.writeLine("COMMIT;");
    EXPECT_EQ(0, reader.wait());
    const std::string stored = query("SELECT filename FROM ztevents");
    for (const std::string& path : paths) {
      // Every one came after the reader had the file.
      EXPECT_NE(std::string::npos, said.find("Not recorded in the history: FILENEW " + path + "\n"))
          << path << "\n"
          << said;
      EXPECT_EQ(std::string::npos, stored.find(path + "\n")) << path;
    }
  }
  EXPECT_EQ("ok\n", query("PRAGMA integrity_check"));
}

// A stop that comes while the start waits for a reader of the history names
// what came meanwhile, as every stop does.
TEST_F(ZtrunTest, AStopWhileTheStartWaitsForTheHistoryNamesWhatCame) {
  auto first = start();
  EXPECT_EQ(0, kill(first->pid(), SIGTERM));
  EXPECT_EQ(0, first->wait());
  // Waits for a commit of the host rather than failing on it.
  PipedChild reader({"/usr/bin/sqlite3", "-cmd", ".timeout 10000", database()});
  reader.writeLine("BEGIN; SELECT count(*) FROM ztruns;");
  ASSERT_EQ("1", reader.readLine(10000));
  PipedChild child({(at("inst") / "ztrun").string(), task_},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  std::string line;
  for (int i = 0; i < 20 && line.rfind("The history of ", 0) != 0; ++i) {
    line = nextLine(child);
    if (line.empty()) break;
  }
  ASSERT_EQ(0u, line.rfind("The history of " + task_ + " is in use by another process", 0));
  writeFile(at("in") / "waiting.txt", "w");
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());
  EXPECT_NE(std::string::npos,
            child.remainingOutput().find("Not handled, the task stopped: FILENEW " +
                                         at("in").string() + "/waiting.txt\n"));
  reader.writeLine("COMMIT;");
  EXPECT_EQ(0, reader.wait());
  EXPECT_FALSE(fs::exists(at("out") / "waiting.txt"));
}

// A history damaged where only the run's row meets the damage is repaired by
// the start that finds it (the damaged file kept beside it), and the task
// runs: a file that comes is handled and recorded.
TEST_F(ZtrunTest, AHistoryDamagedWhereTheRunIsStoredIsRepairedByThatStart) {
  fs::copy_file(stageDir() / "repairdb.sh", at("inst") / "repairdb.sh");
  auto first = start();
  EXPECT_EQ(0, kill(first->pid(), SIGTERM));
  EXPECT_EQ(0, first->wait());
  const long page = std::stol(query("SELECT rootpage FROM sqlite_master WHERE name = 'ztruns'"));
  const long size = std::stol(query("PRAGMA page_size"));
  ASSERT_GT(page, 1);
  {
    std::fstream file(database(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp((page - 1) * size);
    for (long i = 0; i < size; ++i) file.put(static_cast<char>((i * 7919 + 13) & 0xFF));
    ASSERT_TRUE(file.good());
  }
  auto child = start();
  writeFile(at("in") / "after.txt", "after");
  EXPECT_EQ("FILENEW " + at("in").string() + "/after.txt done", nextLine(*child));
  EXPECT_EQ(0, kill(child->pid(), SIGTERM));
  EXPECT_EQ(0, child->wait());
  EXPECT_EQ("ok\n", query("PRAGMA integrity_check"));
  EXPECT_NE(std::string::npos,
            query("SELECT filename FROM ztevents").find(at("in").string() + "/after.txt\n"));
  int kept = 0;
  for (const auto& entry : fs::directory_iterator(at("cfg") / task_)) {
    kept += entry.path().filename().string().rfind("history.db.damaged-", 0) == 0;
  }
  EXPECT_EQ(1, kept);
}

// The set-up after the dialog of a task that never ran puts its files into
// the task's folder: the folder is made first.
TEST_F(ZtrunTest, ConfigureMakesTheTaskFolderBeforeTheSetUp) {
  plugin_ = "ztRetryFixturePlugin";
  fs::remove_all(at("cfg") / task_);
  writeTask("target=/data/out\r\npostcopy=1\r\n");
  PipedChild child({(at("inst") / "ztrun").string(), "--configure", task_},
                   {"LD_LIBRARY_PATH=" + stageDir().string()});
  EXPECT_EQ("Not to be watched: /data/out: Do not watch this", nextLine(child));
  EXPECT_EQ("Settings saved", nextLine(child));
  EXPECT_EQ(0, child.wait());
  EXPECT_EQ(readFile(at("cfg") / (task_ + ".config")), readFile(at("cfg") / task_ / "copy.txt"));
}

// Without a display the settings dialog cannot be shown, and that is what is
// said; a DISPLAY that names no display ended the program from inside Qt.
TEST_F(ZtrunTest, ConfigureWithoutADisplaySaysSo) {
  static const struct {
    const char* display;
    const char* said;
  } kCases[] = {
      {nullptr, "No display could be opened: neither DISPLAY nor WAYLAND_DISPLAY is set\n"},
      {":987", "No display could be opened: the display :987 (DISPLAY) cannot be opened\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> argv = {"/usr/bin/env",     "-u",
                                     "DISPLAY",          "-u",
                                     "WAYLAND_DISPLAY",  "-u",
                                     "QT_QPA_PLATFORM",  "-u",
                                     "XDG_SESSION_TYPE", "LD_LIBRARY_PATH=" + stageDir().string()};
    if (c.display) argv.push_back(std::string("DISPLAY=") + c.display);
    argv.push_back((at("inst") / "ztrun").string());
    argv.push_back("--configure");
    argv.push_back(task_);
    std::string output;
    EXPECT_EQ(1, runCapturingOutput(argv, output, true, 30000)) << output;
    EXPECT_NE(std::string::npos, output.find(c.said)) << output;
  }
}

// Without a configuration folder the task's file is not looked for in the
// working folder: the message says where the folder was looked for and how
// to name one.
TEST_F(ZtrunTest, WithoutAConfigurationFolderSaysWhereItLooked) {
  fs::remove(at("inst") / "Zentorra.ini");
  writeFile(at("outside") / (task_ + ".config"), taskText(""));
  std::string output;
  EXPECT_EQ(1, runCapturingOutput({"/usr/bin/env", "-C", at("outside").string(),
                                   "LD_LIBRARY_PATH=" + stageDir().string(),
                                   (at("inst") / "ztrun").string(), task_},
                                  output, true, 20000));
  EXPECT_EQ("No task " + task_ + ": no configuration folder ([Zentorra] configdirectory of " +
                (at("inst") / "Zentorra.ini").string() +
                " names none that exists; --config-dir DIR gives one)\n",
            output);
}

// A plug-in that keeps no error text of its own (the print plug-in) gives its
// reason for a failure in the notes: the event's line shows that reason, and
// no note says that it gave none.
TEST_F(ZtrunTest, AFailureWhoseReasonIsInTheNotesIsShownWithIt) {
  plugin_ = "ztopPrintPDF";
  writeTask("");
  PipedChild child(
      {(at("inst") / "ztrun").string(), task_},
      {"LD_LIBRARY_PATH=" + stageDir().string(), "CUPS_SERVER=" + at("no-cups").string()});
  ASSERT_TRUE(waitUntilWatching(child));
  writeFile(at("in") / "page.pdf", "no PDF at all");
  const std::string line = nextLine(child, 60000);
  const std::string failed = "FILENEW " + at("in").string() + "/page.pdf failed (1): ";
  EXPECT_EQ(0u, line.rfind(failed, 0)) << line;
  EXPECT_GT(line.size(), failed.size()) << line;
  EXPECT_EQ(std::string::npos, line.find("without giving a reason")) << line;
  EXPECT_EQ(0, child.signal(SIGTERM));
  EXPECT_EQ(0, child.wait());
  EXPECT_EQ("0\n", query("SELECT count(*) FROM ZTANNOT WHERE MESSAGE LIKE '%without giving%'"));
}

// Another account that made the task's current-state record and its mutex
// first kept a task of any account but root from starting ("Cannot start a
// run"). The task keeps its record beside the taken names, says so, and the
// installation's tools find it by the task's name.
TEST_F(ZtrunTest, AnotherAccountsObjectsUnderTheTasksNamesDoNotKeepItFromStarting) {
  ZT_SKIP_UNLESS_ROOT("to run the task and a squatter under two other accounts");
  const std::string probe = (buildDir() / "tests-bin" / "namedobject_probe").string();
  PipedChild squatter({probe, "--as-uid=65534", "block-create",
                       "Global\\ostrzt4_" + task_ + "_current", "280", "planted"});
  ASSERT_EQ("ready", squatter.readLine(kChildEndMs));
  // The task's account owns its installation and its folders.
  constexpr int kAccount = 4242;
  for (const auto& entry : fs::recursive_directory_iterator(tree_.root())) {
    // The links to the staged plug-ins stay as their targets are: root's.
    if (entry.is_symlink()) continue;
    ASSERT_EQ(0, chown(entry.path().c_str(), kAccount, kAccount)) << entry.path();
  }
  ASSERT_EQ(0, chown(tree_.root().c_str(), kAccount, kAccount));
  const std::string account = std::to_string(kAccount);
  const fs::path log = at("task.log");
  PipedChild task(
      {"/bin/sh", "-c", "exec \"$@\" > \"$0\" 2>&1", log.string(), "setpriv", "--reuid=" + account,
       "--regid=" + account, "--clear-groups", (at("inst") / "ztrun").string(), task_},
      {"LD_LIBRARY_PATH=" + stageDir().string()});
  EXPECT_TRUE(eventually([&] {
    return readFile(log).find("Watching " + at("in").string() + "\n") != std::string::npos;
  })) << readFile(log);
  writeFile(at("outside") / "a.txt", "copied");
  ASSERT_EQ(0, chown((at("outside") / "a.txt").c_str(), kAccount, kAccount));
  fs::rename(at("outside") / "a.txt", at("in") / "a.txt");
  EXPECT_EQ("copied", waitForFile(at("out") / "a.txt")) << readFile(log);
  const std::string shown = readFile(log);
  EXPECT_NE(std::string::npos, shown.find("is taken by another account (65534)")) << shown;
  EXPECT_NE(std::string::npos, shown.find("FILENEW " + at("in").string() + "/a.txt done")) << shown;
  std::string message;
  runCapturingOutput({probe, "--as-uid=" + account, "record-message", task_}, message);
  EXPECT_EQ(0u, message.find("message ")) << message;
  EXPECT_NE(std::string::npos, message.find("a.txt")) << message;
  EXPECT_EQ(0, task.signal(SIGTERM));
  EXPECT_EQ(0, task.wait()) << readFile(log);
}

// A run killed (or cut off by a power loss) leaves what it saw and had not
// handled: the next start gives, once each, every file changed since the
// killed run's sync point. A clean stop names what it left instead, and the
// start after it gives nothing again.
TEST_F(ZtrunTest, AStartAfterAKillGivesWhatTheKilledRunLeft) {
  plugin_ = "ztRetryFixturePlugin";
  const fs::path log = at("calls.log");
  writeTask("alldone=1\r\npausems=300\r\nlog=" + log.string() + "\r\n");
  const auto calls = [&] { return filesGiven(log); };
  constexpr int kFiles = 12;
  std::vector<std::string> files;
  for (int i = 0; i < kFiles; ++i) files.push_back((at("in") / ("f" + std::to_string(i))).string());
  auto first = start();
  for (const std::string& f : files) writeFile(f, "x");
  ASSERT_TRUE(eventually([&] { return calls().size() >= 2; }));
  first->kill();
  const size_t before = calls().size();
  ASSERT_LT(before, files.size());

  auto second = start();
  const auto said = [&](const std::string& text) {
    return std::any_of(startLines_.begin(), startLines_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(said("The last run did not end: ")) << ::testing::PrintToString(startLines_);
  const auto givenAfterTheKill = [&](const std::string& f) {
    const auto lines = calls();
    return std::count(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                      "FILENEW " + f + " 1");
  };
  EXPECT_TRUE(eventually(
      [&] {
        return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
          const auto lines = calls();
          return std::count(lines.begin(), lines.end(), "FILENEW " + f + " 1") > 0;
        });
      },
      30000))
      << ::testing::PrintToString(calls());
  EXPECT_EQ(0, kill(second->pid(), SIGTERM));
  EXPECT_EQ(0, second->wait());
  for (const std::string& f : files) EXPECT_LE(givenAfterTheKill(f), 1) << f;

  const size_t afterStop = calls().size();
  auto third = start();
  EXPECT_FALSE(said("The last run did not end")) << ::testing::PrintToString(startLines_);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(afterStop, calls().size());
  EXPECT_EQ(0, kill(third->pid(), SIGTERM));
  EXPECT_EQ(0, third->wait());
  EXPECT_EQ("3|2\n", query("SELECT count(*), count(dtend) FROM ztruns"));
}

// Without history (no-history mode) nothing tells a start that the run
// before it was killed: it gives nothing again, as it always did.
TEST_F(ZtrunTest, WithoutHistoryAStartAfterAKillGivesNothingAgain) {
  plugin_ = "ztRetryFixturePlugin";
  const fs::path log = at("calls.log");
  writeTask("alldone=1\r\npausems=300\r\nlog=" + log.string() + "\r\n");
  writeFile(at("cfg") / "nohistory.txt", "");
  const auto calls = [&] { return filesGiven(log).size(); };
  auto first = start();
  for (int i = 0; i < 12; ++i) writeFile(at("in") / ("f" + std::to_string(i)), "x");
  ASSERT_TRUE(eventually([&] { return calls() >= 2; }));
  first->kill();
  const size_t before = calls();
  auto second = start();
  for (const std::string& line : startLines_) {
    EXPECT_EQ(std::string::npos, line.find("did not end")) << line;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(before, calls());
  EXPECT_EQ(0, kill(second->pid(), SIGTERM));
  EXPECT_EQ(0, second->wait());
  EXPECT_FALSE(fs::exists(at("cfg") / task_ / "history.db"));
}

// Killed over and over while files keep coming, with the task's default
// keys: once it runs on, every file is copied whole.
TEST_F(ZtrunTest, AKillLoopOfACopyTaskLeavesEveryFileCopied) {
  constexpr int kRounds = 10;
  constexpr int kPerRound = 20;
  std::vector<fs::path> files;
  const auto content = [](size_t i) {
    return std::string(2000 + i, static_cast<char>('a' + i % 26));
  };
  auto last = killLoop(kRounds, [&](int) {
    for (int i = 0; i < kPerRound; ++i) {
      files.push_back(at("in") / ("f" + std::to_string(files.size())));
      writeFile(files.back(), content(files.size() - 1));
    }
  });
  const auto copied = [&] {
    int count = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      count += readFile(at("out") / files[i].filename()) == content(i);
    }
    return count;
  };
  EXPECT_TRUE(eventually([&] { return copied() == static_cast<int>(files.size()); }, 60000))
      << copied() << " of " << files.size() << " copied\n"
      << readFile(at("last.log"));
  EXPECT_EQ(0, last->signal(SIGTERM));
  EXPECT_EQ(0, last->wait());
  EXPECT_NE(std::string::npos, readFile(at("last.log")).find("The last run did not end: "));
}

// The same for a thumbnail task: every picture gets its thumbnail.
TEST_F(ZtrunTest, AKillLoopOfAThumbnailTaskLeavesEveryPictureAThumbnail) {
  tree_.writeTaskFile(
      "[Zentorra]\r\nplugin=ztopAutoThumb\r\ndirectoryToMonitor=" + at("in").string() +
      "\r\n[mainplugin]\r\ntargetdir=" + at("out").string() + "\r\n");
  constexpr int kRounds = 8;
  constexpr int kPerRound = 8;
  std::vector<std::string> names;
  for (int i = 0; i < kRounds * kPerRound; ++i) names.push_back("p" + std::to_string(i) + ".png");
  std::vector<std::string> make = {
      "/usr/bin/python3", (sourceDir() / "plugins/ztopAutoHtml/tests/gallery_pages.py").string(),
      "pictures", at("outside").string()};
  make.insert(make.end(), names.begin(), names.end());
  std::string out;
  ASSERT_EQ(0, runCapturingOutput(make, out)) << out;
  std::vector<fs::path> pictures;
  auto last = killLoop(kRounds, [&](int r) {
    for (int i = 0; i < kPerRound; ++i) {
      const std::string& name = names[static_cast<size_t>(r * kPerRound + i)];
      pictures.push_back(at("in") / name);
      fs::rename(at("outside") / name, pictures.back());
    }
  });
  const auto thumbnails = [&] {
    int count = 0;
    for (const fs::path& p : pictures) {
      std::error_code ec;
      count += fs::file_size(at("out") / p.filename().replace_extension(".jpg"), ec) > 0 && !ec;
    }
    return count;
  };
  EXPECT_TRUE(eventually([&] { return thumbnails() == static_cast<int>(pictures.size()); }, 60000))
      << thumbnails() << " of " << pictures.size() << " thumbnails\n"
      << readFile(at("last.log"));
  EXPECT_EQ(0, last->signal(SIGTERM));
  EXPECT_EQ(0, last->wait());
}

// The same for a gallery task writing its pages into the folders of
// pictures: every picture is given, once its folder's pages are built anew
// too, so that every page then agrees with its folder.
TEST_F(ZtrunTest, AKillLoopOfAGalleryTaskLeavesPagesThatAgreeWithTheirFolders) {
  const fs::path snippets = at("inst") / "plugins" / "ztopAutoHtml";
  tree_.writeTaskFile(
      "[Zentorra]\r\nplugin=ztopAutoHtml\r\ndirectoryToMonitor=" + at("in").string() +
      "\r\n[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=1\r\nevtQuietJustOne=1\r\n"
      "[mainplugin]\r\nheader=" +
      (snippets / "defaultHeader.txt").string() +
      "\r\nitem=" + (snippets / "defaultItem.txt").string() +
      "\r\nfooter=" + (snippets / "defaultFooter.txt").string() +
      "\r\nfullsize=" + (snippets / "defaultFullSize.txt").string() +
      "\r\nfixedvars=" + (snippets / "default.ini").string() + "\r\n");
  constexpr int kRounds = 8;
  constexpr int kPerRound = 3;
  const std::vector<std::string> folders = {"", "trip/", "home/"};
  std::vector<std::string> names;
  for (int i = 0; i < kRounds * kPerRound; ++i) names.push_back("p" + std::to_string(i) + ".png");
  std::vector<std::string> make = {
      "/usr/bin/python3", (sourceDir() / "plugins/ztopAutoHtml/tests/gallery_pages.py").string(),
      "pictures", at("outside").string()};
  make.insert(make.end(), names.begin(), names.end());
  std::string out;
  ASSERT_EQ(0, runCapturingOutput(make, out)) << out;
  std::vector<fs::path> pictures;
  std::map<fs::path, std::vector<std::string>> inFolder;  // the pictures' titles
  for (const std::string& f : folders) {
    fs::create_directories(at("in") / f);
    inFolder[at("in") / f];
  }
  auto last = killLoop(kRounds, [&](int r) {
    for (int i = 0; i < kPerRound; ++i) {
      const std::string& name = names[static_cast<size_t>(r * kPerRound + i)];
      const fs::path folder = at("in") / folders[static_cast<size_t>(i)];
      pictures.push_back(folder / name);
      inFolder[folder].push_back(fs::path(name).stem().string());
      fs::rename(at("outside") / name, pictures.back());
    }
  });
  // Each folder's index counts its pictures, and each picture's page names
  // its place among them.
  const auto agree = [&] {
    for (const auto& [folder, titles] : inFolder) {
      const std::string total = std::to_string(titles.size());
      if (readFile(folder / "index.html").find(", " + total + " pictures") == std::string::npos) {
        return false;
      }
      for (const std::string& title : titles) {
        if (readFile(folder / (title + ".html")).find(" of " + total + ")") == std::string::npos) {
          return false;
        }
      }
    }
    return true;
  };
  const bool agreed = eventually(agree, 60000);
  EXPECT_EQ(0, last->signal(SIGTERM));
  EXPECT_EQ(0, last->wait());
  EXPECT_TRUE(agreed) << readFile(at("last.log"));
}

}  // namespace
}  // namespace zt::test

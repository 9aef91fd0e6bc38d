/*
 * Runs the staged tool end to end in a temporary installation and checks its exit code, its
 * standard output, its standard error after the two-line banner, and the files it leaves behind.
 * ZtTriggerTest owns the installation tree, and every test goes through its run helper, which
 * gives each run its own output files and strips the banner. ZtTriggerFindTest adds a fixed tree
 * of files with chosen sizes and times, and checks -find against GNU find run on the same tree.
 * The publishing tests cover a pending trigger file, lock holders held through flock, a symbolic
 * link in place of the trigger folder, inotify events and concurrent runs. One test mounts a small
 * tmpfs and needs root.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace zt::test {
namespace {

namespace fs = std::filesystem;

// Expected usage text, compared byte for byte with what the tool prints, so it has to change
// together with the tool's own copy.
constexpr char kUsage[] =
    "Usage\n"
    "ztTrigger -trigger <TaskName> \"@<triggerfilename>\"\n"
    "  Sends all events listed in triggerfilename to the Zentorra task TaskName\n"
    "\n"
    "ztTrigger -add <Event> <filename2add> \"@<triggerfilename>\"\n"
    "  Adds Event for filename2add to triggerfilename\n"
    "\n"
    "ztTrigger -find <Event> <directory> <search> \"@<triggerfilename>\"\n"
    "  Searches directory for files matching search-criteria and adds Event to triggerfilename\n"
    "\n"
    "See ztTrigger.txt for full syntax.\n";

// Outcome of one run; code stays -1 and both texts stay empty when the spawn itself fails.
struct Result {
  int code = -1;
  std::string out;
  std::string err;  // after the banner
};

// A copy of the staged tool in an installation of its own, whose
// "Zentorra.ini" names cfg/ (without a trailing "/"), with the task "job" and
// its trigger folder. The tool runs in the folder of the tree.
class ZtTriggerTest : public ::testing::Test {
 protected:
  // The trigger folder is made before anything runs, so "job" exists as a task in cfg/; the binary
  // is installed under inst/.
  void SetUp() override {
    fs::create_directories(at("cfg/job/trigger"));
    tree_.installProgram(stageDir() / "ztTrigger", "ztTrigger");
  }

  // Maps a name relative to the tree root to its full path.
  std::string at(const std::string& name) const { return tree_.file(name); }
  std::string triggerDir() const { return at("cfg/job/trigger"); }

  // Runs the tool to its end; the banner is checked and cut off.
  Result run(const std::vector<std::string>& args) const {
    // The installed copy's path is both the program posix_spawn starts and argv[0].
    std::vector<std::string> argv = {at("inst/ztTrigger")};
    argv.insert(argv.end(), args.begin(), args.end());
    // A process-wide atomic counter gives each run its own pair of output files, so concurrent
    // runs from several threads never share them; the third run, for example, writes out.3 and
    // out.3.err.
    static std::atomic<int> counter{0};
    const std::string out = at("out." + std::to_string(++counter));
    const std::string err = out + ".err";
    std::vector<char*> cargv;
    // posix_spawn wants writable char* arrays ending in nullptr; the string vectors must outlive
    // the spawn call.
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    // A fixed environment rather than the inherited one: the library path finds the staged shared
    // libraries, and a fixed TZ makes local-time stamps agree with the find oracle, which sets the
    // same zone.
    std::vector<std::string> env = {"LD_LIBRARY_PATH=" + stageDir().string(), "TZ=Europe/Berlin",
                                    "PATH=/usr/bin:/bin"};
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's descriptors 1 and 2 are opened onto the files, truncating any leftover contents.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The glibc extension changes the child's folder to the tree root, so relative words such as
    // "@list" or "tree/sub" resolve there.
    posix_spawn_file_actions_addchdir_np(&actions, tree_.root().c_str());
    pid_t pid = -1;
    Result r;
    const int rc = posix_spawn(&pid, cargv[0], &actions, nullptr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(0, rc);
    // The EXPECT above already records the failure; the caller gets code -1.
    if (rc != 0) return r;
    r.code = waitForExit(pid);
    r.out = readFile(out);
    r.err = readFile(err);
    // The first banner line is fixed; the second starts with "Build " followed by the build stamp.
    // Only the prefix is compared, and everything up to the end of the second line is cut off.
    const std::string banner = "ztTrigger v1.1\nBuild ";
    EXPECT_EQ(banner, r.err.substr(0, banner.size()));
    const size_t second = r.err.find('\n', banner.size());
    // With no second line break, nothing remains after the banner.
    r.err = second == std::string::npos ? "" : r.err.substr(second + 1);
    // The output files are removed so that folder checks and existence checks see only what the
    // tool made.
    fs::remove(out);
    fs::remove(err);
    return r;
  }

  // Names in the trigger folder as a set, so order does not matter; directory_iterator throws if
  // the folder is missing.
  std::set<std::string> triggerFolder() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(triggerDir())) {
      names.insert(e.path().filename().string());
    }
    return names;
  }

  // A fixture member, so each test gets a fresh tree.
  TempInstallation tree_{"trigger", TempInstallation::Seam::kNone};
};

// Each bad invocation in the table must exit 1 with exactly its message, create no "l" list, leave
// "list" untouched and publish nothing.
TEST_F(ZtTriggerTest, CommandLineErrors) {
  // "list" is a valid list and tree/f makes "tree" a folder, so "@tree" is reported as not found
  // because it is no regular file.
  writeFile(at("list"), ";FILENEW;x;;\r\n");
  writeFile(at("tree/f"), "");
  const std::string noAt = "incorrect command line, triggerfilename must start with @\n";
  // The rows check that the command word is case-insensitive ("-TRIGGER"), that task names such as
  // "../cfg" and "." are refused, that --config-dir rejects a plain file and a missing value, and
  // that /dev/full makes writing fail.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string err;  // a text ending in "..." is a prefix
  } kCases[] = {
      {{}, 1, kUsage},
      {{"-bogus"}, 1, std::string("bad command\n") + kUsage},
      {{"-TRIGGER", "job", "@missing"}, 1, "File not found\n"},
      {{"-trigger", "job", "@tree"}, 1, "File not found\n"},
      {{"-trigger", "job"},
       1,
       std::string("incorrect command line, expected 3 parameters\n") + kUsage},
      {{"-trigger", "job", "@list", "x"},
       1,
       std::string("incorrect command line, expected 3 parameters\n") + kUsage},
      {{"-trigger", "job", "list"}, 1, noAt + kUsage},
      {{"-trigger", "nosuch", "@list"}, 1, "No such task nosuch in " + at("cfg") + "/\n"},
      {{"-trigger", "../cfg", "@list"}, 1, "No such task ../cfg in " + at("cfg") + "/\n"},
      {{"-trigger", ".", "@list"}, 1, "No such task . in " + at("cfg") + "/\n"},
      {{"--config-dir", "list", "-trigger", "job", "@list"},
       1,
       "No such configuration folder: list\n"},
      {{"--config-dir"}, 1, "No such configuration folder: \n"},
      {{"-add", "FILENEW", "p"},
       1,
       std::string("incorrect command line, expected 4 parameters\n") + kUsage},
      {{"-add", "FILENEW", "p", "@l", "x"},
       1,
       std::string("incorrect command line, expected 4 parameters\n") + kUsage},
      {{"-add", "FILENEW", "p", "l"}, 1, noAt + kUsage},
      {{"-add", "filenew", "p", "@l"}, 1, std::string("Invalid eventname\n") + kUsage},
      {{"-add", "FILENEW", "a\nb", "@l"}, 1, "Invalid filename: it holds a line break\n"},
      {{"-add", "FILENEW", "a\rb", "@l"}, 1, "Invalid filename: it holds a line break\n"},
      {{"-add", "FILENEW", "p", "@no/such/l"}, 1, "Could not open triggerfile: Error Code: 3\n..."},
      {{"-add", "FILENEW", "p", "@/dev/full"},
       1,
       "Could not write triggerfile: Error Code: 112\n..."},
      {{"-find", "FILENEW", "@l"},
       1,
       std::string("incorrect command line, expected at least 4 parameters\n") + kUsage},
      {{"-find", "FILENEW", "tree", "l"}, 1, noAt + kUsage},
      {{"-find", "DIRNEw", "tree", "@l"}, 1, std::string("Invalid eventname\n") + kUsage},
      {{"-find", "FILENEW", "list", "@l"}, 1, "No such directory\n"},
      {{"-find", "FILENEW", "tree", "@/dev/full"},
       1,
       "Could not write triggerfile: Error Code: 112\n..."},
  };
  for (const auto& c : kCases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const Result r = run(c.args);
    EXPECT_EQ(c.code, r.code) << joined;
    // A row ending in "..." only fixes a prefix; for "Could not open triggerfile: Error Code:
    // 3\n...", for instance, only the text before the three dots is compared.
    if (c.err.size() > 3 && c.err.compare(c.err.size() - 3, 3, "...") == 0) {
      const std::string prefix = c.err.substr(0, c.err.size() - 3);
      EXPECT_EQ(prefix, r.err.substr(0, prefix.size())) << joined;
    } else {
      EXPECT_EQ(c.err, r.err) << joined;
    }
    // -find may echo its criteria on standard output, so only the other commands are held to empty
    // output.
    if (c.args.empty() || c.args[0] != "-find") {
      EXPECT_EQ("", r.out) << joined;
    }
    // Every failing row names "l" or another list that must not appear, so no failure may create a
    // list.
    EXPECT_FALSE(fs::exists(at("l"))) << joined;
  }
  EXPECT_EQ(";FILENEW;x;;\r\n", readFile(at("list")));
  EXPECT_EQ(std::set<std::string>{}, triggerFolder());
}

// A search that fails to parse leaves the list as it was: absent.
TEST_F(ZtTriggerTest, FindParseErrorsWriteNothing) {
  // The root folder exists and holds a file, so only the criteria can fail.
  fs::create_directory(at("tree"));
  writeFile(at("tree/a"), "");
  static const struct {
    std::vector<std::string> criteria;
    const char* err;
    const char* echo;
  } kCases[] = {
      {{"+filter"}, "sub-parameter needed\n", "+filter\n"},
      {{"-sub", "bogus", "x"}, "bad search argument\n", "-sub\nbogus\n"},
      {{"+olderx", "20200101"}, "invalid search\n", "+olderx\n"},
      {{"+older", "2020010"}, "invalid timestamp\n", "+older\n"},
      {{"+bigger", "10k"}, "invalid byte count\n", "+bigger\n"},
  };
  // Criteria go between the root and the list word. Standard output must show the header followed
  // by the words echoed up to the failure; for "-sub bogus x" that is "-sub" and "bogus".
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"-find", "FILENEW", "tree"};
    args.insert(args.end(), c.criteria.begin(), c.criteria.end());
    args.push_back("@l");
    const Result r = run(args);
    EXPECT_EQ(1, r.code) << c.err;
    EXPECT_EQ(c.err, r.err);
    EXPECT_EQ(std::string("Parsing search criteria\n") + c.echo, r.out);
    // Criteria are parsed before the list is opened, so a parse error never creates it.
    EXPECT_FALSE(fs::exists(at("l"))) << c.err;
  }
}

// The second call passes the list word with literal quotes, since no shell removes them, and a
// path with a blank in it. The whole list is compared with a fixture, and cmp exits 0 only if the
// files are identical.
TEST_F(ZtTriggerTest, AddAppendsLinesByteForByte) {
  EXPECT_EQ(0, run({"-add", "FILENEW", "rel/p", "@l"}).code);
  const Result second = run({"-add", "DIRNEW", "dir with blank/d", "\"@l\""});
  EXPECT_EQ(0, second.code);
  EXPECT_EQ("", second.err);
  const fs::path fixture = sourceDir() / "tools/ztTrigger/tests/fixtures/added.txt";
  EXPECT_EQ(0, runTool({"cmp", fixture.string(), at("l")}).exitCode);
}

TEST_F(ZtTriggerTest, TriggerPublishesTheListUnchanged) {
  // Any bytes: the list is not read.
  std::string bytes = "not an event list\r\n";
  // All 256 byte values, including NUL and CR, so any conversion during publishing would show up
  // in the cmp.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  writeFile(at("list"), bytes);
  const Result r = run({"-trigger", "job", "\"@" + at("list") + "\""});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("", r.err);
  // Only trigger.txt remains: no lock file or temporary file is left behind.
  EXPECT_EQ(std::set<std::string>{"trigger.txt"}, triggerFolder());
  EXPECT_EQ(0, runTool({"cmp", at("list"), triggerDir() + "/trigger.txt"}).exitCode);

  // Without a trigger folder, publishing fails at once; this failure carries no detail after the
  // message.
  fs::remove_all(triggerDir());
  const Result missing = run({"-trigger", "job", "@list"});
  EXPECT_EQ(1, missing.code);
  EXPECT_EQ("Can not create trigger file\n", missing.err);
}

// A pending list is never replaced: the tool looks five times, a second
// apart, and then fails, unless the host takes it meanwhile. A lock file
// counts as pending only while its holder lives.
TEST_F(ZtTriggerTest, PendingTriggerFileIsWaitedForAndKept) {
  writeFile(at("list"), ";FILENEW;new;;\r\n");
  const std::string waiting = "Trigger file (or lock file) already exists, waiting...\n";
  enum class Holder { kNone, kAlive, kKilled };
  // The first two rows are never taken and fail after four waits. In the third, a thread removes
  // the file after 2.5 s and the list is published. A lock left by a killed holder, or one with no
  // holder at all, is taken over at once.
  static const struct {
    const char* pending;
    Holder holder;
    int takenAfterMs;  // 0: never
    bool published;
  } kCases[] = {
      {"trigger.txt", Holder::kNone, 0, false},
      {"trigger.lck", Holder::kAlive, 0, false},
      {"trigger.txt", Holder::kNone, 2500, true},
      // Left by a tool killed while it published: taken over at once.
      {"trigger.lck", Holder::kKilled, 0, true},
      {"trigger.lck", Holder::kNone, 0, true},
  };
  for (const auto& c : kCases) {
    const std::string row = std::string(c.pending) + " holder " +
                            std::to_string(static_cast<int>(c.holder)) + " taken after " +
                            std::to_string(c.takenAfterMs);
    const std::string pending = triggerDir() + "/" + c.pending;
    // The marker contents show later that the pending file was not replaced.
    writeFile(pending, "pending");
    std::unique_ptr<PipedChild> holder;
    if (c.holder != Holder::kNone) {
      // One process that holds the lock as the tool takes it (flock).
      holder = std::make_unique<PipedChild>(std::vector<std::string>{
          "/usr/bin/flock", "-F", "-x", pending, "/bin/sh", "-c", "echo held; exec cat"});
      // Reading "held" proves flock holds the lock before the tool starts. With -F, flock runs the
      // shell itself without forking, and the shell becomes cat, which keeps the lock until it is
      // killed.
      ASSERT_EQ("held", holder->readLine(10000)) << row;
      // Killing the holder releases the lock but leaves the file: a stale lock.
      if (c.holder == Holder::kKilled) holder->kill();
    }
    std::thread host;
    // The thread plays the host that takes the pending list by deleting it.
    if (c.takenAfterMs) {
      host = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.takenAfterMs));
        fs::remove(pending);
      });
    }
    const auto start = std::chrono::steady_clock::now();
    const Result r = run({"-trigger", "job", "@list"});
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    // The thread is joined before checking, so its deletion has happened.
    if (host.joinable()) host.join();
    if (c.published) {
      EXPECT_EQ(0, r.code) << row;
      EXPECT_EQ(";FILENEW;new;;\r\n", readFile(triggerDir() + "/trigger.txt")) << row;
      EXPECT_EQ(std::set<std::string>{"trigger.txt"}, triggerFolder()) << row;
      // Taken while the tool waited; how many looks that needed depends on
      // how fast the tool started.
      size_t looks = 0;
      while (r.err.compare(looks * waiting.size(), waiting.size(), waiting) == 0) ++looks;
      EXPECT_EQ(r.err.size(), looks * waiting.size()) << row << r.err;
      // The tool looks at about 0, 1, 2 and 3 s, so a file removed at 2.5 s needs about three
      // looks; the range 1 to 4 allows for a slow start. A stale lock needs no wait at all.
      EXPECT_TRUE(c.takenAfterMs ? looks >= 1 && looks <= 4 : looks == 0) << row << r.err;
    } else {
      // The list that was not published is an error of the call.
      EXPECT_EQ(1, r.code) << row;
      // Five looks with no pause after the last one give four waiting lines and then the exit
      // line.
      EXPECT_EQ(waiting + waiting + waiting + waiting + "Trigger file already exists, Exit\n",
                r.err)
          << row;
      // Four one-second pauses; 3.9 s leaves a little slack for the clocks.
      EXPECT_GE(seconds.count(), 3.9) << row;
      EXPECT_EQ("pending", readFile(pending)) << row;
      EXPECT_EQ(std::set<std::string>{c.pending}, triggerFolder()) << row;
    }
    // The holder is released and the folder emptied before the next row.
    holder.reset();
    fs::remove(triggerDir() + "/trigger.txt");
    fs::remove(triggerDir() + "/trigger.lck");
  }
}

// The list goes into the task's own trigger folder or nowhere: a link in
// its place is not followed.
TEST_F(ZtTriggerTest, LinkedTriggerFolderIsRefused) {
  writeFile(at("list"), ";FILENEW;new;;\r\n");
  fs::create_directory(at("elsewhere"));
  // The empty trigger folder is replaced by a link to a folder outside the task.
  fs::remove(triggerDir());
  fs::create_directory_symlink(at("elsewhere"), triggerDir());
  const Result r = run({"-trigger", "job", "@list"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("Can not create trigger file: " + triggerDir() + " is a symbolic link\n", r.err);
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(at("elsewhere")));
}

// The tasks of another configuration folder, as "ztrun --config-dir" runs
// them; messages name the folder that was looked in.
TEST_F(ZtTriggerTest, ConfigDirOptionNamesTheFolderOfTheTasks) {
  writeFile(at("list"), ";FILENEW;new;;\r\n");
  fs::create_directories(at("other/job2/trigger"));
  // A relative configuration folder resolves against the tool's working folder, the tree root.
  Result r = run({"--config-dir", "other", "-trigger", "job2", "@list"});
  EXPECT_EQ(0, r.code) << r.err;
  EXPECT_EQ(";FILENEW;new;;\r\n", readFile(at("other/job2/trigger/trigger.txt")));

  // The option replaces the ini's folder entirely, so "job" in cfg/ is not found, and the message
  // names the folder given plus "/".
  r = run({"--config-dir", at("other"), "-trigger", "job", "@list"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("No such task job in " + at("other") + "/\n", r.err);
  r = run({"-trigger", "job2", "@list"});
  EXPECT_EQ("No such task job2 in " + at("cfg") + "/\n", r.err);
  EXPECT_EQ(std::set<std::string>{}, triggerFolder());

  // Without a configuration folder it says where it should be named.
  tree_.writeZentorraIni("[Zentorra]\nconfigdirectory=" + at("gone") + "\n");
  r = run({"-trigger", "job", "@list"});
  EXPECT_EQ(1, r.code);
  EXPECT_EQ("No such task job in no configuration folder ([Zentorra] configdirectory of " +
                at("inst/Zentorra.ini") + " names none that exists; --config-dir DIR gives one)\n",
            r.err);
}

// Watchers of the folder see the list appear whole under its name.
TEST_F(ZtTriggerTest, TriggerFileAppearsOnlyByRenaming) {
  writeFile(at("list"), ";FILENEW;new;;\r\n");
  // Its notices on standard error come with the events: the watch stands
  // once it says so.
  PipedChild watch({"/bin/sh", "-c",
                    "exec inotifywait -m -e create,modify,close_write,moved_to --format '%e %f' "
                    "\"$0\" 2>&1",
                    triggerDir()});
  std::string line;
  // Reads until the watch reports it is ready; an empty line ends the loop early and fails the
  // next check.
  while ((line = watch.readLine(10000)) != "Watches established." && !line.empty()) {
  }
  ASSERT_EQ("Watches established.", line);
  ASSERT_EQ(0, run({"-trigger", "job", "@list"}).code);
  // Events arrive in order, so the CREATE of this marker file shows that every event of the
  // publish has been read.
  writeFile(triggerDir() + "/end", "");
  std::vector<std::string> events;
  for (line = watch.readLine(5000); line.rfind("CREATE end", 0) != 0 && !line.empty();
       line = watch.readLine(5000)) {
    // Keeps only the lines for trigger.txt: 12 characters are the blank and the 11 characters of
    // the name.
    if (line.size() > 12 && line.compare(line.size() - 12, 12, " trigger.txt") == 0) {
      events.push_back(line);
    }
  }
  watch.kill();
  // Never created or written under its name; closed there at most.
  ASSERT_FALSE(events.empty());
  // The file's first event is its arrival by rename.
  EXPECT_EQ("MOVED_TO trigger.txt", events[0]);
  for (size_t i = 1; i < events.size(); ++i) EXPECT_EQ("CLOSE_WRITE,CLOSE trigger.txt", events[i]);
}

TEST_F(ZtTriggerTest, ParallelTriggersPublishExactlyOneList) {
  constexpr int kRuns = 20;
  for (int i = 0; i < kRuns; ++i) {
    // Each list has its own content, so the published one can be told apart from the others.
    writeFile(at("list" + std::to_string(i)), ";FILENEW;from " + std::to_string(i) + ";;\r\n");
  }
  std::vector<Result> results(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      // Each thread writes only its own slot; the counter inside run is atomic.
      results[i] = run({"-trigger", "job", "@list" + std::to_string(i)});
    });
  }
  for (auto& t : threads) t.join();
  int published = 0;
  for (const auto& r : results) {
    EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code;
    // A run that published at its first look exits 0 with no waiting lines; the others meet the
    // pending file and fail after their waits.
    if (r.code == 0 && r.err.empty()) ++published;
  }
  EXPECT_EQ(1, published);
  EXPECT_EQ(std::set<std::string>{"trigger.txt"}, triggerFolder());
  const std::string text = readFile(triggerDir() + "/trigger.txt");
  bool isOne = false;
  // The published file must equal one whole list, not a mixture of several.
  for (int i = 0; i < kRuns; ++i) isOne = isOne || text == readFile(at("list" + std::to_string(i)));
  EXPECT_TRUE(isOne) << text;
}

// The paths -find lists, one a line, in the order listed.
std::vector<std::string> listedPaths(const std::string& text) {
  std::vector<std::string> paths;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // getline drops "\n" but keeps "\r", so a line reads ";FILENEW;" + path + ";;\r"; for
    // ";FILENEW;/t/a;;\r" (16 characters), substr(9, 4) gives "/t/a".
    EXPECT_EQ(";FILENEW;", line.substr(0, 9));
    EXPECT_EQ(";;\r", line.substr(line.size() - 3));
    paths.push_back(line.substr(9, line.size() - 12));
  }
  return paths;
}

// Lines as a set; order and duplicates are lost.
std::set<std::string> lines(const std::string& text) {
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

class ZtTriggerFindTest : public ZtTriggerTest {
 protected:
  void SetUp() override {
    ZtTriggerTest::SetUp();
    // Sub2 stays empty, which the file filters in the criteria test rely on.
    for (const char* dir : {"tree/sub/deep", "tree/Sub2"}) fs::create_directories(at(dir));
    writeFile(at("tree/a.txt"), "");
    // Sizes of 0, 10, 1023, 1024 and 2048 bytes straddle the 1024 limits used in the criteria
    // cases.
    writeFile(at("tree/b.TMP"), std::string(1023, 'b'));
    writeFile(at("tree/.hidden"), std::string(1024, 'h'));
    writeFile(at("tree/sub/c.txt"), "0123456789");
    writeFile(at("tree/sub/deep/d.tmp"), std::string(2048, 'd'));
    // truncate makes a sparse 5 GiB file, larger than 2^32, for the "+bigger 4294967296" case.
    ASSERT_EQ(0, runTool({"truncate", "-s", "5G", at("tree/big")}).exitCode);
    for (const char* f : {"tree/a.txt", "tree/sub/c.txt"}) {
      // a.txt and sub/c.txt get a modification time long before the test stamp, and .hidden gets
      // an old access time; every other time is now.
      ASSERT_EQ(0, runTool({"touch", "-m", "-d", "2001-02-03 04:05:06", at(f)}).exitCode);
    }
    ASSERT_EQ(0,
              runTool({"touch", "-a", "-d", "2001-02-03 04:05:06", at("tree/.hidden")}).exitCode);
  }

  // The tool's list for the criteria, as a set of paths.
  std::set<std::string> found(const std::vector<std::string>& criteria) {
    // -find appends, so the previous list has to go first.
    fs::remove(at("l"));
    // An absolute root makes the listed paths comparable with find's output.
    std::vector<std::string> args = {"-find", "FILENEW", at("tree")};
    args.insert(args.end(), criteria.begin(), criteria.end());
    args.push_back("@l");
    const Result r = run(args);
    EXPECT_EQ(0, r.code) << r.err;
    const auto paths = listedPaths(readFile(at("l")));
    return std::set<std::string>(paths.begin(), paths.end());
  }

  // What GNU find prints for the same tree.
  std::set<std::string> oracle(const std::vector<std::string>& tests) {
    // The same TZ as the tool; -L follows links as the tool does, and -mindepth 1 leaves out the
    // root itself.
    std::vector<std::string> argv = {"env",      "TZ=Europe/Berlin", "find", "-L",
                                     at("tree"), "-mindepth",        "1"};
    argv.insert(argv.end(), tests.begin(), tests.end());
    const ToolResult r = runTool(argv);
    EXPECT_EQ(0, r.exitCode) << r.output;
    return lines(r.output);
  }
};

TEST_F(ZtTriggerFindTest, CriteriaAgreeWithFind) {
  // A stamp and the second before it, in local time.
  const std::string stamp = "20100101";
  const std::string before = "2009-12-31 23:59:59";
  // Each row pairs the tool's criteria with equivalent find tests. "+bigger N" keeps sizes of at
  // least N, so 1024 keeps .hidden and drops b.TMP, while "+smaller N" is strictly below N.
  // Filters ignore case and ";" separates patterns. The "m" and "r" suffixes compare modification
  // and access time. "-dirs" with a size limit matches no folder.
  static const struct {
    std::vector<std::string> criteria;
    std::vector<std::string> find;
  } kCases[] = {
      {{}, {"-maxdepth", "1", "-type", "f"}},
      {{"-sub"}, {"-type", "f"}},
      {{"-sub", "-dirs"}, {"-type", "d"}},
      {{"-dirs"}, {"-maxdepth", "1", "-type", "d"}},
      {{"-sub", "+bigger", "0"}, {"-type", "f"}},
      {{"-sub", "-bigger", "0"}, {"-type", "f", "-size", "-0c"}},
      {{"-sub", "+smaller", "1024"}, {"-type", "f", "-size", "-1024c"}},
      {{"-sub", "-smaller", "1024"}, {"-type", "f", "!", "-size", "-1024c"}},
      {{"-sub", "+bigger", "1024"}, {"-type", "f", "-size", "+1023c"}},
      {{"-sub", "+bigger", "4294967296"}, {"-type", "f", "-size", "+4294967295c"}},
      {{"-sub", "-dirs", "+smaller", "99999"}, {"-type", "d", "-false"}},
      {{"-sub", "-filter", "*.tmp"}, {"-type", "f", "!", "-iname", "*.tmp"}},
      {{"-sub", "+filter", "*/SUB/*;*/sub2*"}, {"-type", "f", "-ipath", "*/sub/*"}},
      {{"-sub", "-dirs", "+filter", "*/SUB2"}, {"-type", "d", "-ipath", "*/sub2"}},
      {{"-sub", "+olderm", stamp}, {"-type", "f", "!", "-newermt", before}},
      {{"-sub", "-olderm", stamp}, {"-type", "f", "-newermt", before}},
      {{"-sub", "+youngerm", stamp}, {"-type", "f", "-newermt", before}},
      {{"-sub", "+youngerr", stamp}, {"-type", "f", "-newerat", before}},
      {{"-sub", "+olderr", stamp, "+bigger", "1"},
       {"-type", "f", "!", "-newerat", before, "-size", "+0c"}},
      // Copied files are judged by the later of write and creation time:
      // every file here was made now.
      {{"-sub", "+older", stamp}, {"-type", "f", "-false"}},
  };
  for (const auto& c : kCases) {
    std::string joined;
    for (const auto& w : c.criteria) joined += w + " ";
    // Compared as sets; order is tested elsewhere.
    EXPECT_EQ(oracle(c.find), found(c.criteria)) << joined;
  }
}

TEST_F(ZtTriggerFindTest, WalksLevelByLevelAndAppends) {
  // An existing line shows that -find appends rather than replaces.
  writeFile(at("l"), "kept\r\n");
  const Result r = run({"-find", "FILENEW", at("tree"), "-sub", "-dirs", "@l"});
  EXPECT_EQ(0, r.code);
  EXPECT_EQ("", r.err);
  EXPECT_EQ("Parsing search criteria\n-sub\n-dirs\n", r.out);
  const std::string text = readFile(at("l"));
  ASSERT_EQ("kept\r\n", text.substr(0, 6));
  const auto paths = listedPaths(text.substr(6));
  ASSERT_EQ(3u, paths.size());
  // Both first-level folders, in either order, come before the second-level folder: the search
  // goes breadth first.
  EXPECT_EQ((std::set<std::string>{at("tree/sub"), at("tree/Sub2")}),
            (std::set<std::string>{paths[0], paths[1]}));
  EXPECT_EQ(at("tree/sub/deep"), paths[2]);

  // A relative folder gives relative paths, with the event asked for.
  fs::remove(at("l"));
  // Without -sub only that one level is searched, and without -dirs the deep folder is not listed.
  ASSERT_EQ(0, run({"-find", "FILECHNG", "tree/sub", "@l"}).code);
  EXPECT_EQ(";FILECHNG;tree/sub/c.txt;;\r\n", readFile(at("l")));
}

TEST_F(ZtTriggerFindTest, LinkLoopsEndAndLineBreaksAreSkipped) {
  // "up" leads back to the tree and "again" back to sub, so both lead to folders already met.
  fs::create_directory_symlink("..", at("tree/sub/up"));
  fs::create_directory_symlink("../sub", at("tree/Sub2/again"));
  writeFile(at("tree/bad\nname"), "");
  const Result dirs = run({"-find", "FILENEW", at("tree"), "-sub", "-dirs", "@l"});
  EXPECT_EQ(0, dirs.code);
  const auto folders = listedPaths(readFile(at("l")));
  EXPECT_EQ((std::set<std::string>{at("tree/sub"), at("tree/Sub2"), at("tree/sub/deep")}),
            std::set<std::string>(folders.begin(), folders.end()));
  // The count also catches duplicates that the set would hide.
  EXPECT_EQ(3u, folders.size());

  fs::remove(at("l"));
  const Result files = run({"-find", "FILENEW", at("tree"), "-sub", "+filter", "*.txt", "@l"});
  EXPECT_EQ(0, files.code);
  // Compared in order: the top-level a.txt comes before sub/c.txt.
  EXPECT_EQ(listedPaths(";FILENEW;" + at("tree/a.txt") + ";;\r\n;FILENEW;" + at("tree/sub/c.txt") +
                        ";;\r\n"),
            listedPaths(readFile(at("l"))));
  fs::remove(at("l"));
  const Result bad = run({"-find", "FILENEW", at("tree"), "@l"});
  EXPECT_EQ(0, bad.code);
  // The skip message shows the line break escaped as "\n".
  EXPECT_NE(std::string::npos, bad.err.find("bad\\nname")) << bad.err;
  EXPECT_EQ(std::string::npos, readFile(at("l")).find("name"));
  // The four top-level files remain: a.txt, b.TMP, .hidden and big.
  EXPECT_EQ(4u, listedPaths(readFile(at("l"))).size());
}

// Entries come in the order the folder lists them, as find gives them: a
// search sorts nothing it need not.
TEST_F(ZtTriggerFindTest, ListsInTheOrderOfTheFolder) {
  fs::create_directory(at("many"));
  std::vector<int> order(60);
  // 37 and 60 share no factor, so this is a permutation of 0 to 59 (1→37, 2→14, …), and the files
  // are not made in name order.
  for (int i = 0; i < 60; ++i) order[i] = (i * 37) % 60;
  for (int i : order) writeFile(at("many/f" + std::to_string(i) + ".txt"), "x");
  // A folder, which must be left out without -dirs.
  fs::create_directory(at("many/folder"));
  ASSERT_EQ(0, run({"-find", "FILENEW", at("many"), "@l"}).code);
  const ToolResult find =
      runTool({"find", at("many"), "-mindepth", "1", "-maxdepth", "1", "-type", "f"});
  ASSERT_EQ(0, find.exitCode);
  std::vector<std::string> expected;
  std::istringstream in(find.output);
  for (std::string line; std::getline(in, line);) expected.push_back(line);
  ASSERT_EQ(60u, expected.size());
  // Compared as vectors: the order must be exactly find's order.
  EXPECT_EQ(expected, listedPaths(readFile(at("l"))));
}

// Each folder is listed and searched once, under its own path, whether the
// listing shows a link to it first or not; a folder outside the tree is
// reached through its link, and a dangling link is no file.
TEST_F(ZtTriggerFindTest, FolderMetThroughALinkFirstKeepsItsOwnPath) {
  // The link may come before sub in the listing; the folder must still appear once, under
  // tree/sub/deep.
  fs::create_directory_symlink("sub/deep", at("tree/a-link"));
  fs::create_directory(at("outside"));
  writeFile(at("outside/o.txt"), "");
  fs::create_directory_symlink(at("outside"), at("tree/zz-out"));
  // A link to nothing, which must not be listed.
  fs::create_symlink("nowhere", at("tree/dangling"));
  const Result dirs = run({"-find", "FILENEW", at("tree"), "-sub", "-dirs", "@l"});
  EXPECT_EQ(0, dirs.code) << dirs.err;
  // The first level in the order of its listing, then the second, then the
  // folder reached only through a link.
  const auto folders = listedPaths(readFile(at("l")));
  // sub and Sub2, then deep, then zz-out, which is reached only through its link.
  ASSERT_EQ(4u, folders.size());
  EXPECT_EQ((std::set<std::string>{at("tree/sub"), at("tree/Sub2")}),
            (std::set<std::string>{folders[0], folders[1]}));
  EXPECT_EQ((std::vector<std::string>{at("tree/sub/deep"), at("tree/zz-out")}),
            std::vector<std::string>(folders.begin() + 2, folders.end()));
  EXPECT_EQ((std::set<std::string>{at("tree/.hidden"), at("tree/a.txt"), at("tree/b.TMP"),
                                   at("tree/big"), at("tree/sub/c.txt"), at("tree/sub/deep/d.tmp"),
                                   at("tree/zz-out/o.txt")}),
            found({"-sub"}));
  // Without -sub only the top level is listed, and the folder links are not listed as files.
  EXPECT_EQ((std::set<std::string>{at("tree/.hidden"), at("tree/a.txt"), at("tree/b.TMP"),
                                   at("tree/big")}),
            found({}));
}

// A list that the disk cannot take whole stays as it was: no part of the
// search, and no torn last line that the next append would run on from.
TEST_F(ZtTriggerTest, ListThatCannotBeWrittenWholeStaysAsItWas) {
  ZT_SKIP_UNLESS_ROOT("to mount a small file system for the list");
  fs::create_directory(at("tree"));
  for (int i = 0; i < 2000; ++i) {
    writeFile(at("tree/a_file_with_a_name_of_some_length_" + std::to_string(i)), "");
  }
  const std::string disk = at("disk");
  fs::create_directory(disk);
  // 64 KiB of room; the list of 2000 long names is far larger than that.
  ASSERT_EQ(0, ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"));
  // Unmounts lazily on every way out of the test, including a failed ASSERT.
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{disk};
  // Room for about a third of the list.
  writeFile(disk + "/fill", std::string(24 * 1024, 'x'));
  const std::string kept = ";FILENEW;/in/kept;;\r\n";
  writeFile(disk + "/old", kept);
  // Appending to an existing list and creating a new one must both fail with the same first line.
  for (const char* list : {"old", "new"}) {
    const Result r = run({"-find", "FILENEW", at("tree"), "@" + disk + "/" + list});
    EXPECT_EQ(1, r.code) << list;
    EXPECT_EQ("Could not write triggerfile: Error Code: 112\n",
              r.err.substr(0, r.err.find('\n') + 1))
        << list;
  }
  // The old list keeps exactly its one line, and the new one is never created.
  EXPECT_EQ(kept, readFile(disk + "/old"));
  EXPECT_FALSE(fs::exists(disk + "/new"));
}

TEST(ZtTriggerLinkTest, LinksNothingOfTheSupportLibrary) {
  // readelf -d shows the libraries the binary needs: libztos must be among them, and neither
  // support library may be.
  const ToolResult r = runTool({"readelf", "-d", (stageDir() / "ztTrigger").string()});
  ASSERT_EQ(0, r.exitCode);
  EXPECT_NE(std::string::npos, r.output.find("libztos.so"));
  EXPECT_EQ(std::string::npos, r.output.find("libztSupport")) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("libztla")) << r.output;
}

}  // namespace
}  // namespace zt::test

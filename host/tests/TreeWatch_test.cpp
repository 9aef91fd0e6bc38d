#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "host/EventSelection.h"
#include "host/TreeWatch.h"
#include "tests/support/TestSupport.h"
#include "ztLib/TaskConfig.h"

namespace zt::host {
namespace {

namespace fs = std::filesystem;

// Made-up notification sequences given to a TreeWatch of a real folder tree.
// Notations, paths relative to the watched folder:
//   disk:   "d/" a folder, "f" a file, "f=g" a second link of the file g,
//           "f~g" a symbolic link to g, "f*" a file the test keeps open for writing
//   reads:  one string per read, notifications separated by blanks:
//           "+f" made, "+d/" folder made, "w:f" closed after writing,
//           "<f:1" moved from (cookie 1), ">g:1" moved to, "-f" deleted,
//           "-d/" folder deleted, "x:d/" the folder's own watch gone ("x:/" the
//           watched folder's), "!" lost; "" is a read that found nothing; a read
//           that begins "@f" came while the plug-in handled f; "#f" writes f
//           anew on disk before the read is translated, "%f" closes the file
//           the test keeps open, "^f" puts a copy of f with f's time in its place
//   changes: what the reads stand for, in order: "FILENEW f", "FILEREN f>g"
// A notification names the folder it comes from by the path that folder has on
// disk, so that after a folder's rename its old name is still the way to reach it.
struct Case {
  const char* name;
  std::vector<std::string> disk;
  std::vector<std::string> reads;
  std::vector<std::string> changes;
  const char* exclude = nullptr;  // a folder left out with its subfolders
};

// One folder tree per case, watched through the test's one FileWatch.
class Scene {
 public:
  explicit Scene(os::FileWatch& watch) : watch_(watch) {}
  ~Scene() {
    for (const auto& [path, fd] : open_) ::close(fd);
  }

  std::string root() const { return dir_.path().string(); }

  void makeDisk(const std::vector<std::string>& disk) {
    for (const std::string& entry : disk) {
      const fs::path at = dir_.path() / entry.substr(0, entry.find_first_of("=~*"));
      if (entry.back() == '/') {
        fs::create_directories(at);
      } else if (const size_t link = entry.find('='); link != std::string::npos) {
        fs::create_hard_link(dir_.path() / entry.substr(link + 1), at);
      } else if (const size_t link = entry.find('~'); link != std::string::npos) {
        fs::create_symlink(dir_.path() / entry.substr(link + 1), at);
      } else {
        test::writeFile(at, "x");
        if (entry.back() == '*') open_[at.string()] = ::open(at.c_str(), O_WRONLY | O_CLOEXEC);
      }
    }
  }

  std::vector<os::FileWatchEvent> parseRead(const std::string& read,
                                            std::string* handled = nullptr) {
    std::vector<os::FileWatchEvent> events;
    std::istringstream in(read);
    for (std::string token; in >> token;) {
      os::FileWatchEvent e;
      const char kind = token[0];
      if (kind == '@') {
        if (handled) *handled = root() + "/" + token.substr(1);
        continue;
      }
      if (kind == '#') {
        // Written anew before the read is translated, as a later writer would.
        test::writeFile(dir_.path() / token.substr(1), "written again");
        continue;
      }
      if (kind == '^') {
        // Copied anew, keeping the time, and renamed over it, as a writer
        // that copies the same file again does.
        const fs::path at = dir_.path() / token.substr(1);
        const fs::path copy = at.string() + ".copy";
        fs::copy_file(at, copy);
        fs::last_write_time(copy, fs::last_write_time(at));
        fs::rename(copy, at);
        continue;
      }
      if (kind == '%') {
        // Its writer closed it before the read is translated.
        const auto held = open_.find((dir_.path() / token.substr(1)).string());
        if (held != open_.end()) ::close(held->second);
        if (held != open_.end()) open_.erase(held);
        continue;
      }
      if (kind == '!') {
        e.overflow = true;
        events.push_back(e);
        continue;
      }
      std::string path = token.substr(kind == 'w' || kind == 'x' ? 2 : 1);
      if (kind == '<' || kind == '>') {
        const size_t colon = path.rfind(':');
        e.cookie = static_cast<uint32_t>(std::stoul(path.substr(colon + 1)));
        path.resize(colon);
      }
      e.isDirectory = path.back() == '/';
      if (e.isDirectory) path.pop_back();
      if (kind == 'x') {
        e.watch = watchOf(path);
        e.watchGone = true;
        events.push_back(e);
        continue;
      }
      const size_t slash = path.rfind('/');
      e.watch = watchOf(slash == std::string::npos ? "" : path.substr(0, slash));
      e.name = slash == std::string::npos ? path : path.substr(slash + 1);
      e.created = kind == '+';
      e.closedAfterWrite = kind == 'w';
      e.movedFrom = kind == '<';
      e.movedTo = kind == '>';
      e.deleted = kind == '-';
      events.push_back(e);
    }
    return events;
  }

  std::vector<std::string> shown(const std::vector<Change>& changes) const {
    std::vector<std::string> lines;
    for (const auto& change : changes) {
      lines.push_back(eventKindName(change.kind) + std::string(" ") +
                      (change.prev.empty() ? "" : relative(change.prev) + ">") +
                      relative(change.path));
    }
    return lines;
  }

  // The changes the case's reads stand for.
  std::vector<std::string> run(const Case& c) {
    makeDisk(c.disk);
    if (c.exclude) selection_.exclude(root() + "/" + c.exclude, true);
    TreeWatch tree(watch_, selection_, root(), true);
    std::string error;
    EXPECT_TRUE(tree.start(error)) << error;
    std::vector<Change> out;
    for (const auto& read : c.reads) {
      std::string handled;
      const auto events = parseRead(read, &handled);
      tree.translate(events, out, handled);
    }
    return shown(out);
  }

  test::TempDir dir_;
  CTaskConfig config_;
  EventSelection selection_{config_};

 private:
  // The watch of the folder `dir` (relative) as the system numbers it.
  int watchOf(const std::string& dir) {
    return watch_.add(dir.empty() ? root() : root() + "/" + dir);
  }

  std::string relative(const std::string& path) const {
    return path.rfind(root() + "/", 0) == 0 ? path.substr(root().size() + 1) : path;
  }

  os::FileWatch& watch_;
  std::map<std::string, int> open_;  // the files kept open, by path
};

class TreeWatchTest : public ::testing::Test {
 protected:
  os::FileWatch watch_;
};

TEST_F(TreeWatchTest, TurnsNotificationsIntoTheTasksChanges) {
  static const Case kCases[] = {
      {"a file is new once it is closed after writing", {"a"}, {"+a", "w:a"}, {"FILENEW a"}},
      {"a file written again is changed", {"a"}, {"w:a w:a"}, {"FILECHNG a", "FILECHNG a"}},
      {"a second link is complete as it appears", {"a", "b=a"}, {"+b"}, {"FILENEW b"}},
      {"a symbolic link too", {"a", "s~a"}, {"+s"}, {"FILENEW s"}},
      {"a file closed in the read that made it is new once, though linked by now",
       {"a", "b=a"},
       {"+a w:a"},
       {"FILENEW a"}},
      {"a rename inside the tree", {"b"}, {"<a:7 >b:7"}, {"FILEREN a>b"}},
      {"a rename split over two reads", {"b"}, {"<a:7", ">b:7"}, {"FILEREN a>b"}},
      {"a move with nothing after it went out", {}, {"<a:7", ""}, {"FILEDEL a"}},
      {"a move followed by something else went out",
       {"b"},
       {"<a:7 w:b"},
       {"FILEDEL a", "FILECHNG b"}},
      {"halves with different cookies are two moves",
       {"b"},
       {"<a:7 >b:8"},
       {"FILEDEL a", "FILENEW b"}},
      {"a file moved in is new", {"b"}, {">b:3"}, {"FILENEW b"}},
      {"a file renamed while written is new under its last name",
       {"a"},
       {"+a <a:4 >b:4", "w:b"},
       {"FILENEW b"}},
      {"deletions", {"d/"}, {"-a -d/"}, {"FILEDEL a", "DIRDEL d"}},
      {"a file gone before it could be looked at is new once closed",
       {},
       {"+a w:a -a"},
       {"FILENEW a", "FILEDEL a"}},
      {"a file moved in still open is new once closed", {"b*"}, {">b:3", "w:b"}, {"FILENEW b"}},
      {"a writer's temporary renamed into place is new under its name",
       {"a"},
       {"+.a.Xy12Z9.ztpart <.a.Xy12Z9.ztpart:4 >a:4 w:a"},
       {"FILENEW a"}},
      {"one made before its folder was watched and renamed after is new under its name",
       {"d/", "d/.a.Xy12Z9.ztpart"},
       {"+d/", "<d/.a.Xy12Z9.ztpart:4 >d/a:4"},
       {"DIRNEW d", "FILENEW d/a"}},
      {"one closed under its own name is part of a file whose writer died",
       {".a.Xy12Z9.ztpart"},
       {"+.a.Xy12Z9.ztpart", "w:.a.Xy12Z9.ztpart"},
       {}},
      {"one its failed writer removed was never a file",
       {},
       {"+.a.Xy12Z9.ztpart -.a.Xy12Z9.ztpart w:.a.Xy12Z9.ztpart"},
       {}},
      {"a file a folder's scan finds still open is not new yet",
       {"d/", "d/f*"},
       {"+d/"},
       {"DIRNEW d"}},
      {"the plug-in deleting the file it handles is no change",
       {},
       {"@a -a -b", "-a"},
       {"FILEDEL b", "FILEDEL a"}},
      {"nor moving it away", {}, {"@a <a:1", ""}, {}},
      {"nor moving it inside the tree", {"done/"}, {"@a <a:1 >done/a:1"}, {}},
      {"nor moving it in two reads", {}, {"@a <a:1", ">b:1"}, {}},
      {"a move of another file is one", {}, {"@a <b:1", ">c:1"}, {"FILEREN b>c"}},
      {"a new folder is given with what it already holds",
       {"d/", "d/e/", "d/e/g"},
       {"+d/"},
       {"DIRNEW d", "DIRNEW d/e", "FILENEW d/e/g"}},
      {"late notifications of what the folder's scan found are not repeated",
       {"d/", "d/f"},
       {"+d/", "+d/f w:d/f"},
       {"DIRNEW d", "FILENEW d/f"}},
      {"nor those of a writer's temporary renamed into place before the scan",
       {"d/", "d/a"},
       {"+d/", "+d/.a.Xy12Z9.ztpart w:d/.a.Xy12Z9.ztpart <d/.a.Xy12Z9.ztpart:4 >d/a:4"},
       {"DIRNEW d", "FILENEW d/a"}},
      {"nor those of one renamed into place before its writer closed it",
       {"d/", "d/a"},
       {"+d/", "+d/.a.Xy12Z9.ztpart <d/.a.Xy12Z9.ztpart:4 >d/a:4 w:d/a"},
       {"DIRNEW d", "FILENEW d/a"}},
      {"nor of one the scan found in place still open, once closed",
       {"d/", "d/a*"},
       {"+d/", "%d/a <d/.a.Xy12Z9.ztpart:4 >d/a:4 w:d/a"},
       {"DIRNEW d", "FILENEW d/a"}},
      // The system tells of a close before the writer's hold on the file
      // ends: a scan just after it finds the file still open, with its close
      // told before the folder was watched.
      {"nor lost when its close was told before the folder was watched",
       {"d/", "d/a*"},
       {"+d/", "", "%d/a"},
       {"DIRNEW d", "FILENEW d/a"}},
      {"nor of a file its writer renamed from a name of its own",
       {"d/", "d/a"},
       {"+d/", "+d/.a.part w:d/.a.part <d/.a.part:4 >d/a:4"},
       {"DIRNEW d", "FILENEW d/a"}},
      {"a temporary renamed over what the scan found, after a write, is new again",
       {"d/", "d/a"},
       {"+d/", "+d/.a.Xy12Z9.ztpart w:d/.a.Xy12Z9.ztpart", "#d/a <d/.a.Xy12Z9.ztpart:4 >d/a:4"},
       {"DIRNEW d", "FILENEW d/a", "FILENEW d/a"}},
      {"and so is a copy that keeps the time of what the scan found",
       {"d/", "d/a"},
       {"+d/", "+d/.a.Xy12Z9.ztpart w:d/.a.Xy12Z9.ztpart", "^d/a <d/.a.Xy12Z9.ztpart:4 >d/a:4"},
       {"DIRNEW d", "FILENEW d/a", "FILENEW d/a"}},
      {"a folder a scan found is not given again by its late notifications",
       {"d/", "d/e/", "d/e/g"},
       {"+d/", "+d/e/ +d/e/g w:d/e/g"},
       {"DIRNEW d", "DIRNEW d/e", "FILENEW d/e/g"}},
      {"nor by the late notification of its move in",
       {"d/", "d/m/"},
       {"+d/", ">d/m/:3"},
       {"DIRNEW d", "DIRNEW d/m"}},
      {"one that went meanwhile and was made again is new again",
       {"d/", "d/e/"},
       {"+d/", "+d/e/ -d/e/ +d/e/"},
       {"DIRNEW d", "DIRNEW d/e", "DIRDEL d/e", "DIRNEW d/e"}},
      {"a folder moved in is new with what it holds",
       {"d/", "d/f"},
       {">d/:5"},
       {"DIRNEW d", "FILENEW d/f"}},
      {"a renamed folder's entries are given under its new name",
       {"d/"},
       {"<d/:2 >e/:2", "w:d/f"},
       {"DIRREN d>e", "FILECHNG e/f"}},
      {"a file being written in a folder renamed meanwhile is new once closed",
       {"d/"},
       {"+d/f", "<d/:2 >e/:2", "w:d/f"},
       {"DIRREN d>e", "FILENEW e/f"}},
      {"a link put in place of a new folder is not followed",
       {"elsewhere/", "elsewhere/f", "d~elsewhere"},
       {"+d/", "w:elsewhere/f"},
       {"DIRNEW d", "FILECHNG elsewhere/f"}},
      {"a folder moved out is no longer watched", {"d/"}, {"<d/:2", "", "w:d/f"}, {"DIRDEL d"}},
      {"nothing comes from a folder whose watch went", {"d/"}, {"x:d/", "w:d/f"}, {}},
      {"an excluded folder is not watched",
       {"skip/", "skip/f", "skip/sub/"},
       {"w:skip/sub/g"},
       {},
       "skip"},
  };
  for (const auto& c : kCases) {
    Scene scene(watch_);
    EXPECT_EQ(c.changes, scene.run(c)) << c.name;
  }
}

// The watched folder deleted and made again: watched again with what it then holds.
TEST_F(TreeWatchTest, WatchesTheFolderAgainWhenItComesBack) {
  Scene scene(watch_);
  TreeWatch tree(watch_, scene.selection_, scene.root(), true);
  std::string error;
  ASSERT_TRUE(tree.start(error)) << error;
  const auto gone = scene.parseRead("x:/");
  fs::remove_all(scene.root());
  std::vector<Change> out;
  tree.translate(gone, out);
  EXPECT_TRUE(tree.rootGone());
  EXPECT_FALSE(tree.watchAgain(out));
  // A dead writer's temporary is no file.
  scene.makeDisk({"d/", "d/f", "d/.f.Xy12Z9.ztpart"});
  EXPECT_TRUE(tree.watchAgain(out));
  EXPECT_FALSE(tree.rootGone());
  EXPECT_EQ((std::vector<std::string>{"DIRNEW d", "FILENEW d/f"}), scene.shown(out));
  // Its folder is watched again.
  out.clear();
  test::writeFile(scene.dir_.path() / "d" / "f", "written again");
  tree.translate(scene.parseRead("w:d/f"), out);
  EXPECT_EQ((std::vector<std::string>{"FILECHNG d/f"}), scene.shown(out));
}

TEST_F(TreeWatchTest, SaysWhenNotificationsWereLostAndScansWhatWasWrittenMeanwhile) {
  Scene scene(watch_);
  scene.makeDisk({"old"});
  // Written long before the watch began: no scan gives it.
  fs::last_write_time(scene.dir_.path() / "old",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  // Without a margin, so that "old" is before it.
  TreeWatch tree(watch_, scene.selection_, scene.root(), true, std::chrono::milliseconds(0));
  std::string error;
  ASSERT_TRUE(tree.start(error)) << error;
  // Made while notifications were being lost; one is still being written,
  // and one a dead writer left half written. A file moved in keeps its old
  // write time, and so do those of a folder moved in.
  scene.makeDisk({"d/", "d/new", "d/busy*", "d/part*", "d/.new.Xy12Z9.ztpart"});
  test::TempDir outside;
  test::writeFile(outside.path() / "moved", "m");
  test::writeFile(outside.path() / "box" / "packed", "p");
  for (const char* name : {"moved", "box/packed"}) {
    fs::last_write_time(outside.path() / name,
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
  }
  fs::rename(outside.path() / "moved", scene.dir_.path() / "moved");
  fs::rename(outside.path() / "box", scene.dir_.path() / "box");
  std::vector<Change> out;
  EXPECT_TRUE(tree.translate(scene.parseRead("!"), out));
  EXPECT_TRUE(out.empty());
  tree.rescan(out);
  std::vector<std::string> shown = scene.shown(out);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ((std::vector<std::string>{"DIRNEW box", "DIRNEW d", "FILENEW box/packed",
                                      "FILENEW d/new", "FILENEW moved"}),
            shown);
  out.clear();
  // The folders' own late notifications do not give them again.
  EXPECT_FALSE(tree.translate(scene.parseRead("+d/ >box/:9"), out));
  EXPECT_TRUE(out.empty());
  // Its own late notifications do not give it again; the busy ones come once
  // closed, one of them under the name it was moved to meanwhile.
  out.clear();
  EXPECT_FALSE(tree.translate(scene.parseRead("+d/new w:d/new"), out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(tree.translate(scene.parseRead("w:d/busy <d/part:7 >d/whole:7 w:d/whole"), out));
  EXPECT_EQ((std::vector<std::string>{"FILENEW d/busy", "FILENEW d/whole"}), scene.shown(out));
}

}  // namespace
}  // namespace zt::host

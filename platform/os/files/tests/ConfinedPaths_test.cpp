#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

// A root owned by the test's user (root) and a folder outside it that links
// lead to. Links made with `plant` belong to another account, as if a user
// with write access to the folder had made them; only root can make them.
class ConfinedPathsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_);
    fs::create_directories(outside_);
    fs::create_directories(root_ + "/real");
    test::writeFile(outside_ + "/secret", "secret");
  }
  void link(const std::string& target, const std::string& at, uid_t owner = 0) {
    fs::create_symlink(target, root_ + "/" + at);
    ASSERT_EQ(::lchown((root_ + "/" + at).c_str(), owner, owner), 0) << at;
  }
  void plant(const std::string& target, const std::string& at) { link(target, at, kOther); }

  test::TempDir dir_;
  std::string root_ = dir_.file("root");
  std::string outside_ = dir_.file("outside");
};

TEST_F(ConfinedPathsTest, WritesPassOnlyLinksOfTheRootsOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  link(root_ + "/real", "own");       // the root owner's own link
  link(outside_, "away");             // the root owner's link out of the tree
  plant(outside_, "planted");         // another account's link
  link(root_ + "/planted", "chain");  // an own link whose text passes a planted one
  plant("real", "relative");          // planted, even when it stays inside
  static const struct {
    const char* folder;
    bool allowed;
  } kCases[] = {
      {"real", true},     {"own", true},    {"away", true},
      {"planted", false}, {"chain", false}, {"relative", false},
  };
  for (const auto& c : kCases) {
    const std::string folder = c.folder;
    const std::string where = c.allowed ? (folder == "away" ? outside_ : root_ + "/real") : "";
    EXPECT_EQ(createDirectoryBelow(root_, folder + "/made"), c.allowed) << folder;
    test::writeFile(dir_.file("src"), "data");
    CopyOptions copy;
    copy.targetRoot = root_;
    EXPECT_EQ(copyFile(dir_.file("src"), root_ + "/" + folder + "/copy", copy), c.allowed)
        << folder;
    EXPECT_EQ(moveNoReplaceBelow(root_, folder + "/copy", folder + "/moved"), c.allowed) << folder;
    EXPECT_EQ(removeFileBelow(root_, folder + "/moved"), c.allowed) << folder;
    EXPECT_EQ(checkWritePathBelow(root_, folder + "/x"), c.allowed) << folder;
    if (c.allowed) {
      EXPECT_TRUE(fs::is_directory(where + "/made")) << folder;
      fs::remove(where + "/made");
    } else {
      EXPECT_EQ(lastError(), kErrorStoppedOnSymlink) << folder;
    }
    // Nothing reached the folder behind a refused link.
    EXPECT_EQ(fs::exists(outside_ + "/made"), false) << folder;
    EXPECT_EQ(fs::exists(outside_ + "/copy"), false) << folder;
  }
  EXPECT_EQ(test::readFile(outside_ + "/secret"), "secret");
}

// A target folder of another account: its links are that account's own, but
// one that leads to a folder it does not own (root's) would make a root host
// write there.
TEST_F(ConfinedPathsTest, WritesPassNoLinkToAFolderItsOwnerDoesNotOwn) {
  ZT_SKIP_UNLESS_ROOT("to give the root and links another owner");
  const std::string theirs = dir_.file("theirs");
  fs::create_directories(theirs);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown(root_.c_str(), kOther, kOther), 0);
  plant(theirs, "toTheirs");   // the owner's link to a folder of its own
  plant(outside_, "toRoots");  // the owner's link to root's folder
  static const struct {
    const char* folder;
    bool allowed;
  } kCases[] = {{"toTheirs", true}, {"toRoots", false}};
  for (const auto& c : kCases) {
    const std::string folder = c.folder;
    EXPECT_EQ(createDirectoryBelow(root_, folder + "/made"), c.allowed) << folder;
    test::writeFile(dir_.file("src"), "data");
    CopyOptions copy;
    copy.targetRoot = root_;
    EXPECT_EQ(copyFile(dir_.file("src"), root_ + "/" + folder + "/copy", copy), c.allowed)
        << folder;
    EXPECT_EQ(removeFileBelow(root_, folder + "/copy"), c.allowed) << folder;
    if (!c.allowed) {
      EXPECT_EQ(lastError(), kErrorStoppedOnSymlink) << folder;
    }
  }
  EXPECT_TRUE(fs::is_directory(theirs + "/made"));
  EXPECT_FALSE(fs::exists(outside_ + "/made"));
  EXPECT_FALSE(fs::exists(outside_ + "/copy"));
}

// The root of a write, and the folders on its way, are passed as the read
// side passes links: a link whose owner does not own what it leads to is
// refused (root's own pass), so that another account cannot swap a target
// folder for a link to root's. Reads take the root as configured.
TEST_F(ConfinedPathsTest, TheRootOfAWriteIsReachedAsTheFoldersBelowIt) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string theirs = dir_.file("theirs");
  fs::create_directories(theirs + "/inner");
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  ASSERT_EQ(::chown((theirs + "/inner").c_str(), kOther, kOther), 0);
  plant(outside_, "toRoots");           // another account's link to root's folder
  plant(theirs, "toTheirs");            // another account's link to its own folder
  link(outside_, "admins");             // root's own link to root's folder
  plant(root_ + "/admins", "chained");  // another account's link to root's link
  static const struct {
    const char* root;  // below root_
    bool allowed;
    const char* lands;  // where the writes land, below dir_
  } kCases[] = {
      {"toRoots", false, "outside"}, {"toRoots/", false, "outside"},
      {"toTheirs", true, "theirs"},  {"toTheirs/inner", true, "theirs/inner"},
      {"admins", true, "outside"},   {"chained", false, "outside"},
      {"real", true, "root/real"},
  };
  for (const auto& c : kCases) {
    const std::string root = root_ + "/" + c.root;
    const std::string lands = dir_.file(c.lands);
    test::writeFile(dir_.file("src"), "data");
    CopyOptions copy;
    copy.targetRoot = root;
    setLastError(kErrorSuccess);
    EXPECT_EQ(copyFile(dir_.file("src"), root + "/copy", copy), c.allowed) << c.root;
    if (!c.allowed) {
      EXPECT_EQ(lastError(), kErrorStoppedOnSymlink) << c.root;
    }
    MoveOptions move;
    move.targetRoot = root;
    test::writeFile(dir_.file("src"), "data");
    EXPECT_EQ(moveFile(dir_.file("src"), root + "/moved", move), c.allowed) << c.root;
    EXPECT_EQ(createDirectoryBelow(root, "made"), c.allowed) << c.root;
    EXPECT_EQ(checkFoldersBelow(root, "x"), c.allowed) << c.root;
    EXPECT_EQ(checkWritePathBelow(root, "made/x"), c.allowed) << c.root;
    EXPECT_EQ(moveNoReplaceBelow(root, "copy", "copied"), c.allowed) << c.root;
    EXPECT_EQ(fs::exists(lands + "/copied"), c.allowed) << c.root;
    EXPECT_EQ(fs::exists(lands + "/moved"), c.allowed) << c.root;
    EXPECT_EQ(fs::is_directory(lands + "/made"), c.allowed) << c.root;
    if (c.allowed) {
      EXPECT_TRUE(removeFileBelow(root, "copied")) << c.root;
      EXPECT_TRUE(removeFileBelow(root, "moved")) << c.root;
      EXPECT_TRUE(removeDirectoryBelow(root, "made")) << c.root;
    } else {
      test::writeFile(lands + "/kept", "kept");
      EXPECT_FALSE(removeFileBelow(root, "kept")) << c.root;
      EXPECT_TRUE(fs::exists(lands + "/kept")) << c.root;
      fs::remove(lands + "/kept");
    }
  }
  // The read side takes its root as configured.
  std::string out;
  EXPECT_TRUE(readFileBelow(root_ + "/toRoots", root_ + "/toRoots/secret", out));
  EXPECT_EQ(out, "secret");
}

// The rule for a tree walked without following links passes none, not even
// the root owner's own; the last name itself is still removed as a link.
TEST_F(ConfinedPathsTest, TheNoLinksRulePassesNoLinkAtAll) {
  fs::create_symlink(outside_, root_ + "/away");
  fs::create_symlink(root_ + "/real", root_ + "/own");
  fs::create_directories(outside_ + "/empty");
  fs::create_directories(root_ + "/real/empty");
  test::writeFile(root_ + "/real/file", "x");
  fs::create_symlink(outside_ + "/secret", root_ + "/real/link");
  static const struct {
    const char* path;
    bool removed;
  } kFiles[] = {
      {"away/secret", false}, {"own/file", false}, {"real/file", true}, {"real/link", true}};
  for (const auto& c : kFiles) {
    EXPECT_EQ(removeFileBelowWithoutLinks(root_, c.path), c.removed) << c.path;
    if (!c.removed) {
      EXPECT_EQ(lastError(), kErrorStoppedOnSymlink) << c.path;
    }
  }
  EXPECT_FALSE(removeDirectoryBelowWithoutLinks(root_, "away/empty"));
  EXPECT_EQ(lastError(), kErrorStoppedOnSymlink);
  EXPECT_FALSE(removeDirectoryBelowWithoutLinks(root_, "own/empty"));
  EXPECT_TRUE(removeDirectoryBelowWithoutLinks(root_, "real/empty"));
  EXPECT_EQ(test::readFile(outside_ + "/secret"), "secret");
  EXPECT_TRUE(fs::is_directory(outside_ + "/empty"));

  // A move from below the root by the same rule.
  test::writeFile(outside_ + "/moveme", "m");
  MoveOptions options;
  options.sourceRoot = root_;
  options.sourceWithoutLinks = true;
  EXPECT_FALSE(moveFile(root_ + "/away/moveme", dir_.file("taken"), options));
  EXPECT_EQ(lastError(), kErrorStoppedOnSymlink);
  EXPECT_TRUE(fs::exists(outside_ + "/moveme"));
  test::writeFile(root_ + "/real/go", "g");
  EXPECT_TRUE(moveFile(root_ + "/real/go", dir_.file("went"), options));
  EXPECT_EQ(test::readFile(dir_.file("went")), "g");
}

TEST_F(ConfinedPathsTest, TheNameActedOnIsNeverFollowed) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  plant(outside_ + "/secret", "real/victim");
  // Removing and renaming act on the link itself; a copy replaces it.
  test::writeFile(dir_.file("src"), "data");
  CopyOptions copy;
  copy.targetRoot = root_;
  ASSERT_TRUE(copyFile(dir_.file("src"), root_ + "/real/victim", copy));
  EXPECT_FALSE(fs::is_symlink(root_ + "/real/victim"));
  EXPECT_EQ(test::readFile(outside_ + "/secret"), "secret");

  plant(outside_ + "/secret", "real/again");
  EXPECT_FALSE(checkWritePathBelow(root_, "real/again"));
  EXPECT_TRUE(checkWritePathBelow(root_, "real/absent"));
  EXPECT_TRUE(removeFileBelow(root_, "real/again"));
  EXPECT_TRUE(fs::exists(outside_ + "/secret"));
}

TEST_F(ConfinedPathsTest, ReadsPassOnlyLinksWhoseOwnerOwnsTheTarget) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string mine = root_ + "/real/mine";
  test::writeFile(mine, "user data");
  ASSERT_EQ(::chown(mine.c_str(), kOther, kOther), 0);
  plant(outside_ + "/secret", "shadow");  // another user's link to root's file
  plant(mine, "users");                   // a user's link to the user's own file
  link(outside_ + "/secret", "admins");   // root's link to root's file
  link(mine, "given");                    // root's link to the user's file
  plant(outside_, "folder");              // a user's link to root's folder
  plant("shadow", "hop");                 // a user's link to the link above
  static const struct {
    const char* path;
    bool allowed;
    const char* refused;
  } kCases[] = {
      {"real/mine", true, ""}, {"users", true, ""},         {"admins", true, ""},
      {"given", true, ""},     {"shadow", false, "shadow"}, {"folder/secret", false, "folder"},
      {"hop", false, "hop"},
  };
  for (const auto& c : kCases) {
    std::string refused;
    EXPECT_EQ(checkLinkOwners(root_, c.path, &refused), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(lastError(), kErrorStoppedOnSymlink) << c.path;
      EXPECT_EQ(refused, c.refused) << c.path;
    }
    CopyOptions copy;
    copy.sourceRoot = root_;
    const std::string to = dir_.file("copy");
    fs::remove(to);
    EXPECT_EQ(copyFile(root_ + "/" + c.path, to, copy), c.allowed) << c.path;
    EXPECT_EQ(fs::exists(to), c.allowed) << c.path;
    std::string content = "kept";
    EXPECT_EQ(readFileBelow(root_, root_ + "/" + c.path, content), c.allowed) << c.path;
    if (!c.allowed) {
      EXPECT_EQ(content, "kept") << c.path;
    }
  }
}

// A name in a folder the caller holds, read or appended to as the read side
// passes links: a link of another owner, one that leads nowhere, a FIFO or a
// folder is never opened; what the caller's own link leads to is.
TEST_F(ConfinedPathsTest, ANameOfAHeldFolderIsOpenedByTheReadSidesRule) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string mine = root_ + "/real/mine";
  test::writeFile(mine, "user data");
  ASSERT_EQ(::chown(mine.c_str(), kOther, kOther), 0);
  test::writeFile(root_ + "/plain", "plain");
  plant(mine, "users");                           // a user's link to the user's own file
  link(outside_ + "/secret", "admins");           // root's link to root's file
  plant(outside_ + "/secret", "shadow");          // another user's link to root's file
  plant(outside_ + "/made-by-root", "dangling");  // another user's link to nothing
  link(outside_ + "/made-too", "owndangling");    // root's link to nothing
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0666), 0);
  static const struct {
    const char* name;
    uint32_t followed;  // kErrorSuccess: opened, and what it reaches appended to
    uint32_t refused;   // with LinkAtName::kRefuse
    const char* reached;
  } kCases[] = {
      {"plain", kErrorSuccess, kErrorSuccess, "plain"},
      {"users", kErrorSuccess, kErrorStoppedOnSymlink, "real/mine"},
      {"admins", kErrorSuccess, kErrorStoppedOnSymlink, "../outside/secret"},
      {"shadow", kErrorStoppedOnSymlink, kErrorStoppedOnSymlink, "../outside/secret"},
      {"dangling", kErrorStoppedOnSymlink, kErrorStoppedOnSymlink, ""},
      {"owndangling", kErrorStoppedOnSymlink, kErrorStoppedOnSymlink, ""},
      {"fifo", kErrorAccessDenied, kErrorAccessDenied, ""},
      {"real", kErrorAccessDenied, kErrorAccessDenied, ""},
      {"missing", kErrorFileNotFound, kErrorFileNotFound, ""},
      {"real/mine", kErrorInvalidName, kErrorInvalidName, ""},
      {"..", kErrorInvalidName, kErrorInvalidName, ""},
  };
  const UniqueFd folder(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.valid());
  for (const auto& c : kCases) {
    const std::string name = c.name;
    const std::string reached = root_ + "/" + c.reached;
    const std::string before = c.followed == kErrorSuccess ? test::readFile(reached) : "";
    // Bounded: a FIFO opened would wait for a writer or reader for ever.
    auto opened = std::async(std::launch::async, [&] {
      const UniqueFd read = openRegularFileIn(folder.get(), name, LinkAtName::kFollowByRule);
      const uint32_t readError = read.valid() ? kErrorSuccess : lastError();
      const UniqueFd refused = openRegularFileIn(folder.get(), name, LinkAtName::kRefuse);
      const uint32_t refusedError = refused.valid() ? kErrorSuccess : lastError();
      const UniqueFd append =
          openRegularFileIn(folder.get(), name, LinkAtName::kFollowByRule, true);
      const uint32_t appendError = append.valid() ? kErrorSuccess : lastError();
      if (append.valid()) {
        EXPECT_EQ(::write(append.get(), "+", 1), 1) << name;
      }
      return std::make_tuple(readError, refusedError, appendError);
    });
    if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      const int other = ::open((root_ + "/fifo").c_str(), O_RDWR | O_NONBLOCK);
      opened.wait();
      if (other >= 0) ::close(other);
      ADD_FAILURE() << name << ": waited at the name";
      continue;
    }
    const auto [read, refused, append] = opened.get();
    EXPECT_EQ(read, c.followed) << name;
    EXPECT_EQ(refused, c.refused) << name;
    EXPECT_EQ(append, c.followed) << name;
    if (c.followed == kErrorSuccess) {
      EXPECT_EQ(test::readFile(reached), before + "+") << name;
    }
  }
  // Once, through root's own link: never through another's.
  EXPECT_EQ(test::readFile(outside_ + "/secret"), "secret+");
  EXPECT_FALSE(fs::exists(outside_ + "/made-by-root"));
  EXPECT_FALSE(fs::exists(outside_ + "/made-too"));

  // The folder held is the one read, whatever now stands at its name.
  fs::rename(root_, dir_.file("moved"));
  test::plantLinkOfAnotherOwner(outside_, root_);
  EXPECT_TRUE(openRegularFileIn(folder.get(), "plain", LinkAtName::kRefuse).valid())
      << "not the folder held";
}

TEST_F(ConfinedPathsTest, BadPathsAndMissingParts) {
  static const struct {
    const char* relative;
    uint32_t error;
  } kCases[] = {
      {"../outside/secret", kErrorInvalidName},
      {"real/../../outside/secret", kErrorInvalidName},
      {"", kErrorInvalidName},
      {"missing/file", kErrorPathNotFound},
      {"real/missing", kErrorFileNotFound},
  };
  for (const auto& c : kCases) {
    EXPECT_FALSE(checkLinkOwners(root_, c.relative)) << c.relative;
    EXPECT_EQ(lastError(), c.error) << c.relative;
  }
  EXPECT_FALSE(removeFileBelow(root_, "missing/file"));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  CopyOptions copy;
  copy.targetRoot = root_;
  test::writeFile(dir_.file("src"), "data");
  EXPECT_FALSE(copyFile(dir_.file("src"), outside_ + "/copy", copy));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_FALSE(fs::exists(outside_ + "/copy"));
}

}  // namespace
}  // namespace zt::os

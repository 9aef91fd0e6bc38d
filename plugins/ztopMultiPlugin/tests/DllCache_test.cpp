// The DLL cache on a temporary installation: what it clears, what it copies,
// and which folders and copies it refuses to use.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "plugins/ztopMultiPlugin/DllCache.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// An account that is not the test's own.
constexpr uid_t kOtherUser = 65534;

class DllCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(tree_.inst() / "plugins" / "one.so", "first module");
    writeFile(tree_.inst() / "plugins" / "two.so", "second module");
  }

  fs::perms modeOf(const fs::path& p) const { return fs::symlink_status(p).permissions(); }
  std::string loadProblem(size_t index) const {
    os::UniqueFd file;
    const std::string problem = cache_.openStep(index, file);
    EXPECT_EQ(problem.empty(), file.valid()) << index;
    return problem;
  }

  test::TempInstallation tree_{"cache"};
  DllCache cache_{tree_.task()};
  std::string error_;
};

TEST_F(DllCacheTest, FillMakesAnOwnerOnlyFolderOfStepCopiesAndRemovesOldOnes) {
  EXPECT_EQ((tree_.taskDir() / "dllcache").string(), cache_.folder());
  ASSERT_TRUE(cache_.fill({"one", "two", "one"}, error_)) << error_;
  EXPECT_EQ(fs::perms::owner_all, modeOf(cache_.folder()));
  EXPECT_EQ("first module", readFile(cache_.stepPath(0)));
  EXPECT_EQ("second module", readFile(cache_.stepPath(1)));
  EXPECT_EQ("first module", readFile(cache_.stepPath(2)));
  EXPECT_EQ(fs::perms::owner_all, modeOf(cache_.stepPath(0)));
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ("", loadProblem(i)) << i;

  // A refill drops the copies it no longer needs, whatever their case, and
  // leaves other files alone.
  writeFile(fs::path(cache_.folder()) / "STEP_old.SO", "old");
  writeFile(fs::path(cache_.folder()) / "notes.txt", "kept");
  ASSERT_TRUE(cache_.fill({"two"}, error_)) << error_;
  EXPECT_EQ("second module", readFile(cache_.stepPath(0)));
  EXPECT_FALSE(fs::exists(cache_.stepPath(1)));
  EXPECT_FALSE(fs::exists(cache_.stepPath(2)));
  EXPECT_FALSE(fs::exists(fs::path(cache_.folder()) / "STEP_old.SO"));
  EXPECT_EQ("kept", readFile(fs::path(cache_.folder()) / "notes.txt"));

  // An empty list empties the cache.
  ASSERT_TRUE(cache_.fill({}, error_)) << error_;
  EXPECT_FALSE(fs::exists(cache_.stepPath(0)));
}

TEST_F(DllCacheTest, MissingOrOutsidePluginsFailTheFill) {
  static const struct {
    const char* name;
    const char* error;
  } kCases[] = {
      {"missing", "Error Code: 2"},
      // Only file names of the plug-ins folder are taken.
      {"../plugins/one", "\"../plugins/one\" is no plug-in file name"},
      {"/tmp/one", "\"/tmp/one\" is no plug-in file name"},
      {"", "\"\" is no plug-in file name"},
  };
  for (const auto& c : kCases) {
    EXPECT_FALSE(cache_.fill({"one", c.name}, error_)) << c.name;
    EXPECT_EQ(0u, error_.find(c.error)) << c.name << ": " << error_;
  }
}

TEST_F(DllCacheTest, FoldersAndCopiesOthersCouldChangeAreRefused) {
  const fs::path folder = cache_.folder();
  ASSERT_TRUE(cache_.fill({"one"}, error_)) << error_;
  const std::string step = cache_.stepPath(0);

  ASSERT_EQ(0, chmod(step.c_str(), 0766));
  EXPECT_EQ(step + " may be written by other users", loadProblem(0));
  ASSERT_EQ(0, chmod(step.c_str(), 0700));
  fs::remove(step);
  fs::create_symlink(tree_.inst() / "plugins" / "one.so", step);
  EXPECT_EQ(step + " is a symbolic link", loadProblem(0));

  // A folder that others may write is neither filled nor loaded from.
  ASSERT_EQ(0, chmod(folder.c_str(), 0777));
  EXPECT_EQ(folder.string() + " may be written by other users", loadProblem(0));
  EXPECT_FALSE(cache_.fill({"one"}, error_));
  EXPECT_EQ(folder.string() + " may be written by other users", error_);
  ASSERT_EQ(0, chmod(folder.c_str(), 0700));

  // Nor one that leads elsewhere.
  fs::remove_all(folder);
  fs::create_directory(tree_.file("elsewhere"));
  fs::permissions(tree_.file("elsewhere"), fs::perms::owner_all);
  fs::create_directory_symlink(tree_.file("elsewhere"), folder);
  EXPECT_FALSE(cache_.fill({"one"}, error_));
  EXPECT_EQ(folder.string() + " is a symbolic link", error_);
}

TEST_F(DllCacheTest, WhatIsOpenedIsTheCopyTested) {
  const fs::path folder = cache_.folder();
  ASSERT_TRUE(cache_.fill({"one"}, error_)) << error_;
  os::UniqueFd file;
  ASSERT_EQ("", cache_.openStep(0, file));
  // Whoever may write the task folder swaps the cache for a folder of theirs
  // between the test and the load.
  fs::rename(folder, tree_.file("moved"));
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all);
  writeFile(cache_.stepPath(0), "forged module");
  EXPECT_EQ("first module", readFile("/proc/self/fd/" + std::to_string(file.get())));
}

TEST_F(DllCacheTest, FoldersAndCopiesOfAnotherUserAreRefused) {
  ZT_SKIP_UNLESS_ROOT("to give files another owner");
  const fs::path folder = cache_.folder();
  ASSERT_TRUE(cache_.fill({"one"}, error_)) << error_;
  const std::string step = cache_.stepPath(0);
  ASSERT_EQ(0, chown(step.c_str(), kOtherUser, static_cast<gid_t>(-1)));
  EXPECT_EQ(step + " belongs to another user", loadProblem(0));
  ASSERT_EQ(0, chown(folder.c_str(), kOtherUser, static_cast<gid_t>(-1)));
  EXPECT_FALSE(cache_.fill({"one"}, error_));
  EXPECT_EQ(folder.string() + " belongs to another user", error_);
}

}  // namespace
}  // namespace zt

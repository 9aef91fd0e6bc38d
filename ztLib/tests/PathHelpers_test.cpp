/*
 * Tests the path helpers. They split a path into name, title, extension and folder, handle
 * trailing separators, change extensions and cut relative paths. They check by text alone whether
 * a path lies inside a root, and createDirectoryPath creates folders and reports the ones it made
 * or an error text. Only '/' separates components; a backslash is an ordinary character. The
 * folder tests work in temporary directories and use fault injection to fail a chosen folder
 * creation. Their fixture clears the faults in TearDown so that none reaches the next test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/PathHelpers.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The split is at the last '/' and the extension is after the last dot of the name: ".bashrc" has
// an empty title and extension "bashrc", "file." drops its dot, and a trailing slash in "/x/"
// makes the name "x/" with folder "/x".
TEST(PathSplit, Components) {
  static const struct {
    const char* path;
    const char* name;
    const char* title;
    const char* ext;
    const char* dir;
    const char* noExt;
  } kCases[] = {
      {"/x/a.tar.gz", "a.tar.gz", "a.tar", "gz", "/x", "/x/a.tar"},
      {"noext", "noext", "noext", "", "", "noext"},
      {"dir.d/file", "file", "file", "", "dir.d", "dir.d/file"},
      {"/p/a.b c", "a.b c", "a.b c", "", "/p", "/p/a.b c"},
      {"/p/a b.c", "a b.c", "a b", "c", "/p", "/p/a b"},
      {"/", "/", "/", "", "/", "/"},
      {"/x/", "x/", "x/", "", "/x", "/x/"},
      {"/f.txt", "f.txt", "f", "txt", "/", "/f"},
      {"/home/u/.bashrc", ".bashrc", "", "bashrc", "/home/u", "/home/u/"},
      {"/d/back\\slash.txt", "back\\slash.txt", "back\\slash", "txt", "/d", "/d/back\\slash"},
      {"/d/a\\b", "a\\b", "a\\b", "", "/d", "/d/a\\b"},
      {"a//b.c", "b.c", "b", "c", "a/", "a//b"},
      {"file.", "file.", "file", "", "", "file"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(getFileName(c.path), c.name) << c.path;
    EXPECT_EQ(getFileTitle(c.path), c.title) << c.path;
    EXPECT_EQ(getFileExtension(c.path), c.ext) << c.path;
    EXPECT_EQ(getFileDirectory(c.path), c.dir) << c.path;
    EXPECT_EQ(removeFileExtension(c.path), c.noExt) << c.path;
  }
}

TEST(PathSplit, TrailingSlashExtensionAndRelative) {
  static const struct {
    const char* path;
    const char* expected;
    const char* withSeparator;
    // removeTrailingBackslash drops one '/' but keeps a lone "/"; withTrailingSeparator adds '/'
    // only when absent, so "" gives "/"; withoutTrailingSeparators strips every trailing '/' yet
    // leaves "///" as "/".
    const char* withoutSeparators;
  } kTrailing[] = {
      {"/", "/", "/", "/"},
      {"/x/", "/x", "/x/", "/x"},
      {"/x", "/x", "/x/", "/x"},
      {"/x//", "/x/", "/x//", "/x"},
      {"", "", "/", ""},
      {"a\\", "a\\", "a\\/", "a\\"},
      {"a//", "a/", "a//", "a"},
      {"///", "//", "///", "/"},
      {"/x//y/", "/x//y", "/x//y/", "/x//y"},
  };
  for (const auto& c : kTrailing) {
    EXPECT_EQ(removeTrailingBackslash(c.path), c.expected) << c.path;
    EXPECT_EQ(withTrailingSeparator(c.path), c.withSeparator) << c.path;
    EXPECT_EQ(withoutTrailingSeparators(c.path), c.withoutSeparators) << c.path;
  }

  // The new extension may come with or without its dot, only the last extension is replaced, and a
  // dot in a folder name is not taken as one.
  static const struct {
    const char* path;
    const char* ext;
    const char* expected;
  } kChange[] = {
      {"/x/pic.png", "jpg", "/x/pic.jpg"}, {"/x/pic.png", ".jpg", "/x/pic.jpg"},
      {"/x/noext", "txt", "/x/noext.txt"}, {"/x.d/f", ".txt", "/x.d/f.txt"},
      {"a.tar.gz", "zip", "a.tar.zip"},
  };
  for (const auto& c : kChange) {
    EXPECT_EQ(changeFileExtension(c.path, c.ext), c.expected) << c.path << " " << c.ext;
  }

  // getRelativePath cuts the prefix's length from the text without comparing: "/Watch" is 6
  // characters, so "/Other/long" leaves "/long", and text no longer than the prefix gives "".
  static const struct {
    const char* prefix;
    const char* text;
    const char* expected;
  } kRelative[] = {
      {"/Watch", "/Watch/sub/f.txt", "/sub/f.txt"},
      {"/Watch/", "/Watch/sub/f.txt", "sub/f.txt"},
      {"/Watch", "/Watch", ""},
      {"/Watch", "/W", ""},
      {"/Watch", "/Other/long", "/long"},  // the prefix is not compared
  };
  for (const auto& c : kRelative) {
    EXPECT_EQ(getRelativePath(c.prefix, c.text), c.expected) << c.prefix << " " << c.text;
  }
}

// Creates the listed folders and files (a trailing "/" marks a folder) in `dir`.
void makeEntries(const test::TempDir& dir, const std::vector<std::string>& entries) {
  for (const auto& e : entries) {
    // A trailing '/' makes a folder with its parents; other entries are written as one-byte files.
    if (e.back() == '/') {
      fs::create_directories(dir.file(e));
    } else {
      test::writeFile(dir.file(e), "x");
    }
  }
}

// Fixture for tests that need one temporary folder; clearing the faults in TearDown runs even when
// an assertion ended the test early.
class CreateDirectoryPathTest : public ::testing::Test {
 protected:
  void TearDown() override { os::clearFaults(); }
  std::string at(const std::string& rel) const { return tmp_.file(rel); }
  test::TempDir tmp_;
};

// Each case runs in its own temporary folder. A file "f" in the way fails with code 183 (already
// exists), an empty component such as "a//b" is refused before anything is made, while trailing
// "//" is accepted.
TEST(CreateDirectoryPath, Table) {
  static const struct {
    std::vector<std::string> existing;
    const char* path;
    bool ok;
    std::vector<std::string> created;
    // Only a prefix is compared because the system's description text follows the error code.
    const char* errorPrefix;  // with "%T" for the temporary folder
  } kCases[] = {
      {{"a/"}, "a/b/c", true, {"a/b", "a/b/c"}, ""},
      {{}, "n1/n2", true, {"n1", "n1/n2"}, ""},
      {{"a/b/"}, "a/b", true, {}, ""},
      {{"a/b/"}, "a/b/", true, {}, ""},
      {{}, "p/q//", true, {"p", "p/q"}, ""},
      {{"f"}, "f", false, {}, "Can not create directory %T/f: it already exists as a file."},
      {{"a/"}, "a//b", false, {}, "Directory %T/a//b has an invalid (empty) subpath"},
      {{}, "g/h/f/z", true, {"g", "g/h", "g/h/f", "g/h/f/z"}, ""},
      {{"g/h/f"},
       "g/h/f/z",
       false,
       {},
       "Could not create intermediate directory %T/g/h/f: Error Code: 183\nDescription: "},
      {{"g/h/f"}, "g/h/f/", false, {}, "Could not create intermediate directory %T/g/h/f: "},
  };
  for (const auto& c : kCases) {
    test::TempDir tmp;
    makeEntries(tmp, c.existing);
    const std::string root = tmp.path().string();
    const std::string path = root + "/" + c.path;
    // Starting from "stale" shows that success clears the error text rather than leaving it alone.
    std::string err = "stale";
    std::vector<std::string> created;
    EXPECT_EQ(createDirectoryPath(path, err, &created), c.ok) << c.path;
    // The folder is only checked when success is expected; failed cases need not leave one.
    EXPECT_TRUE(c.ok ? fs::is_directory(path) : true) << c.path;

    std::string expectedErr = c.errorPrefix;
    // The table cannot know the temporary folder, so "%T" is replaced by it here.
    if (size_t t = expectedErr.find("%T"); t != std::string::npos) expectedErr.replace(t, 2, root);
    if (expectedErr.empty()) {
      EXPECT_EQ(err, "") << c.path;
    } else {
      EXPECT_EQ(err.substr(0, expectedErr.size()), expectedErr) << c.path;
    }

    std::vector<std::string> expectedCreated;
    for (const auto& rel : c.created) expectedCreated.push_back(root + "/" + rel);
    EXPECT_EQ(created, expectedCreated) << c.path;
  }
}

TEST_F(CreateDirectoryPathTest, FailureMidwayKeepsEarlierFolders) {
  // As the expectations below show, the injected error makes the third creation, a/b/c, fail with
  // access denied, after a and a/b were made.
  os::injectFault(os::FaultSite::CreateDirectory, os::kErrorAccessDenied, 1, 2);
  std::string err;
  std::vector<std::string> created;
  EXPECT_FALSE(createDirectoryPath(at("a/b/c/d"), err, &created));
  EXPECT_EQ(err, "Could not create intermediate directory " + at("a/b/c") +
                     ": Error Code: 5\nDescription: Access is denied.\n");
  // The folders made before the failure are kept and listed, and the failing one does not exist.
  EXPECT_EQ(created, (std::vector<std::string>{at("a"), at("a/b")}));
  EXPECT_TRUE(fs::is_directory(at("a/b")));
  EXPECT_FALSE(fs::exists(at("a/b/c")));
}

TEST_F(CreateDirectoryPathTest, RelativePathUsesTheWorkingDirectory) {
  struct WorkingDir {
    // The working directory is restored when the test ends, so later tests do not run inside the
    // temporary folder.
    explicit WorkingDir(const fs::path& to) : saved(fs::current_path()) { fs::current_path(to); }
    ~WorkingDir() { fs::current_path(saved); }
    fs::path saved;
  } cwd(tmp_.path());

  std::string err;
  std::vector<std::string> created;
  EXPECT_TRUE(createDirectoryPath("r/s/", err, &created)) << err;
  // The list holds the paths as built from the relative argument, not absolute ones.
  EXPECT_EQ(created, (std::vector<std::string>{"r", "r/s"}));
  EXPECT_TRUE(fs::is_directory(tmp_.path() / "r/s"));

  // A bare file name lies in the working directory, which exists.
  created.clear();
  EXPECT_TRUE(createDirectoryForFile("plain.txt", err, &created));
  EXPECT_TRUE(created.empty());
}

TEST_F(CreateDirectoryPathTest, ForFileCreatesItsFolder) {
  std::string err;
  std::vector<std::string> created;
  EXPECT_TRUE(createDirectoryForFile(at("k/l/file.txt"), err, &created));
  EXPECT_EQ(created, (std::vector<std::string>{at("k"), at("k/l")}));
  // Only the folders of the file are made, never the file itself.
  EXPECT_FALSE(fs::exists(at("k/l/file.txt")));
}

// Decided by text only: the root itself is not inside, any ".." component rejects the path while
// "..x" is a plain name, "." is not resolved, an empty root contains nothing, and a relative root
// works.
TEST(PathInside, ByTextAlone) {
  static const struct {
    const char* root;
    const char* path;
    bool inside;
    const char* below;
  } kCases[] = {
      {"/t", "/t/a/b.txt", true, "a/b.txt"},
      {"/t/", "/t/a", true, "a"},
      {"/", "/etc/hostname", true, "etc/hostname"},
      {"/t", "/t", false, ""},
      {"/t", "/t/", false, ""},
      {"/t", "/tx/a", false, ""},
      {"/t", "/t/../etc/hostname", false, ""},
      {"/t", "/t/a/../../etc", false, ""},
      {"/t", "/t/a/..", false, ""},
      {"/t", "/t/..x/a", true, "..x/a"},
      {"/t", "/t/./a", true, "./a"},
      {"/t", "/t//a", true, "/a"},
      {"/t", "/t/./", false, ""},
      {"", "/t/a", false, ""},
      {"t", "t/a", true, "a"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(isPathInside(c.root, c.path), c.inside) << c.root << " " << c.path;
    EXPECT_EQ(pathBelow(c.root, c.path), c.below) << c.root << " " << c.path;
  }
}

TEST_F(CreateDirectoryPathTest, BelowARootNoPlantedLinkIsPassed) {
  // Changing a link's owner needs root rights, so elsewhere the test is skipped.
  ZT_SKIP_UNLESS_ROOT("to give a link another owner");
  fs::create_directories(at("root"));
  fs::create_directories(at("elsewhere"));
  fs::create_directory_symlink(at("elsewhere"), at("root/planted"));
  ASSERT_EQ(::lchown(at("root/planted").c_str(), 65534, 65534), 0);
  std::string err;
  std::vector<std::string> created;
  // With a root given, the link planted below it is refused, the error names the symbolic link,
  // and the target it points to stays empty.
  EXPECT_FALSE(createDirectoryPath(at("root/planted/a/b"), err, &created, at("root")));
  EXPECT_NE(err.find("symbolic link"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(at("elsewhere")));
  // Without a root the link is followed, as it always was.
  EXPECT_TRUE(createDirectoryPath(at("root/planted/a"), err, &created)) << err;
  EXPECT_TRUE(fs::is_directory(at("elsewhere/a")));
  // Folders of the root's own are made as before.
  created.clear();
  EXPECT_TRUE(createDirectoryPath(at("root/x/y"), err, &created, at("root"))) << err;
  EXPECT_EQ(created, (std::vector<std::string>{at("root/x"), at("root/x/y")}));
}

}  // namespace
}  // namespace zt

/*
 * Checks writeAccessList, readAccessList and readFileOwnership against outside tools and stat.
 * Each write is read back twice: through readAccessList, which must return the entries sorted with
 * any computed mask, and through getfacl, whose output is flattened to one line. The tests also
 * cover mode bits, default lists on folders and files, and the error codes of failing calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files/AccessControl.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

namespace fs = std::filesystem;

// getfacl (numeric ids, no effective-rights comments) as the oracle, entries on one line.
std::string getfacl(const std::string& path) {
  std::string output;
  EXPECT_EQ(test::runCapturingOutput({"getfacl", "-cpnE", path}, output, false), 0) << path;
  std::string line;
  // Each newline becomes one space, and runs of newlines collapse to one, so
  // "user::rw-\n\ngroup::r--\n" becomes "user::rw- group::r-- ". The trailing space is trimmed
  // below.
  for (const char c : output) {
    if (c != '\n') {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

using E = AclEntry;
// Short aliases keep the entry tables below to one line per case.
constexpr AclTag kOwner = AclTag::kOwner;
constexpr AclTag kUser = AclTag::kUser;
constexpr AclTag kOwnerGroup = AclTag::kOwnerGroup;
constexpr AclTag kGroup = AclTag::kGroup;
constexpr AclTag kMask = AclTag::kMask;
constexpr AclTag kOther = AclTag::kOther;

TEST(AccessControl, WrittenListsReadBackAsTheToolShowsThem) {
  // Each case gives the entries written, what readAccessList must return, and getfacl's line for
  // the same file.
  static const struct {
    const char* name;
    bool folder;
    AclKind kind;
    std::vector<AclEntry> entries;
    std::vector<AclEntry> readBack;
    const char* getfacl;
  } kCases[] = {
      {"base entries only",
       false,
       AclKind::kAccess,
       {{kOwner, 0, 6}, {kOwnerGroup, 0, 4}, {kOther, 0, 0}},
       {{kOwner, 0, 6}, {kOwnerGroup, 0, 4}, {kOther, 0, 0}},
       "user::rw- group::r-- other::---"},
      // Given in any order, stored sorted; the mask is computed from the group class.
      {"named entries get a mask",
       false,
       AclKind::kAccess,
       {{kOther, 0, 4},
        {kGroup, 4, 7},
        {kUser, 2, 5},
        {kOwner, 0, 6},
        {kUser, 1, 4},
        {kOwnerGroup, 0, 4}},
       {{kOwner, 0, 6},
        {kUser, 1, 4},
        {kUser, 2, 5},
        {kOwnerGroup, 0, 4},
        {kGroup, 4, 7},
        {kMask, 0, 7},
        {kOther, 0, 4}},
       "user::rw- user:1:r-- user:2:r-x group::r-- group:4:rwx mask::rwx other::r--"},
      {"a given mask is kept",
       false,
       AclKind::kAccess,
       {{kOwner, 0, 7}, {kUser, 1, 7}, {kOwnerGroup, 0, 5}, {kMask, 0, 4}, {kOther, 0, 0}},
       {{kOwner, 0, 7}, {kUser, 1, 7}, {kOwnerGroup, 0, 5}, {kMask, 0, 4}, {kOther, 0, 0}},
       "user::rwx user:1:rwx group::r-x mask::r-- other::---"},
      {"a folder's default list",
       true,
       AclKind::kDefault,
       {{kOwner, 0, 7}, {kGroup, 4, 5}, {kOwnerGroup, 0, 5}, {kOther, 0, 0}},
       {{kOwner, 0, 7}, {kOwnerGroup, 0, 5}, {kGroup, 4, 5}, {kMask, 0, 5}, {kOther, 0, 0}},
       "user::rwx group::r-x other::--- "
       "default:user::rwx default:group::r-x default:group:4:r-x default:mask::r-x "
       "default:other::---"},
  };
  for (const auto& c : kCases) {
    // A fresh TempDir per case keeps one case's list from showing up in the next.
    test::TempDir dir;
    const std::string path = dir.file("target");
    if (c.folder) {
      ASSERT_TRUE(fs::create_directory(path));
      // The folder's base entries come from 0750, which is why its expected getfacl line starts
      // with user::rwx group::r-x other::---.
      ASSERT_EQ(chmod(path.c_str(), 0750), 0);
    } else {
      test::writeFile(path, "x");
    }
    // lastError is appended so a failed write says why it failed.
    ASSERT_TRUE(writeAccessList(path, c.kind, c.entries)) << c.name << " " << lastError();
    std::vector<AclEntry> got;
    ASSERT_TRUE(readAccessList(path, c.kind, got)) << c.name;
    EXPECT_EQ(got, c.readBack) << c.name;
    EXPECT_EQ(getfacl(path), c.getfacl) << c.name;
  }
}

TEST(AccessControl, ModeBitsFollowTheListAndSpecialBitsStay) {
  test::TempDir dir;
  const std::string path = dir.file("prog");
  test::writeFile(path, "x");
  // The setuid bit (04000) must survive the write: owner 7, owning group 5 and other 1 give 0751,
  // so the file ends at 04751.
  ASSERT_EQ(chmod(path.c_str(), 04700), 0);
  ASSERT_TRUE(writeAccessList(path, AclKind::kAccess,
                              {{kOwner, 0, 7}, {kOwnerGroup, 0, 5}, {kOther, 0, 1}}));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04751u);

  FileOwnership o;
  ASSERT_TRUE(readFileOwnership(path, o));
  EXPECT_FALSE(o.isDirectory);
  EXPECT_EQ(o.uid, static_cast<uint32_t>(st.st_uid));
  EXPECT_EQ(o.gid, static_cast<uint32_t>(st.st_gid));
  // readFileOwnership reports only the permission bits, 0751, without the setuid bit that stat
  // still shows.
  EXPECT_EQ(o.mode, 0751u);
  // The temp folder itself serves as the directory case.
  ASSERT_TRUE(readFileOwnership(dir.path().string(), o));
  EXPECT_TRUE(o.isDirectory);
}

TEST(AccessControl, DefaultListsOfFoldersAndFiles) {
  test::TempDir dir;
  const std::string folder = dir.file("folder");
  const std::string file = dir.file("file");
  ASSERT_TRUE(fs::create_directory(folder));
  test::writeFile(file, "x");

  // got is filled beforehand so an empty result proves the read cleared it; a folder with no
  // default list and a plain file both succeed with nothing.
  std::vector<AclEntry> got = {{kOther, 0, 1}};
  ASSERT_TRUE(readAccessList(folder, AclKind::kDefault, got));
  EXPECT_TRUE(got.empty());
  got = {{kOther, 0, 1}};
  ASSERT_TRUE(readAccessList(file, AclKind::kDefault, got));
  EXPECT_TRUE(got.empty());

  ASSERT_TRUE(writeAccessList(folder, AclKind::kDefault,
                              {{kOwner, 0, 7}, {kOwnerGroup, 0, 5}, {kOther, 0, 5}}));
  ASSERT_TRUE(readAccessList(folder, AclKind::kDefault, got));
  // Three base entries and no named ones, so no mask is added.
  EXPECT_EQ(got.size(), 3u);
  // An empty default list removes it.
  ASSERT_TRUE(writeAccessList(folder, AclKind::kDefault, {}));
  ASSERT_TRUE(readAccessList(folder, AclKind::kDefault, got));
  EXPECT_TRUE(got.empty());
}

TEST(AccessControl, Failures) {
  test::TempDir dir;
  const std::string file = dir.file("file");
  test::writeFile(file, "x");
  const std::string missing = dir.file("missing");
  static const struct {
    const char* name;
    std::string path;
    std::vector<AclEntry> entries;
    uint32_t error;
  } kCases[] = {
      {"missing path",
       missing,
       {{kOwner, 0, 7}, {kOwnerGroup, 0, 5}, {kOther, 0, 0}},
       kErrorFileNotFound},
      {"missing folder",
       missing + "/x",
       {{kOwner, 0, 7}, {kOwnerGroup, 0, 5}, {kOther, 0, 0}},
       kErrorPathNotFound},
      {"no other entry", file, {{kOwner, 0, 7}, {kOwnerGroup, 0, 5}}, kErrorInvalidParameter},
      {"an account twice",
       file,
       {{kOwner, 0, 7}, {kUser, 1, 4}, {kUser, 1, 7}, {kOwnerGroup, 0, 5}, {kOther, 0, 0}},
       kErrorInvalidParameter},
  };
  for (const auto& c : kCases) {
    // Resetting first makes sure the error checked was set by this write and not left from an
    // earlier call.
    setLastError(kErrorSuccess);
    EXPECT_FALSE(writeAccessList(c.path, AclKind::kAccess, c.entries)) << c.name;
    EXPECT_EQ(lastError(), c.error) << c.name;
  }
  std::vector<AclEntry> got;
  // A missing path fails for both list kinds and for readFileOwnership with kErrorFileNotFound,
  // while a missing parent folder yields kErrorPathNotFound on write.
  EXPECT_FALSE(readAccessList(missing, AclKind::kAccess, got));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(readAccessList(missing, AclKind::kDefault, got));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  FileOwnership o;
  EXPECT_FALSE(readFileOwnership(missing, o));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace zt::os

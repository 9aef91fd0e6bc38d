#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "platform/os/files/MountTable.h"

namespace zt::os {
namespace {

// A recorded table: the root file system, a cifs share, an smb3 share with a
// blank in its mount point, an nfs export, a bind mount of a folder inside a
// cifs share, and a local disk mounted over a folder of the cifs share.
constexpr char kTable[] =
    "27 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "21 27 0:20 / /proc rw,nosuid,nodev,noexec,relatime shared:12 - proc proc rw\n"
    "60 27 0:52 / /mnt/data rw,relatime shared:30 - cifs //FS1/Data rw,vers=3.1.1,"
    "cache=strict,username=ann\n"
    "61 27 0:53 / /mnt/team\\040share rw,relatime - smb3 //fs2/Team rw,vers=3.0\n"
    "62 27 0:54 / /srv/nfs rw,relatime shared:31 - nfs4 nas:/export/home rw,vers=4.2\n"
    "63 27 0:55 / /mnt/v6 rw,relatime - nfs [fd00::1]:/pub rw\n"
    "64 27 0:52 /projects /home/ann/projects rw,relatime shared:30 - cifs //FS1/Data rw\n"
    "65 60 8:17 / /mnt/data/scratch rw,relatime shared:40 - ext4 /dev/sdb1 rw\n"
    "this line is not in the table's form\n"
    "66 27 0:56 / relative - tmpfs tmpfs rw\n";

TEST(MountTableTest, ParsesEntriesAndUndoesEscapes) {
  const std::vector<MountEntry> table = parseMountInfo(kTable);
  ASSERT_EQ(table.size(), 8u);
  EXPECT_EQ(table[0].mountPoint, "/");
  EXPECT_EQ(table[0].fsType, "ext4");
  EXPECT_EQ(table[0].source, "/dev/sda1");
  // Optional fields ("shared:30") stand between the options and the "-".
  EXPECT_EQ(table[2].fsType, "cifs");
  EXPECT_EQ(table[2].source, "//FS1/Data");
  EXPECT_EQ(table[3].mountPoint, "/mnt/team share");
  EXPECT_EQ(table[6].root, "/projects");
}

TEST(MountTableTest, NetworkShareFormOfPaths) {
  const std::vector<MountEntry> table = parseMountInfo(kTable);
  static const struct {
    const char* path;
    const char* form;
  } kCases[] = {
      {"/mnt/data", "//FS1/Data"},
      {"/mnt/data/", "//FS1/Data/"},
      {"/mnt/data/sub/a.txt", "//FS1/Data/sub/a.txt"},
      {"/mnt/team share/plans/", "//fs2/Team/plans/"},
      {"/srv/nfs/ann/", "//nas/export/home/ann/"},
      {"/mnt/v6/x", "//fd00::1/pub/x"},
      {"/home/ann/projects/web/", "//FS1/Data/projects/web/"},
      // A local disk over a folder of the share, and local folders.
      {"/mnt/data/scratch/tmp/", ""},
      {"/mnt/database/x", ""},
      {"/home/ann/", ""},
      {"/", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(networkShareForm(c.path, table), c.form) << c.path;
  }
}

TEST(MountTableTest, LocalPathOfShareForms) {
  const std::vector<MountEntry> table = parseMountInfo(kTable);
  static const struct {
    const char* form;
    const char* path;
  } kCases[] = {
      {"//FS1/Data/sub/", "/mnt/data/sub/"},
      {"//fs1/data/sub/a.txt", "/mnt/data/sub/a.txt"},
      {"//FS1/Data", "/mnt/data"},
      // The deeper mount of the same share wins.
      {"//FS1/Data/projects/web/", "/home/ann/projects/web/"},
      {"//nas/export/home/ann/", "/srv/nfs/ann/"},
      {"//FS1/Database/x", ""},
      {"//other/share/", ""},
      {"/mnt/data/", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(localPathOfShare(c.form, table), c.path) << c.form;
  }
}

// findmnt, reading the same kernel table, as the oracle for which mount a
// path lies on.
TEST(MountTableTest, LiveTableAgreesWithFindmnt) {
  std::vector<MountEntry> table;
  ASSERT_TRUE(readMountTable(table));
  for (const char* path : {"/", "/proc/self", "/tmp", "/dev/null"}) {
    const std::string command = std::string("findmnt -n -o TARGET,FSTYPE --target ") + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    const bool read = ::fgets(line, sizeof line, pipe) != nullptr;
    ASSERT_EQ(::pclose(pipe), 0) << command;
    ASSERT_TRUE(read) << command;
    const MountEntry* m = mountOf(path, table);
    ASSERT_NE(m, nullptr) << path;
    std::string expected = line;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == ' ')) {
      expected.pop_back();
    }
    std::string target = expected.substr(0, expected.find_last_of(' '));
    while (!target.empty() && target.back() == ' ') target.pop_back();
    EXPECT_EQ(target, m->mountPoint) << path;
    EXPECT_EQ(expected.substr(expected.find_last_of(' ') + 1), m->fsType) << path;
  }
}

}  // namespace
}  // namespace zt::os

/*
 * Checks that uids map to account names. A uid with no account fails with kErrorNoneMapped and
 * leaves the output untouched. A file's owner is named the same way; that test changes ownership
 * and so runs only as root.
 */
#include "platform/os/Accounts.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "platform/os/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

// A uid that no account on this machine has.
uid_t unusedUid() {
  for (uid_t uid = 3999999; uid < 4000999; ++uid) {
    if (::getpwuid(uid) == nullptr) return uid;
  }
  // Uid 0 belongs to root, so it can mark that no free uid was found among the thousand tried;
  // callers assert against it.
  return 0;
}

TEST(Accounts, NamesOfUsers) {
  std::string name;
  ASSERT_TRUE(userNameOf(0, name));
  EXPECT_EQ(name, "root");

  const uid_t unused = unusedUid();
  ASSERT_NE(unused, 0u);
  name = "kept";
  EXPECT_FALSE(userNameOf(unused, name));
  EXPECT_EQ(lastError(), kErrorNoneMapped);
  EXPECT_EQ(name, "kept");
}

TEST(Accounts, OwnerOfAFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  test::TempDir dir;
  const std::string file = dir.file("owned.txt");
  test::writeFile(file, "x");

  const uid_t unused = unusedUid();
  ASSERT_NE(unused, 0u);
  static const struct {
    uid_t uid;
    bool found;
    const char* name;
  } kCases[] = {
      {0, true, "root"},
      {unused, false, ""},
  };
  for (const auto& c : kCases) {
    // A group of -1, converted to gid_t, leaves the file's group as it is.
    ASSERT_EQ(::chown(file.c_str(), c.uid, static_cast<gid_t>(-1)), 0) << c.uid;
    std::string name;
    EXPECT_EQ(fileOwnerName(file, name), c.found) << c.uid;
    EXPECT_EQ(name, c.name) << c.uid;
    if (!c.found) {
      EXPECT_EQ(lastError(), kErrorNoneMapped) << c.uid;
    }
  }

  std::string name;
  EXPECT_FALSE(fileOwnerName(dir.file("missing"), name));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

}  // namespace
}  // namespace zt::os

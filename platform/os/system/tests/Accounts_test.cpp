/*
 * Tests the account lookups against this machine's passwd and group databases: userNameOf for
 * uids, fileOwnerName for a file whose owner the test changes, and lookupAccount for names with
 * and without a domain. A name with no account must fail with kErrorNoneMapped, and userNameOf
 * must then leave its output untouched. The cases expect root as uid 0, daemon as uid 1, and a
 * group adm with no user of that name on the host.
 */
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cctype>

#include "platform/os/system/Accounts.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

// A uid that no account on this machine has.
uid_t unusedUid() {
  // Searches a thousand uids from 3999999 upward. It returns 0 when all are taken; callers assert
  // against that value, since 0 is root's uid.
  for (uid_t uid = 3999999; uid < 4000999; ++uid) {
    if (::getpwuid(uid) == nullptr) return uid;
  }
  return 0;
}

TEST(Accounts, NamesOfUsers) {
  std::string name;
  ASSERT_TRUE(userNameOf(0, name));
  EXPECT_EQ(name, "root");

  const uid_t unused = unusedUid();
  ASSERT_NE(unused, 0u);
  // The preset shows that a failed lookup leaves the output alone.
  name = "kept";
  EXPECT_FALSE(userNameOf(unused, name));
  EXPECT_EQ(lastError(), kErrorNoneMapped);
  EXPECT_EQ(name, "kept");
}

TEST(Accounts, OwnerOfAFile) {
  // Giving a file to another uid needs root.
  ZT_SKIP_UNLESS_ROOT("to change a file's owner");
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
    // A gid of -1 leaves the file's group unchanged; only the owner moves.
    ASSERT_EQ(::chown(file.c_str(), c.uid, static_cast<gid_t>(-1)), 0) << c.uid;
    std::string name;
    EXPECT_EQ(fileOwnerName(file, name), c.found) << c.uid;
    // An owner uid with no account gives an empty name, not the number.
    EXPECT_EQ(name, c.name) << c.uid;
    if (!c.found) {
      EXPECT_EQ(lastError(), kErrorNoneMapped) << c.uid;
    }
  }

  std::string name;
  // A missing file fails with its own error, not kErrorNoneMapped.
  EXPECT_FALSE(fileOwnerName(dir.file("missing"), name));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST(Accounts, LookUpByName) {
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
  const std::string full = host;
  // The short host name is the part before the first dot, or the whole name when there is none.
  // upper is its uppercase form, which checks that domains compare without case.
  const std::string shortName = full.substr(0, full.find('.'));
  std::string upper = shortName;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const group* adm = ::getgrnam("adm");
  ASSERT_NE(adm, nullptr) << "the adm group of every Debian system";
  // adm must be a group and not a user, so finding it proves the group lookup.
  ASSERT_EQ(::getpwnam("adm"), nullptr);
  const uint32_t admGid = adm->gr_gid;

  // A domain that is empty, or the full or short host name in any case, reaches local accounts.
  // "ROOT" fails because names compare with case, and "elsewhere" fails as a foreign domain.
  static const struct {
    std::string domain;
    std::string name;
    bool found;
    AccountType type;
    uint32_t id;
  } kCases[] = {
      {"", "root", true, AccountType::kUser, 0},
      {"", "adm", true, AccountType::kGroup, admGid},
      {"", "daemon", true, AccountType::kUser, 1},  // a user and a group: the user
      {full, "root", true, AccountType::kUser, 0},
      {shortName, "root", true, AccountType::kUser, 0},
      {upper, "adm", true, AccountType::kGroup, admGid},
      {"", "ROOT", false, AccountType::kUser, 0},
      {"", "", false, AccountType::kUser, 0},
      {"", "zt-no-such-account", false, AccountType::kUser, 0},
      {"elsewhere", "root", false, AccountType::kUser, 0},
  };
  for (const auto& c : kCases) {
    // id and the last error start at values that no case expects. A success must therefore set
    // both fields, and a failure must set kErrorNoneMapped itself.
    AccountId id{AccountType::kGroup, 12345};
    setLastError(kErrorSuccess);
    EXPECT_EQ(lookupAccount(c.domain, c.name, id), c.found) << c.domain << "\\" << c.name;
    if (c.found) {
      EXPECT_EQ(id.type, c.type) << c.domain << "\\" << c.name;
      EXPECT_EQ(id.id, c.id) << c.domain << "\\" << c.name;
    } else {
      EXPECT_EQ(lastError(), kErrorNoneMapped) << c.domain << "\\" << c.name;
    }
  }
}

}  // namespace
}  // namespace zt::os

/*
 * Checks the file-security functions against the acl package's getfacl and setfacl tools, and
 * against the kernel's own inheritance. FileSecurityTest rebuilds a parent folder with fixed
 * access lists before every case, applies an option or operation, then compares the printed lists.
 * It also reads the run's warnings through the TaskHistory fixture, which expects exactly one
 * warning when a step fails. Most tests loop over a table of cases and restore the state between
 * rows. The last two tests cover account lookup and the code and text of CSecurityException.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztLib/support/extdep.h"
#include "ztLib/support/tests/SupportFixture.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The tools of the acl package are the oracle; a failing run fails the test.
std::string tool(const std::vector<std::string>& args) {
  // The output is returned even when the tool fails, so the test goes on and reports every later
  // mismatch as well.
  const test::ToolResult r = test::runTool(args);
  EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.output;
  return r.output;
}

// The lists of `path` as getfacl prints them, one entry after the other on one line.
std::string aclOf(const std::string& path) {
  // The flags drop the header comment lines, the note about a leading slash, and the "#effective:"
  // annotations, so the output holds only the entries as stored.
  std::string out = tool({"getfacl", "--omit-header", "--absolute-names", "--no-effective", path});
  std::string line;
  // Each line break becomes one blank, and the blank line at the end adds nothing;
  // "user::rw-\ngroup::r--\n\n" becomes "user::rw- group::r-- ".
  for (char c : out) {
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line += c;
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Exactly the lists of `entries`: a default list not named there goes.
void setAcl(const std::string& path, const std::string& entries) {
  // Clearing both lists first makes the result exactly `entries`, with no old default or named
  // entry left over.
  tool({"setfacl", "--remove-all", path});
  tool({"setfacl", "--set", entries, path});
}

// The zeroed buffer and the size minus one keep the name null-terminated even when it is cut. Only
// the part before the first dot is kept, since SetFromName accepts only the computer's own name as
// the domain ("alpha.beta" gives "alpha").
std::string hostName() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string(host).substr(0, std::string(host).find('.'));
}

// The account the test runs as, which owns what it makes.
std::string ownAccount() {
  // Gives an empty name when the effective user has no passwd entry.
  const passwd* account = getpwuid(geteuid());
  return account != nullptr ? account->pw_name : "";
}

// The system's text ends in a line break; the stored form below shows that the history turns the
// break into a blank.
const char kNoneMappedText[] = "No mapping between account names and security IDs was done.\n";
// As the history keeps it: line breaks become blanks.
const char kNoneMappedStored[] = "No mapping between account names and security IDs was done. ";

// A folder "parent" with a file "file", a program "program", a folder "folder" and a
// file "masked" whose mask cuts its entries, each with an access list of its own; the
// parent passes on group adm.
class FileSecurityTest : public ::testing::Test {
 protected:
  // reset() is also called at the start of each table row, so every case starts from the same
  // lists.
  void SetUp() override { reset(); }

  // Builds the tree afresh.
  void reset() {
    parent_ = tmp_.file("parent");
    // Removing first lets the tree be built again inside the same temporary folder.
    fs::remove_all(parent_);
    fs::create_directory(parent_);
    test::writeFile(file(), "data");
    test::writeFile(program(), "#!/bin/sh\n");
    fs::create_directory(folder());
    // The named group adm exists only in the parent's default list, so group:adm in a result shows
    // that rights were inherited from the parent.
    setAcl(parent_, "u::rwx,g::rx,o::rx,d:u::rwx,d:g::rx,d:g:adm:rx,d:o::rx");
    setAcl(file(), "u::r,u:bin:r,g::r,o::-");
    setAcl(program(), "u::rwx,g::r,o::-");
    // The folder has both lists and a named user bin; option 0 must remove bin, while option 2
    // must keep it.
    setAcl(folder(), "u::rwx,u:bin:rx,g::rx,o::-,d:u::rwx,d:u:bin:r,d:g::rx,d:o::-");
    test::writeFile(parent_ + "/masked", "data");
    // The mask r limits bin's rwx and the group's rwx; the "masked" case checks that option 2
    // keeps that limit on existing entries.
    setAcl(parent_ + "/masked", "u::rw,u:bin:rwx,g::rwx,m::r,o::-");
  }

  // The warnings and errors of the run: level, text and origin of each row.
  std::string notes() const {
    // Only rows of this run at levels E and W are returned; the debug traces that
    // enableMessages(1, 0) stores do not count.
    return history_.query(
        "select LVL || '|' || MESSAGE || '|' || ifnull(ORIGIN, '') from ZTRUNMSG where RUN_ID = " +
        std::to_string(history_.run()) + " and LVL in ('E', 'W') order by rowid");
  }

  std::string file() const { return parent_ + "/file"; }
  std::string program() const { return parent_ + "/program"; }
  std::string folder() const { return parent_ + "/folder"; }

  test::TempDir tmp_;
  // TaskHistory allows one per process, and each test object holds it only while its test runs.
  test::TaskHistory history_;
  std::string parent_;
};

// Option 2 on the file with daemon and adm: the list "u::r,u:bin:r,g::r,o::-" gains
// user:daemon:rw- and group:adm:rw-. Full control on a plain file is rw, so the mask is recomputed
// to rw- and bin keeps r--.
TEST_F(FileSecurityTest, EachOptionOnAFileAProgramAndAFolder) {
  static const struct {
    int option;
    std::vector<std::string> users;
    const char* path;      // a name inside the parent
    const char* expected;  // "" when the lists stay as they were
  } kCases[] = {
      {0, {}, "file", "user::rw- group::rw- other::rw-"},
      {0, {}, "program", "user::rwx group::rwx other::rwx"},
      {0,
       {},
       "folder",
       "user::rwx group::rwx other::rwx "
       "default:user::rwx default:group::rwx default:other::rwx"},
      // The parent's default list, capped by the creation mode as for a new file.
      {1, {}, "file", "user::rw- group::r-x group:adm:r-x mask::r-- other::r--"},
      {1, {}, "program", "user::rwx group::r-x group:adm:r-x mask::r-x other::r-x"},
      {1,
       {},
       "folder",
       "user::rwx group::r-x group:adm:r-x mask::r-x other::r-x "
       "default:user::rwx default:group::r-x default:group:adm:r-x default:mask::r-x "
       "default:other::r-x"},
      {2,
       {"daemon", "adm"},
       "file",
       "user::r-- user:daemon:rw- user:bin:r-- group::r-- group:adm:rw- mask::rw- other::---"},
      {2,
       {"daemon", "adm"},
       "folder",
       "user::rwx user:daemon:rwx user:bin:r-x group::r-x group:adm:rwx mask::rwx other::--- "
       "default:user::rwx default:user:daemon:rwx default:user:bin:r-- default:group::r-x "
       "default:group:adm:rwx default:mask::rwx default:other::---"},
      // An existing entry of the account is replaced.
      {2, {"bin"}, "file", "user::r-- user:bin:rw- group::r-- mask::rw- other::---"},
      {2, {"bin"}, "program", "user::rwx user:bin:rwx group::r-- mask::rwx other::---"},
      // What the old mask held back stays held back.
      {2,
       {"daemon"},
       "masked",
       "user::rw- user:daemon:rw- user:bin:r-- group::r-- mask::rw- other::---"},
      // The owner's own entry; everyone's.
      {2, {ownAccount()}, "file", "user::rw- user:bin:r-- group::r-- mask::r-- other::---"},
      {2, {"Everyone"}, "file", "user::r-- user:bin:r-- group::r-- mask::r-- other::rw-"},
      {2,
       {hostName() + "\\daemon"},
       "file",
       "user::r-- user:daemon:rw- user:bin:r-- group::r-- mask::rw- other::---"},
      {2, {}, "folder", ""},
      {3, {"daemon"}, "folder", ""},
      {-1, {"daemon"}, "file", ""},
      {99, {"daemon"}, "program", ""},
  };
  // Each row resets the tree, so rows do not depend on each other's order.
  for (const auto& c : kCases) {
    reset();
    const std::string path = parent_ + "/" + c.path;
    const std::string before = aclOf(path);
    CTaskConfig config;
    config.fileSecurityOption = c.option;
    config.securityUsers() = c.users;
    EXPECT_NO_THROW(applyFileSecurity(config, {path})) << c.option << " " << c.path;
    // An empty expectation means the lists must equal those read before the call.
    EXPECT_EQ(aclOf(path), *c.expected ? c.expected : before) << c.option << " " << c.path;
    EXPECT_EQ(notes(), "") << c.option << " " << c.path;
  }
}

// open with 0666 and mkdir with 0777 let the kernel apply the parent's default list, capped by the
// requested mode, to fresh entries for comparison.
TEST_F(FileSecurityTest, InheritingGivesWhatANewEntryWouldGet) {
  // The kernel's own inheritance is the oracle.
  const std::string newFile = parent_ + "/new-file";
  const std::string newFolder = parent_ + "/new-folder";
  const int fd = open(newFile.c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(mkdir(newFolder.c_str(), 0777), 0);

  inheritParentSecurity(file());
  inheritParentSecurity(folder());
  EXPECT_EQ(aclOf(file()), aclOf(newFile));
  EXPECT_EQ(aclOf(folder()), aclOf(newFolder));
}

// A parent with no default list: file's g::rw under m::r shows group bits r--, so after bin and
// the mask go, group::r-- stays; the folder loses its default list.
TEST_F(FileSecurityTest, InheritingFromAParentWithoutDefaultsKeepsTheModeBits) {
  setAcl(parent_, "u::rwx,g::rx,o::rx");
  setAcl(file(), "u::rw,u:bin:rw,g::rw,m::r,o::-");
  inheritParentSecurity(file());
  inheritParentSecurity(folder());
  EXPECT_EQ(aclOf(file()), "user::rw- group::r-- other::---");
  EXPECT_EQ(aclOf(folder()), "user::rwx group::r-x other::---");
}

// The rows are an unknown name, a foreign domain and an empty name. daemon comes first and
// succeeds, so the failure is known to happen part-way through one path.
TEST_F(FileSecurityTest, UnknownAccountStopsWithOneWarning) {
  const std::string second = parent_ + "/second";
  test::writeFile(second, "x");
  const std::string secondBefore = aclOf(second);
  const std::string fileBefore = aclOf(file());

  enableMessages(1, 0);
  static const struct {
    const char* account;
  } kCases[] = {{"zt-no-such-account"}, {"elsewhere\\daemon"}, {""}};
  for (const auto& c : kCases) {
    setAcl(folder(), "u::rwx,g::rx,o::-");
    CTaskConfig config;
    config.fileSecurityOption = 2;
    config.securityUsers() = {"daemon", c.account};
    const std::vector<std::string> created = {folder()};
    try {
      // The created folder is handled before `paths`; the lookup fails there, so neither file is
      // reached.
      applyFileSecurity(config, {file(), second}, &created);
      ADD_FAILURE() << "no exception for " << c.account;
    } catch (const CSecurityException& e) {
      EXPECT_EQ(e.code(), 1332u) << c.account;
      EXPECT_EQ(e.text(), kNoneMappedText) << c.account;
    }
    // The created folder comes first and keeps what it got; the files stay untouched.
    EXPECT_EQ(aclOf(folder()),
              "user::rwx user:daemon:rwx group::r-x mask::rwx other::--- "
              "default:user::rwx default:user:daemon:rwx default:group::r-x default:mask::rwx "
              "default:other::---")
        << c.account;
    EXPECT_EQ(aclOf(file()), fileBefore) << c.account;
    EXPECT_EQ(aclOf(second), secondBefore) << c.account;

    // One warning; the origin is stored while the debug switch is on.
    EXPECT_EQ(notes(), std::string("W|Could not apply security attributes: 1332 - ") +
                           kNoneMappedStored + "|extdep (56)")
        << c.account;
    // Clearing the messages lets the next row expect exactly one warning again.
    history_.query("delete from ZTRUNMSG");
  }
}

// Debug messages are not enabled here, so the stored origin is empty and the note ends in "|".
TEST_F(FileSecurityTest, MissingPathFailsWithItsCode) {
  CTaskConfig config;
  config.fileSecurityOption = 0;
  try {
    applyFileSecurity(config, {parent_ + "/missing"});
    ADD_FAILURE() << "no exception";
  } catch (const CSecurityException& e) {
    EXPECT_EQ(e.code(), os::kErrorFileNotFound);
    EXPECT_EQ(e.text(), os::systemErrorText(os::kErrorFileNotFound));
  }
  EXPECT_EQ(notes(),
            "W|Could not apply security attributes: 2 - The system cannot find the "
            "file specified. |");
}

TEST_F(FileSecurityTest, RightsNeverReachWhatALinkLeadsTo) {
  // Root is needed to give the link and the drop folder an owner other than the test's own.
  ZT_SKIP_UNLESS_ROOT("to plant links of another account");
  // Another account's folder below the target root, where it can swap a name the
  // plug-in wrote for a link between the write and the rights.
  const std::string outside = tmp_.file("outside");
  const std::string drop = parent_ + "/drop";
  static const struct {
    int option;
    const char* path;  // below the parent
    bool withRoot;     // the parent passed as the root the plug-in writes below
  } kCases[] = {
      {0, "drop/copy.txt", true},
      {1, "drop/copy.txt", true},
      {2, "drop/copy.txt", true},
      {0, "drop/copy.txt", false},
      // A folder on the way that became a link: "secret" there is the outside file.
      {0, "drop/sub/secret", true},
      {2, "drop/sub/secret", true},
  };
  for (const auto& c : kCases) {
    fs::remove_all(outside);
    fs::remove_all(drop);
    fs::create_directory(outside);
    test::writeFile(outside + "/secret", "root only");
    setAcl(outside + "/secret", "u::rw,g::-,o::-");
    fs::create_directory(drop);
    // The drop folder gets an owner different from the root's, which is the case where a link on
    // the way must not be passed.
    ASSERT_EQ(::chown(drop.c_str(), 65534, 65534), 0);
    test::plantLinkOfAnotherOwner(outside + "/secret", drop + "/copy.txt");
    // copy.txt leads to the outside file and sub leads to the outside folder, so both the last
    // name and a folder on the way are links.
    test::plantLinkOfAnotherOwner(outside, drop + "/sub");
    const std::string outsideBefore = aclOf(outside);

    CTaskConfig config;
    config.fileSecurityOption = c.option;
    config.securityUsers() = {"daemon"};
    try {
      // Without a root, the final path is still a link and must be refused.
      applyFileSecurity(config, {parent_ + "/" + c.path}, nullptr, c.withRoot ? parent_ : "");
      ADD_FAILURE() << "no exception for " << c.option << " " << c.path;
    } catch (const CSecurityException& e) {
      EXPECT_EQ(e.code(), os::kErrorStoppedOnSymlink) << c.option << " " << c.path;
    }
    // Neither what the links lead to nor the outside folder may gain any entry, whichever option
    // was used.
    EXPECT_EQ(aclOf(outside + "/secret"), "user::rw- group::--- other::---")
        << c.option << " " << c.path;
    EXPECT_EQ(aclOf(outside), outsideBefore) << c.option << " " << c.path;
    EXPECT_NE(notes().find("W|Could not apply security attributes: 681 - "), std::string::npos)
        << c.option << " " << c.path;
    history_.query("delete from ZTRUNMSG");
  }
}

TEST_F(FileSecurityTest, SharedFilesFollowTheNamedObjectsSetting) {
  static const struct {
    const char* commonIni;
    const char* file;
    const char* folder;
  } kCases[] = {
      {"", "user::rw- group::rw- other::---",
       "user::rwx group::rwx other::--- default:user::rwx default:group::rwx "
       "default:other::---"},
      {"[namedobjects]\neveryone=1\n", "user::rw- group::rw- other::rw-",
       "user::rwx group::rwx other::rwx default:user::rwx default:group::rwx "
       "default:other::rwx"},
  };
  for (const auto& c : kCases) {
    // Rewriting common.ini between rows changes the result in the same process, so the setting is
    // read on every call; the second row also shows that a later call widens the earlier rights.
    test::writeFile(history_.configDirectory() / "common.ini", c.commonIni);
    grantSharedFileAccess(file());
    grantSharedFileAccess(folder());
    EXPECT_EQ(aclOf(file()), c.file) << c.commonIni;
    EXPECT_EQ(aclOf(folder()), c.folder) << c.commonIni;
  }
}

// A row of kind kInvalid is expected to throw with code 1332. A domain that differs only in case
// is accepted, and the stored name keeps the domain part exactly as it was given.
TEST(SecurityAccount, LooksUpUsersGroupsAndEveryone) {
  const std::string host = hostName();
  static const struct {
    std::string name;
    std::string domain;
    AccountKind kind;
    uint32_t id;
    std::string storedName;
  } kCases[] = {
      {"root", "", AccountKind::kUser, 0, "root"},
      {"daemon", "", AccountKind::kUser, 1, "daemon"},  // users before groups
      {"adm", "", AccountKind::kGroup, 4, "adm"},
      {"root", host, AccountKind::kUser, 0, host + "\\root"},
      {"root", toUpperAscii(host), AccountKind::kUser, 0, toUpperAscii(host) + "\\root"},
      {host + "\\adm", "", AccountKind::kGroup, 4, host + "\\adm"},
      {"Everyone", "", AccountKind::kWellKnownGroup, 0, "Everyone"},
      {"EVERYONE", "", AccountKind::kWellKnownGroup, 0, "EVERYONE"},
      {"Root", "", AccountKind::kInvalid, 0, "Root"},  // names are exact
      {"nosuchaccount-zt", "", AccountKind::kInvalid, 0, "nosuchaccount-zt"},
      {"root", "elsewhere", AccountKind::kInvalid, 0, "elsewhere\\root"},
      {"Everyone", host, AccountKind::kInvalid, 0, host + "\\Everyone"},
  };
  for (const auto& c : kCases) {
    CSecurityAccount account;
    if (c.kind == AccountKind::kInvalid) {
      try {
        account.SetFromName(c.name, c.domain);
        ADD_FAILURE() << c.name << " found";
      } catch (const CSecurityException& e) {
        EXPECT_EQ(e.code(), 1332u) << c.name;
        EXPECT_EQ(e.text(), kNoneMappedText) << c.name;
      }
      continue;
    }
    EXPECT_NO_THROW(account.SetFromName(c.name, c.domain)) << c.domain << "\\" << c.name;
    EXPECT_EQ(account.kind, c.kind) << c.domain << "\\" << c.name;
    EXPECT_EQ(account.id, c.id) << c.domain << "\\" << c.name;
    EXPECT_EQ(account.name, c.storedName) << c.domain << "\\" << c.name;
  }

  // Everyone has no uid, and its id is 0 by the header's rule.
  const CSecurityAccount everyone = getEveryoneAccount();
  EXPECT_EQ(everyone.name, "Everyone");
  EXPECT_EQ(everyone.kind, AccountKind::kWellKnownGroup);
}

TEST(SecurityException, CodeAndText) {
  const CSecurityException fromCode(5u);
  EXPECT_EQ(fromCode.code(), 5u);
  EXPECT_EQ(fromCode.text(), "Access is denied.\n");

  // The text constructor takes its code from the thread's last error, so the error is set just
  // before the construction.
  os::setLastError(os::kErrorNoneMapped);
  const CSecurityException fromText("Invalid Sid is generated");
  EXPECT_EQ(fromText.code(), 1332u);
  EXPECT_EQ(fromText.text(), "Invalid Sid is generated");

  // A copy keeps both the code and the text that what() returns.
  const CSecurityException copy(fromText);
  EXPECT_EQ(copy.code(), 1332u);
  EXPECT_STREQ(copy.what(), "Invalid Sid is generated");
}

}  // namespace
}  // namespace zt

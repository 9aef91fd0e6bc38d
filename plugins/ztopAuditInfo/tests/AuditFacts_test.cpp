/*
 * Checks how AuditFacts turns security records, read through an event-log mapping, into one
 * operation history per path key. An open record names a path and a handle. Later use, delete and
 * close records carry only the handle and reach the path through the tracked open handles, so the
 * order of feeding matters. Key rules decide which paths are kept and under which key, and pruning
 * trims histories and handles against a given "now". Free helpers parse handle ids, turn access
 * codes into words, guard mapping indexes and translate event paths.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/securitylog/SecurityLog.h"
#include "plugins/ztopAuditInfo/AuditFacts.h"
#include "plugins/ztopAuditInfo/EventLogMapping.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

using securitylog::SecurityRecord;

// Reads the mapping shipped with the plug-in from the source tree. The tests below rely on it
// being complete and on 562, 564 and 567 meaning close, delete and use.
EventLogMapping shippedMapping() {
  return readEventLogMapping(
      (test::sourceDir() / "dist/plugins/ztopAuditInfo/Linux.mapping").string());
}

constexpr uint32_t kT0 = 1700000000;

// Strings 0, 1 and 9 carry the object server, the object type and the access codes that the tests
// below vary; a failed open differs only in its event type.
SecurityRecord openRecord(const std::string& path, const std::string& handle, bool success = true,
                          uint32_t time = kT0, const std::string& type = "File") {
  SecurityRecord r;
  r.eventId = 560;
  r.eventType = success ? securitylog::kAuditSuccess : securitylog::kAuditFailure;
  r.timeGenerated = time;
  r.computer = "host1";
  r.strings = {"Security", type,   path, handle, "/usr/bin/vi",
               "host1",    "anna", "-",  "-",    "%%4416 %%4417"};
  return r;
}

// Carries only the object server and the handle, plus the access codes when given; the id alone
// picks the kind of operation.
SecurityRecord handleRecord(uint32_t id, const std::string& handle, bool success = true,
                            uint32_t time = kT0, const std::string& accesses = "") {
  SecurityRecord r;
  r.eventId = id;
  r.eventType = success ? securitylog::kAuditSuccess : securitylog::kAuditFailure;
  r.timeGenerated = time;
  r.strings = {"Security", handle};
  if (!accesses.empty()) r.strings.push_back(accesses);
  return r;
}

class FactsTest : public ::testing::Test {
 protected:
  // Key rules are replaced only when the prefix changes, with no real path, no case folding and no
  // link lookup, so earlier facts under the same prefix are kept.
  void feed(const SecurityRecord& r, const std::string& prefix = "/w") {
    if (facts.keyRules().prefix != prefix) facts.setKeyRules(AuditKeyRules{prefix, "", false, {}});
    facts.processSecurityRecord(mapping, r, "anna");
  }
  // On a miss the failed EXPECT is logged and a shared empty record is returned, so the test goes
  // on reading fields instead of dereferencing null.
  const AuditFileRecord& record(const std::string& key) {
    const AuditFileRecord* found = facts.find(key);
    EXPECT_TRUE(found) << key;
    static const AuditFileRecord kNone;
    return found ? *found : kNone;
  }

  EventLogMapping mapping = shippedMapping();
  AuditFacts facts;
};

TEST_F(FactsTest, OperationsOfEachRecordKind) {
  // Of the eight records only the first four and the failed open are kept. A path outside "/w", an
  // object server spelled "security" and a "Key" object are all dropped, which leaves two paths.
  feed(openRecord("/w/Report.TXT", "0x10"));
  feed(handleRecord(567, "0x10", true, kT0 + 1, "%%1539 %%4424"));
  feed(handleRecord(564, "0x10", true, kT0 + 2));
  feed(handleRecord(562, "0x10", true, kT0 + 3));
  feed(openRecord("/w/denied", "0x11", false));
  feed(openRecord("/elsewhere/x", "0x12"));  // outside the prefix
  SecurityRecord other = openRecord("/w/other", "0x13");
  other.strings[0] = "security";  // another object server
  feed(other);
  feed(openRecord("/w/pipe", "0x14", true, kT0, "Key"));  // neither file nor folder

  ASSERT_EQ(facts.records().size(), 2u);
  const AuditFileRecord& file = record("/w/Report.TXT");
  // Open, use, delete and close all reach the path through handle 0x10; the key keeps the name's
  // case because feed never folds it.
  ASSERT_EQ(file.operations.size(), 4u);
  const AuditOperation& open = file.operations[0];
  EXPECT_TRUE(open.isOpen);
  EXPECT_TRUE(open.success);
  EXPECT_EQ(open.operation, "Open File");
  EXPECT_EQ(open.user, "anna");
  EXPECT_EQ(open.program, "/usr/bin/vi");
  EXPECT_EQ(open.computer, "host1");
  EXPECT_EQ(open.handle, 0x10u);
  // The literal holds two backslashes between computer and user. The description starts with that
  // account and lists the requested codes as words.
  EXPECT_EQ(open.account, "host1\\\\anna");
  EXPECT_EQ(open.description,
            "host1\\\\anna. Program /usr/bin/vi. Computer host1.\n   Permissions requested "
            "ReadData (or List Directory), WriteData (or New File in directory)");
  // Handle-only records carry no user; the use record's codes %%1539 and %%4424 read as Write_DAC,
  // Write Attributes.
  EXPECT_EQ(file.operations[1].operation, "Used a granted permission.");
  EXPECT_EQ(file.operations[1].description, "Permission used Write_DAC, Write Attributes");
  EXPECT_EQ(file.operations[1].user, "");
  EXPECT_EQ(file.operations[2].operation, "Delete");
  EXPECT_EQ(file.operations[3].operation, "Close");
  EXPECT_TRUE(file.operations[3].isClose);
  // The first and last sighting span the first and last record times, kT0 to kT0 + 3.
  EXPECT_EQ(file.firstSeen, recordLocalTime(kT0));
  EXPECT_EQ(file.lastSeen, recordLocalTime(kT0 + 3));

  const AuditFileRecord& denied = record("/w/denied");
  ASSERT_EQ(denied.operations.size(), 1u);
  EXPECT_FALSE(denied.operations[0].success);
  EXPECT_TRUE(facts.openHandles().empty()) << "a failed open holds no handle";
}

TEST_F(FactsTest, CloseGoesToTheNewerOpenOfTheSameHandleAndAFailedCloseKeepsIt) {
  // Both opens hold 0x20. The failed close is recorded on the newer path and keeps both handles.
  // The successful close then removes only the newer one, so "/w/second" ends with open, failed
  // close and close, while "/w/first" keeps its open alone.
  feed(openRecord("/w/first", "0x20"));
  feed(openRecord("/w/second", "0x20"));
  feed(handleRecord(562, "0x20", false));  // failed: the handle stays open
  ASSERT_EQ(facts.openHandles().size(), 2u);
  feed(handleRecord(562, "0x20"));
  ASSERT_EQ(facts.openHandles().size(), 1u);
  EXPECT_EQ(facts.openHandles()[0].path, "/w/first");
  EXPECT_EQ(record("/w/second").operations.size(), 3u);
  EXPECT_FALSE(record("/w/second").operations[1].success);
  EXPECT_EQ(record("/w/first").operations.size(), 1u);
  // A handle nobody opened is ignored.
  feed(handleRecord(564, "0x99"));
  EXPECT_EQ(record("/w/first").operations.size(), 1u);
}

// After a prune the facts go on where they stopped: a kept path takes its
// new operations, a dropped one starts again, and the texts of operations
// stay readable once the caches that made them are gone.
TEST_F(FactsTest, OpensAfterAPruneFindWhatWasKept) {
  // The prune runs three days after kT0. "/w/old", opened and closed at kT0, goes with its
  // history. "/w/recent", opened a minute before the prune, stays with handle 0x31 still open.
  const uint32_t later = kT0 + 3 * 86400;
  feed(openRecord("/w/old", "0x30", true, kT0));
  feed(handleRecord(562, "0x30", true, kT0));
  feed(openRecord("/w/recent", "0x31", true, later - 60));
  facts.pruneAuditFacts(recordLocalTime(later));
  ASSERT_EQ(facts.records().size(), 1u);
  ASSERT_EQ(facts.openHandles().size(), 1u);

  // The close on 0x31 finds the kept handle, so "/w/recent" reaches three operations, while
  // "/w/old" starts a fresh history of one.
  feed(handleRecord(562, "0x31", true, later));
  feed(openRecord("/w/recent", "0x32", true, later));
  feed(openRecord("/w/old", "0x33", true, later));
  ASSERT_EQ(facts.records().size(), 2u);
  EXPECT_EQ(record("/w/recent").operations.size(), 3u);
  EXPECT_EQ(record("/w/old").operations.size(), 1u);
  // Both opens of "/w/recent" have the same text, and their descriptions are expected to share an
  // id although the first was built before the prune.
  EXPECT_EQ(record("/w/recent").operations[0].description.id(),
            record("/w/recent").operations[2].description.id());
  EXPECT_EQ(record("/w/recent").operations[0].account, "host1\\\\anna");
}

// Handle ids in hexadecimal must not all read as 0, which would hand every
// close and delete to the newest open.
TEST(HandleIds, DecimalAndHexadecimal) {
  static const struct {
    const char* text;
    uint32_t id;
  } kCases[] = {{"1234", 1234}, {"0x1f4", 500}, {"0X10", 16}, {"0x", 0}, {"?", 0}, {"", 0}};
  for (const auto& c : kCases) EXPECT_EQ(parseHandleId(c.text), c.id) << c.text;
}

TEST(AccessWords, InTableOrderWithoutTrailingCommas) {
  static const struct {
    const char* codes;
    const char* words;
  } kCases[] = {
      {"%%4417 %%4416", "ReadData (or List Directory), WriteData (or New File in directory)"},
      {"%%1537", "Delete"},
      {"%%1538 %%1541 %%4418 %%4419 %%4420 %%4423 %%4424",
       "Read_Control, Synchronize, AppendData (or New Subdirectory), Read Extended Attributes, "
       "Write Extended Attributes, Read Attributes, Write Attributes"},
      {"%%1539 %%4424", "Write_DAC, Write Attributes"},
      {"%%1540 %%4424", "Write_Owner, Write Attributes"},
      {"%%9999", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(accessMaskText(c.codes), c.words) << c.codes;
}

// An incomplete mapping reads the facts it lacks as absent: no string is
// read outside the record.
TEST(MappingGuard, IndexesOutsideTheStringsReadAsAbsent) {
  // With two strings, index 2 is already past the end; negative and far indexes also read as "?".
  const std::vector<std::string> strings = {"Security", "File"};
  static const int32_t kIndexes[] = {-1, 2, 30, 31, 1000, -5};
  for (int32_t i : kIndexes) EXPECT_EQ(mappedString(strings, i), "?") << i;
  EXPECT_EQ(mappedString(strings, 1), "File");

  EventLogMapping m;  // a missing file: every index -1
  // A default mapping counts as incomplete, the shipped one as complete.
  EXPECT_FALSE(m.complete());
  EXPECT_TRUE(shippedMapping().complete());
  // Only the object type and the file name are set. Index 31 lies outside the record's ten
  // strings, so the name reads "?".
  m.objectType = 1;
  m.fileName = 31;
  AuditFacts facts;
  SecurityRecord r = openRecord("/w/a", "1");
  facts.processSecurityRecord(m, r, "u");
  // The name reads "?", which the empty prefix lets in; nothing else breaks.
  ASSERT_NE(facts.find("?"), nullptr);
  EXPECT_EQ(facts.find("?")->operations[0].program, "?");
  // The unset program index reads "?", and the description then leaves out its ". Program" part.
  EXPECT_EQ(facts.find("?")->operations[0].description.find(". Program"), std::string::npos);
}

TEST(Mapping, FileDefaultsAndOffsets) {
  test::TempDir dir;
  // A missing file keeps the default ids 560, 562, 564 and 567, the object-server index 0 and the
  // image index -1.
  EventLogMapping missing = readEventLogMapping(dir.file("none.mapping"));
  EXPECT_EQ(missing.openId(), 560u);
  EXPECT_EQ(missing.closeId(), 562u);
  EXPECT_EQ(missing.deleteId(), 564u);
  EXPECT_EQ(missing.useId(), 567u);
  EXPECT_EQ(missing.security, 0);
  EXPECT_EQ(missing.image, -1);

  // Each section's addEventId moves that id: 560 + 4096 = 4656, 562 to 4658, 564 to 4660 and 567
  // to 4663. The other keys in a section set its indexes, so privileges under [567] sets
  // usePrivileges.
  test::writeFile(dir.file("new.mapping"),
                  "[560]\r\naddEventId=4096\r\nfileName=6\r\n[562]\r\naddEventId=4096\r\n"
                  "[564]\r\naddEventId=4096\r\n[567]\r\naddEventId=4096\r\nprivileges=9\r\n");
  EventLogMapping shifted = readEventLogMapping(dir.file("new.mapping"));
  EXPECT_EQ(shifted.openId(), 4656u);
  EXPECT_EQ(shifted.closeId(), 4658u);
  EXPECT_EQ(shifted.deleteId(), 4660u);
  EXPECT_EQ(shifted.useId(), 4663u);
  EXPECT_EQ(shifted.fileName, 6);
  EXPECT_EQ(shifted.usePrivileges, 9);

  AuditFacts facts;
  SecurityRecord r = openRecord("/w/a", "1");
  // Under the shifted mapping a 560 record matches no kind and adds nothing.
  facts.processSecurityRecord(shifted, r, "u");
  EXPECT_TRUE(facts.records().empty()) << "560 is not the open id of that mapping";
}

TEST(PathTranslation, ThroughThePrefix) {
  static const struct {
    const char* path;
    const char* prefix;
    const char* root;
    bool foldCase;
    const char* key;
  } kCases[] = {
      {"/mnt/data/sub/A.txt", "/srv/Shares/Data/", "/mnt/data/", true,
       "/srv/shares/data/sub/a.txt"},
      {"/mnt/data/sub/A.txt", "/srv/Shares/Data/", "/mnt/data/", false,
       "/srv/Shares/Data/sub/A.txt"},
      {"/mnt/data/Sub/a.txt", "", "/mnt/data/", true, "/mnt/data/sub/a.txt"},
      {"/mnt/data/Sub/a.txt", "", "/mnt/data/", false, "/mnt/data/Sub/a.txt"},
      {"/other/a.txt", "/srv/data/", "/mnt/data/", false, "/other/a.txt"},
      {"/mnt/database/a", "/srv/data/", "/mnt/data/", false, "/mnt/database/a"},
      {"/MNT/DATA/a", "/srv/data/", "/mnt/data/", true, "/mnt/data/a"},
      {"/mnt/data//sub/./x/../a.txt", "/srv/data/", "/mnt/data/", false, "/srv/data/sub/a.txt"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(translateEventPath(c.path, c.prefix, c.root, c.foldCase), c.key) << c.path;
  }
}

// Keys follow the file system's case: two files whose names differ in case
// alone have their own histories unless the file system takes them as one.
TEST(KeyRules, CaseFollowsTheFileSystem) {
  const EventLogMapping mapping = shippedMapping();
  // With folding, both Report names share one record and "/w/in/other.txt" passes the "/w/In"
  // prefix. Without folding they make two records, and "/w/in" is another folder.
  for (bool foldCase : {false, true}) {
    AuditFacts facts;
    facts.setKeyRules(AuditKeyRules{"/w/In", "", foldCase, {}});
    facts.processSecurityRecord(mapping, openRecord("/w/In/Report.txt", "0x1"), "anna");
    facts.processSecurityRecord(mapping, openRecord("/w/In/report.txt", "0x2"), "bob");
    facts.processSecurityRecord(mapping, openRecord("/w/in/other.txt", "0x3"), "bob");
    if (foldCase) {
      ASSERT_NE(facts.find("/w/in/report.txt"), nullptr);
      EXPECT_EQ(facts.find("/w/in/report.txt")->operations.size(), 2u);
      EXPECT_NE(facts.find("/w/in/other.txt"), nullptr);
    } else {
      ASSERT_NE(facts.find("/w/In/Report.txt"), nullptr);
      EXPECT_EQ(facts.find("/w/In/Report.txt")->operations.size(), 1u);
      EXPECT_EQ(facts.find("/w/In/Report.txt")->operations[0].user, "anna");
      ASSERT_NE(facts.find("/w/In/report.txt"), nullptr);
      EXPECT_EQ(facts.find("/w/In/report.txt")->operations[0].user, "bob");
      EXPECT_EQ(facts.find("/w/in/other.txt"), nullptr) << "another folder";
    }
  }
}

// A name through the watched folder's real path, or through a link to it,
// is kept under the name the events give.
TEST(KeyRules, NamesThroughTheRealPathOrALinkReachTheWatchedFolder) {
  const EventLogMapping mapping = shippedMapping();
  AuditFacts facts;
  std::vector<std::string> asked;
  // The watched folder is "/data/in" and its real path is "/srv/in". The lookup returns a name's
  // real path, or an empty string when it knows none.
  facts.setKeyRules(AuditKeyRules{"/data/in", "/srv/in", false, [&asked](std::string_view f) {
                                    asked.emplace_back(f);
                                    if (f == "/home/ann/in") return std::string("/srv/in");
                                    if (f == "/home/ann/in/sub") return std::string("/srv/in/sub");
                                    if (f == "/home/ann/inside") return std::string("/srv/inside");
                                    return std::string();
                                  }});
  static const struct {
    const char* name;
    const char* key;  // "" when outside
  } kCases[] = {
      {"/data/in/a.txt", "/data/in/a.txt"},
      {"/srv/in/b.txt", "/data/in/b.txt"},
      {"/srv/in/sub/c.txt", "/data/in/sub/c.txt"},
      {"/home/ann/in/d.txt", "/data/in/d.txt"},
      {"/home/ann/in/sub/e.txt", "/data/in/sub/e.txt"},
      {"/home/ann/inside/f.txt", ""},
      {"/srv/inside/g.txt", ""},
      {"/elsewhere/h.txt", ""},
  };
  uint32_t handle = 1;
  for (const auto& c : kCases) {
    facts.processSecurityRecord(mapping, openRecord(c.name, std::to_string(handle++)), "anna");
  }
  size_t kept = 0;
  for (const auto& c : kCases) {
    if (*c.key) {
      EXPECT_NE(facts.find(c.key), nullptr) << c.name;
      ++kept;
    }
  }
  // Every dropped name leaves no record, so the record count equals the number of expected keys.
  EXPECT_EQ(facts.records().size(), kept);
  // The watched folder's own names are never looked up.
  for (const std::string& f : asked) EXPECT_NE(f.rfind("/data/in", 0), 0u) << f;
}

// Where the newest write and delete of a path stand: what an event waits for.
TEST(KeyRules, WritesAndDeletesAreCounted) {
  const EventLogMapping mapping = shippedMapping();
  AuditFacts facts;
  facts.setKeyRules(AuditKeyRules{"/w", "", false, {}});
  SecurityRecord read = openRecord("/w/a", "0x1");
  // With %%4416 alone the open asks only to read.
  read.strings[9] = "%%4416";
  facts.processSecurityRecord(mapping, read, "u");
  ASSERT_NE(facts.find("/w/a"), nullptr);
  EXPECT_EQ(facts.find("/w/a")->lastWrite, 0u) << "a read is no write";
  facts.processSecurityRecord(mapping, openRecord("/w/a", "0x2", false), "u");
  EXPECT_EQ(facts.find("/w/a")->lastWrite, 0u) << "a failed open wrote nothing";
  facts.processSecurityRecord(mapping, openRecord("/w/a", "0x3"), "u");
  // Every record here has time kT0, yet a write open, a Write_DAC use and then a delete each set a
  // larger mark, so only the order of these marks counts.
  const uint64_t written = facts.find("/w/a")->lastWrite;
  EXPECT_GT(written, 0u);
  facts.processSecurityRecord(mapping, handleRecord(567, "0x3", true, kT0, "%%1539"), "u");
  EXPECT_GT(facts.find("/w/a")->lastWrite, written) << "a mode changed";
  EXPECT_EQ(facts.find("/w/a")->lastDelete, 0u);
  facts.processSecurityRecord(mapping, handleRecord(564, "0x3"), "u");
  EXPECT_GT(facts.find("/w/a")->lastDelete, facts.find("/w/a")->lastWrite);
}

// Pruning, with "now" given: recent files keep the first and the newest
// operations, old ones go or are cut back to their newest open.
TEST(Pruning, KeepsRecentFactsSmallAndDropsOldOnes) {
  const os::DateTime now = os::dateTimeFromLocal(2024, 5, 10, 12, 0, 0);
  const EventLogMapping mapping = shippedMapping();
  // Converts hours before now into a fractional day offset.
  auto at = [&now](double hoursAgo) { return os::addDays(now, -hoursAgo / 24.0); };
  // Operations start at the first sighting and lie 0.01 day (14.4 minutes) apart. Each handle
  // equals its index, and at most one operation is marked as an open.
  auto file = [&](double firstHoursAgo, double lastHoursAgo, size_t ops, int openAt) {
    AuditFileRecord f;
    f.firstSeen = at(firstHoursAgo);
    f.lastSeen = at(lastHoursAgo);
    for (size_t i = 0; i < ops; ++i) {
      AuditOperation op;
      op.time = at(firstHoursAgo - static_cast<double>(i) * 0.01);
      op.handle = static_cast<uint32_t>(i);
      op.isOpen = static_cast<int>(i) == openAt;
      f.operations.push_back(op);
    }
    return f;
  };
  static const struct {
    const char* what;
    double first, last;
    size_t ops;
    int openAt;
    bool kept;
    size_t left;
    uint32_t firstHandle;
    uint32_t secondHandle;
  } kCases[] = {
      {"recent, 30 operations", 2, 1, 30, 0, true, 20, 0, 11},
      {"recent, 25 operations", 2, 1, 25, 0, true, 25, 0, 1},
      {"old and unseen for 13 hours", 30, 13, 5, 0, false, 0, 0, 0},
      {"old, seen lately, few", 30, 1, 9, 3, true, 9, 0, 1},
      {"old, newest open at 12", 30, 1, 15, 12, true, 3, 12, 13},
      {"old, newest open first, 30", 30, 1, 30, 0, true, 20, 0, 11},
      {"old, no open, 30", 30, 1, 30, -1, true, 20, 10, 11},
      {"old, no open, 15", 30, 1, 15, -1, true, 15, 0, 1},
  };
  for (const auto& c : kCases) {
    AuditFacts facts;
    // The record through an open, so that its handle is tracked too.
    facts.processSecurityRecord(mapping, openRecord("/w/f", "0x7"), "u");
    // The const_cast swaps in the built history while tracked handle 0x7 stays, so the handle
    // count below follows whether the path is kept.
    const_cast<AuditFileRecord&>(*facts.find("/w/f")) = file(c.first, c.last, c.ops, c.openAt);
    facts.pruneAuditFacts(now);
    const AuditFileRecord* left = facts.find("/w/f");
    ASSERT_EQ(left != nullptr, c.kept) << c.what;
    // An open handle of a file no longer kept goes with it.
    EXPECT_EQ(facts.openHandles().size(), c.kept ? 1u : 0u) << c.what;
    if (!left) continue;
    ASSERT_EQ(left->operations.size(), c.left) << c.what;
    EXPECT_EQ(left->operations[0].handle, c.firstHandle) << c.what;
    EXPECT_EQ(left->operations[1].handle, c.secondHandle) << c.what;
    // The first sighting stays put while operation 0 survives; otherwise it moves to the time of
    // the oldest kept operation.
    EXPECT_EQ(left->firstSeen, c.firstHandle == 0 ? at(c.first) : left->operations[0].time)
        << c.what;
  }
}

}  // namespace
}  // namespace zt

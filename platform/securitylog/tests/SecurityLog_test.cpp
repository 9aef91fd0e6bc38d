/*
 * Checks the records that SecurityLog::open and read produce from audit.log files written by the
 * AuditLogWriter helpers in a temporary folder. Most tests append rendered calls, open a reader on
 * the folder and drain it with readAll, which calls read until it returns a nonzero code. They
 * then compare event ids, types, times, users and strings. Other tests cover buffer sizes and
 * recycle, events arriving in pieces or interleaved, the two-second wait driven by the test clock,
 * rotation, truncation and malformed lines. Two tests first check the fixture with ausearch.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "platform/os/system/Clock.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/LastError.h"
#include "platform/securitylog/SecurityLog.h"
#include "platform/securitylog/tests/AuditLogWriter.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace zt::securitylog {
namespace {

using testing::AuditSyscall;
namespace fs = std::filesystem;

// Event time of the fixtures; timeGenerated is checked against it.
constexpr int64_t kT0 = 1700000000;

class SecurityLogTest : public ::testing::Test {
 protected:
  // The file SecurityLog::open looks for in the folder it is given.
  std::string log() const { return dir.file("audit.log"); }

  // Uses EXPECT because gtest's ASSERT cannot be used in a function that returns a value; callers
  // ASSERT on the result.
  std::unique_ptr<SecurityLog> openLog() {
    auto opened = SecurityLog::open(dir.path().string());
    EXPECT_TRUE(opened) << os::lastError();
    return opened;
  }

  // Every record up to the end of the log, read with a roomy buffer.
  static std::vector<SecurityRecord> readAll(SecurityLog& reader, uint32_t& last,
                                             ReadDirection direction = ReadDirection::kForwards) {
    // read appends to out, so the loop gathers every batch. It stops at the first nonzero code,
    // which last keeps: for example kErrorHandleEof at the end of the log, or
    // kErrorEventLogFileChanged after a rotation.
    std::vector<SecurityRecord> out;
    size_t needed = 0;
    while ((last = reader.read(direction, 1 << 20, out, needed)) == 0) {
    }
    return out;
  }

  test::TempDir dir;
};

std::vector<uint32_t> idsOf(const std::vector<SecurityRecord>& records) {
  std::vector<uint32_t> ids;
  for (const auto& r : records) ids.push_back(r.eventId);
  return ids;
}

// The daemon's own search tool reads the fixture as the daemon's log: the
// same events, and the records the reader makes of each kind of call.
TEST_F(SecurityLogTest, EachCallBecomesTheRecordsWindowsWritesForIt) {
  // uid and auid 0 make the open's user root, and exit 5 is the descriptor the open returned.
  AuditSyscall create = testing::openCall("/w/new.txt", O_WRONLY | O_CREAT, true, 10, kT0);
  create.uid = 0;
  create.auid = 0;
  create.exitValue = 5;
  AuditSyscall denied = testing::failedOpenCall("/w/secret", O_RDONLY, 11, kT0 + 1);
  AuditSyscall removed = testing::unlinkCall("/w/old.txt", 12, kT0 + 2);
  AuditSyscall moved = testing::renameCall("/w/a.txt", "/w/b.txt", 13, kT0 + 3);
  AuditSyscall chmod = testing::chmodCall("/w/b.txt", 14, kT0 + 4);
  testing::appendAuditLog(log(), {create, denied, removed, moved, chmod});

  int status = -1;
  // -k selects events carrying the fixture's key, which the helpers set by default.
  const std::string found = testing::runAusearch(log(), status, {"-k", "zentorra"});
  ASSERT_EQ(status, 0) << "ausearch (scripts/setup-deps installs auditd) found nothing";
  const std::string written = test::readFile(log());
  // Equal newline counts mean ausearch printed as many lines as were written, and each serial's
  // stamp must appear.
  EXPECT_EQ(std::count(found.begin(), found.end(), '\n'),
            std::count(written.begin(), written.end(), '\n'));
  for (uint64_t serial = 10; serial <= 14; ++serial) {
    EXPECT_NE(found.find(":" + std::to_string(serial) + "): "), std::string::npos) << serial;
  }

  auto reader = openLog();
  ASSERT_TRUE(reader);
  uint32_t last = 0;
  const std::vector<SecurityRecord> records = readAll(*reader, last);
  EXPECT_EQ(last, os::kErrorHandleEof);
  // Each successful open gives an open record and a close, and the failed open gives only its open
  // record. Unlink, rename and chmod add a record between open and close, and the rename opens its
  // old and new names separately.
  EXPECT_THAT(idsOf(records), ::testing::ElementsAre(560, 562,         // create
                                                     560,              // denied
                                                     560, 564, 562,    // unlink
                                                     560, 564, 562,    // rename: old
                                                     560, 562,         // rename: new
                                                     560, 567, 562));  // chmod
  ASSERT_EQ(records.size(), 14u);
  // records[0] is the create's open: a success at kT0, the local computer since no node is set,
  // and user 0.
  const SecurityRecord& open = records[0];
  EXPECT_EQ(open.eventType, kAuditSuccess);
  EXPECT_EQ(open.timeGenerated, kT0);
  EXPECT_EQ(open.computer, os::computerName());
  EXPECT_TRUE(open.hasUser);
  EXPECT_EQ(open.userId, 0u);
  EXPECT_THAT(open.strings, ::testing::ElementsAre("Security", "File", "/w/new.txt", "0x10920005",
                                                   "/usr/bin/touch", os::computerName(), "root",
                                                   "-", "-", "%%4417"));
  // The close carries the open's handle.
  EXPECT_THAT(records[1].strings, ::testing::ElementsAre("Security", "0x10920005"));

  EXPECT_EQ(records[2].eventType, kAuditFailure);
  EXPECT_EQ(records[2].strings[strings::kObjectName], "/w/secret");
  EXPECT_EQ(records[2].strings[strings::kOpenAccesses], "%%4416");

  EXPECT_EQ(records[3].strings[strings::kObjectName], "/w/old.txt");
  EXPECT_EQ(records[3].strings[strings::kOpenAccesses], "%%1537");
  // The unlink's middle record refers to the handle that its own open record reported.
  EXPECT_EQ(records[4].strings[strings::kHandle], records[3].strings[strings::kOpenHandle]);

  EXPECT_EQ(records[6].strings[strings::kObjectName], "/w/a.txt");
  EXPECT_EQ(records[9].strings[strings::kObjectName], "/w/b.txt");
  EXPECT_EQ(records[9].strings[strings::kOpenAccesses], "%%4417");
  // The rename's old and new names each get a handle of their own.
  EXPECT_NE(records[9].strings[strings::kOpenHandle], records[6].strings[strings::kOpenHandle]);

  // The chmod's middle record likewise points at its open's handle.
  EXPECT_EQ(records[12].strings[strings::kHandle], records[11].strings[strings::kOpenHandle]);
  EXPECT_EQ(records[12].strings[strings::kUsedAccesses], "%%1539 %%4424");
}

// What one open says, whatever the way the daemon wrote it.
TEST_F(SecurityLogTest, OpensReadTheirFactsFromTheEvent) {
  // Each case writes one call into its own folder and expects just the open and close records. The
  // computer defaults to the local name, and the user is checked only when given.
  static const struct {
    const char* what;
    AuditSyscall call;
    const char* name;
    const char* accesses;
    const char* computer;
    const char* user;
  } kCases[] = {
      {"relative name joined with the folder",
       [] {
         // A relative name is joined with cwd: sub/a.txt under /w gives /w/sub/a.txt.
         auto c = testing::openCall("sub/a.txt", O_RDONLY, false, 1, kT0);
         c.cwd = "/w";
         return c;
       }(),
       "/w/sub/a.txt", "%%4416", nullptr, nullptr},
      {"name with a blank, a quote and a line break, in hexadecimal",
       testing::openCall("/w/a \"b\"\nc", O_RDWR | O_APPEND, false, 2, kT0), "/w/a \"b\"\nc",
       "%%4416 %%4417 %%4418", nullptr, nullptr},
      {"the node names the computer",
       [] {
         auto c = testing::openCall("/w/n.txt", O_WRONLY, false, 3, kT0);
         c.node = "fileserver";
         return c;
       }(),
       "/w/n.txt", "%%4417", "fileserver", nullptr},
      {"an unset audit user falls back to the user",
       [] {
         auto c = testing::openCall("/w/u.txt", O_RDONLY, false, 4, kT0);
         // auid -1 is written as unset, so the user comes from uid, here 0, shown as root.
         c.auid = -1;
         c.uid = 0;
         return c;
       }(),
       "/w/u.txt", "%%4416", nullptr, "root"},
      {"an unknown user shows its number",
       [] {
         auto c = testing::openCall("/w/x.txt", O_RDONLY, false, 5, kT0);
         c.auid = 3999999;
         c.uid = 3999999;
         return c;
       }(),
       "/w/x.txt", "%%4416", nullptr, "3999999"},
      {"the account that acted, and the login account where it is another",
       [] {
         // When auid and uid differ, both appear: uid 65534 as nobody, and the login auid 0 as
         // root.
         auto c = testing::openCall("/w/su.txt", O_RDONLY, false, 6, kT0);
         c.auid = 0;
         c.uid = 65534;
         return c;
       }(),
       "/w/su.txt", "%%4416", nullptr, "nobody (login root)"},
      {"names as the process gave them, made canonical",
       [] {
         // Joined with /w/in this is /w/in/./sub//../a.txt/. Dropping the dot, the doubled slash,
         // sub with its .., and the trailing slash leaves /w/in/a.txt.
         auto c = testing::openCall("./sub//../a.txt/", O_RDONLY, false, 7, kT0);
         c.cwd = "/w/in";
         return c;
       }(),
       "/w/in/a.txt", "%%4416", nullptr, nullptr},
      {"a full name with // and ..",
       testing::openCall("//w/./x/../../w//b.txt", O_RDONLY, false, 8, kT0), "/w/b.txt", "%%4416",
       nullptr, nullptr},
      {"openat2 reads its flags from its own record",
       [] {
         // openCall also puts the flags in a2; openat2Flags adds the OPENAT2 record that carries
         // them too.
         auto c = testing::openCall("/w/2.txt", O_WRONLY | O_APPEND, false, 9, kT0);
         c.syscall = "openat2";
         c.openat2Flags = O_WRONLY | O_APPEND;
         return c;
       }(),
       "/w/2.txt", "%%4417 %%4418", nullptr, nullptr},
  };
  for (const auto& c : kCases) {
    test::TempDir folder;
    testing::appendAuditLog(folder.file("audit.log"), {c.call});
    auto reader = SecurityLog::open(folder.path().string());
    ASSERT_TRUE(reader) << c.what;
    uint32_t last = 0;
    auto records = readAll(*reader, last);
    ASSERT_EQ(records.size(), 2u) << c.what;
    EXPECT_EQ(records[0].strings[strings::kObjectName], c.name) << c.what;
    EXPECT_EQ(records[0].strings[strings::kOpenAccesses], c.accesses) << c.what;
    EXPECT_EQ(records[0].computer, c.computer ? c.computer : os::computerName()) << c.what;
    if (c.user) {
      EXPECT_EQ(records[0].strings[strings::kLocalUser], c.user) << c.what;
    }
  }
}

// Whole records only, as many as fit; one that does not fit alone says how
// much it needs, and is given once the buffer is that large.
TEST_F(SecurityLogTest, ReadsWholeRecordsThatFitTheBuffer) {
  // A 4,500-character name makes its open record larger than the 4,096-byte reads below.
  const std::string longName = "/w/" + std::string(4500, 'n');
  testing::appendAuditLog(log(), {testing::openCall("/w/a", O_RDONLY, false, 1, kT0),
                                  testing::openCall(longName, O_RDONLY, false, 2, kT0)});
  auto reader = openLog();
  ASSERT_TRUE(reader);
  std::vector<SecurityRecord> out;
  size_t needed = 0;
  // A one-byte buffer fits no record, so nothing is given and needed reports what the first record
  // takes.
  ASSERT_EQ(reader->read(ReadDirection::kForwards, 1, out, needed), os::kErrorInsufficientBuffer);
  EXPECT_TRUE(out.empty());
  ASSERT_GT(needed, 1u);
  // needed is both the size passed in and an output, so this read may overwrite it.
  ASSERT_EQ(reader->read(ReadDirection::kForwards, needed, out, needed), 0u);
  ASSERT_EQ(out.size(), 1u);  // the open; its close would not fit beside it
  EXPECT_EQ(out[0].eventId, 560u);
  // The close fits in 4,096 bytes and is appended to out, which now holds two records.
  ASSERT_EQ(reader->read(ReadDirection::kForwards, 4096, out, needed), 0u);
  ASSERT_EQ(out.size(), 2u);
  // The long name's open does not fit in 4,096 bytes. The code is returned and also set as the
  // last error.
  EXPECT_EQ(reader->read(ReadDirection::kForwards, 4096, out, needed),
            os::kErrorInsufficientBuffer);
  EXPECT_GT(needed, 4500u);
  EXPECT_EQ(os::lastError(), os::kErrorInsufficientBuffer);
  ASSERT_EQ(reader->read(ReadDirection::kForwards, needed, out, needed), 0u);
  EXPECT_EQ(out.back().strings[strings::kObjectName], longName);
}

// A log of many chunks read in small batches, each batch given back before
// the next read: the records are those of one roomy read, none keeping a
// string of the record whose room it took.
TEST_F(SecurityLogTest, RecordsGivenBackServeLaterReadsUnchanged) {
  std::vector<AuditSyscall> calls;
  // Names cycle through 7 folders and 0 to 39 f's, and the time advances one second every 50
  // calls. For example, i = 8 opens /w/dir1/ffffffff and creates it, and i = 5 chmods
  // /w/dir5/fffff.
  for (uint64_t i = 0; i < 4000; ++i) {
    const std::string name = "/w/dir" + std::to_string(i % 7) + "/" + std::string(i % 40, 'f');
    const int64_t time = kT0 + static_cast<int64_t>(i / 50);
    switch (i % 4) {
      case 0:
        calls.push_back(testing::openCall(name, O_RDWR | O_APPEND, i % 8 == 0, i, time));
        break;
      case 1:
        calls.push_back(testing::chmodCall(name, i, time));
        break;
      case 2:
        calls.push_back(testing::renameCall(name, name + ".moved", i, time));
        break;
      default:
        calls.push_back(testing::failedOpenCall(name, O_RDONLY, i, time));
        break;
    }
  }
  testing::appendAuditLog(log(), calls);
  ASSERT_GT(fs::file_size(log()), 1u << 20);  // chunks of 256 KiB

  auto whole = openLog();
  ASSERT_TRUE(whole);
  uint32_t last = 0;
  const std::vector<SecurityRecord> expected = readAll(*whole, last);
  ASSERT_EQ(last, os::kErrorHandleEof);

  auto batched = openLog();
  ASSERT_TRUE(batched);
  std::vector<SecurityRecord> got, batch;
  size_t needed = 0;
  // Each 2,048-byte batch is copied out and handed back through recycle, which must leave batch
  // empty. Later reads run after storage has been handed back, and every record must still equal
  // the roomy read's.
  while ((last = batched->read(ReadDirection::kForwards, 2048, batch, needed)) == 0) {
    got.insert(got.end(), batch.begin(), batch.end());
    batched->recycle(batch);
    ASSERT_TRUE(batch.empty());
  }
  EXPECT_EQ(last, os::kErrorHandleEof);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const SecurityRecord& a = got[i];
    const SecurityRecord& b = expected[i];
    // One ASSERT over all fields stops at the first mismatch and prints both string lists.
    ASSERT_TRUE(a.eventId == b.eventId && a.eventType == b.eventType &&
                a.timeGenerated == b.timeGenerated && a.computer == b.computer &&
                a.hasUser == b.hasUser && a.userId == b.userId && a.strings == b.strings)
        << "record " << i << ": " << ::testing::PrintToString(a.strings) << " against "
        << ::testing::PrintToString(b.strings);
  }
}

// The reader goes on where it stopped when the daemon appends; an event
// whose closing record has not come yet waits for it, or for one more read.
TEST_F(SecurityLogTest, ReadsWhatIsAppendedAndWaitsForWholeEvents) {
  testing::appendAuditLog(log(), {testing::openCall("/w/1", O_RDONLY, false, 1, kT0)});
  auto reader = openLog();
  ASSERT_TRUE(reader);
  uint32_t last = 0;
  EXPECT_EQ(readAll(*reader, last).size(), 2u);
  EXPECT_EQ(last, os::kErrorHandleEof);

  // The second open's lines are split before PROCTITLE, so the first append is a whole event
  // except for its closing record.
  const std::string lines = testing::auditLines(testing::openCall("/w/2", O_RDONLY, false, 2, kT0));
  const size_t pathEnd = lines.find("type=PROCTITLE");
  testing::appendAuditText(log(), lines.substr(0, pathEnd));
  EXPECT_TRUE(readAll(*reader, last).empty()) << "half an event was given";
  testing::appendAuditText(log(), lines.substr(pathEnd));
  auto second = readAll(*reader, last);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].strings[strings::kObjectName], "/w/2");

  // Without its closing record the event is given once the file has not
  // grown for two seconds; reads meanwhile wait, however often they come.
  int64_t now = 1000;
  // The seam clock, not the event stamps (all kT0), decides when a quiet file lets an open event
  // go.
  os::setClockForTesting([&now] { return os::Timestamp{now, 0}; });
  AuditSyscall bare = testing::openCall("/w/3", O_RDONLY, false, 3, kT0);
  std::string text = testing::auditLines(bare);
  text.erase(text.find("type=PROCTITLE"));
  // Only SYSCALL and CWD are appended now; the PATH lines come later.
  testing::appendAuditText(log(), text.substr(0, text.find("type=PATH")));
  EXPECT_TRUE(readAll(*reader, last).empty());
  now += 1;
  EXPECT_TRUE(readAll(*reader, last).empty());
  // Six seconds have passed since the first append, but appending now restarts the two-second
  // count.
  now += 5;
  testing::appendAuditText(log(), text.substr(text.find("type=PATH")));
  EXPECT_TRUE(readAll(*reader, last).empty()) << "the file grew: the wait starts again";
  now += 1;
  EXPECT_TRUE(readAll(*reader, last).empty());
  // Two seconds have passed since the PATH lines arrived, so the event is given without its
  // PROCTITLE.
  now += 1;
  auto third = readAll(*reader, last);
  // Reset before the ASSERT below, which would return early and leave the clock set.
  os::resetClockForTesting();
  ASSERT_EQ(third.size(), 2u);
  EXPECT_EQ(third[0].strings[strings::kObjectName], "/w/3");
}

// The lines of `calls` as writers working at once leave them: the events of
// each run of `writers` calls written a line of each in turn.
std::vector<std::string> interleavedLines(const std::vector<AuditSyscall>& calls, size_t writers) {
  std::vector<std::string> out;
  // With 9 calls and 4 writers, calls 0-3 interleave, then 4-7, then call 8 alone with its lines
  // unchanged.
  for (size_t first = 0; first < calls.size(); first += writers) {
    std::vector<std::vector<std::string>> events;
    for (size_t i = first; i < std::min(calls.size(), first + writers); ++i) {
      std::vector<std::string>& lines = events.emplace_back();
      const std::string text = testing::auditLines(calls[i]);
      for (size_t at = 0; at < text.size();) {
        // Relies on auditLines ending every line in a newline, so end lands just past it.
        const size_t end = text.find('\n', at) + 1;
        lines.push_back(text.substr(at, end - at));
        at = end;
      }
    }
    // Takes line n of each event in turn; events with fewer lines drop out, and the group ends
    // when none has a line n.
    for (size_t line = 0;; ++line) {
      bool any = false;
      for (const auto& lines : events) {
        if (line < lines.size()) {
          out.push_back(lines[line]);
          any = true;
        }
      }
      if (!any) break;
    }
  }
  return out;
}

// eventId, eventType, timeGenerated and userId joined by slashes, then each string after a bar, so
// a whole record compares as one string.
std::string describe(const SecurityRecord& r) {
  std::string text = std::to_string(r.eventId) + "/" + std::to_string(r.eventType) + "/" +
                     std::to_string(r.timeGenerated) + "/" + std::to_string(r.userId);
  for (const std::string& s : r.strings) text += "|" + s;
  return text;
}

std::vector<std::string> described(const std::vector<SecurityRecord>& records) {
  std::vector<std::string> out;
  for (const SecurityRecord& r : records) out.push_back(describe(r));
  return out;
}

// Events whose lines interleave are given whole wherever a read ends: the
// log cut at each line, read, then read on once the rest is written, gives
// the records of one read of the whole log.
TEST_F(SecurityLogTest, InterleavedEventsAreGivenWholeWhereverAReadEnds) {
  // Still: an event waits for its closing record however long the reads take.
  os::setClockForTesting([] { return os::Timestamp{kT0, 0}; });
  // Every third call is an unlink, a rename or a creating open, all at kT0.
  std::vector<AuditSyscall> calls;
  for (uint64_t i = 0; i < 9; ++i) {
    const std::string name = "/w/f" + std::to_string(i);
    if (i % 3 == 0) calls.push_back(testing::unlinkCall(name, 100 + i, kT0));
    if (i % 3 == 1) calls.push_back(testing::renameCall(name, name + ".new", 100 + i, kT0));
    if (i % 3 == 2)
      calls.push_back(testing::openCall(name, O_WRONLY | O_CREAT, true, 100 + i, kT0));
  }
  // Four writers: calls 0-3, 4-7 and 8 each form a group of interleaved lines.
  const std::vector<std::string> lines = interleavedLines(calls, 4);
  std::string whole;
  for (const std::string& line : lines) whole += line;
  testing::appendAuditText(log(), whole);
  uint32_t last = 0;
  auto reader = openLog();
  ASSERT_TRUE(reader);
  const std::vector<std::string> expected = described(readAll(*reader, last));
  // Three of each call: an unlink gives 3 records, a rename 5 and a creating open 2, so 30 in all.
  ASSERT_EQ(expected.size(), 3u * 3 + 3u * 5 + 3u * 2);  // unlink, rename, create

  // Each cut puts the first cut lines in a new log, reads them, appends the rest and reads on.
  // Since the clock never moves, events that are cut wait for their remaining lines instead of
  // being given early.
  for (size_t cut = 1; cut < lines.size(); ++cut) {
    test::TempDir folder;
    const std::string file = folder.file("audit.log");
    std::string head;
    for (size_t i = 0; i < cut; ++i) head += lines[i];
    testing::appendAuditText(file, head);
    auto cutReader = SecurityLog::open(folder.path().string());
    ASSERT_TRUE(cutReader);
    std::vector<SecurityRecord> got = readAll(*cutReader, last);
    testing::appendAuditText(file, whole.substr(head.size()));
    const std::vector<SecurityRecord> rest = readAll(*cutReader, last);
    got.insert(got.end(), rest.begin(), rest.end());
    ASSERT_EQ(described(got), expected) << "cut after line " << cut;
  }
  os::resetClockForTesting();
}

// Across the reader's chunks too: 4,000 deletes by eight writers at once,
// as many as the daemon's own search tool finds.
TEST_F(SecurityLogTest, EveryInterleavedDeleteOfALargeLogIsRead) {
  std::vector<AuditSyscall> calls;
  for (uint64_t i = 0; i < 4000; ++i) {
    // 4,000 unlinks across 100 folders, each file name unique by its index. Serials start at 1000,
    // the time advances one second every 400 calls, and there are eight pids.
    AuditSyscall c =
        testing::unlinkCall("/w/d" + std::to_string(i % 100) + "/file" + std::to_string(i) + ".txt",
                            1000 + i, kT0 + static_cast<int64_t>(i / 400));
    c.pid = 5000 + static_cast<uint32_t>(i % 8);
    calls.push_back(c);
  }
  std::string text;
  for (const std::string& line : interleavedLines(calls, 8)) text += line;
  testing::appendAuditText(log(), text);
  // More than 3 MiB, so the reader has to cross many of its chunks.
  ASSERT_GT(text.size(), 3u << 20);

  int status = -1;
  const std::string found = testing::runAusearch(log(), status);
  ASSERT_EQ(status, 0);
  std::set<std::string> stamps;
  // Collects each distinct stamp up to, but without, its closing parenthesis; 4,000 serials make
  // 4,000 stamps.
  for (size_t at = found.find("msg=audit("); at != std::string::npos;
       at = found.find("msg=audit(", at + 1)) {
    stamps.insert(found.substr(at, found.find(')', at) - at));
  }
  EXPECT_EQ(stamps.size(), 4000u);

  auto reader = openLog();
  ASSERT_TRUE(reader);
  uint32_t last = 0;
  size_t deletes = 0;
  std::set<std::string> names;
  // Each unlink yields one delete record and one open record naming its unique file, so both
  // counts must reach 4,000.
  for (const SecurityRecord& r : readAll(*reader, last)) {
    if (r.eventId == kEventObjectDeleted) ++deletes;
    if (r.eventId == kEventObjectOpen) names.insert(r.strings[strings::kObjectName]);
  }
  EXPECT_EQ(last, os::kErrorHandleEof);
  EXPECT_EQ(deletes, stamps.size());
  EXPECT_EQ(names.size(), 4000u);
}

// The daemon rotating its log under the reader changes the log; read again,
// it is one log from the rotated file on. A folder gone is a lost store.
TEST_F(SecurityLogTest, RotationChangesTheLogAndTheRotatedFilesReadOldestFirst) {
  testing::appendAuditLog(log(), {testing::openCall("/w/old", O_RDONLY, false, 1, kT0)});
  auto reader = openLog();
  ASSERT_TRUE(reader);
  uint32_t last = 0;
  readAll(*reader, last);
  // Renaming to audit.log.1 and writing a new audit.log rotates the log the way the daemon does.
  fs::rename(log(), log() + ".1");
  testing::appendAuditLog(log(), {testing::openCall("/w/new", O_RDONLY, false, 2, kT0 + 5)});
  std::vector<SecurityRecord> out;
  size_t needed = 0;
  // The reader already open reports the change rather than reading on into the new file.
  EXPECT_EQ(reader->read(ReadDirection::kForwards, 4096, out, needed), kErrorEventLogFileChanged);

  // A reopened reader starts at the rotated file: /w/old's open and close, then /w/new's.
  reader = openLog();
  ASSERT_TRUE(reader);
  auto records = readAll(*reader, last);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].strings[strings::kObjectName], "/w/old");
  EXPECT_EQ(records[2].strings[strings::kObjectName], "/w/new");

  // Backwards: the newest record first, across the files.
  auto back = openLog();
  ASSERT_TRUE(back);
  // Read backwards, the last record of the newest file, /w/new's close, comes first.
  auto reversed = readAll(*back, last, ReadDirection::kBackwards);
  ASSERT_EQ(reversed.size(), 4u);
  EXPECT_EQ(reversed[0].eventId, 562u);
  EXPECT_EQ(reversed[1].strings[strings::kObjectName], "/w/new");
  EXPECT_EQ(reversed[3].strings[strings::kObjectName], "/w/old");
  EXPECT_EQ(last, os::kErrorHandleEof);

  // Cut short is changed too.
  testing::appendAuditLog(log(), {testing::openCall("/w/more", O_RDONLY, false, 3, kT0)});
  readAll(*reader, last);
  // Truncating the current audit.log to 10 bytes after reading it through is also reported as a
  // change.
  fs::resize_file(log(), 10);
  EXPECT_EQ(reader->read(ReadDirection::kForwards, 4096, out, needed), kErrorEventLogFileChanged);

  // With the folder removed, the reader reports an invalid handle.
  fs::remove_all(dir.path());
  EXPECT_EQ(reader->read(ReadDirection::kForwards, 4096, out, needed), os::kErrorInvalidHandle);
}

TEST_F(SecurityLogTest, OpenFailsCleanlyAndOddLinesAreSkipped) {
  // A missing folder and a folder without audit.log fail with different errors.
  EXPECT_FALSE(SecurityLog::open(dir.file("none/audit")));
  EXPECT_EQ(os::lastError(), os::kErrorPathNotFound);
  EXPECT_FALSE(SecurityLog::open(dir.path().string()));  // no audit.log
  EXPECT_EQ(os::lastError(), os::kErrorFileNotFound);

  // Lines cut anywhere, bytes of another file, records of no system call:
  // nothing but the whole events comes out, and nothing crashes.
  const std::string good = testing::auditLines(testing::openCall("/w/ok", O_RDONLY, false, 9, kT0));
  // In order: text without a stamp, the good event's first line cut at 77 bytes, a record of no
  // system call, binary bytes before a cut PATH line, and a SYSCALL line with only some fields.
  std::string text = "garbage without a stamp\n";
  text += good.substr(0, 77) + "\n";
  text += "type=DAEMON_START msg=audit(1700000000.000:2): op=start ver=3.0.9 res=success\n";
  // The length is given so that the leading NUL byte is kept.
  text += std::string("\0\xff\x01type=PATH msg=audit(", 24) + "\n";
  text += "type=SYSCALL msg=audit(1700000000.000:3): arch=c000003e syscall=257 success=yes\n";
  text += good;
  // The daemon's default format adds names after a 0x1d byte on each line.
  std::string enriched =
      testing::auditLines(testing::openCall("/w/enriched", O_RDONLY, false, 10, kT0));
  for (size_t at = enriched.find('\n'); at != std::string::npos; at = enriched.find('\n', at + 1)) {
    const std::string names =
        "\x1d"
        "ARCH=x86_64 SYSCALL=openat AUID=\"root\" UID=\"root\"";
    // The names go in before each newline. at is then moved past them, so the next search starts
    // after this line's newline.
    enriched.insert(at, names);
    at += names.size();
  }
  text += enriched;
  testing::appendAuditText(log(), text);
  auto reader = openLog();
  ASSERT_TRUE(reader);
  uint32_t last = 0;
  auto records = readAll(*reader, last);
  EXPECT_EQ(last, os::kErrorHandleEof);
  // The good and enriched events end the log with an open and a close each. Any records before
  // them are not checked, so only the last four are tested by name.
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().eventId, 562u);
  ASSERT_GE(records.size(), 4u);
  EXPECT_EQ(records[records.size() - 4].strings[strings::kObjectName], "/w/ok");
  EXPECT_EQ(records[records.size() - 2].strings[strings::kObjectName], "/w/enriched");
}

}  // namespace
}  // namespace zt::securitylog

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/os/system/LastError.h"
#include "tests/probes/ProbeProcess.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/CurrentStateRecord.h"

namespace zt {
namespace {

using test::ProbeProcess;

// Another process that keeps the record's mutex holds its writer and readers up
// only for the bounded wait; each says what it left alone.
TEST(CurrentStateRecord, AHeldMutexHoldsAccessUpOnlySoLong) {
  const std::string task = test::uniqueObjectName("heldrecord");
  const std::string name = recordName(task, true);
  ProbeProcess holder({"block-lock", name, std::to_string(kRecordSize)});
  ASSERT_EQ(holder.readLine(), "locked");

  OwnedRecord record(150);
  bool global = false;
  ASSERT_TRUE(record.create(task, global));
  RecordIds ids;
  ids.run = 7;
  const std::string message = "FN - /data/a.txt";
  std::string said;
  {
    test::StandardErrorCapture capture;
    EXPECT_FALSE(record.write(ids, &message));
    EXPECT_FALSE(readRecordIds(name, ids, 150));
    std::string read;
    EXPECT_EQ(readRecordMessage(task, read, 150), RecordLookup::kError);
    said = capture.text();
  }
  const std::string line = "The current-state record " + name +
                           " stayed locked by another process for 150 ms; it was left alone\n";
  EXPECT_EQ(said, line + line + line);

  // Once the holder lets go, the record is written as usual.
  holder.closeInput();
  holder.wait();
  EXPECT_TRUE(record.write(ids, &message));
  std::string read;
  EXPECT_EQ(readRecordMessage(task, read), RecordLookup::kFound);
  EXPECT_EQ(read, message);
}

// A record (and its mutex) that another account made first under the task's
// name would keep a root task from ever starting: root puts its own in their
// place, which every later reader finds. The other account keeps only what it
// made, and cannot read the task's record.
TEST(CurrentStateRecord, ARecordOfAnotherAccountIsReplacedByRoot) {
  ZT_SKIP_UNLESS_ROOT("to run a peer under another account");
  const std::string task = test::uniqueObjectName("squatrecord");
  const std::string name = recordName(task, true);
  const std::string size = std::to_string(kRecordSize);
  ProbeProcess squatter({"--as-uid=65534", "block-create", name, size, "planted"});
  ASSERT_EQ(squatter.readLine(), "ready");

  OwnedRecord record;
  bool global = false;
  ASSERT_TRUE(record.create(task, global));
  RecordIds ids;
  ids.run = 42;
  const std::string message = "FN - /data/a.txt";
  ASSERT_TRUE(record.write(ids, &message));
  RecordIds read;
  ASSERT_TRUE(readRecordIds(name, read));
  EXPECT_EQ(read.run, 42);
  std::string text;
  EXPECT_EQ(readRecordMessage(task, text), RecordLookup::kFound);
  EXPECT_EQ(text, message);
  // Another process of the installation finds the task's record by its name:
  // its first byte is the run id's, 42 ("*").
  ProbeProcess reader({"block-read", name, size});
  EXPECT_EQ(reader.readLine(), "data *");
  ProbeProcess outsider({"--as-uid=65534", "block-read", name, size});
  EXPECT_EQ(outsider.readLine(), "open-failed 5");
}

}  // namespace
}  // namespace zt

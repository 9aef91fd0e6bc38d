/*
 * Builds database states for tests: one helper overwrites a table's last leaf page with a fixed
 * byte pattern, another adds a new run with many events, and ExclusivePeer keeps a sqlite3 child
 * holding an exclusive transaction until its marker file is removed.
 */
#include "ztSupport/tests/DatabaseFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/os/files/Files.h"
#include "platform/os/processes/Process.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {

// dbstat gives the highest-numbered leaf page; pages count from 1, so page 5 of 4096 bytes starts
// at offset 16384. Page 1 is excluded by the assertion. The pattern is deterministic, so the
// damage is the same on each run.
void damageLastLeafPage(const std::string& db, const std::string& table) {
  const std::string page = sqliteQuery(
      db, "select max(pageno) from dbstat where name = '" + table + "' and pagetype = 'leaf';");
  const std::string size = sqliteQuery(db, "pragma page_size;");
  const long pageNo = std::strtol(page.c_str(), nullptr, 10);
  const long pageSize = std::strtol(size.c_str(), nullptr, 10);
  ASSERT_GT(pageNo, 1) << page;
  ASSERT_GT(pageSize, 0) << size;
  std::fstream file(db, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((pageNo - 1) * pageSize);
  for (long i = 0; i < pageSize; ++i) file.put(static_cast<char>((i * 7919 + 13) & 0xFF));
  ASSERT_TRUE(file.good()) << db;
}

// Every event points at the run inserted just before (max id), and each has a distinct filename
// from i.
void addEvents(const std::string& db, int count) {
  sqliteQuery(db,
              "insert into ztruns (dtstart) values ('2020-01-01 00:00:00.000');"
              "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                  std::to_string(count) +
                  ") insert into ztevents (run_id, code, dtevent, filename) select "
                  "(select max(id) from ztruns), 'FN', '2020-01-01 00:00:00.000', "
                  "'/data/incoming/reports/file-' || i || '.txt' from n;");
}

}  // namespace zt::test

namespace zt::test {

// sqlite3 runs its arguments in order, so the marker appears only after "begin exclusive" (and
// `sql`) ran; waiting for it means the lock is held. The shell loop keeps the transaction open
// until the marker is gone.
ExclusivePeer::ExclusivePeer(std::string marker, const std::string& db, const std::string& sql)
    : marker_(std::move(marker)) {
  std::vector<std::string> argv = {"sqlite3", db, "begin exclusive;"};
  if (!sql.empty()) argv.push_back(sql);
  argv.push_back(".shell touch '" + marker_ + "'; while [ -e '" + marker_ +
                 "' ]; do sleep 0.02; done");
  argv.push_back("commit;");
  child_ = os::ChildProcess::start(argv, os::environmentWith({}));
  EXPECT_TRUE(child_);
  EXPECT_TRUE(eventually([&] { return os::pathExists(marker_); }))
      << "the peer did not take its lock";
}

ExclusivePeer::~ExclusivePeer() { release(); }

// Removing the marker ends the child's loop so it commits and exits. Resetting child_ makes the
// destructor's later call only try the removal again.
void ExclusivePeer::release() {
  os::removeFile(marker_);
  if (child_) child_->wait(os::kInfinite);
  child_.reset();
}

}  // namespace zt::test

#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/os/system/Clock.h"
#include "platform/os/system/DateTime.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TaskTree.h"
#include "tests/support/seams/TestClock.h"
#include "ztSupport/ztSupport.h"

namespace zt::test {

// A task of a temporary installation whose history database this process has
// open, as the host has it, under a test clock that starts at a fixed moment
// and is moved by hours. Ends the run, closes the database and gives the
// clock back when it goes away.
class OpenHistory {
 public:
  static constexpr int64_t kStart = 1718000000;  // 2024-06-10 06:13:20 UTC

  // The settings files as given; the task file is read by the open.
  explicit OpenHistory(const std::string& commonIni = "", const std::string& taskFile = "") {
    os::setClockForTesting([this] { return now_; });
    tree_.writeCommonIni(commonIni);
    tree_.writeTaskFile(taskFile);
    EXPECT_EQ(0, createDatabase(tree_.task().c_str()));
    closeDatabase();
    EXPECT_EQ(0, openDatabase(tree_.task().c_str()));
  }
  ~OpenHistory() {
    endRun();
    closeDatabase();
    os::resetClockForTesting();
  }
  OpenHistory(const OpenHistory&) = delete;
  OpenHistory& operator=(const OpenHistory&) = delete;

  // Sets the clock to the start plus `hours` (negative: before it).
  void at(double hours) { now_ = {kStart + static_cast<int64_t>(hours * 3600), 0}; }
  os::DateTime now() const { return os::dateTimeFromTimestamp(now_); }

  // What the sqlite3 tool reads once the open transaction is committed.
  std::string query(const std::string& sql) {
    pingTransaction();
    return sqliteQuery(tree_.database(), sql);
  }

  const TaskTree& tree() const { return tree_; }
  const char* task() const { return tree_.task().c_str(); }

 private:
  TaskTree tree_;
  os::Timestamp now_{kStart, 0};
};

}  // namespace zt::test

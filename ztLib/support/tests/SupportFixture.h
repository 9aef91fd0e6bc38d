#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"

namespace zt::test {

// A temporary installation whose task's history database is open with a run,
// for as long as the object lives. One per process at a time.
class TaskHistory {
 public:
  TaskHistory();
  ~TaskHistory();
  TaskHistory(const TaskHistory&) = delete;
  TaskHistory& operator=(const TaskHistory&) = delete;

  std::filesystem::path configDirectory() const { return installation_.cfg(); }
  int64_t run() const { return run_; }
  // What the sqlite3 tool prints for `sql` on the task's database (after committing
  // what the library holds), without the last line break; a failing query fails the
  // test.
  std::string query(const std::string& sql) const;

 private:
  TempInstallation installation_{"history", TempInstallation::Seam::kSet, "program"};
  int64_t run_ = -1;
};

}  // namespace zt::test

/*
 * TaskHistory sets up a throwaway task with its own history database. The constructor names the
 * task, creates its configuration folder and an installation folder holding newdatabase.sql and
 * the main ini, aims the executable path there, then creates the database and starts a run. The
 * destructor undoes these steps in reverse order, and query reads the database through an SQL
 * tool.
 */
#include "ztLib/tests/SupportFixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "platform/os/Executable.h"
#include "ztSupport/ztSupport.h"

namespace zt::test {

namespace fs = std::filesystem;

TaskHistory::TaskHistory() {
  static std::atomic<int> counter{0};
  // The process id plus a static counter keep names apart across parallel test processes and
  // across instances within one.
  task_ = "history" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  const fs::path inst = dir_.path() / "inst";
  fs::create_directories(configDirectory() / task_);
  fs::create_directories(inst);
  fs::copy_file(stageDir() / "newdatabase.sql", inst / "newdatabase.sql");
  writeFile(inst / "Zentorra.ini",
            "[Zentorra]\r\nconfigdirectory=" + configDirectory().string() + "\r\n");
  os::setExecutablePathForTesting((inst / "program").string());
  EXPECT_EQ(createDatabase(task_.c_str()), 0);
  run_ = newRun();
  EXPECT_GT(run_, 0);
}

TaskHistory::~TaskHistory() {
  enableMessages(0, 0);
  endRun();
  closeDatabase();
  os::setExecutablePathForTesting("");
}

std::string TaskHistory::query(const std::string& sql) const {
  // The library keeps a transaction open between pings; the tool sees what is committed.
  pingTransaction();
  return sqliteQuery((configDirectory() / task_ / "history.db").string(), sql);
}

}  // namespace zt::test

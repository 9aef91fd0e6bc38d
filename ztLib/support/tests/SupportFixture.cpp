#include "ztLib/support/tests/SupportFixture.h"

#include <gtest/gtest.h>

#include "ztSupport/ztSupport.h"

namespace zt::test {

TaskHistory::TaskHistory() {
  EXPECT_EQ(createDatabase(installation_.task().c_str()), 0);
  run_ = newRun();
  EXPECT_GT(run_, 0);
}

TaskHistory::~TaskHistory() {
  enableMessages(0, 0);
  endRun();
  closeDatabase();
}

std::string TaskHistory::query(const std::string& sql) const {
  // The library keeps a transaction open between pings; the tool sees what is committed.
  pingTransaction();
  return sqliteQuery(installation_.database(), sql);
}

}  // namespace zt::test

#include "host/HistoryLock.h"

#include <sqlite3.h>

namespace zt::host {

bool historyHeldElsewhere(const std::string& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  // No busy wait: only whether the lock can be had now.
  sqlite3_busy_timeout(db, 0);
  const int rc = sqlite3_exec(db, "begin exclusive transaction", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) sqlite3_exec(db, "rollback transaction", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  const int primary = rc & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

}  // namespace zt::host

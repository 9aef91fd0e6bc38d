#include "host/HistoryEcho.h"

#include <sqlite3.h>

#include "host/Terminal.h"

namespace zt::host {

namespace {

// Long texts are stored in parts; every part after the first begins so.
constexpr char kContinued[] = ".....";

int64_t maxRowid(sqlite3* db, const char* table) {
  sqlite3_stmt* st = nullptr;
  int64_t result = 0;
  const std::string sql = std::string("SELECT max(rowid) FROM ") + table;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    result = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return result;
}

std::string columnText(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

HistoryEcho::HistoryEcho(const std::string& database) {
  if (sqlite3_open_v2(database.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return;
  }
  // The task's own connection commits in a moment.
  sqlite3_busy_timeout(db_, 2000);
  lastRunMessage_ = maxRowid(db_, "ZTRUNMSG");
  lastAnnotation_ = maxRowid(db_, "ZTANNOT");
}

HistoryEcho::~HistoryEcho() { sqlite3_close(db_); }

void HistoryEcho::showNew() {
  if (!db_) return;
  static const char kSql[] =
      "SELECT 0, rowid, DTMESSAGE, LVL, MESSAGE, NULL FROM ZTRUNMSG WHERE rowid > ?1 "
      "UNION ALL "
      "SELECT 1, a.rowid, a.DTMESSAGE, a.LVL, a.MESSAGE, e.filename FROM ZTANNOT a "
      "LEFT JOIN ztevents e ON e.id = a.EVENTS_ID WHERE a.rowid > ?2 "
      "ORDER BY 3, 1, 2";
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, kSql, -1, &st, nullptr) != SQLITE_OK) return;
  sqlite3_bind_int64(st, 1, lastRunMessage_);
  sqlite3_bind_int64(st, 2, lastAnnotation_);
  std::string line;
  while (sqlite3_step(st) == SQLITE_ROW) {
    const bool annotation = sqlite3_column_int(st, 0) == 1;
    (annotation ? lastAnnotation_ : lastRunMessage_) = sqlite3_column_int64(st, 1);
    const std::string message = columnText(st, 4);
    if (!line.empty() && message.rfind(kContinued, 0) == 0) {
      line += message.substr(sizeof kContinued - 1);
      continue;
    }
    if (!line.empty()) showLine(line);
    const std::string about = annotation ? columnText(st, 5) : "run";
    line = "  [" + columnText(st, 3) + "] " + about + ": " + oneLine(message);
  }
  if (!line.empty()) showLine(line);
  sqlite3_finalize(st);
}

}  // namespace zt::host

#include "host/HistoryEcho.h"

#include <sqlite3.h>

#include <vector>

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

namespace {

// One message as shown, with the date text of its first part.
struct Shown {
  std::string date;
  std::string line;
};

// The messages of one table after `last` in the order they were stored (the
// date texts repeat within a second once more than a thousand were written in
// it, so only the row ids tell), their parts joined; `last` moves on to the
// last row read.
std::vector<Shown> newMessages(sqlite3* db, const char* sql, int64_t& last, bool annotation) {
  std::vector<Shown> shown;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return shown;
  sqlite3_bind_int64(st, 1, last);
  while (sqlite3_step(st) == SQLITE_ROW) {
    last = sqlite3_column_int64(st, 0);
    const std::string message = columnText(st, 3);
    if (!shown.empty() && message.rfind(kContinued, 0) == 0) {
      shown.back().line += message.substr(sizeof kContinued - 1);
      continue;
    }
    const std::string about = annotation ? columnText(st, 4) : "run";
    shown.push_back(
        {columnText(st, 1), "  [" + columnText(st, 2) + "] " + about + ": " + oneLine(message)});
  }
  sqlite3_finalize(st);
  return shown;
}

}  // namespace

void HistoryEcho::showNew() {
  if (!db_) return;
  static const char kRunMessages[] =
      "SELECT rowid, DTMESSAGE, LVL, MESSAGE FROM ZTRUNMSG WHERE rowid > ?1 ORDER BY rowid";
  static const char kAnnotations[] =
      "SELECT a.rowid, a.DTMESSAGE, a.LVL, a.MESSAGE, e.filename FROM ZTANNOT a "
      "LEFT JOIN ztevents e ON e.id = a.EVENTS_ID WHERE a.rowid > ?1 ORDER BY a.rowid";
  const auto runs = newMessages(db_, kRunMessages, lastRunMessage_, false);
  const auto annotations = newMessages(db_, kAnnotations, lastAnnotation_, true);
  // Each table keeps its own order; between them the dates decide, run
  // messages first.
  size_t r = 0, a = 0;
  while (r < runs.size() || a < annotations.size()) {
    const bool run =
        a == annotations.size() || (r < runs.size() && runs[r].date <= annotations[a].date);
    showLine(run ? runs[r++].line : annotations[a++].line);
  }
}

}  // namespace zt::host

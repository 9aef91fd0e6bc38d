#include "host/HistoryEcho.h"

#include <sqlite3.h>

#include <cstring>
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
  // Prepared once: the echo runs at every ping of a busy task.
  static const char kRunMessages[] =
      "SELECT rowid, DTMESSAGE, LVL, MESSAGE FROM ZTRUNMSG WHERE rowid > ?1 ORDER BY rowid";
  static const char kAnnotations[] =
      "SELECT a.rowid, a.DTMESSAGE, a.LVL, a.MESSAGE, e.filename FROM ZTANNOT a "
      "LEFT JOIN ztevents e ON e.id = a.EVENTS_ID WHERE a.rowid > ?1 ORDER BY a.rowid";
  sqlite3_prepare_v3(db_, kRunMessages, -1, SQLITE_PREPARE_PERSISTENT, &runMessages_, nullptr);
  sqlite3_prepare_v3(db_, kAnnotations, -1, SQLITE_PREPARE_PERSISTENT, &annotations_, nullptr);
}

HistoryEcho::~HistoryEcho() {
  sqlite3_finalize(runMessages_);
  sqlite3_finalize(annotations_);
  sqlite3_close(db_);
}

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
std::vector<Shown> newMessages(sqlite3_stmt* st, int64_t& last, bool annotation) {
  std::vector<Shown> shown;
  if (!st) return shown;
  sqlite3_bind_int64(st, 1, last);
  while (sqlite3_step(st) == SQLITE_ROW) {
    last = sqlite3_column_int64(st, 0);
    const char* message = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    if (!message) message = "";
    if (!shown.empty() && std::strncmp(message, kContinued, sizeof kContinued - 1) == 0) {
      shown.back().line += message + sizeof kContinued - 1;
      continue;
    }
    Shown& s = shown.emplace_back();
    s.date = columnText(st, 1);
    s.line = "  [";
    s.line += columnText(st, 2);
    s.line += "] ";
    s.line += annotation ? columnText(st, 4) : "run";
    s.line += ": ";
    s.line += oneLine(message);
  }
  // Reset, so that no read lock is held until the next call: the task's own
  // connection could not commit meanwhile.
  sqlite3_reset(st);
  return shown;
}

}  // namespace

void HistoryEcho::showNew() {
  if (!db_) return;
  auto runs = newMessages(runMessages_, lastRunMessage_, false);
  auto annotations = newMessages(annotations_, lastAnnotation_, true);
  // Each table keeps its own order; between them the dates decide, run
  // messages first.
  std::vector<std::string> lines;
  lines.reserve(runs.size() + annotations.size());
  size_t r = 0, a = 0;
  while (r < runs.size() || a < annotations.size()) {
    const bool run =
        a == annotations.size() || (r < runs.size() && runs[r].date <= annotations[a].date);
    lines.push_back(std::move(run ? runs[r++].line : annotations[a++].line));
  }
  showLines(lines);
}

}  // namespace zt::host

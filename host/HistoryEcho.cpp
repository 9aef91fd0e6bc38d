#include "host/HistoryEcho.h"

#include <sqlite3.h>

#include <cstring>
#include <vector>

#include "host/Terminal.h"
#include "platform/os/files/Files.h"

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

// The date text of row `rowid` of `table`; "" when there is none.
std::string dateOfRow(sqlite3* db, const char* table, int64_t rowid) {
  sqlite3_stmt* st = nullptr;
  std::string result;
  const std::string sql = std::string("SELECT DTMESSAGE FROM ") + table + " WHERE rowid = ?1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_int64(st, 1, rowid);
    if (sqlite3_step(st) == SQLITE_ROW) result = columnText(st, 0);
  }
  sqlite3_finalize(st);
  return result;
}

// The last row of `table` dated at or before `date`; 0 for no date.
int64_t rowidOfDate(sqlite3* db, const char* table, const std::string& date) {
  if (date.empty()) return 0;
  sqlite3_stmt* st = nullptr;
  int64_t result = 0;
  const std::string sql =
      std::string("SELECT ifnull(max(rowid), 0) FROM ") + table + " WHERE DTMESSAGE <= ?1";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, date.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) result = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  return result;
}

}  // namespace

HistoryEcho::HistoryEcho(const std::string& database) : path_(database) {
  if (!open()) return;
  lastRunMessage_ = maxRowid(db_, "ZTRUNMSG");
  lastAnnotation_ = maxRowid(db_, "ZTANNOT");
  lastRunMessageDate_ = dateOfRow(db_, "ZTRUNMSG", lastRunMessage_);
  lastAnnotationDate_ = dateOfRow(db_, "ZTANNOT", lastAnnotation_);
}

HistoryEcho::~HistoryEcho() { close(); }

bool HistoryEcho::open() {
  os::FileInfo st;
  if (!os::statPath(path_, st) ||
      sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db_);
    db_ = nullptr;
    return false;
  }
  device_ = st.device;
  inode_ = st.inode;
  // The task's own connection commits in a moment.
  sqlite3_busy_timeout(db_, 2000);
  // Prepared once: the echo runs at every ping of a busy task.
  static const char kRunMessages[] =
      "SELECT rowid, DTMESSAGE, LVL, MESSAGE FROM ZTRUNMSG WHERE rowid > ?1 ORDER BY rowid";
  static const char kAnnotations[] =
      "SELECT a.rowid, a.DTMESSAGE, a.LVL, a.MESSAGE, e.filename FROM ZTANNOT a "
      "LEFT JOIN ztevents e ON e.id = a.EVENTS_ID WHERE a.rowid > ?1 ORDER BY a.rowid";
  sqlite3_prepare_v3(db_, kRunMessages, -1, SQLITE_PREPARE_PERSISTENT, &runMessages_, nullptr);
  sqlite3_prepare_v3(db_, kAnnotations, -1, SQLITE_PREPARE_PERSISTENT, &annotations_, nullptr);
  return true;
}

void HistoryEcho::close() {
  sqlite3_finalize(runMessages_);
  sqlite3_finalize(annotations_);
  sqlite3_close(db_);
  runMessages_ = annotations_ = nullptr;
  db_ = nullptr;
}

// A repair during the run puts a new file in the history's place and keeps
// the damaged one under another name: read on, that one would have none of
// the notes and events made since. The new file holds the same rows in the
// same order, renumbered, so the dates of the last rows shown say where to
// go on.
void HistoryEcho::followReplacedFile() {
  if (!db_) return;
  os::FileInfo st;
  if (!os::statPath(path_, st) || (st.device == device_ && st.inode == inode_)) return;
  close();
  if (!open()) return;
  lastRunMessage_ = rowidOfDate(db_, "ZTRUNMSG", lastRunMessageDate_);
  lastAnnotation_ = rowidOfDate(db_, "ZTANNOT", lastAnnotationDate_);
}

namespace {

// One message as shown, with the date text of its first part.
struct Shown {
  std::string date;
  std::string line;
};

// Gives `take` the messages of one table after `last` in the order they were
// stored (the date texts repeat within a second once more than a thousand
// were written in it, so only the row ids tell), their parts joined; `last`
// and `lastDate` move on to the last row read.
template <typename Take>
void readMessages(sqlite3_stmt* st, int64_t& last, std::string& lastDate, bool annotation,
                  Take&& take) {
  if (!st) return;
  sqlite3_bind_int64(st, 1, last);
  Shown shown;
  bool have = false;
  while (sqlite3_step(st) == SQLITE_ROW) {
    last = sqlite3_column_int64(st, 0);
    lastDate = columnText(st, 1);
    const char* message = reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    if (!message) message = "";
    if (have && std::strncmp(message, kContinued, sizeof kContinued - 1) == 0) {
      shown.line += message + sizeof kContinued - 1;
      continue;
    }
    if (have) take(shown);
    have = true;
    shown.date = columnText(st, 1);
    shown.line = "  [";
    shown.line += columnText(st, 2);
    shown.line += "] ";
    shown.line += annotation ? columnText(st, 4) : "run";
    shown.line += ": ";
    shown.line += oneLine(message);
  }
  if (have) take(shown);
  // Reset, so that no read lock is held until the next call: the task's own
  // connection could not commit meanwhile.
  sqlite3_reset(st);
}

}  // namespace

void HistoryEcho::showNew() {
  followReplacedFile();
  if (!db_) return;
  std::vector<Shown> runs;
  readMessages(runMessages_, lastRunMessage_, lastRunMessageDate_, false,
               [&runs](const Shown& shown) { runs.push_back(shown); });
  // Each table keeps its own order; between them the dates decide, run
  // messages first. The text keeps its room from call to call.
  text_.clear();
  size_t r = 0;
  readMessages(annotations_, lastAnnotation_, lastAnnotationDate_, true, [&](const Shown& shown) {
    for (; r < runs.size() && runs[r].date <= shown.date; ++r) appendLine(text_, runs[r].line);
    appendLine(text_, shown.line);
  });
  for (; r < runs.size(); ++r) appendLine(text_, runs[r].line);
  showLines(text_);
  // Room for a few thousand lines is kept, not that of a rare flood.
  if (text_.capacity() > (4u << 20)) std::string().swap(text_);
}

bool HistoryEcho::missingEvents(const std::vector<int64_t>& ids, std::vector<int64_t>& missing) {
  missing.clear();
  followReplacedFile();
  if (!db_ || ids.empty()) return db_ != nullptr;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db_, "SELECT id FROM ztevents WHERE id BETWEEN ?1 AND ?2 ORDER BY id", -1,
                         &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return false;
  }
  sqlite3_bind_int64(st, 1, ids.front());
  sqlite3_bind_int64(st, 2, ids.back());
  size_t next = 0;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    const int64_t found = sqlite3_column_int64(st, 0);
    for (; next < ids.size() && ids[next] < found; ++next) missing.push_back(ids[next]);
    if (next < ids.size() && ids[next] == found) ++next;
  }
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) {
    missing.clear();
    return false;
  }
  for (; next < ids.size(); ++next) missing.push_back(ids[next]);
  return true;
}

}  // namespace zt::host

/*
 * Keeps a queue of file events in the ztsched table of the process's connection and serves it to C
 * callers. scheduleEvent adds a pending row or folds the event into the file's pending one.
 * getScheduledEvents copies out the earliest pending row that is already due, and
 * doneScheduledEvents marks rows done. A row is pending while processed is 'N'.
 * markScheduledEvents gives it another letter: 'Y' when handled, 'D' when a later deletion drops
 * it. With noHistory set, each export does nothing and returns 0.
 */
#include "ztSupport/ScheduleQueue.h"

#include <algorithm>
#include <cstring>

#include "platform/os/system/StandardError.h"
#include "ztLib/Text.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// These sizes match the buffers declared in getScheduledEvents and bound both the clearing and the
// copying into them.
constexpr size_t kDueSize = 101;
constexpr size_t kCodeSize = 16;
constexpr size_t kFileSize = 10006;
// Row ids per statement, well below SQLite's limit on parameters.
constexpr int kIdsPerStatement = 500;

bool isMergeable(const std::string& code) {
  return equalsNoCase(code, "FC") || equalsNoCase(code, "FD") || equalsNoCase(code, "FN");
}

bool isNewOrChanged(const std::string& code) {
  return equalsNoCase(code, "FN") || equalsNoCase(code, "FC");
}

int reportScheduleError(const CSQLiteException& e) {
  reportToEventLog(supportState().taskName, "database error: " + e.text(), true);
  os::writeStandardError(e.text() + "\n");
  return -1;
}

std::string textOrEmpty(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

void markScheduledEvents(const int64_t* ids, int count, const char* letter) {
  CSQLiteDatabase& db = supportState().db;
  // Example: 1200 ids run as statements of 500, 500 and 200 ids. Each batch size makes its own
  // statement text, so each is cached separately.
  for (int first = 0; first < count; first += kIdsPerStatement) {
    const int n = std::min(kIdsPerStatement, count - first);
    std::string marks;
    for (int i = 0; i < n; ++i) marks += i == 0 ? "?" : ",?";
    CSQLiteStatement* update = db.Prepare(
        "update ztsched set processed = ? where rowid in (" + marks + ") and processed = 'N'",
        true);
    update->BindText(1, letter);
    // Parameter 1 holds the letter, so the ids start at parameter 2.
    for (int i = 0; i < n; ++i) update->BindInt64(i + 2, ids[first + i]);
    update->Execute();
  }
}

// Returns true when the event needs no new row. It looks only at the first pending row found for
// the path. Returning false makes the caller insert the event.
bool mergeScheduledEvent(os::DateTime due, const std::string& code, const std::string& path) {
  SupportState& s = supportState();
  if (s.noHistory) return true;
  CSQLiteStatement* find = s.db.Prepare(
      "Select rowid, code from ztsched where filename = ?   and processed = 'N'", true);
  find->BindText(1, path);
  if (!find->FirstRow()) return false;
  const int64_t row = find->GetInt64(0);
  const std::string pending = find->GetText(1);
  // The cached lookup is reset here so that it does not stay mid-read while the update statements
  // run.
  find->Reset();
  if (equalsNoCase(code, "FD")) {
    // The file goes before its event was due: the event is dropped and the
    // deletion itself not queued.
    markScheduledEvents(&row, 1, "D");
    return true;
  }
  // Only a new or changed event on a file whose pending event is also new or changed is folded.
  // Example: pending FN with incoming FC gives no row. Pending FD with incoming FN is inserted.
  if (!isNewOrChanged(code) || !isNewOrChanged(pending)) return false;
  // Without mergeUpdates, the pending row keeps its earlier due time.
  if (s.mergeUpdates) {
    CSQLiteStatement* move = s.db.Prepare("update ztsched set dtdue = ? where rowid = ?", true);
    move->BindDateTime(1, due);
    move->BindInt64(2, row);
    move->Execute();
  }
  return true;
}

}  // namespace zt

using namespace zt;

extern "C" {

int scheduleEvent(const os::DateTime* due, const char* code, const char* path, const char* prevPath,
                  int merge) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return 0;
    HistoryAccess access;
    if (!s.db.IsOpen() || !due) return -1;
    const std::string eventCode = textOrEmpty(code);
    const std::string file = textOrEmpty(path);
    try {
      // Merging is tried only when the caller asks for it and the code is FC, FD or FN.
      if (merge && isMergeable(eventCode) && mergeScheduledEvent(*due, eventCode, file)) return 0;
      CSQLiteStatement* insert = s.db.Prepare(
          "insert into ztsched (dtdue, dtdet, code, filename, filenameori, processed) values "
          "(?,?,?,?,?, 'N')",
          true);
      insert->BindDateTime(1, *due);
      insert->BindNow(2);
      insert->BindText(3, eventCode);
      insert->BindText(4, file);
      if (prevPath) {
        insert->BindText(5, prevPath);
      } else {
        // A missing previous path is stored as NULL, and getScheduledEvents reads that back as
        // empty text.
        insert->BindNull(5);
      }
      insert->Execute();
      return 0;
    } catch (const CSQLiteException& e) {
      // SQLite errors are logged and give -1. Any other exception falls to the outer catch and
      // gives -1 without a report.
      return reportScheduleError(e);
    }
  } catch (...) {
    return -1;
  }
}

int getScheduledEvents(int64_t* ids, char due[101], char code[16], char file[10006],
                       char prev[10006]) {
  try {
    if (!ids || !due || !code || !file || !prev) return -1;
    SupportState& s = supportState();
    HistoryAccess access;
    // The buffers are cleared before any early return, so a result of 0 also leaves empty strings.
    std::memset(due, 0, kDueSize);
    std::memset(code, 0, kCodeSize);
    std::memset(file, 0, kFileSize);
    std::memset(prev, 0, kFileSize);
    if (s.noHistory) return 0;
    if (!s.db.IsOpen()) return -1;
    try {
      CSQLiteStatement* next = s.db.Prepare(
          "select rowid, dtdue, code, filename, filenameori from ztsched where processed = 'N'   "
          "and dtdue <= ? order by dtdue asc, rowid asc limit 1",
          true);
      next->BindNow(1);
      // 0 means no pending row is due yet. The row handed out stays pending, so the next call
      // returns it again until doneScheduledEvents marks it.
      if (!next->FirstRow()) return 0;
      ids[0] = next->GetInt64(0);
      copyToBuffer(next->GetText(1), due, kDueSize);
      copyToBuffer(next->GetText(2), code, kCodeSize);
      copyToBuffer(next->GetText(3), file, kFileSize);
      copyToBuffer(next->IsNull(4) ? std::string() : next->GetText(4), prev, kFileSize);
      next->Reset();
      return 1;
    } catch (const CSQLiteException& e) {
      return reportScheduleError(e);
    }
  } catch (...) {
    return -1;
  }
}

int doneScheduledEvents(const int64_t* ids, int count) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return 0;
    HistoryAccess access;
    if (!s.db.IsOpen()) return -1;
    // A count of zero or less succeeds before ids is checked, so ids may be null then.
    if (count <= 0) return 0;
    if (!ids) return -1;
    try {
      markScheduledEvents(ids, count, "Y");
      return 0;
    } catch (const CSQLiteException& e) {
      return reportScheduleError(e);
    }
  } catch (...) {
    return -1;
  }
}

}  // extern "C"

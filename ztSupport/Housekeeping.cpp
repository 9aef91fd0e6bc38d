#include "ztSupport/Housekeeping.h"

#include <algorithm>
#include <string>

#include "platform/os/system/Clock.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztSupport/FileAges.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/ProcessTransaction.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/TaskFolder.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr int kHoursKept[] = {1, 24, 48, 168, 336, 744};
constexpr int kDefaultHowLong = 2;
// Done and dropped schedule rows are kept at least this long.
constexpr double kScheduleDaysKept = 7.0;
constexpr double kVacuumEveryDays = 7.0;
constexpr int kCleanupSweeps = 20;
constexpr int64_t kNoRun = -1;

// A vacuum or analyse reads the whole file, so it is where damage shows.
// Only a damaged file is repaired: a busy or locked one is in use by another
// process and stays as it is, to be vacuumed another time.
void runMaintenance(const char* sql, const char* name) {
  SupportState& s = supportState();
  try {
    s.db.Exec(sql);
  } catch (const CSQLiteException& e) {
    os::writeStandardError(formatText(" ******************ex in %s: %s\n", name, e.text().c_str()));
    if (e.isDamage() && !reopenRepaired())
      os::writeStandardError(formatText("sqlerror in %s\n", name));
  }
}

bool vacuumDue(CSQLiteDatabase& db, os::DateTime now) {
  CSQLiteStatement* last = db.Prepare("select LASTVACUUM from HOUSEKEEPING", true);
  // Reset on every path: a statement left stepping makes the vacuum fail with
  // "SQL statements in progress".
  const bool never = !last->FirstRow() || last->IsNull(0) || last->GetText(0).empty();
  const os::DateTime when = never ? os::DateTime{} : last->GetDateTime(0);
  last->Reset();
  return never || os::dateTimeLinear(now) - os::dateTimeLinear(when) > kVacuumEveryDays;
}

void stampHousekeeping(CSQLiteDatabase& db, const char* column) {
  CSQLiteStatement* stamp =
      db.Prepare(std::string("update HOUSEKEEPING set ") + column + " = ?", true);
  stamp->BindNow(1);
  stamp->Execute();
}

void rollbackQuietly(CSQLiteDatabase& db) {
  try {
    if (db.IsOpen() && db.InTransaction()) db.Rollback();
  } catch (const CSQLiteException&) {
  }
}

// One step of the cleanup in an immediate transaction of its own.
template <typename Step>
void inOwnTransaction(CSQLiteDatabase& db, Step step) {
  beginOwnTransaction(db);
  step();
  db.Commit();
}

}  // namespace

// The statement that found the file damaged has marked it, so the open
// repairs it before it opens.
bool reopenRepaired() {
  SupportState& s = supportState();
  const std::string task = s.taskName;
  const std::string prefix = s.mappingPrefix;
  try {
    s.db.Close();
  } catch (const CSQLiteException&) {
  }
  if (openDatabase(task.c_str()) != 0) return false;
  s.mappingPrefix = prefix;
  return true;
}

int historyHours(int32_t howLong) {
  if (howLong < 0 || howLong >= static_cast<int32_t>(std::size(kHoursKept))) {
    howLong = kDefaultHowLong;
  }
  return kHoursKept[howLong];
}

void purgeHistory(bool quick) {
  SupportState& s = supportState();
  if (s.noHistory) return;
  HistoryAccess access;
  CSQLiteDatabase& db = s.db;
  if (!db.IsOpen()) return;
  const os::DateTime now = os::dateTimeNow();
  const os::DateTime limit = os::addDays(now, -historyHours(s.howLong) / 24.0);
  const int64_t run = getCurrentRun();

  // The messages, events and annotations of a deleted run go with it (the
  // schema's triggers).
  if (run == kNoRun) {
    CSQLiteStatement* runs = db.Prepare("delete from ZTRUNS where DTSTART < ?", true);
    runs->BindDateTime(1, limit);
    runs->Execute();
  } else {
    CSQLiteStatement* runs = db.Prepare("delete from ZTRUNS where DTSTART < ? and ID < ?", true);
    runs->BindDateTime(1, limit);
    runs->BindInt64(2, run);
    runs->Execute();
  }

  try {
    sweepFileAges(quick);
    const os::DateTime weekAgo = os::addDays(now, -kScheduleDaysKept);
    CSQLiteStatement* sched =
        db.Prepare("delete from ZTSCHED where DTDUE < ? and PROCESSED IN ('Y', 'D')", true);
    sched->BindDateTime(1, std::max(limit, weekAgo));
    sched->Execute();
  } catch (const CSQLiteException&) {
    // The rest of the purge does not depend on these rows.
  }

  if (quick && run != kNoRun) {
    CSQLiteStatement* messages = db.Prepare(
        "delete from ZTRUNMSG where RUN_ID = ? and DTMESSAGE < ? and DTMESSAGE > (select "
        "min(DTMESSAGE) from ZTRUNMSG where RUN_ID = ?)",
        true);
    messages->BindInt64(1, run);
    messages->BindDateTime(2, limit);
    messages->BindInt64(3, run);
    messages->Execute();
    CSQLiteStatement* events =
        db.Prepare("delete from ZTEVENTS where RUN_ID = ? and DTEVENT < ?", true);
    events->BindInt64(1, run);
    events->BindDateTime(2, limit);
    events->Execute();
  }

  stampHousekeeping(db, "LASTPURGE");
}

}  // namespace zt

using namespace zt;

extern "C" {

int purgeOldData(void) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return 0;
    HistoryAccess access;
    if (!s.db.IsOpen()) return -1;
    // A commit that another process's read keeps from happening leaves the
    // long transaction open: the purge would have rolled it back, and the
    // events since the last ping with it. It waits for the next ping instead.
    if (commitLongTransaction() != Committed::kDone && s.db.InTransaction()) return 0;
    try {
      // Nor does the purge itself wait for a reader: it is done another
      // time, and the events meanwhile never wait for it.
      CSQLiteDatabase::BusyLimit limit(s.db, 0);
      s.db.Begin(true);
      purgeHistory(false);
      s.db.Commit();
      if (vacuumDue(s.db, os::dateTimeNow())) {
        runMaintenance("vacuum", "vacuum");
        s.db.Begin(true);
        stampHousekeeping(s.db, "LASTVACUUM");
        s.db.Commit();
      }
      runMaintenance("analyze", "analyze");
    } catch (const CSQLiteException&) {
      rollbackQuietly(s.db);
    }
    // The long transaction between pings goes on.
    try {
      if (s.db.IsOpen()) s.db.Begin(false);
    } catch (const CSQLiteException&) {
    }
    return 0;
  } catch (...) {
    return -1;
  }
}

int cleanupHistory(const char* task) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return 0;
    if (!isSafeTaskName(task)) return -1;
    HistoryAccess access;
    CTaskConfig config;
    if (!config.Read(configDirectory() + task + ".config")) return -1;
    if (openDatabase(task) != 0) return -1;
    CSQLiteDatabase& db = s.db;
    try {
      inOwnTransaction(db, [&] {
        if (config.monitorMethod == 3 && config.fileAgeRemember) {
          for (int i = 0; i < kCleanupSweeps && sweepFileAges(false) > 0; ++i) {
          }
        } else {
          db.Exec("DELETE FROM FILEAGE");
        }
      });
      inOwnTransaction(db, [&] {
        db.Exec(config.scheduleMethod != 0 ? "delete from ZTSCHED where processed != 'N'"
                                           : "delete from ZTSCHED");
      });
      inOwnTransaction(db, [] { purgeHistory(true); });
    } catch (const CSQLiteException& e) {
      // Reported as a failure: the history is not what the caller asked for.
      os::writeStandardError("database error: " + e.text() + "\n");
      rollbackQuietly(db);
      closeDatabase();
      return -1;
    }
    try {
      db.Exec("vacuum");
      db.Exec("analyze");
    } catch (const CSQLiteException& e) {
      os::writeStandardError(formatText(" ******************ex in vac: %s\n", e.text().c_str()));
    }
    try {
      inOwnTransaction(db, [&] { stampHousekeeping(db, "LASTVACUUM"); });
    } catch (const CSQLiteException& e) {
      os::writeStandardError("database error: " + e.text() + "\n");
      rollbackQuietly(db);
    }
    closeDatabase();
    return 0;
  } catch (...) {
    return -1;
  }
}

}  // extern "C"

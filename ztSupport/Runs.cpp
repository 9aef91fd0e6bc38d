#include "ztSupport/Runs.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/la/Localisation.h"
#include "platform/os/ipc/Wait.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/MemMapFile.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztSupport/CurrentStateRecord.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/HostHelpers.h"
#include "ztSupport/Housekeeping.h"
#include "ztSupport/LastMessageLog.h"
#include "ztSupport/LastMessages.h"
#include "ztSupport/NoHistoryLog.h"
#include "ztSupport/ProcessTransaction.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr char kInsertRun[] = "insert into ztruns (dtstart) values (?)";
constexpr char kEndRun[] = "update ztruns set dtend = ? where id = ?";
constexpr char kLastEventIdUsed[] =
    "select max(ifnull((select seq from sqlite_sequence where name = 'ztevents'), 0), "
    "ifnull((select max(id) from ztevents), 0))";
constexpr char kSetEventSequence[] = "update sqlite_sequence set seq = ? where name = 'ztevents'";
constexpr char kAddEventSequence[] =
    "insert into sqlite_sequence (name, seq) values ('ztevents', ?)";
constexpr char kGiveBackEventIds[] =
    "update sqlite_sequence set seq = ? where name = 'ztevents' and seq = ?";
constexpr int64_t kNone = -1;
constexpr int64_t kQuickPurgeEvery = 1000;
// Event ids recorded as used at a time, ahead of being given.
constexpr int64_t kEventIdBlock = 1000;
// The longest endRun waits for another process's lock on the file.
constexpr int kEndRunWaitMs = 2000;

// Events stored since the last commit are lost when the process dies, but
// their ids went to plug-ins and may name files (a {eventnumber} target):
// given again, a later event would replace such a file. So ids come from a
// block that a commit of its own records as used (the table's sequence value)
// before the first of them goes out; a process after a crash starts above
// it. A clean endRun gives the unused rest back. Guarded by processLock().
struct EventIdBlock {
  sqlite3* connection = nullptr;  // of this file; another open reserves anew
  std::string file;
  int64_t next = 0;
  int64_t last = kNone;  // the block's last id; kNone: no block
};

EventIdBlock& eventIdBlock() {
  static EventIdBlock block;
  return block;
}

bool haveEventIds(const EventIdBlock& b, const CSQLiteDatabase& db) {
  return b.last != kNone && b.next <= b.last && b.connection == db.Handle() &&
         b.file == db.FileName();
}

// False, with no block, when the file has no sequence to record it in or a
// statement failed: the event then gets its id from SQLite as it always did.
bool reserveEventIds(CSQLiteDatabase& db, EventIdBlock& b) {
  b.last = kNone;
  try {
    CSQLiteStatement* used = db.Prepare(kLastEventIdUsed, false);
    if (!used->FirstRow()) return false;
    const int64_t first = used->GetInt64(0) + 1;
    db.Release(used);
    const int64_t last = first + kEventIdBlock - 1;
    CSQLiteStatement* set = db.Prepare(kSetEventSequence, false);
    set->BindInt64(1, last);
    if (set->Execute() == 0) {
      CSQLiteStatement* add = db.Prepare(kAddEventSequence, false);
      add->BindInt64(1, last);
      add->Execute();
    }
    // While another process holds the file the block stays in the open
    // transaction and is stored with the events that use it: events never
    // wait for a reader of the history.
    if (db.InTransaction() && commitProcessTransaction(commitWaitMs()) == Committed::kDone) {
      db.Begin(false);
    }
    b.connection = db.Handle();
    b.file = db.FileName();
    b.next = first;
    b.last = last;
    return true;
  } catch (const CSQLiteException&) {
    return false;
  }
}

// The ids of the block that no event got go back at a clean end, so that the
// next run goes on without a gap; not when another process reserved since.
void giveBackEventIds(CSQLiteDatabase& db) {
  EventIdBlock& b = eventIdBlock();
  if (b.last == kNone || b.connection != db.Handle() || b.file != db.FileName()) return;
  const int64_t last = b.last;
  b.last = kNone;
  // Kept when it fails: a gap, never an id given twice.
  try {
    CSQLiteStatement* back = db.Prepare(kGiveBackEventIds, false);
    back->BindInt64(1, b.next - 1);
    back->BindInt64(2, last);
    back->Execute();
  } catch (const CSQLiteException&) {
  }
}

// The process's view of its current run and event; -1 while unknown. Written by
// newRun, newEvent and endRun under the process lock, read by any thread.
std::atomic<int64_t> g_runId{kNone};
std::atomic<int64_t> g_eventId{kNone};
std::atomic<int64_t> g_ordinal{kNone};

// Guarded by processLock().
OwnedRecord& ownedRecord() {
  static OwnedRecord record;
  return record;
}

// A process that does not own the record learns the ids from it. Only caches that
// are still unknown are filled, so a value the owner stored meanwhile stays.
void fillFromRecord() {
  std::string prefix;
  {
    ProcessLockGuard lock(processLock());
    prefix = supportState().mappingPrefix;
  }
  RecordIds ids;
  if (!readRecordIds(prefix + "current", ids)) return;
  int64_t unknown = kNone;
  g_runId.compare_exchange_strong(unknown, ids.run);
  unknown = kNone;
  g_eventId.compare_exchange_strong(unknown, ids.event);
  unknown = kNone;
  g_ordinal.compare_exchange_strong(unknown, ids.ordinal);
}

int64_t cachedOrFilled(std::atomic<int64_t>& cache) {
  const int64_t value = cache.load();
  if (value != kNone) return value;
  fillFromRecord();
  return cache.load();
}

int64_t nextOrdinal() {
  const int64_t ordinal = g_ordinal.load();
  return ordinal == kNone ? 1 : ordinal + 1;
}

void reportDatabaseError(const std::string& text, bool toStandardError) {
  reportToEventLog(supportState().taskName, text, true);
  if (toStandardError) os::writeStandardError(text + "\n");
}

std::string textOrEmpty(const char* s) { return s ? std::string(s) : std::string(); }
bool given(const char* s) { return s && *s; }

int64_t storeRun(SupportState& st) {
  HistoryAccess access;
  CSQLiteDatabase& db = st.db;
  if (!db.IsOpen()) return kNone;
  try {
    // Commits a transaction still open from the last ping or purge first: after
    // endRun and a ping the long transaction is open again, and starting the
    // immediate one inside it would fail.
    beginOwnTransaction(db);
    CSQLiteStatement* insert = db.Prepare(kInsertRun, false);
    insert->BindNow(1);
    insert->Execute();
    const int64_t id = insert->LastRowId();
    {
      // A reader of the file keeps the run from being stored: said at once,
      // so that a host can wait for it (and hear a stop meanwhile).
      CSQLiteDatabase::BusyLimit limit(db, 0);
      db.Commit();
    }
    db.Begin(false);
    return id;
  } catch (const CSQLiteException& e) {
    // A commit refused (another process reads the file) leaves the row in the
    // open transaction, and the next start's begin would commit it as a run
    // of its own that never ends.
    try {
      if (db.InTransaction()) db.Rollback();
    } catch (const CSQLiteException&) {
    }
    // A file found damaged only by the run's row is repaired now, as an open
    // that finds the damage does, and the run stored in the repaired file:
    // else the run could not start before the next process opened the file.
    if (e.isDamage() && !st.repairTried && reopenRepaired()) return storeRun(st);
    reportDatabaseError(e.text(), true);
    // Told apart from other failures, so that a host can wait for the file.
    const int primary = e.code() & 0xFF;
    os::setLastError(primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? os::kErrorLockViolation
                                                                        : os::kErrorInvalidData);
    return kNone;
  }
}

int64_t storeEvent(SupportState& st, int64_t run, const char* code, const char* path,
                   const char* prevPath) {
  HistoryWriter& writer = historyWriter();
  HistoryRow row = writer.newRow();
  row.kind = HistoryRow::Kind::kEvent;
  row.run = run;
  row.code.assign(code ? code : "");
  row.when.assign(formatDateTimeText(os::dateTimeNow()));
  row.hasText = given(path);
  if (row.hasText) row.text.assign(path);
  row.hasExtra = given(prevPath);
  if (row.hasExtra) row.extra.assign(prevPath);
  EventIdBlock& block = eventIdBlock();
  // The common event: its id from the block at once, its row to the writer.
  if (!writer.storesInline() && haveEventIds(block, st.db)) {
    row.id = block.next++;
    const int64_t id = row.id;
    writer.post(std::move(row));
    return id;
  }
  try {
    HistoryAccess access;
    if (haveEventIds(block, st.db) || reserveEventIds(st.db, block)) {
      try {
        row.id = block.next;
        const int64_t id = storeHistoryRow(st.db, row);
        ++block.next;
        writer.noteInlineWrite(st.db);
        return id;
      } catch (const CSQLiteException&) {
        // Another writer of this file may hold the id: the next event
        // reserves above whatever is used, this one is stored as before.
        block.last = kNone;
      }
    }
    row.id = kNone;
    const int64_t id = storeHistoryRow(st.db, row);
    writer.noteInlineWrite(st.db);
    return id;
  } catch (const CSQLiteException& e) {
    reportDatabaseError("database error: " + e.text(), false);
    os::writeStandardError(e.text() + "\n");
    return kNone;
  }
}

}  // namespace

void signalMessageSet() {
  SupportState& st = supportState();
  if (st.messageEvent) st.messageEvent->set();
}

bool writeRecordMessage(const std::string& text) {
  OwnedRecord& record = ownedRecord();
  if (record.isOpen()) return record.write(text);
  const std::string& prefix = supportState().mappingPrefix;
  if (prefix.empty()) return false;
  return writeRecordMessageOnce(prefix + "current", text);
}

}  // namespace zt

using namespace zt;

extern "C" {

int64_t newRun(void) {
  try {
    ProcessLockGuard lock(processLock());
    SupportState& st = supportState();
    reportToEventLog(st.taskName, "Start run.", false);
    logLastMessage("Start run");

    int64_t id = kNone;
    if (st.noHistory) {
      id = minutesSince2013(os::clockNow());
      appendNoHistoryLine(st.taskName, "newRun", std::to_string(id));
    } else {
      id = storeRun(st);
      if (id == kNone) return kNone;
    }
    st.runOwned = true;
    g_runId = id;
    g_eventId = kNone;
    g_ordinal = kNone;

    bool global = false;
    OwnedRecord& record = ownedRecord();
    if (!record.create(st.taskName, global)) {
      const std::string plain = "ostrzt4_" + st.taskName + "_";
      os::writeStandardError("*** MapMemory (" + plain + "current): " + getLastErrorText() + "\n");
      return kNone;
    }
    st.mappingPrefix = std::string(global ? "Global\\" : "") + "ostrzt4_" + st.taskName + "_";
    const std::string empty;
    record.write(RecordIds{id, kNone, kNone}, &empty);
    return id;
  } catch (...) {
    return kNone;
  }
}

int64_t newEvent(const char* code, const char* path, const char* prevPath) {
  try {
    ProcessLockGuard lock(processLock());
    SupportState& st = supportState();
    clearCurrentSubtask();
    const int64_t run = getCurrentRun();
    if (run == kNone) {
      // The stored event-log text, kept as it always read.
      reportToEventLog(st.taskName, "geen current run", true);
      return kNone;
    }
    // File names may hold line breaks; the log lines of the event may not.
    std::string text = "Event " + textOrEmpty(code) + ": " + oneLine(textOrEmpty(path));
    if (given(prevPath)) text += " (" + oneLine(prevPath) + ")";
    logLastMessage(text);

    int64_t id = kNone;
    if (st.noHistory) {
      appendNoHistoryLine(st.taskName, text);
      const int64_t last = g_eventId.load();
      id = (last == kNone ? minutesSince2013(os::clockNow()) : last) + 1;
      g_ordinal = nextOrdinal();
      g_eventId = id;
    } else {
      id = storeEvent(st, run, code, path, prevPath);
      if (id == kNone) {
        // The event before stays current no longer: the notes of this one,
        // which is not stored, would go under that other file's event.
        g_eventId = kNone;
        OwnedRecord& record = ownedRecord();
        if (record.isOpen()) record.write(RecordIds{run, kNone, g_ordinal.load()}, nullptr);
        return kNone;
      }
      g_ordinal = nextOrdinal();
      g_eventId = id;
      if (id % kQuickPurgeEvery == 0) {
        // The event is stored whatever the purge meets; the next one tries again.
        try {
          purgeHistory(true);
        } catch (const CSQLiteException&) {
        }
      }
    }

    OwnedRecord& record = ownedRecord();
    if (record.isOpen()) {
      const std::string message = textOrEmpty(code) + " - " + textOrEmpty(path);
      if (record.write(RecordIds{run, id, g_ordinal.load()}, &message)) signalMessageSet();
    }
    return id;
  } catch (...) {
    return kNone;
  }
}

int endRun(void) {
  try {
    ProcessLockGuard lock(processLock());
    SupportState& st = supportState();
    const int64_t run = getCurrentRun();
    if (run == kNone) return -1;
    logLastMessage("End Run");
    if (st.noHistory) {
      appendNoHistoryLine(st.taskName, "endRun");
    } else {
      try {
        HistoryAccess access;
        // A stop waits a moment for another process's lock, never longer:
        // what cannot be recorded then is said by the close.
        CSQLiteDatabase::BusyLimit limit(st.db, kEndRunWaitMs);
        CSQLiteStatement* update = st.db.Prepare(kEndRun, false);
        update->BindNow(1);
        update->BindInt64(2, run);
        update->Execute();
        giveBackEventIds(st.db);
        if (st.db.InTransaction() && commitProcessTransaction(kEndRunWaitMs) == Committed::kHeld) {
          os::setLastError(os::kErrorLockViolation);
          return -1;
        }
      } catch (const CSQLiteException& e) {
        reportDatabaseError(e.text(), false);
        os::setLastError(e.isBusy() ? os::kErrorLockViolation : os::kErrorInvalidData);
        return -1;
      }
    }
    st.runOwned = false;
    g_runId = kNone;
    g_eventId = kNone;
    g_ordinal = kNone;
    OwnedRecord& record = ownedRecord();
    if (record.isOpen()) {
      const std::string empty;
      record.write(RecordIds{}, &empty);
      record.close();
    }
    reportToEventLog(st.taskName, "End run.", false);
    return 0;
  } catch (...) {
    return -1;
  }
}

int64_t getCurrentRun(void) {
  try {
    return cachedOrFilled(g_runId);
  } catch (...) {
    return kNone;
  }
}

int64_t getCurrentEventNumber(void) {
  try {
    return cachedOrFilled(g_eventId);
  } catch (...) {
    return kNone;
  }
}

int64_t getCurrentEventForRun(void) {
  try {
    return cachedOrFilled(g_ordinal);
  } catch (...) {
    return kNone;
  }
}

int getLastConfigMessage(const char* task, char out[256]) {
  try {
    if (!out) return 0;
    std::string message;
    switch (readRecordMessage(textOrEmpty(task), message)) {
      case RecordLookup::kNotRunning:
        message = LaGetStr("Task not running");
        break;
      case RecordLookup::kError:
        message = "Error checking";
        break;
      case RecordLookup::kFound:
        break;
    }
    copyToBuffer(message, out, kRecordMessageSize);
  } catch (...) {
  }
  return 0;
}

}  // extern "C"

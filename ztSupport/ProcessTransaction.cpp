#include "ztSupport/ProcessTransaction.h"

#include "platform/os/system/Clock.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Text.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/TaskFolder.h"

namespace zt {

void beginOwnTransaction(CSQLiteDatabase& db) {
  if (db.InTransaction()) db.Commit();
  db.Begin(true);
}

int commitWaitMs() {
  const SupportState& s = supportState();
  return s.runOwned || s.historyHeld ? 0 : -1;
}

Committed commitProcessTransaction(int waitMs) {
  SupportState& s = supportState();
  try {
    CSQLiteDatabase::BusyLimit limit(s.db, waitMs);
    s.db.Commit();
  } catch (const CSQLiteException& e) {
    // A commit refused for a lock leaves the transaction open (SQLite keeps
    // it, and what it holds, for the next try).
    if (!e.isBusy() || !s.db.InTransaction()) {
      // A transaction SQLite took back holds nothing to keep any more.
      if (!s.db.InTransaction()) {
        if (s.historyHeld.exchange(false)) s.db.SetBusyWait(-1);
        s.uncommittedEvents.clear();
      }
      throw;
    }
    if (!s.historyHeld.exchange(true)) {
      os::writeStandardError(formatText(
          "The history of %s is in use by another process: what is recorded is kept, and "
          "stored once it is free\n",
          s.taskName.c_str()));
    }
    // Meanwhile nothing waits for it: the pages of a transaction that grows
    // beyond the cache are not spilled into a file that is not free.
    s.db.SetBusyWait(0);
    return Committed::kHeld;
  }
  if (s.historyHeld.exchange(false)) {
    s.db.SetBusyWait(-1);
    os::writeStandardError(
        formatText("The history of %s is free again: the %zu events kept meanwhile are recorded\n",
                   s.taskName.c_str(), s.uncommittedEvents.size()));
  }
  s.uncommittedEvents.clear();
  const os::LocalTime now = os::toLocalTime(os::clockNow());
  s.lastCommitTime = formatText("%02i:%02i:%02i", now.hour, now.minute, now.second);
  return Committed::kDone;
}

void commitAtPing() {
  SupportState& s = supportState();
  const Committed committed = commitLongTransaction();
  // Tried again at the next ping; until then the sync point stays at the
  // last commit, so that a start after a crash gives again what the
  // history did not keep.
  if (committed == Committed::kHeld) return;
  // The sync point follows the commit: written before it, a crash in between
  // would leave one later than what the history holds.
  try {
    writeSyncPoint();
  } catch (...) {
  }
  try {
    s.db.Begin(false);
  } catch (const CSQLiteException&) {
  }
  // The ping's own statements do not count as SQL seen.
  s.sqlSeen = false;
}

Committed commitLongTransaction() {
  SupportState& s = supportState();
  // Once SQLite took a transaction back there is nothing to commit.
  const bool open = s.db.InTransaction();
  try {
    return commitProcessTransaction(commitWaitMs());
  } catch (const CSQLiteException& e) {
    if (open) {
      const std::string text = "database error: " + e.text();
      reportToEventLog(s.taskName, text, true);
      os::writeStandardError(text + "\n");
    }
    return Committed::kFailed;
  }
}

}  // namespace zt

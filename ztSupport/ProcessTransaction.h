#pragma once

#include "ztSupport/SQLiteDatabase.h"

namespace zt {

// The transactions of the process's connection to its history. All of these
// expect the caller to hold processLock().

// Commits a transaction that is still open (the long one between pings),
// then begins an immediate one: newRun needs a transaction of its own, also
// right after endRun and a ping. Throws CSQLiteException.
void beginOwnTransaction(CSQLiteDatabase& db);

// How long a commit of the process's connection may wait for another
// process's lock: not at all while this process's run is current, or once
// the file was found held, so that neither the events nor a stop wait for a
// reader of the history; -1 (the usual busy rule) otherwise.
int commitWaitMs();

enum class Committed { kDone, kHeld, kFailed };
// Commits the process's open transaction, waiting at most `waitMs` for
// another process's lock (-1: the usual busy rule). kHeld: another process
// holds the file; the transaction stays open with all it holds, and the next
// commit tries again. Says when the history becomes held and when it is
// free again. Throws CSQLiteException when the commit fails otherwise.
Committed commitProcessTransaction(int waitMs);

// Commits the process's long transaction between pings, waiting as
// commitWaitMs says. A commit that fails is said (event log and standard
// error): on a full disk SQLite takes back all the transaction held. One
// that another process's lock refused is kHeld, and kept.
Committed commitLongTransaction();
// A ping's work: the commit, the sync point, a new deferred transaction, SQL
// seen cleared; while the history is held only the try at the commit. The
// caller uses the connection alone.
void commitAtPing();

}  // namespace zt

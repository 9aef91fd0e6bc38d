#pragma once

#include <string>

#include "ztSupport/SQLiteDatabase.h"

namespace zt {

// Helpers the exports of the library share. All of them expect the caller to
// hold processLock() where they touch the state.

// A task name that may become part of a path: not null or empty, no "/", not
// "." or "..". Every export that makes a path of a task name refuses others
// (with the result it gives for a missing database).
bool isSafeTaskName(const char* task);

// Sets the install directory and the path of "Zentorra.ini" anew.
void refreshInstallPaths();

// The configuration directory (trailing "/", or "" when none is configured).
std::string configDirectory();

// configDirectory() + task + "/".
std::string taskDirectory(const std::string& task);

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

// Closes the database and opens it again, repairing it first when a
// statement found it damaged (at most once per process). False when it
// could not be opened. The session keeps its mapping prefix: a run that is
// going on keeps its current-state record.
bool reopenRepaired();

// Writes to standard error; a closed standard error never kills the host.
void writeStandardError(const std::string& text);

}  // namespace zt

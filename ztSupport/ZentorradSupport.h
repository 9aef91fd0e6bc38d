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

// Commits the process's long transaction between pings. A commit that fails
// is said (event log and standard error): on a full disk SQLite takes back all
// the transaction held; while another process reads the file, it stays open.
// False when the commit failed.
bool commitLongTransaction();
// A ping's work: the sync point, the commit, a new deferred transaction, SQL
// seen cleared. The caller uses the connection alone.
void commitAtPing();

// Writes to standard error; a closed standard error never kills the host.
void writeStandardError(const std::string& text);

}  // namespace zt

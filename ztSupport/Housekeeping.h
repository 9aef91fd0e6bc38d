#pragma once

#include <cstdint>

namespace zt {

// Housekeeping of the history database: old runs, events, messages and
// schedule rows are purged, and the file is vacuumed and analysed. The
// exports (purgeOldData, cleanupHistory) are declared in ztSupport.h.

// The hours of history kept for a "common.ini" [history] howlong value: an
// index into 1, 24, 48, 168, 336, 744; any other value means the default
// index 2 (48 hours).
int historyHours(int32_t howLong);

// Removes rows older than the history age inside the caller's transaction
// and process lock; quick: also the old messages (but the first) and events
// of the current run. Nothing in no-history mode or without a database.
// Throws CSQLiteException.
void purgeHistory(bool quick);

// Closes the database and opens it again, repairing it first when a
// statement found it damaged (at most once per process). False when it
// could not be opened. The session keeps its mapping prefix: a run that is
// going on keeps its current-state record.
bool reopenRepaired();

}  // namespace zt

#pragma once

#include <cstdint>
#include <string>

#include "platform/os/system/DateTime.h"

namespace zt {

// The task's schedule queue (table ztsched): events queued for later, handed
// to the host once due, then marked "Y" (done) or "D" (dropped: the file was
// deleted first). The exports (scheduleEvent, getScheduledEvents,
// doneScheduledEvents) are declared in ztSupport.h. Callers hold the process
// lock; both helpers throw CSQLiteException.

// Sets `letter` on those of the rows that are still pending ("N").
void markScheduledEvents(const int64_t* ids, int count, const char* letter);

// Folds a new "FC", "FD" or "FN" event into the file's pending one: a
// deletion drops it, a new or changed file leaves it (moved to the new due
// time when the task's mergeUpdatesTimestamp is set). False when nothing is
// pending that it could be folded into.
bool mergeScheduledEvent(os::DateTime due, const std::string& code, const std::string& path);

}  // namespace zt

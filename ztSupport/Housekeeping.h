#pragma once

namespace zt {

// Housekeeping of the history database.

// Removes old rows inside the caller's transaction and process lock; quick:
// also the old messages and events of the current run. Not built yet: it does
// nothing until the history purge is.
void purgeHistory(bool quick);

}  // namespace zt

#pragma once

#include <string>

namespace zt::host {

// Whether another process holds a lock on the history file `database` (a
// reader inside a transaction, or a writer), which keeps this host from
// committing: a try at the exclusive lock that does not wait and is given
// back at once. False when the file is missing or cannot be opened. Call it
// only while this process's own connection holds no lock.
bool historyHeldElsewhere(const std::string& database);

}  // namespace zt::host

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zt::host {

using SystemTime = std::chrono::system_clock::time_point;

// The host's sync point of a run, which it keeps in a file of the task's
// folder as it goes: everything the task saw change before `at` was handled
// by then. A start after a run that did not end gives again, as new, every
// file changed since.
struct SyncPoint {
  int64_t run = -1;
  SystemTime at;
  // The run stopped as asked, though its end may not be in the history.
  bool stopped = false;
};

// Puts `point` into `path` whole (a reader sees the old one or the new one);
// false when it cannot be written.
bool writeSyncPoint(const std::string& path, const SyncPoint& point);
// False when there is none or it cannot be read as one.
bool readSyncPoint(const std::string& path, SyncPoint& point);

// Whether the last run in the history `database` has no end and did not stop
// as asked (power loss, SIGKILL): then `since` is its sync point from
// `syncPointFile`, or, when that run left none, the earlier of its start and
// the sync point of the run before it. False when there is no such run, or no
// history to tell.
bool findUnfinishedRun(const std::string& database, const std::string& syncPointFile,
                       SystemTime& since);

}  // namespace zt::host

#pragma once

#include <cstdint>
#include <string>

#include "platform/os/system/Clock.h"

namespace zt {

// The daily text log that stands in for the history database in no-history mode:
// configuration directory + task + "/history_%Y%m%d.log", one line per run, event
// or annotation. Called under the process-wide lock.

// Whole minutes of local time from 2013-01-01 01:01:01 to `now`: the run and event
// ids of no-history mode.
int64_t minutesSince2013(os::Timestamp now);

// Appends "%H%M%S: " + text (+ " " + second when not empty) + CR LF to today's log
// of `task`. Before the day's file is made, the logs of the days 7 to 16 before
// today are deleted. False when the task name cannot name a folder or the file
// cannot be written.
bool appendNoHistoryLine(const std::string& task, const std::string& text,
                         const std::string& second = std::string());

}  // namespace zt

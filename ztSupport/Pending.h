#pragma once

#include <string>

namespace zt {

// Steps the database code calls into that belong to annotations, the event
// log, the last-message log and housekeeping. Until those are built they do
// nothing; they are internal, not exports.

// The event log under the source "Zentorra:" + task (writeEventLog's work).
void reportToEventLog(const std::string& task, const std::string& text, bool isError);

// Stores `text` for the current run at `level` (annotateRun's work); 0 or -1.
int annotateRunText(int level, const std::string& text, const char* srcFile, int line);

// Adds a text to the task's last-message log.
void logLastMessage(const std::string& text);

// Removes old rows inside the caller's transaction and process lock; quick:
// also the old messages and events of the current run.
void purgeHistory(bool quick);

}  // namespace zt

#pragma once

#include <string>

namespace zt {

// Runs, events and the owner's side of the current-state record; the exports
// (newRun, newEvent, endRun, getCurrent*, getLastConfigMessage) are declared in
// ztSupport.h. The run, event and ordinal caches are atomic: plug-in threads ask
// for them while the host thread starts events.

// Sets "eventMessageIsSet" after a write of the record's message. Caller holds
// the process-wide lock.
void signalMessageSet();

// Sets the message of the task's current-state record to at most 255 bytes of
// `text`: through the record this process owns, else through the record of the
// mapping prefix opened for this one write. False when there is none. Caller
// holds the process-wide lock.
bool writeRecordMessage(const std::string& text);

}  // namespace zt

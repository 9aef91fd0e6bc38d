#pragma once

namespace zt {

// Runs, events and the owner's side of the current-state record; the exports
// (newRun, newEvent, endRun, getCurrent*, getLastConfigMessage) are declared in
// ztSupport.h. The run, event and ordinal caches are atomic: plug-in threads ask
// for them while the host thread starts events.

// Sets "eventMessageIsSet" after a write of the record's message. Caller holds
// the process-wide lock.
void signalMessageSet();

}  // namespace zt

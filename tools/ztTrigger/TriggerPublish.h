#pragma once

#include <string>

namespace zt::trigger {

// Publishing an event list to a task: its trigger folder holds at most one
// "trigger.txt", which the host reads and removes; "trigger.lck" is a list on
// its way there.

// Whether "trigger.txt" or "trigger.lck" is in the folder.
bool triggerPending(const std::string& triggerDir);

// Copies the list to "trigger.lck" and renames that to "trigger.txt", neither
// ever over an existing file, so the host sees the list whole and a pending
// one is never lost. False when nothing was published; then nothing of this
// call is left behind.
bool publishTrigger(const std::string& list, const std::string& triggerDir);

}  // namespace zt::trigger

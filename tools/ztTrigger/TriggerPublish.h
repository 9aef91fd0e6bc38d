#pragma once

#include <string>

namespace zt::trigger {

// Publishing an event list to a task: its trigger folder holds at most one
// "trigger.txt", which the host reads and removes. "trigger.lck" is held
// (flock) by the tool that is publishing one; a lock file whose holder is gone
// (killed mid-way) is taken over, so it never blocks the task for good.

enum class Publish {
  kPublished,
  // A list is still pending, or another tool is publishing one.
  kPending,
  kFailed,
};

// Copies the list byte for byte to the trigger folder `triggerDir` as
// "trigger.txt", which appears whole under its name and never replaces a
// pending one. The folder must be a real folder, not a symbolic link. On
// kFailed `error` says why ("" when the list or folder simply is not there);
// nothing of this call is left behind then.
Publish publishTrigger(const std::string& list, const std::string& triggerDir, std::string& error);

}  // namespace zt::trigger

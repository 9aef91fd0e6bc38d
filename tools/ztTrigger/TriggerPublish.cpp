#include "tools/ztTrigger/TriggerPublish.h"

#include "platform/os/FileOperations.h"
#include "platform/os/Files.h"

namespace zt::trigger {

namespace {

std::string lockPath(const std::string& dir) { return dir + "/trigger.lck"; }
std::string listPath(const std::string& dir) { return dir + "/trigger.txt"; }

}  // namespace

bool triggerPending(const std::string& triggerDir) {
  return os::pathExists(listPath(triggerDir)) || os::pathExists(lockPath(triggerDir));
}

bool publishTrigger(const std::string& list, const std::string& triggerDir) {
  os::CopyOptions copy;
  copy.replaceExisting = false;
  // The copy is written under a temporary name and appears as "trigger.lck"
  // only when complete; a failed one leaves nothing.
  if (!os::copyFile(list, lockPath(triggerDir), copy)) return false;
  if (os::moveFileNoReplace(lockPath(triggerDir), listPath(triggerDir))) return true;
  // Another caller's list came first: ours must not block the task.
  os::removeFile(lockPath(triggerDir));
  return false;
}

}  // namespace zt::trigger

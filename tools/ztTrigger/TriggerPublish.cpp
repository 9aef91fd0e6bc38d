#include "tools/ztTrigger/TriggerPublish.h"

#include <memory>

#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/LockFile.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "ztLib/SystemError.h"

namespace zt::trigger {

namespace {

constexpr char kLockName[] = "trigger.lck";
constexpr char kListName[] = "trigger.txt";

Publish failed(std::string& error, const std::string& text) {
  error = text;
  return Publish::kFailed;
}

}  // namespace

Publish publishTrigger(const std::string& list, const std::string& triggerDir, std::string& error) {
  error.clear();
  // Opened once and written only through the descriptor: a trigger folder
  // that is a link (or is swapped for one) never sends the list elsewhere.
  os::UniqueFd folder(os::openFolderNotFollowed(triggerDir));
  if (!folder.valid()) {
    if (os::lastError() == os::kErrorStoppedOnSymlink) {
      return failed(error, triggerDir + " is a symbolic link");
    }
    return failed(error, "");
  }
  if (os::pathExists(triggerDir + "/" + kListName)) return Publish::kPending;

  std::unique_ptr<os::FolderLockFile> lock;
  switch (os::FolderLockFile::lock(folder.get(), kLockName, lock)) {
    case os::FolderLockFile::Result::kLocked:
      break;
    case os::FolderLockFile::Result::kBusy:
      return Publish::kPending;
    case os::FolderLockFile::Result::kFailed:
      return failed(error, std::string(kLockName) + ": " + getLastErrorText());
  }
  // The lock goes whatever happens; a list the host took meanwhile is gone
  // from under its name, never replaced.
  struct DropLock {
    os::FolderLockFile& lock;
    ~DropLock() { lock.removeName(); }
  } drop{*lock};

  std::string bytes;
  if (!os::readFileBelow("", list, bytes)) return failed(error, "");
  os::TemporaryFile copy;
  if (!copy.createIn(folder.get(), kListName) || !copy.setMode(os::newFileMode()) ||
      !copy.write(bytes) || !copy.sync()) {
    return failed(error, getLastErrorText());
  }
  if (!copy.publish(kListName, false)) {
    if (os::lastError() == os::kErrorAlreadyExists) return Publish::kPending;
    return failed(error, getLastErrorText());
  }
  os::syncFolderOf(triggerDir + "/" + kListName);
  return Publish::kPublished;
}

}  // namespace zt::trigger

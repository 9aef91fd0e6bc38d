/*
 * Deletes old mail files from "Fail" and "Sent" on a worker thread. purgeFolder turns an age code
 * into days, lists the folder without subfolders and removes each ".ztmail" or ".log" file older
 * than now minus those days. Purger::run waits one interval, then purges both folders in turn
 * until a stop event is set.
 */
#include "ztPostMan/Purger.h"

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/DateTime.h"
#include "ztLib/DirectoryListing.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailCombiner.h"
#include "ztPostMan/MailFolders.h"

namespace zt {

namespace {

// For example, code 2 gives 7 days; the -1 for any other code makes purgeFolder return before
// listing anything.
int ageDays(int code) {
  switch (code) {
    case 0:
      return 1;
    case 1:
      return 3;
    case 2:
      return 7;
    case 3:
      return 31;
    default:
      return -1;
  }
}

}  // namespace

void purgeFolder(const std::string& folder, int code) {
  const int days = ageDays(code);
  if (days < 0) return;
  const os::DateTime limit = os::addDays(os::dateTimeNow(), -days);
  CDirectoryListing listing;
  listing.Scan(folder, false);
  for (const std::string& path : listing.files) {
    const std::string ext = toLowerAscii(getFileExtension(path));
    if (ext != "ztmail" && ext != "log") continue;
    // removeMailFile gets the parent of the folder, with a trailing slash, as its base.
    if (isFileOlderThan(path, limit)) removeMailFile(os::folderOfPath(folder) + "/", path);
  }
}

Purger::Purger(const std::string& mailDir, int failCode, int sentCode, os::Event* serviceStop,
               uint32_t intervalMs)
    : ThreadBase("Purger"),
      mailDir_(mailDir),
      failCode_(failCode),
      sentCode_(sentCode),
      serviceStop_(serviceStop),
      intervalMs_(intervalMs) {}

// Stops and joins the thread before the fields it reads are destroyed.
Purger::~Purger() { stopAndJoin(); }

void Purger::run() {
  const StopWait stopWait = stopWaitOn(serviceStop_, stopEvent());
  // stopWait is true once either the service's or the thread's own stop event is set.
  while (!stopWait(intervalMs_)) {
    if (directoryExists(mailDir_ + "Fail")) purgeFolder(mailDir_ + "Fail", failCode_);
    // A zero wait only polls, so a stop set during the "Fail" purge skips "Sent".
    if (stopWait(0)) return;
    if (directoryExists(mailDir_ + "Sent")) purgeFolder(mailDir_ + "Sent", sentCode_);
  }
}

}  // namespace zt

#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Export.h"

namespace zt::os {

// One change seen by a FileWatch, in the order the system reported it.
struct FileWatchEvent {
  int watch = -1;       // the folder's watch, as add() returned it
  std::string name;     // the entry's name inside that folder
  uint32_t cookie = 0;  // pairs a movedFrom with its movedTo
  bool isDirectory = false;
  bool created = false;
  bool closedAfterWrite = false;
  bool movedFrom = false;
  bool movedTo = false;
  bool deleted = false;
  bool watchGone = false;  // the folder itself went away
  bool movedSelf = false;  // the folder itself was moved; its watch goes with it
  bool overflow = false;   // events were lost
};

enum class FileWatchWait { kEvents, kTimeout, kStopSignal, kError };

// Watches folders for changes and, while it lives, turns SIGINT and SIGTERM into
// a kStopSignal result of wait() instead of ending the process. One per process,
// used from the thread that created it.
class ZT_PLATFORM_API FileWatch {
 public:
  FileWatch();
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // False (with the last error set) when the system gave no watch.
  bool isOpen() const { return watchFd_ >= 0 && signalFd_ >= 0; }
  // The watch for `directory`; -1 with the last error set when it cannot be
  // watched. Without `followLink` a symbolic link standing there is not
  // followed: it cannot be watched, as it is no folder.
  int add(const std::string& directory, bool followLink = true);
  void remove(int watch);

  // Waits up to `timeoutMs` for changes or a stop signal and appends the
  // changes to `out`.
  FileWatchWait wait(int timeoutMs, std::vector<FileWatchEvent>& out);
  // Appends the changes already waiting, with no wait and no look for a stop
  // signal: kTimeout when there were none.
  FileWatchWait take(std::vector<FileWatchEvent>& out);

  // From now on, until this watch goes, every FileChangeWatch of the process
  // reads its queue only once after each look of this watch (a wait or take
  // that brought changes, a wait that timed out) and answers from what it
  // read in between: a settings file changed before anything this watch then
  // sees counts for what follows. For a host whose one loop reads this watch
  // after every event and waits on it at most a few hundred ms at a time.
  void paceFileChangeWatches();

  // Also runs `onStop` on a thread of its own as soon as a stop signal comes,
  // while the owning thread may be busy elsewhere; its wait() then reports
  // kStopSignal as well. At most once per watch.
  void watchForStopSignals(std::function<void()> onStop);
  // Ends that thread: no onStop call comes after this returns. Owning thread.
  void endStopSignalWatch();

 private:
  void stopSignalLoop();
  // Appends what the system has for the watch, in as few reads as it takes.
  void readPending(std::vector<FileWatchEvent>& out);

  int watchFd_ = -1;
  int signalFd_ = -1;
  bool masked_ = false;
  bool paces_ = false;
  pthread_t owner_;
  std::function<void()> onStop_;
  std::atomic<bool> closing_{false};
  std::thread stopThread_;
};

}  // namespace zt::os

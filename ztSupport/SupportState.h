#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "ztSupport/SQLiteDatabase.h"

namespace zt {

// The library's state, one per process (the host and the plug-ins it loads
// share it through the one libztSupport.so). Made on first use, which the
// library's start-up does while it is loaded. Unless a field says otherwise it
// is guarded by processLock().
struct SupportState {
  // Set at start-up and by every open or create.
  std::string installDir;  // with a trailing "/"
  std::string iniPath;     // installDir + "Zentorra.ini"

  // "nohistory.txt" in the configuration directory at start-up; fixed for
  // the life of the process. Read without the lock.
  std::atomic<bool> noHistory{false};

  // Open and create; emptied by close.
  std::string taskName;
  // "ostrzt4_" + task + "_"; newRun puts "Global\" in front when the
  // current-state record got that name.
  std::string mappingPrefix;

  // openDatabase only (task file).
  std::string alertAddress;
  std::string alertSender;
  bool mergeUpdates = false;

  // Every open or create ("common.ini" [history]).
  std::string commonIniPath;
  int32_t howMuch = 2;
  int32_t howLong = 2;

  // "eventMessageIsSet", opened or created by every open or create, closed by
  // close.
  std::unique_ptr<os::Event> messageEvent;

  // enableMessages / disableDebugMessages. Read without the lock.
  std::atomic<bool> debug{false};
  std::atomic<bool> suppress{false};

  // Set by the statement trace whenever SQLite runs a statement on the
  // process's connection; cleared by pingTransaction. Set inside SQLite's
  // step, hence atomic.
  std::atomic<bool> sqlSeen{false};

  // This process started the run that is current and has not ended it.
  bool runOwned = false;
  // The last commit of the process's connection was refused because another
  // process holds the file (a reader inside a transaction); what it would
  // have committed stays in the open transaction. Cleared by the next commit
  // that succeeds. Read without the lock.
  std::atomic<bool> historyHeld{false};
  // The events stored since the last commit ("code path" texts), and when
  // that commit was: named when they are lost. Guarded as the connection is
  // used: by its writer thread, or under a HistoryAccess.
  std::vector<std::string> uncommittedEvents;
  std::string lastCommitTime;

  // The automatic repair of openDatabase has been tried in this process.
  bool repairTried = false;

  // The process's history database (closed while no database is open). The
  // datetime counter of the date-time texts lives with the wrapper
  // (formatDateTimeText in SQLiteDatabase.h).
  CSQLiteDatabase db;

  // Runs, events, the current-state record, comm data and the host helpers
  // add their fields below.
};

SupportState& supportState();

// The one process-wide lock of the library: recursive (openDatabase repairs
// and reopens, the trace stores annotations, newEvent purges), created on
// first use with the thread-safe initialisation of a function-local static.
// Order: process lock, then a connection's lock, then a statement's lock; the
// current-state record's mutex is taken inside the process lock.
std::recursive_mutex& processLock();
using ProcessLockGuard = std::lock_guard<std::recursive_mutex>;

}  // namespace zt

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/EventSelection.h"
#include "host/HistoryEcho.h"
#include "host/PendingChanges.h"
#include "host/ScheduledEvents.h"
#include "host/Terminal.h"
#include "host/TreeWatch.h"
#include "platform/os/files/FileWatch.h"
#include "platform/os/ipc/NamedObjects.h"
#include "plugins/loader/PluginModule.h"
#include "ztLib/TaskConfig.h"

namespace zt::host {

// Runs one task's plug-in instance the way the monitoring host does: every
// change in the watched tree and every trigger-file line becomes an event
// given to the plug-in, events it wants again are given later, the timer and
// quiet calls come when asked, and the history's transaction is pinged.
// Main thread only, except requestStop; the ping runs on a thread of the
// runner's own, which a turn waits for at its end.
class TaskRunner {
 public:
  struct Task {
    PluginModule& plugin;
    const CTaskConfig& config;
    const EventSelection& selection;
    std::string triggerDirectory;  // where trigger files are published
    os::Event* quit;               // the host's quit event, may be null
    // Where the run's sync point is kept as it goes; empty for none (a task
    // without history).
    std::string syncPointFile{};
  };

  using TimePoint = std::chrono::steady_clock::time_point;
  // Where the runner reads the time for its pings, retries, timer and quiet
  // calls: the steady clock, or a test's own that it moves between turns
  // (waitForRun waits for as long as such a clock stands still).
  using Clock = std::function<TimePoint()>;

  TaskRunner(os::FileWatch& watch, const Task& task, Clock clock = std::chrono::steady_clock::now);
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Watches the tree and the trigger folder; false with the reason in
  // `error`. From here on nothing that changes in the tree is missed.
  bool watch(std::string& error);

  enum class RunStart { kStarted, kBusy, kFailed, kStopped };
  // Tries `tryStart` until it answers other than kBusy, reading the watch in
  // between (so that a stop is heard and nothing made meanwhile is lost) and
  // saying once that the history is in use. kStopped when a stop came first,
  // once what came meanwhile is named.
  RunStart waitForRun(const std::function<RunStart()>& tryStart, const std::string& task);

  // The last run did not end (a crash, a power loss): start() gives, as new,
  // every file of the tree changed since `since`, less a margin.
  void resumeAfterCrash(std::chrono::system_clock::time_point since) { resumeSince_ = since; }

  // The plug-in's loaded instance and the history's echo, both kept.
  void attach(PluginInstance instance, HistoryEcho& echo);
  // Leaves out what the selection no longer wants watched and runs a trigger
  // file that is already waiting; the timer, ping and quiet times count from
  // here.
  void start();
  const std::string& watchedFolder() const { return tree_.root(); }
  // Gives events until a stop is asked for; false when waiting failed.
  bool run();
  // One turn of run(): the timer and quiet calls that are due, what the watch
  // brings within `waitMs`, a trigger file, the retries and the ping that are
  // due; false when waiting failed.
  bool runOnce(int waitMs);

  // Any thread, while the runner lives: sets the quit event and asks a
  // running event to end.
  void requestStop();

  // Once the history committed: says which of the events given since the
  // last look it does not hold after all (the commit failed, a full disk).
  void confirmRecorded();
  // Whether the last ping found the history held by another process: the
  // events since the commit before it are not recorded yet.
  bool historyHeld() const { return historyHeld_; }

 private:
  struct Recorded {
    int64_t id;
    std::string line;
  };

  struct Retry {
    Change change;
    TimePoint due;
    std::chrono::milliseconds pause;
  };

  // Reads what the watch has for up to `timeoutMs` into the queue of changes;
  // false when waiting failed. `handled`: the path of the event that just ran.
  // It waits only while no change is queued, unless `waitAnyway`.
  bool pump(int timeoutMs, const std::string& handled = std::string(), bool waitAnyway = false);
  // Waits a moment for the rename of `path`, the one change queued; false
  // when waiting failed.
  bool settle(const std::string& path);
  // Says so once the watched folder went, and watches it again once it is back.
  void watchAgainIfBack();
  void pingIfDue();
  // The ping, the check of what it committed and the echo go to the pinger
  // thread; a turn waits for them at its end.
  void handPingOver();
  void waitForPing();
  void pingLoop();
  void stopPinger();
  void confirm(const std::vector<Recorded>& recorded);
  // The events a change gives: itself, or a rename split in two, or none.
  std::vector<Change> eventsOf(const Change& change) const;
  void submit(const Change& change);
  // `lastPause` is the pause before this try of an event given again, else 0;
  // `origin` is added to the event's line.
  void dispatch(const Change& change, std::chrono::milliseconds lastPause,
                const std::string& origin = "");
  int callPlugin(const Change& change, bool& supported);
  // `errors`: errors were reported while the event ran; `note` follows the
  // outcome.
  void report(std::string line, int result, bool errors, const std::string& note = "");
  void runTriggerFile();
  void serveScheduled();
  void retryDue();
  // Names, at the stop, the changes seen and not given and the retries due.
  void sayNotHandled();
  void quietIfDue();
  // What resumeAfterCrash asked for.
  void giveWhatTheCrashLeft();
  // Keeps the run's sync point: the time before which every change seen was
  // handled, or, `stopped`, now. Between stops only once events were given
  // since it was last kept, as until then it still holds.
  void keepSyncPoint(bool stopped);

  os::FileWatch& watch_;
  Task task_;
  Clock now_;
  PluginInstance instance_ = nullptr;
  HistoryEcho* echo_ = nullptr;
  const PluginExports& exports_;
  TreeWatch tree_;
  int triggerWatch_ = -1;
  PendingChanges changes_;  // seen, not yet given
  std::vector<os::FileWatchEvent> events_;
  bool triggered_ = false;  // a trigger file was published
  std::vector<Retry> retries_;
  std::vector<Recorded> recorded_;  // given since the last look, ids ascending
  bool timerWanted_ = false;
  TimePoint nextTimer_;
  TimePoint lastEvent_;
  TimePoint nextPing_;
  bool quietSent_ = false;
  DailyPurge purge_;
  // Scheduled events given whose mark as done failed.
  std::vector<int64_t> unmarkedScheduled_;
  bool rootGoneSaid_ = false;
  std::optional<std::chrono::system_clock::time_point> resumeSince_;
  bool givenSinceSyncPoint_ = true;
  // The earliest change given since the last QUIET call, where the plug-in
  // takes QUIET: it may keep its work on them until then (gallery pages).
  std::chrono::system_clock::time_point givenBeforeQuiet_ =
      std::chrono::system_clock::time_point::max();
  bool syncPointFailSaid_ = false;
  bool waitFailed_ = false;    // reading the watch failed after an event
  HeldLines* held_ = nullptr;  // while run() runs

  std::thread pinger_;
  std::mutex pingMutex_;
  std::condition_variable pingWake_;
  std::condition_variable pingDone_;
  // Guarded by pingMutex_
  bool pingWanted_ = false;
  bool pingerStopping_ = false;
  std::vector<Recorded> pingRecorded_;  // the events the ping confirms

  std::atomic<bool> stopping_{false};
  std::atomic<bool> eventRunning_{false};
  // Set by the pinger; read by the event thread for the events' lines.
  std::atomic<bool> historyHeld_{false};
  // The pinger's own while it runs, then the main thread's (after a
  // waitForPing): events of pings another process's hold kept from being
  // committed, ids ascending.
  std::vector<Recorded> heldRecorded_;
};

}  // namespace zt::host

#include "host/TaskRunner.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "host/SyncPoint.h"
#include "host/Terminal.h"
#include "host/TriggerFile.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/EventErrorChannel.h"
#include "platform/os/system/LastError.h"
#include "ztLib/ScheduledEventCodes.h"
#include "ztLib/SystemError.h"
#include "ztSupport/ztSupport.h"

namespace zt::host {

namespace {

using std::chrono::milliseconds;

constexpr auto kPingInterval = std::chrono::seconds(2);
// How often a start looks again whether the history is free.
constexpr milliseconds kBusyHistoryPause{500};
constexpr int kWaitMs = 200;
constexpr int kSettleMs = 20;
// The longest an event's line waits to be written with the next ones while
// the runner is busy.
constexpr milliseconds kLongestLineWait{20};
// Events the plug-in asks to have again are given after a pause that doubles
// with every try, within these bounds.
constexpr milliseconds kFirstRetryPause{1000};
constexpr milliseconds kLongestRetryPause{300000};

// How far before the last run's sync point a start after a crash looks: file
// times lag the clock by a tick, and the watch is read a moment after a change.
constexpr std::chrono::seconds kResumeMargin{5};

constexpr char kTriggerFileName[] = "trigger.txt";
// Scheduled events given at one ping at most, so that changes are read between.
constexpr int kScheduledPerPing = 100;
// How the support library marks an error and a warning on standard error.
constexpr char kErrorMark[] = "***ERROR*** ";
constexpr char kWarningMark[] = "***WARNING*** ";
// Said of an event whose run the history could not record (a full disk).
constexpr char kNotRecorded[] = " (not recorded in the history)";
constexpr char kLostFromHistory[] =
    "Not recorded in the history after all (it could not be written): ";

bool isRename(EventKind kind) { return kind == kEventFileRename || kind == kEventDirRename; }
bool isArrival(EventKind kind) { return kind == kEventFileNew || kind == kEventFileChange; }

// Errors reported on any thread; the main thread compares the count before
// and after an event.
std::atomic<uint64_t> g_errorsReported{0};

// The last error or warning the support library said while an event ran:
// a plug-in that keeps no error text of its own (the print plug-in) gives
// its reason for a failure so, in the event's or the run's notes.
std::mutex g_lastProblemMutex;
std::string g_lastProblem;  // guarded by g_lastProblemMutex

void countErrors(const std::string& text) {
  const bool error = text.rfind(kErrorMark, 0) == 0;
  if (error) ++g_errorsReported;
  if (error || text.rfind(kWarningMark, 0) == 0) {
    const size_t mark = error ? sizeof kErrorMark - 1 : sizeof kWarningMark - 1;
    std::string problem = text.substr(mark);
    while (!problem.empty() && (problem.back() == '\n' || problem.back() == '\r')) {
      problem.pop_back();
    }
    std::lock_guard<std::mutex> lock(g_lastProblemMutex);
    g_lastProblem = std::move(problem);
  }
  // What the terminal shows stays in the order it happened.
  flushHeldLines();
}

std::string takeLastProblem() {
  std::lock_guard<std::mutex> lock(g_lastProblemMutex);
  std::string problem;
  problem.swap(g_lastProblem);
  return problem;
}

// The error notes of the running event, as the support library tells them
// through the event error channel, from any thread.
std::mutex g_eventErrorsMutex;
std::vector<std::string> g_eventErrors;

void keepEventError(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_eventErrorsMutex);
  g_eventErrors.push_back(text);
}

void forgetEventErrors() {
  std::lock_guard<std::mutex> lock(g_eventErrorsMutex);
  g_eventErrors.clear();
  takeLastProblem();
}

// The plug-in has noted `text` as an error of this event already; its error
// buffer may hold only the start of the note, cut at a character.
bool eventErrorNoted(const std::string& text) {
  constexpr size_t kLongestCut = kEventErrorBufferSize - 4;
  std::lock_guard<std::mutex> lock(g_eventErrorsMutex);
  for (const std::string& noted : g_eventErrors) {
    if (noted == text || (text.size() >= kLongestCut && noted.rfind(text, 0) == 0)) return true;
  }
  return false;
}

}  // namespace

TaskRunner::TaskRunner(os::FileWatch& watch, const Task& task, Clock clock)
    : watch_(watch),
      task_(task),
      now_(std::move(clock)),
      exports_(task.plugin.exports()),
      tree_(watch, task.selection, task.config.directoryToMonitor(),
            task.config.monitorSubDirectories != 0) {}

bool TaskRunner::watch(std::string& error) {
  if (!watch_.isOpen()) {
    error = std::string("Cannot watch for changes: ") + getLastErrorText();
    return false;
  }
  // Files that came while the task did not run are new to it.
  std::vector<Change> found;
  if (!tree_.start(error, task_.config.fireFilenewDirnewAtStart != 0 ? &found : nullptr)) {
    return false;
  }
  changes_.add(found);
  // Trigger files are published into this folder by renaming.
  os::createDirectory(task_.triggerDirectory);
  triggerWatch_ = watch_.add(task_.triggerDirectory);
  if (triggerWatch_ < 0) {
    error = "Cannot watch " + task_.triggerDirectory + ": " + getLastErrorText();
    return false;
  }
  return true;
}

TaskRunner::RunStart TaskRunner::waitForRun(const std::function<RunStart()>& tryStart,
                                            const std::string& task) {
  bool said = false;
  for (;;) {
    const RunStart result = tryStart();
    if (result != RunStart::kBusy) return result;
    if (!said) {
      said = true;
      showLine("The history of " + task +
               " is in use by another process; the run starts once it is free");
    }
    const auto until = now_() + kBusyHistoryPause;
    while (now_() < until) {
      const auto left = std::chrono::ceil<milliseconds>(until - now_()).count();
      if (!pump(static_cast<int>(std::max<int64_t>(1, left)), std::string(), true)) {
        return RunStart::kFailed;
      }
      if (stopping_) {
        // What came meanwhile is named as at every stop.
        pump(0);
        sayNotHandled();
        return RunStart::kStopped;
      }
    }
  }
}

void TaskRunner::attach(PluginInstance instance, HistoryEcho& echo) {
  instance_ = instance;
  echo_ = &echo;
}

void TaskRunner::start() {
  // The plug-in may have named a folder it writes into since the watch began.
  tree_.leaveOutUnwatched();
  giveWhatTheCrashLeft();
  keepSyncPoint(false);
  os::setStandardErrorObserver(countErrors);
  os::setEventErrorObserver(keepEventError);
  // A plug-in's progress shown in place comes after the lines held before it.
  os::setInPlaceObserver(flushHeldLines);
  // The history's and plug-in's settings files are looked at once per look
  // of the watch instead of at every message.
  watch_.paceFileChangeWatches();
  runTriggerFile();
  purge_.runIfDue(now_());
  timerWanted_ = exports_.timerFunc != nullptr;
  nextTimer_ = now_();
  lastEvent_ = now_();
  nextPing_ = now_() + kPingInterval;
}

void TaskRunner::requestStop() {
  stopping_ = true;
  if (task_.quit) task_.quit->set();
  // The plug-in's contract lets abortNow come on another thread mid-event.
  if (eventRunning_ && exports_.abortNow) exports_.abortNow(instance_);
}

bool TaskRunner::run() {
  // Lines of a burst of events go out together.
  HeldLines held(kLongestLineWait);
  held_ = &held;
  bool ok = true;
  while (ok && !stopping_) ok = runOnce(kWaitMs);
  // What came and was not given when the stop came is named, so that nobody
  // takes it for done: no later run gives it.
  if (ok) pump(0);
  sayNotHandled();
  // What the stop named is not given again by a later start.
  keepSyncPoint(true);
  held_ = nullptr;
  return ok;
}

void TaskRunner::giveWhatTheCrashLeft() {
  // The start gives all that is there anyway.
  if (!resumeSince_ || task_.config.fireFilenewDirnewAtStart != 0) return;
  const auto since = *resumeSince_ - kResumeMargin;
  std::vector<Change> found;
  tree_.changedSince(since, found);
  const os::Timestamp at{std::chrono::system_clock::to_time_t(since), 0};
  const std::string text = "The last run did not end: " + std::to_string(found.size()) +
                           " changes since " + os::formatLocalTime(at, "%Y-%m-%d %H:%M:%S") +
                           " are given again";
  annotateRun(kAnnotationInfo, text.c_str(), __FILE__, __LINE__);
  showLine(text);
  changes_.add(found);
}

void TaskRunner::keepSyncPoint(bool stopped) {
  if (task_.syncPointFile.empty() || (!stopped && !givenSinceSyncPoint_)) return;
  SyncPoint point;
  point.run = getCurrentRun();
  point.stopped = stopped;
  point.at = std::min(std::chrono::system_clock::now(), changes_.oldest());
  if (!stopped) {
    for (const Retry& r : retries_) point.at = std::min(point.at, r.change.since);
    point.at = std::min(point.at, givenBeforeQuiet_);
  }
  if (writeSyncPoint(task_.syncPointFile, point)) {
    givenSinceSyncPoint_ = false;
    return;
  }
  // A start after a crash then gives more again than it would have to.
  if (syncPointFailSaid_) return;
  syncPointFailSaid_ = true;
  showLine("Cannot keep the sync point in " + task_.syncPointFile + ": " + getLastErrorText());
}

void TaskRunner::sayNotHandled() {
  size_t count = 0;
  const auto say = [&](const Change& c, const char* what) {
    if (!task_.selection.wants(c.kind, c.path, c.prev)) return;
    ++count;
    showLine(std::string(what) + eventKindName(c.kind) + " " +
             (c.prev.empty() ? std::string() : c.prev + " -> ") + c.path);
  };
  while (!changes_.empty()) {
    for (const Change& c : eventsOf(changes_.takeFirst())) {
      say(c, "Not handled, the task stopped: ");
    }
  }
  for (const Retry& r : retries_) say(r.change, "Not tried again, the task stopped: ");
  retries_.clear();
  if (count == 0) return;
  const std::string text =
      std::to_string(count) + " changes seen were not handled: the task stopped before them";
  annotateRun(kAnnotationWarning, text.c_str(), __FILE__, __LINE__);
}

bool TaskRunner::runOnce(int waitMs) {
  if (timerWanted_ && now_() >= nextTimer_) {
    // 0 (or less) means the plug-in needs no further calls.
    const int seconds = exports_.timerFunc(instance_);
    timerWanted_ = seconds > 0;
    nextTimer_ = now_() + std::chrono::seconds(seconds);
  }
  quietIfDue();
  if (!pump(waitMs)) return false;
  watchAgainIfBack();
  // Notifications are read after every event too (dispatch), so that a long
  // burst never fills the system's queue while the plug-in works.
  std::string settled;
  while (!changes_.empty() && !stopping_) {
    Change change = changes_.takeFirst();
    // A writer that finishes a file under a name of its own renames it an
    // instant after closing it. For the last file seen that rename is
    // waited for a moment, so that the file is given under its final name;
    // the files before it had their notifications read after the events
    // before them.
    if (changes_.empty() && isArrival(change.kind) && change.path != settled) {
      settled = change.path;
      changes_.putBack(std::move(change));
      if (!settle(settled)) return false;
      continue;
    }
    submit(change);
    if (waitFailed_) return false;
    pingIfDue();
  }
  if (triggered_ && !stopping_) {
    triggered_ = false;
    runTriggerFile();
  }
  retryDue();
  pingIfDue();
  // A turn ends with its ping done, so that what it gave is committed once
  // the turn is over; the runner has nothing else to do then.
  waitForPing();
  return true;
}

bool TaskRunner::settle(const std::string& path) {
  // The whole moment on the steady clock, whatever clock the runner was
  // handed: a wake that leaves the change as it was (the first half of the
  // rename, whose two notifications may be read apart) waits on.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return true;
    if (!pump(static_cast<int>(left), std::string(), true)) return false;
    if (stopping_ || !changes_.holdsOnly(path)) return true;
  }
}

bool TaskRunner::pump(int timeoutMs, const std::string& handled, bool waitAnyway) {
  events_.clear();
  // Only a wait looks for a stop signal: during the run they reach
  // requestStop through the watch's own thread.
  const bool waits = timeoutMs > 0 && (changes_.empty() || waitAnyway);
  if (waits && held_) held_->flush();
  const auto status = waits ? watch_.wait(timeoutMs, events_) : watch_.take(events_);
  if (status == os::FileWatchWait::kStopSignal) {
    requestStop();
    return true;
  }
  if (status == os::FileWatchWait::kError) return false;
  for (const auto& e : events_) {
    if (e.watch == triggerWatch_ && (e.movedTo || e.closedAfterWrite) &&
        e.name == kTriggerFileName) {
      triggered_ = true;
    }
  }
  std::vector<Change> found;
  if (tree_.translate(events_, found, handled)) {
    annotateRun(kAnnotationWarning,
                "Change notifications were lost; the watched folders are scanned again", __FILE__,
                __LINE__);
    showLine("Notifications lost: scanning " + tree_.root() + " again");
    tree_.rescan(found);
  }
  if (!found.empty()) quietSent_ = false;
  changes_.add(found);
  if (tree_.rootGone() && !rootGoneSaid_) {
    rootGoneSaid_ = true;
    const std::string text =
        "The watched folder " + tree_.root() + " is gone; it is watched again once it is back";
    annotateRun(kAnnotationWarning, text.c_str(), __FILE__, __LINE__);
    showLine(text);
  }
  return true;
}

void TaskRunner::watchAgainIfBack() {
  if (!tree_.rootGone()) return;
  std::vector<Change> found;
  if (!tree_.watchAgain(found)) return;
  rootGoneSaid_ = false;
  showLine("Watching " + tree_.root() + " again");
  quietSent_ = false;
  changes_.add(found);
}

void TaskRunner::pingIfDue() {
  if (now_() < nextPing_) return;
  if (held_) held_->busy();
  // Read before the ping is handed on: a read of the history waits until the
  // rows made so far are stored, not for the commit.
  serveScheduled();
  purge_.runIfDue(now_());
  keepSyncPoint(false);
  handPingOver();
  nextPing_ = now_() + kPingInterval;
}

void TaskRunner::handPingOver() {
  std::unique_lock<std::mutex> lock(pingMutex_);
  // One ping at a time; one still going when the next is due is waited for.
  pingDone_.wait(lock, [&] { return !pingWanted_; });
  if (!pinger_.joinable()) pinger_ = std::thread([this] { pingLoop(); });
  pingRecorded_.swap(recorded_);
  recorded_.clear();
  pingWanted_ = true;
  pingWake_.notify_one();
}

void TaskRunner::waitForPing() {
  std::unique_lock<std::mutex> lock(pingMutex_);
  pingDone_.wait(lock, [&] { return !pingWanted_; });
}

// The commit, the look at what it holds and the echo of the notes, while the
// event thread goes on giving events.
void TaskRunner::pingLoop() {
  std::unique_lock<std::mutex> lock(pingMutex_);
  for (;;) {
    pingWake_.wait(lock, [&] { return pingWanted_ || pingerStopping_; });
    if (!pingWanted_) return;
    std::vector<Recorded> recorded;
    recorded.swap(pingRecorded_);
    lock.unlock();
    os::setLastError(os::kErrorSuccess);
    pingTransaction();
    if (os::lastError() == os::kErrorLockViolation) {
      // Another process holds the history: nothing was committed, and the
      // file cannot be read until it lets go. The events wait to be looked
      // at with those of the commit that stores them.
      historyHeld_ = true;
      heldRecorded_.insert(heldRecorded_.end(), recorded.begin(), recorded.end());
    } else {
      historyHeld_ = false;
      if (!heldRecorded_.empty()) {
        recorded.insert(recorded.begin(), heldRecorded_.begin(), heldRecorded_.end());
        heldRecorded_.clear();
      }
      confirm(recorded);
      echo_->showNew();
    }
    lock.lock();
    pingWanted_ = false;
    pingDone_.notify_all();
  }
}

void TaskRunner::stopPinger() {
  {
    std::lock_guard<std::mutex> lock(pingMutex_);
    if (!pinger_.joinable()) return;
    pingerStopping_ = true;
    pingWake_.notify_one();
  }
  waitForPing();
  pinger_.join();
}

TaskRunner::~TaskRunner() { stopPinger(); }

void TaskRunner::confirmRecorded() {
  waitForPing();
  std::vector<Recorded> recorded;
  recorded.swap(heldRecorded_);
  recorded.insert(recorded.end(), recorded_.begin(), recorded_.end());
  recorded_.clear();
  confirm(recorded);
}

void TaskRunner::confirm(const std::vector<Recorded>& recorded) {
  if (recorded.empty()) return;
  std::vector<int64_t> ids;
  ids.reserve(recorded.size());
  for (const Recorded& r : recorded) ids.push_back(r.id);
  std::vector<int64_t> missing;
  // A history that cannot be read now is not taken for one that lost them.
  if (echo_->missingEvents(ids, missing)) {
    size_t m = 0;
    for (const Recorded& r : recorded) {
      if (m == missing.size()) break;
      if (r.id != missing[m]) continue;
      ++m;
      showLine(kLostFromHistory + r.line);
    }
  }
}

void TaskRunner::serveScheduled() {
  serveScheduledEvents(
      [this](const ScheduledEvent& e) {
        if (stopping_) return false;
        EventKind kind = kEventQuiet;
        // A rename needs the name it came from.
        if (!eventKindFromName(scheduledEventName(e.code), kind) ||
            (isRename(kind) && e.prev.empty())) {
          showLine("Scheduled event not understood: " + e.code + " " + e.path);
          return true;
        }
        // Queued from outside, like trigger lines: only paths in the tree.
        std::string problem = triggerPathProblem(e.path, tree_.root());
        if (problem.empty() && isRename(kind)) problem = triggerPathProblem(e.prev, tree_.root());
        if (!problem.empty()) {
          const std::string text = "Scheduled event refused (" + problem + "): " + e.code + " " +
                                   (e.prev.empty() ? "" : e.prev + " -> ") + e.path;
          annotateRun(kAnnotationWarning, text.c_str(), __FILE__, __LINE__);
          showLine(text);
          return true;
        }
        dispatch({kind, e.path, isRename(kind) ? e.prev : ""}, milliseconds(0), " (scheduled)");
        return true;
      },
      kScheduledPerPing, unmarkedScheduled_);
}

void TaskRunner::quietIfDue() {
  const CTaskConfig& c = task_.config;
  if (!c.evtQuiet || !exports_.eventQUIET) return;
  const auto quietTime = std::chrono::seconds(std::max(1, c.evtQuietSecondsInterval));
  if (now_() - lastEvent_ < quietTime || (quietSent_ && c.evtQuietJustOne)) return;
  const std::string& dir = tree_.root();
  const char* quiet = eventKindName(kEventQuiet);
  const int64_t id = newEvent(quiet, dir.c_str(), "");
  const bool recorded = id >= 0;
  const bool held = historyHeld_;
  forgetEventErrors();
  if (held_) held_->busy();
  eventRunning_ = true;
  const uint64_t errorsBefore = g_errorsReported;
  const int result = exports_.eventQUIET(instance_, dir.c_str());
  eventRunning_ = false;
  givenBeforeQuiet_ = std::chrono::system_clock::time_point::max();
  givenSinceSyncPoint_ = true;
  const std::string line = std::string(quiet) + " " + dir;
  report(line, result, g_errorsReported != errorsBefore, recorded && !held ? "" : kNotRecorded);
  if (recorded) recorded_.push_back({id, line});
  lastEvent_ = now_();
  quietSent_ = true;
}

void TaskRunner::retryDue() {
  const auto now = now_();
  std::vector<Retry> due;
  for (auto it = retries_.begin(); it != retries_.end();) {
    if (it->due <= now) {
      due.push_back(std::move(*it));
      it = retries_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& r : due) {
    if (stopping_) return;
    dispatch(r.change, r.pause);
  }
}

// Runs the events listed in a pending trigger file and removes it. The list
// is kept until its last event was given: a run that ends half way leaves
// the rest to the next run, which gives it first.
void TaskRunner::runTriggerFile() {
  const std::string& dir = task_.triggerDirectory;
  std::string text;
  size_t done = 0;
  const bool resumed = unfinishedTriggerList(dir, text, done);
  if (resumed) {
    showLine("Trigger file left unfinished by an earlier run: going on after its line " +
             std::to_string(done));
  } else {
    const std::string path = dir + "/" + kTriggerFileName;
    std::string problem;
    const TriggerTake taken = takeTriggerFile(path, text, problem);
    if (taken == TriggerTake::kRefused) {
      const std::string line = "Trigger file refused (" + problem + "): " + path;
      annotateRun(kAnnotationWarning, line.c_str(), __FILE__, __LINE__);
      showLine(line);
    }
    if (taken != TriggerTake::kTaken) return;
    // Not kept, it is given all the same, as a list always was.
    if (!keepTriggerList(dir, text)) dropTriggerList(dir);
  }
  const std::vector<TriggerLine> lines = parseTriggerText(text);
  for (size_t i = done; i < lines.size(); ++i) {
    if (stopping_) return;
    const TriggerLine& line = lines[i];
    EventKind kind = kEventFileNew;
    if (!eventKindFromName(line.code, kind)) {
      showLine("Trigger line not understood: " + line.text);
    } else if (const std::string problem = triggerPathProblem(line.path, tree_.root());
               !problem.empty()) {
      const std::string text = "Trigger line refused (" + problem + "): " + line.text;
      annotateRun(kAnnotationWarning, text.c_str(), __FILE__, __LINE__);
      showLine(text);
    } else {
      dispatch({kind, line.path, ""}, milliseconds(0));
    }
    noteTriggerListDone(dir, i + 1);
  }
  dropTriggerList(dir);
  // A list published while no run was there waits behind it.
  if (resumed) runTriggerFile();
}

// A rename the task does not want as such may still be wanted as a deletion
// of the old name and a new entry under the new one.
std::vector<Change> TaskRunner::eventsOf(const Change& change) const {
  if (!isRename(change.kind)) return {change};
  const bool isDirectory = change.kind == kEventDirRename;
  if (task_.selection.wantsRenames(isDirectory)) return {change};
  if (!task_.selection.splitsRenames(isDirectory)) return {};
  return {{isDirectory ? kEventDirDelete : kEventFileDelete, change.prev, ""},
          {isDirectory ? kEventDirNew : kEventFileNew, change.path, ""}};
}

void TaskRunner::submit(const Change& change) {
  for (const Change& event : eventsOf(change)) dispatch(event, milliseconds(0));
}

int TaskRunner::callPlugin(const Change& c, bool& supported) {
  const PluginExports& x = exports_;
  const PluginInstance in = instance_;
  const char* dir = tree_.root().c_str();
  const char* path = c.path.c_str();
  const FileEventFn fileEvent = x.fileEvent(c.kind);
  const RenameEventFn renameEvent = x.renameEvent(c.kind);
  supported = fileEvent || renameEvent;
  if (!supported) return 0;
  if (held_) held_->busy();
  eventRunning_ = true;
  const int result =
      fileEvent ? fileEvent(in, dir, path) : renameEvent(in, dir, c.prev.c_str(), path);
  eventRunning_ = false;
  return result;
}

void TaskRunner::dispatch(const Change& change, milliseconds lastPause, const std::string& origin) {
  if (!task_.selection.wants(change.kind, change.path, change.prev)) return;
  lastEvent_ = now_();
  givenSinceSyncPoint_ = true;
  if (task_.config.evtQuiet && exports_.eventQUIET) {
    givenBeforeQuiet_ = std::min(givenBeforeQuiet_, change.since);
  }
  const bool rename = !change.prev.empty();
  const char* name = eventKindName(change.kind);
  const int64_t id = newEvent(name, change.path.c_str(), rename ? change.prev.c_str() : "");
  const bool recorded = id >= 0;
  // While another process holds the history the event is kept, not
  // recorded: stored once it is free, or named by the stop.
  const bool held = historyHeld_;
  forgetEventErrors();
  bool supported = true;
  const uint64_t errorsBefore = g_errorsReported;
  const int result = callPlugin(change, supported);
  const bool errors = g_errorsReported != errorsBefore;
  // What the plug-in did to the tree meanwhile is read now, while it is known
  // to be its doing.
  if (supported && !pump(0, change.path)) waitFailed_ = true;
  const std::string line = std::string(name) + " " +
                           (rename ? change.prev + " -> " : std::string()) + change.path + origin;
  const std::string history = recorded && !held ? "" : kNotRecorded;
  if (recorded) recorded_.push_back({id, line});
  if (!supported) {
    showLine(line + " (not handled)" + history);
  } else if (result == kPluginRetryLater) {
    const auto pause =
        lastPause.count() == 0 ? kFirstRetryPause : std::min(lastPause * 2, kLongestRetryPause);
    retries_.push_back({change, now_() + pause, pause});
    report(line, result, errors,
           " (again in " + std::to_string(pause.count() / 1000) + " s)" + history);
  } else {
    report(line, result, errors, history);
  }
}

// Shows the event's line; a failure's text also goes into the history.
void TaskRunner::report(std::string line, int result, bool errors, const std::string& note) {
  if (result == 0) {
    // A plug-in may record an error and still report the event done.
    showLine(line + (errors ? " done, with errors" : " done") + note);
    return;
  }
  char text[kEventErrorBufferSize] = {};
  if (exports_.getEventErrorMessage) {
    exports_.getEventErrorMessage(instance_, text);
    text[kEventErrorBufferSize - 1] = '\0';
  }
  if (!text[0] && result == kPluginRetryLater) {
    // A plug-in that asks to be called again may clear its error text on
    // purpose (a lost connection): it noted why itself, and nothing failed
    // for good.
    showLine(line + " failed (" + std::to_string(result) + ")" + note);
    return;
  }
  // A plug-in without an error text of its own (the print plug-in) gave its
  // reason in the notes, which hold it already.
  std::string reason = text;
  const std::string noted = takeLastProblem();
  const bool fromNotes = reason.empty() && !noted.empty();
  if (fromNotes) reason = noted;
  if (reason.empty()) reason = "The plug-in failed without giving a reason";
  // Once in the event's notes is enough.
  if (!fromNotes && !eventErrorNoted(reason)) {
    annotateEvent(kAnnotationError, reason.c_str(), __FILE__, __LINE__);
  }
  showLine(line + " failed (" + std::to_string(result) + "): " + oneLine(reason) + note);
}

}  // namespace zt::host

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/ipc/Wait.h"

namespace zt::os {
class Event;
}

namespace zt {

// A manual-reset event that only this process sees, waitable together with
// named ones (the host's quit event). Any thread.
class LocalEvent final : public os::Waitable {
 public:
  void set();
  void reset();
  bool isSet() const;
  // kSignaled or kTimeout.
  os::WaitStatus wait(uint32_t timeoutMs);

  uint32_t* wakeWord() override { return &wakeCount_; }
  bool tryTake() override { return isSet(); }
  uint32_t* waiterCount() override { return &waiters_; }

 private:
  uint32_t signalled_ = 0;
  uint32_t wakeCount_ = 0;
  uint32_t waiters_ = 0;
};

// How long the writer waits; tests shorten them.
struct LastMessageTiming {
  uint32_t gatherMs = 2000;      // after the first queued lines, for more to come
  uint32_t quitDelayMs = 500;    // after the host's quit event, before the last flush
  uint32_t openRetryMs = 50;     // between the five attempts to open the file
  uint32_t rewriteRetryMs = 10;  // between the five attempts to read, write or delete it
};

// The rolling last-message log of one process: lines are queued by any thread
// and appended to the file by a writer thread of its own, which trims the file
// once it reaches its size limit. The owner calls stop() (or lets the
// destructor do it) before anything the writer uses goes away: it stops and
// joins the writer, then writes what is still queued.
class CLastMessageLog {
 public:
  CLastMessageLog(uint64_t limitBytes, LastMessageTiming timing = LastMessageTiming());
  ~CLastMessageLog();
  CLastMessageLog(const CLastMessageLog&) = delete;
  CLastMessageLog& operator=(const CLastMessageLog&) = delete;

  // Whether start() has run; the path stays fixed from then on.
  bool started() const;
  // Fixes the file and its permission bits `mode` (whatever the umask, and
  // for a file left from before too) and starts the writer, which also ends
  // when `quitEvent` (asked anew before every wait; it may give null) gives an
  // event that is set. Only the first call counts.
  void start(const std::string& path, std::function<os::Event*()> quitEvent, uint32_t mode = 0600);

  // Queues a whole text, "counter;time;" in front of each of its lines, and
  // wakes the writer. After stop() the lines are written at once.
  void add(const std::string& text, const std::string& timeText);

  // Ends and joins the writer, then flushes. Idempotent.
  void stop();

  const std::string& path() const { return path_; }

 private:
  void run();
  // Caller holds mutex_.
  void flushLocked();
  void trimIfFull();

  const uint64_t limit_;
  const LastMessageTiming timing_;
  LocalEvent linesWaiting_;
  LocalEvent stopEvent_;
  std::function<os::Event*()> quitEvent_;
  std::thread writer_;
  std::atomic<bool> started_{false};
  std::string path_;  // fixed by start()
  uint32_t mode_ = 0600;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<std::string> queue_;
  std::string lastTime_;
  int counter_ = 0;
  bool stopped_ = false;
};

// `text` with every CR LF, CR and LF made one blank: what a log line may hold
// of a text from outside (a file name, a note), so that it never makes lines
// of its own.
std::string oneLine(const std::string& text);

// The lines of `text` as the log stores them: trailing white space removed,
// CR LF read as one line end, each line with "counter;time;" in front (the
// counter growing by one per line), and CR LF after each.
std::string formatLastMessageLines(const std::string& text, const std::string& timeText,
                                   int& counter);

// What remains of a log text once it is cut to `limit` bytes, dropping whole
// lines from the front: while it is longer, everything up to the first LF at
// or after a third of its length goes. False when no such LF exists: the
// file is then deleted instead.
bool trimLastMessageText(std::string& text, uint64_t limit);

}  // namespace zt

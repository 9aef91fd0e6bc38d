#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ztSupport/SQLiteDatabase.h"
#include "ztSupport/SupportState.h"

namespace zt {

// One row of the history as it is made (every field set by its maker: rows
// are reused): its texts, the date-time text taken
// when it was made (so that rows keep the order of their times), and for an
// event the id the library gave it. A ping is the long transaction's commit.
struct HistoryRow {
  enum class Kind { kEvent, kRunMessage, kEventMessage, kPing };
  Kind kind = Kind::kEvent;
  // Event: its id, or -1 for one SQLite numbers. Message: the run or event.
  int64_t id = -1;
  int64_t run = -1;  // event only
  std::string code;  // event: its code; message: the level's letter
  std::string when;
  std::string text;   // event: the path; message: the row's text
  std::string extra;  // event: the previous path; message: the origin
  bool hasText = false;
  bool hasExtra = false;
};

// Stores one row on `db`; the row id SQLite gave it. Throws CSQLiteException.
int64_t storeHistoryRow(CSQLiteDatabase& db, const HistoryRow& row);

// The one writer of the process's history rows while its long transaction is
// open: rows made on any thread (under the process lock) are queued and
// stored in order by a thread of the writer's own, so that the threads that
// make them never wait for SQLite. Everything else that uses the process's
// connection holds a HistoryAccess, which first waits until the queue is
// stored. The thread takes no lock of the library's but the queue's.
class HistoryWriter {
 public:
  HistoryWriter() = default;
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  // Whether a row made now must be stored by its maker instead: the first
  // write of each transaction (it takes SQLite's write lock, and its failure
  // is the caller's, as it always was), a row made while this thread uses the
  // connection, and every row while SQL is annotated. Caller holds the
  // process lock.
  bool storesInline() const;
  // Whether this thread stores even what the writer would queue: while it
  // uses the connection, and while SQL is annotated.
  bool bypassed() const;
  // After a row was stored inline: whether the transaction now holds the
  // write lock, so that the next rows may be queued. Caller holds the
  // process lock and a HistoryAccess.
  void noteInlineWrite(CSQLiteDatabase& db);
  // The write lock is no longer known to be held (a commit, a rollback).
  void forgetWriteLock() { writeLocked_ = false; }

  // A row to fill, with buffers of one stored before; caller holds the
  // process lock.
  HistoryRow newRow();
  // Queues `row`; caller holds the process lock.
  void post(HistoryRow row);
  // Queues a ping and waits until it is done; without the process lock.
  void postPingAndWait();
  // Waits until every queued row is stored.
  void drain();
  // Stores what is queued, ends the thread and joins it; a later post starts
  // a new one.
  void stop();

  // Whether the calling thread is the writer's.
  bool onWriterThread() const;

 private:
  void push(HistoryRow row);  // mutex_ held
  void hurry();               // mutex_ held: the thread starts at once
  void loop();
  void runPing();

  std::atomic<bool> writeLocked_{false};
  // The writer thread's own: why a row since the last ping could not be
  // stored ("" when all were).
  std::string rowFailure_;
  // Guarded by processLock()
  std::vector<HistoryRow> makerSpare_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  // Guarded by mutex_
  std::deque<HistoryRow> queue_;
  bool busy_ = false;      // the thread stores rows it took from the queue
  bool sleeping_ = false;  // until woken; a napping thread looks by itself
  bool hurried_ = false;
  std::vector<HistoryRow> spare_;
  bool stopping_ = false;
  uint64_t pingsDone_ = 0;
  uint64_t pingsPosted_ = 0;
  std::thread thread_;
};

HistoryWriter& historyWriter();

// Held by every use of the process's connection other than the writer's:
// takes the process lock, waits until the queued rows are stored, and while
// it lives rows made on this thread are stored at once, in their place.
class HistoryAccess {
 public:
  HistoryAccess();
  ~HistoryAccess();
  HistoryAccess(const HistoryAccess&) = delete;
  HistoryAccess& operator=(const HistoryAccess&) = delete;

  // Whether the calling thread holds one.
  static bool held();

 private:
  ProcessLockGuard lock_;
};

}  // namespace zt

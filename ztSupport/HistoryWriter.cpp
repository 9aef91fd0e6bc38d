#include "ztSupport/HistoryWriter.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <utility>

#include "platform/os/system/StandardError.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/LastMessageLog.h"
#include "ztSupport/ProcessTransaction.h"

namespace zt {

namespace {

constexpr char kInsertEvent[] =
    "insert into ztevents (run_id, code, dtevent, filename, filenameori) values (?,?,?,?,?)";
constexpr char kInsertEventWithId[] =
    "insert into ztevents (id, run_id, code, dtevent, filename, filenameori) "
    "values (?,?,?,?,?,?)";
constexpr char kInsertRunMessage[] =
    "insert into ZTRUNMSG (RUN_ID, DTMESSAGE, LVL, MESSAGE) values (?, ?, ?, ?)";
constexpr char kInsertRunMessageOrigin[] =
    "insert into ZTRUNMSG (RUN_ID, DTMESSAGE, LVL, MESSAGE, ORIGIN) values (?, ?, ?, ?, ?)";
constexpr char kInsertEventMessage[] =
    "insert into ZTANNOT (EVENTS_ID, DTMESSAGE, LVL, MESSAGE) values (?, ?, ?, ?)";
constexpr char kInsertEventMessageOrigin[] =
    "insert into ZTANNOT (EVENTS_ID, DTMESSAGE, LVL, MESSAGE, ORIGIN) values (?, ?, ?, ?, ?)";

// The longest a row made during a burst waits for the writer to look.
constexpr auto kNap = std::chrono::milliseconds(2);
// Rows kept for their buffers.
constexpr size_t kSpareRows = 256;

thread_local int t_accessDepth = 0;
thread_local bool t_isWriter = false;

void bindTextOrNull(CSQLiteStatement* s, int at, bool given, const std::string& text) {
  if (given) {
    s->BindText(at, text);
  } else {
    s->BindNull(at);
  }
}

// SQL is annotated as it runs: the trace's notes are stored by the thread
// that ran the statement, so every row is then stored by its maker.
bool sqlAnnotated() {
  if (!supportState().debug) return false;
  const char* value = std::getenv("ZTDBGSQL");
  return value && *value;
}

}  // namespace

int64_t storeHistoryRow(CSQLiteDatabase& db, const HistoryRow& row) {
  if (row.kind == HistoryRow::Kind::kEvent) {
    CSQLiteStatement* insert = db.Prepare(row.id < 0 ? kInsertEvent : kInsertEventWithId, true);
    int at = 1;
    if (row.id >= 0) insert->BindInt64(at++, row.id);
    insert->BindInt64(at++, row.run);
    insert->BindText(at++, row.code);
    insert->BindText(at++, row.when);
    bindTextOrNull(insert, at++, row.hasText, row.text);
    bindTextOrNull(insert, at++, row.hasExtra, row.extra);
    insert->Execute();
    // Named should the transaction that holds it be lost.
    std::string name = row.code + " " + oneLine(row.text);
    if (row.hasExtra) name += " (" + oneLine(row.extra) + ")";
    supportState().uncommittedEvents.push_back(std::move(name));
    return insert->LastRowId();
  }
  const bool run = row.kind == HistoryRow::Kind::kRunMessage;
  const char* sql = run ? (row.hasExtra ? kInsertRunMessageOrigin : kInsertRunMessage)
                        : (row.hasExtra ? kInsertEventMessageOrigin : kInsertEventMessage);
  // Prepared (or found in the cache) for every row and bound whole: the SQL
  // trace may store a row of its own with the same statement in between.
  CSQLiteStatement* insert = db.Prepare(sql, true);
  insert->BindInt64(1, row.id);
  insert->BindText(2, row.when);
  insert->BindText(3, row.code);
  insert->BindText(4, row.text);
  if (row.hasExtra) insert->BindText(5, row.extra);
  insert->Execute();
  return insert->LastRowId();
}

HistoryWriter::~HistoryWriter() { stop(); }

bool HistoryWriter::storesInline() const { return !writeLocked_ || bypassed(); }

bool HistoryWriter::bypassed() const { return t_accessDepth > 0 || sqlAnnotated(); }

void HistoryWriter::noteInlineWrite(CSQLiteDatabase& db) {
  writeLocked_ = db.IsOpen() && sqlite3_txn_state(db.Handle(), nullptr) == SQLITE_TXN_WRITE;
}

void HistoryWriter::post(HistoryRow row) {
  std::lock_guard<std::mutex> lock(mutex_);
  push(std::move(row));
}

void HistoryWriter::push(HistoryRow row) {
  if (!thread_.joinable()) {
    stopping_ = false;
    thread_ = std::thread([this] {
      t_isWriter = true;
      loop();
    });
  }
  queue_.push_back(std::move(row));
  // A wake costs a system call; a thread that is storing finds the row itself.
  if (sleeping_) wake_.notify_one();
}

HistoryRow HistoryWriter::newRow() {
  // The makers' rows are taken from the writer's all at once, so that a row
  // costs its maker no look at the queue's lock.
  if (makerSpare_.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    makerSpare_.swap(spare_);
  }
  if (makerSpare_.empty()) return HistoryRow();
  HistoryRow row = std::move(makerSpare_.back());
  makerSpare_.pop_back();
  return row;
}

void HistoryWriter::hurry() {
  hurried_ = true;
  wake_.notify_one();
}

void HistoryWriter::postPingAndWait() {
  HistoryRow ping;
  ping.kind = HistoryRow::Kind::kPing;
  uint64_t mine = 0;
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  {
    // Queued under the process lock like every row, so that no ping comes
    // between a HistoryAccess and the connection it uses.
    ProcessLockGuard processGuard(processLock());
    lock.lock();
    mine = ++pingsPosted_;
    push(std::move(ping));
    hurry();
  }
  done_.wait(lock, [&] { return pingsDone_ >= mine || !thread_.joinable(); });
}

void HistoryWriter::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (queue_.empty() && !busy_) return;
  if (t_isWriter) return;
  hurry();
  done_.wait(lock, [&] { return queue_.empty() && !busy_; });
}

void HistoryWriter::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    stopping_ = true;
    wake_.notify_one();
    thread = std::move(thread_);
  }
  thread.join();
  std::lock_guard<std::mutex> lock(mutex_);
  done_.notify_all();
}

bool HistoryWriter::onWriterThread() const { return t_isWriter; }

void HistoryWriter::runPing() {
  SupportState& s = supportState();
  const std::string failure = std::move(rowFailure_);
  rowFailure_.clear();
  if (!s.db.IsOpen() || !s.sqlSeen) return;
  // A row that failed (a full disk) can make SQLite take the whole open
  // transaction back: then this ping commits nothing, and must say so, as
  // a commit that fails does.
  if (!failure.empty() && !s.db.InTransaction()) {
    const std::string text = "database error: " + failure;
    reportToEventLog(s.taskName, text, true);
    os::writeStandardError(text + "\n");
  }
  commitAtPing();
  writeLocked_ = false;
}

void HistoryWriter::loop() {
  std::deque<HistoryRow> rows;
  std::vector<HistoryRow> writerSpare;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (queue_.empty()) {
      busy_ = false;
      done_.notify_all();
      if (stopping_) return;
      // While rows keep coming the thread looks again after a nap instead of
      // being woken for each: a wake costs their maker a system call. Once a
      // nap found nothing it sleeps until woken.
      const auto due = [&] { return !queue_.empty() || stopping_ || hurried_; };
      if (!wake_.wait_for(lock, kNap, due)) {
        sleeping_ = true;
        wake_.wait(lock, due);
        sleeping_ = false;
      }
      hurried_ = false;
      continue;
    }
    busy_ = true;
    rows.swap(queue_);
    lock.unlock();
    uint64_t pings = 0;
    for (const HistoryRow& row : rows) {
      if (row.kind == HistoryRow::Kind::kPing) {
        runPing();
        ++pings;
        continue;
      }
      try {
        storeHistoryRow(supportState().db, row);
      } catch (const CSQLiteException& e) {
        if (rowFailure_.empty()) rowFailure_ = e.text();
        // Said as the maker said it when it stored the row itself.
        const std::string& task = supportState().taskName;
        if (row.kind == HistoryRow::Kind::kEvent) {
          reportToEventLog(task, "database error: " + e.text(), true);
          os::writeStandardError(e.text() + "\n");
        } else {
          reportToEventLog(task, e.text(), true);
        }
      }
    }
    // Their texts' buffers serve the next rows (made on another thread).
    for (HistoryRow& row : rows) {
      if (writerSpare.size() >= kSpareRows) break;
      writerSpare.push_back(std::move(row));
    }
    rows.clear();
    lock.lock();
    if (spare_.empty()) spare_.swap(writerSpare);
    pingsDone_ += pings;
    // A ping's caller need not wait for rows made after it.
    if (pings > 0) done_.notify_all();
  }
}

HistoryWriter& historyWriter() {
  static HistoryWriter writer;
  return writer;
}

HistoryAccess::HistoryAccess() : lock_(processLock()) {
  if (t_accessDepth++ == 0) historyWriter().drain();
  // What this thread now does on the connection may end the transaction.
  historyWriter().forgetWriteLock();
}

HistoryAccess::~HistoryAccess() { --t_accessDepth; }

bool HistoryAccess::held() { return t_accessDepth > 0; }

}  // namespace zt

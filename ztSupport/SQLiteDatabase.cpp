#include "ztSupport/SQLiteDatabase.h"

#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// How long an open waits while the repair script holds the file: as long as
// the library waits for the script.
constexpr uint32_t kHoldWaitMs = 30000;

void sleepBeforeRetry(const SQLiteBusyPolicy& policy, int attempt) {
  std::this_thread::sleep_for(std::chrono::milliseconds(policy.sleepStepMs * attempt));
}

// Steps `stmt` until it has no more rows, retrying while SQLite answers busy
// before the first row. Returns the last answer (SQLITE_DONE on success).
int stepToEnd(sqlite3_stmt* stmt, const SQLiteBusyPolicy& policy) {
  int attempt = 1;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
      attempt = policy.attempts;  // rows were read: a later busy is final
      continue;
    }
    if (rc == SQLITE_BUSY && attempt < policy.attempts) {
      sleepBeforeRetry(policy, attempt++);
      continue;
    }
    return rc;
  }
}

// One step with the busy retry; SQLITE_ROW, SQLITE_DONE or the failure.
int stepOnce(sqlite3_stmt* stmt, const SQLiteBusyPolicy& policy) {
  for (int attempt = 1;; ++attempt) {
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_BUSY || attempt >= policy.attempts) return rc;
    sleepBeforeRetry(policy, attempt);
  }
}

struct StatementHandle {
  sqlite3_stmt* stmt = nullptr;
  ~StatementHandle() { sqlite3_finalize(stmt); }
};

int readNumber(const std::string& text, size_t pos, size_t len) {
  return static_cast<int>(std::strtol(
      mid(text, static_cast<std::ptrdiff_t>(pos), static_cast<std::ptrdiff_t>(len)).c_str(),
      nullptr, 10));
}

}  // namespace

// ---------------------------------------------------------------------------
// CSQLiteException

CSQLiteException CSQLiteException::withSystemError(const std::string& context, uint32_t code) {
  const std::string system = formatText(LaGetStr("Error Code: %d\nDescription: %s"),
                                        static_cast<int>(code), os::systemErrorText(code).c_str());
  return CSQLiteException(context + "\n" + cutToBytes(system, 511));
}

CSQLiteException CSQLiteException::withConnection(const std::string& context, sqlite3* db) {
  return CSQLiteException(context + "\n" + (db ? sqlite3_errmsg(db) : "out of memory"),
                          db ? sqlite3_errcode(db) : SQLITE_NOMEM);
}

bool CSQLiteException::isDamage() const {
  const int primary = code_ & 0xFF;
  return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

bool CSQLiteException::isBusy() const {
  const int primary = code_ & 0xFF;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

namespace {

// SQLite names a database's journals itself ("-journal", "-wal" beside it)
// and opens them by name. It never follows a link there, but it then fails
// every write (a planted link stopped the task), and it waits for ever at a
// FIFO opened for reading. So the default VFS is the unix one with the
// journal's name cleared of what is no file before each look and open.
sqlite3_vfs* g_unixVfs = nullptr;
sqlite3_vfs g_journalSafeVfs;

bool endsWith(const char* name, const char* suffix) {
  const size_t n = std::strlen(name);
  const size_t k = std::strlen(suffix);
  return n >= k && std::strcmp(name + n - k, suffix) == 0;
}

void clearJournalName(const char* name) {
  os::NameKind kind;
  if (os::removeUnlessRegular(name, kind)) os::reportRefusedName(name, kind, true);
}

int journalSafeOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags,
                    int* outFlags) {
  constexpr int kJournals = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL | SQLITE_OPEN_SUPER_JOURNAL;
  if (name && (flags & kJournals)) clearJournalName(name);
  return g_unixVfs->xOpen(g_unixVfs, name, file, flags, outFlags);
}

// The look for a hot journal, before every read transaction.
int journalSafeAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
  if (name && flags == SQLITE_ACCESS_EXISTS &&
      (endsWith(name, "-journal") || endsWith(name, "-wal"))) {
    clearJournalName(name);
  }
  return g_unixVfs->xAccess(g_unixVfs, name, flags, result);
}

}  // namespace

void protectSQLiteJournals() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_vfs* base = sqlite3_vfs_find("unix");
    if (!base) return;
    // A FIFO put there between the clearing and SQLite's own open.
    base->xSetSystemCall(base, "open",
                         reinterpret_cast<sqlite3_syscall_ptr>(&os::openNeverWaiting));
    g_unixVfs = base;
    g_journalSafeVfs = *base;
    g_journalSafeVfs.zName = "zt-unix";
    g_journalSafeVfs.xOpen = journalSafeOpen;
    g_journalSafeVfs.xAccess = journalSafeAccess;
    sqlite3_vfs_register(&g_journalSafeVfs, 1);
  });
}

// ---------------------------------------------------------------------------
// Date-time texts

namespace {

// `value` as `width` decimal digits at `out`; the caller knows it fits.
void putDigits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

std::string formatDateTimeText(os::DateTime value) {
  os::LocalTime lt;
  if (!os::dateTimeToLocal(value, lt)) return "";
  // Every stored row has one of these: the digits are written directly
  // rather than through printf, which cost as much as the row's insert.
  char text[] = "0000-00-00 00:00:00.000";
  constexpr size_t kBaseLength = 19;
  std::string base;
  if (lt.year >= 0 && lt.year <= 9999) {
    putDigits(text, lt.year, 4);
    putDigits(text + 5, lt.month, 2);
    putDigits(text + 8, lt.day, 2);
    putDigits(text + 11, lt.hour, 2);
    putDigits(text + 14, lt.minute, 2);
    putDigits(text + 17, lt.second, 2);
    base.assign(text, kBaseLength);
  } else {
    base = formatText("%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day, lt.hour,
                      lt.minute, lt.second);
  }
  // One counter per process: values written within one second sort in the
  // order they were written, for up to 1000 a second.
  static std::mutex counterMutex;
  static std::string lastText;
  static int counter = 0;
  std::lock_guard<std::mutex> lock(counterMutex);
  ++counter;
  if (counter >= 1000 || base != lastText) {
    counter = 0;
    lastText = base;
  }
  char fraction[] = ".000";
  putDigits(fraction + 1, counter, 3);
  return base + fraction;
}

os::DateTime parseDateTimeText(const std::string& text) {
  if (text.empty()) return os::dateTimeFromLocal(1900, 1, 1, 1, 1, 1);
  const bool compact =
      text.find('-', 1) == std::string::npos || text.find(':', 1) == std::string::npos;
  if (compact) {
    return os::dateTimeFromLocal(readNumber(text, 0, 4), readNumber(text, 4, 2),
                                 readNumber(text, 6, 2), readNumber(text, 8, 2),
                                 readNumber(text, 10, 2), readNumber(text, 12, 2));
  }
  return os::dateTimeFromLocal(readNumber(text, 0, 4), readNumber(text, 5, 2),
                               readNumber(text, 8, 2), readNumber(text, 11, 2),
                               readNumber(text, 14, 2), readNumber(text, 17, 2));
}

// ---------------------------------------------------------------------------
// Trace texts are handed on once the statement being stepped is done: storing
// one runs SQL on the same connection, which must not happen inside SQLite's
// step (it could reset the very statement that is being stepped).
class CSQLiteDatabase::TraceFlush {
 public:
  explicit TraceFlush(CSQLiteDatabase& db) : db_(db) {}
  ~TraceFlush() { db_.flushTraces(); }
  TraceFlush(const TraceFlush&) = delete;
  TraceFlush& operator=(const TraceFlush&) = delete;

 private:
  CSQLiteDatabase& db_;
};

int CSQLiteDatabase::traceCallback(unsigned type, void* context, void* p, void*) {
  if (type != SQLITE_TRACE_STMT) return 0;
  auto* self = static_cast<CSQLiteDatabase*>(context);
  if (!self->traceSeen_) return 0;
  auto* stmt = static_cast<sqlite3_stmt*>(p);
  const char* sql = sqlite3_sql(stmt);
  if (!self->traceSeen_(sql ? sql : "")) return 0;
  std::lock_guard<std::mutex> lock(self->traceMutex_);
  // A statement run while the queued texts are handed on is not queued again.
  if (self->flushingTraces_) return 0;
  char* expanded = sqlite3_expanded_sql(stmt);
  self->pendingTraces_.emplace_back(expanded ? expanded : (sql ? sql : ""));
  sqlite3_free(expanded);
  return 0;
}

void CSQLiteDatabase::flushTraces() {
  std::vector<std::string> texts;
  {
    std::lock_guard<std::mutex> lock(traceMutex_);
    if (flushingTraces_ || pendingTraces_.empty() || !traceDeferred_) {
      if (!traceDeferred_) pendingTraces_.clear();
      return;
    }
    flushingTraces_ = true;
    texts.swap(pendingTraces_);
  }
  for (const std::string& t : texts) {
    try {
      traceDeferred_(t);
    } catch (...) {
      // The trace is a debugging aid; it never fails the traced statement.
    }
  }
  std::lock_guard<std::mutex> lock(traceMutex_);
  flushingTraces_ = false;
}

CSQLiteException CSQLiteDatabase::connectionError(const std::string& context) {
  CSQLiteException error = CSQLiteException::withConnection(context, db_);
  if (error.isDamage() && !damageSeen_) {
    damageSeen_ = true;
    if (damageHandler_) {
      try {
        damageHandler_(error.text());
      } catch (...) {
        // Noting the damage never hides the error itself.
      }
    }
  }
  return error;
}

void CSQLiteDatabase::SetDamageHandler(DamageFound handler) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  damageHandler_ = std::move(handler);
}

bool CSQLiteDatabase::DamageSeen() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return damageSeen_;
}

void CSQLiteDatabase::SetTrace(TraceSeen seen, TraceDeferred deferred) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  traceSeen_ = std::move(seen);
  traceDeferred_ = std::move(deferred);
}

// ---------------------------------------------------------------------------
// CSQLiteStatement

CSQLiteStatement::CSQLiteStatement(CSQLiteDatabase& db, sqlite3_stmt* stmt, std::string sql)
    : sql_(std::move(sql)), db_(db), stmt_(stmt) {}

CSQLiteStatement::~CSQLiteStatement() { sqlite3_finalize(stmt_); }

void CSQLiteStatement::fail(const std::string& context) { throw db_.connectionError(context); }

// A statement still between its rows takes no binds; new binds mean that the
// caller is done with those rows.
void CSQLiteStatement::unbusy() {
  if (sqlite3_stmt_busy(stmt_)) sqlite3_reset(stmt_);
}

void CSQLiteStatement::Reset() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (sqlite3_reset(stmt_) != SQLITE_OK) fail("Could not reset statement: " + sql_);
}

void CSQLiteStatement::BindText(int index, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unbusy();
  if (sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(formatText("Could not bind text to parameter %i of statement %s", index, sql_.c_str()));
  }
}

void CSQLiteStatement::BindInt64(int index, int64_t value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unbusy();
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) {
    fail(formatText("Could not bind int64 to parameter %i of statement %s", index, sql_.c_str()));
  }
}

void CSQLiteStatement::BindDateTime(int index, os::DateTime value) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unbusy();
  const std::string text = formatDateTimeText(value);
  if (text.empty() || sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fail(
        formatText("Could not bind datetime to parameter %i of statement %s", index, sql_.c_str()));
  }
}

void CSQLiteStatement::BindNow(int index) { BindDateTime(index, os::dateTimeNow()); }

void CSQLiteStatement::BindNull(int index) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  unbusy();
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) {
    fail(formatText("Could not bind null to parameter %i of statement %s", index, sql_.c_str()));
  }
}

int CSQLiteStatement::Execute() {
  CSQLiteDatabase::TraceFlush flush(db_);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  sqlite3_reset(stmt_);
  const int rc = stepOnce(stmt_, db_.retryPolicy());
  if (rc == SQLITE_ROW) {
    sqlite3_reset(stmt_);
    throw CSQLiteException("exec() can not be used for queries");
  }
  if (rc != SQLITE_DONE) {
    CSQLiteException error = db_.connectionError(sql_);
    sqlite3_reset(stmt_);
    throw error;
  }
  lastRowId_ = sqlite3_last_insert_rowid(db_.db_);
  const int changes = sqlite3_changes(db_.db_);
  // Reset at once, so that the next binds need no reset of their own.
  sqlite3_reset(stmt_);
  return changes;
}

bool CSQLiteStatement::FirstRow() {
  Reset();
  return NextRow();
}

bool CSQLiteStatement::NextRow() {
  CSQLiteDatabase::TraceFlush flush(db_);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int rc = stepOnce(stmt_, db_.retryPolicy());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) {
    sqlite3_reset(stmt_);
    return false;
  }
  CSQLiteException error = db_.connectionError(sql_);
  sqlite3_reset(stmt_);
  throw error;
}

int CSQLiteStatement::GetInt(int column) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sqlite3_column_int(stmt_, column);
}

int64_t CSQLiteStatement::GetInt64(int column) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sqlite3_column_int64(stmt_, column);
}

std::string CSQLiteStatement::GetText(int column) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  if (!text) return "";
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

os::DateTime CSQLiteStatement::GetDateTime(int column) {
  return parseDateTimeText(GetText(column));
}

bool CSQLiteStatement::IsNull(int column) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

int64_t CSQLiteStatement::LastRowId() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return lastRowId_;
}

// ---------------------------------------------------------------------------
// CSQLiteDatabase

CSQLiteDatabase::CSQLiteDatabase(SQLiteBusyPolicy busy) : busy_(busy) {}

CSQLiteDatabase::~CSQLiteDatabase() {
  try {
    Close();
  } catch (...) {
  }
}

void CSQLiteDatabase::requireOpen() const {
  if (!db_) throw CSQLiteException("Database is closed!");
}

void CSQLiteDatabase::Open(const std::string& path, bool fullSync) {
  openFile(path, false, 0, fullSync);
}

void CSQLiteDatabase::Create(const std::string& path, uint32_t mode) {
  openFile(path, true, mode, false);
}

void CSQLiteDatabase::openFile(const std::string& path, bool create, uint32_t mode, bool fullSync) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  Close();
  // absolute + lexically_normal, not realpath: a new file does not exist yet.
  std::error_code ec;
  std::filesystem::path full;
  if (path.empty()) {
    ec = std::make_error_code(std::errc::invalid_argument);
  } else {
    full = std::filesystem::absolute(path, ec).lexically_normal();
  }
  if (ec) {
    os::setLastErrorFromErrno(ec.value());
    throw CSQLiteException::withSystemError("Can not get full path to file " + path,
                                            os::lastError());
  }
  const std::string fullPath = full.string();
  os::FileInfo info;
  const bool exists = os::statPath(fullPath, info);
  if (create && exists) {
    os::setLastError(os::kErrorFileExists);
    throw CSQLiteException::withSystemError("Database file already exists " + path,
                                            os::lastError());
  }
  if (!create && !exists) {
    throw CSQLiteException::withSystemError("Database file does not exist " + path,
                                            os::lastError());
  }
  // A link that another account put at the name (in a task folder it may
  // write) would have a root host write that account's choice of file.
  if (!create && !os::checkLinkOwners(os::folderOfPath(fullPath), os::fileNameOfPath(fullPath))) {
    throw CSQLiteException::withSystemError("Could not open database file " + path,
                                            os::lastError());
  }
  // The new file is made here, so that it gets the rights asked for and not
  // the umask's; SQLite's journals copy them.
  if (create && !os::createNewFile(fullPath, mode)) {
    throw CSQLiteException::withSystemError("Could not open database file " + path,
                                            os::lastError());
  }
  // Waits while a repair holds the file; a file that cannot be held is
  // opened all the same, as it always was.
  std::unique_ptr<os::SharedFileHold> hold = os::SharedFileHold::take(fullPath, kHoldWaitMs);
  protectSQLiteJournals();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(fullPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    CSQLiteException error =
        CSQLiteException::withConnection("Could not open database file " + path, db);
    sqlite3_close(db);
    if (create) os::removeFile(fullPath);
    throw error;
  }
  db_ = db;
  hold_ = std::move(hold);
  fileName_ = fullPath;
  damageSeen_ = false;
  busyTimeoutMs_ = create ? busy_.createTimeoutMs : busy_.openTimeoutMs;
  busyWaitMs_ = -1;
  sqlite3_busy_timeout(db_, busyTimeoutMs_);
  sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &CSQLiteDatabase::traceCallback, this);
  if (!create) Exec(fullSync ? "pragma synchronous = full;" : "pragma synchronous = normal;");
}

void CSQLiteDatabase::releaseAll() {
  while (!statements_.empty()) {
    statements_.pop_back();
    texts_.pop_back();
  }
}

void CSQLiteDatabase::Close() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!db_) return;
  releaseAll();
  if (sqlite3_close(db_) != SQLITE_OK) {
    CSQLiteException error =
        CSQLiteException::withConnection("Could not close database " + fileName_, db_);
    // The handle goes anyway (SQLite frees it once it can), so that the
    // connection can be opened again. The hold's descriptor stays open: its
    // close would drop the locks SQLite may still hold on the file.
    sqlite3_close_v2(db_);
    db_ = nullptr;
    fileName_.clear();
    (void)hold_.release();
    throw error;
  }
  db_ = nullptr;
  fileName_.clear();
  hold_.reset();
}

bool CSQLiteDatabase::IsOpen() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return db_ != nullptr;
}

std::string CSQLiteDatabase::FileName() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return fileName_;
}

// Statement by statement, so that a busy answer repeats only the statement
// that was busy, never the ones of the text that ran before it.
void CSQLiteDatabase::Exec(const std::string& sql) {
  TraceFlush flush(*this);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  requireOpen();
  const SQLiteBusyPolicy busy = retryPolicy();
  const char* next = sql.c_str();
  const char* end = next + sql.size();
  while (next < end) {
    while (next < end && std::isspace(static_cast<unsigned char>(*next))) ++next;
    if (next == end) break;
    StatementHandle handle;
    const char* tail = nullptr;
    int rc = SQLITE_OK;
    for (int attempt = 1;; ++attempt) {
      rc = sqlite3_prepare_v2(db_, next, static_cast<int>(end - next), &handle.stmt, &tail);
      if (rc != SQLITE_BUSY || attempt >= busy.attempts) break;
      sleepBeforeRetry(busy, attempt);
    }
    if (rc != SQLITE_OK) throw connectionError(sql);
    if (!tail || tail <= next) break;
    next = tail;
    if (!handle.stmt) continue;  // blanks or a comment
    rc = stepToEnd(handle.stmt, busy);
    if (rc != SQLITE_DONE) throw connectionError(sql);
    // Handing trace texts on between the statements of a long text keeps
    // their order with the statements they store.
    sqlite3_finalize(handle.stmt);
    handle.stmt = nullptr;
    flushTraces();
  }
}

void CSQLiteDatabase::Begin(bool immediate) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  releaseAll();
  Exec(immediate ? "begin immediate transaction" : "begin deferred transaction");
}

void CSQLiteDatabase::Commit() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  releaseAll();
  Exec("commit transaction");
}

void CSQLiteDatabase::Rollback() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  releaseAll();
  Exec("rollback transaction");
}

bool CSQLiteDatabase::InTransaction() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return db_ && !sqlite3_get_autocommit(db_);
}

SQLiteBusyPolicy CSQLiteDatabase::retryPolicy() const {
  SQLiteBusyPolicy policy = busy_;
  if (busyWaitMs_ >= 0) policy.attempts = 1;
  return policy;
}

int CSQLiteDatabase::SetBusyWait(int waitMs) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const int wait = waitMs < 0 ? -1 : waitMs;
  const int previous = busyWaitMs_.exchange(wait);
  if (db_) sqlite3_busy_timeout(db_, wait < 0 ? busyTimeoutMs_ : wait);
  return previous;
}

CSQLiteDatabase::BusyLimit::BusyLimit(CSQLiteDatabase& db, int waitMs)
    : db_(db), handle_(db.Handle()) {
  if (waitMs < 0) {
    handle_ = nullptr;
    return;
  }
  previous_ = db_.SetBusyWait(waitMs);
}

CSQLiteDatabase::BusyLimit::~BusyLimit() {
  std::lock_guard<std::recursive_mutex> lock(db_.mutex_);
  // A connection opened anew meanwhile has its own setting.
  if (handle_ && db_.db_ == handle_) db_.SetBusyWait(previous_);
}

CSQLiteStatement* CSQLiteDatabase::Prepare(const std::string& sql, bool cache) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  requireOpen();
  if (cache) {
    for (size_t i = 0; i < texts_.size(); ++i) {
      if (texts_[i] == sql) {
        statements_[i]->Reset();
        return statements_[i].get();
      }
    }
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
          SQLITE_OK ||
      !stmt) {
    sqlite3_finalize(stmt);
    throw connectionError("Could not compile statement: " + sql);
  }
  statements_.push_back(std::unique_ptr<CSQLiteStatement>(new CSQLiteStatement(*this, stmt, sql)));
  texts_.push_back(cache ? sql : std::string());
  return statements_.back().get();
}

void CSQLiteDatabase::Release(CSQLiteStatement* stmt) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  requireOpen();
  for (size_t i = 0; i < statements_.size(); ++i) {
    if (statements_[i].get() == stmt) {
      statements_.erase(statements_.begin() + static_cast<std::ptrdiff_t>(i));
      texts_.erase(texts_.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

}  // namespace zt

#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/files/LockFile.h"
#include "platform/os/system/DateTime.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zt {

// The one error of the SQLite wrapper: a text. Thrown only inside the
// library; every export catches it.
class CSQLiteException : public std::exception {
 public:
  explicit CSQLiteException(std::string text, int code = 0) : text_(std::move(text)), code_(code) {}
  // context + "\n" + the system text of a last-error code.
  static CSQLiteException withSystemError(const std::string& context, uint32_t code);
  // context + "\n" + SQLite's message of the connection, with its result code.
  static CSQLiteException withConnection(const std::string& context, sqlite3* db);

  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }
  // SQLite's result code of the failure; 0 for the wrapper's own errors.
  int code() const { return code_; }
  // Whether the file itself is damaged (SQLite's "malformed" and "not a
  // database"), as opposed to busy, locked, full or misused.
  bool isDamage() const;
  // Whether another connection's lock refused it (SQLite's busy and locked).
  bool isBusy() const;

 private:
  std::string text_;
  int code_;
};

// How long busy answers are retried: SQLite's own busy timeout after open and
// create, then `attempts` tries with sleeps of step, 2*step, ... in between.
struct SQLiteBusyPolicy {
  int attempts = 10;
  int sleepStepMs = 70;
  int openTimeoutMs = 3000;
  int createTimeoutMs = 300;
};

// Makes SQLite's files beside a database safe in a folder that another account
// may write into: a link, FIFO or other non-file planted under a journal's
// name is removed before SQLite looks for or opens the journal (and said on
// standard error), and no open of SQLite's ever waits at a FIFO. For the
// whole process, from the first call on; every open of the wrapper calls it.
void protectSQLiteJournals();

// The date-time text of every date column: "%Y-%m-%d %H:%M:%S." + a counter
// of three digits, one per process, so that values of one second sort in the
// order they were written. Any thread.
std::string formatDateTimeText(os::DateTime value);
// Reads that text back; also the compact "YYYYMMDDhhmmss"; empty text gives
// 1900-01-01 01:01:01. Anything after the seconds is ignored.
os::DateTime parseDateTimeText(const std::string& text);

class CSQLiteDatabase;

// A prepared statement, owned by its connection. Parameters count from 1,
// columns from 0. Valid until the connection releases it: explicitly, or with
// every Begin, Commit, Rollback and Close. Each operation takes its own lock.
class CSQLiteStatement {
 public:
  ~CSQLiteStatement();
  CSQLiteStatement(const CSQLiteStatement&) = delete;
  CSQLiteStatement& operator=(const CSQLiteStatement&) = delete;

  void Reset();
  void BindText(int index, const std::string& text);
  void BindInt64(int index, int64_t value);
  void BindDateTime(int index, os::DateTime value);
  void BindNow(int index);
  void BindNull(int index);

  // Runs a statement without result rows; the number of rows changed. The
  // last inserted row id is kept (LastRowId).
  int Execute();
  // Resets and reads the first row / reads the next one; false at the end.
  bool FirstRow();
  bool NextRow();

  int GetInt(int column);
  int64_t GetInt64(int column);
  std::string GetText(int column);
  os::DateTime GetDateTime(int column);
  bool IsNull(int column);

  int64_t LastRowId() const;
  const std::string& Sql() const { return sql_; }

 private:
  friend class CSQLiteDatabase;
  CSQLiteStatement(CSQLiteDatabase& db, sqlite3_stmt* stmt, std::string sql);
  [[noreturn]] void fail(const std::string& context);
  void unbusy();

  mutable std::recursive_mutex mutex_;
  // Guarded by mutex_
  std::string sql_;
  CSQLiteDatabase& db_;
  sqlite3_stmt* stmt_;
  int64_t lastRowId_ = 0;
};

// A connection to one SQLite file with its prepared statements. The process's
// own connection lives in the library's state; CreateDatabaseEx makes a
// short-lived private one. Each operation takes the connection's lock.
class CSQLiteDatabase {
 public:
  // Every connection it opens retries busy answers by `busy`; tests shorten it.
  explicit CSQLiteDatabase(SQLiteBusyPolicy busy = {});
  ~CSQLiteDatabase();
  CSQLiteDatabase(const CSQLiteDatabase&) = delete;
  CSQLiteDatabase& operator=(const CSQLiteDatabase&) = delete;

  // Opens an existing file (synchronous full or normal).
  void Open(const std::string& path, bool fullSync);
  // Makes a new file with the permission bits `mode` (whatever the umask).
  void Create(const std::string& path, uint32_t mode);
  void Close();
  bool IsOpen() const;
  // The full path of the open file, "" while closed.
  std::string FileName() const;

  // Runs one or more statements; rows they give are skipped. Each statement is
  // retried on its own while SQLite answers busy.
  void Exec(const std::string& sql);
  // These three release every prepared statement first.
  void Begin(bool immediate);
  void Commit();
  void Rollback();
  // Whether a transaction is open on the connection.
  bool InTransaction() const;

  // How long a busy answer is waited for from now on: `waitMs` of SQLite's
  // own wait and no retry, or with -1 the policy's wait and retries again.
  // The previous setting, for putting it back. Lasts until the next open.
  int SetBusyWait(int waitMs);

  // While one lives, busy answers are waited for at most `waitMs` (no
  // effect for a negative value): for the statements that must never hold
  // their caller up for long.
  class BusyLimit {
   public:
    BusyLimit(CSQLiteDatabase& db, int waitMs);
    ~BusyLimit();
    BusyLimit(const BusyLimit&) = delete;
    BusyLimit& operator=(const BusyLimit&) = delete;

   private:
    CSQLiteDatabase& db_;
    sqlite3* handle_;
    int previous_ = -1;
  };

  // With `cache`, a statement prepared before with exactly this text is reset
  // and handed out again.
  CSQLiteStatement* Prepare(const std::string& sql, bool cache);
  void Release(CSQLiteStatement* stmt);

  // The statement trace. `seen` runs inside SQLite's step for every statement
  // the connection starts and must not touch the connection; when it returns
  // true, `deferred` gets the text once the statement that was being stepped
  // is done. Statements run by `deferred` itself are not handed to it again.
  // Empty functions remove the trace.
  using TraceSeen = std::function<bool(const char* sql)>;
  using TraceDeferred = std::function<void(const std::string& sql)>;
  void SetTrace(TraceSeen seen, TraceDeferred deferred);

  // Runs once per opened file, with the error text, when the first statement
  // finds the file damaged (CSQLiteException::isDamage), before the error is
  // thrown. It must not touch the connection. Kept across opens; empty
  // removes it.
  using DamageFound = std::function<void(const std::string& text)>;
  void SetDamageHandler(DamageFound handler);
  // Whether a statement found the open file damaged since it was opened.
  bool DamageSeen() const;

  sqlite3* Handle() const { return db_; }

 private:
  friend class CSQLiteStatement;
  class TraceFlush;
  void openFile(const std::string& path, bool create, uint32_t mode, bool fullSync);
  void releaseAll();
  void requireOpen() const;
  // The busy retries as SetBusyWait leaves them. Caller holds mutex_.
  SQLiteBusyPolicy retryPolicy() const;
  void flushTraces();
  static int traceCallback(unsigned type, void* context, void* p, void* x);
  // The error of the connection's last call, noted when it shows damage.
  CSQLiteException connectionError(const std::string& context);

  mutable std::recursive_mutex mutex_;
  // Guarded by mutex_
  sqlite3* db_ = nullptr;
  std::string fileName_;
  // Held while the file is open, so that the repair script leaves a file
  // that some process has open alone; closed after the connection.
  std::unique_ptr<os::SharedFileHold> hold_;
  std::vector<std::string> texts_;
  std::vector<std::unique_ptr<CSQLiteStatement>> statements_;
  SQLiteBusyPolicy busy_;
  int busyTimeoutMs_ = 0;            // SQLite's wait of the policy, after open or create
  std::atomic<int> busyWaitMs_{-1};  // SetBusyWait's; statements read it
  DamageFound damageHandler_;
  bool damageSeen_ = false;
  // Set while no statement runs; read inside SQLite's step.
  TraceSeen traceSeen_;
  TraceDeferred traceDeferred_;

  // A leaf lock: taken inside SQLite's step, which may run under a statement's
  // lock.
  std::mutex traceMutex_;
  // Guarded by traceMutex_
  std::vector<std::string> pendingTraces_;
  bool flushingTraces_ = false;
};

}  // namespace zt

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace zt::securitylog {

// Results of a read besides the os stand-in's codes: the end of the log is
// kErrorHandleEof (38), a record larger than the caller's buffer
// kErrorInsufficientBuffer (122), a lost store kErrorInvalidHandle (6).
constexpr uint32_t kErrorEventLogFileChanged = 1503;
constexpr uint32_t kErrorRpcCallFailed = 1726;

// Event types of a record.
constexpr uint16_t kAuditSuccess = 8;
constexpr uint16_t kAuditFailure = 16;

// Record kinds the audit trail is turned into.
constexpr uint32_t kEventObjectOpen = 560;
constexpr uint32_t kEventHandleClosed = 562;
constexpr uint32_t kEventObjectDeleted = 564;
constexpr uint32_t kEventPermissionUsed = 567;

// Where each record kind keeps its insertion strings (what Linux.mapping
// names). Every record starts with the object server "Security".
namespace strings {
constexpr int kObjectServer = 0;
// Object open.
constexpr int kObjectType = 1;  // "File" or "Folder"
constexpr int kObjectName = 2;
constexpr int kOpenHandle = 3;  // "0x..." of the process id and descriptor
constexpr int kImage = 4;
constexpr int kLocalDomain = 5;
constexpr int kLocalUser = 6;
constexpr int kRemoteDomain = 7;
constexpr int kRemoteUser = 8;  // always "-": the trail knows no client
constexpr int kOpenAccesses = 9;
// Handle closed, object deleted, permission used.
constexpr int kHandle = 1;
constexpr int kUsedAccesses = 2;  // permission used only
}  // namespace strings

// One record of the log as the reader hands it over: typed, no byte layout.
struct SecurityRecord {
  uint32_t eventId = 0;
  uint16_t eventType = 0;
  uint32_t timeGenerated = 0;  // seconds since 1970, UTC
  std::string computer;        // the record's node, else this host's name
  bool hasUser = false;        // the account that acted (uid)
  uint32_t userId = 0;
  std::vector<std::string> strings;
};

// The space a record takes in a reader's buffer: a fixed head, the source
// name, the computer, the account and every string with its terminator, as
// the binary records of the Windows log would take them.
ZT_PLATFORM_API size_t recordSize(const SecurityRecord& record);

enum class ReadDirection { kForwards, kBackwards };

// The folder the audit daemon writes by default.
ZT_PLATFORM_API const char* defaultAuditLogFolder();

// An open audit log: "audit.log" of a folder with its rotated files
// ("audit.log.1" the newest of them), read as one log from the oldest record
// to the newest, with what the daemon appends later. An event's records
// are made once it is whole: at its closing record, once a line two seconds
// newer comes, or when the newest file has not grown for two seconds; the
// lines of the events not yet whole are kept over to the next read. Names
// are made absolute (through the process's folder) and lexically canonical:
// no "//", "." or ".." components, no trailing "/". Owned by the caller;
// one thread at a time.
class ZT_PLATFORM_API SecurityLog {
 public:
  ~SecurityLog();
  SecurityLog(const SecurityLog&) = delete;
  SecurityLog& operator=(const SecurityLog&) = delete;

  // Null with the last error set when the folder or its log cannot be read;
  // `failedName` then gets the folder or file that could not be.
  static std::unique_ptr<SecurityLog> open(const std::string& folder,
                                           std::string* failedName = nullptr);

  // The next whole records in `direction` whose sizes together fit
  // `bufferSize` bytes, appended to `out`: 0 when at least one was read;
  // kErrorInsufficientBuffer with `needed` set when the next record alone
  // does not fit; kErrorHandleEof at the end; kErrorEventLogFileChanged when
  // the log's oldest file was rotated, replaced or cut under the reader;
  // kErrorInvalidHandle when the log is gone; another code on a read error.
  // One handle reads one way: the first read picks it. The code is also the
  // last error.
  uint32_t read(ReadDirection direction, size_t bufferSize, std::vector<SecurityRecord>& out,
                size_t& needed);
  // Takes back records read before that the caller is done with, so that
  // later reads make theirs in the same room; `records` is left empty.
  void recycle(std::vector<SecurityRecord>& records);

  // The bytes of the log's files read so far: it changes while the log
  // grows. Any thread.
  uint64_t bytesRead() const;
  // The file whose open or read failed last, "" when none did.
  std::string failedName() const;

  const std::string& folder() const;

 private:
  struct State;
  explicit SecurityLog(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// `name` lexically canonical, as the records give names: no "//", "." or
// ".." components and no trailing "/" ("/.." is "/"). Any thread.
ZT_PLATFORM_API std::string canonicalName(std::string_view name);

// The account name of the record's account (no domain), from the account
// database. False with the last error set when it has none or it is unknown.
ZT_PLATFORM_API bool lookupAccountName(const SecurityRecord& record, std::string& name);

}  // namespace zt::securitylog

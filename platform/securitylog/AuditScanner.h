#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zt::securitylog {

// One PATH item of an event; PARENT items are left out.
struct AuditPathItem {
  std::string name;      // decoded
  std::string nameType;  // as written: NORMAL, CREATE, DELETE, UNKNOWN
  bool isFolder = false;
  bool hasMode = false;
};

// What one audit event says that becomes security records: its SYSCALL,
// CWD and PATH records, later fields of a name over earlier ones.
struct AuditEvent {
  uint32_t time = 0;  // seconds since 1970, UTC
  uint32_t milli = 0;
  unsigned long serial = 0;
  std::string node;
  bool hasSyscall = false;
  std::string_view syscall;  // the call's name (static text); empty when unknown
  bool success = false;
  long long exitValue = 0;
  unsigned long long args[4] = {};
  uint32_t pid = 0;
  bool hasUser = false;  // the account that acted (uid)
  uint32_t user = 0;
  bool hasLoginUser = false;  // the account of the login session (auid), when set
  uint32_t loginUser = 0;
  bool hasOpenFlags = false;  // openat2's flags, from its OPENAT2 record
  uint64_t openFlags = 0;
  std::string exe;
  std::string cwd;
  std::vector<AuditPathItem> paths;  // the first pathCount are this event's
  size_t pathCount = 0;

  // Empties the event, keeping the room of its strings.
  void reset();
};

// Reads the audit daemon's log lines into events, grouped by their stamp
// (msg=audit(SECONDS.MILLIS:SERIAL)) and node, and takes only the fields the
// translation uses. The lines of an event need not be adjacent: an event is
// whole at its closing record (PROCTITLE or EOE), or once a line two seconds
// newer comes, as the daemon's own parser has it; until then it stays open,
// across the texts fed, so that a read may end anywhere. Only events with a
// SYSCALL record are given. Owned by one reader; one thread at a time.
class AuditScanner {
 public:
  using Sink = std::function<void(const AuditEvent&)>;

  AuditScanner();
  ~AuditScanner();
  AuditScanner(const AuditScanner&) = delete;
  AuditScanner& operator=(const AuditScanner&) = delete;

  // The whole lines of `text` (the last one may lack its newline only when
  // nothing follows it): each event made whole by them goes to `sink` before
  // feed returns, in the order they became whole. Lines it cannot read are
  // skipped.
  void feed(std::string_view text, const Sink& sink);
  // Gives every event still open, in the order of their first lines: the
  // end of the log, or the daemon's timeout.
  void flush(const Sink& sink);
  // feed and flush: a text that is all there is.
  void scan(std::string_view text, const Sink& sink);
  bool hasOpenEvents() const { return !open_.empty(); }

 private:
  struct Slot;
  void scanLine(std::string_view line, const Sink& sink);
  // The event of the stamp is whole: given, when it is open.
  void close(uint64_t seconds, uint32_t milli, unsigned long serial, std::string_view node,
             const Sink& sink);
  // The open event of the stamp, or a new one, once older events are given.
  Slot* slotFor(uint64_t seconds, uint64_t milli, unsigned long serial, std::string_view node,
                const Sink& sink);
  Slot* find(uint64_t seconds, uint32_t milli, unsigned long serial, std::string_view node);
  Slot* start(uint64_t seconds, uint32_t milli, unsigned long serial, std::string_view node);
  void expire(uint64_t seconds, const Sink& sink);

  std::vector<std::unique_ptr<Slot>> slots_;  // every slot made, for reuse
  std::vector<Slot*> free_;
  std::vector<Slot*> open_;  // in the order of their first lines
  uint64_t oldestOpen_ = 0;  // seconds of the oldest open event
  unsigned long highestSerial_ = 0;
  std::string number_;  // a field value as a C string, for strtoul and kin
  AuditPathItem pathScratch_;
};

}  // namespace zt::securitylog

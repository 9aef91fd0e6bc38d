#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zt::testing {

// One item of an audit event's PATH records.
struct AuditPath {
  std::string name;
  std::string nameType = "NORMAL";  // PARENT, NORMAL, CREATE, DELETE, UNKNOWN
  uint32_t mode = 0100644;          // 0: the item names nothing that exists
};

// One system call as the audit daemon logs it: its SYSCALL, CWD, PATH and
// PROCTITLE records (x86-64).
struct AuditSyscall {
  std::string syscall = "openat";
  int64_t time = 1700000000;  // seconds since 1970, UTC
  int milliseconds = 0;
  uint64_t serial = 1;
  bool success = true;
  int64_t exitValue = 3;
  uint64_t args[4] = {0xffffff9c, 0x7ffd0000, 0, 0};
  uint32_t pid = 4242;
  int64_t auid = 1000;  // -1: unset
  uint32_t uid = 1000;
  std::string comm = "touch";
  std::string exe = "/usr/bin/touch";
  std::string cwd = "/";
  std::vector<AuditPath> paths;
  std::string node;  // "node=NAME " in front of each line when set
  std::string key = "zentorra";
  int64_t openat2Flags = -1;  // an OPENAT2 record with these flags when set
};

// Text of the daemon's log lines for `call`, each ending in "\n".
std::string auditLines(const AuditSyscall& call);

// A value as the daemon writes it: quoted, or in hexadecimal when it holds a
// blank, a quote, a control or a non-ASCII character.
std::string auditValue(const std::string& text);

// Usual calls, numbered from `serial` at `time`.
AuditSyscall openCall(const std::string& path, uint64_t flags, bool created, uint64_t serial,
                      int64_t time);
AuditSyscall failedOpenCall(const std::string& path, uint64_t flags, uint64_t serial, int64_t time);
AuditSyscall unlinkCall(const std::string& path, uint64_t serial, int64_t time);
AuditSyscall renameCall(const std::string& from, const std::string& to, uint64_t serial,
                        int64_t time);
AuditSyscall chmodCall(const std::string& path, uint64_t serial, int64_t time);
AuditSyscall chownCall(const std::string& path, uint64_t serial, int64_t time);
// link(2): `to` a new name of the file `from`.
AuditSyscall linkCall(const std::string& from, const std::string& to, uint64_t serial,
                      int64_t time);

// Appends the lines of `calls` to `file` (created when missing).
void appendAuditLog(const std::string& file, const std::vector<AuditSyscall>& calls);
void appendAuditText(const std::string& file, const std::string& text);

// ausearch --raw -if `file` (the independent reader): its output, and its
// exit code in `status`.
std::string runAusearch(const std::string& file, int& status,
                        const std::vector<std::string>& extra = {});

}  // namespace zt::testing

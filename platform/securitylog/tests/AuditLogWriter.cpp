/*
 * Builds audit-daemon log text for tests and writes it to files. auditLines turns an AuditSyscall
 * into a SYSCALL line, an OPENAT2 line when openat2Flags is set, a CWD line, one PATH line per
 * item and a closing PROCTITLE line, all sharing one node prefix and one msg=audit(...) stamp. The
 * call helpers fill an AuditSyscall with typical values for open, unlink, rename, chmod, chown and
 * link. appendAuditLog and appendAuditText append the text to a file, and runAusearch runs the
 * daemon's ausearch over it so the text can be checked by an independent reader.
 */
#include "platform/securitylog/tests/AuditLogWriter.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "tests/support/PipedChild.h"

namespace zt::testing {

namespace {

// Maps the names accepted in AuditSyscall::syscall to the numbers written in the syscall= field,
// and auditLines rejects any name missing here. The function-local static is built once, on first
// use.
const std::map<std::string, int>& syscallNumbers() {
  static const std::map<std::string, int> numbers = {
      {"open", 2},        {"creat", 85},        {"openat", 257},       {"openat2", 437},
      {"unlink", 87},     {"unlinkat", 263},    {"rmdir", 84},         {"rename", 82},
      {"renameat", 264},  {"renameat2", 316},   {"chmod", 90},         {"fchmodat", 268},
      {"chown", 92},      {"fchownat", 260},    {"lchown", 94},        {"setxattr", 188},
      {"lsetxattr", 189}, {"removexattr", 197}, {"lremovexattr", 198}, {"truncate", 76},
      {"mkdir", 83},      {"mkdirat", 258},     {"close", 3},          {"link", 86},
      {"linkat", 265},
  };
  return numbers;
}

// Writes two uppercase hex digits per byte, so "ab" gives 6162. Reading through unsigned char
// keeps bytes of 0x80 and above at two digits instead of sign-extending them. buf holds the two
// digits plus the terminator.
std::string hex(const std::string& text) {
  std::string out;
  char buf[3];
  for (unsigned char c : text) {
    std::snprintf(buf, sizeof(buf), "%02X", c);
    out += buf;
  }
  return out;
}

}  // namespace

// A single blank or control byte (up to 0x20), DEL or non-ASCII byte (0x7f and above), or double
// quote makes the whole value hexadecimal. So "a b" gives 612062, while /w/x gives "/w/x" in
// quotes. An empty text has no bytes to test and comes out as two quotes.
std::string auditValue(const std::string& text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f || c == '"') return hex(text);
  }
  return "\"" + text + "\"";
}

// Throws std::invalid_argument for a syscall name outside the table, before building any text.
// Every line shares the stamp, so readers group the lines into one event. For example, 7 ms and
// serial 5 give msg=audit(1700000000.007:5). PROCTITLE is written last, and the tests treat it as
// the event's closing record.
std::string auditLines(const AuditSyscall& c) {
  char stamp[64];
  std::snprintf(stamp, sizeof(stamp), "msg=audit(%" PRId64 ".%03d:%" PRIu64 "): ", c.time,
                c.milliseconds, c.serial);
  const std::string head = c.node.empty() ? "" : "node=" + c.node + " ";
  auto found = syscallNumbers().find(c.syscall);
  if (found == syscallNumbers().end()) throw std::invalid_argument("syscall " + c.syscall);
  char line[1024];
  std::string out;
  // A negative auid writes 4294967295, the unsigned 32-bit form of -1, for both auid and ses;
  // otherwise ses is a fixed 3. Every user and group id field below repeats c.uid.
  const std::string auid = c.auid < 0 ? "4294967295" : std::to_string(c.auid);
  const std::string ses = c.auid < 0 ? "4294967295" : "3";
  // items= counts c.paths, which matches the PATH lines written below. comm= is left open so the
  // quoted-or-hex value can follow it.
  std::snprintf(line, sizeof(line),
                "arch=c000003e syscall=%d success=%s exit=%" PRId64 " a0=%" PRIx64 " a1=%" PRIx64
                " a2=%" PRIx64 " a3=%" PRIx64
                " items=%zu ppid=1 pid=%u auid=%s uid=%u gid=%u "
                "euid=%u suid=%u fsuid=%u egid=%u sgid=%u fsgid=%u tty=pts0 ses=%s comm=",
                found->second, c.success ? "yes" : "no", c.exitValue, c.args[0], c.args[1],
                c.args[2], c.args[3], c.paths.size(), c.pid, auid.c_str(), c.uid, c.uid, c.uid,
                c.uid, c.uid, c.uid, c.uid, c.uid, ses.c_str());
  out += head + "type=SYSCALL " + stamp + line + auditValue(c.comm) + " exe=" + auditValue(c.exe) +
         " subj=unconfined key=" + (c.key.empty() ? "(null)" : auditValue(c.key)) + "\n";
  if (c.openat2Flags >= 0) {
    // The kernel writes the flags and the mode in octal.
    std::snprintf(line, sizeof(line), "oflag=0%" PRIo64 " mode=0%o resolve=0x0",
                  static_cast<uint64_t>(c.openat2Flags), 0);
    out += head + "type=OPENAT2 " + stamp + line + "\n";
  }
  out += head + "type=CWD " + stamp + "cwd=" + auditValue(c.cwd) + "\n";
  for (size_t i = 0; i < c.paths.size(); ++i) {
    const AuditPath& p = c.paths[i];
    std::string item = "item=" + std::to_string(i) + " name=" + auditValue(p.name);
    // A mode of 0 drops the inode, dev, mode, owner and rdev fields, as for a name that names
    // nothing. Items that do exist get inode 1000 plus their index.
    if (p.mode != 0) {
      std::snprintf(line, sizeof(line), " inode=%zu dev=08:01 mode=0%o ouid=%u ogid=%u rdev=00:00",
                    1000 + i, p.mode, c.uid, c.uid);
      item += line;
    }
    item += " nametype=" + p.nameType + " cap_fp=0 cap_fi=0 cap_fe=0 cap_fver=0 cap_frootid=0";
    out += head + "type=PATH " + stamp + item + "\n";
  }
  // The proctitle is the command, a NUL and the first non-PARENT name, always in hex. For
  // unlinkCall("/w/old.txt") it is rm, NUL, /w/old.txt. With no such item it is the command alone.
  std::string title = c.comm;
  for (const AuditPath& p : c.paths) {
    if (p.nameType != "PARENT") {
      title += std::string(1, '\0') + p.name;
      break;
    }
  }
  out += head + "type=PROCTITLE " + stamp + "proctitle=" + hex(title) + "\n";
  return out;
}

namespace {

// Keeps the trailing slash: /w/a.txt gives /w/, /a gives /, and a name without a slash gives a
// single dot.
std::string parentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// All other fields keep the AuditSyscall defaults, such as the touch command and exit 3.
AuditSyscall base(const std::string& call, uint64_t serial, int64_t time) {
  AuditSyscall c;
  c.syscall = call;
  c.serial = serial;
  c.time = time;
  return c;
}

}  // namespace

// args[2] and args[3] carry the flags and the mode in the positions openat takes them. A created
// file gets a PARENT item for its folder ahead of its CREATE item; otherwise there is a single
// NORMAL item.
AuditSyscall openCall(const std::string& path, uint64_t flags, bool created, uint64_t serial,
                      int64_t time) {
  AuditSyscall c = base("openat", serial, time);
  c.args[2] = flags;
  c.args[3] = 0666;
  if (created) c.paths.push_back({parentOf(path), "PARENT", 040755});
  c.paths.push_back({path, created ? "CREATE" : "NORMAL", 0100644});
  return c;
}

AuditSyscall failedOpenCall(const std::string& path, uint64_t flags, uint64_t serial,
                            int64_t time) {
  AuditSyscall c = base("openat", serial, time);
  c.args[2] = flags;
  c.success = false;
  c.exitValue = -13;  // EACCES
  c.paths.push_back({path, "NORMAL", 0100600});
  return c;
}

AuditSyscall unlinkCall(const std::string& path, uint64_t serial, int64_t time) {
  AuditSyscall c = base("unlinkat", serial, time);
  c.comm = "rm";
  c.exe = "/usr/bin/rm";
  c.exitValue = 0;
  c.paths.push_back({parentOf(path), "PARENT", 040755});
  c.paths.push_back({path, "DELETE", 0100644});
  return c;
}

// Both parent items come first, then the old name as DELETE and the new one as CREATE: four PATH
// lines in all.
AuditSyscall renameCall(const std::string& from, const std::string& to, uint64_t serial,
                        int64_t time) {
  AuditSyscall c = base("rename", serial, time);
  c.comm = "mv";
  c.exe = "/usr/bin/mv";
  c.exitValue = 0;
  c.paths.push_back({parentOf(from), "PARENT", 040755});
  c.paths.push_back({parentOf(to), "PARENT", 040755});
  c.paths.push_back({from, "DELETE", 0100644});
  c.paths.push_back({to, "CREATE", 0100644});
  return c;
}

AuditSyscall chmodCall(const std::string& path, uint64_t serial, int64_t time) {
  AuditSyscall c = base("fchmodat", serial, time);
  c.comm = "chmod";
  c.exe = "/usr/bin/chmod";
  c.exitValue = 0;
  c.paths.push_back({path, "NORMAL", 0100644});
  return c;
}

AuditSyscall chownCall(const std::string& path, uint64_t serial, int64_t time) {
  AuditSyscall c = base("fchownat", serial, time);
  c.comm = "chown";
  c.exe = "/usr/bin/chown";
  c.exitValue = 0;
  c.paths.push_back({path, "NORMAL", 0100644});
  return c;
}

AuditSyscall linkCall(const std::string& from, const std::string& to, uint64_t serial,
                      int64_t time) {
  AuditSyscall c = base("linkat", serial, time);
  c.comm = "ln";
  c.exe = "/usr/bin/ln";
  c.exitValue = 0;
  c.paths.push_back({from, "NORMAL", 0100644});
  c.paths.push_back({parentOf(to), "PARENT", 040755});
  c.paths.push_back({to, "CREATE", 0100644});
  return c;
}

// Append mode creates a missing file. A file that cannot be opened leaves the stream failed, so
// the flush check throws for that as well as for a failed write.
void appendAuditText(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::app);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + file);
}

void appendAuditLog(const std::string& file, const std::vector<AuditSyscall>& calls) {
  std::string text;
  for (const AuditSyscall& c : calls) text += auditLines(c);
  appendAuditText(file, text);
}

std::string runAusearch(const std::string& file, int& status,
                        const std::vector<std::string>& extra) {
  // The daemon's tools live in /usr/sbin, which a user's PATH may lack.
  const std::string tool =
      std::filesystem::exists("/usr/sbin/ausearch") ? "/usr/sbin/ausearch" : "ausearch";
  // -if reads the given file rather than the system log, and --raw prints matching lines as
  // stored. Options from extra follow, such as -k KEY.
  std::vector<std::string> argv = {tool, "--raw", "-if", file};
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::string out;
  status = test::runCapturingOutput(argv, out, false);
  return out;
}

}  // namespace zt::testing

// The security log on the Linux audit trail: the audit daemon's files read
// with libauparse, each audit event turned into the records the audit plug-in
// reads (object open, handle closed, object deleted, permission used).

#include <auparse.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string_view>

#include "platform/os/Accounts.h"
#include "platform/os/Clock.h"
#include "platform/os/ComputerName.h"
#include "platform/os/Files.h"
#include "platform/os/LastError.h"
#include "platform/os/UniqueFd.h"
#include "platform/securitylog/SecurityLog.h"

namespace zt::securitylog {

namespace {

constexpr char kLogName[] = "audit.log";
constexpr char kObjectServer[] = "Security";
// The head of a binary record, which every record's size counts.
constexpr size_t kRecordHead = 56;
constexpr size_t kReadChunk = 1 << 20;
constexpr uint32_t kUnsetId = 4294967295u;
constexpr int64_t kEventTimeoutSeconds = 2;

// Access codes, as the Windows log writes them.
constexpr char kDelete[] = "%%1537";
constexpr char kWriteDac[] = "%%1539";
constexpr char kWriteOwner[] = "%%1540";
constexpr char kReadData[] = "%%4416";
constexpr char kWriteData[] = "%%4417";
constexpr char kAppendData[] = "%%4418";
constexpr char kWriteExtended[] = "%%4420";
constexpr char kWriteAttributes[] = "%%4424";

struct FileId {
  std::string path;
  dev_t dev = 0;
  ino_t ino = 0;
};

bool identify(const std::string& path, FileId& out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.path = path;
  out.dev = st.st_dev;
  out.ino = st.st_ino;
  return true;
}

uint32_t fail(uint32_t code) {
  os::setLastError(code);
  return code;
}

// The serial of an audit line ("msg=audit(TIME:SERIAL)"); empty when it has
// none.
std::string_view serialOf(std::string_view line) {
  const size_t at = line.find("msg=audit(");
  if (at == std::string_view::npos) return {};
  const size_t colon = line.find(':', at);
  const size_t close = line.find(')', at);
  if (colon == std::string_view::npos || close == std::string_view::npos || close < colon)
    return {};
  return line.substr(colon + 1, close - colon - 1);
}

// What one audit event says, before it becomes records.
struct PathItem {
  std::string name;
  std::string nameType;
  bool isFolder = false;
  bool hasMode = false;

  void reset() {
    name.clear();
    nameType.clear();
    isFolder = hasMode = false;
  }
};

struct AuditEvent {
  uint32_t time = 0;
  unsigned long serial = 0;
  std::string node;
  std::string syscall;
  bool success = false;
  long long exitValue = 0;
  unsigned long long args[4] = {};
  uint32_t pid = 0;
  bool hasUser = false;
  uint32_t user = 0;
  std::string exe;
  std::string cwd;
  std::vector<PathItem> paths;  // the first pathCount are this event's
  size_t pathCount = 0;

  void reset() {
    time = 0;
    serial = 0;
    node.clear();
    syscall.clear();
    success = false;
    exitValue = 0;
    for (auto& a : args) a = 0;
    pid = 0;
    hasUser = false;
    user = 0;
    exe.clear();
    cwd.clear();
    pathCount = 0;
  }
};

// The start of the line that ends just before `end` (after its '\n').
size_t lineStartBefore(const std::string& text, size_t end) {
  if (end < 2) return 0;
  const size_t newline = text.rfind('\n', end - 2);
  return newline == std::string::npos ? 0 : newline + 1;
}

// A value as the daemon writes a name: quoted, in hexadecimal when it needs
// encoding, "(null)" for none.
void decodeValue(const char* value, std::string& out) {
  const size_t n = std::strlen(value);
  if (n >= 2 && value[0] == '"' && value[n - 1] == '"') {
    out.assign(value + 1, n - 2);
  } else if (std::strcmp(value, "(null)") == 0) {
    out.clear();
  } else if (n % 2 != 0 ||
             !std::all_of(value, value + n, [](char c) { return std::isxdigit(c); })) {
    out.assign(value, n);
  } else {
    auto nibble = [](char c) { return std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10); };
    out.resize(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
      out[i] = static_cast<char>(nibble(value[2 * i]) * 16 + nibble(value[2 * i + 1]));
    }
  }
}

// The calls the translation knows, by their x86-64 numbers; other
// architectures go through the parser's own tables.
const char* x86_64SyscallName(int number) {
  switch (number) {
    case 2:
      return "open";
    case 76:
      return "truncate";
    case 82:
      return "rename";
    case 83:
      return "mkdir";
    case 84:
      return "rmdir";
    case 85:
      return "creat";
    case 87:
      return "unlink";
    case 90:
      return "chmod";
    case 92:
      return "chown";
    case 94:
      return "lchown";
    case 188:
      return "setxattr";
    case 189:
      return "lsetxattr";
    case 197:
      return "removexattr";
    case 198:
      return "lremovexattr";
    case 257:
      return "openat";
    case 258:
      return "mkdirat";
    case 260:
      return "fchownat";
    case 263:
      return "unlinkat";
    case 264:
      return "renameat";
    case 268:
      return "fchmodat";
    case 316:
      return "renameat2";
    case 437:
      return "openat2";
    default:
      return "";
  }
}

unsigned long long hexValue(const char* text) { return std::strtoull(text, nullptr, 16); }

}  // namespace

struct SecurityLog::State {
  std::string folder;
  std::vector<FileId> files;  // oldest first, as found at open
  std::string hostName;
  std::map<uint32_t, std::string> userNames;
  bool directionSet = false;
  ReadDirection direction = ReadDirection::kForwards;

  // Forwards: the file being read, how far, the text not yet parsed.
  size_t current = 0;
  os::UniqueFd fd;
  off_t offset = 0;
  std::string carry;
  off_t heldAtSize = -1;  // the file's size when its last event was held back
  int64_t heldSince = 0;
  // Backwards: the next file to parse, newest first.
  size_t backFile = 0;
  bool backStarted = false;

  std::deque<SecurityRecord> ready;
  std::string chunk;

  uint32_t checkStore();
  uint32_t fillForwards();
  uint32_t fillBackwards();
  uint32_t openCurrent();
  void parse(std::string_view text);
  void translate(const AuditEvent& e);
  const std::string& userName(uint32_t uid);
  SecurityRecord makeRecord(const AuditEvent& e, uint32_t eventId, bool success);
  void emitOpen(const AuditEvent& e, const PathItem& item, uint32_t handle,
                const std::string& accesses, bool success);
};

size_t recordSize(const SecurityRecord& record) {
  size_t size = kRecordHead + sizeof(kObjectServer) + record.computer.size() + 1;
  if (record.hasUser) size += 12;
  for (const std::string& s : record.strings) size += s.size() + 1;
  return (size + 7) & ~size_t{7};
}

const char* defaultAuditLogFolder() { return "/var/log/audit"; }

SecurityLog::SecurityLog(std::unique_ptr<State> state) : state_(std::move(state)) {}
SecurityLog::~SecurityLog() = default;

const std::string& SecurityLog::folder() const { return state_->folder; }

std::unique_ptr<SecurityLog> SecurityLog::open(const std::string& folderPath) {
  auto state = std::make_unique<State>();
  state->folder = folderPath;
  if (!state->folder.empty() && state->folder.back() != '/') state->folder += '/';
  struct stat st;
  if (::stat(state->folder.c_str(), &st) != 0) {
    os::setLastErrorForPath(errno, state->folder);
    return nullptr;
  }
  // Rotated files are "audit.log.1" (newest) up to the first number missing.
  std::vector<FileId> newestFirst;
  FileId id;
  const std::string base = state->folder + kLogName;
  if (!identify(base, id)) {
    os::setLastErrorFromErrno(errno);
    return nullptr;
  }
  newestFirst.push_back(id);
  for (int n = 1; identify(base + "." + std::to_string(n), id); ++n) newestFirst.push_back(id);
  state->files.assign(newestFirst.rbegin(), newestFirst.rend());
  // Reading must be allowed now, not only at the first read.
  os::UniqueFd probe(::open(base.c_str(), O_RDONLY | O_CLOEXEC));
  if (!probe.valid()) {
    os::setLastErrorFromErrno(errno);
    return nullptr;
  }
  state->hostName = os::computerName();
  return std::unique_ptr<SecurityLog>(new SecurityLog(std::move(state)));
}

uint32_t SecurityLog::read(ReadDirection direction, size_t bufferSize,
                           std::vector<SecurityRecord>& out, size_t& needed) {
  State& s = *state_;
  needed = 0;
  if (!s.directionSet) {
    s.directionSet = true;
    s.direction = direction;
  } else if (s.direction != direction) {
    return fail(os::kErrorInvalidParameter);
  }
  if (s.ready.empty()) {
    if (const uint32_t lost = s.checkStore()) return fail(lost);
    const uint32_t error =
        direction == ReadDirection::kForwards ? s.fillForwards() : s.fillBackwards();
    if (error) return fail(error);
  }
  if (s.ready.empty()) return fail(os::kErrorHandleEof);
  size_t used = 0;
  size_t taken = 0;
  while (!s.ready.empty()) {
    const size_t size = recordSize(s.ready.front());
    if (used + size > bufferSize) break;
    used += size;
    out.push_back(std::move(s.ready.front()));
    s.ready.pop_front();
    ++taken;
  }
  if (taken == 0) {
    needed = recordSize(s.ready.front());
    return fail(os::kErrorInsufficientBuffer);
  }
  os::setLastError(os::kErrorSuccess);
  return 0;
}

// The folder gone is a lost store; the oldest file no longer at its name (the
// daemon rotated it, or it was replaced or removed) or the file being read
// cut short is a changed log, which the reader must start again.
uint32_t SecurityLog::State::checkStore() {
  struct stat st;
  if (::stat(folder.c_str(), &st) != 0) return os::kErrorInvalidHandle;
  FileId now;
  const FileId& first = files.front();
  if (!identify(first.path, now) || now.dev != first.dev || now.ino != first.ino) {
    return kErrorEventLogFileChanged;
  }
  if (fd.valid()) {
    if (::fstat(fd.get(), &st) != 0) return os::kErrorInvalidHandle;
    if (st.st_size < offset) return kErrorEventLogFileChanged;
  }
  return 0;
}

uint32_t SecurityLog::State::openCurrent() {
  fd.reset(::open(files[current].path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return os::errorFromErrno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return os::errorFromErrno(errno);
  // A file swapped between the listing and now is a changed log.
  if (st.st_dev != files[current].dev || st.st_ino != files[current].ino) {
    return kErrorEventLogFileChanged;
  }
  offset = 0;
  carry.clear();
  heldAtSize = -1;
  return 0;
}

// Reads on until some records are ready or the newest file is at its end.
// Only whole events are parsed: the daemon writes an event's lines one by
// one, so the lines of the last serial read wait for a line of another
// serial, for the end of a file that is not the newest, or for the record
// that closes a system call (PROCTITLE, or EOE); one without it is given
// when the file has not grown for kEventTimeoutSeconds, as the daemon's
// own end-of-event timeout does.
uint32_t SecurityLog::State::fillForwards() {
  if (!fd.valid()) {
    if (const uint32_t error = openCurrent()) return error;
  }
  // Each event of a task catches up: the buffer is made once per log.
  if (chunk.empty()) chunk.resize(kReadChunk);
  while (ready.empty()) {
    const ssize_t n = ::pread(fd.get(), chunk.data(), chunk.size(), offset);
    if (n < 0) return os::errorFromErrno(errno);
    if (n > 0) {
      offset += n;
      carry.append(chunk.data(), static_cast<size_t>(n));
      heldAtSize = -1;
    }
    const bool atEnd = n == 0;
    const bool lastFile = current + 1 == files.size();
    // Whole lines only; of those, all but the trailing group of one serial.
    const size_t lastNewline = carry.rfind('\n');
    if (lastNewline == std::string::npos) {
      if (!atEnd) continue;
    }
    // The end of an older file ends its last line and its last event.
    size_t cut = atEnd && !lastFile                 ? carry.size()
                 : lastNewline == std::string::npos ? 0
                                                    : lastNewline + 1;
    if (cut > 0 && !(atEnd && !lastFile)) {
      // Back up over the lines of the last line's serial.
      size_t groupStart = lineStartBefore(carry, cut);
      const std::string_view serial =
          serialOf(std::string_view(carry.data() + groupStart, cut - groupStart));
      while (groupStart > 0 && !serial.empty()) {
        const size_t prev = lineStartBefore(carry, groupStart);
        if (serialOf(std::string_view(carry.data() + prev, groupStart - prev)) != serial) break;
        groupStart = prev;
      }
      const std::string_view group(carry.data() + groupStart, cut - groupStart);
      const bool closed = group.find("type=SYSCALL") == std::string_view::npos ||
                          group.find("type=PROCTITLE") != std::string_view::npos ||
                          group.find("type=EOE") != std::string_view::npos;
      if (!closed && !serial.empty()) {
        const int64_t now = os::clockNow().seconds;
        if (!atEnd) {
          cut = groupStart;
        } else if (heldAtSize != offset) {
          heldAtSize = offset;
          heldSince = now;
          cut = groupStart;
        } else if (now - heldSince < kEventTimeoutSeconds) {
          cut = groupStart;
        }
      }
    }
    if (cut > 0) {
      parse(std::string_view(carry.data(), cut));
      carry.erase(0, cut);
    }
    if (atEnd) {
      if (lastFile) break;
      ++current;
      if (const uint32_t error = openCurrent()) return error;
    }
  }
  return 0;
}

// Each file is parsed whole, newest first, and handed out last record first.
uint32_t SecurityLog::State::fillBackwards() {
  while (ready.empty() && backFile < files.size()) {
    const FileId& file = files[files.size() - 1 - backFile];
    ++backFile;
    os::UniqueFd in(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return os::errorFromErrno(errno);
    std::string text;
    if (chunk.empty()) chunk.resize(kReadChunk);
    for (;;) {
      const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
      if (n < 0) return os::errorFromErrno(errno);
      if (n == 0) break;
      text.append(chunk.data(), static_cast<size_t>(n));
    }
    parse(text);
    std::reverse(ready.begin(), ready.end());
  }
  return 0;
}

void SecurityLog::State::parse(std::string_view input) {
  // Only what the translation reads goes to the parser: the SYSCALL, CWD
  // and PATH records (not the folders of PATH items) without the names the
  // daemon adds after a 0x1d byte. The parser takes a C string: a NUL
  // (never written by the daemon) must not hide the rest.
  std::string text;
  text.reserve(input.size());
  for (size_t pos = 0; pos < input.size();) {
    size_t end = input.find('\n', pos);
    end = end == std::string::npos ? input.size() : end + 1;
    std::string_view line(input.data() + pos, end - pos);
    pos = end;
    const size_t type = line.find("type=");
    if (type == std::string_view::npos) continue;
    const std::string_view kind = line.substr(type + 5);
    const bool isPath = kind.starts_with("PATH ");
    if (!isPath && !kind.starts_with("SYSCALL ") && !kind.starts_with("CWD ")) continue;
    const size_t enriched = line.find('\x1d');
    if (enriched != std::string_view::npos) line = line.substr(0, enriched);
    if (isPath && line.find(" nametype=PARENT") != std::string_view::npos) continue;
    text.append(line);
    if (text.back() != '\n') text += '\n';
  }
  if (text.empty()) return;
  if (std::memchr(text.data(), '\0', text.size()))
    std::replace(text.begin(), text.end(), '\0', ' ');
  auparse_state_t* au = auparse_init(AUSOURCE_BUFFER, text.c_str());
  if (!au) return;
  // Names as they are, not escaped for a terminal.
  auparse_set_escape_mode(au, AUPARSE_ESC_RAW);
  // One event object for all, so that its strings keep their room.
  AuditEvent e;
  while (auparse_next_event(au) > 0) {
    e.reset();
    e.time = static_cast<uint32_t>(auparse_get_time(au));
    e.serial = auparse_get_serial(au);
    if (const char* node = auparse_get_node(au)) {
      e.node = node;
      std::free(const_cast<char*>(node));
    }
    bool isSyscall = false;
    bool x86_64 = false;
    if (auparse_first_record(au) > 0) {
      do {
        const char* typeName = auparse_get_type_name(au);
        const std::string_view kind = typeName ? typeName : "";
        const bool isPath = kind == "PATH";
        PathItem* item = nullptr;
        if (isPath) {
          if (e.pathCount == e.paths.size()) e.paths.emplace_back();
          item = &e.paths[e.pathCount++];
          item->reset();
        }
        if (kind == "SYSCALL") isSyscall = true;
        if (kind != "SYSCALL" && kind != "CWD" && !isPath) continue;
        if (auparse_first_field(au) <= 0) continue;
        do {
          const char* name = auparse_get_field_name(au);
          const char* value = auparse_get_field_str(au);
          if (!name || !value) continue;
          const std::string_view field = name;
          if (kind == "SYSCALL") {
            if (field == "arch") {
              x86_64 = std::strcmp(value, "c000003e") == 0;
            } else if (field == "syscall") {
              const char* n = x86_64 ? x86_64SyscallName(std::atoi(value)) : nullptr;
              if (!n) n = auparse_interpret_field(au);
              e.syscall = n ? n : "";
            } else if (field == "success") {
              e.success = std::strcmp(value, "yes") == 0;
            } else if (field == "exit") {
              e.exitValue = std::strtoll(value, nullptr, 10);
            } else if (field.size() == 2 && field[0] == 'a' && field[1] >= '0' && field[1] <= '3') {
              e.args[field[1] - '0'] = hexValue(value);
            } else if (field == "pid") {
              e.pid = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
            } else if (field == "auid") {
              const unsigned long id = std::strtoul(value, nullptr, 10);
              if (id != kUnsetId && std::strcmp(value, "unset") != 0) {
                e.hasUser = true;
                e.user = static_cast<uint32_t>(id);
              }
            } else if (field == "uid" && !e.hasUser) {
              e.user = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
              e.hasUser = true;
            } else if (field == "exe") {
              decodeValue(value, e.exe);
            }
          } else if (kind == "CWD") {
            if (field == "cwd") decodeValue(value, e.cwd);
          } else {
            if (field == "name") {
              decodeValue(value, item->name);
            } else if (field == "nametype") {
              item->nameType = value;
            } else if (field == "mode") {
              const unsigned long mode = std::strtoul(value, nullptr, 8);
              item->hasMode = true;
              item->isFolder = S_ISDIR(mode);
            }
          }
        } while (auparse_next_field(au) > 0);
      } while (auparse_next_record(au) > 0);
    }
    if (isSyscall) translate(e);
  }
  auparse_destroy(au);
}

const std::string& SecurityLog::State::userName(uint32_t uid) {
  auto found = userNames.find(uid);
  if (found != userNames.end()) return found->second;
  std::string name;
  if (!os::userNameOf(uid, name)) name = std::to_string(uid);
  return userNames.emplace(uid, name).first->second;
}

SecurityRecord SecurityLog::State::makeRecord(const AuditEvent& e, uint32_t eventId, bool success) {
  SecurityRecord r;
  r.eventId = eventId;
  r.eventType = success ? kAuditSuccess : kAuditFailure;
  r.timeGenerated = e.time;
  r.computer = e.node.empty() ? hostName : e.node;
  r.hasUser = e.hasUser;
  r.userId = e.user;
  r.strings.push_back(kObjectServer);
  return r;
}

void SecurityLog::State::emitOpen(const AuditEvent& e, const PathItem& item, uint32_t handle,
                                  const std::string& accesses, bool success) {
  SecurityRecord r = makeRecord(e, kEventObjectOpen, success);
  std::string name = item.name;
  // Relative names are relative to the process's folder.
  if (!name.empty() && name[0] != '/' && !e.cwd.empty()) {
    name = e.cwd + (e.cwd.back() == '/' ? "" : "/") + name;
  }
  char handleText[16];
  std::snprintf(handleText, sizeof(handleText), "0x%x", handle);
  r.strings.resize(strings::kOpenAccesses + 1);
  r.strings[strings::kObjectType] = item.isFolder ? "Folder" : "File";
  r.strings[strings::kObjectName] = name;
  r.strings[strings::kOpenHandle] = handleText;
  r.strings[strings::kImage] = e.exe;
  r.strings[strings::kLocalDomain] = r.computer;
  r.strings[strings::kLocalUser] = e.hasUser ? userName(e.user) : "-";
  r.strings[strings::kRemoteDomain] = "-";
  r.strings[strings::kRemoteUser] = "-";
  r.strings[strings::kOpenAccesses] = accesses;
  ready.push_back(std::move(r));
}

// One audit event as the records Windows writes for it: an open (with the
// accesses asked), then for a success what was done with the handle, then
// its close right away, since the trail records no closes.
void SecurityLog::State::translate(const AuditEvent& e) {
  const std::string& call = e.syscall;
  auto item = [&e](std::initializer_list<std::string_view> types) -> const PathItem* {
    for (std::string_view type : types) {
      for (size_t i = 0; i < e.pathCount; ++i) {
        if (e.paths[i].nameType == type) return &e.paths[i];
      }
    }
    return nullptr;
  };
  auto follow = [this, &e](uint32_t eventId, uint32_t handle, const std::string* accesses) {
    SecurityRecord r = makeRecord(e, eventId, true);
    char handleText[16];
    std::snprintf(handleText, sizeof(handleText), "0x%x", handle);
    r.strings.push_back(handleText);
    if (accesses) r.strings.push_back(*accesses);
    ready.push_back(std::move(r));
  };
  // The handle: the process id and the descriptor (or, where no descriptor
  // is made, the event's serial).
  const uint32_t pidPart = (e.pid & 0xFFFFu) << 16;
  const uint32_t handle =
      pidPart | static_cast<uint32_t>((e.success && e.exitValue >= 0 ? e.exitValue : 0) & 0xFFFF);
  const uint32_t serialHandle = pidPart | static_cast<uint32_t>(e.serial & 0xFFFFu);

  if (call == "open" || call == "openat" || call == "openat2" || call == "creat" ||
      call == "mkdir" || call == "mkdirat") {
    const PathItem* target = item({"CREATE", "NORMAL", "UNKNOWN"});
    if (!target) return;
    uint64_t flags = 0;
    if (call == "open") flags = e.args[1];
    if (call == "openat") flags = e.args[2];
    if (call == "creat") flags = O_WRONLY | O_CREAT | O_TRUNC;
    const bool created = target->nameType == "CREATE";
    std::string accesses;
    if (call == "mkdir" || call == "mkdirat") {
      accesses = kWriteData;
    } else {
      const uint64_t mode = flags & O_ACCMODE;
      if (mode == O_RDONLY || mode == O_RDWR) accesses = kReadData;
      if (mode == O_WRONLY || mode == O_RDWR || created) {
        accesses += accesses.empty() ? "" : " ";
        accesses += kWriteData;
      }
      if (flags & O_APPEND) accesses += std::string(" ") + kAppendData;
    }
    PathItem object = *target;
    if (!object.hasMode && (call == "mkdir" || call == "mkdirat")) object.isFolder = true;
    const bool isMkdir = call == "mkdir" || call == "mkdirat";
    const uint32_t h = isMkdir ? serialHandle : handle;
    emitOpen(e, object, h, accesses, e.success);
    if (e.success) follow(kEventHandleClosed, h, nullptr);
    return;
  }
  if (call == "unlink" || call == "unlinkat" || call == "rmdir" || call == "rename" ||
      call == "renameat" || call == "renameat2") {
    const bool isRename = call.rfind("rename", 0) == 0;
    const PathItem* gone = item({"DELETE"});
    if (!gone) {
      // A failed call names no deleted item: the object is the one asked for.
      gone = item({"NORMAL", "UNKNOWN"});
      if (!gone) return;
    }
    PathItem object = *gone;
    if (!object.hasMode && call == "rmdir") object.isFolder = true;
    emitOpen(e, object, serialHandle, kDelete, e.success);
    if (!e.success) return;
    follow(kEventObjectDeleted, serialHandle, nullptr);
    follow(kEventHandleClosed, serialHandle, nullptr);
    if (isRename) {
      if (const PathItem* made = item({"CREATE"})) {
        PathItem created = *made;
        if (!created.hasMode) created.isFolder = object.isFolder;
        const uint32_t h = serialHandle ^ 0x8000u;
        emitOpen(e, created, h, kWriteData, true);
        follow(kEventHandleClosed, h, nullptr);
      }
    }
    return;
  }
  std::string accesses;
  if (call == "chmod" || call == "fchmodat") {
    accesses = std::string(kWriteDac) + " " + kWriteAttributes;
  } else if (call == "chown" || call == "fchownat" || call == "lchown") {
    accesses = std::string(kWriteOwner) + " " + kWriteAttributes;
  } else if (call == "setxattr" || call == "lsetxattr" || call == "removexattr" ||
             call == "lremovexattr") {
    accesses = kWriteExtended;
  } else if (call == "truncate") {
    accesses = kWriteData;
  } else {
    return;
  }
  const PathItem* target = item({"NORMAL", "UNKNOWN", "CREATE"});
  if (!target) return;
  emitOpen(e, *target, serialHandle, accesses, e.success);
  if (!e.success) return;
  follow(kEventPermissionUsed, serialHandle, &accesses);
  follow(kEventHandleClosed, serialHandle, nullptr);
}

bool lookupAccountName(const SecurityRecord& record, std::string& name) {
  if (!record.hasUser) {
    os::setLastError(os::kErrorNoneMapped);
    return false;
  }
  return os::userNameOf(record.userId, name);
}

}  // namespace zt::securitylog

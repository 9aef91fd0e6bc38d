// The security log on the Linux audit trail: the audit daemon's files read
// with the record scanner, each audit event turned into the records the audit
// plug-in reads (object open, handle closed, object deleted, permission used).

#include "platform/securitylog/SecurityLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Accounts.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/LastError.h"
#include "platform/securitylog/AuditScanner.h"

namespace zt::securitylog {

namespace {

constexpr char kLogName[] = "audit.log";
constexpr char kObjectServer[] = "Security";
// The head of a binary record, which every record's size counts.
constexpr size_t kRecordHead = 56;
// Small enough that the records of one read stay in the processor's cache.
constexpr size_t kReadChunk = 256 << 10;
constexpr int64_t kEventTimeoutSeconds = 2;
// Records made ahead of the caller: some chunks' worth, so that the caller
// and the thread making them seldom wait for each other.
constexpr size_t kReadAheadRecords = 4096;
// Records given back and kept for their room: what two read-aheads make.
constexpr size_t kMaxSpareRecords = 2 * kReadAheadRecords;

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

// Bytes read from a file and not yet parsed, with room behind them for the
// next read, so that a read lands where it is parsed.
class ReadBuffer {
 public:
  std::string_view text() const { return {data_.get(), held_}; }
  size_t size() const { return held_; }
  // Room for `n` bytes after the held ones.
  char* room(size_t n) {
    if (held_ + n > capacity_) {
      const size_t capacity = std::max(held_ + n, capacity_ * 2);
      auto data = std::make_unique<char[]>(capacity);
      if (held_) std::memcpy(data.get(), data_.get(), held_);
      data_ = std::move(data);
      capacity_ = capacity;
    }
    return data_.get() + held_;
  }
  void grow(size_t n) { held_ += n; }
  void drop(size_t n) {
    std::memmove(data_.get(), data_.get() + n, held_ - n);
    held_ -= n;
  }
  void clear() { held_ = 0; }

 private:
  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
  size_t held_ = 0;
};

// Whether a full name may hold a "//", "." or ".." component or end in "/":
// the kernel records a name as the process gave it. Names nearly always
// are plain, so the look is a quick one; what it lets pass is made canonical.
bool mayNeedCanonicalForm(std::string_view name) {
  if (name.size() > 1 && name.back() == '/') return true;
  for (size_t at = name.find('/'); at != std::string_view::npos; at = name.find('/', at + 1)) {
    if (at + 1 < name.size() && (name[at + 1] == '/' || name[at + 1] == '.')) return true;
  }
  return name.starts_with("./") || name.starts_with("../") || name == "." || name == "..";
}

// `name` without "//", "." and ".." components and a trailing "/", as a
// lexical reading gives it ("/.." stays "/").
void makeCanonical(std::string& name) {
  const bool absolute = !name.empty() && name[0] == '/';
  std::vector<std::string_view> parts;
  const std::string text = name;
  const std::string_view all(text);
  size_t start = 0;
  while (start <= all.size()) {
    size_t slash = all.find('/', start);
    if (slash == std::string_view::npos) slash = all.size();
    const std::string_view part = all.substr(start, slash - start);
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  name.clear();
  if (absolute) name = "/";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) name += '/';
    name += parts[i];
  }
  if (name.empty()) name = ".";
}

// "0x..." of a handle id, as the Windows log writes it.
std::string handleText(uint32_t handle) {
  static const char kDigits[] = "0123456789abcdef";
  char text[10];
  char* p = text + sizeof(text);
  do {
    *--p = kDigits[handle & 0xF];
    handle >>= 4;
  } while (handle);
  *--p = 'x';
  *--p = '0';
  return std::string(p, text + sizeof(text) - p);
}

}  // namespace

struct SecurityLog::State {
  std::string folder;
  std::vector<FileId> files;  // oldest first, as found at open
  std::atomic<uint64_t> bytesRead{0};
  std::string hostName;
  std::map<uint32_t, std::string> userNames;
  bool directionSet = false;
  ReadDirection direction = ReadDirection::kForwards;

  // Forwards: the file being read, how far, the text not yet parsed.
  size_t current = 0;
  os::UniqueFd fd;
  off_t offset = 0;
  ReadBuffer carry;
  off_t heldAtSize = -1;  // the file's size when its last event was held back
  int64_t heldSince = 0;
  // Backwards: the next file to parse, newest first.
  size_t backFile = 0;
  bool backStarted = false;

  // Records made and not yet handed out, with their sizes.
  struct Ready {
    SecurityRecord record;
    size_t size = 0;
  };
  // A queue that keeps its room once used up: a deque would give its blocks
  // back and take fresh ones, page faults and all, for every read-ahead.
  class ReadyQueue {
   public:
    bool empty() const { return head_ == end_; }
    size_t size() const { return end_ - head_; }
    Ready& front() { return items_[head_]; }
    Ready& back() { return items_[end_ - 1]; }
    // A slot at the end; one used before keeps what it held, for the
    // caller to overwrite.
    Ready& emplace_back() {
      if (end_ == items_.size()) items_.emplace_back();
      return items_[end_++];
    }
    void pop_front() {
      if (++head_ == end_) head_ = end_ = 0;
    }
    void reverse() {
      std::reverse(items_.begin() + static_cast<std::ptrdiff_t>(head_),
                   items_.begin() + static_cast<std::ptrdiff_t>(end_));
    }
    void swap(ReadyQueue& other) noexcept {
      items_.swap(other.items_);
      std::swap(head_, other.head_);
      std::swap(end_, other.end_);
    }

   private:
    std::vector<Ready> items_;
    size_t head_ = 0, end_ = 0;
  };
  ReadyQueue ready;
  ReadyQueue* fillInto = &ready;  // where a fill puts its records
  bool atNewestEnd = false;       // the last fill stopped at the newest file's end

  // Forwards, the next records are made on a thread of the reader's own
  // while the caller works on those handed out: into `next`, which read()
  // takes once `ready` is used up, with the fill's error. Never past the
  // newest file's end, so that what is appended later is read when asked.
  // While a fill is asked, the thread alone touches the reading state.
  ReadyQueue next;
  std::thread worker;
  std::mutex workMutex;
  std::condition_variable workChanged;
  bool workAsked = false;      // guarded by workMutex
  bool stopping = false;       // guarded by workMutex
  uint32_t nextError = 0;      // guarded by workMutex
  bool prefetchAsked = false;  // the caller's side of workAsked

  // Records the caller gave back, whose room a fill reuses so that their
  // texts are not made anew: `returned` as the caller gives them, `spare`
  // the fill's own, taken from `returned` once per fill; apart by the size
  // of their strings, those of opens and the rest.
  struct Spares {
    std::vector<SecurityRecord> opens, others;
    size_t size() const { return opens.size() + others.size(); }
    std::vector<SecurityRecord>& forStrings(size_t strings) { return strings > 3 ? opens : others; }
  };
  Spares returned;  // guarded by workMutex
  Spares spare;     // the filling thread's
  void takeReturned();

  ~State();
  void startPrefetch();
  void prefetchLoop();
  uint32_t takePrefetch();

  std::string chunk;  // backwards reads
  AuditScanner scanner;
  const AuditScanner::Sink sink = [this](const AuditEvent& e) { translate(e); };
  std::string failedName;  // guarded by workMutex
  std::string accesses;    // translate's, kept for its room
  bool hasLastUser = false;
  uint32_t lastUser = 0;
  const std::string* lastUserName = nullptr;

  // What read() and the thread do to make records: the records given back
  // taken, the store checked, and a fill the way the reader reads.
  uint32_t fill(size_t wanted);
  uint32_t checkStore();
  uint32_t fillForwards(size_t wanted);
  uint32_t fillBackwards();
  uint32_t openCurrent();
  uint32_t failedOn(const std::string& path, int err);
  void translate(const AuditEvent& e);
  const std::string& userName(uint32_t uid);
  SecurityRecord& makeRecord(const AuditEvent& e, uint32_t eventId, bool success, size_t strings);
  void emitOpen(const AuditEvent& e, const std::string& itemName, bool isFolder, uint32_t handle,
                std::string_view accesses, bool success);
  void follow(const AuditEvent& e, uint32_t eventId, uint32_t handle, const std::string* used);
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

uint64_t SecurityLog::bytesRead() const { return state_->bytesRead.load(); }

std::string SecurityLog::failedName() const {
  std::lock_guard<std::mutex> lock(state_->workMutex);
  return state_->failedName;
}

std::unique_ptr<SecurityLog> SecurityLog::open(const std::string& folderPath,
                                               std::string* failedName) {
  auto state = std::make_unique<State>();
  state->folder = folderPath;
  if (!state->folder.empty() && state->folder.back() != '/') state->folder += '/';
  auto failed = [failedName](const std::string& name) -> std::unique_ptr<SecurityLog> {
    if (failedName) *failedName = name;
    return nullptr;
  };
  struct stat st;
  if (::stat(state->folder.c_str(), &st) != 0) {
    os::setLastErrorForPath(errno, state->folder);
    return failed(folderPath);
  }
  // Rotated files are "audit.log.1" (newest) up to the first number missing.
  std::vector<FileId> newestFirst;
  FileId id;
  const std::string base = state->folder + kLogName;
  if (!identify(base, id)) {
    os::setLastErrorFromErrno(errno);
    return failed(base);
  }
  newestFirst.push_back(id);
  for (int n = 1; identify(base + "." + std::to_string(n), id); ++n) newestFirst.push_back(id);
  state->files.assign(newestFirst.rbegin(), newestFirst.rend());
  // Reading must be allowed now, not only at the first read.
  os::UniqueFd probe(::open(base.c_str(), O_RDONLY | O_CLOEXEC));
  if (!probe.valid()) {
    os::setLastErrorFromErrno(errno);
    return failed(base);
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
    uint32_t error = s.takePrefetch();
    // A fill that met the end finds what was appended since only now.
    if (!error && s.ready.empty()) error = s.fill(1);
    if (error) return fail(error);
  }
  if (direction == ReadDirection::kForwards) s.startPrefetch();
  if (s.ready.empty()) return fail(os::kErrorHandleEof);
  size_t used = 0;
  size_t taken = 0;
  while (!s.ready.empty()) {
    const size_t size = s.ready.front().size;
    if (used + size > bufferSize) break;
    used += size;
    out.push_back(std::move(s.ready.front().record));
    s.ready.pop_front();
    ++taken;
  }
  if (taken == 0) {
    needed = s.ready.front().size;
    return fail(os::kErrorInsufficientBuffer);
  }
  os::setLastError(os::kErrorSuccess);
  return 0;
}

void SecurityLog::recycle(std::vector<SecurityRecord>& records) {
  State& s = *state_;
  {
    std::lock_guard<std::mutex> lock(s.workMutex);
    for (SecurityRecord& r : records) {
      if (s.returned.size() >= kMaxSpareRecords) break;
      s.returned.forStrings(r.strings.size()).push_back(std::move(r));
    }
  }
  records.clear();
}

SecurityLog::State::~State() {
  if (!worker.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(workMutex);
    stopping = true;
  }
  workChanged.notify_all();
  worker.join();
}

void SecurityLog::State::startPrefetch() {
  // While a fill is asked, atNewestEnd is the thread's.
  if (prefetchAsked || atNewestEnd) return;
  prefetchAsked = true;
  if (!worker.joinable()) worker = std::thread([this] { prefetchLoop(); });
  {
    std::lock_guard<std::mutex> lock(workMutex);
    workAsked = true;
  }
  workChanged.notify_all();
}

void SecurityLog::State::prefetchLoop() {
  std::unique_lock<std::mutex> lock(workMutex);
  for (;;) {
    workChanged.wait(lock, [this] { return workAsked || stopping; });
    if (stopping) return;
    lock.unlock();
    fillInto = &next;
    const uint32_t error = fill(kReadAheadRecords);
    fillInto = &ready;
    lock.lock();
    nextError = error;
    workAsked = false;
    workChanged.notify_all();
  }
}

uint32_t SecurityLog::State::takePrefetch() {
  if (!prefetchAsked) return 0;
  prefetchAsked = false;
  std::unique_lock<std::mutex> lock(workMutex);
  workChanged.wait(lock, [this] { return !workAsked; });
  ready.swap(next);
  const uint32_t error = nextError;
  nextError = 0;
  return error;
}

uint32_t SecurityLog::State::fill(size_t wanted) {
  takeReturned();
  if (const uint32_t lost = checkStore()) return lost;
  return direction == ReadDirection::kForwards ? fillForwards(wanted) : fillBackwards();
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

uint32_t SecurityLog::State::failedOn(const std::string& path, int err) {
  std::lock_guard<std::mutex> lock(workMutex);
  failedName = path;
  return os::errorFromErrno(err);
}

uint32_t SecurityLog::State::openCurrent() {
  fd.reset(::open(files[current].path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return failedOn(files[current].path, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return failedOn(files[current].path, errno);
  // A file swapped between the listing and now is a changed log.
  if (st.st_dev != files[current].dev || st.st_ino != files[current].ino) {
    return kErrorEventLogFileChanged;
  }
  offset = 0;
  carry.clear();
  heldAtSize = -1;
  return 0;
}

// Reads on until `wanted` records are ready or the newest file is at its
// end. The scanner is given whole lines only and keeps the events they leave
// open over to the next read: the daemon writes an event's lines one by one,
// and lines of events written at once interleave. At the newest file's end
// the events still open wait for their closing record; one without it is
// given when the file has not grown for kEventTimeoutSeconds, as the daemon's
// own end-of-event timeout does. An older file's end ends its last line.
uint32_t SecurityLog::State::fillForwards(size_t wanted) {
  if (!fd.valid()) {
    if (const uint32_t error = openCurrent()) return error;
  }
  atNewestEnd = false;
  while (fillInto->size() < wanted) {
    // Each event of a task catches up: the buffer is made once per log.
    const ssize_t n = ::pread(fd.get(), carry.room(kReadChunk), kReadChunk, offset);
    if (n < 0) return failedOn(files[current].path, errno);
    if (n > 0) {
      offset += n;
      bytesRead += static_cast<uint64_t>(n);
      carry.grow(static_cast<size_t>(n));
    }
    const std::string_view text = carry.text();
    const bool atEnd = n == 0;
    const bool lastFile = current + 1 == files.size();
    size_t cut = text.size();
    if (!(atEnd && !lastFile)) {
      const size_t lastNewline = text.rfind('\n');
      cut = lastNewline == std::string_view::npos ? 0 : lastNewline + 1;
    }
    if (cut > 0) {
      scanner.feed(text.substr(0, cut), sink);
      carry.drop(cut);
    }
    if (!atEnd) continue;
    if (!lastFile) {
      ++current;
      if (const uint32_t error = openCurrent()) return error;
      continue;
    }
    if (scanner.hasOpenEvents()) {
      const int64_t now = os::clockNow().seconds;
      if (heldAtSize != offset) {
        heldAtSize = offset;
        heldSince = now;
      } else if (now - heldSince >= kEventTimeoutSeconds) {
        scanner.flush(sink);
        heldAtSize = -1;
      }
    }
    atNewestEnd = true;
    break;
  }
  return 0;
}

// Each file is parsed whole, newest first, and handed out last record first.
uint32_t SecurityLog::State::fillBackwards() {
  while (ready.empty() && backFile < files.size()) {
    const FileId& file = files[files.size() - 1 - backFile];
    ++backFile;
    os::UniqueFd in(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return failedOn(file.path, errno);
    std::string text;
    if (chunk.empty()) chunk.resize(kReadChunk);
    for (;;) {
      const ssize_t n = ::read(in.get(), chunk.data(), chunk.size());
      if (n < 0) return failedOn(file.path, errno);
      if (n == 0) break;
      text.append(chunk.data(), static_cast<size_t>(n));
    }
    bytesRead += text.size();
    scanner.scan(text, sink);
    ready.reverse();
  }
  return 0;
}

const std::string& SecurityLog::State::userName(uint32_t uid) {
  // Events come in runs of one account.
  if (hasLastUser && lastUser == uid) return *lastUserName;
  auto found = userNames.find(uid);
  if (found == userNames.end()) {
    std::string name;
    if (!os::userNameOf(uid, name)) name = std::to_string(uid);
    found = userNames.emplace(uid, std::move(name)).first;
  }
  hasLastUser = true;
  lastUser = uid;
  lastUserName = &found->second;
  return found->second;
}

void SecurityLog::State::takeReturned() {
  std::lock_guard<std::mutex> lock(workMutex);
  for (auto [from, to] :
       {std::pair(&returned.opens, &spare.opens), std::pair(&returned.others, &spare.others)}) {
    if (to->empty()) {
      to->swap(*from);
    } else {
      std::move(from->begin(), from->end(), std::back_inserter(*to));
      from->clear();
    }
  }
}

SecurityRecord& SecurityLog::State::makeRecord(const AuditEvent& e, uint32_t eventId, bool success,
                                               size_t strings) {
  SecurityRecord& r = fillInto->emplace_back().record;
  std::vector<SecurityRecord>& kept = spare.forStrings(strings);
  if (!kept.empty()) {
    r = std::move(kept.back());
    kept.pop_back();
  }
  r.strings.resize(strings);
  r.eventId = eventId;
  r.eventType = success ? kAuditSuccess : kAuditFailure;
  r.timeGenerated = e.time;
  r.computer = e.node.empty() ? hostName : e.node;
  r.hasUser = e.hasUser || e.hasLoginUser;
  r.userId = e.hasUser ? e.user : e.loginUser;
  return r;
}

void SecurityLog::State::emitOpen(const AuditEvent& e, const std::string& itemName, bool isFolder,
                                  uint32_t handle, std::string_view openAccesses, bool success) {
  SecurityRecord& r = makeRecord(e, kEventObjectOpen, success, strings::kOpenAccesses + 1);
  r.strings[strings::kObjectServer] = kObjectServer;
  r.strings[strings::kObjectType] = isFolder ? "Folder" : "File";
  std::string& name = r.strings[strings::kObjectName];
  // Relative names are relative to the process's folder.
  if (!itemName.empty() && itemName[0] != '/' && !e.cwd.empty()) {
    name.reserve(e.cwd.size() + 1 + itemName.size());
    name = e.cwd;
    if (e.cwd.back() != '/') name += '/';
    name += itemName;
  } else {
    name = itemName;
  }
  if (mayNeedCanonicalForm(name)) makeCanonical(name);
  r.strings[strings::kOpenHandle] = handleText(handle);
  r.strings[strings::kImage] = e.exe;
  r.strings[strings::kLocalDomain] = r.computer;
  // The account that acted, and the login account of its session where
  // that is another one (a login that ran su or sudo).
  std::string& user = r.strings[strings::kLocalUser];
  if (!e.hasUser) {
    user = e.hasLoginUser ? userName(e.loginUser) : "-";
  } else {
    user = userName(e.user);
    if (e.hasLoginUser && e.loginUser != e.user) {
      user += " (login ";
      user += userName(e.loginUser);
      user += ')';
    }
  }
  r.strings[strings::kRemoteDomain] = "-";
  r.strings[strings::kRemoteUser] = "-";
  r.strings[strings::kOpenAccesses] = openAccesses;
  fillInto->back().size = recordSize(r);
}

void SecurityLog::State::follow(const AuditEvent& e, uint32_t eventId, uint32_t handle,
                                const std::string* used) {
  SecurityRecord& r = makeRecord(e, eventId, true, used ? 3 : 2);
  r.strings[0] = kObjectServer;
  r.strings[1] = handleText(handle);
  if (used) r.strings[2] = *used;
  fillInto->back().size = recordSize(r);
}

// One audit event as the records Windows writes for it: an open (with the
// accesses asked), then for a success what was done with the handle, then
// its close right away, since the trail records no closes.
void SecurityLog::State::translate(const AuditEvent& e) {
  const std::string_view call = e.syscall;
  auto item = [&e](std::initializer_list<std::string_view> types) -> const AuditPathItem* {
    for (std::string_view type : types) {
      for (size_t i = 0; i < e.pathCount; ++i) {
        if (e.paths[i].nameType == type) return &e.paths[i];
      }
    }
    return nullptr;
  };
  // The handle: the process id and the descriptor (or, where no descriptor
  // is made, the event's serial).
  const uint32_t pidPart = (e.pid & 0xFFFFu) << 16;
  const uint32_t handle =
      pidPart | static_cast<uint32_t>((e.success && e.exitValue >= 0 ? e.exitValue : 0) & 0xFFFF);
  const uint32_t serialHandle = pidPart | static_cast<uint32_t>(e.serial & 0xFFFFu);

  const bool isMkdir = call == "mkdir" || call == "mkdirat";
  if (call == "open" || call == "openat" || call == "openat2" || call == "creat" || isMkdir) {
    const AuditPathItem* target = item({"CREATE", "NORMAL", "UNKNOWN"});
    if (!target) return;
    uint64_t flags = 0;
    if (call == "open") flags = e.args[1];
    if (call == "openat") flags = e.args[2];
    if (call == "openat2") flags = e.openFlags;
    if (call == "creat") flags = O_WRONLY | O_CREAT | O_TRUNC;
    const bool created = target->nameType == "CREATE";
    accesses.clear();
    if (isMkdir) {
      accesses = kWriteData;
    } else {
      const uint64_t mode = flags & O_ACCMODE;
      if (mode == O_RDONLY || mode == O_RDWR) accesses = kReadData;
      if (mode == O_WRONLY || mode == O_RDWR || created) {
        if (!accesses.empty()) accesses += ' ';
        accesses += kWriteData;
      }
      if (flags & O_APPEND) {
        accesses += ' ';
        accesses += kAppendData;
      }
    }
    const bool isFolder = target->isFolder || (!target->hasMode && isMkdir);
    const uint32_t h = isMkdir ? serialHandle : handle;
    emitOpen(e, target->name, isFolder, h, accesses, e.success);
    if (e.success) follow(e, kEventHandleClosed, h, nullptr);
    return;
  }
  if (call == "unlink" || call == "unlinkat" || call == "rmdir" || call == "rename" ||
      call == "renameat" || call == "renameat2") {
    const bool isRename = call.starts_with("rename");
    const AuditPathItem* gone = item({"DELETE"});
    if (!gone) {
      // A failed call names no deleted item: the object is the one asked for.
      gone = item({"NORMAL", "UNKNOWN"});
      if (!gone) return;
    }
    const bool goneIsFolder = gone->isFolder || (!gone->hasMode && call == "rmdir");
    emitOpen(e, gone->name, goneIsFolder, serialHandle, kDelete, e.success);
    if (!e.success) return;
    follow(e, kEventObjectDeleted, serialHandle, nullptr);
    follow(e, kEventHandleClosed, serialHandle, nullptr);
    if (isRename) {
      if (const AuditPathItem* made = item({"CREATE"})) {
        const bool isFolder = made->hasMode ? made->isFolder : goneIsFolder;
        const uint32_t h = serialHandle ^ 0x8000u;
        emitOpen(e, made->name, isFolder, h, kWriteData, true);
        follow(e, kEventHandleClosed, h, nullptr);
      }
    }
    return;
  }
  if (call == "link" || call == "linkat") {
    // A new name of a file is a file made in its folder.
    const AuditPathItem* made = item({"CREATE"});
    if (!made) return;
    emitOpen(e, made->name, made->hasMode && made->isFolder, serialHandle, kWriteData, e.success);
    if (e.success) follow(e, kEventHandleClosed, serialHandle, nullptr);
    return;
  }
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
  const AuditPathItem* target = item({"NORMAL", "UNKNOWN", "CREATE"});
  if (!target) return;
  emitOpen(e, target->name, target->isFolder, serialHandle, accesses, e.success);
  if (!e.success) return;
  follow(e, kEventPermissionUsed, serialHandle, &accesses);
  follow(e, kEventHandleClosed, serialHandle, nullptr);
}

std::string canonicalName(std::string_view name) {
  std::string out(name);
  if (mayNeedCanonicalForm(out)) makeCanonical(out);
  return out;
}

bool lookupAccountName(const SecurityRecord& record, std::string& name) {
  if (!record.hasUser) {
    os::setLastError(os::kErrorNoneMapped);
    return false;
  }
  return os::userNameOf(record.userId, name);
}

}  // namespace zt::securitylog

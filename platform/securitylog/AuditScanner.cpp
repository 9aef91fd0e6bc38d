// The audit daemon's log read line by line: only the SYSCALL, CWD and PATH
// records and only the fields the translation reads, with no map of every
// field, since a log of a busy day holds millions of events.

#include "platform/securitylog/AuditScanner.h"

#include <libaudit.h>
#include <sys/stat.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace zt::securitylog {

namespace {

constexpr uint64_t kEventTimeoutSeconds = 2;
constexpr unsigned long kUnsetId = 4294967295u;

enum class Kind { kSyscall, kCwd, kPath, kOpenat2, kEnd };

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A run of decimal digits at `at`, saturating; false when there is none.
bool readDecimal(std::string_view s, size_t& at, uint64_t& out) {
  const size_t from = at;
  out = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    out = out <= (kMax - 9) / 10 ? out * 10 + static_cast<uint64_t>(s[at] - '0') : kMax;
  }
  return at > from;
}

// Equality with a literal, which the compiler turns into a few compares
// (string_view's own == calls memcmp for its ordering).
template <size_t N>
bool is(std::string_view s, const char (&text)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), text, N - 1) == 0;
}

template <size_t N>
bool startsWith(std::string_view s, size_t at, const char (&text)[N]) {
  return s.size() >= at + N - 1 && std::memcmp(s.data() + at, text, N - 1) == 0;
}

// strtoull of the value, without a copy for the plain digits the daemon
// writes; anything else (signs, blanks, "0x", overflow) goes to strtoull
// itself, so that odd values read as they always did.
unsigned long long toUnsigned(std::string_view v, int base, std::string& scratch) {
  const size_t safeDigits = base == 16 ? 15 : base == 8 ? 21 : 19;
  if (!v.empty() && v.size() <= safeDigits) {
    unsigned long long value = 0;
    bool plain = true;
    for (char c : v) {
      const int d = digitValue(c);
      if (d < 0 || d >= base) {
        plain = false;
        break;
      }
      value = value * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (plain) return value;
  }
  scratch.assign(v);
  return std::strtoull(scratch.c_str(), nullptr, base);
}

long long toSigned(std::string_view v, std::string& scratch) {
  const bool negative = !v.empty() && v[0] == '-';
  const std::string_view digits = negative ? v.substr(1) : v;
  if (!digits.empty() && digits.size() <= 18 &&
      std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return negative ? -value : value;
  }
  scratch.assign(v);
  return std::strtoll(scratch.c_str(), nullptr, 10);
}

// A value as the daemon writes a name: quoted, in hexadecimal when it needs
// encoding, "(null)" for none.
void decodeValue(std::string_view value, std::string& out) {
  const size_t n = value.size();
  if (n >= 2 && value.front() == '"' && value.back() == '"') {
    out.assign(value.data() + 1, n - 2);
  } else if (is(value, "(null)")) {
    out.clear();
  } else if (n % 2 != 0 ||
             !std::all_of(value.begin(), value.end(), [](char c) { return digitValue(c) >= 0; })) {
    out.assign(value);
  } else {
    out.resize(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
      out[i] = static_cast<char>(digitValue(value[2 * i]) * 16 + digitValue(value[2 * i + 1]));
    }
  }
}

// The machine of an "arch" value, -1 when libaudit knows none.
int machineOf(std::string_view arch, std::string& scratch) {
  if (is(arch, "c000003e")) return MACH_86_64;
  const unsigned long long elf = toUnsigned(arch, 16, scratch);
  if (elf > std::numeric_limits<unsigned int>::max()) return -1;
  return audit_elf_to_machine(static_cast<unsigned int>(elf));
}

std::string_view syscallName(int machine, std::string_view number, std::string& scratch) {
  if (machine < 0) return {};
  // atoi's reading of the number.
  const long long n = toSigned(number, scratch);
  const int call = static_cast<int>(n);
  const char* name = audit_syscall_to_name(call, machine);
  return name ? std::string_view(name) : std::string_view();
}

// What a byte is to the field splitter: fields end at a blank (or a NUL,
// which the daemon never writes), a line's fields at a 0x1d byte.
enum : uint8_t { kPlain, kBlank, kEquals, kEnd };

struct ByteClasses {
  uint8_t of[256] = {};
  constexpr ByteClasses() {
    of[static_cast<uint8_t>(' ')] = kBlank;
    of[0] = kBlank;
    of[static_cast<uint8_t>('=')] = kEquals;
    of[0x1d] = kEnd;
  }
};
constexpr ByteClasses kBytes;

uint8_t classOf(char c) { return kBytes.of[static_cast<uint8_t>(c)]; }

// The fields of a line from `at` on, each "name=value" with a value given
// to `field`; fields without "=" or without a value are left out. Only the
// blanks, "=" and the end byte matter, so they are found 16 bytes at a time
// where the processor allows: a log is mostly fields nobody reads.
template <class Field>
void forEachField(std::string_view line, size_t at, Field field) {
  const char* const s = line.data();
  const size_t n = line.size();
  constexpr size_t kNone = std::string_view::npos;
  size_t start = at;  // of the current field
  size_t eq = kNone;  // its first "="
  auto special = [&](size_t i) {
    if (s[i] == '=') {
      if (eq == kNone) eq = i;
      return true;
    }
    if (eq != kNone && i > eq + 1) {
      field(std::string_view(s + start, eq - start), std::string_view(s + eq + 1, i - eq - 1));
    }
    start = i + 1;
    eq = kNone;
    return s[i] != '\x1d';
  };
  size_t i = at;
#if defined(__SSE2__)
  const __m128i blank = _mm_set1_epi8(' ');
  const __m128i equals = _mm_set1_epi8('=');
  const __m128i nul = _mm_setzero_si128();
  const __m128i stop = _mm_set1_epi8('\x1d');
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, blank), _mm_cmpeq_epi8(v, equals)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, stop)))));
    while (mask) {
      const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (!special(i + bit)) return;
    }
  }
#endif
  for (; i < n; ++i) {
    if (classOf(s[i]) != kPlain && !special(i)) return;
  }
  if (eq != kNone && n > eq + 1) {
    field(std::string_view(s + start, eq - start), std::string_view(s + eq + 1, n - eq - 1));
  }
}

}  // namespace

void AuditEvent::reset() {
  time = 0;
  milli = 0;
  serial = 0;
  node.clear();
  hasSyscall = false;
  syscall = {};
  success = false;
  exitValue = 0;
  for (auto& a : args) a = 0;
  pid = 0;
  hasUser = false;
  user = 0;
  hasLoginUser = false;
  loginUser = 0;
  hasOpenFlags = false;
  openFlags = 0;
  exe.clear();
  cwd.clear();
  pathCount = 0;
}

struct AuditScanner::Slot {
  AuditEvent event;
  uint64_t seconds = 0;  // the stamp's, unclipped
  int machine = -1;      // of the event's latest arch field
};

AuditScanner::AuditScanner() = default;
AuditScanner::~AuditScanner() = default;

void AuditScanner::feed(std::string_view text, const Sink& sink) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* newline = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* lineEnd = newline ? newline : end;
    scanLine(std::string_view(p, lineEnd - p), sink);
    p = newline ? newline + 1 : end;
  }
}

void AuditScanner::scan(std::string_view text, const Sink& sink) {
  feed(text, sink);
  flush(sink);
}

// A line is "[node=NAME ]type=KIND msg=audit(S.M:N): name=value ..."; the
// daemon's default format adds the names of ids after a 0x1d byte, which
// are not read. Values never hold a blank: the daemon writes such names in
// hexadecimal.
void AuditScanner::scanLine(std::string_view line, const Sink& sink) {
  size_t at = 0;
  std::string_view node;
  if (startsWith(line, 0, "node=")) {
    const size_t blank = line.find(' ', 5);
    if (blank == std::string_view::npos || blank == 5) return;
    node = line.substr(5, blank - 5);
    if (node.find('\x1d') != std::string_view::npos) return;
    at = blank + 1;
  }
  if (!startsWith(line, at, "type=")) return;
  at += 5;
  Kind kind;
  if (startsWith(line, at, "SYSCALL ")) {
    kind = Kind::kSyscall;
    at += 8;
  } else if (startsWith(line, at, "CWD ")) {
    kind = Kind::kCwd;
    at += 4;
  } else if (startsWith(line, at, "PATH ")) {
    kind = Kind::kPath;
    at += 5;
  } else if (startsWith(line, at, "PROCTITLE ")) {
    // The kernel's last record of a system call; the daemon's EOE, where
    // it writes one, comes after it.
    kind = Kind::kEnd;
    at += 10;
  } else if (startsWith(line, at, "EOE ")) {
    kind = Kind::kEnd;
    at += 4;
  } else if (startsWith(line, at, "OPENAT2 ")) {
    kind = Kind::kOpenat2;
    at += 8;
  } else {
    return;
  }
  while (at < line.size() && line[at] == ' ') ++at;
  if (!startsWith(line, at, "msg=audit(")) return;
  at += 10;
  uint64_t seconds = 0, milli = 0, serial = 0;
  if (!readDecimal(line, at, seconds) || at >= line.size() || line[at] != '.') return;
  ++at;
  if (!readDecimal(line, at, milli) || at >= line.size() || line[at] != ':') return;
  ++at;
  if (!readDecimal(line, at, serial)) return;
  if (kind == Kind::kEnd) {
    close(seconds, static_cast<uint32_t>(milli), serial, node, sink);
    return;
  }
  // The fields start after the stamp's closing "): ".
  while (at < line.size() && (classOf(line[at]) == kPlain || classOf(line[at]) == kEquals)) ++at;

  if (kind == Kind::kPath) {
    // Read first: a PARENT item (the folder of the name) is no part of the
    // event at all.
    AuditPathItem& item = pathScratch_;
    item.name.clear();
    item.nameType.clear();
    item.isFolder = item.hasMode = false;
    bool parent = false;
    forEachField(line, at, [&](std::string_view name, std::string_view value) {
      if (is(name, "name")) {
        decodeValue(value, item.name);
      } else if (is(name, "nametype")) {
        item.nameType.assign(value);
        if (startsWith(value, 0, "PARENT") && name.data()[-1] == ' ') parent = true;
      } else if (is(name, "mode")) {
        const unsigned long long mode = toUnsigned(value, 8, number_);
        item.hasMode = true;
        item.isFolder = S_ISDIR(static_cast<mode_t>(mode));
      }
    });
    if (parent) return;
    AuditEvent& e = slotFor(seconds, milli, serial, node, sink)->event;
    if (e.pathCount == e.paths.size()) e.paths.emplace_back();
    std::swap(e.paths[e.pathCount++], item);
    return;
  }

  Slot* slot = slotFor(seconds, milli, serial, node, sink);
  AuditEvent& e = slot->event;
  if (kind == Kind::kOpenat2) {
    // openat2 takes its flags in a structure: the kernel writes them here,
    // in octal ("0%llo"), as the SYSCALL record holds only its address.
    forEachField(line, at, [&](std::string_view name, std::string_view value) {
      if (!is(name, "oflag")) return;
      e.hasOpenFlags = true;
      e.openFlags = startsWith(value, 0, "0x") ? toUnsigned(value.substr(2), 16, number_)
                                               : toUnsigned(value, 8, number_);
    });
    return;
  }
  if (kind == Kind::kCwd) {
    forEachField(line, at, [&](std::string_view name, std::string_view value) {
      if (is(name, "cwd")) decodeValue(value, e.cwd);
    });
    return;
  }
  e.hasSyscall = true;
  std::string_view call;
  bool hasCall = false;
  forEachField(line, at, [&](std::string_view name, std::string_view value) {
    switch (name.size()) {
      case 2:
        if (name[0] == 'a' && name[1] >= '0' && name[1] <= '3') {
          e.args[name[1] - '0'] = toUnsigned(value, 16, number_);
        }
        break;
      case 3:
        if (is(name, "pid")) {
          e.pid = static_cast<uint32_t>(toUnsigned(value, 10, number_));
        } else if (is(name, "uid")) {
          e.user = static_cast<uint32_t>(toUnsigned(value, 10, number_));
          e.hasUser = true;
        } else if (is(name, "exe")) {
          decodeValue(value, e.exe);
        }
        break;
      case 4:
        if (is(name, "arch")) {
          slot->machine = machineOf(value, number_);
        } else if (is(name, "exit")) {
          e.exitValue = toSigned(value, number_);
        } else if (is(name, "auid")) {
          const unsigned long id = toUnsigned(value, 10, number_);
          if (id != kUnsetId && !is(value, "unset")) {
            e.hasLoginUser = true;
            e.loginUser = static_cast<uint32_t>(id);
          }
        }
        break;
      case 7:
        if (is(name, "syscall")) {
          call = value;
          hasCall = true;
        } else if (is(name, "success")) {
          e.success = is(value, "yes");
        }
        break;
      default:
        break;
    }
  });
  // The arch field comes first on the daemon's lines; the name is taken
  // once the whole record is read, so that the order does not matter.
  if (hasCall) e.syscall = syscallName(slot->machine, call, number_);
}

AuditScanner::Slot* AuditScanner::slotFor(uint64_t seconds, uint64_t milli, unsigned long serial,
                                          std::string_view node, const Sink& sink) {
  expire(seconds, sink);
  const uint32_t ms = static_cast<uint32_t>(milli);
  Slot* slot = find(seconds, ms, serial, node);
  return slot ? slot : start(seconds, ms, serial, node);
}

AuditScanner::Slot* AuditScanner::find(uint64_t seconds, uint32_t milli, unsigned long serial,
                                       std::string_view node) {
  if (open_.empty()) return nullptr;
  auto same = [&](const Slot* s) {
    return s->event.serial == serial && s->seconds == seconds && s->event.milli == milli &&
           s->event.node == node;
  };
  // Nearly always the line belongs to the newest event, or starts one with
  // a serial above every open one.
  if (same(open_.back())) return open_.back();
  if (serial > highestSerial_) return nullptr;
  for (size_t i = open_.size() - 1; i-- > 0;) {
    if (same(open_[i])) return open_[i];
  }
  return nullptr;
}

AuditScanner::Slot* AuditScanner::start(uint64_t seconds, uint32_t milli, unsigned long serial,
                                        std::string_view node) {
  Slot* slot;
  if (free_.empty()) {
    slots_.push_back(std::make_unique<Slot>());
    slot = slots_.back().get();
  } else {
    slot = free_.back();
    free_.pop_back();
  }
  slot->event.reset();
  slot->event.time = static_cast<uint32_t>(seconds);
  slot->event.milli = milli;
  slot->event.serial = serial;
  slot->event.node.assign(node);
  slot->seconds = seconds;
  slot->machine = -1;
  oldestOpen_ = open_.empty() ? seconds : std::min(oldestOpen_, seconds);
  highestSerial_ = open_.empty() ? serial : std::max(highestSerial_, serial);
  open_.push_back(slot);
  return slot;
}

void AuditScanner::close(uint64_t seconds, uint32_t milli, unsigned long serial,
                         std::string_view node, const Sink& sink) {
  Slot* slot = find(seconds, milli, serial, node);
  if (!slot) return;
  open_.erase(std::find(open_.begin(), open_.end(), slot));
  if (open_.empty()) highestSerial_ = 0;
  free_.push_back(slot);
  if (slot->event.hasSyscall) sink(slot->event);
}

// An event is whole once a line two seconds newer than it comes.
void AuditScanner::expire(uint64_t seconds, const Sink& sink) {
  if (open_.empty() || seconds < oldestOpen_ || seconds - oldestOpen_ < kEventTimeoutSeconds) {
    return;
  }
  size_t kept = 0;
  uint64_t oldest = std::numeric_limits<uint64_t>::max();
  unsigned long highest = 0;
  for (Slot* s : open_) {
    if (seconds >= s->seconds && seconds - s->seconds >= kEventTimeoutSeconds) {
      free_.push_back(s);
      if (s->event.hasSyscall) sink(s->event);
    } else {
      open_[kept++] = s;
      oldest = std::min(oldest, s->seconds);
      highest = std::max(highest, s->event.serial);
    }
  }
  open_.resize(kept);
  oldestOpen_ = oldest;
  highestSerial_ = highest;
}

void AuditScanner::flush(const Sink& sink) {
  std::vector<Slot*> done;
  done.swap(open_);
  free_.insert(free_.end(), done.begin(), done.end());
  highestSerial_ = 0;
  for (Slot* s : done) {
    if (s->event.hasSyscall) sink(s->event);
  }
  done.clear();
  open_.swap(done);  // keeps the room
}

}  // namespace zt::securitylog

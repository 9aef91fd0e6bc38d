// The scanner against libauparse, the daemon's own parser, as the reader
// used it before: the same lines given, the same fields must come out.
#include <auparse.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <tuple>

#include "platform/securitylog/AuditScanner.h"
#include "platform/securitylog/tests/AuditLogWriter.h"

namespace zt::securitylog {
namespace {

using namespace std::string_literals;
using testing::AuditPath;
using testing::AuditSyscall;

// Base time of the fixtures; callOf adds the serial to it, so each of its calls lands in its own
// second.
constexpr int64_t kT0 = 1700000000;

// A value as the daemon writes a name, for the reference.
void decodeValue(const char* value, std::string& out) {
  // The checks run in order. A quoted value loses its quotes, so two quotes give empty. (null)
  // gives empty. An odd length or any non-hex character is kept as written. Anything else is
  // decoded two hex digits per byte, so 612062 gives "a b".
  const size_t n = std::strlen(value);
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (n >= 2 && value[0] == '"' && value[n - 1] == '"') {
    out.assign(value + 1, n - 2);
  } else if (std::strcmp(value, "(null)") == 0) {
    out.clear();
  } else if (n % 2 != 0 || !std::all_of(value, value + n, isHex)) {
    out.assign(value, n);
  } else {
    out.clear();
    for (size_t i = 0; i < n; i += 2) {
      out += static_cast<char>(std::strtoul(std::string(value + i, 2).c_str(), nullptr, 16));
    }
  }
}

// What libauparse reads: the SYSCALL, CWD and PATH lines but PARENT items,
// cut at a 0x1d byte, a NUL read as a blank; the fields by name.
std::vector<AuditEvent> referenceEvents(const std::string& input) {
  std::string text;
  std::istringstream lines(input);
  for (std::string line; std::getline(lines, line);) {
    const size_t type = line.find("type=");
    if (type == std::string::npos) continue;
    const std::string kind = line.substr(type + 5);
    // rfind(x, 0) == 0 is a prefix test. Each type name is matched with its trailing blank, so a
    // type that merely starts with PATH is not taken.
    const bool isPath = kind.rfind("PATH ", 0) == 0;
    if (!isPath && kind.rfind("SYSCALL ", 0) != 0 && kind.rfind("CWD ", 0) != 0) continue;
    // When find returns npos the whole line is kept; otherwise everything from the 0x1d byte on is
    // dropped before libauparse sees it.
    line = line.substr(0, line.find('\x1d'));
    if (isPath && line.find(" nametype=PARENT") != std::string::npos) continue;
    text += line + "\n";
  }
  // Done on the joined text because auparse_init is given text.c_str(), which would end at the
  // first NUL.
  std::replace(text.begin(), text.end(), '\0', ' ');
  std::vector<AuditEvent> events;
  auparse_state_t* au = auparse_init(AUSOURCE_BUFFER, text.c_str());
  if (!au) return events;
  // Raw escape mode leaves values as logged, so decodeValue does the unquoting and hex decoding
  // itself.
  auparse_set_escape_mode(au, AUPARSE_ESC_RAW);
  while (auparse_next_event(au) > 0) {
    AuditEvent e;
    e.time = static_cast<uint32_t>(auparse_get_time(au));
    e.milli = auparse_get_milli(au);
    e.serial = auparse_get_serial(au);
    // The node string is copied into the event and then freed here.
    if (const char* node = auparse_get_node(au)) {
      e.node = node;
      std::free(const_cast<char*>(node));
    }
    // A deque's push_back never moves its existing elements, so views taken from earlier entries
    // stay valid. Being static, the deque outlives this call and the returned events.
    static std::deque<std::string> names;  // keeps the views of syscall alive
    if (auparse_first_record(au) > 0) {
      do {
        const std::string kind = auparse_get_type_name(au);
        AuditPathItem* item = nullptr;
        if (kind == "PATH") {
          e.paths.emplace_back();
          item = &e.paths.back();
        }
        if (kind == "SYSCALL") e.hasSyscall = true;
        // Inside a do-while, continue jumps to the loop condition, so a record without fields
        // moves on to the next record. The continue in the field loop below likewise moves on to
        // the next field.
        if (auparse_first_field(au) <= 0) continue;
        do {
          const char* n = auparse_get_field_name(au);
          const char* v = auparse_get_field_str(au);
          if (!n || !v) continue;
          const std::string name = n;
          if (kind == "SYSCALL") {
            if (name == "syscall") {
              // The interpreted name is used rather than the number, so calls logged for other
              // architectures still come out as names. A result starting with unknown becomes
              // empty.
              const char* call = auparse_interpret_field(au);
              names.push_back(call && std::strncmp(call, "unknown", 7) != 0 ? call : "");
              e.syscall = names.back();
            } else if (name == "success") {
              e.success = std::strcmp(v, "yes") == 0;
            } else if (name == "exit") {
              e.exitValue = std::strtoll(v, nullptr, 10);
            } else if (name.size() == 2 && name[0] == 'a' && name[1] >= '0' && name[1] <= '3') {
              e.args[name[1] - '0'] = std::strtoull(v, nullptr, 16);
            } else if (name == "pid") {
              e.pid = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
            } else if (name == "auid") {
              // Both 4294967295 and the word unset leave hasLoginUser false.
              const unsigned long id = std::strtoul(v, nullptr, 10);
              if (id != 4294967295u && std::strcmp(v, "unset") != 0) {
                e.hasLoginUser = true;
                e.loginUser = static_cast<uint32_t>(id);
              }
            } else if (name == "uid") {
              e.user = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
              e.hasUser = true;
            } else if (name == "exe") {
              decodeValue(v, e.exe);
            }
          } else if (kind == "CWD") {
            if (name == "cwd") decodeValue(v, e.cwd);
          } else if (item) {
            if (name == "name") {
              decodeValue(v, item->name);
            } else if (name == "nametype") {
              item->nameType = v;
            } else if (name == "mode") {
              item->hasMode = true;
              // The mode is parsed as octal and only whether it is a directory is kept; hasMode
              // records that the item had a mode at all.
              item->isFolder = S_ISDIR(std::strtoul(v, nullptr, 8));
            }
          }
        } while (auparse_next_field(au) > 0);
      } while (auparse_next_record(au) > 0);
    }
    // Events without a SYSCALL record are dropped, such as DAEMON_START lines or events made only
    // of CWD and PATH lines.
    e.pathCount = e.paths.size();
    if (e.hasSyscall) events.push_back(std::move(e));
  }
  auparse_destroy(au);
  return events;
}

// Each event is copied inside the callback and its paths are cut to pathCount, keeping only the
// items describe reads.
std::vector<AuditEvent> scannedEvents(const std::string& text) {
  std::vector<AuditEvent> events;
  AuditScanner scanner;
  scanner.scan(text, [&events](const AuditEvent& e) {
    AuditEvent copy = e;
    copy.paths.resize(e.pathCount);
    events.push_back(std::move(copy));
  });
  return events;
}

// One line per event, every field the translation reads.
std::string describe(const AuditEvent& e) {
  // The four args print in hex, and the stream is switched back to decimal for the fields after
  // them. Absent user ids print as a dash.
  std::ostringstream out;
  out << e.time << "." << e.milli << ":" << e.serial << " node=" << e.node << " call=" << e.syscall
      << " ok=" << e.success << " exit=" << e.exitValue << " args=" << std::hex << e.args[0] << ","
      << e.args[1] << "," << e.args[2] << "," << e.args[3] << std::dec << " pid=" << e.pid
      << " user=" << (e.hasUser ? std::to_string(e.user) : "-")
      << " login=" << (e.hasLoginUser ? std::to_string(e.loginUser) : "-") << " exe=[" << e.exe
      << "] cwd=[" << e.cwd << "]";
  for (size_t i = 0; i < e.pathCount; ++i) {
    const AuditPathItem& p = e.paths[i];
    out << " path=[" << p.name << "|" << p.nameType << "|" << p.hasMode << p.isFolder << "]";
  }
  return out.str();
}

// Sorted by stamp: libauparse hands out the events it completes at once in
// an order of its own.
std::vector<std::string> described(std::vector<AuditEvent> events) {
  // The node is part of the key, so two events with the same time and serial from different nodes
  // sort the same way for both readers.
  std::stable_sort(events.begin(), events.end(), [](const AuditEvent& a, const AuditEvent& b) {
    return std::tie(a.time, a.milli, a.serial, a.node) <
           std::tie(b.time, b.milli, b.serial, b.node);
  });
  std::vector<std::string> out;
  for (const AuditEvent& e : events) out.push_back(describe(e));
  return out;
}

std::string lines(const AuditSyscall& call) { return testing::auditLines(call); }

// The search resumes after the inserted text, so a replacement that contains from is not matched
// again. For example, replacing a newline with 0x1d, names and a newline moves on past each new
// newline instead of looping.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Exit is 0, and every other field comes from the AuditSyscall defaults. The name must be one that
// auditLines knows.
AuditSyscall callOf(const std::string& syscall, std::vector<AuditPath> paths, uint64_t serial) {
  AuditSyscall c;
  c.syscall = syscall;
  c.serial = serial;
  c.time = kT0 + static_cast<int64_t>(serial);
  c.exitValue = 0;
  c.paths = std::move(paths);
  return c;
}

TEST(AuditScanner, ReadsWhatLibauparseReads) {
  static const struct {
    const char* what;
    std::string text;
  } kCases[] = {
      {"the usual calls",
       lines(testing::openCall("/w/new.txt", O_WRONLY | O_CREAT, true, 1, kT0)) +
           lines(testing::openCall("/w/a.txt", O_RDWR | O_APPEND, false, 2, kT0)) +
           lines(testing::failedOpenCall("/w/secret", O_RDONLY, 3, kT0)) +
           lines(testing::unlinkCall("/w/old.txt", 4, kT0 + 1)) +
           lines(testing::renameCall("/w/a.txt", "/w/b.txt", 5, kT0 + 1)) +
           lines(testing::chmodCall("/w/b.txt", 6, kT0 + 1)) +
           lines(callOf("mkdir", {{"/w/", "PARENT", 040755}, {"/w/d", "CREATE", 040755}}, 7)) +
           lines(callOf("rmdir", {{"/w/d", "DELETE", 0}}, 8)) +
           lines(callOf("truncate", {{"/w/b.txt", "NORMAL", 0100644}}, 9)) +
           lines(callOf("setxattr", {{"/w/b.txt", "NORMAL", 0100644}}, 10)) +
           lines(callOf("fchownat", {{"/w/b.txt", "UNKNOWN", 0}}, 11)) +
           lines(callOf("creat", {{"/w/c", "CREATE", 0100600}}, 12)) +
           lines(callOf("close", {}, 13))},
      {"names in hexadecimal, relative names, odd folders",
       [] {
         // The name holds blanks, quotes, a line break and two UTF-8 bytes, and cwd and exe hold
         // blanks. So all three are written in hex and must be decoded the same way by both
         // readers.
         AuditSyscall c = testing::openCall("a \"b\"\nc\xc3\xa4", O_RDONLY, false, 20, kT0);
         c.cwd = "/home/ann/My Files";
         c.exe = "/opt/my tool/run";
         // An empty name is written as a pair of quotes.
         AuditSyscall unnamed = testing::openCall("", O_RDONLY, false, 21, kT0);
         unnamed.key.clear();  // key=(null)
         return lines(c) + lines(unnamed);
       }()},
      {"accounts: unset audit uid, another node",
       [] {
         AuditSyscall unset = testing::openCall("/w/u", O_RDONLY, false, 30, kT0);
         unset.auid = -1;
         unset.uid = 33;
         // This has the same time and serial as unset; only the node tells the two events apart.
         AuditSyscall remote = testing::openCall("/w/r", O_RDONLY, false, 30, kT0);
         remote.node = "fileserver";
         return lines(unset) + lines(remote);
       }()},
      {"no PATH record, a failed call, the daemon's enriched format",
       lines(callOf("unlinkat", {}, 40)) +
           replaced(lines(testing::failedOpenCall("/w/x", O_WRONLY, 41, kT0)), "\n",
                    "\x1d"
                    "ARCH=x86_64 SYSCALL=openat AUID=\"root\"\n")},
      {"other architectures",
       replaced(lines(testing::openCall("/w/i386", O_RDONLY, false, 50, kT0)),
                "arch=c000003e syscall=257", "arch=40000003 syscall=295") +
           replaced(lines(testing::openCall("/w/arm", O_RDONLY, false, 51, kT0)),
                    "arch=c000003e syscall=257", "arch=c00000b7 syscall=56")},
      {"events interleaved, and one split by more than two seconds",
       [] {
         const std::string a = lines(testing::openCall("/w/a", O_RDONLY, false, 60, kT0));
         const std::string b = lines(testing::unlinkCall("/w/b", 61, kT0));
         const std::string c = lines(testing::chmodCall("/w/c", 62, kT0 + 5));
         const std::string late = lines(testing::openCall("/w/late", O_RDONLY, false, 63, kT0));
         // Interleaves a and b: each line of a is followed by the matching line of b, and b's
         // extra PATH line comes at the end.
         std::istringstream la(a), lb(b);
         std::string out, line;
         while (std::getline(la, line)) {
           out += line + "\n";
           if (std::getline(lb, line)) out += line + "\n";
         }
         while (std::getline(lb, line)) out += line + "\n";
         // Gives late's SYSCALL line, then all of c stamped five seconds later, then late's CWD,
         // PATH and PROCTITLE lines. Both readers must treat that gap the same way.
         const size_t path = late.find("type=CWD");
         return out + late.substr(0, path) + c + late.substr(path);
       }()},
      {"odd fields and a last line cut short",
       [] {
         std::string text = lines(testing::openCall("/w/odd", O_RDONLY, false, 70, kT0));
         // Puts a bare word, a doubled equals sign, an empty name and value, and a second pid into
         // the SYSCALL line.
         text = replaced(text, " pid=4242 ", " pid=4242 x == exe= =4 pid=4243 ");
         text = replaced(text, "type=CWD msg", "type=CWD  msg");
         // The s suffix makes a std::string of the whole literal, so the NUL inside a0's value is
         // kept instead of ending the text there.
         text +=
             "type=SYSCALL msg=audit(1700000000.000:71): arch=c000003e syscall=87 "
             "success=yes exit=0 a0=0\0zz a1=41 pid=1 auid=0 exe=\"/bin/rm\"\n"s;
         // This line has no newline and stops inside the nametype field name.
         text += "type=PATH msg=audit(1700000000.000:71): item=0 name=\"/w/gone\" nametyp";
         return text;
       }()},
  };
  for (const auto& c : kCases) {
    const std::vector<std::string> expected = described(referenceEvents(c.text));
    // Makes sure the two sides cannot match only because both are empty.
    ASSERT_FALSE(expected.empty()) << c.what;
    EXPECT_EQ(described(scannedEvents(c.text)), expected) << c.what;
  }
}

// Events are given once whole, whatever the texts their lines came in: the
// lines of interleaved events fed a line at a time give what one text gives,
// and an event stays open across texts until its closing record comes.
TEST(AuditScanner, KeepsEventsOpenAcrossTextsUntilTheyAreWhole) {
  const std::string a = lines(testing::openCall("/w/a", O_RDONLY, false, 1, kT0));
  const std::string b = lines(testing::unlinkCall("/w/b", 2, kT0));
  const std::string c = lines(testing::chmodCall("/w/c", 3, kT0));
  // a's SYSCALL, b's SYSCALL, then the rest of each in turn.
  std::vector<std::string> byLine;
  std::vector<std::istringstream> streams;
  // One stream per event text; the loop below takes one line from each stream in turn until all
  // are drained.
  for (const std::string* text : {&a, &b, &c}) streams.emplace_back(*text);
  for (bool more = true; more;) {
    more = false;
    for (auto& in : streams) {
      std::string line;
      if (std::getline(in, line)) {
        byLine.push_back(line + "\n");
        more = true;
      }
    }
  }
  std::string whole;
  for (const std::string& line : byLine) whole += line;
  const std::vector<std::string> expected = described(scannedEvents(whole));
  ASSERT_EQ(expected.size(), 3u);

  AuditScanner scanner;
  std::vector<AuditEvent> got;
  std::vector<size_t> givenAfterLine;
  // With 4, 5 and 4 lines, byLine holds a, b, c three times, then a's PROCTITLE at index 9, b's
  // second PATH at 10, c's PROCTITLE at 11 and b's PROCTITLE at 12. So the events close as serials
  // 1, 3, 2.
  for (size_t i = 0; i < byLine.size(); ++i) {
    // The callback runs during feed, so i, captured by reference, is the index of the line being
    // fed.
    scanner.feed(byLine[i], [&](const AuditEvent& e) {
      AuditEvent copy = e;
      copy.paths.resize(e.pathCount);
      got.push_back(std::move(copy));
      givenAfterLine.push_back(i);
    });
  }
  EXPECT_FALSE(scanner.hasOpenEvents());
  EXPECT_EQ(described(got), expected);
  // Each at its own closing record, the PROCTITLE line, in that order.
  ASSERT_EQ(givenAfterLine.size(), 3u);
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_NE(byLine[givenAfterLine[k]].find("type=PROCTITLE"), std::string::npos) << k;
  }
  // The unlink has one PATH line more than the others: it is whole last.
  EXPECT_EQ(got[0].serial, 1u);
  EXPECT_EQ(got[1].serial, 3u);
  EXPECT_EQ(got[2].serial, 2u);

  // Without its closing record an event waits for a flush, or for a line two
  // seconds newer.
  std::string open = lines(testing::openCall("/w/late", O_RDONLY, false, 4, kT0));
  // Erases from the PROCTITLE line to the end, leaving the SYSCALL, CWD and PATH lines.
  open.erase(open.find("type=PROCTITLE"));
  size_t given = 0;
  auto count = [&given](const AuditEvent&) { ++given; };
  scanner.feed(open, count);
  EXPECT_EQ(given, 0u);
  EXPECT_TRUE(scanner.hasOpenEvents());
  scanner.flush(count);
  EXPECT_EQ(given, 1u);
  // The same lines again open a fresh event, with serial 4, after the flush.
  scanner.feed(open, count);
  const std::string newer = lines(testing::openCall("/w/new", O_RDONLY, false, 5, kT0 + 2));
  // Only the SYSCALL line of a call stamped two seconds later is fed. That is enough to release
  // the older event, while the new one stays open.
  scanner.feed(newer.substr(0, newer.find('\n') + 1), count);
  EXPECT_EQ(given, 2u);
}

}  // namespace
}  // namespace zt::securitylog

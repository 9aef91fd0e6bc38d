// The audit daemon's log as the security log reads it: the scanner on the
// bytes as they are, then the whole reader on them as a log folder,
// forwards with a small buffer that must grow, and backwards. Whatever the
// bytes, every record is whole: one of the four kinds with its strings.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/system/LastError.h"
#include "platform/securitylog/AuditScanner.h"
#include "platform/securitylog/SecurityLog.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace zt::securitylog;

void checkRecord(const SecurityRecord& r) {
  if (r.eventType != kAuditSuccess && r.eventType != kAuditFailure) abort();
  if (r.strings.empty() || r.strings[strings::kObjectServer] != "Security") abort();
  switch (r.eventId) {
    case kEventObjectOpen:
      if (r.strings.size() != strings::kOpenAccesses + 1) abort();
      if (r.strings[strings::kObjectType] != "File" && r.strings[strings::kObjectType] != "Folder")
        abort();
      break;
    case kEventHandleClosed:
    case kEventObjectDeleted:
      if (r.strings.size() != 2 || r.eventType != kAuditSuccess) abort();
      break;
    case kEventPermissionUsed:
      if (r.strings.size() != 3 || r.eventType != kAuditSuccess) abort();
      break;
    default:
      abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  AuditScanner scanner;
  scanner.scan(text, [](const AuditEvent& e) {
    if (!e.hasSyscall || e.pathCount > e.paths.size()) abort();
  });

  static const std::string folder = [] {
    const std::string dir = zt::fuzz::scratchDir() + "log";
    std::filesystem::create_directories(dir);
    return dir;
  }();
  zt::fuzz::writeScratch("log/audit.log", data, size);
  for (ReadDirection direction : {ReadDirection::kForwards, ReadDirection::kBackwards}) {
    auto log = SecurityLog::open(folder);
    if (!log) abort();
    size_t buffer = 200;
    std::vector<SecurityRecord> out;
    for (int reads = 0;; ++reads) {
      if (reads > 100000) abort();
      out.clear();
      size_t needed = 0;
      const uint32_t rc = log->read(direction, buffer, out, needed);
      if (rc == zt::os::kErrorHandleEof) break;
      if (rc == zt::os::kErrorInsufficientBuffer) {
        if (needed <= buffer || !out.empty()) abort();
        buffer = needed;
        continue;
      }
      if (rc != 0 || out.empty()) abort();
      size_t used = 0;
      for (const SecurityRecord& r : out) {
        checkRecord(r);
        used += recordSize(r);
      }
      if (used > buffer) abort();
    }
  }
  return 0;
}

#pragma once

#include <string>

#include "plugins/ztopAuditInfo/AuditFacts.h"

namespace zt {

// The host's program: its own opens of a file (the task reading it) never
// name the user who did it.
inline constexpr char kHostProgramName[] = "ztrun";

// The report of one path and what it tells of the last successful open.
struct AuditReport {
  std::string text;
  std::string user;         // account of the last successful open by another program
  std::string program;      // its program
  std::string computer;     // computer of the last open
  std::string successLine;  // the last successful open's line
};

// The report text of `record` for the event's `path` (as the host passed
// it): the time span, then one line per operation, oldest first.
AuditReport formatAuditFileRecord(const AuditFileRecord& record, const std::string& path);

// One operation's line(s), taking what an open tells into `report`.
std::string formatAuditOperation(const AuditOperation& op, AuditReport& report);

}  // namespace zt

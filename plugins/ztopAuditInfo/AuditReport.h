#pragma once

#include <string>

#include "plugins/ztopAuditInfo/AuditFacts.h"

namespace zt {

// The report of one path and what it tells of the last successful open.
struct AuditReport {
  std::string text;
  std::string user;         // account of the last successful open by another program
  std::string program;      // its program
  std::string computer;     // computer of the last open
  std::string successLine;  // the last successful open's line
};

// The report text of `record` for the event's `path` (as the host passed
// it): the time span, then one line per operation, oldest first. Opens by
// `hostProgram`, the host's own executable (the task reading the file), never
// name the user who did it.
AuditReport formatAuditFileRecord(const AuditFileRecord& record, const std::string& path,
                                  const std::string& hostProgram);

// One operation's line(s), taking what an open tells into `report`.
std::string formatAuditOperation(const AuditOperation& op, AuditReport& report,
                                 const std::string& hostProgram = std::string());

}  // namespace zt

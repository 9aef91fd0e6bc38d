#include "plugins/ztopAuditInfo/AuditReport.h"

#include "ztLib/Locale.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

std::string timeText(os::DateTime t) { return localeDateTimeText(os::timestampFromDateTime(t)); }

constexpr char kFailedLine[] = "   ** this operation FAILED **\n";

}  // namespace

std::string formatAuditOperation(const AuditOperation& op, AuditReport& report,
                                 const std::string& hostProgram) {
  // Handle ids are shown unsigned: the process id and descriptor of the
  // trail make ids beyond 2^31.
  if (op.isOpen) {
    std::string line = formatText("[%u] %s, %s by %s\n", op.handle, timeText(op.time).c_str(),
                                  op.operation.c_str(), op.description.c_str());
    report.computer = op.computer;
    if (op.success) {
      report.successLine = trimRight(line);
      // The host by its own executable, not by a name anyone may give a program.
      if (hostProgram.empty() || !(op.program == hostProgram)) {
        report.user = op.account;
        report.program = op.program;
      }
    } else {
      line += kFailedLine;
    }
    return line;
  }
  std::string line =
      formatText("%s[%u] %s, %s %s\n", op.isClose ? "" : "   ", op.handle,
                 timeText(op.time).c_str(), op.operation.c_str(), op.description.c_str());
  if (!op.success) line += kFailedLine;
  return line;
}

AuditReport formatAuditFileRecord(const AuditFileRecord& record, const std::string& path,
                                  const std::string& hostProgram) {
  AuditReport report;
  report.text = formatText("File/Directory %s\n     from %s to %s\n", path.c_str(),
                           timeText(record.firstSeen).c_str(), timeText(record.lastSeen).c_str());
  for (const AuditOperation& op : record.operations)
    report.text += formatAuditOperation(op, report, hostProgram);
  return report;
}

}  // namespace zt

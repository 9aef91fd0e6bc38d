#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/system/Clock.h"
#include "ztLib/TaskEnvironment.h"

namespace zt {

// The texts the audit plug-in makes for each event: the report template and
// the CSV row filled in, the CSV header, the CSV file's name. Pure text; any
// thread.

// The values of one event that the task environment does not hold.
struct AuditEventValues {
  std::string report;  // %DEFAULT%
  std::string user;    // %ZT_USER%
  std::string program;
  std::string computer;
};

// `text` with "%DEFAULT%", "%ZT_USER%", "%ZT_PROGRAM%", "%ZT_COMPUTER%" and
// the task environment's "%ZT_...%" replaced, in one pass from left to right:
// what a value holds (a file name, a text of the log) is never read as a
// reference again. Other "%...%" texts stay. With `csvField` each value is
// made fit for a quoted CSV field (csvFieldText).
std::string expandAuditText(const std::string& text, const CTaskEnvironment& env,
                            const AuditEventValues& values, bool csvField = false);

// A value inside a quoted CSV field: each '"' doubled and each CR and LF a
// blank, so that one event stays one row.
std::string csvFieldText(const std::string& value);

// The separator of `csvSeparator`: tab, ",", ";", or none for other values.
std::string auditCsvSeparator(int32_t csvSeparator);

// The header line and the row template of the columns (each quoted, joined by
// the separator): "ZT_DATE" gives "DATE" and "%ZT_DATE%".
struct AuditCsvLayout {
  std::string header;
  std::string rowTemplate;
};
AuditCsvLayout buildAuditCsvLayout(const std::vector<std::string>& columns,
                                   const std::string& separator);

// The CSV file of `outputDir` and `baseName` for the time `now`: with
// `appendToName` 1 to 4 the local time "%Y%m", "%Y%m%d", "%Y%m%d_%H" or
// "%Y%U" goes before the extension after a "_", with 0 nothing, with other
// values an empty part.
std::string auditCsvFileName(const std::string& outputDir, const std::string& baseName,
                             int32_t appendToName, os::Timestamp now);

// `dir` with a "/" at its end.
std::string withTrailingSlash(const std::string& dir);

}  // namespace zt

/*
 * Text builders for the audit CSV output. expandAuditText fills %NAME% references from the event's
 * own values and from the task environment. csvFieldText makes a value fit inside a quoted field.
 * buildAuditCsvLayout makes the header and a row template whose %ZT_...% references
 * expandAuditText fills later for each event. auditCsvFileName joins the output folder and base
 * name and can add a local-time stamp. No state is kept between calls.
 */
#include "plugins/ztopAuditInfo/AuditCsv.h"

#include <algorithm>
#include <cstring>

#include "ztLib/Text.h"

namespace zt {
namespace {

// Exact, case-sensitive match against the environment's list of names.
bool isEnvironmentName(const std::string& name) {
  return std::any_of(CTaskEnvironment::kNames.begin(), CTaskEnvironment::kNames.end(),
                     [&](const char* n) { return name == n; });
}

}  // namespace

// a"b<LF>c becomes a""b c.
std::string csvFieldText(const std::string& value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '"') {
      out += "\"\"";
    } else if (c == '\r' || c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string expandAuditText(const std::string& text, const CTaskEnvironment& env,
                            const AuditEventValues& values, bool csvField) {
  // The event's own values are checked before the environment, so they win for a name both hold.
  const struct {
    const char* name;
    const std::string* value;
  } kOwn[] = {{"DEFAULT", &values.report},
              {"ZT_USER", &values.user},
              {"ZT_PROGRAM", &values.program},
              {"ZT_COMPUTER", &values.computer}};
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    if (open == std::string::npos) break;
    out.append(text, pos, open - pos);
    const size_t close = text.find('%', open + 1);
    // A '%' with no closing partner: the rest from it on is copied as it stands after the loop.
    if (close == std::string::npos) {
      pos = open;
      break;
    }
    const std::string name = text.substr(open + 1, close - open - 1);
    std::string value;
    bool known = false;
    for (const auto& own : kOwn) {
      if (name == own.name) {
        value = *own.value;
        known = true;
      }
    }
    if (!known && isEnvironmentName(name)) {
      value = env.value(name);
      known = true;
    }
    if (known) {
      out += csvField ? csvFieldText(value) : value;
      pos = close + 1;
    } else {
      // Not a reference: the '%' stays and the next one may open one.
      out += '%';
      // In "50% %ZT_USER%" the text " " between the first two '%' names nothing, so the first '%'
      // is kept. The scan resumes at the second '%', which then opens %ZT_USER%.
      pos = open + 1;
    }
  }
  out.append(text, pos, std::string::npos);
  return out;
}

std::string auditCsvSeparator(int32_t csvSeparator) {
  switch (csvSeparator) {
    case 0:
      return "\t";
    case 1:
      return ",";
    case 2:
      return ";";
    default:
      return "";
  }
}

AuditCsvLayout buildAuditCsvLayout(const std::vector<std::string>& columns,
                                   const std::string& separator) {
  AuditCsvLayout layout;
  bool first = true;
  for (const std::string& column : columns) {
    const std::string name = mid(column, 3);
    if (!first) {
      layout.header += separator;
      layout.rowTemplate += separator;
    }
    first = false;
    layout.header += "\"" + name + "\"";
    // Columns ZT_USER and ZT_DATE with "," give the header "USER","DATE" and the row
    // "%ZT_USER%","%ZT_DATE%".
    layout.rowTemplate += "\"%ZT_" + name + "%\"";
  }
  return layout;
}

std::string withTrailingSlash(const std::string& dir) {
  if (!dir.empty() && dir.back() == '/') return dir;
  return dir + "/";
}

std::string auditCsvFileName(const std::string& outputDir, const std::string& baseName,
                             int32_t appendToName, os::Timestamp now) {
  const std::string file = withTrailingSlash(outputDir) + baseName;
  // With 0 the name is returned unchanged.
  if (appendToName == 0) return file;
  static const char* const kForms[] = {"%Y%m", "%Y%m%d", "%Y%m%d_%H", "%Y%U"};
  // Values outside 1-4 give an empty stamp, but the "_" below is still added.
  const std::string stamp = appendToName >= 1 && appendToName <= 4
                                ? os::formatLocalTime(now, kForms[appendToName - 1])
                                : std::string();
  // The extension is the name's own, never a dot of a folder above it.
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  // "/out/log.csv" becomes "/out/log_<stamp>.csv". "/out/v1.2/log" has its only dot before the
  // last slash, so it becomes "/out/v1.2/log_<stamp>".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return file + "_" + stamp;
  }
  return file.substr(0, dot) + "_" + stamp + file.substr(dot);
}

}  // namespace zt

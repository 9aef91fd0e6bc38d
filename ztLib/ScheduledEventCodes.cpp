/*
 * Resolves a scheduled event code, short or full and in any case, to its full name from one table,
 * and builds the message listing all codes from that same table.
 */
#include "ztLib/ScheduledEventCodes.h"

#include "ztLib/Text.h"

namespace zt {

namespace {

const struct {
  const char* shortName;
  const char* name;
} kCodes[] = {{"FN", "FILENEW"}, {"FC", "FILECHNG"}, {"FD", "FILEDEL"}, {"FR", "FILEREN"},
              {"DN", "DIRNEW"},  {"DD", "DIRDEL"},   {"DR", "DIRREN"}};

}  // namespace

std::string scheduledEventName(const std::string& code) {
  // Rows are tried in table order and the row's full name is returned; an empty or unknown code
  // gives "".
  for (const auto& c : kCodes) {
    if (equalsNoCase(code, c.shortName) || equalsNoCase(code, c.name)) return c.name;
  }
  return "";
}

bool isRenameEventName(const std::string& name) { return name == "FILEREN" || name == "DIRREN"; }

std::string scheduledEventCodesText() {
  std::string names, shortNames;
  for (const auto& c : kCodes) {
    names += (names.empty() ? "" : ", ") + std::string(c.name);
    shortNames += (shortNames.empty() ? "" : ", ") + std::string(c.shortName);
  }
  return names + " (or " + shortNames + ")";
}

}  // namespace zt

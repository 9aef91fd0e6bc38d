#pragma once

#include <string>
#include <vector>

struct StringArray;

namespace zt {

// The zip engine behind implementCkZip and the last zip message that it and
// the backup exports leave. The exports are declared in ztSupport.h.

// The texts of a list handed to an export; null items count as empty.
std::vector<std::string> stringList(const StringArray* list);

// The process-wide text of the last failed zip operation; any thread (two
// tasks of one host may zip at once).
void setLastZipMessage(const std::string& text);
// The text, which is then cleared.
std::string takeLastZipMessage();

}  // namespace zt

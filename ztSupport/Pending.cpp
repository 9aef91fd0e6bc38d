/*
 * Each call here does nothing and returns at once; annotateRunText always answers 0.
 */
#include "ztSupport/Pending.h"

namespace zt {

void reportToEventLog(const std::string&, const std::string&, bool) {}

int annotateRunText(int, const std::string&, const char*, int) { return 0; }

void logLastMessage(const std::string&) {}

void purgeHistory(bool) {}

}  // namespace zt

#pragma once

#include <string>

namespace zt {

class AuditInstance;

// What the plug-in makes of the facts for each event: reports, CSV rows,
// mails and the digest.

// The template, the CSV header, row template and separator, while the
// configuration loads (after the settings and the log source).
void setUpAuditOutput(AuditInstance& instance);

// One file or folder event: catches up with the log, looks the path up (the
// old path of a rename after it) and publishes what was found. The
// host's result.
int handleAuditEvent(AuditInstance& instance, const std::string& path, const char* reason,
                     const std::string* oldPath);

// The first timer call: the digest clock's base; seconds until the next call.
int startAuditDigestClock(AuditInstance& instance);
// Every later timer call: the digest when due, the cleaning of old reports.
void runAuditTimerOutput(AuditInstance& instance);

}  // namespace zt

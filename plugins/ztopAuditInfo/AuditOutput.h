#pragma once

#include <string>

#include "plugins/ztopAuditInfo/AuditSettings.h"

namespace zt {

class AuditInstance;

// What the plug-in makes of the facts for each event: reports, CSV rows,
// mails and the digest. Called on the instance's calling thread; the digest
// list alone is shared with the timer (digestMutex).

// The template, the CSV header, row template and separator, while the
// configuration loads (after the settings and the log source), and after
// configure read the settings again.
void setUpAuditOutput(AuditInstance& instance);

// One file or folder event: catches up with the log, looks the path up (the
// old path of a rename after it) and publishes what was found. The
// host's result.
int handleAuditEvent(AuditInstance& instance, const std::string& path, const char* reason,
                     const std::string* oldPath);

// The report file of the event on `path`; -1 with the error text set when
// it cannot be written.
int writeAuditEventFile(AuditInstance& instance, const std::string& text, const std::string& path);

// The first timer call: the digest clock's base; seconds until the next call.
int startAuditDigestClock(AuditInstance& instance);
// Every later timer call: the digest when due, the cleaning of old reports.
void runAuditTimerOutput(AuditInstance& instance);
// Mails what the digest gathered (nothing when it is empty).
void sendAuditDigest(AuditInstance& instance);
// Deletes the report files of the output folder made more than 7 days ago.
void cleanOldAuditFiles(const AuditInstance& instance);

// Writes the keys of the dialogs into the section: the "_csv" section is
// replaced, and written with the four CSV keys only while CSV is on. False
// with the last error set.
bool writeAuditSettings(const std::string& file, const std::string& section,
                        const AuditSettings& settings);
bool writeAuditSettings(const SettingsSection& section, const AuditSettings& settings);

}  // namespace zt

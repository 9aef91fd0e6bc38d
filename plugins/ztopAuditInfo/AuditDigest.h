#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/system/Clock.h"

namespace zt {

// The timing and text of the audit mail digest. Pure functions of the times
// given; any thread.

// The base of the first timer call at `now`: the start of the hour; for
// `howOften` 1440 06:00 of today (of yesterday before 06:00), otherwise the
// latest hour divisible by 3.
os::Timestamp auditDigestStartBase(os::Timestamp now, int32_t howOften);

// Whole seconds from `now` to the next full hour (3600 on the hour).
int32_t secondsToNextFullHour(os::Timestamp now);

// Whether the digest is sent at `now`: its interval, less 20 minutes, has
// passed since `base` (in whole minutes).
bool auditDigestDue(int32_t howOften, os::Timestamp base, os::Timestamp now);

// "Please find below ..." and each text followed by a line of 46 '='.
std::string auditDigestBody(const std::string& monitoredDir, const std::string& computer,
                            const std::vector<std::string>& texts);

}  // namespace zt

/*
 * Computes when the audit mail digest fires and what it says. The first timer base is rounded down
 * to 06:00 for daily digests, or to a three-hour boundary otherwise. Each later check compares the
 * whole minutes elapsed with the interval, and the body puts the given texts under one heading.
 */
#include "plugins/ztopAuditInfo/AuditDigest.h"

#include "ztLib/Text.h"

namespace zt {

os::Timestamp auditDigestStartBase(os::Timestamp now, int32_t howOften) {
  os::LocalTime base = os::toLocalTime(now);
  base.minute = 0;
  base.second = 0;
  base.millisecond = 0;
  if (howOften == 1440) {
    if (base.hour < 6) --base.day;  // normalised by fromLocalTime
    base.hour = 6;
  } else {
    // Hour 14 becomes 12, and hour 2 becomes 0.
    base.hour -= base.hour % 3;
  }
  return os::fromLocalTime(base);
}

int32_t secondsToNextFullHour(os::Timestamp now) {
  const os::LocalTime t = os::toLocalTime(now);
  return 3600 - (t.minute * 60 + t.second);
}

bool auditDigestDue(int32_t howOften, os::Timestamp base, os::Timestamp now) {
  const int64_t minutes = (now.seconds - base.seconds) / 60;
  // The check allows 20 minutes of slack. A 180-minute digest based at 09:00 is due from 11:41,
  // where 161 + 20 = 181 exceeds 180, but not at 11:40.
  return howOften < minutes + 20;
}

std::string auditDigestBody(const std::string& monitoredDir, const std::string& computer,
                            const std::vector<std::string>& texts) {
  std::string body =
      formatText("Please find below the audit info for directory %s on computer %s\n\n",
                 monitoredDir.c_str(), computer.c_str());
  for (const std::string& text : texts) {
    body += text;
    body += "\n" + std::string(46, '=') + "\n";
  }
  return body;
}

}  // namespace zt

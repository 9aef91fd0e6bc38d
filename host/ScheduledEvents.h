#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zt::host {

// The host's side of the task's schedule queue and housekeeping: events
// queued in the history (by the support library's scheduleEvent) are given
// once due, and the history is purged at the start and once a day. Main
// thread only.

struct ScheduledEvent {
  int64_t id = -1;
  std::string code;  // as queued
  std::string path;
  std::string prev;  // "" when none
};

// Takes due events one at a time, oldest first, gives each to `give` and
// then marks it done, until none is due, `limit` were given or `give`
// refuses one (returns false: it stays queued). An event whose mark fails is
// kept in `unmarked` and marked first at the next call; none is given while
// one is left unmarked. The number given.
int serveScheduledEvents(const std::function<bool(const ScheduledEvent&)>& give, int limit,
                         std::vector<int64_t>& unmarked);

// Purges the open history on the first call and then whenever a day has
// passed since the last purge.
class DailyPurge {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  void runIfDue(TimePoint now);

 private:
  std::optional<TimePoint> next_;
};

}  // namespace zt::host

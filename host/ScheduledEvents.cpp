#include "host/ScheduledEvents.h"

#include <vector>

#include "ztSupport/ztSupport.h"

namespace zt::host {

namespace {

constexpr auto kPurgeInterval = std::chrono::hours(24);

}  // namespace

int serveScheduledEvents(const std::function<bool(const ScheduledEvent&)>& give, int limit,
                         std::vector<int64_t>& unmarked) {
  // Given already: still pending in the history, it would be given again at
  // every ping for as long as another process holds the history for writing.
  if (!unmarked.empty()) {
    if (doneScheduledEvents(unmarked.data(), static_cast<int>(unmarked.size())) != 0) return 0;
    unmarked.clear();
    pingTransaction();
  }
  std::vector<char> due(101), code(16), file(10006), prev(10006);
  int given = 0;
  while (given < limit) {
    int64_t id = -1;
    if (getScheduledEvents(&id, due.data(), code.data(), file.data(), prev.data()) != 1) break;
    if (!give({id, code.data(), file.data(), prev.data()})) break;
    ++given;
    // Marked done whatever the plug-in made of it.
    if (doneScheduledEvents(&id, 1) != 0) {
      unmarked.push_back(id);
      break;
    }
    // Committed at once, with the event's history: left to the next ping, a
    // kill meanwhile would undo the mark and the event be given again.
    pingTransaction();
  }
  return given;
}

void DailyPurge::runIfDue(TimePoint now) {
  if (next_ && now < *next_) return;
  purgeOldData();
  next_ = now + kPurgeInterval;
}

}  // namespace zt::host

#include "host/PendingChanges.h"

#include <algorithm>
#include <utility>

#include "platform/os/files/Files.h"

namespace zt::host {

namespace {

// A writer renames its file right after closing it, so the arrival sought is
// among the last ones queued; a longer look would cost a burst too much.
constexpr size_t kLookBack = 256;

using SystemClock = std::chrono::system_clock;

// A file found in place (a folder moved in) may have been written long
// before it was seen; what a start after a crash looks for is its time.
SystemClock::time_point stampOf(const Change& change) {
  const SystemClock::time_point now = SystemClock::now();
  os::Timestamp t;
  if (!os::lastWriteOrChange(change.path, t)) return now;
  const SystemClock::time_point written(std::chrono::duration_cast<SystemClock::duration>(
      std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanoseconds)));
  return std::min(now, written);
}

}  // namespace

void PendingChanges::add(Change change) {
  if (change.since == SystemClock::time_point::max()) change.since = stampOf(change);
  if (change.kind == kEventFileRename) {
    // The latest queued change of the old name tells what the plug-in has yet
    // to learn of it.
    const size_t stop = changes_.size() > kLookBack ? changes_.size() - kLookBack : 0;
    for (size_t i = changes_.size(); i > stop; --i) {
      const Change& queued = changes_[i - 1];
      if (queued.path != change.prev) continue;
      const auto since = std::min(queued.since, change.since);
      if (queued.kind == kEventFileNew) {
        changes_.erase(changes_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        change = {kEventFileNew, std::move(change.path), "", since};
      } else if (queued.kind == kEventFileChange) {
        // Known under its old name: renamed there, then rewritten under the new one.
        changes_.erase(changes_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        change.since = since;
        changes_.push_back(change);
        change = {kEventFileChange, std::move(change.path), "", since};
      }
      break;
    }
  }
  changes_.push_back(std::move(change));
}

void PendingChanges::add(std::vector<Change>& changes) {
  for (Change& change : changes) add(std::move(change));
}

SystemClock::time_point PendingChanges::oldest() const {
  auto oldest = SystemClock::time_point::max();
  for (const Change& change : changes_) oldest = std::min(oldest, change.since);
  return oldest;
}

Change PendingChanges::takeFirst() {
  Change first = std::move(changes_.front());
  changes_.pop_front();
  return first;
}

}  // namespace zt::host

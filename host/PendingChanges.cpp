#include "host/PendingChanges.h"

#include <utility>

namespace zt::host {

namespace {

// A writer renames its file right after closing it, so the arrival sought is
// among the last ones queued; a longer look would cost a burst too much.
constexpr size_t kLookBack = 256;

}  // namespace

void PendingChanges::add(Change change) {
  if (change.kind == kEventFileRename) {
    // The latest queued change of the old name tells what the plug-in has yet
    // to learn of it.
    const size_t stop = changes_.size() > kLookBack ? changes_.size() - kLookBack : 0;
    for (size_t i = changes_.size(); i > stop; --i) {
      const Change& queued = changes_[i - 1];
      if (queued.path != change.prev) continue;
      if (queued.kind == kEventFileNew) {
        changes_.erase(changes_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        change = {kEventFileNew, std::move(change.path), ""};
      } else if (queued.kind == kEventFileChange) {
        // Known under its old name: renamed there, then rewritten under the new one.
        changes_.erase(changes_.begin() + static_cast<std::ptrdiff_t>(i - 1));
        changes_.push_back(change);
        change = {kEventFileChange, std::move(change.path), ""};
      }
      break;
    }
  }
  changes_.push_back(std::move(change));
}

void PendingChanges::add(std::vector<Change>& changes) {
  for (Change& change : changes) add(std::move(change));
}

Change PendingChanges::takeFirst() {
  Change first = std::move(changes_.front());
  changes_.pop_front();
  return first;
}

}  // namespace zt::host

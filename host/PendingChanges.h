#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "host/TreeWatch.h"

namespace zt::host {

// The changes seen and not yet given to the plug-in, in order. A file renamed
// before the plug-in was told of it is told of under its last name only: a
// writer that finishes a file under a name of its own and then renames it
// would otherwise hand the plug-in a file that is gone and a rename of a file
// it never saw. Main thread only.
class PendingChanges {
 public:
  // A change not yet stamped gets the earlier of now and its file's time.
  void add(Change change);
  void add(std::vector<Change>& changes);

  bool empty() const { return changes_.empty(); }
  // Whether the one change queued is one of `path`.
  bool holdsOnly(const std::string& path) const {
    return changes_.size() == 1 && changes_.front().path == path;
  }
  // The earliest stamp of the changes queued; time_point::max() for none.
  std::chrono::system_clock::time_point oldest() const;
  // The oldest change; the queue must not be empty.
  Change takeFirst();
  // Returns a change taken to the front of the queue.
  void putBack(Change change) { changes_.push_front(std::move(change)); }

 private:
  std::deque<Change> changes_;
};

}  // namespace zt::host

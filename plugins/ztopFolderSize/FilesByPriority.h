#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/system/Clock.h"

namespace zt {

// The files one reaction of the folder-size worker removes or moves, in
// priority order: oldest time key first over all patterns, or pattern by
// pattern, taken up to a target of files (count mode) or megabytes (size
// modes). One object per reaction, on the worker's thread.
class FilesByPriority {
 public:
  // `condition` and `limit` are evtToReact and valueForXXX, `measured` the
  // value that made the condition hold.
  FilesByPriority(int32_t condition, int32_t limit, int32_t order, bool killExtra,
                  int64_t measured);

  // Only conditions 0 (count), 1 and 2 (size) have a target.
  bool hasTarget() const { return hasTarget_; }
  bool countMode() const { return condition_ == 0; }
  // Files, or megabytes to free.
  int64_t target() const { return target_; }

  // Offers one file; the first of each pattern opens a new batch in pattern
  // order.
  void add(std::string path, os::Timestamp key, uint64_t kilobytes, bool firstOfPattern);
  // Offers a whole pattern's files at once, as add would one by one, taking
  // over the paths and sizes (the listing's own lists, so that a million
  // paths are not copied and no fresh memory is touched for them).
  void addListing(std::vector<std::string>&& paths, const std::vector<os::Timestamp>& keys,
                  std::vector<uint64_t>&& kilobytes);
  // Asked after each pattern: whether the patterns still to come can be left
  // unlisted.
  bool limitReached();
  // The selection, in priority order; true when the target was met. With
  // `keys`, the time key each file was chosen with, beside it.
  bool takeFiles(std::vector<std::string>& out, std::vector<os::Timestamp>* keys = nullptr);

 private:
  // Small and plain, so that sorting moves no strings: the time key and
  // the index of the file's path in paths_ (and of its size in
  // kilobytes_), which also tells the order in which files were offered,
  // which equal keys keep.
  struct Entry {
    int64_t seconds;
    uint32_t nanoseconds;
    uint32_t path;
  };
  struct Earlier {
    bool operator()(const Entry& a, const Entry& b) const;
  };

  // Cuts the current batch to the target's oldest entries (and the paths
  // to theirs).
  void trimToTarget();
  // After files were added: the cut that keeps count mode's batch small.
  void trimWhenLarge();
  void moveToOldBatch();
  // Puts the paths of the first `count` entries of old_ at their entries'
  // places in paths_.
  void pathsInPriorityOrder(size_t count);

  int32_t condition_;
  int32_t order_;
  bool hasTarget_ = false;
  int64_t target_ = 0;
  uint64_t totalKilobytes_ = 0;
  // Unsorted until it is trimmed or moved: sorting once costs n log n where
  // placing each file at its place would cost n per file.
  std::vector<Entry> current_;
  std::vector<Entry> old_;
  std::vector<std::string> paths_;
  std::vector<uint64_t> kilobytes_;
};

// The pattern list of deleteFilesPatterns: split at ';', blanks around each
// pattern and empty entries left out.
std::vector<std::string> splitPatterns(const std::string& patterns);

}  // namespace zt

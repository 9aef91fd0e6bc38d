#include "plugins/ztopFolderSize/FilesByPriority.h"

#include <algorithm>

#include "platform/os/processes/Memory.h"
#include "ztLib/Text.h"

namespace zt {

FilesByPriority::FilesByPriority(int32_t condition, int32_t limit, int32_t order, bool killExtra,
                                 int64_t measured)
    : condition_(condition), order_(order) {
  const int64_t extra = killExtra ? std::max<int64_t>(limit / 10, 1) : 0;
  switch (condition) {
    case 0:
    case 1:
      target_ = measured - limit + extra;
      hasTarget_ = true;
      break;
    case 2:
      target_ = static_cast<int64_t>(limit) - measured + extra;
      hasTarget_ = true;
      break;
    default:
      break;
  }
}

bool FilesByPriority::Earlier::operator()(const Entry& a, const Entry& b) const {
  if (a.seconds != b.seconds) return a.seconds < b.seconds;
  // One comparison for the rest: nanoseconds above, offered order below.
  return (uint64_t{a.nanoseconds} << 32 | a.path) < (uint64_t{b.nanoseconds} << 32 | b.path);
}

void FilesByPriority::add(std::string path, os::Timestamp key, uint64_t kilobytes,
                          bool firstOfPattern) {
  if (firstOfPattern && order_ == 1) moveToOldBatch();
  totalKilobytes_ += kilobytes;
  current_.push_back(
      {key.seconds, static_cast<uint32_t>(key.nanoseconds), static_cast<uint32_t>(paths_.size())});
  paths_.push_back(std::move(path));
  kilobytes_.push_back(kilobytes);
  trimWhenLarge();
}

void FilesByPriority::addListing(std::vector<std::string>&& paths,
                                 const std::vector<os::Timestamp>& keys,
                                 std::vector<uint64_t>&& kilobytes) {
  if (paths.empty()) return;
  if (order_ == 1) moveToOldBatch();
  const size_t base = paths_.size();
  if (paths_.empty()) {
    paths_ = std::move(paths);
    kilobytes_ = std::move(kilobytes);
  } else {
    paths_.insert(paths_.end(), std::make_move_iterator(paths.begin()),
                  std::make_move_iterator(paths.end()));
    kilobytes_.insert(kilobytes_.end(), kilobytes.begin(), kilobytes.end());
  }
  current_.reserve(current_.size() + keys.size());
  // A million entries would otherwise fault in page by page, which costs
  // more than sorting them.
  os::preferLargePages(current_.data(), current_.capacity() * sizeof(Entry));
  for (size_t i = 0; i < keys.size(); ++i) {
    totalKilobytes_ += kilobytes_[base + i];
    current_.push_back({keys[i].seconds, static_cast<uint32_t>(keys[i].nanoseconds),
                        static_cast<uint32_t>(base + i)});
  }
  trimWhenLarge();
}

void FilesByPriority::trimWhenLarge() {
  // Oldest first in count mode keeps no more than the target for long: what
  // lies beyond it after a cut can never be taken.
  if (order_ == 0 && countMode() && target_ >= 0 &&
      current_.size() > std::max<size_t>(2 * static_cast<size_t>(target_), 4096)) {
    trimToTarget();
  }
}

void FilesByPriority::trimToTarget() {
  const size_t keep = static_cast<size_t>(std::max<int64_t>(target_, 0));
  if (current_.size() > keep) {
    std::nth_element(current_.begin(), current_.begin() + keep, current_.end(), Earlier());
    current_.resize(keep);
    std::sort(current_.begin(), current_.end(), Earlier());
    // Only count mode with one batch trims: the dropped files' paths go too.
    // Renumbered in sorted order, equal keys keep their offered order.
    std::vector<std::string> kept;
    std::vector<uint64_t> keptKilobytes;
    kept.reserve(current_.size());
    keptKilobytes.reserve(current_.size());
    for (Entry& e : current_) {
      kept.push_back(std::move(paths_[e.path]));
      keptKilobytes.push_back(kilobytes_[e.path]);
      e.path = static_cast<uint32_t>(kept.size() - 1);
    }
    paths_ = std::move(kept);
    kilobytes_ = std::move(keptKilobytes);
    return;
  }
  std::sort(current_.begin(), current_.end(), Earlier());
}

void FilesByPriority::moveToOldBatch() {
  std::sort(current_.begin(), current_.end(), Earlier());
  if (old_.empty()) {
    old_.swap(current_);
  } else {
    old_.insert(old_.end(), current_.begin(), current_.end());
  }
  current_.clear();
}

void FilesByPriority::pathsInPriorityOrder(size_t count) {
  // In place, with no second list of a million strings, and by swaps in
  // priority order rather than along the permutation's cycles: each step
  // then finds its path without waiting for the step before, so that the
  // cache misses overlap. Sorted, the keys are spent: an entry's seconds
  // now tell where the path offered at its index lies, its nanoseconds
  // which offered path lies at its index.
  for (size_t k = 0; k < old_.size(); ++k) {
    old_[k].seconds = static_cast<int64_t>(k);
    old_[k].nanoseconds = static_cast<uint32_t>(k);
  }
  // Steps ahead at which what a step will touch is asked for, so that it
  // has arrived when the step comes: first the entry that says where the
  // path lies, a few steps later the path and the entry it displaces.
  constexpr size_t kAhead = 8;
  for (size_t i = 0; i < count; ++i) {
    if (i + 2 * kAhead < count) {
      __builtin_prefetch(&old_[old_[i + 2 * kAhead].path]);
      __builtin_prefetch(&paths_[static_cast<size_t>(old_[old_[i + kAhead].path].seconds)]);
      __builtin_prefetch(&old_[old_[i + kAhead].nanoseconds]);
    }
    // Places before i are final, so the wanted path lies at i or after.
    const size_t from = static_cast<size_t>(old_[old_[i].path].seconds);
    if (from == i) continue;
    std::swap(paths_[i], paths_[from]);
    const uint32_t displaced = old_[i].nanoseconds;
    old_[displaced].seconds = static_cast<int64_t>(from);
    old_[from].nanoseconds = displaced;
  }
}

bool FilesByPriority::limitReached() {
  if (order_ != 0) {
    if (countMode()) return static_cast<int64_t>(old_.size() + current_.size()) >= target_;
    return static_cast<int64_t>(totalKilobytes_ / 1024) >= target_;
  }
  if (countMode() && static_cast<int64_t>(current_.size()) > target_) trimToTarget();
  return false;
}

bool FilesByPriority::takeFiles(std::vector<std::string>& out, std::vector<os::Timestamp>* keys) {
  out.clear();
  moveToOldBatch();
  size_t taken = 0;
  bool met = false;
  if (countMode()) {
    taken = static_cast<size_t>(std::clamp<int64_t>(target_, 0, old_.size()));
    met = static_cast<int64_t>(taken) == target_;
  } else {
    // Kilobytes in 64 bits: a target of terabytes does not wrap.
    int64_t remaining = target_ * 1024;
    while (taken < old_.size() && remaining > 0) {
      remaining -= static_cast<int64_t>(kilobytes_[old_[taken++].path]);
    }
    met = remaining <= 0;
  }
  if (keys) {
    // Before the keys are spent on the reordering.
    keys->clear();
    for (size_t i = 0; i < taken; ++i) {
      keys->push_back({old_[i].seconds, static_cast<int32_t>(old_[i].nanoseconds)});
    }
  }
  pathsInPriorityOrder(taken);
  paths_.resize(taken);
  out = std::move(paths_);
  paths_.clear();
  kilobytes_.clear();
  old_.clear();
  return met;
}

std::vector<std::string> splitPatterns(const std::string& patterns) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from <= patterns.size()) {
    size_t to = patterns.find(';', from);
    if (to == std::string::npos) to = patterns.size();
    const std::string p = trim(patterns.substr(from, to - from));
    if (!p.empty()) out.push_back(p);
    from = to + 1;
  }
  return out;
}

}  // namespace zt

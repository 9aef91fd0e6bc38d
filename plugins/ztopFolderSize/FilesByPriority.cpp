#include "plugins/ztopFolderSize/FilesByPriority.h"

#include <algorithm>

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

bool FilesByPriority::earlier(const Entry& a, const Entry& b) {
  if (a.key != b.key) return a.key < b.key;
  return a.order < b.order;
}

void FilesByPriority::add(std::string path, os::Timestamp key, uint64_t kilobytes,
                          bool firstOfPattern) {
  if (firstOfPattern && order_ == 1) moveToOldBatch();
  totalKilobytes_ += kilobytes;
  current_.push_back({key, offered_++, kilobytes, std::move(path)});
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
    std::nth_element(current_.begin(), current_.begin() + keep, current_.end(), earlier);
    current_.resize(keep);
  }
  std::sort(current_.begin(), current_.end(), earlier);
}

void FilesByPriority::moveToOldBatch() {
  std::sort(current_.begin(), current_.end(), earlier);
  old_.insert(old_.end(), std::make_move_iterator(current_.begin()),
              std::make_move_iterator(current_.end()));
  current_.clear();
}

bool FilesByPriority::limitReached() {
  if (order_ != 0) {
    if (countMode()) return static_cast<int64_t>(old_.size() + current_.size()) >= target_;
    return static_cast<int64_t>(totalKilobytes_ / 1024) >= target_;
  }
  if (countMode() && static_cast<int64_t>(current_.size()) > target_) trimToTarget();
  return false;
}

bool FilesByPriority::takeFiles(std::vector<std::string>& out) {
  out.clear();
  moveToOldBatch();
  if (countMode()) {
    for (const Entry& e : old_) {
      if (static_cast<int64_t>(out.size()) >= target_) break;
      out.push_back(e.path);
    }
    return static_cast<int64_t>(out.size()) == target_;
  }
  // Kilobytes in 64 bits: a target of terabytes does not wrap.
  int64_t remaining = target_ * 1024;
  for (const Entry& e : old_) {
    if (remaining <= 0) return true;
    out.push_back(e.path);
    remaining -= static_cast<int64_t>(e.kilobytes);
  }
  return remaining <= 0;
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

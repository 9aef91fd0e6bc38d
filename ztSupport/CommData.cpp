/*
 * A process-wide name/value store guarded by one mutex. Names are lowercased on entry and looked
 * up by exact match, so lookups ignore case. Every public method takes the lock before calling
 * find, and names_ and values_ always grow and shrink together so an index means the same pair in
 * both.
 */
#include "ztSupport/CommData.h"

#include <cstdlib>

#include "ztLib/Text.h"

namespace zt {

// Linear scan, so the caller must already hold mutex_. Only names stored lowercased can ever
// match.
int CommData::find(const std::string& name) const {
  const std::string key = toLowerAscii(name);
  for (size_t i = 0; i < names_.size(); ++i) {
    if (names_[i] == key) return static_cast<int>(i);
  }
  return -1;
}

void CommData::set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mutex_);
  int i = find(name);
  // A new name goes at the end with an empty value slot, keeping both lists the same length before
  // the value is assigned.
  if (i < 0) {
    names_.push_back(toLowerAscii(name));
    values_.emplace_back();
    i = static_cast<int>(names_.size()) - 1;
  }
  values_[static_cast<size_t>(i)] = value;
}

bool CommData::get(const std::string& name, std::string& value) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = find(name);
  if (i < 0) return false;
  value = values_[static_cast<size_t>(i)];
  return true;
}

bool CommData::has(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return find(name) >= 0;
}

bool CommData::remove(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int i = find(name);
  if (i < 0) return false;
  names_.erase(names_.begin() + i);
  values_.erase(values_.begin() + i);
  return true;
}

void CommData::setEventResult(int result) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Inserting at the front moves every other pair up one index.
  if (names_.empty() || names_[0] != kEventResultName) {
    names_.insert(names_.begin(), kEventResultName);
    values_.insert(values_.begin(), std::string());
  }
  values_[0] = std::to_string(result);
}

int CommData::eventResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (names_.empty() || names_[0] != kEventResultName) return 0;
  // atoi turns non-numeric text into 0.
  return std::atoi(values_[0].c_str());
}

std::vector<std::string> CommData::names() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Returns a copy, so callers read it after the lock is released.
  return names_;
}

CommData& commData() {
  static CommData instance;
  return instance;
}

}  // namespace zt

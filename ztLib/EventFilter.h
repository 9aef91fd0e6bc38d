#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zt {

// The plain data of a filter, in its shared order.
struct EventFilterFields {
  uint8_t triggerIfTrue = 0;  // 1: a match fires the event, 0: a match suppresses it
  int32_t filepart = 1;       // which part of the path is tested (3 = extension)
  int32_t matchtype = 1;      // how it is tested (5 and 25 take no values)
};
static_assert(sizeof(EventFilterFields) == 12);
static_assert(offsetof(EventFilterFields, triggerIfTrue) == 0);
static_assert(offsetof(EventFilterFields, filepart) == 4);
static_assert(offsetof(EventFilterFields, matchtype) == 8);

// One event filter of a task. Owned by the task settings object that read it;
// the host and the plug-ins share it, so the values list sits behind an
// accessor. One thread at a time.
class CEventFilter : public EventFilterFields {
 public:
  CEventFilter();
  virtual ~CEventFilter();
  CEventFilter(const CEventFilter&) = delete;
  CEventFilter& operator=(const CEventFilter&) = delete;

  // Stores the three numbers and, unless matchtype is 5 or 25, the values
  // lower-cased (for filepart 3 without a leading ".").
  void Set(int32_t filepart, int32_t matchtype, const std::vector<std::string>& values,
           bool triggerIfTrue);
  // A new filter given this one's four values through Set.
  std::unique_ptr<CEventFilter> Clone() const;

  std::vector<std::string>& values();
  const std::vector<std::string>& values() const;

 private:
  struct Impl;
  Impl* impl_;
};

// The most values one filter reads; a larger "numval" is cut to it with a
// message on standard error.
constexpr int32_t kMaxFilterValues = 10000;

// Filter `index` of `section` from the keys "<prefix>_<index>_...": null when
// its filepart is missing or "107".
std::unique_ptr<CEventFilter> readEventFilter(const std::string& file, const std::string& section,
                                              const std::string& prefix, int index);

}  // namespace zt

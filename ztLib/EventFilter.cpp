/*
 * Holds one task's event filter and reads it from a settings file. The values live in a private
 * Impl reached through values(). Set normalises them to lower case and strips an extension's
 * leading dot, while readEventFilter stores them as read except for turning "%20" into a blank.
 * Clone goes through Set, so a clone's values are normalised again.
 */
#include "ztLib/EventFilter.h"

#include <cstdlib>

#include "platform/os/files/Profile.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {

struct CEventFilter::Impl {
  std::vector<std::string> values;
};

CEventFilter::CEventFilter() : impl_(new Impl) {}

CEventFilter::~CEventFilter() { delete impl_; }

std::vector<std::string>& CEventFilter::values() { return impl_->values; }
const std::vector<std::string>& CEventFilter::values() const { return impl_->values; }

void CEventFilter::Set(int32_t part, int32_t type, const std::vector<std::string>& vals,
                       bool trigger) {
  filepart = part;
  matchtype = type;
  triggerIfTrue = trigger ? 1 : 0;
  // Copy first: `vals` may be this filter's own list (Clone of itself).
  std::vector<std::string> out;
  // Match types 5 and 25 keep no values: any given list is dropped and the stored list is empty.
  if (matchtype != 5 && matchtype != 25) {
    out.reserve(vals.size());
    for (const std::string& v : vals) {
      std::string lower = toLowerUnicode(v);
      // For the extension part, ".JPG" is stored as "jpg"; only one leading dot is removed.
      if (filepart == 3 && !lower.empty() && lower[0] == '.') lower.erase(0, 1);
      out.push_back(std::move(lower));
    }
  }
  impl_->values = std::move(out);
}

std::unique_ptr<CEventFilter> CEventFilter::Clone() const {
  auto copy = std::make_unique<CEventFilter>();
  // Only a stored 1 clones as true; any other number clones as 0.
  copy->Set(filepart, matchtype, impl_->values, triggerIfTrue == 1);
  return copy;
}

namespace {

// Text of at most size-1 characters, as the fixed buffers of the settings
// readers give it.
std::string readCut(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& def, size_t size) {
  std::string buf(size, '\0');
  const size_t n = os::getProfileString(file, section, key, def, buf.data(), buf.size());
  // Cuts the buffer to the length the reader reports, so no trailing zero bytes remain.
  buf.resize(n);
  return buf;
}

int32_t decimal(const std::string& s) {
  // Reads leading digits only: "12abc" gives 12, and text without digits gives 0.
  return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

}  // namespace

std::unique_ptr<CEventFilter> readEventFilter(const std::string& file, const std::string& section,
                                              const std::string& prefix, int index) {
  // With prefix "flt" and index 2, the keys are "flt_2_filepart", "flt_2_matchtype" and so on.
  const std::string keyBase = formatText("%s_%i_", prefix.c_str(), index);
  const std::string part = readCut(file, section, keyBase + "filepart", "107", 4096);
  // A missing key yields the default "107", so an absent filter and an explicit 107 both give
  // null.
  if (equalsNoCase(part, "107")) return nullptr;

  auto filter = std::make_unique<CEventFilter>();
  filter->filepart = decimal(part);
  filter->matchtype = decimal(readCut(file, section, keyBase + "matchtype", "0", 4096));
  filter->triggerIfTrue =
      decimal(readCut(file, section, keyBase + "triggerIfTrue", "1", 4096)) == 1;
  if (filter->matchtype != 5 && filter->matchtype != 25) {
    int32_t count = os::getProfileInt(file, section, keyBase + "numval", 0);
    // A mistyped count would have the reader fill memory for ever.
    if (count > kMaxFilterValues) {
      os::writeStandardError(formatText(
          "%s: [%s] %snumval=%d is more than the %d values a filter can hold; only the first %d "
          "are read\n",
          file.c_str(), section.c_str(), keyBase.c_str(), static_cast<int>(count),
          static_cast<int>(kMaxFilterValues), static_cast<int>(kMaxFilterValues)));
      count = kMaxFilterValues;
    }
    for (int32_t j = 0; j < count; ++j) {
      const std::string value =
          readCut(file, section, formatText("%s_%i_val_%i", prefix.c_str(), index, j), "", 4096);
      filter->values().push_back(replaceAll(value, "%20", " "));
    }
  }
  return filter;
}

}  // namespace zt

#include "ztLib/DynamicNameResolver.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include "platform/os/system/Accounts.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/DateTime.h"
#include "ztLib/Calendar.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {

namespace {

constexpr size_t npos = std::string::npos;

// Unicode noncharacters U+FDD0 and U+FDD1, reserved for exactly this kind of
// internal use: one code point each, untouched by case mapping, never a brace.
const std::string kOpenMark = "\xEF\xB7\x90";
const std::string kCloseMark = "\xEF\xB7\x91";
// U+FDD2 goes before any of the three that an inserted value holds itself
// (a file name may): it then stays what it is.
const std::string kEscapeMark = "\xEF\xB7\x92";

// Whether one of the three marks starts at `i`.
bool markAt(const std::string& s, size_t i) {
  if (i + 3 > s.size() || s.compare(i, 2, "\xEF\xB7") != 0) return false;
  const unsigned char last = static_cast<unsigned char>(s[i + 2]);
  return last >= 0x90 && last <= 0x92;
}

bool contains(const std::string& text, const char* what) { return text.find(what) != npos; }

std::string withoutRoot(const std::string& path) {
  const size_t first = path.find_first_not_of('/');
  return first == npos ? std::string() : path.substr(first);
}

std::string stripSlashes(const std::string& s) {
  const size_t first = s.find_first_not_of('/');
  if (first == npos) return std::string();
  return s.substr(first, s.find_last_not_of('/') - first + 1);
}

// Linux has no share roots: "//" is only ever an empty tag between two
// separators, so every run of "/" becomes one.
std::string collapseSeparators(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

// The zone fields as well, for formats that print the offset or zone name.
std::tm toTmWithZone(const os::LocalTime& lt) {
  std::tm t = toTm(lt);
  const os::Timestamp instant = os::fromLocalTime(lt);
  const bool dst = os::toLocalTime(instant).dst;
  const int64_t localSeconds = daysFromCivil(lt.year, lt.month, lt.day) * 86400 + lt.hour * 3600 +
                               lt.minute * 60 + lt.second;
  t.tm_isdst = dst ? 1 : 0;
  t.tm_gmtoff = static_cast<long>(localSeconds - instant.seconds);
  t.tm_zone = tzname[dst ? 1 : 0];
  return t;
}

std::string formatTime(const char* fmt, const std::tm& t) {
  char buf[256];
  const size_t n = std::strftime(buf, sizeof buf, fmt, &t);
  return std::string(buf, n);
}

// A user-written format into at most 1023 characters; false when the result
// does not fit. The marker byte tells an empty result from an overflow.
bool formatBounded(const std::string& fmt, const std::tm& t, std::string& out) {
  char buf[1025];
  const std::string marked = fmt + '\x01';
  const size_t n = std::strftime(buf, sizeof buf, marked.c_str(), &t);
  if (n == 0) return false;
  out.assign(buf, n - 1);
  return true;
}

// `lt` moved by `seconds` of wall-clock time; unchanged when the result would
// leave the calendar's range.
os::LocalTime shifted(const os::LocalTime& lt, int64_t seconds) {
  if (seconds == 0) return lt;
  const int64_t days = seconds / 86400;
  const int64_t rest = seconds % 86400;
  if (days > 4000000 || days < -4000000) return lt;
  const os::DateTime dt =
      os::dateTimeFromLocal(lt.year, lt.month, lt.day + static_cast<int>(days), lt.hour, lt.minute,
                            lt.second + static_cast<int>(rest), lt.millisecond);
  os::LocalTime out;
  return os::dateTimeToLocal(dt, out) ? out : lt;
}

// The span written between the colon and the closing brace of an offset tag:
// "+1d2h", "-30m", "1x2d" (unknown characters are skipped, a number without a
// unit is ignored).
int64_t parseOffset(const std::string& written) {
  // Large enough for any calendar span, small enough to never overflow.
  constexpr int64_t kLimit = 1000000000000LL;
  int64_t total = 0;
  int64_t number = 0;
  int sign = 1;
  for (char c : written) {
    if (c == '+' || c == '-') {
      sign = c == '+' ? 1 : -1;
      number = 0;
    } else if (c >= '0' && c <= '9') {
      number = std::min(number * 10 + (c - '0'), kLimit);
    } else if (c == 'd' || c == 'h' || c == 'm' || c == 's') {
      const int64_t unit = c == 'd' ? 86400 : c == 'h' ? 3600 : c == 'm' ? 60 : 1;
      total = std::clamp(total + sign * number * unit, -kLimit * 100, kLimit * 100);
      sign = 1;
      number = 0;
    }
  }
  return total;
}

enum class DateTag {
  Year,
  Century,
  YearOnly,
  Month,
  Day,
  MonthName,
  DayOfWeek,
  DayOfWeekName,
  Week,
  Hour24,
  Hour12,
  AmPm,
  Min,
  Sec,
  IsoWeek,
  IsoYearWeek,
};

const struct {
  const char* name;
  DateTag tag;
} kDateTags[] = {
    {"{year", DateTag::Year},
    {"{century", DateTag::Century},
    {"{yearonly", DateTag::YearOnly},
    {"{month", DateTag::Month},
    {"{day", DateTag::Day},
    {"{monthname", DateTag::MonthName},
    {"{dayofweek", DateTag::DayOfWeek},
    {"{dayofweekname", DateTag::DayOfWeekName},
    {"{week", DateTag::Week},
    {"{hour24", DateTag::Hour24},
    {"{hour12", DateTag::Hour12},
    {"{ampm", DateTag::AmPm},
    {"{min", DateTag::Min},
    {"{sec", DateTag::Sec},
    {"{isoweek", DateTag::IsoWeek},
    {"{isoyearweek", DateTag::IsoYearWeek},
};

// The current time and the three file times, each with its own offset.
enum TimeSource { kCu, kCr, kLm, kLa, kTimeSourceCount };

using Offsets = std::array<int64_t, kTimeSourceCount>;

// Takes the offset tags out of `text`: only the first tag of each name
// counts, and an unclosed one stays.
Offsets takeOffsets(std::string& text) {
  Offsets offsets{};
  const struct {
    const char* open;
    TimeSource source;
  } kOffsetTags[] = {{"{cu:", kCu}, {"{la:", kLa}, {"{cr:", kCr}, {"{lm:", kLm}};
  for (const auto& o : kOffsetTags) {
    const size_t pos = text.find(o.open);
    if (pos == npos) continue;
    const int close = findClosingBrace(text, pos);
    if (close < 0) continue;
    const size_t start = pos + 4;
    offsets[o.source] = parseOffset(text.substr(start, close - start));
    text.erase(pos, close - pos + 1);
  }
  return offsets;
}

struct TimeSources {
  os::LocalTime times[kTimeSourceCount];
  // 4 when a date tag of `text` names a file time, else 1 (the current time).
  int dateTagSources = 1;
  int millisecond = 0;
};

// The local time of each source in whole seconds, offsets applied. The file's
// times are read only when the text asks for one; unreadable times leave the
// file sources at the current time.
TimeSources readTimeSources(const std::string& file, const std::string& text,
                            const Offsets& offsets) {
  TimeSources out;
  // One reading of the clock gives the time and its milliseconds.
  os::LocalTime now = os::toLocalTime(os::clockNow());
  out.millisecond = now.millisecond;
  now.millisecond = 0;
  out.times[kCu] = shifted(now, offsets[kCu]);
  out.times[kCr] = out.times[kLm] = out.times[kLa] = out.times[kCu];

  const auto holdsAfterFirst = [&](const char* what) { return text.find(what, 1) != npos; };
  const bool fileTags =
      holdsAfterFirst(":cr}") || holdsAfterFirst(":lm}") || holdsAfterFirst(":la}");
  // A file-time format alone also reads the file's times: that is what it asks for.
  const bool fileFormats = contains(text, "{format{cr,") || contains(text, "{format{lm,") ||
                           contains(text, "{format{la,");
  if (fileTags) out.dateTagSources = kTimeSourceCount;
  if (!fileTags && !fileFormats) return out;
  os::DateTime creation;
  os::DateTime lastWrite;
  os::DateTime lastAccess;
  os::LocalTime c;
  os::LocalTime w;
  os::LocalTime a;
  if (getFileTimesWithRetry(file, creation, lastWrite, lastAccess) &&
      os::dateTimeToLocal(creation, c) && os::dateTimeToLocal(lastWrite, w) &&
      os::dateTimeToLocal(lastAccess, a)) {
    out.times[kCr] = shifted(c, offsets[kCr]);
    out.times[kLm] = shifted(w, offsets[kLm]);
    out.times[kLa] = shifted(a, offsets[kLa]);
  }
  return out;
}

struct DateTagStyle {
  bool noZeroMonth = false;  // {P:NZM}
  bool noZeroDay = false;    // {P:NZD}
  bool lowerCase = false;
};

std::string dateTagValue(DateTag tag, const os::LocalTime& lt, const std::tm& tm,
                         const DateTagStyle& style) {
  const auto word = [&](const char* format) {
    std::string value = formatTime(format, tm);
    return style.lowerCase ? toLowerUnicode(value) : value;
  };
  switch (tag) {
    case DateTag::Year:
      return formatText("%i", lt.year);
    case DateTag::Century:
      return left(formatText("%i", lt.year), 2);
    case DateTag::YearOnly:
      return right(formatText("%i", lt.year), 2);
    case DateTag::Month:
      return formatText(style.noZeroMonth ? "%i" : "%2.2i", lt.month);
    case DateTag::Day:
      return formatText(style.noZeroDay ? "%i" : "%2.2i", lt.day);
    case DateTag::MonthName:
      return word("%B");
    case DateTag::DayOfWeek:
      return formatText("%i", lt.dayOfWeek + 1);
    case DateTag::DayOfWeekName:
      return word("%A");
    case DateTag::Week:
      return formatTime("%U", tm);
    case DateTag::Hour24:
      return formatTime("%H", tm);
    case DateTag::Hour12:
      return formatTime("%I", tm);
    case DateTag::AmPm:
      return word("%p");
    case DateTag::Min:
      return formatText("%2.2i", lt.minute);
    case DateTag::Sec:
      return formatText("%2.2i", lt.second);
    case DateTag::IsoWeek:
      return right(getIsoWeek(lt.day, lt.month, lt.year), 2);
    case DateTag::IsoYearWeek:
      return getIsoWeek(lt.day, lt.month, lt.year);
  }
  return std::string();
}

// "{year}", "{year:cr}", ...: the current time's tags first, then (when the
// text names a file time) those of creation, last write and last access.
void replaceDateTags(std::string& text, const TimeSources& sources, const DateTagStyle& style) {
  const struct {
    const char* suffix;
    TimeSource source;
  } kSources[] = {{"}", kCu}, {":cr}", kCr}, {":lm}", kLm}, {":la}", kLa}};
  for (int s = 0; s < sources.dateTagSources; ++s) {
    const os::LocalTime& lt = sources.times[kSources[s].source];
    const std::tm tm = toTm(lt);
    for (const auto& d : kDateTags) {
      const std::string tag = std::string(d.name) + kSources[s].suffix;
      if (text.find(tag) != npos) text = replaceAll(text, tag, dateTagValue(d.tag, lt, tm, style));
      if (d.tag == DateTag::Week && text.find('{') == npos) return;
    }
  }
}

// "{format{cu,<strftime format>}}" and its file-time forms. An unclosed tag
// ends the whole step; a result too long for the buffer leaves its tag.
void replaceFormatTags(std::string& text, const TimeSources& sources) {
  const struct {
    const char* open;
    TimeSource source;
  } kFormats[] = {
      {"{format{cu,", kCu}, {"{format{cr,", kCr}, {"{format{lm,", kLm}, {"{format{la,", kLa}};
  for (const auto& f : kFormats) {
    const size_t openLength = std::char_traits<char>::length(f.open);
    size_t from = 0;
    size_t pos;
    bool zoneReady = false;
    std::tm tm{};
    while ((pos = text.find(f.open, from)) != npos) {
      const int close = findClosingBrace(text, pos);
      if (close < 0) return;
      const size_t fmtStart = pos + openLength;
      // The format ends at the "}" before the closing one.
      const size_t inner = text.rfind('}', close - 1);
      const std::string fmt = inner == npos || inner < fmtStart
                                  ? std::string()
                                  : text.substr(fmtStart, inner - fmtStart);
      if (!zoneReady) {
        tm = toTmWithZone(sources.times[f.source]);
        zoneReady = true;
      }
      std::string value;
      if (formatBounded(fmt, tm, value)) {
        text.replace(pos, close - pos + 1, value);
        from = pos + value.size();
      } else {
        from = close + 1;
      }
    }
  }
}

// Removes every `marker` from `text`; whether there was one.
bool takeMarker(std::string& text, const char* marker) {
  if (!contains(text, marker)) return false;
  text = replaceAll(text, marker, "");
  return true;
}

}  // namespace

int findClosingBrace(const std::string& text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (--depth == 0) return static_cast<int>(i);
    }
  }
  return -1;
}

std::string protectInsertedText(const std::string& value) {
  if (value.find_first_of("{}\xEF") == npos) return value;
  std::string out;
  out.reserve(value.size() + 8);
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '{') {
      out += kOpenMark;
    } else if (c == '}') {
      out += kCloseMark;
    } else if (markAt(value, i)) {
      out += kEscapeMark;
      out.append(value, i, 3);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string restoreInsertedText(const std::string& text) {
  if (text.find('\xEF') == npos) return text;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (!markAt(text, i)) {
      out += text[i];
      continue;
    }
    if (text[i + 2] == '\x90') {
      out += '{';
    } else if (text[i + 2] == '\x91') {
      out += '}';
    } else if (markAt(text, i + 3)) {
      // An escaped mark: the value's own character.
      out.append(text, i + 3, 3);
      i += 3;
    } else {
      out.append(text, i, 3);
    }
    i += 2;
  }
  return out;
}

std::string getFileOwner(const std::string& path) {
  std::string name;
  return os::fileOwnerName(path, name) ? name : std::string();
}

CDynamicNameResolver::CDynamicNameResolver(bool sampleMode, const std::string& templateText,
                                           const std::vector<std::string>& extraNames,
                                           const std::vector<std::string>& extraValues,
                                           const std::string& taskName, int64_t runNumber,
                                           int64_t eventNumber, const std::string& filePath,
                                           const std::string& oldPath, const std::string& eventCode,
                                           bool lowerCase, uint32_t scriptTimeoutMs)
    : sampleMode_(sampleMode),
      lowerCase_(lowerCase),
      template_(templateText),
      extraNames_(extraNames),
      extraValues_(extraValues),
      taskName_(taskName),
      runNumber_(runNumber),
      eventNumber_(eventNumber),
      filePath_(filePath),
      oldPath_(oldPath),
      eventCode_(eventCode),
      scriptTimeoutMs_(scriptTimeoutMs) {
  if (lowerCase_) {
    for (std::string& v : extraValues_) v = toLowerUnicode(v);
  }
}

CDynamicNameResolver::~CDynamicNameResolver() = default;

std::string CDynamicNameResolver::Resolve(const std::string& file,
                                          const std::string& monitoredDir) {
  monitoredDir_ = monitoredDir;
  std::string text = template_;
  const size_t extras = std::min(extraNames_.size(), extraValues_.size());
  for (size_t i = 0; i < extras; ++i) {
    if (text.find(extraNames_[i]) == npos) continue;
    text = replaceAll(text, extraNames_[i], protectInsertedText(extraValues_[i]));
  }
  if (text.find('{') == npos) {
    explanation_ = restoreInsertedText(text);
    return restoreInsertedText(collapseSeparators(text));
  }

  replacePathTags(file, text);
  explanation_ = "After simple replacements, the value is\n" + text + "\n";

  if (text.find('{') != npos) {
    text = resolveDateTime(file, text);
    explanation_ += "After date/time replacements, the value is\n" + text + "\n";
    if (text.find('{') != npos) {
      const std::string afterDateTime = text;
      try {
        text = ResolveFunctions(text, 0);
      } catch (...) {
        text = afterDateTime;
      }
    }
    if (contains(text, "{owner}")) {
      const std::string owner = sampleMode_ ? std::string(kSampleOwner) : getFileOwner(file);
      text = replaceAll(text, "{owner}", protectInsertedText(owner));
    }
  }
  explanation_ += "\n\nAfter all functions, the value is\n" + text + "\n";

  explanation_ = restoreInsertedText(explanation_);
  return restoreInsertedText(collapseSeparators(text));
}

void CDynamicNameResolver::replacePathTags(const std::string& file, std::string& text) const {
  // Values are computed only for the tags the text holds.
  const auto fileDirWithoutRoot = [&] { return getFileDirectory(withoutRoot(file)); };
  const auto monitoredValue = [&] { return removeTrailingBackslash(withoutRoot(monitoredDir_)); };
  const auto parentDir = [&] {
    const std::string dir = getFileDirectory(file);
    const size_t end = dir.find_last_not_of('/');
    if (end == npos) return std::string();
    const std::string trimmed = dir.substr(0, end + 1);
    const size_t slash = trimmed.rfind('/');
    return slash == npos ? std::string() : trimmed.substr(slash + 1);
  };

  const auto put = [&](const char* tag, const auto& compute) {
    if (text.find(tag) == npos) return;
    std::string value = compute();
    if (lowerCase_) value = toLowerUnicode(value);
    text = replaceAll(text, tag, protectInsertedText(value));
  };
  // No drive letters or share roots on Linux.
  put("{drive}", [] { return std::string(); });
  put("{dir}", fileDirWithoutRoot);
  put("{monitoreddir}", monitoredValue);
  put("{relativedir}", [&] {
    return getRelativePath(monitoredValue(), removeTrailingBackslash(fileDirWithoutRoot()));
  });
  put("{filename}", [&] { return getFileName(file); });
  put("{filetitle}", [&] { return getFileTitle(file); });
  put("{extension}", [&] { return getFileExtension(file); });
  put("{originalfull}", [&] { return withoutRoot(file); });
  put("{originalrelative}", [&] { return getRelativePath(monitoredValue(), withoutRoot(file)); });
  put("{parentdir}", parentDir);
  put("{firstdir}", [&] {
    const std::string dir = withTrailingSeparator(getFileDirectory(file));
    std::string rest = stripSlashes(mid(dir, withTrailingSeparator(monitoredDir_).size()));
    rest = rest.substr(0, rest.find('/'));
    return rest.empty() ? parentDir() : rest;
  });
}

std::string CDynamicNameResolver::resolveDateTime(const std::string& file, std::string text) {
  DateTagStyle style;
  style.noZeroMonth = takeMarker(text, "{P:NZM}");
  style.noZeroDay = takeMarker(text, "{P:NZD}");
  style.lowerCase = lowerCase_;
  const Offsets offsets = takeOffsets(text);
  const TimeSources sources = readTimeSources(file, text, offsets);
  replaceDateTags(text, sources, style);
  if (contains(text, "{msec}")) {
    text = replaceAll(text, "{msec}", formatText("%3.3i", sources.millisecond));
  }
  replaceFormatTags(text, sources);
  return text;
}

}  // namespace zt

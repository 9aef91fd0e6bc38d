/*
 * Fills a fixed table of 40 ZT_* values that describe one event, then hands them out as name/value
 * pairs, writes them into the process environment, or substitutes them for "%NAME%" references in
 * a text. Each public Set... call first empties every value, then setCommon fills the task, run,
 * directory and clock values, and setNames fills the path parts. The Var enum indexes both values_
 * and kNames, so their orders must match. Each old-path slot sits right after its new-path
 * partner, so setNames reaches it by adding 1.
 */
#include "ztLib/TaskEnvironment.h"

#include <cinttypes>
#include <cmath>
#include <cstring>

#include "platform/os/system/Clock.h"
#include "platform/os/system/DateTime.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

namespace {

// Indexes values_ and kNames alike. Each kO... entry directly follows its plain partner for
// setNames' +1, and each ...Days entry follows its ...Hours entry for the age lambda's +1.
enum Var : size_t {
  kReason,
  kDir,
  kInstDir,
  kAnnotate,
  kTaskDir,
  kConfig,
  kCurRun,
  kCurEvt,
  kDate,
  kTime,
  kDtTm,
  kFile,
  kOFile,
  kFileD,
  kOFileD,
  kFileN,
  kOFileN,
  kFileB,
  kOFileB,
  kFileE,
  kOFileE,
  kRelDir,
  kORelDir,
  kSize,
  kSizeKb,
  kSizeMb,
  kSizeGb,
  kShortPath,
  kShortName,
  kAgeCreatedHours,
  kAgeCreatedDays,
  kAgeModifiedHours,
  kAgeModifiedDays,
  kFirstDir,
  kParentDir,
  kDateCr,
  kTimeCr,
  kDateLm,
  kTimeLm,
  kOwner,
  kVarCount
};
// A new variable needs an enum entry, a name at the same position in kNames, and a larger kCount.
static_assert(kVarCount == CTaskEnvironment::kCount);

// The annotation tool beside the programs; unquoted, so that a script can run
// "$ANNOTATE" as one word.
constexpr char kAnnotateProgram[] = "ztAnnotate";

// Removes every leading and trailing '/', not just one: "//in/x/" gives "in/x", and a text of only
// slashes gives "".
std::string stripSlashes(const std::string& s) {
  size_t first = 0;
  size_t last = s.size();
  while (first < last && s[first] == '/') ++first;
  while (last > first && s[last - 1] == '/') --last;
  return s.substr(first, last - first);
}

// The whole text when it has no '/'. "a/b/" gives "", since the cut falls after the last slash.
std::string afterLastSlash(const std::string& s) {
  const size_t slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

}  // namespace

// Entry i is the name of values_[i], in Var order.
const std::array<const char*, CTaskEnvironment::kCount> CTaskEnvironment::kNames = {
    "ZT_REASON",
    "ZT_DIR",
    "ZT_INSTDIR",
    "ANNOTATE",
    "ZT_TASKDIR",
    "ZT_CONFIG",
    "ZT_CURRUN",
    "ZT_CUREVT",
    "ZT_DATE",
    "ZT_TIME",
    "ZT_DTTM",
    "ZT_FILE",
    "ZT_OFILE",
    "ZT_FILE_D",
    "ZT_OFILE_D",
    "ZT_FILE_N",
    "ZT_OFILE_N",
    "ZT_FILE_B",
    "ZT_OFILE_B",
    "ZT_FILE_E",
    "ZT_OFILE_E",
    "ZT_RELDIR",
    "ZT_ORELDIR",
    "ZT_FILE_SIZE",
    "ZT_FILE_SIZE_KB",
    "ZT_FILE_SIZE_MB",
    "ZT_FILE_SIZE_GB",
    "ZT_FILE_SHORTPATH",
    "ZT_FILE_SHORTNAME",
    "ZT_AGECREATED_HOURS",
    "ZT_AGECREATED_DAYS",
    "ZT_AGEMODIFIED_HOURS",
    "ZT_AGEMODIFIED_DAYS",
    "ZT_FIRSTDIR",
    "ZT_PARENTDIR",
    "ZT_FILE_DATE_CR",
    "ZT_FILE_TIME_CR",
    "ZT_FILE_DATE_LM",
    "ZT_FILE_TIME_LM",
    "ZT_FILE_OWNER",
};

EventPathNames eventPathNames(const std::string& monitoredDir, const std::string& path) {
  EventPathNames n;
  n.file = path;
  n.name = getFileName(path);
  n.directory = getFileDirectory(path);
  // An empty folder part becomes "/".
  if (n.directory.empty() || n.directory.back() != '/') n.directory += '/';
  n.base = getFileTitle(path);
  n.extension = toUpperAscii(getFileExtension(path));
  // The path after the monitored directory and its separator, less the file
  // name; the prefix is not compared. Every cut clamps.
  size_t skip = monitoredDir.size();
  // A missing trailing separator is counted as one extra byte to skip. With "/data" or "/data/"
  // and path "/data/in/x/f.txt", skip is 6, rel becomes "in/x/f.txt", the 5-byte name is cut to
  // give "in/x/", and stripping leaves "in/x".
  if (monitoredDir.empty() || monitoredDir.back() != '/') ++skip;
  std::string rel = skip < path.size() ? path.substr(skip) : std::string();
  // A file directly in the monitored folder ("/data/f.txt") leaves rel no longer than the name, so
  // relDir is "".
  rel.resize(rel.size() > n.name.size() ? rel.size() - n.name.size() : 0);
  n.relDir = stripSlashes(rel);
  return n;
}

// One clock reading serves both texts, so the date and the time always belong to the same instant.
void eventDateAndTime(std::string& date, std::string& time) {
  const os::LocalTime now = os::toLocalTime(os::clockNow());
  date = formatText("%04i%02i%02i", now.year, now.month, now.day);
  time = formatText("%02i%02i%02i", now.hour, now.minute, now.second);
}

CTaskEnvironment::CTaskEnvironment(std::string taskName, int64_t runNumber)
    : taskName_(std::move(taskName)), runNumber_(runNumber) {}

void CTaskEnvironment::clear() {
  for (std::string& v : values_) v.clear();
}

void CTaskEnvironment::setCommon(const std::string& monitoredDir, const std::string& eventCode,
                                 const std::string& eventNumber) {
  const std::string install = getInstallDirectory();
  values_[kReason] = eventCode;
  values_[kDir] = monitoredDir;
  values_[kInstDir] = withoutTrailingSeparators(install);
  // Joined without adding a separator, unlike ZT_INSTDIR, which is stripped of its trailing ones.
  values_[kAnnotate] = install + kAnnotateProgram;
  values_[kTaskDir] = withoutTrailingSeparators(getConfigDirectory() + taskName_);
  values_[kConfig] = taskName_;
  values_[kCurRun] = formatText("%" PRId64, runNumber_);
  values_[kCurEvt] = eventNumber;
  eventDateAndTime(values_[kDate], values_[kTime]);
  // ZT_DTTM is built from the two texts just set, as "YYYYMMDD hhmmss".
  values_[kDtTm] = values_[kDate] + " " + values_[kTime];
}

void CTaskEnvironment::setNames(const std::string& monitoredDir, const std::string& path,
                                bool old) {
  // With old set, each write lands in the ZT_O... slot one index further on.
  const size_t o = old ? 1 : 0;
  EventPathNames names = eventPathNames(monitoredDir, path);
  values_[kFile + o] = std::move(names.file);
  values_[kFileD + o] = std::move(names.directory);
  values_[kFileN + o] = std::move(names.name);
  values_[kFileB + o] = std::move(names.base);
  values_[kFileE + o] = std::move(names.extension);
  values_[kRelDir + o] = std::move(names.relDir);
}

void CTaskEnvironment::SetCommonVariables(const std::string& monitoredDir,
                                          const std::string& eventCode) {
  clear();
  // The event number stays empty in this overload.
  setCommon(monitoredDir, eventCode, "");
}

void CTaskEnvironment::SetCommonVariables(const std::string& monitoredDir,
                                          const std::string& eventCode, int64_t eventNumber) {
  clear();
  setCommon(monitoredDir, eventCode, formatText("%" PRId64, eventNumber));
}

void CTaskEnvironment::SetFileVariables(const std::string& monitoredDir,
                                        const std::string& eventCode, const std::string& path,
                                        int64_t eventNumber) {
  clear();
  setCommon(monitoredDir, eventCode, formatText("%" PRId64, eventNumber));
  setNames(monitoredDir, path, false);

  const std::string& rel = values_[kRelDir];
  // A file directly in the monitored folder gets that folder's own last component for both values,
  // e.g. "/data/" gives "data".
  if (rel.empty()) {
    const std::string own = afterLastSlash(withoutTrailingSeparators(monitoredDir));
    values_[kFirstDir] = own;
    values_[kParentDir] = own;
  } else {
    // "in/x" gives first "in" and parent "x". With one component, find returns npos and both
    // values are the whole of rel.
    values_[kFirstDir] = rel.substr(0, rel.find('/'));
    values_[kParentDir] = afterLastSlash(rel);
  }

  const int64_t size = getFileSizeWithRetry(path);
  // A negative size means the file could not be read. Sizes, short names, times and owner then
  // stay empty.
  if (size < 0) return;
  values_[kSize] = formatText("%" PRId64, size);
  // The sizes are truncated by integer division: 1536 bytes give KB "1" and MB "0".
  values_[kSizeKb] = formatText("%" PRId64, size / 1024);
  values_[kSizeMb] = formatText("%" PRId64, size / 1024 / 1024);
  values_[kSizeGb] = formatText("%" PRId64, size / 1024 / 1024 / 1024);
  // Linux has no 8.3 names: the short form is the path itself, as Windows
  // gives it for a name that has none.
  values_[kShortPath] = path;
  values_[kShortName] = afterLastSlash(path);

  os::DateTime created, written, accessed;
  if (getFileTimesWithRetry(path, created, written, accessed)) {
    // "Now" is cut to whole seconds before the ages are taken.
    const os::DateTime now = os::dateTimeFromTimestamp({os::clockNow().seconds, 0});
    const auto age = [&](const os::DateTime& t, size_t hoursVar) {
      const double d = os::dateTimeLinear(now) - os::dateTimeLinear(t);
      // d is in days. The hours get a tolerance of 1/172800 of an hour, so an age that lands a
      // rounding step below a whole hour counts as that hour. The days get none. For d = 1.5,
      // hours is 36 and days is 1.
      values_[hoursVar] = formatText("%ld", static_cast<long>(std::trunc(d * 24 + 1.0 / 172800)));
      values_[hoursVar + 1] = formatText("%ld", static_cast<long>(std::trunc(d)));
    };
    age(created, kAgeCreatedHours);
    age(written, kAgeModifiedHours);
    values_[kDateCr] = os::formatLocalTime(os::timestampFromDateTime(created), "%Y%m%d");
    values_[kTimeCr] = os::formatLocalTime(os::timestampFromDateTime(created), "%H%M%S");
    values_[kDateLm] = os::formatLocalTime(os::timestampFromDateTime(written), "%Y%m%d");
    values_[kTimeLm] = os::formatLocalTime(os::timestampFromDateTime(written), "%H%M%S");
  }
  // Set whenever the size was read, even when the times were not.
  values_[kOwner] = getFileOwner(path);
}

void CTaskEnvironment::SetRenameVariables(const std::string& monitoredDir,
                                          const std::string& eventCode, const std::string& newPath,
                                          const std::string& oldPath, int64_t eventNumber) {
  SetFileVariables(monitoredDir, eventCode, newPath, eventNumber);
  // ZT_FIRSTDIR, ZT_PARENTDIR, the sizes and the times all come from the new path. Only the six
  // name values are filled for the old one.
  setNames(monitoredDir, oldPath, true);
}

os::EnvironmentValues CTaskEnvironment::values() const {
  os::EnvironmentValues out;
  out.reserve(kCount);
  // Pairs in table order, empty values included.
  for (size_t i = 0; i < kCount; ++i) out.emplace_back(kNames[i], values_[i]);
  return out;
}

std::string CTaskEnvironment::value(const std::string& name) const {
  for (size_t i = 0; i < kCount; ++i) {
    // Exact, case-sensitive match, tried in table order.
    if (name == kNames[i]) return values_[i];
  }
  return "";
}

void CTaskEnvironment::Apply() const { os::setEnvironmentVariables(values()); }

namespace {

// Every "%NAME%" of the table in `text` by `put(index, end)`, `end` being
// the position after the reference; one pass, left to right.
template <typename Put>
std::string expandReferences(const std::string& text, Put put) {
  // A text without '%' comes back unchanged.
  if (text.find('%') == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t pct = text.find('%', pos);
    if (pct == std::string::npos) break;
    out.append(text, pos, pct - pos);
    bool replaced = false;
    // Names are tried in table order, and the first one followed by a closing '%' wins. In
    // "%ZT_FILE_N%", "ZT_FILE" matches as a prefix, but the next character is '_', so the search
    // goes on to ZT_FILE_N.
    for (size_t i = 0; i < CTaskEnvironment::kCount && !replaced; ++i) {
      const char* name = CTaskEnvironment::kNames[i];
      const size_t len = std::strlen(name);
      if (text.compare(pct + 1, len, name) == 0 && pct + 1 + len < text.size() &&
          text[pct + 1 + len] == '%') {
        // pos is moved past the closing '%' before put runs, so put receives the position where
        // the rest of the text starts.
        pos = pct + len + 2;
        out += put(i, pos);
        replaced = true;
      }
    }
    // An unmatched '%' is copied alone and scanning resumes at the next character. The closing '%'
    // of a reference cannot open another: "%ZT_DIR%ZT_DIR%" gives the value followed by "ZT_DIR%".
    if (!replaced) {
      out += '%';
      pos = pct + 1;
    }
  }
  // Copies whatever follows the last '%'.
  if (pos < text.size()) out.append(text, pos, std::string::npos);
  return out;
}

}  // namespace

std::string CTaskEnvironment::ExpandVariables(const std::string& text) const {
  return expandReferences(text,
                          [this](size_t i, size_t) -> const std::string& { return values_[i]; });
}

std::string CTaskEnvironment::ExpandVariables(const std::string& text,
                                              const ReferenceForm& form) const {
  return expandReferences(text, [&](size_t i, size_t end) {
    // rest views `text`, so it is valid only during the call to form.
    return form(kNames[i], values_[i], std::string_view(text).substr(end));
  });
}

}  // namespace zt

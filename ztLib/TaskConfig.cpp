/*
 * Loads one task's settings file into a CTaskConfig. Read stats the path, then reads section by
 * section through the profile layer: plain numbers through the NumberKey tables and readNumbers,
 * texts and lists through their own readers, each with its own stop rule. Reading can write to the
 * file, since a legacy schedule window is rewritten as window 0, and legacy masks become event
 * filters when [eventFilters] yields none. Impl holds the texts and lists behind the accessor
 * pairs the macro generates.
 */
#include "ztLib/TaskConfig.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

// Owned by impl_, made in the constructor and deleted in the destructor. The exclusion, window and
// experimental vectors each come in pairs that Read fills index by index.
struct CTaskConfig::Impl {
  std::string configFile;
  std::string taskName;
  NetworkConnectionList connections;
  std::string directoryToMonitor;
  std::string plugin;
  std::string pluginDesc;
  std::vector<std::string> excludeDirectories;
  std::vector<uint8_t> excludeSubdirectories;
  EventFilterList filters;
  std::string filterScript;
  // Numbers of the form hhmm, hour times 100 plus minutes, as rewriteLegacyWindow builds them.
  std::vector<uint16_t> weekdayStarts;
  std::vector<uint16_t> weekdayEnds;
  std::string alertEmail;
  std::string desc;
  std::vector<std::string> securityUsers;
  std::vector<std::string> experimentalKeys;
  std::vector<std::string> experimentalValues;
  std::string batscript;
};

CTaskConfig::CTaskConfig() : impl_(new Impl) {}

CTaskConfig::~CTaskConfig() {
  // Filters first, then the shares (whose destructors cancel what was made).
  impl_->filters.clear();
  impl_->connections.clear();
  delete impl_;
}

// Each field gets a mutable and a const reference accessor of its own name, so Read and callers
// assign through them.
#define ZT_TASKCONFIG_ACCESSOR(Type, name)          \
  Type& CTaskConfig::name() { return impl_->name; } \
  const Type& CTaskConfig::name() const { return impl_->name; }

ZT_TASKCONFIG_ACCESSOR(std::string, configFile)
ZT_TASKCONFIG_ACCESSOR(std::string, taskName)
ZT_TASKCONFIG_ACCESSOR(NetworkConnectionList, connections)
ZT_TASKCONFIG_ACCESSOR(std::string, directoryToMonitor)
ZT_TASKCONFIG_ACCESSOR(std::string, plugin)
ZT_TASKCONFIG_ACCESSOR(std::string, pluginDesc)
ZT_TASKCONFIG_ACCESSOR(std::vector<std::string>, excludeDirectories)
ZT_TASKCONFIG_ACCESSOR(std::vector<uint8_t>, excludeSubdirectories)
ZT_TASKCONFIG_ACCESSOR(EventFilterList, filters)
ZT_TASKCONFIG_ACCESSOR(std::string, filterScript)
ZT_TASKCONFIG_ACCESSOR(std::vector<uint16_t>, weekdayStarts)
ZT_TASKCONFIG_ACCESSOR(std::vector<uint16_t>, weekdayEnds)
ZT_TASKCONFIG_ACCESSOR(std::string, alertEmail)
ZT_TASKCONFIG_ACCESSOR(std::string, desc)
ZT_TASKCONFIG_ACCESSOR(std::vector<std::string>, securityUsers)
ZT_TASKCONFIG_ACCESSOR(std::vector<std::string>, experimentalKeys)
ZT_TASKCONFIG_ACCESSOR(std::vector<std::string>, experimentalValues)
ZT_TASKCONFIG_ACCESSOR(std::string, batscript)

#undef ZT_TASKCONFIG_ACCESSOR

namespace {

// Buffer sizes in bytes for readCut and key listing; values longer than a buffer are cut. kIniStep
// is readIniString's growth step.
constexpr size_t kListBuffer = 16384;
constexpr size_t kTextBuffer = 16384;
constexpr size_t kExperimentalBuffer = 1024;
constexpr size_t kIniStep = 4096;

// A text cut as a fixed buffer of `size` bytes cuts it.
std::string readCut(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& def, size_t size) {
  // The count the profile layer returns sizes the string, dropping the unused NULs of the buffer.
  std::string buf(size, '\0');
  buf.resize(os::getProfileString(file, section, key, def, buf.data(), buf.size()));
  return buf;
}

// strtol rules: leading blanks and a sign are allowed, text after the digits is ignored and no
// digits give 0; the long is narrowed to 32 bits.
int32_t decimal(const std::string& s) {
  return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

// Code points, not bytes: masks are user text.
size_t charCount(const std::string& s) {
  size_t n = 0;
  // Continuation bytes (10xxxxxx) are not counted, so "*.é" counts 3 though it has 4 bytes.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

// The buffer starts at 4096 and grows by 4096 until the read does not fill it; e.g. a 5000-byte
// value fills 4095 at 4096, then fits at 8192. "*error*" comes back when a buffer cannot be
// allocated.
std::string readIniString(const std::string& section, const std::string& key,
                          const std::string& def, const std::string& file) {
  // Grow until the value fits: a result of size-1 says it was cut.
  size_t size = kIniStep;
  for (;;) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[size]);
    if (!buf) return "*error*";
    const size_t n = os::getProfileString(file, section, key, def, buf.get(), size);
    if (n != size - 1) return std::string(buf.get(), n);
    size += kIniStep;
  }
}

// Keys other than type and typeStrictMatch are masks; the last Set argument is true only for type
// 1, and only type 0 sets notOtherfiles to 1. Without mask keys nothing changes.
void convertLegacyMasks(const std::string& file, EventFilterList& filters, uint8_t& notOtherfiles) {
  const char* kSection = "ZentorraMasks";
  const int32_t type = os::getProfileInt(file, kSection, "type", 1);
  std::vector<std::string> masks;
  for (const std::string& key : os::getProfileKeys(file, kSection, kListBuffer)) {
    if (equalsNoCase(key, "type") || equalsNoCase(key, "typeStrictMatch")) continue;
    masks.push_back(readCut(file, kSection, key, "", kTextBuffer));
  }
  if (masks.empty()) return;

  std::vector<std::string> plain;
  std::vector<std::string> wildcard;
  std::vector<std::string> full;
  for (std::string mask : masks) {
    // "*\*.ext" is the old form of "*.ext" (any folder); the "\" is the stored
    // text's own character, not a path separator.
    if (charCount(mask) == 7 && mask.compare(0, 4, "*\\*.") == 0) mask.erase(0, 2);
    // Five code points after the "*\*." strip means a three-character extension: "*.txt" and
    // "*\*.txt" both give "txt", while "*.html" stays whole and goes to full.
    if (charCount(mask) == 5 && mask.compare(0, 2, "*.") == 0) {
      std::string ext = mask.substr(2);
      (ext.find_first_of("*?") == std::string::npos ? plain : wildcard).push_back(ext);
    } else {
      full.push_back(mask);
    }
  }

  const bool trigger = type == 1;
  // The same filter object is Set again for each kind; the list receives Clone's result, not
  // `filter` itself. Plain and wildcard extensions share one filter per kind, while each full mask
  // gets its own.
  CEventFilter filter;
  if (!plain.empty()) {
    filter.Set(3, 0, plain, trigger);
    filters.push_back(filter.Clone());
  }
  if (!wildcard.empty()) {
    filter.Set(3, 3, wildcard, trigger);
    filters.push_back(filter.Clone());
  }
  for (const std::string& mask : full) {
    filter.Set(0, 3, {mask}, trigger);
    filters.push_back(filter.Clone());
  }
  notOtherfiles = type == 0 ? 1 : 0;
}

// Milliseconds: gran 0 gives 5 minutes for an age below 60, else 10; gran 1 gives one hour; gran 2
// three hours below 10, else a day; any other gran gives 0xFFFFFFFF.
uint32_t CTaskConfig::GetFileAgePollInterval() const {
  switch (fileAgeHowGran) {
    case 0:
      return fileAgeHowOld < 60 ? 300000u : 600000u;
    case 1:
      return 3600000u;
    case 2:
      return fileAgeHowOld < 10 ? 10800000u : 86400000u;
    default:
      return 0xFFFFFFFFu;
  }
}

// Derived only while the name is empty, so the flag counts on that call alone; "/t/backup.ini"
// with the flag gives "backup_EXPL". The returned reference lets callers rename the task.
std::string& CTaskConfig::GetTaskName(bool explorerSuffix) {
  if (impl_->taskName.empty()) {
    impl_->taskName = getFileTitle(impl_->configFile);
    if (explorerSuffix) impl_->taskName += "_EXPL";
  }
  return impl_->taskName;
}

namespace {

// A plain number of the settings: a 32-bit integer, or a flag that is 1 only
// when the stored number is exactly 1.
struct NumberKey {
  const char* key;
  int32_t def;
  // Exactly one of number and flag is set, by integer() or flag(); readNumbers writes through the
  // one that is not null.
  int32_t TaskConfigFields::*number;
  uint8_t TaskConfigFields::*flag;
};

constexpr NumberKey integer(const char* key, int32_t def, int32_t TaskConfigFields::*field) {
  return NumberKey{key, def, field, nullptr};
}

constexpr NumberKey flag(const char* key, int32_t def, uint8_t TaskConfigFields::*field) {
  return NumberKey{key, def, nullptr, field};
}

using F = TaskConfigFields;

// Read interleaves each main table with its tail table and text reads of the same section; a
// missing key takes the second column as its value.
const NumberKey kMainKeys[] = {
    integer("monitorSubDirectories", 1, &F::monitorSubDirectories),
    integer("ignoreAccessDenied", 0, &F::ignoreAccessDenied),
    integer("retryToConnect", 1, &F::retryToConnect),
    integer("retryNumTimes", 25, &F::retryNumTimes),
    integer("retryWaitSeconds", 30, &F::retryWaitSeconds),
};

const NumberKey kMainTailKeys[] = {
    integer("debug", 0, &F::debug),
    integer("nohistory", 0, &F::nohistory),
    integer("configversion", 0, &F::configversion),
};

// "method" also appears in kScheduleKeys: same key name, another section, another field. A flag
// such as fileAgeRemember is 0 for any stored value but 1, e.g. 2.
const NumberKey kMonitorMethodKeys[] = {
    integer("method", -1, &F::monitorMethod),
    integer("pollingInterval", 10, &F::pollingInterval),
    integer("fileAgeHowOld", 30, &F::fileAgeHowOld),
    integer("fileAgeHowGran", 2, &F::fileAgeHowGran),
    integer("fileAgeCalcUsing", 2, &F::fileAgeCalcUsing),
    flag("fileAgeRemember", 1, &F::fileAgeRemember),
    integer("fileAgePollMinutes", 0, &F::fileAgePollMinutes),
};

const NumberKey kEventKeys[] = {
    integer("evtFileNew", 1, &F::evtFileNew),
    integer("evtFileDel", 1, &F::evtFileDel),
    integer("evtFileRen", 1, &F::evtFileRen),
    integer("evtFileRenToNewDel", 0, &F::evtFileRenToNewDel),
    integer("evtFileChng", 1, &F::evtFileChng),
    integer("evtFileChngBasedOnSize", 0, &F::evtFileChngBasedOnSize),
    integer("evtDirNew", 1, &F::evtDirNew),
    integer("evtDirDel", 1, &F::evtDirDel),
    integer("evtDirRen", 1, &F::evtDirRen),
    integer("evtDirRenToNewDel", 0, &F::evtDirRenToNewDel),
    integer("evtQuiet", 0, &F::evtQuiet),
    integer("evtQuietSecondsInterval", 60, &F::evtQuietSecondsInterval),
    flag("evtQuietJustOne", 0, &F::evtQuietJustOne),
    integer("fastScansSubdirsForRenames", 0, &F::fastScansSubdirsForRenames),
};

const NumberKey kOtherKeys[] = {
    integer("waitForFilesToBeAvailable", 1, &F::waitForFilesToBeAvailable),
    integer("fireFilenewDirnewAtStart", 0, &F::fireFilenewDirnewAtStart),
    integer("fireFilenewDirnewAtStartOnce", 0, &F::fireFilenewDirnewAtStartOnce),
    integer("missedEvents", 0, &F::missedEvents),
    integer("delayStartingTask", 1, &F::delayStartingTask),
    integer("delayStartingTaskSeconds", 2, &F::delayStartingTaskSeconds),
};

const NumberKey kOtherTailKeys[] = {
    integer("enableTray", 0, &F::enableTray),
    integer("colorcode", 0, &F::colorcode),
    integer("startupIgnoreScheduler", 1, &F::startupIgnoreScheduler),
};

const NumberKey kRemoteKeys[] = {
    flag("Hide", 0, &F::remoteHide),
};

const NumberKey kRunAsKeys[] = {
    integer("runType", 0, &F::runType),
    integer("hiderun", 0, &F::hiderun),
    flag("surviveLogoff", 0, &F::surviveLogoff),
    integer("secondsDelayStartup", 0, &F::secondsDelayStartup),
    flag("serviceStartTypeAuto", 1, &F::serviceStartTypeAuto),
};

const NumberKey kScheduleKeys[] = {
    integer("method", 0, &F::scheduleMethod),
    integer("methodDelayNum", 1, &F::methodDelayNum),
    integer("methodDelayWhat", 2, &F::methodDelayWhat),
    flag("methodWeekdaySun", 0, &F::methodWeekdaySun),
    flag("methodWeekdayMon", 0, &F::methodWeekdayMon),
    flag("methodWeekdayTue", 0, &F::methodWeekdayTue),
    flag("methodWeekdayWed", 0, &F::methodWeekdayWed),
    flag("methodWeekdayThu", 0, &F::methodWeekdayThu),
    flag("methodWeekdayFri", 0, &F::methodWeekdayFri),
    flag("methodWeekdaySat", 0, &F::methodWeekdaySat),
    integer("methodWeekdayPart", 0, &F::methodWeekdayPart),
};

const NumberKey kScheduleTailKeys[] = {
    flag("methodWeekdayIgnoreOutside", 0, &F::methodWeekdayIgnoreOutside),
    flag("schdForceSchedule", 0, &F::schdForceSchedule),
    flag("mergeTasks", 1, &F::mergeTasks),
    flag("mergeUpdatesTimestamp", 0, &F::mergeUpdatesTimestamp),
};

const NumberKey kIllegalKeys[] = {
    flag("ignoreevent", 0, &F::ignoreevent),
};

constexpr char kSchedule[] = "ZentorraSchedule";
// Hours of the older single-window schedule.
constexpr int32_t kLastHour = 23;

// A missing key still overwrites its field, with the default.
template <size_t N>
void readNumbers(const std::string& f, const char* section, const NumberKey (&keys)[N],
                 TaskConfigFields& out) {
  for (const NumberKey& k : keys) {
    const int32_t value = os::getProfileInt(f, section, k.key, k.def);
    if (k.number) {
      out.*k.number = value;
    } else {
      out.*k.flag = value == 1 ? 1 : 0;
    }
  }
}

// [ZentorraExclude]: every directory key has an optional "<key>_sub" companion.
void readExclusions(const std::string& f, CTaskConfig& cfg) {
  // Each directory and its _sub value are pushed together, keeping both vectors the same length; a
  // missing _sub reads as 1 and is cut to a byte.
  for (const std::string& key : os::getProfileKeys(f, "ZentorraExclude", kListBuffer)) {
    if (key.find("_sub") != std::string::npos) continue;
    cfg.excludeDirectories().push_back(readCut(f, "ZentorraExclude", key, "", kTextBuffer));
    cfg.excludeSubdirectories().push_back(static_cast<uint8_t>(
        decimal(readCut(f, "ZentorraExclude", key + "_sub", "1", kTextBuffer))));
  }
}

// [eventFilters], or the older [ZentorraMasks] when there are none.
void readFilters(const std::string& f, CTaskConfig& cfg) {
  cfg.filters().clear();
  // notOtherfiles is 1 when otherfiles is missing or 0; filters are then read by index from 0
  // until readEventFilter returns none, so the first gap ends the list.
  cfg.notOtherfiles = os::getProfileInt(f, "eventFilters", "otherfiles", 0) == 0 ? 1 : 0;
  for (int i = 0;; ++i) {
    std::unique_ptr<CEventFilter> filter = readEventFilter(f, "eventFilters", "filter", i);
    if (!filter) break;
    cfg.filters().push_back(std::move(filter));
  }
  // Default 7 marks a missing type key, so the legacy masks are converted only when no new filter
  // was read and a type other than 7 is stored.
  if (cfg.filters().empty() && os::getProfileInt(f, "ZentorraMasks", "type", 7) != 7) {
    convertLegacyMasks(f, cfg.filters(), cfg.notOtherfiles);
  }
}

// A legacy single window (whole hours) becomes window 0 in the file. The new
// keys are written before the old ones go, so a failed write loses nothing.
// False when there is none or it could not be rewritten; `start` and `end`
// then hold the window for this reading, if there is one.
struct LegacyWindow {
  bool present = false;
  bool rewritten = false;
  uint16_t start = 0;
  uint16_t end = 0;
};

LegacyWindow rewriteLegacyWindow(const std::string& f) {
  LegacyWindow w;
  // Default 25 only tests that the start-hour key exists; the hours are then read again with 0 and
  // 23 as defaults.
  if (os::getProfileInt(f, kSchedule, "methodWeekdayStartHour", 25) == 25) return w;
  const int32_t startHour = os::getProfileInt(f, kSchedule, "methodWeekdayStartHour", 0);
  const int32_t endHour = os::getProfileInt(f, kSchedule, "methodWeekdayEndHour", 23);
  // Anything else is no hour, and hour * 100 would overflow for huge values.
  for (const auto& [key, hour] : {std::pair{"methodWeekdayStartHour", startHour},
                                  std::pair{"methodWeekdayEndHour", endHour}}) {
    if (hour < 0 || hour > kLastHour) {
      os::writeStandardError(formatText(
          "%s: [%s] %s=%d is not an hour from 0 to %d; the old schedule window is not used\n",
          f.c_str(), kSchedule, key, static_cast<int>(hour), static_cast<int>(kLastHour)));
      return w;
    }
  }
  w.present = true;
  // E.g. hours 8 and 17 give 800 and 1759; hours up to 23 keep both below 2400, well within
  // uint16_t.
  w.start = static_cast<uint16_t>(startHour * 100);
  w.end = static_cast<uint16_t>(endHour * 100 + 59);
  // %4i pads to four characters, so 800 is written as " 800"; the second write runs only when the
  // first succeeded.
  w.rewritten = os::writeProfileString(f, kSchedule, "methodWeekdayStart-0",
                                       formatText("%4i", startHour * 100)) &&
                os::writeProfileString(f, kSchedule, "methodWeekdayEnd-0",
                                       formatText("%4i", endHour * 100 + 59));
  if (w.rewritten) {
    os::deleteProfileKey(f, kSchedule, "methodWeekdayStartHour");
    os::deleteProfileKey(f, kSchedule, "methodWeekdayEndHour");
  }
  return w;
}

// Windows 0 to 99; reading stops at the fifth miss in all. A legacy window
// that could not be written to the file still holds as window 0.
void readTimeWindows(const std::string& f, const LegacyWindow& legacy, CTaskConfig& cfg) {
  int misses = 0;
  // Misses count over the whole run, not in a row: with windows 0, 1 and 7 set, misses at 2 to 6
  // end the loop before 7 is read.
  for (int i = 0; i < 100 && misses < 5; ++i) {
    // An unwritten legacy window takes slot 0 in place of the file's window 0 keys and is no miss.
    if (i == 0 && legacy.present && !legacy.rewritten) {
      cfg.weekdayStarts().push_back(legacy.start);
      cfg.weekdayEnds().push_back(legacy.end);
      continue;
    }
    const int32_t start =
        os::getProfileInt(f, kSchedule, formatText("methodWeekdayStart-%i", i), 9999);
    const int32_t end = os::getProfileInt(f, kSchedule, formatText("methodWeekdayEnd-%i", i), 9999);
    // 9999 marks a missing key; a window counts only with both keys, and the values are cast to
    // uint16_t as stored.
    if (start != 9999 && end != 9999) {
      cfg.weekdayStarts().push_back(static_cast<uint16_t>(start));
      cfg.weekdayEnds().push_back(static_cast<uint16_t>(end));
    } else {
      ++misses;
    }
  }
}

// The accounts of file-security option 2; reading stops after five empty
// or missing keys in a row.
void readSecurityUsers(const std::string& f, CTaskConfig& cfg) {
  // Users at 0 and 3 are both read, since finding 3 resets the count; empty 4 to 8 then end it. A
  // key with an empty value counts as missing.
  for (int i = 0, emptyInARow = 0; emptyInARow < 5; ++i) {
    std::string user =
        readCut(f, "ZentorraSecurity", formatText("fileSecurityUser_%i", i), "", kTextBuffer);
    if (user.empty()) {
      ++emptyInARow;
    } else {
      emptyInARow = 0;
      cfg.securityUsers().push_back(std::move(user));
    }
  }
}

// Network shares "netuse_<i>"; reading stops after ten misses in a row.
void readConnections(const std::string& f, CTaskConfig& cfg) {
  // Ten indexes in a row without a share end the scan; any share found resets the count.
  for (int i = 0, noneInARow = 0; noneInARow < 10; ++i) {
    std::unique_ptr<CNetworkConnection> share = readNetworkConnection(i, f);
    if (share) {
      noneInARow = 0;
      cfg.connections().push_back(std::move(share));
    } else {
      ++noneInARow;
    }
  }
}

// [ZentorraExperimental], in file order.
void readExperimental(const std::string& f, CTaskConfig& cfg) {
  // Each value sits at its key's index; values are cut to 1024 bytes.
  for (const std::string& key : os::getProfileKeys(f, "ZentorraExperimental", kListBuffer)) {
    cfg.experimentalKeys().push_back(key);
    cfg.experimentalValues().push_back(
        readCut(f, "ZentorraExperimental", key, "", kExperimentalBuffer));
  }
}

}  // namespace

// False only when the path cannot be stat'ed or is a directory, after the last error's text goes
// to standard error; every other key falls back to its default, so a file without these sections
// still gives true. readFilters clears the filters, while the other lists are appended to.
bool CTaskConfig::Read(const std::string& path) {
  impl_->configFile = path;
  const std::string& f = impl_->configFile;
  os::FileInfo info;
  if (!os::statPath(f, info) || info.isDirectory) {
    // A directory gets access denied as its error code for the message; a failed stat reports its
    // own error.
    if (info.isDirectory) os::setLastError(os::kErrorAccessDenied);
    os::writeStandardError(std::string(getLastErrorText()) + "\n");
    return false;
  }

  directoryToMonitor() = readIniString("Zentorra", "directoryToMonitor", "", f);
  readNumbers(f, "Zentorra", kMainKeys, *this);
  desc() = replaceAll(readIniString("Zentorra", "desc", "", f), "%NL%", "\r\n");
  plugin() = readIniString("Zentorra", "plugin", "", f);
  pluginDesc() = readIniString("Zentorra", "plugin-desc", "", f);
  readNumbers(f, "Zentorra", kMainTailKeys, *this);

  readExclusions(f, *this);
  readFilters(f, *this);
  // The host writes this key with a leading blank; the profile layer trims
  // names, so either spelling is found.
  filterScript() = readIniString("eventFilters", " filterScript", "", f);

  readNumbers(f, "ZentorraMoniMethod", kMonitorMethodKeys, *this);
  // Needs the method keys read above: with method 3 and no stored minutes, the default gran 2 and
  // age 30 give 86400000 ms, stored as 1440.
  if (fileAgePollMinutes == 0 && monitorMethod == 3) {
    fileAgePollMinutes = static_cast<int32_t>(GetFileAgePollInterval() / 60000u);
  }
  fileAgeAddMinutes =
      decimal(readCut(f, "ZentorraMoniMethod", "fileAgeAddMinutes", "0", kTextBuffer));

  readNumbers(f, "ZentorraEvents", kEventKeys, *this);

  readNumbers(f, "ZentorraOther", kOtherKeys, *this);
  alertEmail() = readCut(f, "ZentorraOther", "alert-email", "", kTextBuffer);
  readNumbers(f, "ZentorraOther", kOtherTailKeys, *this);
  readNumbers(f, "WxRemote", kRemoteKeys, *this);

  readNumbers(f, "ZentorraRunAs", kRunAsKeys, *this);

  readNumbers(f, kSchedule, kScheduleKeys, *this);
  // The legacy window is rewritten before the windows are read, so a rewritten window 0 is then
  // found under its new keys.
  readTimeWindows(f, rewriteLegacyWindow(f), *this);
  readNumbers(f, kSchedule, kScheduleTailKeys, *this);

  fileSecurityOption = os::getProfileInt(f, "ZentorraSecurity", "fileSecurityOption", 3);
  if (fileSecurityOption == 2) readSecurityUsers(f, *this);
  readConnections(f, *this);
  readExperimental(f, *this);

  // Read through readIniString, so a long script is not cut.
  batscript() = readIniString("illegal", "batscript", "", f);
  readNumbers(f, "illegal", kIllegalKeys, *this);
  return true;
}

}  // namespace zt

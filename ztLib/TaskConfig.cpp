#include "ztLib/TaskConfig.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/os/Files.h"
#include "platform/os/LastError.h"
#include "platform/os/Profile.h"
#include "platform/os/StandardError.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {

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

constexpr size_t kListBuffer = 16384;
constexpr size_t kTextBuffer = 16384;
constexpr size_t kExperimentalBuffer = 1024;
constexpr size_t kIniStep = 4096;

// A text cut as a fixed buffer of `size` bytes cuts it.
std::string readCut(const std::string& file, const std::string& section, const std::string& key,
                    const std::string& def, size_t size) {
  std::string buf(size, '\0');
  buf.resize(os::getProfileString(file, section, key, def, buf.data(), buf.size()));
  return buf;
}

int32_t decimal(const std::string& s) {
  return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

// A stored number that counts as set only when it is exactly 1.
uint8_t readFlag(const std::string& file, const char* section, const char* key, int32_t def) {
  return os::getProfileInt(file, section, key, def) == 1 ? 1 : 0;
}

// Code points, not bytes: masks are user text.
size_t charCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

}  // namespace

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
    if (charCount(mask) == 5 && mask.compare(0, 2, "*.") == 0) {
      std::string ext = mask.substr(2);
      (ext.find_first_of("*?") == std::string::npos ? plain : wildcard).push_back(ext);
    } else {
      full.push_back(mask);
    }
  }

  const bool trigger = type == 1;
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

std::string& CTaskConfig::GetTaskName(bool explorerSuffix) {
  if (impl_->taskName.empty()) {
    impl_->taskName = getFileTitle(impl_->configFile);
    if (explorerSuffix) impl_->taskName += "_EXPL";
  }
  return impl_->taskName;
}

bool CTaskConfig::Read(const std::string& path) {
  impl_->configFile = path;
  const std::string& f = impl_->configFile;
  os::FileInfo info;
  if (!os::statPath(f, info) || info.isDirectory) {
    if (info.isDirectory) os::setLastError(os::kErrorAccessDenied);
    os::writeStandardError(std::string(getLastErrorText()) + "\n");
    return false;
  }

  // [Zentorra]
  directoryToMonitor() = readIniString("Zentorra", "directoryToMonitor", "", f);
  monitorSubDirectories = os::getProfileInt(f, "Zentorra", "monitorSubDirectories", 1);
  ignoreAccessDenied = os::getProfileInt(f, "Zentorra", "ignoreAccessDenied", 0);
  retryToConnect = os::getProfileInt(f, "Zentorra", "retryToConnect", 1);
  retryNumTimes = os::getProfileInt(f, "Zentorra", "retryNumTimes", 25);
  retryWaitSeconds = os::getProfileInt(f, "Zentorra", "retryWaitSeconds", 30);
  desc() = replaceAll(readIniString("Zentorra", "desc", "", f), "%NL%", "\r\n");
  plugin() = readIniString("Zentorra", "plugin", "", f);
  pluginDesc() = readIniString("Zentorra", "plugin-desc", "", f);
  debug = os::getProfileInt(f, "Zentorra", "debug", 0);
  nohistory = os::getProfileInt(f, "Zentorra", "nohistory", 0);
  configversion = os::getProfileInt(f, "Zentorra", "configversion", 0);

  // [ZentorraExclude]: every directory key has an optional "<key>_sub" companion.
  for (const std::string& key : os::getProfileKeys(f, "ZentorraExclude", kListBuffer)) {
    if (key.find("_sub") != std::string::npos) continue;
    excludeDirectories().push_back(readCut(f, "ZentorraExclude", key, "", kTextBuffer));
    excludeSubdirectories().push_back(static_cast<uint8_t>(
        decimal(readCut(f, "ZentorraExclude", key + "_sub", "1", kTextBuffer))));
  }

  // [eventFilters]
  filters().clear();
  notOtherfiles = os::getProfileInt(f, "eventFilters", "otherfiles", 0) == 0 ? 1 : 0;
  for (int i = 0;; ++i) {
    std::unique_ptr<CEventFilter> filter = readEventFilter(f, "eventFilters", "filter", i);
    if (!filter) break;
    filters().push_back(std::move(filter));
  }
  if (filters().empty() && os::getProfileInt(f, "ZentorraMasks", "type", 7) != 7) {
    convertLegacyMasks(f, filters(), notOtherfiles);
  }
  // The host writes this key with a leading blank; the profile layer trims
  // names, so either spelling is found.
  filterScript() = readIniString("eventFilters", " filterScript", "", f);

  // [ZentorraMoniMethod]
  monitorMethod = os::getProfileInt(f, "ZentorraMoniMethod", "method", -1);
  pollingInterval = os::getProfileInt(f, "ZentorraMoniMethod", "pollingInterval", 10);
  fileAgeHowOld = os::getProfileInt(f, "ZentorraMoniMethod", "fileAgeHowOld", 30);
  fileAgeHowGran = os::getProfileInt(f, "ZentorraMoniMethod", "fileAgeHowGran", 2);
  fileAgeCalcUsing = os::getProfileInt(f, "ZentorraMoniMethod", "fileAgeCalcUsing", 2);
  fileAgeRemember = readFlag(f, "ZentorraMoniMethod", "fileAgeRemember", 1);
  fileAgePollMinutes = os::getProfileInt(f, "ZentorraMoniMethod", "fileAgePollMinutes", 0);
  if (fileAgePollMinutes == 0 && monitorMethod == 3) {
    fileAgePollMinutes = static_cast<int32_t>(GetFileAgePollInterval() / 60000u);
  }
  fileAgeAddMinutes =
      decimal(readCut(f, "ZentorraMoniMethod", "fileAgeAddMinutes", "0", kTextBuffer));

  // [ZentorraEvents]
  evtFileNew = os::getProfileInt(f, "ZentorraEvents", "evtFileNew", 1);
  evtFileDel = os::getProfileInt(f, "ZentorraEvents", "evtFileDel", 1);
  evtFileRen = os::getProfileInt(f, "ZentorraEvents", "evtFileRen", 1);
  evtFileRenToNewDel = os::getProfileInt(f, "ZentorraEvents", "evtFileRenToNewDel", 0);
  evtFileChng = os::getProfileInt(f, "ZentorraEvents", "evtFileChng", 1);
  evtFileChngBasedOnSize = os::getProfileInt(f, "ZentorraEvents", "evtFileChngBasedOnSize", 0);
  evtDirNew = os::getProfileInt(f, "ZentorraEvents", "evtDirNew", 1);
  evtDirDel = os::getProfileInt(f, "ZentorraEvents", "evtDirDel", 1);
  evtDirRen = os::getProfileInt(f, "ZentorraEvents", "evtDirRen", 1);
  evtDirRenToNewDel = os::getProfileInt(f, "ZentorraEvents", "evtDirRenToNewDel", 0);
  evtQuiet = os::getProfileInt(f, "ZentorraEvents", "evtQuiet", 0);
  evtQuietSecondsInterval = os::getProfileInt(f, "ZentorraEvents", "evtQuietSecondsInterval", 60);
  evtQuietJustOne = readFlag(f, "ZentorraEvents", "evtQuietJustOne", 0);
  fastScansSubdirsForRenames =
      os::getProfileInt(f, "ZentorraEvents", "fastScansSubdirsForRenames", 0);

  // [ZentorraOther], [WxRemote]
  waitForFilesToBeAvailable = os::getProfileInt(f, "ZentorraOther", "waitForFilesToBeAvailable", 1);
  fireFilenewDirnewAtStart = os::getProfileInt(f, "ZentorraOther", "fireFilenewDirnewAtStart", 0);
  fireFilenewDirnewAtStartOnce =
      os::getProfileInt(f, "ZentorraOther", "fireFilenewDirnewAtStartOnce", 0);
  missedEvents = os::getProfileInt(f, "ZentorraOther", "missedEvents", 0);
  delayStartingTask = os::getProfileInt(f, "ZentorraOther", "delayStartingTask", 1);
  delayStartingTaskSeconds = os::getProfileInt(f, "ZentorraOther", "delayStartingTaskSeconds", 2);
  alertEmail() = readCut(f, "ZentorraOther", "alert-email", "", kTextBuffer);
  enableTray = os::getProfileInt(f, "ZentorraOther", "enableTray", 0);
  colorcode = os::getProfileInt(f, "ZentorraOther", "colorcode", 0);
  startupIgnoreScheduler = os::getProfileInt(f, "ZentorraOther", "startupIgnoreScheduler", 1);
  remoteHide = readFlag(f, "WxRemote", "Hide", 0);

  // [ZentorraRunAs]
  runType = os::getProfileInt(f, "ZentorraRunAs", "runType", 0);
  hiderun = os::getProfileInt(f, "ZentorraRunAs", "hiderun", 0);
  surviveLogoff = readFlag(f, "ZentorraRunAs", "surviveLogoff", 0);
  secondsDelayStartup = os::getProfileInt(f, "ZentorraRunAs", "secondsDelayStartup", 0);
  serviceStartTypeAuto = readFlag(f, "ZentorraRunAs", "serviceStartTypeAuto", 1);

  // [ZentorraSchedule]
  const char* kSchedule = "ZentorraSchedule";
  scheduleMethod = os::getProfileInt(f, kSchedule, "method", 0);
  methodDelayNum = os::getProfileInt(f, kSchedule, "methodDelayNum", 1);
  methodDelayWhat = os::getProfileInt(f, kSchedule, "methodDelayWhat", 2);
  methodWeekdaySun = readFlag(f, kSchedule, "methodWeekdaySun", 0);
  methodWeekdayMon = readFlag(f, kSchedule, "methodWeekdayMon", 0);
  methodWeekdayTue = readFlag(f, kSchedule, "methodWeekdayTue", 0);
  methodWeekdayWed = readFlag(f, kSchedule, "methodWeekdayWed", 0);
  methodWeekdayThu = readFlag(f, kSchedule, "methodWeekdayThu", 0);
  methodWeekdayFri = readFlag(f, kSchedule, "methodWeekdayFri", 0);
  methodWeekdaySat = readFlag(f, kSchedule, "methodWeekdaySat", 0);
  methodWeekdayPart = os::getProfileInt(f, kSchedule, "methodWeekdayPart", 0);

  // A legacy single window (whole hours) becomes window 0 in the file. The new
  // keys are written before the old ones go, so a failed write loses nothing;
  // when the file cannot be changed the window still holds for this reading.
  bool legacyWindowKept = false;
  uint16_t legacyStart = 0;
  uint16_t legacyEnd = 0;
  if (os::getProfileInt(f, kSchedule, "methodWeekdayStartHour", 25) != 25) {
    const int32_t startHour = os::getProfileInt(f, kSchedule, "methodWeekdayStartHour", 0);
    const int32_t endHour = os::getProfileInt(f, kSchedule, "methodWeekdayEndHour", 23);
    legacyStart = static_cast<uint16_t>(startHour * 100);
    legacyEnd = static_cast<uint16_t>(endHour * 100 + 59);
    const bool written = os::writeProfileString(f, kSchedule, "methodWeekdayStart-0",
                                                formatText("%4i", startHour * 100)) &&
                         os::writeProfileString(f, kSchedule, "methodWeekdayEnd-0",
                                                formatText("%4i", endHour * 100 + 59));
    if (written) {
      os::deleteProfileKey(f, kSchedule, "methodWeekdayStartHour");
      os::deleteProfileKey(f, kSchedule, "methodWeekdayEndHour");
    } else {
      legacyWindowKept = true;
    }
  }
  int misses = 0;
  for (int i = 0; i < 100 && misses < 5; ++i) {
    if (i == 0 && legacyWindowKept) {
      weekdayStarts().push_back(legacyStart);
      weekdayEnds().push_back(legacyEnd);
      continue;
    }
    const int32_t start =
        os::getProfileInt(f, kSchedule, formatText("methodWeekdayStart-%i", i), 9999);
    const int32_t end = os::getProfileInt(f, kSchedule, formatText("methodWeekdayEnd-%i", i), 9999);
    if (start != 9999 && end != 9999) {
      weekdayStarts().push_back(static_cast<uint16_t>(start));
      weekdayEnds().push_back(static_cast<uint16_t>(end));
    } else {
      ++misses;
    }
  }
  methodWeekdayIgnoreOutside = readFlag(f, kSchedule, "methodWeekdayIgnoreOutside", 0);
  schdForceSchedule = readFlag(f, kSchedule, "schdForceSchedule", 0);
  mergeTasks = readFlag(f, kSchedule, "mergeTasks", 1);
  mergeUpdatesTimestamp = readFlag(f, kSchedule, "mergeUpdatesTimestamp", 0);

  // [ZentorraSecurity]
  fileSecurityOption = os::getProfileInt(f, "ZentorraSecurity", "fileSecurityOption", 3);
  if (fileSecurityOption == 2) {
    for (int i = 0, emptyInARow = 0; emptyInARow < 5; ++i) {
      std::string user =
          readCut(f, "ZentorraSecurity", formatText("fileSecurityUser_%i", i), "", kTextBuffer);
      if (user.empty()) {
        ++emptyInARow;
      } else {
        emptyInARow = 0;
        securityUsers().push_back(std::move(user));
      }
    }
  }

  // Network shares "netuse_<i>".
  for (int i = 0, noneInARow = 0; noneInARow < 10; ++i) {
    std::unique_ptr<CNetworkConnection> share = readNetworkConnection(i, f);
    if (share) {
      noneInARow = 0;
      connections().push_back(std::move(share));
    } else {
      ++noneInARow;
    }
  }

  // [ZentorraExperimental], in file order.
  for (const std::string& key : os::getProfileKeys(f, "ZentorraExperimental", kListBuffer)) {
    experimentalKeys().push_back(key);
    experimentalValues().push_back(
        readCut(f, "ZentorraExperimental", key, "", kExperimentalBuffer));
  }

  // [illegal]
  batscript() = readIniString("illegal", "batscript", "", f);
  ignoreevent = readFlag(f, "illegal", "ignoreevent", 0);
  return true;
}

}  // namespace zt

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ztLib/EventFilter.h"
#include "ztLib/NetworkConnection.h"

namespace zt {

// The plain fields of a task's settings in their shared order and widths: the
// host and every plug-in read them directly, so nothing here may move. Flags
// are one byte holding 0 or 1. Every field is 0 until the settings are read.
struct TaskConfigFields {
  int32_t colorcode = 0;
  int32_t configversion = 0;
  int32_t monitorSubDirectories = 0;
  int32_t retryToConnect = 0;
  int32_t retryNumTimes = 0;
  int32_t retryWaitSeconds = 0;
  int32_t debug = 0;
  int32_t nohistory = 0;
  uint8_t notOtherfiles = 0;
  int32_t monitorMethod = 0;  // -1 not set, 3 by file age
  int32_t pollingInterval = 0;
  int32_t fileAgeHowOld = 0;
  int32_t fileAgeHowGran = 0;  // unit of fileAgeHowOld: 0, 1 or 2
  int32_t fileAgeCalcUsing = 0;
  uint8_t fileAgeRemember = 0;
  int32_t fileAgeAddMinutes = 0;
  int32_t fileAgePollMinutes = 0;
  int32_t evtFileNew = 0;
  int32_t evtFileDel = 0;
  int32_t evtFileRen = 0;
  int32_t evtFileRenToNewDel = 0;
  int32_t evtFileChng = 0;
  int32_t evtFileChngBasedOnSize = 0;
  int32_t evtDirNew = 0;
  int32_t evtDirDel = 0;
  int32_t evtDirRen = 0;
  int32_t evtDirRenToNewDel = 0;
  int32_t evtQuiet = 0;
  int32_t evtQuietSecondsInterval = 0;
  uint8_t evtQuietJustOne = 0;
  int32_t fastScansSubdirsForRenames = 0;
  int32_t scheduleMethod = 0;
  int32_t methodDelayNum = 0;
  int32_t methodDelayWhat = 0;
  uint8_t methodWeekdaySun = 0;
  uint8_t methodWeekdayMon = 0;
  uint8_t methodWeekdayTue = 0;
  uint8_t methodWeekdayWed = 0;
  uint8_t methodWeekdayThu = 0;
  uint8_t methodWeekdayFri = 0;
  uint8_t methodWeekdaySat = 0;
  int32_t methodWeekdayPart = 0;
  uint8_t methodWeekdayIgnoreOutside = 0;
  uint8_t schdForceSchedule = 0;
  uint8_t mergeTasks = 0;
  uint8_t mergeUpdatesTimestamp = 0;
  int32_t waitForFilesToBeAvailable = 0;
  int32_t fireFilenewDirnewAtStart = 0;
  int32_t fireFilenewDirnewAtStartOnce = 0;
  int32_t missedEvents = 0;
  int32_t startupIgnoreScheduler = 0;
  int32_t delayStartingTask = 0;
  int32_t delayStartingTaskSeconds = 0;
  int32_t enableTray = 0;
  uint8_t remoteHide = 0;
  int32_t runType = 0;
  int32_t hiderun = 0;
  uint8_t surviveLogoff = 0;
  int32_t secondsDelayStartup = 0;
  uint8_t serviceStartTypeAuto = 0;
  int32_t fileSecurityOption = 0;  // 0 everyone, 1 inherit, 2 listed users, 3 leave as is
  int32_t ignoreAccessDenied = 0;
  uint8_t ignoreevent = 0;
};

// The layout is a contract between separately built modules.
static_assert(offsetof(TaskConfigFields, colorcode) == 0);
static_assert(offsetof(TaskConfigFields, nohistory) == 28);
static_assert(offsetof(TaskConfigFields, notOtherfiles) == 32);
static_assert(offsetof(TaskConfigFields, monitorMethod) == 36);
static_assert(offsetof(TaskConfigFields, fileAgeRemember) == 56);
static_assert(offsetof(TaskConfigFields, fileAgeAddMinutes) == 60);
static_assert(offsetof(TaskConfigFields, evtFileNew) == 68);
static_assert(offsetof(TaskConfigFields, evtQuietSecondsInterval) == 112);
static_assert(offsetof(TaskConfigFields, evtQuietJustOne) == 116);
static_assert(offsetof(TaskConfigFields, fastScansSubdirsForRenames) == 120);
static_assert(offsetof(TaskConfigFields, methodDelayWhat) == 132);
static_assert(offsetof(TaskConfigFields, methodWeekdaySun) == 136);
static_assert(offsetof(TaskConfigFields, methodWeekdaySat) == 142);
static_assert(offsetof(TaskConfigFields, methodWeekdayPart) == 144);
static_assert(offsetof(TaskConfigFields, methodWeekdayIgnoreOutside) == 148);
static_assert(offsetof(TaskConfigFields, mergeUpdatesTimestamp) == 151);
static_assert(offsetof(TaskConfigFields, waitForFilesToBeAvailable) == 152);
static_assert(offsetof(TaskConfigFields, enableTray) == 180);
static_assert(offsetof(TaskConfigFields, remoteHide) == 184);
static_assert(offsetof(TaskConfigFields, runType) == 188);
static_assert(offsetof(TaskConfigFields, surviveLogoff) == 196);
static_assert(offsetof(TaskConfigFields, secondsDelayStartup) == 200);
static_assert(offsetof(TaskConfigFields, serviceStartTypeAuto) == 204);
static_assert(offsetof(TaskConfigFields, fileSecurityOption) == 208);
static_assert(offsetof(TaskConfigFields, ignoreAccessDenied) == 212);
static_assert(offsetof(TaskConfigFields, ignoreevent) == 216);
static_assert(sizeof(TaskConfigFields) == 220);

using EventFilterList = std::vector<std::unique_ptr<CEventFilter>>;
using NetworkConnectionList = std::vector<std::unique_ptr<CNetworkConnection>>;

// The settings of one task, read from its ".config" file. The host builds one
// per task and hands it to every plug-in, so the plain fields stand in the
// fixed layout above and everything else (texts, lists, the owned filters and
// shares) sits behind accessors. One thread at a time.
class CTaskConfig : public TaskConfigFields {
 public:
  CTaskConfig();
  virtual ~CTaskConfig();
  CTaskConfig(const CTaskConfig&) = delete;
  CTaskConfig& operator=(const CTaskConfig&) = delete;

  // False (with the system error text on standard error) when the file does
  // not exist; missing keys take their defaults. A legacy schedule is
  // rewritten in the file. Reading again appends to most lists.
  bool Read(const std::string& path);

  // Default poll interval of the file-age method in milliseconds; all bits set
  // for an unknown unit.
  uint32_t GetFileAgePollInterval() const;

  // The title of the settings file (with "_EXPL" when asked), computed on the
  // first call and returned unchanged after that.
  std::string& GetTaskName(bool explorerSuffix);

  std::string& configFile();
  const std::string& configFile() const;
  std::string& taskName();
  const std::string& taskName() const;
  NetworkConnectionList& connections();
  const NetworkConnectionList& connections() const;
  std::string& directoryToMonitor();
  const std::string& directoryToMonitor() const;
  std::string& plugin();
  const std::string& plugin() const;
  std::string& pluginDesc();
  const std::string& pluginDesc() const;
  std::vector<std::string>& excludeDirectories();
  const std::vector<std::string>& excludeDirectories() const;
  // Per excluded directory: 1 when its subdirectories are excluded too.
  std::vector<uint8_t>& excludeSubdirectories();
  const std::vector<uint8_t>& excludeSubdirectories() const;
  EventFilterList& filters();
  const EventFilterList& filters() const;
  std::string& filterScript();
  const std::string& filterScript() const;
  // Time windows as hour * 100 + minute; ends at the same index as starts.
  std::vector<uint16_t>& weekdayStarts();
  const std::vector<uint16_t>& weekdayStarts() const;
  std::vector<uint16_t>& weekdayEnds();
  const std::vector<uint16_t>& weekdayEnds() const;
  std::string& alertEmail();
  const std::string& alertEmail() const;
  std::string& desc();
  const std::string& desc() const;
  std::vector<std::string>& securityUsers();
  const std::vector<std::string>& securityUsers() const;
  std::vector<std::string>& experimentalKeys();
  const std::vector<std::string>& experimentalKeys() const;
  std::vector<std::string>& experimentalValues();
  const std::vector<std::string>& experimentalValues() const;
  std::string& batscript();
  const std::string& batscript() const;

 private:
  struct Impl;
  Impl* impl_;
};

static_assert(sizeof(CTaskConfig) == 2 * sizeof(void*) + 224);

// A settings text of any length; "*error*" when no buffer can be had.
std::string readIniString(const std::string& section, const std::string& key,
                          const std::string& def, const std::string& file);

// Turns the older [ZentorraMasks] section into filters appended to `filters`
// and sets `notOtherfiles`; nothing changes when the section holds no masks.
void convertLegacyMasks(const std::string& file, EventFilterList& filters, uint8_t& notOtherfiles);

}  // namespace zt

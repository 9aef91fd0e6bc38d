/*
 * Tests CTaskConfig, which reads a task's .config ini file into plain integer fields, strings and
 * lists. It covers the zero state before reading, the defaults a file with only the main section
 * yields, stored values in every section, the task name, a missing file, event filters and legacy
 * masks turned into filters, and legacy schedule hours rewritten into time windows. It also covers
 * bounds on counts, the file-age poll interval, and network shares with scrambled passwords.
 * Indexed keys are read in rising order until enough misses end the list, and the number of misses
 * allowed differs from list to list.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/TaskConfig.h"

namespace zt {
namespace {

using Strings = std::vector<std::string>;

// clang-format off
#define ZT_PLAIN_FIELDS(X)                                                                       \
  X(colorcode) X(configversion) X(monitorSubDirectories) X(retryToConnect) X(retryNumTimes)      \
  X(retryWaitSeconds) X(debug) X(nohistory) X(notOtherfiles) X(monitorMethod)                    \
  X(pollingInterval) X(fileAgeHowOld) X(fileAgeHowGran) X(fileAgeCalcUsing) X(fileAgeRemember)   \
  X(fileAgeAddMinutes) X(fileAgePollMinutes) X(evtFileNew) X(evtFileDel) X(evtFileRen)           \
  X(evtFileRenToNewDel) X(evtFileChng) X(evtFileChngBasedOnSize) X(evtDirNew) X(evtDirDel)       \
  X(evtDirRen) X(evtDirRenToNewDel) X(evtQuiet) X(evtQuietSecondsInterval) X(evtQuietJustOne)    \
  X(fastScansSubdirsForRenames) X(scheduleMethod) X(methodDelayNum) X(methodDelayWhat)           \
  X(methodWeekdaySun) X(methodWeekdayMon) X(methodWeekdayTue) X(methodWeekdayWed)                \
  X(methodWeekdayThu) X(methodWeekdayFri) X(methodWeekdaySat) X(methodWeekdayPart)               \
  X(methodWeekdayIgnoreOutside) X(schdForceSchedule) X(mergeTasks) X(mergeUpdatesTimestamp)      \
  X(waitForFilesToBeAvailable) X(fireFilenewDirnewAtStart) X(fireFilenewDirnewAtStartOnce)       \
  X(missedEvents) X(startupIgnoreScheduler) X(delayStartingTask) X(delayStartingTaskSeconds)     \
  X(enableTray) X(remoteHide) X(runType) X(hiderun) X(surviveLogoff) X(secondsDelayStartup)      \
  X(serviceStartTypeAuto) X(fileSecurityOption) X(ignoreAccessDenied) X(ignoreevent)
// clang-format on

std::map<std::string, int64_t> plainFields(const TaskConfigFields& f) {
  // The X-macro lists each plain field once: ZT_ADD turns the field's name into the map key, and
  // widening every value to int64_t lets signed and unsigned fields be compared alike.
  std::map<std::string, int64_t> m;
#define ZT_ADD(name) m[#name] = f.name;
  ZT_PLAIN_FIELDS(ZT_ADD)
#undef ZT_ADD
  return m;
}

// Gives each test its own temporary folder for task files and clears injected faults after every
// test.
class TaskConfigTest : public ::testing::Test {
 protected:
  void TearDown() override { os::clearFaults(); }
  // A task file with `content`.
  std::string task(const std::string& content, const std::string& name = "My Task.config") {
    // The default name holds a space, and NetworkShares later rereads that same path through
    // readNetworkConnection.
    const std::string path = dir_.file(name);
    test::writeFile(path, content);
    return path;
  }
  test::TempDir dir_;
};

// The constructor sets no defaults: every field stays zero until Read fills it.
TEST_F(TaskConfigTest, EveryFieldIsZeroBeforeReading) {
  CTaskConfig cfg;
  for (const auto& [name, value] : plainFields(cfg)) EXPECT_EQ(value, 0) << name;
  EXPECT_TRUE(cfg.filters().empty());
  EXPECT_TRUE(cfg.configFile().empty());
}

TEST_F(TaskConfigTest, DefaultsOfAFileWithOnlyTheMainSection) {
  static const struct {
    const char* field;
    int64_t value;
  } kDefaults[] = {
      {"colorcode", 0},
      {"configversion", 0},
      {"monitorSubDirectories", 1},
      {"retryToConnect", 1},
      {"retryNumTimes", 25},
      {"retryWaitSeconds", 30},
      {"debug", 0},
      {"nohistory", 0},
      {"notOtherfiles", 1},
      {"monitorMethod", -1},
      {"pollingInterval", 10},
      {"fileAgeHowOld", 30},
      {"fileAgeHowGran", 2},
      {"fileAgeCalcUsing", 2},
      {"fileAgeRemember", 1},
      {"fileAgeAddMinutes", 0},
      {"fileAgePollMinutes", 0},
      {"evtFileNew", 1},
      {"evtFileDel", 1},
      {"evtFileRen", 1},
      {"evtFileRenToNewDel", 0},
      {"evtFileChng", 1},
      {"evtFileChngBasedOnSize", 0},
      {"evtDirNew", 1},
      {"evtDirDel", 1},
      {"evtDirRen", 1},
      {"evtDirRenToNewDel", 0},
      {"evtQuiet", 0},
      {"evtQuietSecondsInterval", 60},
      {"evtQuietJustOne", 0},
      {"fastScansSubdirsForRenames", 0},
      {"scheduleMethod", 0},
      {"methodDelayNum", 1},
      {"methodDelayWhat", 2},
      {"methodWeekdaySun", 0},
      {"methodWeekdayMon", 0},
      {"methodWeekdayTue", 0},
      {"methodWeekdayWed", 0},
      {"methodWeekdayThu", 0},
      {"methodWeekdayFri", 0},
      {"methodWeekdaySat", 0},
      {"methodWeekdayPart", 0},
      {"methodWeekdayIgnoreOutside", 0},
      {"schdForceSchedule", 0},
      {"mergeTasks", 1},
      {"mergeUpdatesTimestamp", 0},
      {"waitForFilesToBeAvailable", 1},
      {"fireFilenewDirnewAtStart", 0},
      {"fireFilenewDirnewAtStartOnce", 0},
      {"missedEvents", 0},
      {"startupIgnoreScheduler", 1},
      {"delayStartingTask", 1},
      {"delayStartingTaskSeconds", 2},
      {"enableTray", 0},
      {"remoteHide", 0},
      {"runType", 0},
      {"hiderun", 0},
      {"surviveLogoff", 0},
      {"secondsDelayStartup", 0},
      {"serviceStartTypeAuto", 1},
      {"fileSecurityOption", 3},
      {"ignoreAccessDenied", 0},
      {"ignoreevent", 0},
  };
  // Defaults come from Read itself; even this bare section yields nonzero values such as 25
  // retries and a monitorMethod of -1.
  const std::string path = task("[Zentorra]\r\n");
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(path));
  const auto fields = plainFields(cfg);
  for (const auto& d : kDefaults) {
    ASSERT_TRUE(fields.count(d.field)) << d.field;
    EXPECT_EQ(fields.at(d.field), d.value) << d.field;
  }
  // The table above names every plain field.
  EXPECT_EQ(fields.size(), std::size(kDefaults));

  EXPECT_EQ(cfg.configFile(), path);
  // The accessors return references, so their addresses can be collected and each checked for
  // empty.
  for (const std::string* text :
       {&cfg.taskName(), &cfg.directoryToMonitor(), &cfg.plugin(), &cfg.pluginDesc(),
        &cfg.filterScript(), &cfg.alertEmail(), &cfg.desc(), &cfg.batscript()}) {
    EXPECT_EQ(*text, "");
  }
  EXPECT_TRUE(cfg.connections().empty());
  EXPECT_TRUE(cfg.excludeDirectories().empty());
  EXPECT_TRUE(cfg.excludeSubdirectories().empty());
  EXPECT_TRUE(cfg.filters().empty());
  EXPECT_TRUE(cfg.weekdayStarts().empty());
  EXPECT_TRUE(cfg.weekdayEnds().empty());
  EXPECT_TRUE(cfg.securityUsers().empty());
  EXPECT_TRUE(cfg.experimentalKeys().empty());
  EXPECT_TRUE(cfg.experimentalValues().empty());
}

TEST_F(TaskConfigTest, StoredValues) {
  const std::string path = task(
      "[Zentorra]\n"
      "directoryToMonitor=/srv/in\n"
      "desc=line one%NL%line two\n"
      "plugin=ztopAutoCopy.so\n"
      "plugin-desc=\"Copy files\"\n"
      "retryNumTimes=3\n"
      "[ZentorraExclude]\n"
      "dir1=/srv/in/tmp\n"
      "dir1_sub=0\n"
      "dir2=/srv/in/cache\n"
      "[ZentorraMoniMethod]\n"
      "fileAgeRemember=2\n"
      "fileAgeAddMinutes=-15\n"
      "[ZentorraEvents]\n"
      "evtQuietJustOne=1\n"
      "[ZentorraOther]\n"
      "alert-email=ops@example.org\n"
      "colorcode=5\n"
      "[WxRemote]\n"
      "Hide=1\n"
      "[ZentorraSchedule]\n"
      "methodWeekdayMon=1\n"
      "methodWeekdayFri=1\n"
      "mergeTasks=0\n"
      "[ZentorraSecurity]\n"
      "fileSecurityOption=2\n"
      "fileSecurityUser_0=alice\n"
      "fileSecurityUser_1=bob\n"
      "fileSecurityUser_3=carol\n"
      "fileSecurityUser_9=dave\n"
      "[ZentorraExperimental]\n"
      "zeta=1\n"
      "alpha=two\n"
      "mid=" +
      std::string(2000, 'v') +
      "\n"
      "[illegal]\n"
      "batscript=/opt/run.sh\n"
      "ignoreevent=1\n");
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(path));
  EXPECT_EQ(cfg.directoryToMonitor(), "/srv/in");
  // %NL% in a value becomes CRLF.
  EXPECT_EQ(cfg.desc(), "line one\r\nline two");
  EXPECT_EQ(cfg.plugin(), "ztopAutoCopy.so");
  // The quotes around plugin-desc are removed.
  EXPECT_EQ(cfg.pluginDesc(), "Copy files");
  EXPECT_EQ(cfg.retryNumTimes, 3);
  EXPECT_EQ(cfg.excludeDirectories(), (Strings{"/srv/in/tmp", "/srv/in/cache"}));
  // Each excluded folder gets a subfolder flag: dir1_sub=0 gives 0, and dir2, with no _sub key,
  // gets 1.
  EXPECT_EQ(cfg.excludeSubdirectories(), (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(cfg.fileAgeRemember, 0);  // flags are set only by exactly 1
  EXPECT_EQ(cfg.fileAgeAddMinutes, -15);
  EXPECT_EQ(cfg.evtQuietJustOne, 1);
  EXPECT_EQ(cfg.alertEmail(), "ops@example.org");
  EXPECT_EQ(cfg.colorcode, 5);
  // The Hide key of [WxRemote] fills remoteHide.
  EXPECT_EQ(cfg.remoteHide, 1);
  EXPECT_EQ(cfg.methodWeekdayMon, 1);
  EXPECT_EQ(cfg.methodWeekdayFri, 1);
  EXPECT_EQ(cfg.methodWeekdaySun, 0);
  EXPECT_EQ(cfg.mergeTasks, 0);
  // Five empty keys in a row end the list: 4..8 are empty, so 9 is not read.
  EXPECT_EQ(cfg.securityUsers(), (Strings{"alice", "bob", "carol"}));
  EXPECT_EQ(cfg.experimentalKeys(), (Strings{"zeta", "alpha", "mid"}));
  // Experimental keys keep the order of the file, and their values are cut to 1023 characters.
  EXPECT_EQ(cfg.experimentalValues(), (Strings{"1", "two", std::string(1023, 'v')}));
  // batscript and ignoreevent are read from the [illegal] section.
  EXPECT_EQ(cfg.batscript(), "/opt/run.sh");
  EXPECT_EQ(cfg.ignoreevent, 1);

  // A second reading appends to the lists but starts the filters afresh.
  ASSERT_TRUE(cfg.Read(path));
  // Each list doubles on the second read: 2 folders become 4, 3 users 6, 3 experimental keys 6.
  EXPECT_EQ(cfg.excludeDirectories().size(), 4u);
  EXPECT_EQ(cfg.securityUsers().size(), 6u);
  EXPECT_EQ(cfg.experimentalKeys().size(), 6u);
}

TEST_F(TaskConfigTest, TaskNameIsTheFileTitleComputedOnce) {
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(task("[Zentorra]\n", "Nightly.Backup.config")));
  // The title drops only the last extension, giving "Nightly.Backup"; true appends "_EXPL" on the
  // first call, and later calls return the stored name whatever the argument.
  EXPECT_EQ(cfg.GetTaskName(true), "Nightly.Backup_EXPL");
  EXPECT_EQ(cfg.GetTaskName(false), "Nightly.Backup_EXPL");
  // The returned reference is the same string that taskName() gives.
  EXPECT_EQ(&cfg.GetTaskName(false), &cfg.taskName());
  CTaskConfig other;
  ASSERT_TRUE(other.Read(task("[Zentorra]\n", "Nightly.Backup.config")));
  // A second object that starts with false never gets the suffix.
  EXPECT_EQ(other.GetTaskName(false), "Nightly.Backup");
}

TEST_F(TaskConfigTest, MissingFileGivesFalseAndTheErrorText) {
  CTaskConfig cfg;
  const std::string path = dir_.file("absent.config");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(cfg.Read(path));
  const std::string err = testing::internal::GetCapturedStderr();
  // Read writes the system error text plus one more newline to stderr.
  EXPECT_EQ(err, "Error Code: 2\nDescription: The system cannot find the file specified.\n\n");
  // The path is still kept, but no defaults were set, so monitorSubDirectories stays 0 where a
  // read file would give 1.
  EXPECT_EQ(cfg.configFile(), path);
  EXPECT_EQ(cfg.monitorSubDirectories, 0);
}

TEST_F(TaskConfigTest, EventFilters) {
  // Keys are trimmed, so " filterScript = ..." is found; %20 in a value becomes a space.
  const std::string path = task(
      "[eventFilters]\n"
      "otherfiles=1\n"
      " filterScript = /opt/filter.sh\n"
      "filter_0_filepart=3\n"
      "filter_0_numval=2\n"
      "filter_0_val_0=TXT\n"
      "filter_0_val_1=a%20b\n"
      "filter_2_filepart=1\n"
      "[ZentorraMasks]\n"
      "type=0\n"
      "m1=*.doc\n");
  const std::string before = test::readFile(path);
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(path));
  // Filter 1 is missing, so filter 2 is never read; the masks are not used.
  ASSERT_EQ(cfg.filters().size(), 1u);
  EXPECT_EQ(cfg.filters()[0]->filepart, 3);
  // Unset filter fields default to matchtype 0 and triggerIfTrue 1.
  EXPECT_EQ(cfg.filters()[0]->matchtype, 0);
  EXPECT_EQ(cfg.filters()[0]->triggerIfTrue, 1);
  EXPECT_EQ(cfg.filters()[0]->values(), (Strings{"TXT", "a b"}));
  // otherfiles=1 clears notOtherfiles.
  EXPECT_EQ(cfg.notOtherfiles, 0);
  EXPECT_EQ(cfg.filterScript(), "/opt/filter.sh");
  // Reading never writes these sections back.
  EXPECT_EQ(test::readFile(path), before);
}

TEST_F(TaskConfigTest, LegacyMasks) {
  struct Filter {
    int32_t filepart, matchtype;
    uint8_t trigger;
    Strings values;
  };
  static const struct {
    const char* masks;
    uint8_t notOtherfiles;
    std::vector<Filter> filters;
  } kCases[] = {
      {"type=0\nm1=*.txt\nm2=*\\*.doc\nm3=*.ht?\nm4=data*.log\ntypeStrictMatch=1\n",
       1,
       {{3, 0, 0, {"txt", "doc"}}, {3, 3, 0, {"ht?"}}, {0, 3, 0, {"data*.log"}}}},
      {"type=1\nm1=*.h?\nm2=*.TXT\nm3=Report*.*\n",
       0,
       {{3, 0, 1, {"txt"}}, {0, 3, 1, {"*.h?"}}, {0, 3, 1, {"report*.*"}}}},
      {"type=2\nm1=*.\xC3\x84"
       "bc\n",
       0,
       {{3,
         0,
         0,
         {"\xC3\xA4"
          "bc"}}}},
      // No masks: nothing changes, the default of otherfiles stays.
      {"type=0\ntypeStrictMatch=1\n", 1, {}},
      // type 7 means "no masks" and skips the conversion.
      {"type=7\nm1=*.txt\n", 1, {}},
  };
  for (const auto& c : kCases) {
    const std::string path = task(std::string("[ZentorraMasks]\n") + c.masks);
    const std::string before = test::readFile(path);
    CTaskConfig cfg;
    ASSERT_TRUE(cfg.Read(path));
    EXPECT_EQ(cfg.notOtherfiles, c.notOtherfiles) << c.masks;
    ASSERT_EQ(cfg.filters().size(), c.filters.size()) << c.masks;
    for (size_t i = 0; i < c.filters.size(); ++i) {
      const CEventFilter& f = *cfg.filters()[i];
      EXPECT_EQ(f.filepart, c.filters[i].filepart) << c.masks << i;
      EXPECT_EQ(f.matchtype, c.filters[i].matchtype) << c.masks << i;
      EXPECT_EQ(f.triggerIfTrue, c.filters[i].trigger) << c.masks << i;
      EXPECT_EQ(f.values(), c.filters[i].values) << c.masks << i;
    }
    // Converting the masks leaves the file unchanged.
    EXPECT_EQ(test::readFile(path), before) << c.masks;
  }
}

TEST_F(TaskConfigTest, LegacyScheduleIsRewrittenInTheFile) {
  const std::string path = task(
      "[Zentorra]\r\n"
      "plugin=x.so\r\n"
      "[ZentorraSchedule]\r\n"
      "method=1\r\n"
      "methodWeekdayStartHour=8\r\n"
      "methodWeekdayEndHour=17\r\n"
      "mergeTasks=1\r\n");
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(path));
  // The hour keys are removed and windows appended at the end of the section: start hour 8 becomes
  // " 800", padded to four characters, and end hour 17 becomes 1759, the last minute of that hour.
  EXPECT_EQ(test::readFile(path),
            "[Zentorra]\r\n"
            "plugin=x.so\r\n"
            "[ZentorraSchedule]\r\n"
            "method=1\r\n"
            "mergeTasks=1\r\n"
            "methodWeekdayStart-0= 800\r\n"
            "methodWeekdayEnd-0=1759\r\n");
  EXPECT_EQ(cfg.weekdayStarts(), (std::vector<uint16_t>{800}));
  EXPECT_EQ(cfg.weekdayEnds(), (std::vector<uint16_t>{1759}));
  // scheduleMethod is read from the method key.
  EXPECT_EQ(cfg.scheduleMethod, 1);

  // Read again: nothing left to rewrite, the same window.
  CTaskConfig again;
  // The second read finds only the new keys, so the window is the same.
  ASSERT_TRUE(again.Read(path));
  EXPECT_EQ(again.weekdayStarts(), (std::vector<uint16_t>{800}));
  EXPECT_EQ(again.weekdayEnds(), (std::vector<uint16_t>{1759}));
}

TEST_F(TaskConfigTest, LegacyScheduleSurvivesAFileThatCannotBeWritten) {
  const std::string content =
      "[ZentorraSchedule]\n"
      "methodWeekdayStartHour=0\n";
  const std::string path = task(content);
  // Every write fails with disk full, so the file cannot be rewritten.
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 100);
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(path));
  os::clearFaults();
  // The file keeps its old keys, yet the window still applies; with no end hour given, the end is
  // 2359.
  EXPECT_EQ(test::readFile(path), content);
  EXPECT_EQ(cfg.weekdayStarts(), (std::vector<uint16_t>{0}));
  EXPECT_EQ(cfg.weekdayEnds(), (std::vector<uint16_t>{2359}));
}

// Hours that are no hours (and would overflow once multiplied) leave the old
// keys in the file, give no window and say why.
TEST_F(TaskConfigTest, LegacyHoursOutsideTheDayAreRefused) {
  static const struct {
    const char* keys;
    const char* named;  // in the message
  } kCases[] = {
      {"methodWeekdayStartHour=2147483647\n", "methodWeekdayStartHour=2147483647"},
      {"methodWeekdayStartHour=8\nmethodWeekdayEndHour=99999999\n",
       "methodWeekdayEndHour=99999999"},
      {"methodWeekdayStartHour=-1\n", "methodWeekdayStartHour=-1"},
      {"methodWeekdayStartHour=24\n", "methodWeekdayStartHour=24"},
  };
  for (const auto& c : kCases) {
    const std::string content = std::string("[ZentorraSchedule]\n") + c.keys;
    const std::string path = task(content);
    CTaskConfig cfg;
    testing::internal::CaptureStderr();
    // Read still succeeds; the refusal goes to stderr, naming the key with its value.
    ASSERT_TRUE(cfg.Read(path)) << c.keys;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.named), std::string::npos) << err;
    EXPECT_NE(err.find("is not an hour from 0 to 23"), std::string::npos) << err;
    EXPECT_EQ(test::readFile(path), content) << c.keys;
    // A refused hour gives no window, so weekdayStarts stays empty.
    EXPECT_TRUE(cfg.weekdayStarts().empty()) << c.keys;
  }
  // The last hour of the day is still one.
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(task("[ZentorraSchedule]\nmethodWeekdayStartHour=23\n")));
  EXPECT_EQ(cfg.weekdayStarts(), (std::vector<uint16_t>{2300}));
  // Hour 23 gives the window 2300 to 2359.
  EXPECT_EQ(cfg.weekdayEnds(), (std::vector<uint16_t>{2359}));
}

// A mistyped value count must not have the reader fill memory for ever.
TEST_F(TaskConfigTest, FilterValueCountIsBounded) {
  const std::string path = task(
      "[eventFilters]\n"
      "filter_0_filepart=3\n"
      "filter_0_numval=2147483647\n"
      "filter_0_val_0=txt\n"
      "filter_1_filepart=3\n"
      "filter_1_numval=10000\n");
  CTaskConfig cfg;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(cfg.Read(path));
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(cfg.filters().size(), 2u);
  // The list is filled up to the count asked, capped at kMaxFilterValues, with the given value
  // first.
  EXPECT_EQ(cfg.filters()[0]->values().size(), static_cast<size_t>(kMaxFilterValues));
  EXPECT_EQ(cfg.filters()[0]->values()[0], "txt");
  EXPECT_EQ(cfg.filters()[1]->values().size(), static_cast<size_t>(kMaxFilterValues));
  // Said once, for the filter that asked for too many.
  EXPECT_NE(err.find("filter_0_numval=2147483647 is more than the 10000 values"), std::string::npos)
      << err;
  // filter_1 asks for exactly 10000, which is not more than the limit, so it gets no message.
  EXPECT_EQ(err.find("filter_1_"), std::string::npos) << err;
}

// Misses add up over the whole list and need not come in a row. In the first case 1, 3, 5, 7 and 9
// miss, so reading stops at 9 and index 10 is never read.
TEST_F(TaskConfigTest, TimeWindowsStopAtTheFifthMiss) {
  static const struct {
    const char* keys;
    std::vector<uint16_t> starts;
    std::vector<uint16_t> ends;
  } kCases[] = {
      {"methodWeekdayStart-0=800\nmethodWeekdayEnd-0=1200\n"
       "methodWeekdayStart-2=1300\nmethodWeekdayEnd-2=1500\n"
       "methodWeekdayStart-4=1600\nmethodWeekdayEnd-4=1700\n"
       "methodWeekdayStart-6=1800\nmethodWeekdayEnd-6=1900\n"
       "methodWeekdayStart-8=2000\nmethodWeekdayEnd-8=2100\n"
       "methodWeekdayStart-10=2200\nmethodWeekdayEnd-10=2300\n",
       {800, 1300, 1600, 1800, 2000},
       {1200, 1500, 1700, 1900, 2100}},
      // A start without an end is a miss.
      {"methodWeekdayStart-0=800\nmethodWeekdayStart-1=900\nmethodWeekdayEnd-1=1000\n",
       {900},
       {1000}},
      {"methodWeekdayStart-99=1\nmethodWeekdayEnd-99=2\n", {}, {}},
  };
  for (const auto& c : kCases) {
    // In the last case index 99 is far past five misses and is never reached.
    CTaskConfig cfg;
    ASSERT_TRUE(cfg.Read(task(std::string("[ZentorraSchedule]\n") + c.keys)));
    EXPECT_EQ(cfg.weekdayStarts(), c.starts) << c.keys;
    EXPECT_EQ(cfg.weekdayEnds(), c.ends) << c.keys;
  }
}

TEST_F(TaskConfigTest, FileAgePollInterval) {
  static const struct {
    int32_t gran, howOld;
    uint32_t ms;
  } kCases[] = {
      {0, 59, 300000u},  {0, 60, 600000u},   {1, 5, 3600000u},    {1, 500, 3600000u},
      {2, 9, 10800000u}, {2, 10, 86400000u}, {7, 5, 0xFFFFFFFFu}, {-1, 5, 0xFFFFFFFFu},
  };
  for (const auto& c : kCases) {
    CTaskConfig cfg;
    cfg.fileAgeHowGran = c.gran;
    cfg.fileAgeHowOld = c.howOld;
    EXPECT_EQ(cfg.GetFileAgePollInterval(), c.ms) << c.gran << "/" << c.howOld;
  }

  // With method=3 Read stores that interval in whole minutes: 10800000 ms is 180, gran 7 gives
  // 4294967295 / 60000 = 71582 after truncation, an explicit fileAgePollMinutes is kept, and
  // method 1 leaves 0.
  static const struct {
    const char* keys;
    int32_t minutes;
  } kDerived[] = {
      {"method=3\nfileAgeHowGran=2\nfileAgeHowOld=5\n", 180},
      {"method=3\nfileAgeHowGran=2\nfileAgeHowOld=30\n", 1440},
      {"method=3\nfileAgeHowGran=0\nfileAgeHowOld=30\n", 5},
      {"method=3\nfileAgeHowGran=7\n", 71582},
      {"method=3\nfileAgePollMinutes=15\n", 15},
      {"method=1\nfileAgeHowOld=5\n", 0},
  };
  for (const auto& c : kDerived) {
    CTaskConfig cfg;
    ASSERT_TRUE(cfg.Read(task(std::string("[ZentorraMoniMethod]\n") + c.keys)));
    EXPECT_EQ(cfg.fileAgePollMinutes, c.minutes) << c.keys;
  }
}

TEST_F(TaskConfigTest, NetworkShares) {
  const std::string scrambled = scramblePassword("s3cret", getScramblingKey());
  // Builds one [netuse_i] section with a share path numbered after i and the given account and
  // password.
  const auto share = [](int i, const std::string& usr, const std::string& pwd) {
    return "[netuse_" + std::to_string(i) + "]\nunc=/mnt/share" + std::to_string(i) +
           "\nusr=" + usr + "\npwd=" + pwd + "\n";
  };
  static const struct {
    std::string content;
    Strings uncs;
  } kCases[] = {
      // 3..11 are nine misses, 13..22 ten: 23 is not read.
      {share(0, "alice", "plain") + share(1, "bob", "") + share(2, "carol", scrambled) +
           share(12, "dan", "x") + share(23, "erin", "y"),
       {"/mnt/share0", "/mnt/share2", "/mnt/share12"}},
      // A share without a password or account yields none and counts as a miss.
      {share(0, "a", "p") + share(5, "b", "") + share(11, "c", "p"), {"/mnt/share0"}},
      {share(3, "", "p") + share(9, "d", "p"), {"/mnt/share9"}},
  };
  for (const auto& c : kCases) {
    CTaskConfig cfg;
    ASSERT_TRUE(cfg.Read(task(c.content)));
    Strings uncs;
    for (const auto& s : cfg.connections()) uncs.push_back(s->unc());
    EXPECT_EQ(uncs, c.uncs) << c.content;
  }

  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(task(kCases[0].content)));
  ASSERT_EQ(cfg.connections().size(), 3u);
  const CNetworkConnection& first = *cfg.connections()[0];
  EXPECT_EQ(first.usr(), "alice");
  EXPECT_EQ(first.pwd(), "plain");
  // A share starts not connected and with an empty spare.
  EXPECT_EQ(first.connected, 0);
  EXPECT_EQ(first.spare(), "");
  // Below index 500 a password is taken as stored.
  EXPECT_EQ(cfg.connections()[1]->pwd(), scrambled);
}

TEST_F(TaskConfigTest, SharesFrom500OnAreUnscrambled) {
  std::string content;
  // Every fifth index keeps the reader going up to 500.
  for (int i = 0; i < 500; i += 5) {
    content += "[netuse_" + std::to_string(i) + "]\nunc=/mnt/s\nusr=u\npwd=p\n";
  }
  content += "[netuse_500]\nunc=/mnt/secure\nusr=admin\npwd=" +
             scramblePassword("Pa55 w0rd!", getScramblingKey()) + "\n";
  content += "[netuse_501]\nunc=/mnt/plain\nusr=admin\npwd=notscrambled\n";
  CTaskConfig cfg;
  ASSERT_TRUE(cfg.Read(task(content)));
  ASSERT_EQ(cfg.connections().size(), 102u);
  EXPECT_EQ(cfg.connections()[100]->unc(), "/mnt/secure");
  // From index 500 the password is unscrambled; 501's password lacks the leading '!', so it reads
  // back unchanged.
  EXPECT_EQ(cfg.connections()[100]->pwd(), "Pa55 w0rd!");
  EXPECT_EQ(cfg.connections()[101]->pwd(), "notscrambled");
  // Index 7 has no section in the file, so no connection is returned.
  EXPECT_EQ(readNetworkConnection(7, dir_.file("My Task.config")), nullptr);
}

TEST_F(TaskConfigTest, ReadIniStringHasNoLengthLimit) {
  // The lengths straddle 4095, 4096 and 8191 characters, and 0 checks an empty value.
  for (size_t length : {0u, 1u, 4094u, 4095u, 4096u, 8191u, 10000u}) {
    const std::string value(length, 'q');
    const std::string path = task("[s]\nk=" + value + "\n");
    EXPECT_EQ(readIniString("s", "k", "def", path), value) << length;
  }
  // A missing key returns the given default whole, even at 5000 characters.
  EXPECT_EQ(readIniString("s", "missing", std::string(5000, 'd'), dir_.file("My Task.config")),
            std::string(5000, 'd'));
}

}  // namespace
}  // namespace zt

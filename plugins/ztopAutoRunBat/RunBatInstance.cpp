#include "plugins/ztopAutoRunBat/RunBatInstance.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <set>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/processes/Module.h"
#include "platform/os/processes/Process.h"
#include "platform/os/processes/Spawn.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/Locales.h"
#include "platform/os/system/StandardError.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopAutoRunBat/BatchSettings.h"
#include "plugins/ztopAutoRunBat/CaptureLog.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskEnvironment.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// Without a waiting host nobody relays notes: "$ANNOTATE" is a command that
// does nothing and succeeds, so that a "set -e" script goes on.
constexpr char kNoWaitAnnotate[] = "true";
constexpr char kGlobalWrapper[] = "ztglobal.bat";
constexpr size_t kReadChunk = 256;
// How often notes are looked for while a script runs with its output closed.
constexpr uint32_t kClosedOutputPollMs = 50;
// "-values" values are cut to this many bytes; the key list to the buffer.
constexpr size_t kValueMax = 1023;
constexpr size_t kKeyListBuffer = 16000;

// The names the cleanup takes for captured output: "output*.log", with case.
bool isCaptureLogName(const std::string& name) {
  return name.size() >= 10 && name.starts_with("output") && name.ends_with(".log");
}

// The suffixes cleared before every event, for ZT_ and ZT_O.
constexpr const char* kFileSuffixes[] = {
    "FILE",         "FILE_DATE_LM",   "FILE_TIME_LM",   "FILE_DATE_CR", "FILE_TIME_CR",
    "FILE",         "FILE_D",         "FILE_N",         "FILE_B",       "FILE_E",
    "RELDIR",       "FILE_SHORTPATH", "FILE_SHORTNAME", "FILE_SIZE",    "FILE_SIZE_KB",
    "FILE_SIZE_MB", "FILE_SIZE_GB",   "FILE_OWNER",
};

std::atomic<bool> gFirstTimerCall{true};

bool quitRequested() {
  os::Event* quit = eventFromHandle(getGlobalQuitHandle());
  return quit && quit->wait(0) == os::WaitStatus::kSignaled;
}

// The attributes, tried four times 80 ms apart; a missing file is not retried.
bool readAttributes(const std::string& path, os::FileInfo& info) {
  for (int attempt = 0;; ++attempt) {
    if (os::statPath(path, info)) return true;
    const uint32_t err = os::lastError();
    if (err == os::kErrorFileNotFound || err == os::kErrorPathNotFound || attempt == 3)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
  }
}

std::string quotedWhenBlank(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

// The program that runs the scripts: "common.ini" [batch] interpreter, else
// the system's command interpreter.
std::string interpreter() {
  const std::string configured =
      trim(os::getProfileString(getConfigDirectory() + "common.ini", "batch", "interpreter", ""));
  return configured.empty() ? os::commandInterpreter() : configured;
}

}  // namespace

std::string batchFileFor(const std::string& configPath) {
  const size_t slash = configPath.rfind('/');
  const size_t dot = configPath.rfind('.');
  const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (hasExtension ? configPath.substr(0, dot) : configPath) + "/zt.bat";
}

std::string escapeSpecial(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '^') {
      out += "^^";
      continue;
    }
    if (c == '&' || c == '|' || c == '<' || c == '>') out += '^';
    out += c;
  }
  return out;
}

os::EnvironmentValues batchNameVariables(const std::string& prefix, const std::string& monitoredDir,
                                         const std::string& path) {
  EventPathNames n = eventPathNames(monitoredDir, path);
  return {
      {prefix + "FILE", std::move(n.file)},   {prefix + "FILE_D", std::move(n.directory)},
      {prefix + "FILE_N", std::move(n.name)}, {prefix + "FILE_E", std::move(n.extension)},
      {prefix + "FILE_B", std::move(n.base)}, {prefix + "RELDIR", std::move(n.relDir)},
  };
}

RunBatInstance::RunBatInstance(std::string aboutText, SlotTiming slotTiming)
    : PluginInstanceBase(std::move(aboutText), "not set yet"),
      slotTiming_(slotTiming),
      pluginsDir_(getPluginsDirectory()),
      templatesDir_(pluginsDir_ + "ztopAutoRunBat/templates/") {
  // Code page switching has no meaning under UTF-8, but a German installation
  // still gets the wrapper, through which every run goes once it exists.
  const os::LocaleInfo* locale = os::findLocale(static_cast<uint32_t>(LaGetCurrentLang()));
  const std::string wrapper = getConfigDirectory() + kGlobalWrapper;
  if (locale && equalsNoCase(left(locale->abbrevLanguage, 3), "DEU") && !os::pathExists(wrapper)) {
    // LF only: a CR would end up in the last word of each line.
    os::replaceFileContent(wrapper, "exec \"" + interpreter() + "\" \"$ZT_REALBATFILE\"\n");
  }
}

RunBatInstance::~RunBatInstance() {
  channel_.close();
  // Scripts keep running; those that ended are reaped now, the others when
  // they end (the process layer's handles never leave zombies).
  running_.clear();
}

int RunBatInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                      CTaskConfig* task) {
  startLoad(configPath, section, task);
  batchFile_ = batchFileFor(configPath);
  batchSource_ = quotedWhenBlank(batchFile_);
  taskFolder_ = getFileDirectory(batchFile_);

  // Each child gets this instance's values, so tasks in one host never see
  // each other's.
  loadValues_.clear();
  const SettingsSection settings(configPath, section);
  const std::string valuesSection = section + batchkeys::kValuesSuffix;
  for (const std::string& key : os::getProfileKeys(configPath, valuesSection, kKeyListBuffer)) {
    const SettingsSection values(configPath, valuesSection);
    loadValues_.emplace_back(key, values.text(key, "", kValueMax));
  }
  loadValues_.emplace_back("ZT_CONFIG", taskName());
  captureOutput_ = settings.flag(batchkeys::kCaptureOutput);
  wait_ = !settings.flag(batchkeys::kDontWait);
  howManyRun_ = settings.number(batchkeys::kHowManyRun);
  showBatWin_ = settings.flag(batchkeys::kShowBatWin);
  dontGiveUp_ = settings.flag(batchkeys::kDontGiveUp);
  escapeSpecial_ = settings.flag(batchkeys::kEscapeSpecial);
  const std::string install = getInstallDirectory();
  loadValues_.emplace_back("ZT_INSTDIR", withoutTrailingSeparators(install));
  loadValues_.emplace_back("ANNOTATE", wait_ ? install + "ztAnnotate" : kNoWaitAnnotate);
  loadValues_.emplace_back("ZT_TASKDIR", taskFolder_);

  // The host's environment carries them too, as other code of the process
  // may read them; children get their own instance's values regardless.
  os::setEnvironmentVariables(loadValues_);
  channel_.create(taskName());
  os::writeStandardOutput(
      formatText("ztopAutoRunBat %s, build date/time %s\n",
                 moduleVersionText(pluginsDir_ + "ztopAutoRunBat" + os::kModuleSuffix).c_str(),
                 formatBuildStamp(ZT_BUILD_STAMP).c_str()));
  return kPluginDone;
}

int RunBatInstance::postConfigure(const std::string& configPath, const std::string& section) {
  keepSection(configPath, section);
  const SettingsSection settings(configPath, section);
  templatePath_ = templatesDir_ + settings.text(batchkeys::kPluginChild, 1023) + ".template";
  const std::string target = batchFileFor(configPath);
  if (os::pathExists(target)) return kPluginDone;
  os::CopyOptions options;
  options.replaceExisting = false;
  if (!os::copyFile(templatePath_, target, options)) {
    // The system's text alone names neither file.
    setError(formatText(LaGetStr("Could not copy %s to %s: %s"), templatePath_.c_str(),
                        target.c_str(), trimRight(getLastErrorText()).c_str()));
    return kPluginFailedOne;
  }
  return kPluginDone;
}

int RunBatInstance::timerFunc() {
  if (!captureOutput_) return 0;
  if (gFirstTimerCall.exchange(false)) return 300;
  noteRun(kAnnotationInfo,
          formatText(LaGetStr("Removing files with captured output from %s which are older than "
                              "3 days"),
                     taskFolder_.c_str()));
  const int64_t now = os::clockNow().seconds;
  std::vector<os::DirectoryEntry> entries;
  int removed = 0;
  if (os::readDirectory(taskFolder_, entries)) {
    for (const os::DirectoryEntry& e : entries) {
      if (e.info.isDirectory || !isCaptureLogName(e.name)) continue;
      const std::string path = taskFolder_ + "/" + e.name;
      os::FileInfo info;
      if (!os::statPath(path, info)) continue;
      const int64_t days = (now - info.creation.seconds) / 86400;
      if (days <= 3) continue;
      os::removeFile(path);
      noteRun(kAnnotationDetail, "Deleted file " + path);
      ++removed;
    }
  }
  noteRun(kAnnotationInfo,
          formatText(LaGetStr("Removed %i files from directory %s"), removed, taskFolder_.c_str()));
  return 3600;
}

os::EnvironmentValues RunBatInstance::eventVariables(EventKind kind,
                                                     const std::string& monitoredDir) const {
  std::string date, time;
  eventDateAndTime(date, time);
  return {
      {"ZT_REASON", eventKindName(kind)},
      {"ZT_DIR", withoutTrailingSeparators(monitoredDir)},
      {"ZT_DATE", date},
      {"ZT_TIME", time},
      {"ZT_DTTM", date + " " + time},
      {"ZT_CURRUN", formatText("%" PRId64, getCurrentRun())},
      {"ZT_CUREVT", formatText("%" PRId64, getCurrentEventNumber())},
      {"ZT_EVENTNO", formatText("%" PRId64, getCurrentEventForRun())},
  };
}

os::EnvironmentValues RunBatInstance::fileVariables(const std::string& monitoredDir,
                                                    const std::string& path) const {
  os::EnvironmentValues values =
      batchNameVariables("ZT_", monitoredDir, escapeSpecial_ ? escapeSpecial(path) : path);
  os::FileInfo info;
  if (!readAttributes(path, info)) return values;
  const auto add = [&](const char* name, std::string value) {
    values.emplace_back(name, std::move(value));
  };
  add("ZT_FILE_SIZE", formatText("%" PRIu64, info.size));
  add("ZT_FILE_SIZE_KB", formatText("%" PRIu64, info.size >> 10));
  add("ZT_FILE_SIZE_MB", formatText("%" PRIu64, info.size >> 20));
  add("ZT_FILE_SIZE_GB", formatText("%" PRIu64, info.size >> 30));
  add("ZT_FILE_DATE_CR", os::formatLocalTime(info.creation, "%Y%m%d"));
  add("ZT_FILE_TIME_CR", os::formatLocalTime(info.creation, "%H%M%S"));
  add("ZT_FILE_DATE_LM", os::formatLocalTime(info.lastWrite, "%Y%m%d"));
  add("ZT_FILE_TIME_LM", os::formatLocalTime(info.lastWrite, "%H%M%S"));
  // No 8.3 names on Linux: the short form is the path itself.
  add("ZT_FILE_SHORTPATH", path);
  add("ZT_FILE_SHORTNAME", getFileName(path));
  add("ZT_FILE_OWNER", getFileOwner(path));
  return values;
}

int RunBatInstance::fileEvent(EventKind kind, const std::string& monitoredDir,
                              const std::string& path) {
  os::EnvironmentValues values = eventVariables(kind, monitoredDir);
  for (auto& v : fileVariables(monitoredDir, path)) values.push_back(std::move(v));
  return run(std::move(values));
}

int RunBatInstance::renameEvent(EventKind kind, const std::string& monitoredDir,
                                const std::string& oldPath, const std::string& newPath) {
  os::EnvironmentValues values = eventVariables(kind, monitoredDir);
  for (auto& v : fileVariables(monitoredDir, newPath)) values.push_back(std::move(v));
  for (auto& v : batchNameVariables("ZT_O", monitoredDir,
                                    escapeSpecial_ ? escapeSpecial(oldPath) : oldPath)) {
    values.push_back(std::move(v));
  }
  return run(std::move(values));
}

int RunBatInstance::quietEvent(const std::string& monitoredDir) {
  return run(eventVariables(kEventQuiet, monitoredDir));
}

std::vector<std::string> RunBatInstance::commandFor(os::EnvironmentValues& eventValues) const {
  const std::string wrapper = getConfigDirectory() + kGlobalWrapper;
  if (os::isRegularFile(wrapper)) {
    eventValues.emplace_back("ZT_REALBATFILE", batchFile_);
    return {interpreter(), wrapper};
  }
  // The script is an argument, so that it needs no execute bit.
  return {interpreter(), batchFile_};
}

std::vector<std::string> RunBatInstance::childEnvironment(
    const os::EnvironmentValues& eventValues) const {
  os::EnvironmentValues all = loadValues_;
  all.insert(all.end(), eventValues.begin(), eventValues.end());
  std::set<std::string> given;
  for (const auto& v : all) given.insert(v.first);
  std::set<std::string> cleared;
  for (const char* suffix : kFileSuffixes) {
    for (const char* prefix : {"ZT_", "ZT_O"}) {
      const std::string name = std::string(prefix) + suffix;
      if (!given.count(name)) cleared.insert(name + "=");
    }
  }
  std::vector<std::string> env = os::environmentWith(all);
  std::erase_if(env, [&](const std::string& entry) {
    const size_t eq = entry.find('=');
    return eq != std::string::npos && cleared.count(entry.substr(0, eq + 1)) > 0;
  });
  return env;
}

int RunBatInstance::run(os::EnvironmentValues eventValues) {
  const std::vector<std::string> argv = commandFor(eventValues);
  for (const char* suffix : kFileSuffixes) {
    os::removeEnvironmentVariable(std::string("ZT_") + suffix);
    os::removeEnvironmentVariable(std::string("ZT_O") + suffix);
  }
  os::setEnvironmentVariables(eventValues);
  const std::vector<std::string> env = childEnvironment(eventValues);
  return wait_ ? runAndWait(argv, env) : startNoWait(argv, env);
}

void RunBatInstance::failStart() {
  const std::string text = std::string("Could not start .bat file: ") + getLastErrorText();
  noteEvent(kAnnotationError, text);
  setError(text);
}

bool RunBatInstance::relay() {
  BatchAnnotationChannel::Record record;
  switch (channel_.take(record)) {
    case BatchAnnotationChannel::Take::kNothing:
      return true;
    case BatchAnnotationChannel::Take::kAbandoned:
      annotateEvent(kAnnotationWarning,
                    "A note from the .bat file was lost: its writer ended while writing it",
                    batchSource_.c_str(), -1);
      return true;
    case BatchAnnotationChannel::Take::kRecord:
      break;
  }
  const int level = record.code >= 10 ? record.code - 10 : record.code;
  if (record.code >= 10) {
    annotateRun(level, record.text.c_str(), batchSource_.c_str(), -1);
  } else {
    annotateEvent(level, record.text.c_str(), batchSource_.c_str(), -1);
  }
  // Committed at once: the script may go on to write the history itself
  // ("ztAnnotate add"), and would wait on this host's write lock while the
  // host waits for it.
  pingTransaction();
  if (level != 0) return true;
  setError(record.text);
  return false;
}

int RunBatInstance::runAndWait(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
  os::UniqueFd readEnd;
  os::UniqueFd writeEnd;
  if (!os::createPipe(readEnd, writeEnd)) {
    failStart();
    return kPluginFailed;
  }
  channel_.resetSignal();
  // The event's row is committed before the script starts, so that no write
  // lock of this host is held while it waits: a script that writes the
  // history itself ("ztAnnotate add") would otherwise wait on the host that
  // waits for it.
  pingTransaction();
  os::ChildProcess::Options options;
  options.outputFd = writeEnd.get();
  options.nullInput = true;
  options.newSession = true;
  std::unique_ptr<os::ChildProcess> child = os::ChildProcess::start(argv, env, options);
  writeEnd.reset();
  if (!child) {
    failStart();
    return kPluginFailed;
  }

  const std::string logPath =
      formatText("%s/output_%" PRId64 "_%" PRId64 ".log", taskFolder_.c_str(), getCurrentRun(),
                 getCurrentEventNumber());
  CaptureLog log;
  // The output is as much the task's record as its history, and as private.
  bool logOpen = captureOutput_ && log.open(logPath, getNullDaclSecurityAttributes()->mode);
  std::string logError = captureOutput_ && !logOpen ? getLastErrorText() : "";

  os::writeStandardOutput("bat file output:\n");
  bool ok = true;
  bool outputEnded = false;
  char buffer[kReadChunk];
  for (;;) {
    if (!relay()) {
      ok = false;
      break;
    }
    size_t n = 0;
    if (!os::readSome(readEnd.get(), buffer, sizeof buffer, n)) {
      os::writeStandardError(std::string(getLastErrorText()) + "\n");
      break;
    }
    if (n == 0) {
      outputEnded = true;
      break;
    }
    os::writeStandardOutput(std::string(buffer, n));
    if (logOpen) log.append(buffer, n);
  }
  // A script that sends its output elsewhere ("exec >>own.log") closes the
  // pipe long before it ends: its notes, an error among them, still count
  // until it has ended.
  while (ok && outputEnded && child->wait(kClosedOutputPollMs) == os::WaitStatus::kTimeout) {
    if (!relay()) ok = false;
  }
  if (ok && !relay()) ok = false;
  readEnd.reset();
  // Reaped now when it has ended, else when it ends.
  child->wait(0);
  child.reset();

  if (captureOutput_) {
    if (logOpen && !log.close()) {
      logOpen = false;
      logError = getLastErrorText();
    }
    if (logOpen) {
      os::writeStandardOutput(".bat file output written to " + logPath + "\n");
    } else {
      os::writeStandardOutput(".bat file output could not be written to " + logPath + ": " +
                              logError + "\n");
    }
  }
  return ok ? kPluginDone : kPluginFailed;
}

int RunBatInstance::startNoWait(const std::vector<std::string>& argv,
                                const std::vector<std::string>& env) {
  if (howManyRun_ != -1 && running_.size() >= static_cast<size_t>(std::max(howManyRun_, 0))) {
    waitForSlot();
  }
  if (quitRequested()) return kPluginDone;
  if (howManyRun_ == -1) {
    // Nobody waits for it: handed to init at once, never a zombie here.
    if (!os::spawnDetached(argv, env)) {
      failStart();
      return kPluginFailed;
    }
    return kPluginDone;
  }
  // No descriptor of the host's reaches it, standard ones included.
  os::ChildProcess::Options options;
  options.nullStandardStreams = true;
  options.closeOtherDescriptors = true;
  options.newSession = true;
  std::unique_ptr<os::ChildProcess> child = os::ChildProcess::start(argv, env, options);
  if (!child) {
    failStart();
    return kPluginFailed;
  }
  running_.push_back(std::move(child));
  return kPluginDone;
}

void RunBatInstance::waitForSlot() {
  int passes = 0;
  if (quitRequested()) return;
  for (;;) {
    bool reaped = false;
    for (auto it = running_.begin(); it != running_.end();) {
      if ((*it)->wait(slotTiming_.reapMs) == os::WaitStatus::kSignaled) {
        it = running_.erase(it);
        reaped = true;
      } else {
        ++it;
      }
    }
    ++passes;
    if (!reaped && !running_.empty() &&
        running_.front()->wait(slotTiming_.oldestMs) == os::WaitStatus::kSignaled) {
      // Taken by the next reaping pass.
      passes = 0;
    } else {
      if (reaped || running_.empty()) return;
      if (passes >= slotTiming_.passes && !dontGiveUp_) {
        if (!quitRequested()) {
          noteRun(kAnnotationWarning,
                  "Gave up waiting on .bat file, check the file for PAUSE statements!");
        }
        // Its process is not ended; its handle reaps it whenever it ends.
        running_.pop_front();
        return;
      }
    }
    if (quitRequested()) return;
  }
}

}  // namespace zt

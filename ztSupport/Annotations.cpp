#include "ztSupport/Annotations.h"

#include <cstdio>
#include <mutex>
#include <vector>

#include "platform/os/files/FileChangeWatch.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/processes/ModuleLifetime.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/EventErrorChannel.h"
#include "platform/os/system/StandardError.h"
#include "platform/os/system/SystemLog.h"
#include "ztLib/Directories.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"
#include "ztSupport/Alerts.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/HostHelpers.h"
#include "ztSupport/LastMessageLog.h"
#include "ztSupport/NoHistoryLog.h"
#include "ztSupport/Runs.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/TaskFolder.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr int64_t kNone = -1;
constexpr size_t kFirstRowCodePoints = 200;
constexpr size_t kNextRowCodePoints = 195;
constexpr char kContinued[] = ".....";
constexpr int32_t kDefaultLogLimitKb = 90;

enum class Target { kRun, kEvent };

// Build paths use "/", texts from elsewhere may use "\".
std::string fileNameOf(const std::string& path) {
  const size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

bool given(const char* s) { return s && *s; }

std::string originText(const char* srcFile, int line) {
  return formatText("%s (%i)", fileNameOf(srcFile).c_str(), line);
}

// The first row holds 200 characters, every further one "....." and the next
// 195; an empty text has no row.
std::vector<std::string> messageRows(const std::string& text) {
  std::vector<std::string> rows;
  size_t pos = 0;
  size_t count = kFirstRowCodePoints;
  while (pos < text.size()) {
    const std::string part = firstCodePoints(text.substr(pos), count);
    rows.push_back(rows.empty() ? part : kContinued + part);
    pos += part.size();
    count = kNextRowCodePoints;
  }
  return rows;
}

// Errors, warnings and other negative levels than -1 reach the user.
bool isProblem(int level) { return level == 0 || level == 1 || (level < 0 && level != -1); }

bool isStored(Target target, int level, int howMuch, bool debug, bool suppress) {
  if (target == Target::kRun) {
    return (!suppress || level == -1) && (level <= howMuch || level == -1 || debug);
  }
  return !suppress && (level <= howMuch || debug);
}

// Rows go to the history's writer, or are stored here when this note must
// be (the first write of a transaction says whether the file takes it).
void storeRows(CSQLiteDatabase& db, Target target, int64_t owner, int level,
               const std::string& text, const char* origin) {
  HistoryWriter& writer = historyWriter();
  for (const std::string& part : messageRows(text)) {
    HistoryRow row = writer.newRow();
    row.kind =
        target == Target::kRun ? HistoryRow::Kind::kRunMessage : HistoryRow::Kind::kEventMessage;
    row.id = owner;
    row.when.assign(formatDateTimeText(os::dateTimeNow()));
    row.code.assign(annotationLetter(level));
    row.text.assign(part);
    row.hasText = true;
    row.hasExtra = origin != nullptr;
    if (origin) row.extra.assign(origin);
    if (!writer.storesInline()) {
      writer.post(std::move(row));
      continue;
    }
    HistoryAccess access;
    storeHistoryRow(db, row);
    writer.noteInlineWrite(db);
  }
}

int annotate(Target target, int level, const char* textIn, const char* srcFile, int line) {
  const std::string text = textIn ? textIn : "";
  const std::string cleaned = oneLine(text);
  logLastMessage(std::string(annotationLetter(level)) + " " + cleaned);

  SupportState& st = supportState();
  if (isProblem(level)) {
    const bool warning = level == 1;
    const char* kind = warning ? "WARNING" : "ERROR";
    std::string task;
    {
      ProcessLockGuard lock(processLock());
      task = st.taskName;
    }
    if (eventLogEnabled()) {
      CEventLog(task).Report(warning ? os::SystemLogType::kWarning : os::SystemLogType::kError,
                             text);
    }
    // A note may hold a file name, and so any byte: on the terminal it is one
    // line, its control characters shown, never done (the line breaks that
    // end a system error text are left off). The history, the event log and
    // the alert keep the text as given.
    std::string shown = text;
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    os::writeStandardError(formatText("***%s*** %s\n", kind, escapeControls(shown).c_str()));
    raiseAlert(kind, text, target == Target::kEvent);
  }

  ProcessLockGuard lock(processLock());
  if (!isStored(target, level, st.howMuch, st.debug, st.suppress)) return 0;
  const int64_t run = getCurrentRun();
  if (run == kNone) return -1;
  const int64_t event = target == Target::kEvent ? getCurrentEventNumber() : kNone;
  if (target == Target::kEvent && event == kNone) return -1;
  // The host leaves out its own note of the event's failure then.
  if (target == Target::kEvent && level == 0) os::tellEventErrorObserver(text);

  if (writeRecordMessage(text)) signalMessageSet();

  const bool withOrigin = given(srcFile);
  if (st.noHistory) {
    appendNoHistoryLine(st.taskName, std::string(annotationLetter(level)) + " " + cleaned,
                        withOrigin ? originText(srcFile, line) : std::string());
    return 0;
  }
  std::string stored = cleaned;
  if (target == Target::kEvent) {
    const std::string subtask = currentSubtask();
    if (!subtask.empty()) stored = subtask + ": " + cleaned;
  }
  const std::string origin = st.debug && withOrigin ? originText(srcFile, line) : std::string();
  try {
    storeRows(st.db, target, target == Target::kRun ? run : event, level, stored,
              origin.empty() ? nullptr : origin.c_str());
  } catch (const CSQLiteException& e) {
    reportToEventLog(st.taskName, e.text(), true);
    return -1;
  }
  return 0;
}

// The log's size limit: "lastmessage.ini" [lastmessage] maxfilesize in KB,
// read once, when the library is loaded.
uint64_t lastMessageLimit() {
  int32_t kb = os::getProfileInt(configDirectory() + "lastmessage.ini", "lastmessage",
                                 "maxfilesize", kDefaultLogLimitKb);
  if (kb < 0) kb = 0;
  return static_cast<uint64_t>(kb) * 1024;
}

// The process's log. Kept while the process ends, so that a thread that still
// logs then finds it, and freed when the library is unloaded; the guard below
// stops and joins its writer either way, before the final flush.
CLastMessageLog& lastMessageLog() {
  static const os::ModuleLifetime<CLastMessageLog> log(lastMessageLimit());
  return *log;
}

struct LastMessageLogGuard {
  LastMessageLogGuard() { lastMessageLog(); }
  ~LastMessageLogGuard() { lastMessageLog().stop(); }
};
const LastMessageLogGuard g_lastMessageLogGuard;

std::string lastMessageTime() {
  const os::LocalTime t = os::toLocalTime(os::clockNow());
  return formatText("%04d%02d%02d %02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                    t.second);
}

}  // namespace

const char* annotationLetter(int level) {
  switch (level) {
    case 0:
      return "E";
    case 1:
      return "W";
    case 2:
    case -1:
      return "I";
    case 3:
      return "D";
    default:
      return "?";
  }
}

int annotateRunText(int level, const std::string& text, const char* srcFile, int line) {
  return annotate(Target::kRun, level, text.c_str(), srcFile, line);
}

namespace {

struct LastMessageSettings {
  std::string dir;  // where "lastmessage.ini" and the log lie
  bool enabled = false;
};

// What every message needs of the settings files: the configuration folder
// ("Zentorra.ini", or the override) and "lastmessage.ini" [lastmessage]
// enabled, as the files stand now. Kept while a watch of those files sees
// nothing happen, so that a message costs one read of the watch instead of a
// look at each file. Any thread.
class LastMessageSettingsCache {
 public:
  LastMessageSettings get() {
    // The install folder follows from the program's path alone.
    const std::string program = os::executablePath();
    const std::string override = os::configDirectoryOverride();
    std::lock_guard<std::mutex> lock(mutex_);
    if (kept_ && !watch_.changed() && program == program_ && override == override_) {
      return settings_;
    }
    kept_ = false;
    watch_.reset();
    program_ = program;
    override_ = override;
    const std::string install = getInstallDirectory();
    // Without a configuration folder one may be named, or made, at any time:
    // the files are then looked at on every message.
    if (!unconfigured_ || !configDirectory().empty()) {
      // Watched before they are read, so that a change while they are read
      // shows at the next message.
      bool watched = watch_.watchFile(install + "Zentorra.ini");
      const std::string config = configDirectory();
      unconfigured_ = config.empty();
      if (!unconfigured_) {
        watched = watch_.watchFolder(config) && watched;
        watched = watch_.watchFile(config + "lastmessage.ini") && watched;
        settings_ = read(config);
        kept_ = watched;
        return settings_;
      }
      watch_.reset();
    }
    // Without a configuration folder the settings are read from the install
    // folder, and the log lies there too.
    return read(install);
  }

 private:
  static LastMessageSettings read(const std::string& dir) {
    return {dir, os::getProfileInt(dir + "lastmessage.ini", "lastmessage", "enabled", 0) == 1};
  }

  std::mutex mutex_;
  // Guarded by mutex_.
  os::FileChangeWatch watch_;
  bool kept_ = false;
  bool unconfigured_ = false;
  std::string program_;
  std::string override_;
  LastMessageSettings settings_;
};

// Kept while the process ends, like the log: a thread may still log then. Freed
// with its watch when the library is unloaded.
LastMessageSettingsCache& lastMessageSettingsCache() {
  static const os::ModuleLifetime<LastMessageSettingsCache> cache;
  return *cache;
}

}  // namespace

void logLastMessage(const std::string& text) {
  const LastMessageSettings settings = lastMessageSettingsCache().get();
  if (!settings.enabled) return;
  const std::string& dir = settings.dir;
  CLastMessageLog& log = lastMessageLog();
  if (!log.started()) {
    std::string task;
    {
      ProcessLockGuard lock(processLock());
      task = supportState().taskName;
    }
    // As private as the history it echoes.
    log.start(dir + (task.empty() ? "" : task + "/") + "lastmessage.log", globalQuitEvent,
              getNullDaclSecurityAttributes()->mode);
  }
  log.add(text, lastMessageTime());
}

}  // namespace zt

using namespace zt;

extern "C" {

int annotateRun(int level, const char* text, const char* srcFile, int line) {
  try {
    return annotate(Target::kRun, level, text, srcFile, line);
  } catch (...) {
    return -1;
  }
}

int annotateEvent(int level, const char* text, const char* srcFile, int line) {
  try {
    return annotate(Target::kEvent, level, text, srcFile, line);
  } catch (...) {
    return -1;
  }
}

int enableMessages(int debug, int suppress) {
  SupportState& st = supportState();
  st.debug = debug != 0;
  st.suppress = suppress != 0;
  return debug;
}

void disableDebugMessages(void) { supportState().debug = false; }

}  // extern "C"

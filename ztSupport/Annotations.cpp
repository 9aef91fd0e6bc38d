#include "ztSupport/Annotations.h"

#include <cstdio>
#include <vector>

#include "platform/os/system/EventErrorChannel.h"
#include "platform/os/system/StandardError.h"
#include "platform/os/system/SystemLog.h"
#include "ztLib/Text.h"
#include "ztSupport/Alerts.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/HostHelpers.h"
#include "ztSupport/LastMessageLog.h"
#include "ztSupport/LastMessages.h"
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

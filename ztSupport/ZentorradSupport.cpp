// The history database exports of ztSupport.h: create, open, repair, run a
// script, close and ping.
#include <cstdlib>
#include <vector>

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/Profile.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Directories.h"
#include "ztLib/Locale.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztSupport/Annotations.h"
#include "ztSupport/DialogPart.h"
#include "ztSupport/EventLog.h"
#include "ztSupport/HistoryWriter.h"
#include "ztSupport/Housekeeping.h"
#include "ztSupport/ProcessTransaction.h"
#include "ztSupport/SupportState.h"
#include "ztSupport/TaskFolder.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr char kScriptName[] = "newdatabase.sql";
// Batch files of the system are shell scripts run by the command interpreter.
constexpr char kRepairScriptName[] = "repairdb.sh";
constexpr uint32_t kRepairWaitMs = 30000;
// Where the statement trace says its annotations come from.
constexpr char kTraceOrigin[] = "ZentorradSupport";
constexpr int kTraceLine = 388;

std::string historyPath(const std::string& task) { return taskDirectory(task) + "history.db"; }

// Left beside a task's database by the first statement that found the file
// damaged, so that the next open repairs it, in this process or a later one.
// It holds the error text; the repair script removes it.
std::string damageMarkerPath(const std::string& dbPath) { return dbPath + ".needs-repair"; }

bool readDamageMarker(const std::string& dbPath, std::string& text) {
  const std::string marker = damageMarkerPath(dbPath);
  os::NameKind kind;
  if (os::readOwnTextFile(marker, text, kind)) return true;
  if (kind != os::NameKind::kRegularFile) os::reportRefusedName(marker, kind, false);
  return false;
}

void markDamaged(const std::string& dbPath, const std::string& text) {
  // The first text stays: a marker there already is kept as it is.
  os::TextFileWriter file;
  if (!openTaskFile(file, damageMarkerPath(dbPath), os::newFileMode(),
                    os::OwnFileOpen::kCreateNew)) {
    return;
  }
  file.write(text + "\n");
  file.close();
}

// The script as text mode reads it, in the pieces of at most 1023 characters
// that a 1024-byte line buffer gives (a piece keeps its line end). False when
// the file cannot be read.
bool readScriptPieces(const std::string& path, std::vector<std::string>& pieces) {
  std::string text;
  if (!os::readTextFile(path, text)) return false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    end = end == std::string::npos ? text.size() : end + 1;
    if (end - pos > 1023) end = pos + 1023;
    pieces.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return true;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

enum class ScriptErrors { kMessageBox, kStandardError };

void showError(const std::string& text, ScriptErrors how) {
  if (how == ScriptErrors::kMessageBox) {
    showErrorBox(text);
  } else {
    os::writeStandardError(text + "\n");
  }
}

// Runs a whole script file as one text: 0, or 1 when it cannot be read or
// its SQL fails (the text shown as asked).
int runScriptFile(CSQLiteDatabase& db, const std::string& path, ScriptErrors how) {
  std::vector<std::string> pieces;
  if (!readScriptPieces(path, pieces)) return 1;
  std::string sql;
  for (const std::string& p : pieces) sql += p;
  try {
    db.Exec(sql);
  } catch (const CSQLiteException& e) {
    showError(e.text(), how);
    return 1;
  }
  return 0;
}

// Builds a new database file at `path` from the schema script on the private
// connection `db`, which is closed again. The file is made under a writer's
// temporary name beside `path` and takes the name only once the script has
// run: a process killed meanwhile left a file without tables there, which
// every later start took for the history and then failed on. 0, or 1 when
// the script fails or a file of that name appeared meanwhile; other failures
// throw.
int buildDatabaseFile(CSQLiteDatabase& db, const std::string& path, const std::string& script,
                      ScriptErrors how) {
  os::TemporaryFile temp;
  if (!temp.createBeside(path) || !temp.setMode(sharedFileMode())) {
    throw CSQLiteException::withSystemError("Could not open database file " + path,
                                            os::lastError());
  }
  db.Open(os::folderOfPath(path) + "/" + temp.name(), false);
  // A file that is thrown away when it is not complete needs no journal.
  db.Exec("pragma journal_mode = memory;");
  const int result = runScriptFile(db, script, how);
  db.Close();
  if (result != 0) return 1;
  if (!temp.sync() || !temp.publish(os::fileNameOfPath(path), false)) {
    if (os::lastError() == os::kErrorAlreadyExists) return 1;
    throw CSQLiteException::withSystemError("Could not open database file " + path,
                                            os::lastError());
  }
  os::syncFolderOf(path);
  return 0;
}

// Brings the open database's schema up to the script's version. The script
// holds one "--UPGRADETOVERSION(n)" line for the newest version and then the
// "--UPGRADEFROMVERSION(v)" blocks in ascending order; every line after the
// block of the current version is run.
void upgradeSchema(const std::string& scriptPath) {
  SupportState& s = supportState();
  if (s.noHistory || !s.db.IsOpen()) return;
  try {
    int version = 0;
    CSQLiteStatement* stmt = s.db.Prepare("select UPGRADED_VERSION from HOUSEKEEPING", false);
    if (stmt->FirstRow()) version = stmt->GetInt(0);
    s.db.Release(stmt);

    std::vector<std::string> pieces;
    if (!readScriptPieces(scriptPath, pieces)) return;
    const std::string fromMarker = formatText("--UPGRADEFROMVERSION(%i)", version);
    bool haveTarget = false;
    int target = 0;
    bool collecting = false;
    std::string collected;
    for (const std::string& line : pieces) {
      if (startsWith(line, "--")) {
        if (startsWith(line, "--UPGRADETOVERSION(")) {
          std::string rest = line.substr(19);
          while (!rest.empty() && std::string(") \t\r\n").find(rest.back()) != std::string::npos) {
            rest.pop_back();
          }
          target = static_cast<int>(std::strtol(rest.c_str(), nullptr, 10));
          haveTarget = true;
          if (target == version) break;
        }
        if (startsWith(line, fromMarker.c_str())) collecting = true;
      } else if (haveTarget && collecting) {
        collected += line;
      }
    }
    if (!haveTarget || !collecting || collected.empty()) return;
    s.db.Exec("begin;\n" + collected);
    s.db.Exec(
        formatText("begin;\nupdate HOUSEKEEPING set UPGRADED_VERSION = %i;\ncommit;\n", target));
  } catch (const CSQLiteException& e) {
    os::writeStandardError(e.text() + "\n");
    // A block that failed half way is rolled back: left open, the next ping
    // would commit half an upgrade without the version, and every "begin
    // immediate" would fail meanwhile.
    try {
      if (s.db.InTransaction()) s.db.Rollback();
    } catch (const CSQLiteException&) {
    }
  }
}

// The history age. A value with no number in it ("a week") reads as 0, one
// hour, and the next purge would drop all but the last hour of the history:
// the default is kept instead, and that is said.
int32_t readHowLong(const std::string& commonIni) {
  constexpr int32_t kDefault = 2;
  const std::string text = trim(os::getProfileString(commonIni, "history", "howlong", ""));
  const size_t digit = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (text.empty() || (digit < text.size() && text[digit] >= '0' && text[digit] <= '9')) {
    return os::getProfileInt(commonIni, "history", "howlong", kDefault);
  }
  os::writeStandardError(formatText(
      "%s: [history] howlong=%s is no number; the history of the last %i hours is kept\n",
      commonIni.c_str(), text.c_str(), historyHours(kDefault)));
  return kDefault;
}

// Shared by every open and create of the process's database.
void initialiseOpenDatabase() {
  SupportState& s = supportState();
  s.commonIniPath = configDirectory() + "common.ini";
  s.howMuch = os::getProfileInt(s.commonIniPath, "history", "howmuch", 2);
  s.howLong = readHowLong(s.commonIniPath);
  s.messageEvent.reset();
  s.messageEvent = createNamedEvent("eventMessageIsSet", true);
  if (s.noHistory) {
    s.db.SetTrace(nullptr, nullptr);
    return;
  }
  s.db.SetTrace(
      [](const char*) {
        SupportState& st = supportState();
        st.sqlSeen = true;
        // The writer's rows are not annotated: it takes no lock of the
        // library's (rows are stored by their makers while SQL is annotated).
        if (!st.debug || historyWriter().onWriterThread()) return false;
        const char* value = std::getenv("ZTDBGSQL");
        return value && *value;
      },
      [](const std::string& sql) {
        annotateRunText(kAnnotationDetail, "TRACESQL: " + sql, kTraceOrigin, kTraceLine);
      });
}

// What a close drops because another process held the file to the end:
// said, and each event named, since nothing records them now.
void sayHeldRowsLost() {
  SupportState& s = supportState();
  std::string text = formatText(
      "The history of %s is still in use by another process: not recorded are %zu events and "
      "the notes made since %s",
      s.taskName.c_str(), s.uncommittedEvents.size(), s.lastCommitTime.c_str());
  if (s.runOwned) text += ", and the end of the run";
  text += "\n";
  for (const std::string& event : s.uncommittedEvents) {
    text += "Not recorded in the history: " + event + "\n";
  }
  os::writeStandardError(text);
  reportToEventLog(s.taskName, "history in use by another process: rows not recorded", true);
}

// Closes the process's database the way closeDatabase does: what the long
// transaction holds is committed, not dropped; a commit that fails loses it,
// and that is said.
void closeProcessDatabase() {
  SupportState& s = supportState();
  if (!s.db.IsOpen()) return;
  if (s.db.InTransaction() && commitLongTransaction() == Committed::kHeld) sayHeldRowsLost();
  s.uncommittedEvents.clear();
  s.historyHeld = false;
  try {
    s.db.Close();
  } catch (const CSQLiteException&) {
  }
}

// Ends the process's session: the database closed, no task set.
void dropSession() {
  SupportState& s = supportState();
  closeProcessDatabase();
  s.db.SetDamageHandler(nullptr);
  s.taskName.clear();
  s.mappingPrefix.clear();
}

// A database that would not open: reported, and the session left closed.
int reportOpenFailure(const std::string& task, const CSQLiteException& e) {
  reportToEventLog(task, "openDatabase error: " + e.text(), true);
  os::writeStandardError(e.text() + "\n");
  closeProcessDatabase();
  return 1;
}

void setTask(const std::string& task) {
  SupportState& s = supportState();
  s.taskName = task;
  s.mappingPrefix = "ostrzt4_" + task + "_";
}

enum class RepairRun { kNotStarted, kEnded, kStillRunning };

// The one repair of a task's database: the shipped script, started by the
// command interpreter with the task and the folders in its environment.
RepairRun runRepairScript(const char* task) {
  SupportState& s = supportState();
  ProcessLockGuard lock(processLock());
  os::writeStandardError(formatText("Trying to repair database for task %s\n", task));
  // The script learns its task and folders from an environment block of
  // its own; the library's process environment is left alone.
  const std::vector<std::string> env = os::environmentWith({
      {"ZT_TASK", task},
      {"ZT_INSTDIR", withoutTrailingSeparators(s.installDir)},
      {"ZT_CFGDIR", withoutTrailingSeparators(configDirectory())},
  });
  // The script is its own argument, never part of a command string.
  auto child =
      os::ChildProcess::start({os::commandInterpreter(), s.installDir + kRepairScriptName}, env);
  if (!child) return RepairRun::kNotStarted;
  return child->wait(kRepairWaitMs) == os::WaitStatus::kSignaled ? RepairRun::kEnded
                                                                 : RepairRun::kStillRunning;
}

int openTaskDatabase(const char* task) {
  SupportState& s = supportState();
  HistoryAccess access;
  refreshInstallPaths();
  dropSession();
  if (!isSafeTaskName(task)) return 1;
  s.taskName = task;

  const std::string taskFile = configDirectory() + task + ".config";
  s.alertAddress =
      cutToBytes(os::getProfileString(taskFile, "ZentorraOther", "alert-email", ""), 511);
  s.alertSender =
      cutToBytes(os::getProfileString(taskFile, "ZentorraOther", "alert-email-from", ""), 511);
  s.mergeUpdates = os::getProfileInt(taskFile, "ZentorraSchedule", "mergeUpdatesTimestamp", 0) == 1;

  setTask(task);
  const std::string path = historyPath(task);
  if (!os::pathExists(path)) return s.noHistory ? 0 : 1;
  // Only a damaged file is repaired. A busy or locked one is another
  // process's, whole and in use: the open fails and the file stays as it is.
  std::string damage;
  const bool marked = readDamageMarker(path, damage);
  if (!marked || s.repairTried) {
    try {
      s.db.SetDamageHandler([path](const std::string& text) { markDamaged(path, text); });
      s.db.Open(path, false);
      initialiseOpenDatabase();
      upgradeSchema(s.installDir + kScriptName);
      if (!marked && !s.db.DamageSeen()) return 0;
      if (s.repairTried) {
        // Repaired before in this process, and still damaged: used as far as
        // it can be; the mark stays, so the next process tries again.
        if (!marked) readDamageMarker(path, damage);
        const std::string text = "The history database " + path + " is damaged: " + damage;
        reportToEventLog(task, "openDatabase error: " + text, true);
        os::writeStandardError(text);
        return 0;
      }
    } catch (const CSQLiteException& e) {
      if (!e.isDamage() || s.repairTried) return reportOpenFailure(task, e);
    }
  }
  closeProcessDatabase();
  s.repairTried = true;
  // Opened again only once the script has ended: a script still at work
  // could move the file away under the new connection.
  if (runRepairScript(task) == RepairRun::kEnded) return openTaskDatabase(task);
  return reportOpenFailure(
      task, CSQLiteException("The history database " + path + " is damaged and was not repaired"));
}

// Start-up when the library is loaded: nothing but the paths, the locale and
// the no-history switch, which stays fixed for the life of the process.
struct LibraryStartup {
  LibraryStartup() {
    try {
      ProcessLockGuard lock(processLock());
      refreshInstallPaths();
      setupLocale();
      supportState().noHistory = noHistoryFileExists();
    } catch (...) {
      // Loading the library never fails; the exports report what is wrong.
    }
  }
};
const LibraryStartup g_startup;

}  // namespace

}  // namespace zt

using namespace zt;

extern "C" {

int createDatabase(const char* task) {
  try {
    SupportState& s = supportState();
    HistoryAccess access;
    refreshInstallPaths();
    dropSession();
    reportToEventLog(task ? task : "", "Creating history database.", false);
    if (!isSafeTaskName(task)) return 1;
    setTask(task);
    const std::string path = historyPath(task);
    if (os::pathExists(path)) return 1;
    if (s.noHistory) return 0;
    try {
      CSQLiteDatabase build;
      if (buildDatabaseFile(build, path, s.installDir + kScriptName, ScriptErrors::kMessageBox) ==
          0) {
        s.db.Open(path, false);
        initialiseOpenDatabase();
        return 0;
      }
    } catch (const CSQLiteException& e) {
      showError(e.text(), ScriptErrors::kMessageBox);
    }
    try {
      s.db.Close();
    } catch (const CSQLiteException&) {
    }
    return 1;
  } catch (...) {
    return 1;
  }
}

int openDatabase(const char* task) {
  try {
    return openTaskDatabase(task);
  } catch (...) {
    return 1;
  }
}

int CreateDatabaseEx(const char* dbPath) {
  try {
    if (supportState().noHistory) return 0;
    if (!dbPath || !*dbPath) return 1;
    // A private connection: the process's own database and state stay as
    // they are, so no process lock.
    CSQLiteDatabase db;
    try {
      if (os::pathExists(dbPath)) {
        os::setLastError(os::kErrorFileExists);
        throw CSQLiteException::withSystemError(
            std::string("Database file already exists ") + dbPath, os::lastError());
      }
      return buildDatabaseFile(db, dbPath, getInstallDirectory() + kScriptName,
                               ScriptErrors::kStandardError);
    } catch (const CSQLiteException& e) {
      os::writeStandardError(e.text() + "\n");
      return 1;
    }
  } catch (...) {
    return 1;
  }
}

int openDatabaseEx(const char* dbPath, const char* task) {
  try {
    SupportState& s = supportState();
    HistoryAccess access;
    refreshInstallPaths();
    dropSession();
    if (!isSafeTaskName(task) || !dbPath || !*dbPath) return 1;
    s.alertAddress.clear();
    s.alertSender.clear();
    s.mergeUpdates = false;
    setTask(task);
    if (!os::pathExists(dbPath)) return s.noHistory ? 0 : 1;
    try {
      s.db.Open(dbPath, false);
      initialiseOpenDatabase();
      s.db.Exec("pragma temp_store = memory;");
      upgradeSchema(s.installDir + kScriptName);
      return 0;
    } catch (const CSQLiteException& e) {
      return reportOpenFailure(task, e);
    }
  } catch (...) {
    return 1;
  }
}

int closeDatabase(void) {
  try {
    SupportState& s = supportState();
    HistoryAccess access;
    dropSession();
    s.messageEvent.reset();
  } catch (...) {
  }
  return 0;
}

int runSqlScript(const char* scriptPath) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return 0;
    HistoryAccess access;
    if (!s.db.IsOpen() || !scriptPath) return 1;
    return runScriptFile(s.db, scriptPath, ScriptErrors::kMessageBox);
  } catch (...) {
    return 1;
  }
}

unsigned char repairHistoryDatabase(const char* task) {
  try {
    if (!isSafeTaskName(task)) return 0;
    return runRepairScript(task) == RepairRun::kNotStarted ? 0 : 1;
  } catch (...) {
    return 0;
  }
}

void pingTransaction(void) {
  try {
    SupportState& s = supportState();
    if (s.noHistory) return;
    HistoryWriter& writer = historyWriter();
    {
      ProcessLockGuard lock(processLock());
      if (!s.db.IsOpen()) return;
      // A ping made while this thread uses the connection, or while SQL is
      // annotated, commits in its place.
      if (writer.bypassed()) {
        HistoryAccess access;
        if (s.sqlSeen) commitAtPing();
        os::setLastError(s.historyHeld ? os::kErrorLockViolation : os::kErrorSuccess);
        return;
      }
    }
    // After the rows made before it, by the writer; the caller waits for the
    // commit but holds no lock meanwhile, so that events go on being made.
    writer.postPingAndWait();
    // The caller learns whether what it made so far is committed: not while
    // another process holds the file.
    os::setLastError(s.historyHeld ? os::kErrorLockViolation : os::kErrorSuccess);
  } catch (...) {
  }
}

int getVersion(void) { return 100; }

}  // extern "C"

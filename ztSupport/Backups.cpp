// Backups of the configuration directory, exports of tasks for support, and
// their restore: the four backup exports of ztSupport.h.

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "platform/zip/ZipArchive.h"
#include "ztLib/Directories.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"
#include "ztLib/ZipExtraction.h"
#include "ztSupport/DialogPart.h"
#include "ztSupport/SQLiteDatabase.h"
#include "ztSupport/ZipEngine.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

namespace fs = std::filesystem;

// Backups hold the task settings with their scrambled passwords: owner and
// group only, whatever the setting for the system's other shared files.
constexpr uint32_t kBackupMode = 0660;

const char kTocName[] = "toc.txt";

// A file to put into a backup: its path, its entry name, and the folder it was
// found below (read below it, by the link rule).
struct BackupFile {
  std::string path;
  std::string entry;
  std::string root;
};

struct BackupContent {
  std::vector<BackupFile> files;
  std::vector<std::string> tocLines;
};

bool skippedAtTop(const std::string& name) {
  return (!name.empty() && name[0] == '_') || equalsNoCase(name, "system.mail");
}

// Every regular file below `folder` (links are not followed, so no loop and
// nothing from outside), sorted by entry name. At the folder's own level,
// subfolders that skippedAtTop names are left out when `skipTop` is set.
void collectFolder(const std::string& configDir, const std::string& folder, bool skipTop,
                   std::vector<BackupFile>& out) {
  std::error_code ec;
  std::vector<BackupFile> found;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    if (entry.is_symlink(typeError)) continue;
    if (entry.is_directory(typeError)) {
      if (skipTop && it.depth() == 0 && skippedAtTop(entry.path().filename().string())) {
        it.disable_recursion_pending();
      }
      continue;
    }
    if (!entry.is_regular_file(typeError)) continue;
    const std::string path = entry.path().string();
    found.push_back({path, path.substr(configDir.size()), folder});
  }
  std::sort(found.begin(), found.end(),
            [](const BackupFile& a, const BackupFile& b) { return a.entry < b.entry; });
  out.insert(out.end(), found.begin(), found.end());
}

std::string tocText(const std::vector<std::string>& lines) {
  const os::LocalTime now = os::toLocalTime(os::clockNow());
  std::string text = formatText("DT%04d%02d%02d%02d%02d%02d\r\n", now.year, now.month, now.day,
                                now.hour, now.minute, now.second);
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The failure of a backup export: the last zip message and a message box, as
// the host's user interface calls these.
unsigned char backupFailed(const std::string& label, const std::string& kitText) {
  const std::string message = label + "\n" + kitText;
  setLastZipMessage(message);
  showErrorBox(message);
  return 0;
}

// A task's history database: the file "history.db" of a top-level folder.
bool isHistoryEntry(const std::string& entry) {
  const size_t slash = entry.find('/');
  return slash != std::string::npos && entry.compare(slash, std::string::npos, "/history.db") == 0;
}

// How long a snapshot waits for a writer's commit to end.
constexpr int kSnapshotBusyMs = 3000;

enum class Snapshot { kTaken, kNoDatabase, kFailed };

// Copies the database `source` into the empty file `target` with SQLite's
// online backup in one read transaction, so that a host's commit comes wholly
// before or after the copy; a byte copy taken meanwhile can hold half of it.
// The file is never opened outside SQLite: closing such a descriptor would
// drop the locks this process's own connection holds on it. kNoDatabase when
// SQLite finds no database in the file.
Snapshot snapshotDatabase(const std::string& source, const std::string& target, std::string& err) {
  protectSQLiteJournals();
  sqlite3* from = nullptr;
  sqlite3* to = nullptr;
  int rc =
      sqlite3_open_v2(source.c_str(), &from, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_open_v2(target.c_str(), &to, SQLITE_OPEN_READWRITE, nullptr);
  // The copy needs no journal of its own: a failed one is thrown away.
  if (rc == SQLITE_OK) {
    rc = sqlite3_exec(to, "pragma journal_mode = off; pragma synchronous = off;", nullptr, nullptr,
                      nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_busy_timeout(from, kSnapshotBusyMs);
    sqlite3_backup* backup = sqlite3_backup_init(to, "main", from, "main");
    if (!backup) {
      rc = sqlite3_errcode(to);
    } else {
      rc = sqlite3_backup_step(backup, -1);
      sqlite3_backup_finish(backup);
    }
  }
  sqlite3_close(to);
  sqlite3_close(from);
  if (rc == SQLITE_DONE) return Snapshot::kTaken;
  if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return Snapshot::kNoDatabase;
  err = std::string(sqlite3_errstr(rc)) + ": " + source;
  return Snapshot::kFailed;
}

// Adds a task's history as of one moment: a snapshot in a temporary file
// beside the archive, kept in `snapshots` until the archive is written, with
// the database's mode and time. A file that holds no database is added as it
// is, and `snapshotted` is then false.
bool addHistory(zip::Archive& archive, const std::string& zipPath, const BackupFile& file,
                std::vector<std::unique_ptr<os::TemporaryFile>>& snapshots, bool& snapshotted,
                std::string& err) {
  snapshotted = false;
  const auto fileError = [&err](const std::string& path) {
    err = trim(os::systemErrorText(os::lastError())) + ": " + path;
    return false;
  };
  os::FileInfo info;
  if (!os::statPath(file.path, info)) return fileError(file.path);
  auto temp = std::make_unique<os::TemporaryFile>();
  if (!temp->createBeside(zipPath)) return fileError(zipPath);
  const std::string snapshotPath = os::folderOfPath(zipPath) + "/" + temp->name();
  switch (snapshotDatabase(file.path, snapshotPath, err)) {
    case Snapshot::kFailed:
      return false;
    case Snapshot::kNoDatabase:
      return archive.addFile(file.entry, file.root, file.path, err);
    case Snapshot::kTaken:
      break;
  }
  if (!temp->setMode(info.permissions)) return fileError(snapshotPath);
  if (!temp->setTimes(info.lastAccess, info.lastWrite)) return fileError(snapshotPath);
  if (!archive.addFile(file.entry, "", snapshotPath, err)) return false;
  snapshots.push_back(std::move(temp));
  snapshotted = true;
  return true;
}

unsigned char writeBackup(const std::string& zipPath, const BackupContent& content,
                          const char* newLabel, const char* addLabel, const char* writeLabel) {
  std::string err;
  std::unique_ptr<zip::Archive> archive =
      zip::Archive::open(zipPath, zip::Archive::Mode::kCreate, err);
  if (!archive) return backupFailed(newLabel, err);
  std::vector<std::unique_ptr<os::TemporaryFile>> snapshots;
  // The journal beside a snapshot stays out: it belongs to the file as it is
  // now, and restored beside the snapshot it would be played into it.
  std::string snapshotJournal;
  for (const BackupFile& file : content.files) {
    if (file.entry == snapshotJournal) continue;
    bool added = false;
    if (isHistoryEntry(file.entry)) {
      bool snapshotted = false;
      added = addHistory(*archive, zipPath, file, snapshots, snapshotted, err);
      if (snapshotted) snapshotJournal = file.entry + "-journal";
    } else {
      added = archive->addFile(file.entry, file.root, file.path, err);
    }
    if (!added) return backupFailed(addLabel, err);
  }
  if (!archive->addText(kTocName, tocText(content.tocLines), err)) {
    return backupFailed(addLabel, err);
  }
  if (!archive->close(err)) return backupFailed(writeLabel, err);
  // The rights go on the archive that stands under its name, never through
  // a link put there since: the folder is the user's choice, and another
  // account may write into it.
  const os::UniqueFd written(os::openNotFollowed(zipPath));
  if (written.valid()) os::holdFileMode(written.get(), kBackupMode);
  return 1;
}

std::string configDirOrEmpty() {
  std::string dir = getConfigDirectory();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

// A task name that names one folder of the configuration directory.
bool plainTaskName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

unsigned char backupAll(const std::string& zipPath) {
  const std::string configDir = configDirOrEmpty();
  if (configDir.empty()) return backupFailed("new zip", "No configuration directory");
  BackupContent content;
  std::error_code ec;
  std::vector<fs::directory_entry> top;
  for (fs::directory_iterator it(configDir, ec), end; !ec && it != end; it.increment(ec)) {
    top.push_back(*it);
  }
  if (ec) return backupFailed("new zip", ec.message() + ": " + configDir);
  std::sort(top.begin(), top.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename() < b.path().filename();
  });
  for (const fs::directory_entry& entry : top) {
    std::error_code typeError;
    if (entry.is_symlink(typeError)) continue;
    const std::string name = entry.path().filename().string();
    if (entry.is_directory(typeError)) {
      if (skippedAtTop(name)) continue;
      content.tocLines.push_back(name);
      collectFolder(configDir, entry.path().string(), false, content.files);
    } else if (entry.is_regular_file(typeError)) {
      content.files.push_back({entry.path().string(), name, configDir});
    }
  }
  return writeBackup(zipPath, content, "new zip", "AppendFile", "write zip");
}

unsigned char backupTasks(const std::string& zipPath, const std::vector<std::string>& tasks) {
  const std::string configDir = configDirOrEmpty();
  if (configDir.empty()) return backupFailed("newzip", "No configuration directory");
  BackupContent content;
  for (const std::string& task : tasks) {
    if (!plainTaskName(task))
      return backupFailed("onefile true relative", "Invalid task name: " + task);
    const bool mail = task == "System.Mail";
    const std::string single = mail ? "emailsettings.ini" : task + ".config";
    if (!os::isRegularFile(configDir + single)) {
      return backupFailed("onefile true relative", "No such file: " + configDir + single);
    }
    content.files.push_back({configDir + single, single, configDir});
    collectFolder(configDir, configDir + task, !mail, content.files);
    content.tocLines.push_back(task);
  }
  return writeBackup(zipPath, content, "newzip", "onefile true relative", "write");
}

int readTaskNames(char* out, const std::string& zipPath) {
  std::string err;
  std::unique_ptr<zip::Archive> archive =
      zip::Archive::open(zipPath, zip::Archive::Mode::kRead, err);
  if (!archive) {
    backupFailed("openzip", err);
    return -1;
  }
  const int64_t index = archive->locate(kTocName);
  if (index < 0) return -1;
  std::string text;
  if (!archive->readText(index, text, err)) {
    backupFailed("extract", err);
    return -1;
  }
  text = replaceAll(replaceAll(text, "\r", "\n"), "\n\n", "\n");
  std::string lines;
  int count = 0;
  size_t start = 0;
  for (size_t lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', start)) {
    lines += trim(text.substr(start, lf - start)) + "\n";
    ++count;
    start = lf + 1;
  }
  copyToBuffer(lines, out, 65536);
  return count - 1;
}

// Whether the entry belongs to one of the tasks asked for: below its folder,
// or its settings file ("emailsettings.ini" for the mail folder).
bool selected(const std::string& entry, const std::vector<std::string>& lowerTasks) {
  const std::string name = toLowerUnicode(replaceAll(entry, "\\", "/"));
  for (const std::string& task : lowerTasks) {
    if (name.compare(0, task.size() + 1, task + "/") == 0) return true;
    const std::string single = task == "system.mail" ? "emailsettings.ini" : task + ".config";
    if (name == single) return true;
  }
  return false;
}

// A journal beside a restored history belongs to the file it replaced (a host
// killed inside its transaction leaves one), and the next open would play
// that file's pages into the restored one. A journal the archive holds comes
// back in its own turn.
bool dropStaleJournal(const zip::Archive& archive, const std::string& entry,
                      const std::string& target, std::string& problem) {
  if (!isHistoryEntry(entry) || archive.locate(entry + "-journal") >= 0) return true;
  const std::string journal = target + "-journal";
  if (!os::pathExists(journal) || os::removeFile(journal)) return true;
  problem = trim(os::systemErrorText(os::lastError())) + ": " + journal;
  return false;
}

unsigned char restore(const std::string& zipPath, const StringArray* tasks) {
  std::string err;
  std::unique_ptr<zip::Archive> archive =
      zip::Archive::open(zipPath, zip::Archive::Mode::kRead, err);
  if (!archive) return backupFailed("openzip", err);
  const std::string configDir = configDirOrEmpty();
  if (configDir.empty()) return backupFailed("extract", "No configuration directory");

  std::vector<std::string> lowerTasks;
  for (const std::string& task : stringList(tasks)) lowerTasks.push_back(toLowerUnicode(task));

  std::string firstProblem;
  const int64_t count = archive->entryCount();
  for (int64_t i = 0; i < count; ++i) {
    const std::string name = archive->entryName(i);
    // The table of contents describes the backup; it is no file of the
    // configuration.
    if (name == kTocName) continue;
    if (tasks && !selected(name, lowerTasks)) continue;
    std::string target;
    std::string problem;
    if (!zipEntryTarget(configDir, name, true, target, problem)) {
      problem = "Refused zip entry " + name + ": " + problem;
    } else if (!extractZipEntry(*archive, i, configDir, target, kBackupMode, problem)) {
      problem = "Could not restore " + name + ": " + problem;
    } else if (!dropStaleJournal(*archive, name, target, problem)) {
      problem = "Could not restore " + name + ": " + problem;
    } else {
      continue;
    }
    annotateRun(kAnnotationWarning, problem.c_str(), __FILE__, __LINE__);
    if (firstProblem.empty()) firstProblem = problem;
  }
  if (!firstProblem.empty()) return backupFailed("extract", firstProblem);
  return 1;
}

}  // namespace

}  // namespace zt

extern "C" {

unsigned char backupTaskDirectory(const char* zipPath) {
  try {
    return zt::backupAll(zipPath ? zipPath : "");
  } catch (const std::exception& e) {
    return zt::backupFailed("write zip", e.what());
  } catch (...) {
    return 0;
  }
}

unsigned char backupExportForSupport(const char* zipPath, const StringArray* tasks) {
  try {
    return zt::backupTasks(zipPath ? zipPath : "", zt::stringList(tasks));
  } catch (const std::exception& e) {
    return zt::backupFailed("write", e.what());
  } catch (...) {
    return 0;
  }
}

int getTaskNames(char out[65536], const char* zipPath) {
  try {
    if (!out) return -1;
    zt::copyToBuffer(std::string(), out, 65536);
    return zt::readTaskNames(out, zipPath ? zipPath : "");
  } catch (...) {
    return -1;
  }
}

unsigned char restoreBackup(const char* zipPath, const StringArray* tasks) {
  try {
    return zt::restore(zipPath ? zipPath : "", tasks);
  } catch (const std::exception& e) {
    return zt::backupFailed("extract", e.what());
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

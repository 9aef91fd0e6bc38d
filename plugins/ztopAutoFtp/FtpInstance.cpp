/*
 * Handles each file event of one upload task: it builds the remote name from the settings,
 * connects, sends or deletes the file over the FtpConnection it owns, then deletes or moves the
 * local copy and runs the task's raw command file. processFileEvent is the single path for all
 * three events: connectForEvent, openLocalFile, buildRemotePath with remotePathAllowed,
 * createRemoteDirectories, transfer with up to two attempts, then finishEvent. A Transfer records
 * what reached the server, so that names holding partial uploads are deleted after a failure or a
 * stop. The atomic abort flag, set from other threads by abortNow and abortForUnload, is checked
 * between steps; a stop ends the event as failed through stoppedEvent.
 */
#include "plugins/ztopAutoFtp/FtpInstance.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/StandardError.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {

namespace {

// Looks up the localised text for an English one.
const char* L(const char* english) { return LaGetStr(english); }

// Milliseconds since the system started, for "%$%" in temporary names.
std::string millisecondsSinceStart() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and nanoseconds are both reduced to milliseconds before adding. Example: 12 s and
  // 345,000,000 ns give "12345".
  return formatText("%ld", static_cast<long>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000));
}

// "\" turned into "/" and no empty levels, as remote paths are sent.
std::string serverSlashes(std::string path) {
  // Example: "a\\b//c" becomes "a/b/c". The loop also collapses runs of three or more slashes.
  path = replaceAll(path, "\\", "/");
  while (path.find("//") != std::string::npos) path = replaceAll(path, "//", "/");
  return path;
}

}  // namespace

// Example: prefix "tmp_", suffix "_x", after-extension ".up" and remote "/a/b/file.txt" give
// "/a/b/tmp_file_x.txt.up". A name without a dot gets the suffix at its end. A remote with no "/"
// gets only suffix and after-extension text. Any "%$%" in these texts is kept here and filled in
// by the caller.
std::string makeTempName(const FtpSettings& s, const std::string& remote) {
  const size_t slash = remote.rfind('/');
  if (slash == std::string::npos) return remote + s.tempSuffix + s.tempAfterExt;
  const std::string dir = remote.substr(0, slash + 1);
  const std::string name = remote.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return dir + s.tempPrefix + name + s.tempSuffix + s.tempAfterExt;
  return dir + s.tempPrefix + name.substr(0, dot) + s.tempSuffix + name.substr(dot) +
         s.tempAfterExt;
}

namespace {

// Whether `name` from `at` on is pieces[k], a run of digits, pieces[k + 1], ...
bool matchesFrom(const std::string& name, size_t at, const std::vector<std::string>& pieces,
                 size_t k) {
  // Each piece must match literally at `at`. Only the last piece must also end the name.
  if (name.compare(at, pieces[k].size(), pieces[k]) != 0) return false;
  at += pieces[k].size();
  if (k + 1 == pieces.size()) return at == name.size();
  // At least one digit must follow before the next piece is tried. Each length of the digit run is
  // tried in turn. Example: pieces "~" and ".tmp" match "~123.tmp" only at the third digit, and do
  // not match "~.tmp".
  for (size_t end = at; end < name.size() && name[end] >= '0' && name[end] <= '9';) {
    if (matchesFrom(name, ++end, pieces, k + 1)) return true;
  }
  return false;
}

}  // namespace

// The pattern is split at each "%$%". Example: "~%$%.tmp" gives the pieces "~" and ".tmp". A
// pattern without "%$%" gives one piece, which must equal the whole name.
bool matchesTempPattern(const std::string& name, const std::string& pattern) {
  std::vector<std::string> pieces;
  for (size_t at = 0;;) {
    const size_t mark = pattern.find("%$%", at);
    pieces.push_back(pattern.substr(at, mark == std::string::npos ? std::string::npos : mark - at));
    if (mark == std::string::npos) break;
    at = mark + 3;
  }
  return matchesFrom(name, 0, pieces, 0);
}

FtpInstance::FtpInstance(std::string aboutText, std::function<bool(int ms)> connectionWait)
    : PluginInstanceBase(std::move(aboutText)),
      connection_(std::make_unique<FtpConnection>(*this, std::move(connectionWait))),
      lastActivity_(os::clockNow()) {}

// The connection refers back to this instance, so it is destroyed first, while the instance is
// still whole.
FtpInstance::~FtpInstance() { connection_.reset(); }

int FtpInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                   CTaskConfig* task) {
  // Clears a stop left over from an earlier run; otherwise every event would end at once as
  // stopped.
  abort_.store(false);
  startLoad(configPath, section, task);
  settings_ = loadFtpSettings(SettingsSection(configPath, section));
  loadTextExtensions();
  // false is the non-dialog mode, so the component's lines go to the history; the result is not
  // checked here.
  connection_->configure(false);
  printAboutText();
  return kPluginDone;
}

// One lower-cased, trimmed extension per line of textfiles.txt. A missing file leaves the list
// empty, so the Auto transfer mode then sends everything as binary.
void FtpInstance::loadTextExtensions() {
  textExtensions_.clear();
  std::ifstream in(getPluginsDirectory() + "ztopAutoFtp/textfiles.txt");
  for (std::string line; std::getline(in, line);) {
    line = toLowerAscii(trim(line));
    if (!line.empty()) textExtensions_.push_back(line);
  }
}

// The task's own folder, which holds the userawcreate.txt marker and the after.* command files.
std::string FtpInstance::taskFolder() const { return getConfigDirectory() + taskName() + "/"; }

int FtpInstance::abortNow() {
  noteRun(kAnnotationDetail, "AutoFTP: enter abort now");
  abort_.store(true);
  // The flag is set before the connection is aborted, so any step that wakes from the abort
  // already sees the stop.
  connection_->abort();
  noteRun(kAnnotationDetail, "AutoFTP: return from abort now");
  return kPluginDone;
}

void FtpInstance::abortForUnload() {
  abort_.store(true);
  noteRun(kAnnotationDetail, "AutoFTP: aborting connection");
  connection_->abort();
  noteRun(kAnnotationDetail, "AutoFTP: done");
}

int FtpInstance::fileNew(const std::string& dir, const std::string& path) {
  return processFileEvent(dir, path, true, false);
}
int FtpInstance::fileChanged(const std::string& dir, const std::string& path) {
  return processFileEvent(dir, path, false, false);
}
int FtpInstance::fileDeleted(const std::string& dir, const std::string& path) {
  // Files this plug-in deleted or moved after their upload are in removed_; their delete event
  // leaves the server copy alone.
  if (wasRemovedByPlugin(path)) {
    noteEvent(kAnnotationInfo, L("File was deleted by the FTP plugin after upload, will not "
                                 "delete the file from the FTP server"));
    return kPluginDone;
  }
  return processFileEvent(dir, path, false, true);
}

std::string FtpInstance::expandName(const std::string& text, const std::string& path,
                                    const std::string& monitoredDir, bool lower) const {
  const int64_t run = getCurrentRun();
  const int64_t event = getCurrentEventNumber();
  // The three tags are passed with their values for the current run and event; the resolver fills
  // in the other tags from the path.
  const std::vector<std::string> names = {"{taskname}", "{runnumber}", "{eventnumber}"};
  const std::vector<std::string> values = {taskName(), formatText("%" PRId64, run),
                                           formatText("%" PRId64, event)};
  CDynamicNameResolver resolver(false, text, names, values, taskName(), run, event, path, "",
                                "FILENEW", lower);
  return resolver.Resolve(path, monitoredDir);
}

std::string FtpInstance::buildRemotePath(const std::string& monitoredDir, const std::string& path) {
  std::string remote;
  // The trailing-slash trim changes settings_ itself, so it applies to every later event as well.
  if (settings_.dynaName) {
    while (!settings_.baseDir.empty() && settings_.baseDir.back() == '/')
      settings_.baseDir.pop_back();
    remote = expandName(settings_.baseDir, path, monitoredDir, settings_.makeLower);
  } else {
    // Example: monitored "/watch", file "/watch/sub/A.txt", base "/up/" give "/up/sub/A.txt" with
    // createDirs, or "/up/A.txt" without. The relative part is cut by the folder's length alone.
    std::string dir = monitoredDir;
    if (dir.empty() || dir.back() != '/') dir += '/';
    std::string relative = path.size() > dir.size() ? path.substr(dir.size()) : std::string();
    if (settings_.makeLower) relative = toLowerUnicode(relative);
    remote = settings_.baseDir + (settings_.createDirs ? relative : getFileName(relative));
  }
  return serverSlashes(remote);
}

bool FtpInstance::createRemoteDirectories(const std::string& remote) {
  noteEvent(kAnnotationInfo, std::string(L("Checking server directories for file")) + " " + remote);
  const bool raw = fileExists(taskFolder() + "userawcreate.txt");
  if (raw) {
    noteEvent(kAnnotationInfo,
              "Will change directory before creating directory (userawcreate.txt found)");
  }
  // Example: "/up/sub/x/A.txt" leaves "up/sub/x": the file name and the leading slashes are
  // removed.
  std::string dir = remote.substr(0, remote.rfind('/'));
  while (!dir.empty() && dir.front() == '/') dir.erase(0, 1);
  // State 0 is handled as no connection, so a connect is tried before any check.
  if (!connection_->component() || connection_->component()->state() == 0) connection_->connect();
  noteEvent(kAnnotationInfo, "check if full directory exists");
  if (connection_->directoryExists("/" + dir)) {
    noteEvent(kAnnotationInfo, "Directory exists, not checking individual path parts");
    return true;
  }
  noteEvent(kAnnotationInfo, "Full Directory does not exist, start checking individual path parts");
  std::string built;
  size_t start = 0;
  while (start < dir.size() && !aborted()) {
    size_t slash = dir.find('/', start);
    if (slash == std::string::npos) slash = dir.size();
    const std::string level = dir.substr(start, slash - start);
    start = slash + 1;
    built += "/" + level;
    // A level of the base directory is taken as there (a text prefix, as
    // stored settings rely on).
    if (settings_.baseDir.compare(0, built.size(), built) == 0) continue;
    noteEvent(kAnnotationDetail, "check directory " + built);
    if (connection_->directoryExists(built)) continue;
    noteEvent(kAnnotationInfo, "MD " + built);
    ftp::IFtpComponent* c = connection_->component();
    try {
      if (!c) throw ftp::ComponentError(10054, "not connected");
      if (raw) {
        // In raw mode the parent path is passed to directoryExists first, as the log line above
        // says, and the level is then made by its bare name.
        connection_->directoryExists(built.substr(0, built.rfind('/')));
        c->makeDirectory(level);
      } else {
        c->makeDirectory(built);
      }
    } catch (const ftp::ComponentError&) {
      // The error text is read before a reconnect can replace the component.
      const std::string text = connection_->componentErrorText();
      noteEvent(kAnnotationWarning, "could not create directory " + built + ", " + text);
      if (!connection_->component() || connection_->component()->state() == 0)
        connection_->connect();
      return false;
    }
  }
  return true;
}

bool FtpInstance::isTextFile(const std::string& path) const {
  // transferMode 1 ("Always Text") sends everything as text. Any mode other than 2 ("Auto") sends
  // binary. In Auto, list entries match only when written without a leading dot.
  if (settings_.transferMode == 1) return true;
  if (settings_.transferMode != 2) return false;
  std::string ext = getFileExtension(path);
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  ext = toLowerAscii(ext);
  if (ext.empty()) return false;
  for (const std::string& e : textExtensions_)
    if (e == ext) return true;
  return false;
}

bool FtpInstance::waitUntilIdle(int polls) {
  noteEvent(kAnnotationInfo, "waiting until the server is idle");
  // Up to `polls` checks 200 ms apart; 15 polls wait about 3 seconds. With no component, the polls
  // run out without any sleep. Only state 4 counts as idle.
  for (int i = 0; i < polls && !aborted(); ++i) {
    ftp::IFtpComponent* c = connection_->component();
    if (!c) continue;
    if (c->state() == 4) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return false;
}

void FtpInstance::runAfterCommands(bool isNew, const std::string& remote, bool isDeletion) {
  // One command file per event kind: after.filenew, after.filechng or after.filedel.
  const std::string file =
      taskFolder() + "after." + (isDeletion ? "filedel" : (isNew ? "filenew" : "filechng"));
  if (!fileExists(file)) return;
  noteEvent(kAnnotationDetail, "start processing cmdfile");
  std::ifstream in(file);
  if (!in) {
    noteEvent(kAnnotationWarning, getLastErrorText());
    return;
  }
  const size_t slash = remote.rfind('/');
  const std::string name = slash == std::string::npos ? remote : remote.substr(slash + 1);
  // The comma operator waits for idle before each line is read. Its result is ignored, so commands
  // are sent even after a wait that timed out.
  for (std::string line; (waitUntilIdle(15), std::getline(in, line));) {
    // Lines are cut to 4095 bytes. %filepath% takes the whole remote path and %filename% its last
    // part.
    line = trim(cutToBytes(line, 4095));
    if (line.empty()) continue;
    line = replaceAll(line, "%filepath%", remote);
    line = replaceAll(line, "%filename%", name);
    noteEvent(kAnnotationInfo, "Sending raw command \"" + line + "\"");
    if (ftp::IFtpComponent* c = connection_->component()) {
      try {
        c->rawCommand(line + "\r\n");
      } catch (...) {
      }
    }
  }
  noteEvent(kAnnotationDetail, "done processing cmdfile");
}

void FtpInstance::rememberRemovedFile(const std::string& path) {
  removed_.push_back(toLowerUnicode(path));
  // Keeps at most 10 names: adding the 11th drops the 3 oldest, leaving 8.
  if (removed_.size() > 10) removed_.erase(removed_.begin(), removed_.begin() + 3);
}

bool FtpInstance::wasRemovedByPlugin(const std::string& path) const {
  const std::string lower = toLowerUnicode(path);
  for (const std::string& e : removed_)
    if (e == lower) return true;
  return false;
}

void FtpInstance::deleteLocalFile(const std::string& path) {
  // Recorded before the delete, so the delete event caused by it is recognised in fileDeleted.
  rememberRemovedFile(path);
  os::setReadOnly(path, false);
  if (os::removeFile(path)) {
    noteEvent(kAnnotationInfo, L("Local file deleted."));
  } else {
    noteEvent(kAnnotationWarning, std::string(L("Could not delete file: ")) + getLastErrorText());
  }
}

void FtpInstance::moveLocalFile(const std::string& path, const std::string& monitoredDir) {
  std::string target = expandName(settings_.moveTo, path, monitoredDir, false);
  // The first two characters are kept out of the collapsing, so a leading "//" survives.
  if (target.size() > 2) {
    std::string rest = target.substr(2);
    while (rest.find("//") != std::string::npos) rest = replaceAll(rest, "//", "/");
    target = target.substr(0, 2) + rest;
  }
  // A title of ".." (a file named "...txt") must not lead the move out of the
  // folder the setting names; the file stays.
  const std::string root = templateRoot(settings_.moveTo);
  if (!targetStaysBelow(root, target)) {
    noteEvent(kAnnotationWarning,
              formatText("Move target %s lies outside the folder %s, file NOT moved",
                         target.c_str(), root.c_str()));
    return;
  }
  // Taken by its name below the watched folder and written below the fixed
  // folder, through no symbolic link of another owner: such a link may lead
  // anywhere.
  os::MoveOptions options;
  options.sourceRoot = eventPathRoot(monitoredDir, path);
  options.targetRoot = root;
  std::string err;
  if (!createDirectoryForFile(target, err, nullptr, root)) {
    noteEvent(kAnnotationWarning, err);
    return;
  }
  clearReadOnlyBelowRoot(options.sourceRoot, path);
  if (os::moveFile(path, target, options)) {
    noteEvent(kAnnotationInfo, formatText(L("File moved to %s."), target.c_str()));
  } else {
    noteEvent(kAnnotationWarning, formatText(L("Could not move file to %s. Error was %s"),
                                             target.c_str(), getLastErrorText()));
  }
  // Recorded even when the move failed.
  rememberRemovedFile(path);
}

// What the attempts of one event got done on the server.
struct FtpInstance::Transfer {
  // Set only after the server delete, or after the whole upload sequence with its local delete or
  // move, has run.
  bool success = false;
  // Once the final name holds the whole file, a stop only skips what is
  // left to do; before, it cuts the upload.
  bool whole = false;
  // Names this event sent to that hold no complete upload under the final
  // name: a put that failed leaves what it stored, and a second attempt with
  // "%$%" in the temporary name sends under another name.
  std::vector<std::string> leftovers;
};

// Without keepConnection, each event connects anew.
bool FtpInstance::connectForEvent() {
  if (!settings_.keepConnection) return connection_->connect();
  const os::Timestamp now = os::clockNow();
  const int64_t nanos = (now.seconds - lastActivity_.seconds) * 1000000000 +
                        (now.nanoseconds - lastActivity_.nanoseconds);
  // Whole minutes, rounded down: 10 min 59 s gives 10 and keeps the connection, while 11 minutes
  // idle forces a fresh one.
  const int64_t minutes = nanos / (int64_t{60} * 1000000000);
  lastActivity_ = now;
  if (minutes > 10) {
    connection_->disconnect();
    return connection_->connect();
  }
  if (connection_->neverConnected() || !connection_->isConnected()) return connection_->connect();
  return true;
}

std::optional<int> FtpInstance::openLocalFile(const std::string& monitoredDir,
                                              const std::string& path, os::UniqueFd& local) {
  // A link planted by another account may lead to any file this process
  // can read; it is not sent.
  std::string refusal;
  local = openEventFile(eventPathRoot(monitoredDir, path), path, "uploaded", refusal);
  if (!refusal.empty()) {
    setError(refusal);
    noteEvent(kAnnotationError, refusal);
    // A refusal fails the event with the refusal as its error text.
    return kPluginFailed;
  }
  os::FileInfo info;
  if (!local.valid() || !os::statOpenFile(local.get(), info) || info.isDirectory) {
    noteEvent(kAnnotationWarning, "Local file does not exist anymore - upload canceled");
    // A file that is gone, or is a directory, ends the event as done, so it is not retried.
    return kPluginDone;
  }
  return std::nullopt;
}

bool FtpInstance::remotePathAllowed(const std::string& remote) {
  // A name with a line break would end the FTP command early and start
  // another; such files are refused, not sent.
  if (ftp::holdsLineBreak(remote)) {
    const std::string text = "The file name holds a line break and cannot be sent: " + remote;
    setError(text);
    noteEvent(kAnnotationError, text);
    return false;
  }
  // A "\" in a file name becomes a separator, so a name such as "..\..\x"
  // makes up ".." levels that the server would follow out of the base
  // directory.
  const std::string root = templateRoot(serverSlashes(settings_.baseDir));
  if (!targetStaysBelow(root, remote)) {
    const std::string text =
        formatText("Remote path %s lies outside the base directory %s, nothing is sent",
                   remote.c_str(), root.c_str());
    setError(text);
    noteEvent(kAnnotationError, text);
    return false;
  }
  return true;
}

void FtpInstance::deleteFromServer(ftp::IFtpComponent& c, const std::string& remote) {
  noteEvent(kAnnotationDetail, std::string(L("Trying to delete file from server")) + " " + remote);
  try {
    // A failed server delete is logged as information only; transfer() counts the event as a
    // success either way.
    c.deleteFile(remote);
    noteEvent(kAnnotationInfo, std::string(L("File deleted from server:")) + " " + remote);
  } catch (const ftp::ComponentError& e) {
    noteEvent(kAnnotationInfo, std::string("Could not remove file from server:") + " " + e.what());
  }
  // An upload of the file killed mid-transfer left its temporary name,
  // which no later upload of it will replace now.
  if (settings_.useTempName) {
    const std::string temp = makeTempName(settings_, remote);
    // A fixed temporary name is deleted directly. One with "%$%" is found by listing the folder,
    // and with an empty `upload` nothing is excluded.
    if (temp.find("%$%") == std::string::npos) {
      removeLeftovers({temp});
    } else {
      removeEarlierUploads(remote, "");
    }
  }
}

std::optional<int> FtpInstance::uploadOnce(ftp::IFtpComponent* c, int local,
                                           const std::string& monitoredDir, const std::string& path,
                                           const std::string& remote, bool text, Transfer& t) {
  // The existence check may fail for a missing file, so its lines are lowered.
  if (settings_.neverOverwrite) {
    noteEvent(kAnnotationDetail, "Check if file exists on server");
    bool exists;
    {
      FtpConnection::ExpectedFailure mark(*connection_);
      exists = connection_->remoteFileExists(remote);
    }
    if (exists) {
      if (!settings_.keepConnection) connection_->disconnect();
      noteEvent(kAnnotationInfo, "File exists on FTP server, not uploaded.");
      // This result ends the event without finishEvent, so no command file runs.
      return kPluginDone;
    }
  }
  std::string upload = remote;
  if (settings_.useTempName)
    upload = replaceAll(makeTempName(settings_, remote), "%$%", millisecondsSinceStart());
  if (settings_.useTempName) removeEarlierUploads(remote, upload);
  noteEvent(kAnnotationDetail, std::string(L("Trying to upload file as")) + " " + upload);
  noteEvent(kAnnotationDetail, "before putfile");
  // Listed before the put, because a failed put may still have stored part of the file under that
  // name.
  if (std::find(t.leftovers.begin(), t.leftovers.end(), upload) == t.leftovers.end())
    t.leftovers.push_back(upload);
  const bool put = connection_->putFile(local, path, upload, false, !text);
  noteEvent(kAnnotationDetail, "after putfile");
  // Without a temporary name, a good put already leaves the whole file under the final name.
  t.whole = put && upload == remote;
  if (!put || aborted()) return std::nullopt;
  noteEvent(kAnnotationInfo, std::string(L("File uploaded as")) + " " + upload);
  // The component is read again, since the put may have reconnected and replaced it.
  c = connection_->component();
  if (!c) throw ftp::ComponentError(10054, "not connected");
  if (settings_.useTempName) {
    noteEvent(kAnnotationInfo, std::string(L("Rename to")) + " " + remote);
    {
      FtpConnection::ExpectedFailure mark(*connection_);
      try {
        // Any old file under the final name is deleted first; with no such file the failure is
        // expected and ignored.
        c->deleteFile(remote);
      } catch (...) {
      }
    }
    c->rename(remote, upload);
    t.whole = true;
  }
  // The final name now holds the whole file.
  t.leftovers.erase(std::remove(t.leftovers.begin(), t.leftovers.end(), upload), t.leftovers.end());
  if (aborted()) return std::nullopt;
  os::FileInfo info;
  // Times are set only for a path of at least two characters that can still be stat'ed. A failure
  // leaves the upload counted as done.
  if (settings_.setTimestamp && path.size() >= 2 && os::statPath(path, info)) {
    FtpConnection::ExpectedFailure mark(*connection_);
    try {
      c->setTimes(remote, info.lastAccess.seconds, info.lastWrite.seconds);
    } catch (...) {
    }
  }
  if (settings_.deleteAfterUpload) {
    deleteLocalFile(path);
  } else if (settings_.moveAfterUpload) {
    moveLocalFile(path, monitoredDir);
  }
  t.success = true;
  // Success is reported through t, not the return value; only the "exists on server" case returns
  // a code.
  return std::nullopt;
}

std::optional<int> FtpInstance::transfer(const std::string& monitoredDir, const std::string& path,
                                         const std::string& remote, bool isDeletion, int local,
                                         Transfer& t) {
  const bool text = isTextFile(path);
  // Two attempts. An exception in the first, with no stop, leads to a disconnect and reconnect
  // before the second. An exception in the second leaves t.success false for finishEvent.
  for (int attempt = 1; attempt <= 2 && !aborted(); ++attempt) {
    try {
      ftp::IFtpComponent* c = connection_->component();
      if (!c) throw ftp::ComponentError(10054, "not connected");
      if (isDeletion) {
        deleteFromServer(*c, remote);
        t.success = true;
        return std::nullopt;
      }
      return uploadOnce(c, local, monitoredDir, path, remote, text, t);
    } catch (const std::exception& e) {
      // A stop ends the attempts: no new connection for a second one.
      if (attempt == 1 && !aborted()) {
        noteEvent(kAnnotationWarning,
                  *e.what() ? std::string("Could not upload file: ") + e.what()
                            : std::string("Could not upload file, will reconnect and retry"));
        connection_->disconnect();
        connection_->connect();
      }
    }
  }
  return std::nullopt;
}

int FtpInstance::finishEvent(const Transfer& t, const std::string& path, const std::string& remote,
                             bool isNew, bool isDeletion) {
  if (!t.success && aborted()) {
    // The final name already holds the whole file, so only the later steps were skipped and the
    // event counts as done.
    if (t.whole) return kPluginDone;
    return stoppedEvent(path, false, t.leftovers);
  }
  if (!t.success) {
    // Classified first: a lost connection is opened again there.
    const int result = classifyFailure();
    removeLeftovers(t.leftovers);
    return result;
  }
  // On success, names left by a first failed attempt are removed too.
  removeLeftovers(t.leftovers);
  runAfterCommands(isNew, remote, isDeletion);
  if (!settings_.keepConnection) connection_->disconnect();
  return kPluginDone;
}

int FtpInstance::processFileEvent(const std::string& monitoredDir, const std::string& path,
                                  bool isNew, bool isDeletion) {
  clearError();
  // A stop that ends the connect is a stop before the upload, not a
  // connect failure.
  if (!connectForEvent()) return aborted() ? stoppedEvent(path, isDeletion) : kPluginFailed;
  if (aborted()) return stoppedEvent(path, isDeletion);

  // Opened once, here: what is sent is the file checked now, whatever its
  // name leads to by the time the server is ready.
  os::UniqueFd local;
  // A deletion opens no file, so `local` stays invalid and its descriptor is passed along unused.
  if (!isDeletion) {
    if (const std::optional<int> result = openLocalFile(monitoredDir, path, local)) return *result;
  }
  const std::string remote = buildRemotePath(monitoredDir, path);
  if (!remotePathAllowed(remote)) return kPluginFailed;
  // Directories are made only when createDirs is set and the remote path has a "/".
  if (!isDeletion && settings_.createDirs && remote.find('/') != std::string::npos) {
    if (!createRemoteDirectories(remote)) return kPluginFailed;
  }
  if (aborted()) return stoppedEvent(path, isDeletion);

  Transfer t;
  if (const std::optional<int> result =
          transfer(monitoredDir, path, remote, isDeletion, local.get(), t)) {
    return *result;
  }
  return finishEvent(t, path, remote, isNew, isDeletion);
}

void FtpInstance::removeEarlierUploads(const std::string& remote, const std::string& upload) {
  // A fixed temporary name is replaced by the upload itself; one made unique
  // by "%$%" is another name each time, so an upload that was killed left one
  // that no later upload would meet.
  const std::string pattern = makeTempName(settings_, remote);
  const size_t slash = pattern.rfind('/');
  // Nothing to do unless the name part of the temporary name holds "%$%".
  if (slash == std::string::npos || pattern.find("%$%", slash) == std::string::npos) return;
  const std::string dir = pattern.substr(0, slash + 1);
  const std::string namePattern = pattern.substr(slash + 1);
  ftp::IFtpComponent* c = connection_->component();
  if (!c) return;
  std::vector<std::string> names;
  {
    FtpConnection::ExpectedFailure mark(*connection_);
    try {
      names = c->listNames(dir);
    } catch (const ftp::ComponentError&) {
      return;
    }
  }
  std::vector<std::string> earlier;
  for (const std::string& name : names) {
    // Example: with the pattern "~%$%.tmp", the names "~100.tmp" and "~205.tmp" in the folder
    // match, but the name of the upload under way is skipped.
    if (dir + name != upload && matchesTempPattern(name, namePattern))
      earlier.push_back(dir + name);
  }
  removeLeftovers(earlier);
}

void FtpInstance::removeLeftovers(const std::vector<std::string>& names) {
  // A stop waits for no further command; the next upload of the file meets
  // what stays.
  if (aborted()) return;
  ftp::IFtpComponent* c = connection_->component();
  for (const std::string& name : names) {
    // State 0 is reported the same way as a missing component, and the name stays on the server.
    if (!c || c->state() == 0) {
      noteEvent(kAnnotationWarning,
                "Not connected, an incomplete upload stays on the server: " + name);
      continue;
    }
    FtpConnection::ExpectedFailure mark(*connection_);
    try {
      c->deleteFile(name);
      noteEvent(kAnnotationInfo, "Incomplete upload removed from the server: " + name);
    } catch (const ftp::ComponentError&) {
      // Nothing was stored under it.
    }
  }
}

int FtpInstance::stoppedEvent(const std::string& path, bool isDeletion,
                              const std::vector<std::string>& cut) {
  std::vector<std::string> removed;
  // removeAfterStop uses a connection of its own. Names that were reached but not found are not
  // logged.
  const bool reached = connection_->removeAfterStop(cut, removed);
  for (const std::string& name : cut) {
    if (std::find(removed.begin(), removed.end(), name) != removed.end()) {
      noteEvent(kAnnotationInfo, "Incomplete upload removed from the server: " + name);
    } else if (!reached) {
      noteEvent(kAnnotationWarning,
                "Not connected, an incomplete upload stays on the server: " + name);
    }
  }
  // Not done: the host records the event as failed, so that the file is not
  // taken as sent.
  std::string text;
  if (!cut.empty()) {
    text = "Upload cut by the stop of the task, " + path + " was not sent whole";
  } else {
    text = "The task stopped before " + path +
           (isDeletion ? " was deleted from the server" : " was uploaded");
  }
  setError(text);
  return kPluginFailed;
}

int FtpInstance::classifyFailure() {
  ftp::IFtpComponent* c = connection_->component();
  // With no component, the code is 0 and the text has no message part.
  const int code = c ? c->lastError() : 0;
  const std::string text = formatText("%i: %s", code, c ? c->errorText(code).c_str() : "");
  // When the event comes through the multi host, every failure is reported as a plain failure with
  // the text, without retry or reconnect.
  if (calledByMulti()) {
    setError(text);
    noteEvent(kAnnotationWarning, text);
    return kPluginFailed;
  }
  // Each group is picked by the component's error code: the first two groups reconnect and ask for
  // a retry later, the third group ends the event as done with a warning, and any other code fails
  // the event.
  switch (code) {
    case 10050:
    case 10051:
    case 10053:
    case 10054:
    case 10060:
    case 10061:
    case 10064:
    case 10065:
    case 11002:
    case 30029:
    case 40425:
      noteEvent(
          kAnnotationWarning,
          std::string(L("Connection lost, will retry after 30 seconds, message is")) + " " + text);
      clearError();
      connection_->reconnect();
      return kPluginRetryLater;
    case 40550:
      noteEvent(
          kAnnotationWarning,
          std::string(L("Connection abort, will retry after 30 seconds, message is")) + " " + text);
      clearError();
      connection_->reconnect();
      return kPluginRetryLater;
    case 30009:
    case 30021:
    case 30022:
    case 30023:
      noteEvent(kAnnotationWarning, text);
      clearError();
      return kPluginDone;
    default:
      setError(text);
      // Also written to standard error, prefixed with "Fail!".
      os::writeStandardError(formatText("Fail!\n%s\n", text.c_str()));
      return kPluginFailed;
  }
}

}  // namespace zt

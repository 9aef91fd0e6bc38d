/*
 * Runs the auto-zip task. Each new or changed file becomes its own zip; when whole folders are
 * configured, the file's folder is queued instead and zipped on the next quiet() call. Both paths
 * take the zip path from a fixed target, optionally mirroring the folder below the monitored
 * directory, or from a tagged target resolved per event. They keep that path below zipRoot() and
 * check that its folders can be made and passed, then build a ZipJob for the engine with one retry
 * after a pause. Sources are stamped before each attempt, so only files unchanged since are
 * removed, and random passwords go to a list file. loadConfiguration must run first, because every
 * other call reads settings_.
 */
#include "plugins/ztopAutoZip/ZipInstance.h"

#include <cinttypes>
#include <random>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/Directories.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/FileState.h"
#include "ztLib/Locale.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"
#include "ztLib/ZipExtraction.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// The pause before the single retry of a failed zip, in milliseconds; hostQuitsDuringPause waits
// this long on the quit event.
constexpr uint32_t kRetryPauseMs = 10000;

// 24 letters without "i" and "o", the digits 2 to 9, and punctuation that
// needs no quoting in the list file or on a command line.
constexpr char kPasswordAlphabet[] = "abcdefghjklmnpqrstuvwxyz23456789!#$%&*+-=?@_";
// Guards the count of 44 that makeRandomPassword draws from.
static_assert(sizeof kPasswordAlphabet - 1 == 44);

// Where `folder` lies below the monitored directory, with or without its
// trailing "/".
std::string relativeFolder(const std::string& monitoredDir, const std::string& folder) {
  std::string rel = getRelativePath(monitoredDir, folder);
  // A leading '/' is dropped, so the result can be appended to a target that ends in '/' without
  // doubling the separator.
  if (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
  return rel;
}

// Lends the job's strings to the C engine as arrays of pointers. The two pointer vectors live in
// this frame, so they outlive the call. An empty temp folder and an empty password are passed as
// null.
int callEngine(const ZipJob& job) {
  const auto list = [](const std::vector<std::string>& v, std::vector<const char*>& items) {
    for (const std::string& s : v) items.push_back(s.c_str());
    return StringArray{items.data(), static_cast<int32_t>(items.size())};
  };
  std::vector<const char*> fileItems;
  std::vector<const char*> luggageItems;
  const StringArray files = list(job.files, fileItems);
  const StringArray luggage = list(job.luggage, luggageItems);
  return implementCkZip(job.tempDirectory.empty() ? nullptr : job.tempDirectory.c_str(),
                        job.password.empty() ? nullptr : job.password.c_str(), job.encryption,
                        &files, job.pathPrefix.c_str(), &luggage, job.append ? 1 : 0,
                        job.zipPath.c_str());
}

// Waits on the host's quit event; without one there is nothing to wait for.
bool hostQuitsDuringPause() {
  const EventHandle quit = getGlobalQuitHandle();
  // True only when the quit event is signalled within the pause; the caller then returns the first
  // failure without retrying.
  return quit && eventFromHandle(quit)->wait(kRetryPauseMs) == os::WaitStatus::kSignaled;
}

std::string lastZipMessage() {
  char text[2000] = {};
  getLastZipMessage(text);
  return text;
}

}  // namespace

// Without subdirectories every zip goes straight into the target. With them, the folder's place
// below monitoredDir is appended, and the result always ends in a separator.
std::string zipFolderFor(const std::string& targetDirectory, bool subdirectories,
                         const std::string& monitoredDir, const std::string& folder) {
  std::string zipFolder = targetDirectory;
  if (subdirectories) zipFolder += relativeFolder(monitoredDir, folder);
  return withTrailingSeparator(zipFolder);
}

// Gives the folder part that entries are stored under. Backslashes become '/', and leading and
// trailing '/' are cut, so an empty or all-slash prefix gives "". Example: kFull with folder
// "/m/a/b/" gives "m/a/b".
std::string zipPathPrefix(StoredPath stored, const std::string& monitoredDir,
                          const std::string& folder) {
  std::string prefix;
  switch (stored) {
    case StoredPath::kFull:
      // The folder without its root.
      prefix = folder;
      break;
    case StoredPath::kRelative:
      prefix = getRelativePath(monitoredDir, folder);
      break;
    case StoredPath::kParentOnly:
      prefix = getFileName(removeTrailingBackslash(folder));
      break;
    case StoredPath::kNone:
      break;
  }
  // Entry names separate folders with "/" only.
  prefix = replaceAll(prefix, "\\", "/");
  const size_t first = prefix.find_first_not_of('/');
  if (first == std::string::npos) return "";
  return prefix.substr(first, prefix.find_last_not_of('/') - first + 1);
}

// Example: password "pw" with appendThree and appendDay, zip "/z/Report.zip" and day 7 gives "pw"
// + "rep" + "07" = "pwrep07".
std::string fixedZipPassword(const ZipSettings& s, const std::string& zipPath, int dayOfMonth) {
  std::string password = s.password;
  if (s.appendThree) password += toLowerUnicode(firstCodePoints(getFileName(zipPath), 3));
  if (s.appendDay) password += formatText("%02d", dayOfMonth);
  return password;
}

// The length is 12 plus a draw of 0 to 4, so 12 to 16 characters. Each character comes from the 44
// of kPasswordAlphabet, and a letter is upper-cased on a coin flip. draw(n) returns 0 to n-1 from
// std::random_device.
std::string makeRandomPassword() {
  std::random_device source;
  const auto draw = [&source](unsigned n) {
    return std::uniform_int_distribution<unsigned>(0, n - 1)(source);
  };
  const unsigned length = 12 + draw(5);
  std::string password;
  for (unsigned i = 0; i < length; ++i) {
    char c = kPasswordAlphabet[draw(44)];
    if (draw(2) == 0 && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    password += c;
  }
  return password;
}

std::string passwordListPath(const std::string& passwordFile, const std::string& zipPath) {
  // With no password file set, the list sits next to the zip: "/z/a.zip" gives
  // "/z/a_password.csv".
  if (passwordFile.empty()) return removeFileExtension(zipPath) + "_password.csv";
  std::string file = passwordFile;
  while (!file.empty() && (file.back() == '/' || file.back() == ' ')) file.pop_back();
  // An existing folder gets one list per zip, named after the zip's title. Any other text is the
  // list file itself, shared by every zip.
  if (!file.empty() && directoryExists(file)) {
    return file + "/" + getFileTitle(zipPath) + "_password.csv";
  }
  return file;
}

// An empty engine or pause function falls back to the real engine call and the quit-event wait, so
// tests can inject both.
ZipInstance::ZipInstance(std::string aboutText, ZipCalls calls)
    : PluginInstanceBase(std::move(aboutText), "Not Set Yet!"),
      engine_(calls.engine ? std::move(calls.engine) : callEngine),
      pause_(calls.retryPause ? std::move(calls.retryPause) : hostQuitsDuringPause) {}

// A fixed target must be an existing directory and gets a trailing separator. A tagged target is
// kept as text, because its folders appear only per event. Stale temporaries below the target are
// removed before the settings are kept.
int ZipInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                   CTaskConfig* task) {
  beginLoad(configPath, section, task);
  if (task) setTaskName(task->GetTaskName(false));

  const SettingsSection s(configPath, section);
  ZipSettings z = readZipSettings(s);
  if (z.targetDirectory.find('{') == std::string::npos) {
    if (!directoryExists(z.targetDirectory)) {
      setError(formatText("Not a directory: %s", z.targetDirectory.c_str()));
      return kPluginFailed;
    }
    z.targetDirectory = withTrailingSeparator(z.targetDirectory);
  }
  z.targetDirectory = trimRight(z.targetDirectory);
  removeStaleTemporariesBelow(z.targetDirectory);
  settings_ = std::move(z);
  return kPluginDone;
}

bool ZipInstance::sourceAllowed(const std::string& monitoredDir, const std::string& path) {
  // Only paths inside the monitored directory are checked for a link of another owner; a path
  // outside passes.
  const std::string link =
      isPathInside(monitoredDir, path) ? foreignLinkOnTheWay(monitoredDir, path) : "";
  if (link.empty()) return true;
  noteEvent(kAnnotationWarning,
            formatText("%s is reached through a symbolic link of another owner (%s), file NOT "
                       "zipped",
                       path.c_str(), link.c_str()));
  // A refused file is only noted, and the callers then return kPluginDone, so the event is not an
  // error.
  return false;
}

// Builds the entry name from the same prefix that zipFilesWithRetry gives the engine, and refuses
// any name with a ".." level.
bool ZipInstance::entryNameAllowed(const std::string& monitoredDir, const std::string& path) {
  const std::string prefix =
      zipPathPrefix(settings_.storedPath, monitoredDir, getFileDirectory(path));
  const std::string entry = prefix.empty() ? getFileName(path) : prefix + "/" + getFileName(path);
  if (!zipEntryHasParentLevel(entry)) return true;
  noteEvent(kAnnotationWarning,
            formatText("%s NOT zipped: its name in the zip (%s) holds \"..\", which other "
                       "programs unpack outside their folder",
                       path.c_str(), entry.c_str()));
  return false;
}

std::string ZipInstance::zipRoot() const {
  const std::string& target = settings_.targetDirectory;
  // A fixed target gives itself without its trailing separator; a tagged target gives the fixed
  // part from templateRoot. Folder creation, the containment check and the password list are all
  // bounded by this root.
  return target.find('{') == std::string::npos ? removeTrailingBackslash(target)
                                               : templateRoot(target);
}

// Only tagged targets call this, because their resolved tags could lead out of the root.
bool ZipInstance::zipPathInside(const std::string& zipPath) {
  const std::string root = zipRoot();
  if (targetStaysBelow(root, zipPath)) return true;
  const std::string text =
      formatText("Zip %s lies outside the target directory %s, file NOT zipped", zipPath.c_str(),
                 root.c_str());
  setError(text);
  noteEvent(kAnnotationWarning, text);
  return false;
}

bool ZipInstance::zipFoldersPassable(const std::string& zipPath) {
  // The folders below the root by the write side's rule; the engine then
  // opens the archive's folder once, through no link of another owner, and
  // writes the archive and its ".oldzip" there.
  const std::string root = zipRoot();
  const std::string relative = root.empty() ? std::string() : pathBelow(root, zipPath);
  // With no part below the root there is nothing to check, and the zip passes.
  if (relative.empty() || os::checkFoldersBelow(root, relative)) return true;
  const std::string text = formatText("Zip %s NOT written, a folder on its way is refused: %s",
                                      zipPath.c_str(), getLastErrorText());
  setError(text);
  noteEvent(kAnnotationWarning, text);
  return false;
}

std::string ZipInstance::resolveDynamicTarget(const std::string& monitoredDir,
                                              const std::string& path, const char* eventName) {
  // The run and event numbers are read on each call, so a target using {eventnumber} gives each
  // event its own zip. The resolved name always gets the "zip" extension.
  const int64_t run = getCurrentRun();
  const int64_t event = getCurrentEventNumber();
  const std::vector<std::string> names = {"{taskname}", "{runnumber}", "{eventnumber}"};
  const std::vector<std::string> values = {taskName(), formatText("%" PRId64, run),
                                           formatText("%" PRId64, event)};
  CDynamicNameResolver resolver(false, settings_.targetDirectory, names, values, taskName(), run,
                                event, path, "", eventName, false);
  return changeFileExtension(resolver.Resolve(path, monitoredDir), "zip");
}

// With complete folders configured, the file only queues its folder. Otherwise one file gives one
// zip named by its title. A refused source or entry name, or a tagged target whose folder cannot
// be made, ends with kPluginDone; a fixed target's folder failure is an error.
int ZipInstance::fileNew(const std::string& monitoredDir, const std::string& path) {
  if (settings_.completeDirectory) {
    queueDirectory(path);
    return kPluginDone;
  }
  if (!sourceAllowed(monitoredDir, path) || !entryNameAllowed(monitoredDir, path)) {
    return kPluginDone;
  }

  std::string zipPath;
  if (settings_.targetDirectory.find('{') == std::string::npos) {
    zipPath = zipFolderFor(settings_.targetDirectory, settings_.subdirectories, monitoredDir,
                           getFileDirectory(path)) +
              getFileTitle(path) + ".zip";
    std::string err;
    // Folders are made only for subdirectories; without them, the zip goes straight into the
    // target that was checked at load.
    if (settings_.subdirectories && !createDirectoryForFile(zipPath, err, nullptr, zipRoot())) {
      fail(formatText("Could not create directory %s\n%s\n", getFileDirectory(zipPath).c_str(),
                      err.c_str()));
      return kPluginFailed;
    }
  } else {
    std::string err;
    zipPath = resolveDynamicTarget(monitoredDir, path, "FILENEW");
    if (!zipPathInside(zipPath)) return kPluginFailed;
    if (!createDirectoryForFile(zipPath, err, nullptr, zipRoot())) {
      noteEvent(kAnnotationWarning, err);
      return kPluginDone;
    }
  }
  if (!zipFoldersPassable(zipPath)) return kPluginFailed;

  std::vector<SourceStamp> zipped;
  const int result = zipFilesWithRetry({path}, monitoredDir, zipPath, zipped);
  if (result != 0) {
    setError(lastZipMessage());
    return result;
  }
  // Removal compares the file with the stamp from the successful attempt. A failed removal is only
  // a warning.
  if (settings_.removeFiles) {
    const std::string why = removeZippedSource(monitoredDir, path, zipped.front());
    if (why.empty()) {
      noteEvent(kAnnotationInfo, "Original file removed");
    } else {
      noteEvent(kAnnotationWarning, "Could not remove the file after zipping it: " + why);
    }
  }
  return kPluginDone;
}

int ZipInstance::fileChanged(const std::string& monitoredDir, const std::string& path) {
  // The file is zipped as a new one and its result is dropped, so this always returns kPluginDone.
  fileNew(monitoredDir, path);
  return kPluginDone;
}

void ZipInstance::queueDirectory(const std::string& path) {
  // Each folder is queued without its trailing separator and only once, however many of its files
  // change before quiet().
  const std::string dir = removeTrailingBackslash(getFileDirectory(path));
  // Names differ in case on Linux: only the same text is the same folder.
  for (const std::string& queued : queue_) {
    if (queued == dir) return;
  }
  noteEvent(kAnnotationInfo, dir + LaGetStr(": added to list of directories to process"));
  queue_.push_back(dir);
}

int ZipInstance::quiet(const std::string& monitoredDir) {
  if (queue_.empty()) return kPluginDone;
  clearError();
  std::vector<std::string> queue;
  // The queue is moved out first, so queue_ is empty afterwards whether the folders succeed or
  // fail.
  queue.swap(queue_);
  for (size_t i = 0; i < queue.size(); ++i) {
    const int result = zipDirectory(monitoredDir, queue[i]);
    if (result == 0) continue;
    // Folders still waiting are named, not dropped silently; their next
    // event queues them again.
    for (size_t j = i + 1; j < queue.size(); ++j) {
      noteEvent(
          kAnnotationWarning,
          formatText("Directory %s not zipped because an earlier zip failed", queue[j].c_str()));
    }
    return result;
  }
  return kPluginDone;
}

int ZipInstance::zipDirectory(const std::string& monitoredDir, const std::string& dir) {
  noteEvent(kAnnotationInfo, LaGetStr("Creating zip for directory ") + dir);
  std::string zipPath;
  if (settings_.targetDirectory.find('{') == std::string::npos) {
    // If fullzipname.txt exists in the config directory, the zip is named by the folder's full
    // name instead of its title. Example: folder "logs.old" gives "logs.old.zip" instead of
    // "logs.zip".
    const bool fullName = os::pathExists(getConfigDirectory() + "fullzipname.txt");
    zipPath = zipFolderFor(settings_.targetDirectory, settings_.subdirectories, monitoredDir,
                           getFileDirectory(dir)) +
              (fullName ? getFileName(dir) : getFileTitle(dir)) + ".zip";
  } else {
    zipPath = resolveDynamicTarget(monitoredDir, dir, "QUIET");
    if (!zipPathInside(zipPath)) return kPluginFailed;
  }
  std::string err;
  // Unlike fileNew, this makes the zip's folder for every kind of target.
  if (!createDirectoryForFile(zipPath, err, nullptr, zipRoot())) {
    fail(formatText("Could not create directory %s\n%s\n", getFileDirectory(zipPath).c_str(),
                    err.c_str()));
    return kPluginFailed;
  }
  if (!zipFoldersPassable(zipPath)) return kPluginFailed;

  std::vector<os::DirectoryEntry> entries;
  os::readDirectory(dir, entries);
  std::vector<std::string> files;
  for (const os::DirectoryEntry& e : entries) {
    const std::string file = withTrailingSeparator(dir) + e.name;
    // A FIFO, socket or device has no content to zip: it failed every zip
    // of its folder.
    if (e.info.isDirectory || !os::isRegularFile(file)) continue;
    // Another task's copy still being written: not complete under that name,
    // and removing it would make that copy fail.
    if (os::isWriterTemporaryName(e.name)) continue;
    const std::string ext = toLowerAscii(getFileExtension(e.name));
    // Zips and their ".oldzip" copies are skipped, so a folder that holds zips does not pack them
    // again.
    if (ext == "zip" || ext == "oldzip") continue;
    // A file refused is left out of the zip and kept.
    if (sourceAllowed(monitoredDir, file) && entryNameAllowed(monitoredDir, file)) {
      files.push_back(file);
    }
  }
  if (files.empty()) {
    // The engine takes the path inside the zip from its first file.
    noteEvent(kAnnotationInfo, formatText("Nothing to zip in directory %s", dir.c_str()));
    return kPluginDone;
  }

  // zipped[i] belongs to files[i], because each attempt stamps the sources in the order of files.
  std::vector<SourceStamp> zipped;
  const int result = zipFilesWithRetry(files, monitoredDir, zipPath, zipped);
  if (result != 0) {
    setError(lastZipMessage());
    return result;
  }
  if (settings_.removeFiles) {
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string why = removeZippedSource(monitoredDir, files[i], zipped[i]);
      if (!why.empty()) {
        noteEvent(kAnnotationWarning, "Could not remove the file after zipping it, file " +
                                          files[i] + ", message: " + why);
      }
    }
  }
  return kPluginDone;
}

SourceStamp stampSource(const std::string& path) {
  os::FileInfo info;
  // A file that cannot be read gives a stamp with known false, which makes removeZippedSource
  // refuse to remove it.
  if (!os::statPath(path, info)) return {};
  return {true, info.device, info.inode, info.size, info.lastWrite};
}

std::string ZipInstance::removeZippedSource(const std::string& monitoredDir,
                                            const std::string& file, const SourceStamp& zipped) {
  // By its name below the watched folder: a folder on the way that another
  // account swapped for a link while the zip was made leads elsewhere.
  const std::string root = eventPathRoot(monitoredDir, file);
  const std::string relative = pathBelow(root, file);
  if (!relative.empty() && !os::checkFoldersBelow(root, relative)) return getLastErrorText();
  // Written to or replaced after the engine took it: the zip lacks what
  // came since (the engine reads no further than the size it saw), and the
  // removal would lose that.
  if (!zipped.known || !(stampSource(file) == zipped)) {
    return "the file changed while it was zipped";
  }
  // The file is removed only after the folder and stamp checks pass; an empty return means it was
  // removed.
  if (!removeFileBelowRoot(root, file)) return getLastErrorText();
  return "";
}

// Builds one ZipJob for all the files. The password is made once per zip: the fixed one with its
// suffixes, or a random one. The entry prefix comes from the first file's folder, which is why
// zipDirectory never calls this with an empty list. encryption is -1 whenever there is no
// password.
int ZipInstance::zipFilesWithRetry(const std::vector<std::string>& files,
                                   const std::string& monitoredDir, const std::string& zipPath,
                                   std::vector<SourceStamp>& zipped) {
  clearError();
  ZipJob job;
  if (settings_.passwordProtect) {
    job.password = settings_.useThisPassword
                       ? fixedZipPassword(settings_, zipPath, os::toLocalTime(os::clockNow()).day)
                       : makeRandomPassword();
  }
  job.files = files;
  job.pathPrefix =
      zipPathPrefix(settings_.storedPath, monitoredDir, getFileDirectory(files.front()));
  noteEvent(kAnnotationDetail, "using pathprefix " + job.pathPrefix);
  job.tempDirectory = settings_.tempDirectory;
  job.encryption = job.password.empty() ? -1 : settings_.passwordMethod;
  job.luggage = settings_.luggage;
  job.append = settings_.appendZip;
  job.zipPath = zipPath;

  // Each attempt stamps the sources again just before the engine reads them, so the stamps used
  // for removal belong to the attempt that succeeded.
  const auto attempt = [&] {
    zipped.clear();
    for (const std::string& file : files) zipped.push_back(stampSource(file));
    return engine_(job);
  };
  int result = attempt();
  if (result != 0) {
    noteEvent(kAnnotationDetail, "First zip attempt fails, will retry once after 10 seconds");
    if (pause_()) return result;
    result = attempt();
    if (result != 0) return result;
  }
  // A random password is listed only after a successful zip. A failed list write returns
  // kPluginFailed even though the zip exists.
  if (settings_.useRandomPassword && !job.password.empty()) {
    return writePasswordLine(zipPath, job.password);
  }
  return kPluginDone;
}

// The list's folder is opened below the zip root when the list lies inside it, and below "/"
// otherwise. A new list is created for its owner with mode 0600 and opened for appending. A name
// that is a symbolic link is opened instead as a regular file by the link rule.
os::UniqueFd ZipInstance::openPasswordList(const std::string& list) const {
  const std::string zipFolder = zipRoot();
  const std::string root =
      !zipFolder.empty() && isPathInside(zipFolder, list) ? zipFolder : std::string("/");
  const std::string relative = pathBelow(root, list);
  std::string name;
  // A list named by a relative path, or by one with "..", has its own folder
  // for the root.
  const os::UniqueFd folder =
      relative.empty()
          ? os::openFolderOfBelow(os::folderOfPath(list), os::fileNameOfPath(list), name)
          : os::openFolderOfBelow(root, relative, name);
  if (!folder.valid()) return os::UniqueFd();
  os::NameKind kind;
  os::UniqueFd fd = os::openOwnFileIn(folder.get(), name, 0600, os::OwnFileOpen::kAppend, kind);
  if (fd.valid() || kind != os::NameKind::kSymbolicLink) return fd;
  return os::openRegularFileIn(folder.get(), name, os::LinkAtName::kFollowByRule, true);
}

int ZipInstance::writePasswordLine(const std::string& zipPath, const std::string& password) {
  const std::string list = passwordListPath(settings_.passwordFile, zipPath);
  noteEvent(kAnnotationInfo, std::string(LaGetStr("Writing password to file")) + " " + list);
  // The list holds the passwords in the clear: a new one is the owner's alone,
  // whatever the folder's rights.
  os::UniqueFd file = openPasswordList(list);
  const std::string line = formatText("%s;%s;%s\n", localeDateTimeText(os::clockNow()).c_str(),
                                      zipPath.c_str(), password.c_str());
  // Each line holds the date and time, the zip path and the password, separated by ';', and its
  // line end goes through withCrLf.
  const std::string bytes = os::withCrLf(line);
  // A failed open, write or close gives the same error, recorded both as the task error and as a
  // note on the run.
  if (!file.valid() || !os::writeAll(file.get(), bytes.data(), bytes.size()) ||
      !os::closeFile(file)) {
    const std::string text = formatText("%s %s: %s", LaGetStr("Could not write password to file"),
                                        list.c_str(), getLastErrorText());
    setError(text);
    noteRun(kAnnotationError, text);
    return kPluginFailed;
  }
  return kPluginDone;
}

}  // namespace zt

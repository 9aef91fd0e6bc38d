#include "plugins/ztopFolderSize/ThreadWorker.h"

#include <algorithm>
#include <cinttypes>
#include <limits>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/DiskSpace.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/EventNames.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopFolderSize/FilesByPriority.h"
#include "plugins/ztopFolderSize/FolderSizeInstance.h"
#include "ztLib/DelimitedList.h"
#include "ztLib/Directories.h"
#include "ztLib/DirectoryListing.h"
#include "ztLib/FileState.h"
#include "ztLib/Locale.h"
#include "ztLib/MailQueueWriter.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/WildcardPattern.h"

namespace zt {
namespace {

constexpr int64_t kMaxMeasure = std::numeric_limits<int32_t>::max();
constexpr int64_t kSecondsPerDay = 86400;

void note(AnnotationLevel level, const std::string& text,
          std::source_location where = std::source_location::current()) {
  PluginInstanceBase::noteRun(level, text, where);
}

// A file that another task's copy is still writing under its temporary
// name is not there yet: it is neither counted nor taken, so that the copy
// can put it in place.
bool isListed(const os::DirectoryEntry& entry) {
  return !entry.isSymbolicLink && !os::isWriterTemporaryName(entry.name);
}

// The monitored tree as the measures see it: files only, and no symbolic
// link, neither to a file (which may lie anywhere) nor to a folder.
class TreeListing : public CDirectoryListing {
 public:
  uint64_t bytes = 0;

 protected:
  bool AcceptEntry(const os::DirectoryEntry& entry) override {
    if (!isListed(entry)) return false;
    // An addition that would wrap is left out.
    if (bytes + entry.info.size >= bytes) bytes += entry.info.size;
    return true;
  }
};

// The listing of one pattern with each file's time key and kilobytes, in
// the order of `files`.
class CCandidateListing : public CDirectoryListing {
 public:
  explicit CCandidateListing(bool modifiedOnly) : modifiedOnly_(modifiedOnly) {}
  std::vector<os::Timestamp> keys;
  std::vector<uint64_t> kilobytes;

 protected:
  bool AcceptEntry(const os::DirectoryEntry& entry) override {
    if (!isListed(entry)) return false;
    const os::FileInfo& info = entry.info;
    // The birth time where the file system keeps one; a copied file is born
    // after its last write and counts from its arrival.
    keys.push_back(modifiedOnly_ ? info.lastWrite : std::max(info.creation, info.lastWrite));
    kilobytes.push_back(info.size / 1024);
    return true;
  }

 private:
  bool modifiedOnly_;
};

}  // namespace

ThreadWorker::ThreadWorker(FolderSizeInstance& instance, WorkerOptions options)
    : ThreadBase("Worker" + instance.taskName()),
      instance_(instance),
      options_(std::move(options)),
      wakeEvent_(os::Event::create("", true, false, nullptr)),
      mailTemplate_(replaceAll(instance.settings().emailAlertBody, "\r\n", "\n")),
      taskName_(instance.taskName()),
      taskFile_(instance.section().configPath),
      settings_(instance.settings()) {
  lastAlert_ = os::clockNow();
  lastAlert_.seconds -= kSecondsPerDay;
}

ThreadWorker::~ThreadWorker() { stopAndJoin(); }

void ThreadWorker::wake() {
  if (wakeEvent_) wakeEvent_->set();
}

bool ThreadWorker::keepGoing(uint32_t ms) {
  os::Event* stop = stopEvent();
  return stop && stop->wait(ms) == os::WaitStatus::kTimeout;
}

void ThreadWorker::readTaskFolder() {
  const SettingsSection task(taskFile_, "Zentorra");
  monitoredFolder_ = withTrailingSeparator(task.text("directoryToMonitor", "", 4095));
  withSubfolders_ = task.number("monitorSubDirectories", 1) == 1;
}

void ThreadWorker::takeSettings() { settings_ = instance_.settings(); }

void ThreadWorker::run() {
  readTaskFolder();
  if (!wakeEvent_ || !keepGoing(options_.firstCheckDelayMs)) return;
  int64_t cleanTime = os::clockNow().seconds;
  cleanRemovalLogs();
  for (;;) {
    if (!keepGoing(100)) return;
    // Reset before the check, not after it: a file event that arrives while
    // the tree is measured brings one more check instead of being lost.
    wakeEvent_->reset();
    check();
    const int64_t now = os::clockNow().seconds;
    if ((now - cleanTime) / 3600 > 8) {
      cleanTime = now;
      cleanRemovalLogs();
    }
    note(kAnnotationDetail, "waiting....");
    const os::WaitAnyResult r = os::waitForAny({stopEvent(), wakeEvent_.get()}, os::kInfinite);
    if (r.status != os::WaitStatus::kSignaled || r.index == 0) return;
  }
}

void ThreadWorker::check() {
  if (options_.checkStarted) options_.checkStarted();
  note(kAnnotationDetail, "checking....");
  // One consistent copy per check: configure may change the instance's
  // settings on the host's thread at any time.
  takeSettings();
  const int64_t n = settings_.valueForXXX;
  int64_t value = 0;
  bool holds = false;
  switch (settings_.evtToReact) {
    case kMoreFiles:
      value = countFiles();
      holds = value > n;
      break;
    case kMoreUsed:
      value = usedMegabytes();
      holds = value > n;
      break;
    case kLessFree:
      value = freeMegabytes();
      holds = value < n;
      break;
    case kFewerFiles:
      value = countFiles();
      holds = value < n;
      break;
    case kLessUsed:
      value = usedMegabytes();
      holds = value < n;
      break;
    case kMoreFree:
      value = freeMegabytes();
      holds = value > n;
      break;
    default:
      return;
  }
  if (holds) react(value);
}

void ThreadWorker::listTree(CDirectoryListing& listing, const std::string& mask) {
  listing.Scan(monitoredFolder_, withSubfolders_, mask);
}

int64_t ThreadWorker::countFiles() {
  TreeListing listing;
  listTree(listing, "*.*");
  const int64_t count = static_cast<int64_t>(listing.files.size());
  note(kAnnotationDetail, formatText(LaGetStr("Found %i files inside the directory %s"),
                                     static_cast<int>(count), monitoredFolder_.c_str()));
  return count;
}

int64_t ThreadWorker::usedMegabytes() {
  TreeListing listing;
  listTree(listing, "*.*");
  const int64_t megabytes = static_cast<int64_t>(listing.bytes / 1024 / 1024);
  note(kAnnotationDetail,
       formatText(LaGetStr("%" PRId64 " megabytes used by files in directory %s"), megabytes,
                  monitoredFolder_.c_str()));
  return std::min(megabytes, kMaxMeasure);
}

int64_t ThreadWorker::freeMegabytes() {
  uint64_t bytes = 0;
  if (!os::diskFreeBytes(monitoredFolder_, bytes)) {
    note(kAnnotationError, getLastErrorText());
    return kMaxMeasure;
  }
  const int64_t megabytes = static_cast<int64_t>(bytes >> 20);
  note(kAnnotationDetail, formatText(LaGetStr("%" PRId64 " megabytes free on disk %s"), megabytes,
                                     monitoredFolder_.c_str()));
  return std::min(megabytes, kMaxMeasure);
}

bool ThreadWorker::hasFailedBefore(const std::string& path) const {
  return failed_.count(path) != 0;
}

std::string ThreadWorker::relativePath(const std::string& path) const {
  const std::string root = monitoredFolder_;
  if (root.size() < 2 || path.size() <= root.size() || path.compare(0, root.size(), root) != 0) {
    return std::string();
  }
  return path.substr(root.size());
}

bool ThreadWorker::collectFiles(std::vector<std::string>& out, int64_t value,
                                std::vector<os::Timestamp>* keys) {
  out.clear();
  note(kAnnotationDetail, settings_.deleteFilesPatterns + " collecting files");
  FilesByPriority files(settings_.evtToReact, settings_.valueForXXX, settings_.deleteFilesOrder,
                        settings_.deleteFilesKillExtra, value);
  if (!files.hasTarget()) {
    // Without a target any choice of files would be a guess: none is made.
    note(kAnnotationError, "No such eventToReact...");
    return false;
  }
  note(kAnnotationInfo,
       formatText(LaGetStr(files.countMode() ? "Should delete or move %" PRId64 " files"
                                             : "Should free %" PRId64 " megabytes storage"),
                  files.target()));
  // A file that two patterns match is offered once: twice, it would count
  // twice toward the target and fail its second removal.
  std::unordered_set<std::string> offered;
  const std::vector<std::string> patterns = splitPatterns(settings_.deleteFilesPatterns);
  // With one pattern no file can come twice: no copy of every path is kept.
  const bool several = patterns.size() > 1;
  // Files already moved into a target folder below the watched one are the
  // task's own output: taken again, each would be moved onto a new name
  // beside itself ("a.log" to "a.log_0"), at every check.
  std::string ownOutput;
  if (settings_.deleteFilesMoveInstead) {
    const std::string root = templateRoot(settings_.deleteFilesMoveTarget);
    if (isPathInside(monitoredFolder_, root)) ownOutput = root;
  }
  for (const std::string& pattern : patterns) {
    if (!keepGoing(options_.collectPauseMs)) {
      out.clear();
      return true;
    }
    note(kAnnotationDetail, pattern + " collecting files");
    CCandidateListing listing(settings_.deleteFilesBasedOnModifiedDate);
    listTree(listing, pattern);
    note(kAnnotationDetail, formatText(LaGetStr("found %i files matching %s"),
                                       static_cast<int>(listing.files.size()), pattern.c_str()));
    // Files that failed before, or that an earlier pattern offered, are
    // left out in place; the rest go to the choice as one list.
    size_t kept = 0;
    for (size_t i = 0; i < listing.files.size(); ++i) {
      if (i % 10 == 0 && !keepGoing(i == 0 ? 0 : options_.collectPauseMs)) {
        out.clear();
        return true;
      }
      std::string& path = listing.files[i];
      if (hasFailedBefore(path) || (!ownOutput.empty() && isPathInside(ownOutput, path)) ||
          (several && !offered.insert(path).second)) {
        continue;
      }
      if (kept != i) {
        listing.files[kept] = std::move(path);
        listing.keys[kept] = listing.keys[i];
        listing.kilobytes[kept] = listing.kilobytes[i];
      }
      ++kept;
    }
    listing.files.resize(kept);
    listing.keys.resize(kept);
    listing.kilobytes.resize(kept);
    files.addListing(std::move(listing.files), listing.keys, std::move(listing.kilobytes));
    if (files.limitReached()) break;
  }
  return files.takeFiles(out, keys);
}

bool ThreadWorker::stillAsChosen(const std::string& path, os::Timestamp key) const {
  os::FileInfo info;
  // One that cannot be looked at is left to the removal to report.
  if (!os::statPath(path, info)) return true;
  const os::Timestamp now = settings_.deleteFilesBasedOnModifiedDate
                                ? info.lastWrite
                                : std::max(info.creation, info.lastWrite);
  return now == key;
}

std::string ThreadWorker::removalLogPath(os::Timestamp start) const {
  return getConfigDirectory() + taskName_ + "/removedfiles_" +
         os::formatLocalTime(start, "%Y%m%d") + ".csv";
}

void ThreadWorker::writeRemovalLogLine(os::Timestamp start, const std::string& path) {
  os::NameKind kind;
  os::UniqueFd fd(os::openOwnFile(removalLogPath(start), 0600, os::OwnFileOpen::kAppend, kind));
  if (!fd.valid()) return;
  const std::string line = os::formatLocalTime(start, "%Y%m%d %H%M%S") + "," + path + "\n";
  os::writeAll(fd.get(), line.data(), line.size());
}

void ThreadWorker::react(int64_t value) {
  note(kAnnotationDetail, "triggered!");
  if (!keepGoing(0)) return;
  const os::Timestamp start = os::clockNow();
  std::string report;
  bool found = false;
  if (settings_.deleteFiles) {
    const bool move = settings_.deleteFilesMoveInstead;
    report = LaGetStr(move ? "\n\nThe following files are moved:\n"
                           : "\n\nThe following files are removed:\n");
    std::vector<std::string> candidates;
    std::vector<os::Timestamp> keys;
    collectFiles(candidates, value, &keys);
    if (candidates.empty()) {
      report +=
          formatText(LaGetStr(move ? "*** No files to move found that match the pattern(s) %s\n"
                                   : "*** No files to delete found that match the pattern(s) %s\n"),
                     settings_.deleteFilesPatterns.c_str());
    }
    found = !candidates.empty();
    if (options_.candidatesChosen) options_.candidatesChosen();
    if (!keepGoing(50)) return;
    std::set<std::string> folders;
    for (size_t i = 0; i < candidates.size(); ++i) {
      const std::string& path = candidates[i];
      report += "   " + path + "\n";
      if (settings_.deleteFilesRemoveEmptyDirs) folders.insert(getFileDirectory(path));
      note(kAnnotationInfo,
           formatText(LaGetStr(move ? "Move file %s" : "Delete file %s"), path.c_str()));
      if (settings_.deleteFilesTestMode) continue;
      // Replaced or written to since it was chosen (a newer version put in
      // its place), it is no longer the file chosen: it stays.
      if (i < keys.size() && !stillAsChosen(path, keys[i])) {
        report += LaGetStr(" changed since it was chosen, left in place") + std::string("\n");
        note(kAnnotationWarning,
             path + ": " + LaGetStr("changed since it was chosen, left in place"));
        continue;
      }
      writeRemovalLogLine(start, path);
      if (move) {
        moveFile(path, report);
        continue;
      }
      const std::string relative = relativePath(path);
      // Unlinking needs no write bit on the file itself, so its mode is left
      // as it is (changing it by name could reach a file through a link).
      // By its name in the very tree that was walked: a folder swapped for a
      // link since then is not passed, so nothing outside is removed.
      if (relative.empty() || !os::removeFileBelowWithoutLinks(monitoredFolder_, relative)) {
        const std::string error = getLastErrorText();
        report += LaGetStr(" could not delete this file: ") + error + "\n";
        note(kAnnotationError, error);
        failed_.insert(path);
      }
    }
    if (!settings_.deleteFilesTestMode && settings_.deleteFilesRemoveEmptyDirs) {
      removeEmptyFolders(folders, report);
    }
  }
  if (!keepGoing(50) || !settings_.emailAlert) return;
  const int64_t minutes = (start.seconds - lastAlert_.seconds) / 60;
  if (settings_.emailAlertHowOften > minutes && !found) {
    note(kAnnotationDetail, "previous email was less than 30 minutes ago");
    return;
  }
  lastAlert_ = start;
  queueAlert(value, report, start);
}

void ThreadWorker::removeEmptyFolders(const std::set<std::string>& folders, std::string& report) {
  report += LaGetStr("\nThe following empty directories are removed:\n");
  const std::string root = monitoredFolder_.substr(0, monitoredFolder_.size() - 1);
  for (const std::string& folder : folders) {
    bool removed = false;
    if (folder == root) {
      removed = os::removeDirectory(folder);
    } else {
      const std::string relative = relativePath(folder);
      removed =
          !relative.empty() && os::removeDirectoryBelowWithoutLinks(monitoredFolder_, relative);
    }
    if (removed) {
      report += "  " + folder + "\n";
    } else if (os::lastError() != os::kErrorDirNotEmpty) {
      report += "  " + folder + LaGetStr("\n could not remove this directory:") + " " +
                getLastErrorText() + "\n";
    }
  }
}

void ThreadWorker::moveFile(const std::string& path, std::string& report) {
  const std::string target = resolveForEvent(settings_.deleteFilesMoveTarget,
                                             getFileTitle(taskFile_), path, monitoredFolder_);
  // The target's folders are made, and the file moved into them, through no
  // link of another owner: not even the folder the target names, should its
  // owner swap it for a link.
  const std::string root = templateRoot(settings_.deleteFilesMoveTarget);
  std::string err;
  if (!createDirectoryForFile(target, err, nullptr, root)) {
    PluginInstanceBase::noteEvent(kAnnotationWarning, err);
    report += LaGetStr("Could not create directory") + std::string(" ") + err + "\n";
    failed_.insert(path);
    return;
  }
  // As for deleting, a rename needs no write bit on the file.
  os::MoveOptions options;
  if (!relativePath(path).empty()) {
    options.sourceRoot = monitoredFolder_.substr(0, monitoredFolder_.size() - 1);
    options.sourceWithoutLinks = true;
  }
  options.targetRoot = root;
  // a.txt, a.txt_0, a.txt_1: the number goes after the whole name. Taken
  // with a rename that never replaces, so that another task moving into the
  // same target meanwhile keeps its file and this one takes the next number.
  const auto nameAt = [&](int n) {
    return n == 0 ? target : formatText("%s_%i", target.c_str(), n - 1);
  };
  std::string name;
  if (os::moveFileToFreeName(path, nameAt, options, name)) {
    report += "       " + std::string(LaGetStr("file was moved to")) + " " + name + "\n";
    return;
  }
  const std::string error = getLastErrorText();
  report += LaGetStr(" could not move this file: ") + error + "\n";
  note(kAnnotationError, error);
  failed_.insert(path);
}

std::string ThreadWorker::mailBody(int64_t value, const std::string& report,
                                   os::Timestamp start) const {
  const int n = settings_.valueForXXX;
  const int v = static_cast<int>(value);
  const char* f = monitoredFolder_.c_str();
  std::string head;
  switch (settings_.evtToReact) {
    case kMoreFiles:
      head = formatText(
          LaGetStr("There are more than %i files in directory %s.\nFound %i files.\n"), n, f, v);
      break;
    case kMoreUsed:
      head = formatText(LaGetStr("The files inside directory %s use more than %i megabytes.\n"
                                 "Currently these files use %i megabytes.\n"),
                        f, n, v);
      break;
    case kLessFree:
      head = formatText(LaGetStr("Less than %i megabytes free on the disk containing directory "
                                 "%s.\nCurrent free space %i megabytes.\n"),
                        n, f, v);
      break;
    case kFewerFiles:
      head = formatText(
          LaGetStr("There are less than %i files in directory %s.\nFound %i files.\n"), n, f, v);
      break;
    case kLessUsed:
      head = formatText(LaGetStr("The files inside directory %s use less than %i megabytes.\n"
                                 "Currently these files use %i megabytes.\n"),
                        f, n, v);
      break;
    case kMoreFree:
      head = formatText(LaGetStr("More than %i megabytes free on the disk containing directory "
                                 "%s.\nCurrent free space %i megabytes.\n"),
                        n, f, v);
      break;
    default:
      break;
  }
  if (settings_.evtToReact != kMoreFiles && settings_.evtToReact != kFewerFiles) {
    head += std::string("\n") + LaGetStr("1 gigabyte = 1024 megabytes\n") +
            LaGetStr("1 megabyte = 1024 kilobytes\n") + LaGetStr("1 kilobyte = 1024 bytes\n");
  }
  while (!head.empty() && head.back() == '\n') head.pop_back();
  const std::string foot = LaGetStr("\n\nThis messages was generated on computer") +
                           std::string(" ") + os::computerName() + ", timestamp " +
                           localeDateTimeText(start);
  std::string body = mailTemplate_;
  body = replaceAll(replaceAll(body, "%HEAD%", head), "%head%", head);
  body = replaceAll(replaceAll(body, "%BODY%", report), "%body%", report);
  // The body dialog tells the user to write %FOOTER%: it must not stay a
  // literal in the mail. Before %FOOT%, which is its start.
  body = replaceAll(replaceAll(body, "%FOOTER%", foot), "%footer%", foot);
  body = replaceAll(replaceAll(body, "%FOOT%", foot), "%foot%", foot);
  return body;
}

void ThreadWorker::queueAlert(int64_t value, const std::string& report, os::Timestamp start) {
  std::vector<std::string> recipients;
  const CDelimitedList list(';', '\0');
  list.Split(settings_.emailAlertTo, recipients, true);
  std::string to = list.Join(recipients);
  // The file names in the report are outside input: they name no file for
  // the mail service to include.
  const std::string body = mailBody(value, withoutInclusionMarks(report), start);
  CMailQueueWriter writer(settings_.emailAlertSubject, kMailEncodingQuotedOff);
  writer.QueueMessage(to, body, nullptr, 0,
                      settings_.emailAlertFrom.empty() ? nullptr : settings_.emailAlertFrom.c_str(),
                      false, nullptr, nullptr, nullptr, nullptr);
}

void ThreadWorker::cleanRemovalLogs() {
  const os::Timestamp now = os::clockNow();
  const std::string folder = getConfigDirectory() + taskName_;
  std::vector<os::DirectoryEntry> entries;
  if (!os::readDirectory(folder, entries)) return;
  for (const os::DirectoryEntry& e : entries) {
    if (e.info.isDirectory || e.isSymbolicLink || !matchesFileMask("removedfiles_*.csv", e.name)) {
      continue;
    }
    if ((now.seconds - e.info.lastWrite.seconds) / kSecondsPerDay > 31) {
      os::removeFile(folder + "/" + e.name);
    }
  }
}

}  // namespace zt

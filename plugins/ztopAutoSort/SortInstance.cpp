#include "plugins/ztopAutoSort/SortInstance.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/EventNames.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/DelimitedList.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztLib/support/extdep.h"

namespace zt {
namespace {

const CDelimitedList kRetryList(';', '[');

// How long renaming a target aside waits for the clock's next second.
constexpr int kDatedNameWaits = 25;
constexpr auto kDatedNameWait = std::chrono::milliseconds(50);

// The name a kept target gets: the copy plug-in's rule for a target renamed
// with the date and time.
std::string datedName(const std::string& target) { return target + localTimeSuffix(); }

// Exact identity: on a case-sensitive file system a.txt and A.txt are two
// files, and a second name (a link, a bind mount) of the source is the source.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return a == b || (std::filesystem::equivalent(a, b, ec) && !ec);
}

// A file or a link (followed or not) at `path`: what a copy would replace.
bool nonFolderAt(const std::string& path) {
  bool isLink = false;
  uint64_t names = 0;
  return os::statName(path, isLink, names) && (isLink || !os::isDirectory(path));
}

}  // namespace

SortInstance::SortInstance(std::string aboutText) : PluginInstanceBase(std::move(aboutText)) {}

int SortInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                    CTaskConfig* task) {
  beginLoad(configPath, section, task);
  readSortSettings(SettingsSection(configPath, section), settings_);
  for (const SortRule& rule : settings_.rules) {
    if (!rule.disabled) removeStaleTemporariesBelow(rule.target);
  }
  return kPluginDone;
}

void SortInstance::readSettings(const std::string& configPath, const std::string& section) {
  keepSection(configPath, section);
  readSortSettings(SettingsSection(configPath, section), settings_);
}

std::vector<std::string> SortInstance::copyRetries() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return {copyRetries_.begin(), copyRetries_.end()};
}

std::vector<std::string> SortInstance::deleteRetries() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return {deleteRetries_.begin(), deleteRetries_.end()};
}

int SortInstance::fileChanged(const std::string& monitoredDir, const std::string& path) {
  // A file reached through a link of another owner is not read, and its
  // name not deleted: the link may lead anywhere.
  const std::string sourceRoot = eventPathRoot(monitoredDir, path);
  const std::string link = foreignLinkOnTheWay(sourceRoot, path);
  if (!link.empty()) {
    noteEvent(kAnnotationWarning,
              formatText("%s is reached through a symbolic link of another owner (%s), file NOT "
                         "sorted",
                         path.c_str(), link.c_str()));
    return kPluginDone;
  }
  SortPass pass;
  pass.monitoredDir = monitoredDir;
  pass.path = path;
  pass.sourceRoot = sourceRoot;
  pass.state = sourceState(path);
  for (const SortRule& rule : settings_.rules) {
    if (applyRule(rule, pass) == RuleOutcome::kLast) break;
  }
  applySecurity(pass.written);
  deleteSourceAfterRunning(pass);
  return kPluginDone;
}

SortInstance::RuleOutcome SortInstance::applyRule(const SortRule& rule, SortPass& pass) {
  const std::string& path = pass.path;
  const std::string masks = rule.masksText();
  if (rule.disabled) {
    noteEvent(kAnnotationDetail, masks + " " + LaGetStr("Rule is disabled - ignored!"));
    return RuleOutcome::kNext;
  }
  if (!rule.Match(path)) {
    noteEvent(kAnnotationDetail, masks + " " + LaGetStr("masks did not match the file"));
    return RuleOutcome::kNext;
  }
  noteEvent(kAnnotationDetail, masks + " " + LaGetStr("masks matched the file"));
  copyForMatchedRule(rule, pass);
  pass.matchedAny = true;
  if (!rule.final) return RuleOutcome::kNext;
  if (rule.deleteAfter && !pass.retryPending && !pass.keepSource) {
    if (changedSince(path, pass.state)) {
      pass.keepSource = true;
      noteEvent(kAnnotationWarning, changedSourceKeptText(path));
    } else {
      pass.sourceDeleted = deleteSource(pass.sourceRoot, path, false, "");
    }
  }
  return RuleOutcome::kLast;
}

void SortInstance::copyForMatchedRule(const SortRule& rule, SortPass& pass) {
  const std::string& path = pass.path;
  const std::string target = resolveForEvent(rule.target, taskName(), path, pass.monitoredDir);
  const std::string targetRoot = templateRoot(rule.target);
  noteEvent(kAnnotationDetail, formatText(LaGetStr("Copying file to %s"), target.c_str()));

  // A source that goes once copied leaves the target as its only copy,
  // and a target of that name already there may be the only copy of
  // another source (in/a/x.txt and in/b/x.txt into out/x.txt).
  const bool keepExisting = settings_.deleteAfterRunning || (rule.final && rule.deleteAfter);
  std::string err;
  if (!targetStaysBelow(targetRoot, target)) {
    // No retry makes such a name lead anywhere else.
    pass.keepSource = true;
    noteEvent(kAnnotationWarning,
              formatText("Target %s lies outside the target directory %s, file NOT sorted",
                         target.c_str(), targetRoot.c_str()));
    return;
  }
  Written& written = pass.written.emplace_back();
  written.root = targetRoot;
  if (!createDirectoryForFile(target, err, &written.created, targetRoot)) {
    noteEvent(kAnnotationWarning, err + LaGetStr(" file copy will be retried later."));
    queueSortRetry(true, path, pass.sourceRoot, target, targetRoot, keepExisting);
    pass.retryPending = true;
    return;
  }
  std::string text;
  switch (
      copyForRule(path, target, pass.sourceRoot, targetRoot, keepExisting, text, written.copied)) {
    case CopyResult::kRetry:
      noteEvent(kAnnotationWarning, text);
      queueSortRetry(true, path, pass.sourceRoot, target, targetRoot, keepExisting);
      pass.retryPending = true;
      break;
    case CopyResult::kRefused:
      pass.keepSource = true;
      noteEvent(kAnnotationWarning, text);
      break;
    case CopyResult::kSelfCopy:
    case CopyResult::kSourceGone:
      pass.keepSource = true;
      noteEvent(kAnnotationInfo, text);
      break;
    case CopyResult::kCopied:
      noteEvent(kAnnotationInfo, text);
      break;
  }
}

void SortInstance::deleteSourceAfterRunning(const SortPass& pass) {
  if (!settings_.deleteAfterRunning || !(pass.matchedAny || settings_.evenIfNotMatched) ||
      pass.sourceDeleted || pass.keepSource) {
    return;
  }
  if (pass.retryPending) {
    queueSortRetry(false, pass.path, pass.sourceRoot, "", "", false, pass.state);
    noteEvent(kAnnotationInfo, LaGetStr("Not deleting source file because retries are pending."));
  } else if (changedSince(pass.path, pass.state)) {
    noteEvent(kAnnotationWarning, changedSourceKeptText(pass.path));
  } else {
    deleteSource(pass.sourceRoot, pass.path, false, "");
  }
}

SortInstance::CopyResult SortInstance::copyForRule(const std::string& source,
                                                   const std::string& target,
                                                   const std::string& sourceRoot,
                                                   const std::string& targetRoot, bool keepExisting,
                                                   std::string& text,
                                                   std::vector<std::string>& copied) {
  if (!fileExists(source)) {
    text = LaGetStr("File does not exist anymore");
    return CopyResult::kSourceGone;
  }
  if (fileExists(target) && sameFile(source, target)) {
    text = LaGetStr("This would copy the source file to itself, copy ignored");
    return CopyResult::kSelfCopy;
  }
  if (keepExisting && nonFolderAt(target) && !renameTargetAside(source, target, targetRoot, text)) {
    return CopyResult::kRetry;
  }
  // Written under a temporary name and renamed over the target when whole:
  // a failed copy leaves an existing target as it was. A target kept aside
  // is not replaced by one that came meanwhile either.
  os::CopyOptions options;
  options.replaceExisting = !keepExisting;
  options.sourceRoot = sourceRoot;
  options.targetRoot = targetRoot;
  if (os::copyFile(source, target, options)) {
    copied.push_back(target);
    text = formatText(LaGetStr("File copied to %s"), target.c_str());
    return CopyResult::kCopied;
  }
  const bool refused = os::lastError() == os::kErrorStoppedOnSymlink;
  text = formatText(LaGetStr("Could not copy file from %s to %s because: %s\n"), source.c_str(),
                    target.c_str(), getLastErrorText());
  if (refused) return CopyResult::kRefused;
  text += LaGetStr(" file copy will be retried later.");
  return CopyResult::kRetry;
}

bool SortInstance::renameTargetAside(const std::string& source, const std::string& target,
                                     const std::string& targetRoot, std::string& text) {
  // Each version keeps its own dated name: one renamed earlier in the same
  // second holds it, so this one takes the next second's name.
  std::string renamed = datedName(target);
  for (int wait = 0; wait < kDatedNameWaits && os::pathExists(renamed); ++wait) {
    std::this_thread::sleep_for(kDatedNameWait);
    renamed = datedName(target);
  }
  os::MoveOptions options;
  options.replaceExisting = false;
  options.targetRoot = targetRoot;
  if (!os::moveFile(target, renamed, options)) {
    text = formatText(LaGetStr("Could not rename file from %s to %s\n%s\n"), target.c_str(),
                      renamed.c_str(), getLastErrorText()) +
           LaGetStr(" file copy will be retried later.");
    return false;
  }
  const std::string note =
      formatText(LaGetStr("Existing file %s renamed to %s, to be replaced by %s"), target.c_str(),
                 renamed.c_str(), source.c_str());
  // timerFunc has no event to note it for.
  if (inTimer_) {
    noteRun(kAnnotationWarning, note);
  } else {
    noteEvent(kAnnotationWarning, note);
  }
  return true;
}

void SortInstance::queueSortRetry(bool copy, const std::string& source,
                                  const std::string& sourceRoot, const std::string& target,
                                  const std::string& targetRoot, bool keepExisting,
                                  const std::string& state) {
  const std::string entry = copy ? kRetryList.Join({"copy", source, target, sourceRoot, targetRoot,
                                                    keepExisting ? "1" : "0"})
                                 : kRetryList.Join({"delete", source, sourceRoot, state});
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  (copy ? copyRetries_ : deleteRetries_).push_back(entry);
}

bool SortInstance::deleteSource(const std::string& root, const std::string& path, bool runNote,
                                const std::string& suffix) {
  const auto note = [runNote](AnnotationLevel level, const std::string& text) {
    if (runNote) {
      noteRun(level, text);
    } else {
      noteEvent(level, text);
    }
  };
  clearReadOnlyBelowRoot(root, path);
  if (removeFileBelowRoot(root, path)) {
    note(kAnnotationInfo, LaGetStr("Removed the source file") + suffix);
    return true;
  }
  note(kAnnotationWarning,
       formatText(LaGetStr("Could not delete source file, error was: %s"), getLastErrorText()));
  return false;
}

void SortInstance::applySecurity(const std::vector<Written>& written) {
  if (!task()) return;
  // By name below the target folder, as the copies were written: a folder
  // swapped for a link of another owner since then leads the rights nowhere.
  // The security step has annotated its own warning; the copies stand.
  try {
    for (const Written& w : written) applyFileSecurity(*task(), {}, &w.created, w.root);
    for (const Written& w : written) applyFileSecurity(*task(), w.copied, nullptr, w.root);
  } catch (const std::exception&) {
  }
}

void SortInstance::keepSourceOf(const std::string& source) {
  for (auto it = deleteRetries_.begin(); it != deleteRetries_.end();) {
    std::vector<std::string> items;
    kRetryList.Split(*it, items, true);
    if (items.size() >= 2 && items[1] == source) {
      noteRun(kAnnotationWarning,
              formatText("Not deleting source file %s because it was not copied", source.c_str()));
      it = deleteRetries_.erase(it);
    } else {
      ++it;
    }
  }
}

int SortInstance::timerFunc() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (copyRetries_.empty() && deleteRetries_.empty()) return kIdleSeconds;

  if (!copyRetries_.empty()) {
    const std::string entry = copyRetries_.front();
    copyRetries_.pop_front();
    std::vector<std::string> items;
    kRetryList.Split(entry, items, true);
    // A malformed entry cannot be retried; it goes.
    if (items.size() < 5) return kBusySeconds;
    const std::string& source = items[1];
    const std::string& target = items[2];
    const std::string& sourceRoot = items[3];
    const std::string& targetRoot = items[4];
    const bool keepExisting = items.size() > 5 && items[5] == "1";
    inTimer_ = true;
    noteRun(kAnnotationDetail, "Retry to copy file " + source + " to " + target);
    std::vector<Written> written(1);
    written[0].root = targetRoot;
    std::string err;
    if (!createDirectoryForFile(target, err, &written[0].created, targetRoot)) {
      noteRun(kAnnotationDetail, err);
      copyRetries_.push_back(entry);
      return kFailedSeconds;
    }
    std::string text;
    const CopyResult result =
        copyForRule(source, target, sourceRoot, targetRoot, keepExisting, text, written[0].copied);
    inTimer_ = false;
    if (result == CopyResult::kRetry) {
      noteRun(kAnnotationDetail, text);
      copyRetries_.push_back(entry);
      return kFailedSeconds;
    }
    if (result == CopyResult::kRefused || result == CopyResult::kSelfCopy) {
      noteRun(result == CopyResult::kRefused ? kAnnotationWarning : kAnnotationInfo, text);
      // No copy was made: a deletion queued behind it would lose the file.
      keepSourceOf(source);
      return kBusySeconds;
    }
    noteRun(kAnnotationInfo, text);
    applySecurity(written);
    return kBusySeconds;
  }

  const std::string entry = deleteRetries_.front();
  deleteRetries_.pop_front();
  std::vector<std::string> items;
  kRetryList.Split(entry, items, true);
  // A source changed since its event was not what the retries copied; its
  // own event copies it again.
  if (items.size() >= 4 && changedSince(items[1], items[3])) {
    noteRun(kAnnotationWarning, changedSourceKeptText(items[1]));
  } else if (items.size() >= 3) {
    deleteSource(items[2], items[1], true, " " + items[1]);
  }
  return deleteRetries_.empty() ? kIdleSeconds : kBusySeconds;
}

}  // namespace zt

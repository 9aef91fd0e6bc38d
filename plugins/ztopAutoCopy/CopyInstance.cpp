#include "plugins/ztopAutoCopy/CopyInstance.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/EventNames.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/ztopAutoCopy/CopySettingsDlg.h"
#include "plugins/ztopAutoCopy/FileCompare.h"
#include "ztLib/DynamicNameResolver.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"
#include "ztLib/support/extdep.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

constexpr int kParanoiaAttempts = 5;
// How long a rename with the date and time waits for the clock's next second.
constexpr int kDatedNameWaits = 25;
constexpr auto kDatedNameWait = std::chrono::milliseconds(50);

bool endsWithSeparator(const std::string& s) { return !s.empty() && s.back() == '/'; }

// Exact identity: names differ in case on Linux, and a second name (link,
// mount) of the same file counts as the same file.
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

}  // namespace

std::string relativeToMonitored(const std::string& monitoredDir, const std::string& path) {
  size_t skip = monitoredDir.size();
  if (!endsWithSeparator(monitoredDir)) ++skip;
  return skip < path.size() ? path.substr(skip) : std::string();
}

CopyInstance::CopyInstance(std::string aboutText)
    : PluginInstanceBase(std::move(aboutText), "Not Set Yet!") {}

int CopyInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                    CTaskConfig* task) {
  startLoad(configPath, section, task);

  CopySettings s = readCopySettings(SettingsSection(configPath, section));
  if (!s.dynamicNaming) {
    os::FileInfo info;
    std::string text;
    if (!os::statPath(s.targetDirectory, info)) {
      text = std::string(getLastErrorText()) + "\n";
    } else if (!info.isDirectory) {
      text = formatText("Target directory is not a directory (%s)\n", s.targetDirectory.c_str());
    }
    if (!text.empty()) {
      fail(text);
      noteRun(kAnnotationError, text);
      return kPluginFailed;
    }
    s.targetDirectory = withTrailingSeparator(s.targetDirectory);
    // What a killed run left half written; a live writer's copy stays.
    os::removeStaleTemporaries(s.targetDirectory, true);
  } else {
    // Likewise below the template's fixed folder: a dated folder, say, gets
    // no later copy that would clear it.
    removeStaleTemporariesBelow(s.dynamicTemplate);
  }
  settings_ = s;
  if (!s.dynamicNaming) {
    tellHostNotToWatchTarget(s.targetDirectory, s.createDirectories);
  } else if (const std::string root = templateRoot(s.dynamicTemplate);
             task && isPathInside(withoutTrailingSeparators(task->directoryToMonitor()), root)) {
    // A template whose fixed folder lies in the watched tree: each copy would
    // come back as a new file, and one named after its relative folder is
    // copied on into ever deeper folders.
    tellHostNotToWatchTarget(root, true);
  }
  printAboutText();
  return kPluginDone;
}

int CopyInstance::fileChanged(const std::string& monitoredDir, const std::string& path) {
  lastPercent_ = 0;
  // A plain copy that replaces into the fixed folder changes nothing before
  // it copies: the copy checks the source's links as it opens it and leaves a
  // target that is the source alone, so the common event needs no look at
  // the source or the target first.
  // The renaming rules copy first too: the copy is put in place with a
  // no-replace rename, and only a target found there is renamed away. The
  // rules that may keep the target look for it first, so that a kept target
  // costs no copy; where there is none they copy first as well, and a target
  // made meanwhile is ruled on at the rename.
  const std::optional<ExistingFileRule> rule = existingFileRule(settings_.existing);
  const bool renames = rule == ExistingFileRule::RenameDated || rule == ExistingFileRule::RenameOld;
  looksForTarget_ = rule == ExistingFileRule::ReplaceOlder || rule == ExistingFileRule::Keep;
  copyFirst_ = !settings_.dynamicNaming &&
               (rule == ExistingFileRule::Replace || renames || looksForTarget_) &&
               !(settings_.deleteSource && settings_.move);
  ruleAtRename_ = copyFirst_ && renames;
  ruledAtRename_ = Existing::Copy;
  if (!sourceInside(monitoredDir, path)) return kPluginFailed;
  if (!copyFirst_ && !sourceLinksAllowed(path)) return kPluginFailed;
  return settings_.dynamicNaming ? copyToDynamicTarget(monitoredDir, path)
                                 : copyToStaticTarget(monitoredDir, path);
}

bool CopyInstance::sourceInside(const std::string& monitoredDir, const std::string& path) {
  // A path outside the watched folder (a trigger file may name one) has its
  // links checked from the root.
  sourceRoot_ = isPathInside(monitoredDir, path) ? monitoredDir : "/";
  if (isPathInside(sourceRoot_, path)) return true;
  warnAndFail(formatText("The path %s has a \"..\" segment, file NOT copied", path.c_str()));
  return false;
}

bool CopyInstance::sourceLinksAllowed(const std::string& path) {
  // A file that cannot be reached is the copy's business ("does not exist").
  const std::string link = foreignLinkOnTheWay(sourceRoot_, path);
  if (link.empty()) return true;
  warnAndFail(
      formatText("%s is reached through a symbolic link of another owner (%s), file NOT "
                 "copied",
                 path.c_str(), link.c_str()));
  return false;
}

void CopyInstance::warnAndFail(const std::string& text) {
  // A file not copied fails its event with the reason, under the runner or
  // not: an event said done would be taken as copied and never given again.
  noteEvent(kAnnotationWarning, text);
  setError(text);
}

void CopyInstance::noteTargetIsSource(const std::string& target) {
  noteEvent(kAnnotationInfo,
            formatText(LaGetStr("The target %s is the source file itself, file NOT copied"),
                       target.c_str()));
}

bool CopyInstance::targetAllowed(const std::string& root, const std::string& target) {
  targetRoot_ = root;
  if (targetStaysBelow(root, target)) return true;
  warnAndFail(formatText("Target %s lies outside the target directory %s, file NOT copied",
                         target.c_str(), root.c_str()));
  return false;
}

int CopyInstance::copyToStaticTarget(const std::string& monitoredDir, const std::string& path) {
  const std::string target =
      settings_.targetDirectory +
      (settings_.createDirectories ? relativeToMonitored(monitoredDir, path) : getFileName(path));
  if (!targetAllowed(removeTrailingBackslash(settings_.targetDirectory), target)) {
    return kPluginFailed;
  }
  std::vector<std::string> created;
  std::function<bool()> makeFolder;
  if (settings_.createDirectories) {
    // Made when the copy finds it missing: it is there for nearly every
    // event, and a look first would cost each of them a lookup. Where it is
    // missing, no target can exist for the rule below to act on.
    makeFolder = [&] {
      std::string err;
      if (createDirectoryForFile(target, err, &created, targetRoot_)) return true;
      fail(formatText("Could not create directory %s\n%s\n", getFileDirectory(target).c_str(),
                      err.c_str()));
      return false;
    };
  }
  if (const Existing e = applyExistingRule(path, target); e != Existing::Copy) {
    return existingResult(e);
  }
  std::vector<std::string> copied;
  const int result =
      copyFileToTarget(path, target, copied, monitoredDir, settings_.createDirectories, makeFolder);
  applySecurity(copied, created);
  return result;
}

int CopyInstance::copyToDynamicTarget(const std::string& monitoredDir, const std::string& path) {
  // FILECHNG events resolve as FILENEW, as they always have.
  std::string target = resolveForEvent(settings_.dynamicTemplate, taskName(), path, monitoredDir);
  if (settings_.dynamicIsDirectory) target = withTrailingSeparator(target) + getFileName(path);
  if (!targetAllowed(templateRoot(settings_.dynamicTemplate), target)) return kPluginFailed;

  if (const Existing e = applyExistingRule(path, target); e != Existing::Copy) {
    return existingResult(e);
  }
  noteEvent(kAnnotationInfo, "Copying to " + target);
  std::vector<std::string> created;
  std::string err;
  if (!createDirectoryForFile(target, err, &created, targetRoot_)) {
    warnAndFail(err);
    return kPluginFailed;
  }
  std::vector<std::string> copied;
  const int result = copyFileToTarget(path, target, copied, monitoredDir, true);
  applySecurity(copied, created);
  return result;
}

int CopyInstance::existingResult(Existing e) const {
  switch (e) {
    case Existing::Skip:
      return kPluginDone;
    case Existing::Failed:
      return kPluginFailedOne;
    case Existing::Invalid:
      return kPluginFailed;
    case Existing::Refused:
      return kPluginFailed;
    case Existing::Copy:
      break;
  }
  return kPluginDone;
}

CopyInstance::Existing CopyInstance::applyExistingRule(const std::string& source,
                                                       const std::string& target) {
  if (copyFirst_ && !looksForTarget_) return Existing::Copy;
  if (!fileExists(target)) {
    ruleAtRename_ = copyFirst_;
    return Existing::Copy;
  }
  // The rule reads the source: its links are looked at first, as the copy
  // would.
  if (copyFirst_ && !sourceLinksAllowed(source)) return Existing::Refused;
  // A target that is the source itself would be emptied by the copy (and
  // renamed away by the renaming rules): nothing is done.
  if (sameFile(source, target)) {
    noteTargetIsSource(target);
    return Existing::Skip;
  }
  const std::optional<ExistingFileRule> rule = existingFileRule(settings_.existing);
  if (!rule) {
    setError("invalid action for existing files.");
    return Existing::Invalid;
  }
  switch (*rule) {
    case ExistingFileRule::RenameDated:
    case ExistingFileRule::RenameOld:
      return renameExistingTarget(target) ? Existing::Copy : Existing::Failed;
    case ExistingFileRule::Replace:
      return Existing::Copy;
    case ExistingFileRule::Keep:
      return Existing::Skip;
    case ExistingFileRule::ReplaceOlder:
      break;
  }
  return replacesOlderTarget(source, target) ? Existing::Copy : Existing::Skip;
}

bool CopyInstance::replacesOlderTarget(const std::string& source, const std::string& target) {
  os::FileInfo from;
  os::FileInfo to;
  // Times that cannot be read leave the target alone.
  const bool older =
      os::statPath(source, from) && os::statPath(target, to) && to.lastWrite < from.lastWrite;
  if (older) {
    noteEvent(kAnnotationInfo,
              LaGetStr("Target file is older than detected file - will overwrite target file"));
  }
  return older;
}

os::CopyOptions::TakenTarget CopyInstance::takenTarget(const std::string& source,
                                                       const std::string& target) {
  using Taken = os::CopyOptions::TakenTarget;
  // Not a file (a folder): put over it, which fails as it always did.
  if (!fileExists(target)) return Taken::kReplace;
  const auto ended = [&](Existing e) {
    ruledAtRename_ = e;
    return Taken::kKeep;
  };
  if (sameFile(source, target)) {
    noteTargetIsSource(target);
    return ended(Existing::Skip);
  }
  switch (*existingFileRule(settings_.existing)) {
    case ExistingFileRule::RenameDated:
    case ExistingFileRule::RenameOld:
      return renameExistingTarget(target) ? Taken::kRetry : ended(Existing::Failed);
    case ExistingFileRule::Replace:
      return Taken::kReplace;
    case ExistingFileRule::Keep:
      return ended(Existing::Skip);
    case ExistingFileRule::ReplaceOlder:
      break;
  }
  return replacesOlderTarget(source, target) ? Taken::kReplace : ended(Existing::Skip);
}

bool CopyInstance::renameExistingTarget(const std::string& target) {
  const bool dated = existingFileRule(settings_.existing) == ExistingFileRule::RenameDated;
  const std::string extension = getFileExtension(target);
  const auto renamedWith = [&](const std::string& suffix) {
    return settings_.keepExtension && !extension.empty()
               ? removeFileExtension(target) + suffix + "." + extension
               : target + suffix;
  };
  std::string renamed = renamedWith(dated ? localTimeSuffix() : ".OLD");
  // Each version keeps its own dated name: one renamed earlier in the same
  // second holds it, and replacing it would lose that version. This one
  // takes the next second's name; a clock that stands still fails the event.
  for (int wait = 0; dated && wait < kDatedNameWaits && os::pathExists(renamed); ++wait) {
    std::this_thread::sleep_for(kDatedNameWait);
    renamed = renamedWith(localTimeSuffix());
  }
  // A link in the target's place is renamed as it is; what it points to is
  // not touched.
  if (targetRoot_.empty() || os::checkWritePathBelow(targetRoot_, pathBelow(targetRoot_, target))) {
    clearReadOnlyAttribute(target);
  }
  os::MoveOptions options;
  options.replaceExisting = !dated;
  options.targetRoot = targetRoot_;
  if (!os::moveFile(target, renamed, options)) {
    fail(formatText("Could not rename file from %s to %s\n%s\n", target.c_str(), renamed.c_str(),
                    getLastErrorText()));
    return false;
  }
  noteEvent(kAnnotationInfo,
            formatText("Existing file %s renamed to %s", target.c_str(), renamed.c_str()));
  return true;
}

void CopyInstance::copyProgress(uint64_t transferred, uint64_t total) {
  if (total > 0) {
    const int64_t percent = static_cast<int64_t>(transferred * 100 / total);
    if (percent > lastPercent_) {
      noteEvent(kAnnotationDetail, formatText("%" PRId64 " / %" PRId64 " (%" PRId64 "%%)",
                                              static_cast<int64_t>(transferred),
                                              static_cast<int64_t>(total), percent));
      lastPercent_ = percent;
    }
  }
  if (settings_.slowCopy) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// One copy or move of a file to its target, as far as it got.
struct CopyInstance::CopyAttempt {
  bool ok = false;
  uint32_t error = os::kErrorSuccess;
  // The error's text, or what the check of the copy found.
  std::string reason;
  // Where a move stopped.
  os::MoveStep step = os::MoveStep::kNone;
};

CopyInstance::CopyAttempt CopyInstance::moveToTarget(const std::string& source,
                                                     const std::string& target) {
  CopyAttempt a;
  os::MoveOptions options;
  options.replaceExisting = true;
  options.sourceRoot = sourceRoot_;
  options.targetRoot = targetRoot_;
  a.ok = os::moveFile(source, target, options, &a.step);
  if (!a.ok) {
    a.error = os::lastError();
    a.reason = getLastErrorText();
  }
  return a;
}

CopyInstance::CopyAttempt CopyInstance::copyToTarget(const std::string& source,
                                                     const std::string& target) {
  CopyAttempt a;
  os::CopyOptions options;
  options.replaceExisting = true;
  options.sourceRoot = sourceRoot_;
  options.targetRoot = targetRoot_;
  options.refuseSourceAsTarget = true;
  if (ruleAtRename_) {
    options.replaceExisting = false;
    options.whenTargetTaken = [&] { return takenTarget(source, target); };
  }
  options.progress = [this](uint64_t transferred, uint64_t total) {
    copyProgress(transferred, total);
    return true;
  };
  std::string difference;
  // The copy is checked before it replaces the target, so a copy that
  // differs never takes the place of what was there.
  if (settings_.paranoia) {
    options.check = [&](const std::string& tempPath) {
      FileCompare compare(source, tempPath);
      if (compare.compare()) return true;
      difference = compare.message();
      noteEvent(kAnnotationWarning, difference);
      os::setLastError(os::kErrorInvalidData);
      return false;
    };
  }
  const int attempts = settings_.paranoia ? kParanoiaAttempts : 1;
  for (int i = 0; i < attempts && !a.ok; ++i) {
    difference.clear();
    a.ok = os::copyFile(source, target, options);
    if (a.ok) break;
    a.error = os::lastError();
    a.reason = difference.empty() ? getLastErrorText() : difference;
    if (a.error == os::kErrorSharingViolation || ruledAtRename_ != Existing::Copy) break;
  }
  return a;
}

CopyInstance::CopyAttempt CopyInstance::attemptCopy(const std::string& source,
                                                    const std::string& target) {
  return settings_.deleteSource && settings_.move ? moveToTarget(source, target)
                                                  : copyToTarget(source, target);
}

std::optional<int> CopyInstance::missingForCopy(const std::string& source,
                                                const std::string& target, bool folderReady) {
  if (!fileExists(source)) {
    noteEvent(kAnnotationInfo, "File does not exist anymore");
    return kPluginDone;
  }
  const std::string targetDir = getFileDirectory(target);
  if (!folderReady && !directoryExists(targetDir)) {
    warnAndFail(
        formatText("Target directory %s not accessible, file NOT copied", targetDir.c_str()));
    return kPluginFailed;
  }
  return std::nullopt;
}

int CopyInstance::failedCopy(const CopyAttempt& a, const std::string& source,
                             const std::string& target, std::vector<std::string>& copied,
                             bool folderReady) {
  if (a.step == os::MoveStep::kRemoveSource) {
    // Across file systems the copy is complete and stays; only the source's
    // removal failed, and both files are there.
    warnAndFail(formatText("Could not remove the source file %s after copying it to %s\n%s\n",
                           source.c_str(), target.c_str(), a.reason.c_str()));
    copied.push_back(target);
    return kPluginFailed;
  }
  // What is missing is looked for only once the copy has failed: the copy
  // meets a missing source or target folder before it writes anything.
  if (const std::optional<int> result = missingForCopy(source, target, folderReady)) {
    return *result;
  }
  // What this attempt wrote is already gone; a target that existed before
  // is left as it was.
  warnAndFail(formatText("Could not copy file from %s to %s\n%s\n", source.c_str(), target.c_str(),
                         a.reason.c_str()));
  return kPluginFailed;
}

int CopyInstance::copyFileToTarget(const std::string& source, const std::string& target,
                                   std::vector<std::string>& copied,
                                   const std::string& monitoredDir, bool folderReady,
                                   const std::function<bool()>& makeFolder) {
  // Written to while it was copied, the source holds what the copy may lack.
  const std::string state =
      settings_.deleteSource && !settings_.move ? sourceState(source) : std::string();
  CopyAttempt a = attemptCopy(source, target);
  if (!a.ok && ruledAtRename_ != Existing::Copy) return existingResult(ruledAtRename_);
  if (!a.ok && a.error == os::kErrorSharingViolation && sameFile(source, target)) {
    noteTargetIsSource(target);
    return kPluginDone;
  }
  // Refused by the copy's own check of the source's links: said as the
  // check before the copy says it.
  if (!a.ok && copyFirst_ && a.error == os::kErrorStoppedOnSymlink && !sourceLinksAllowed(source)) {
    return kPluginFailed;
  }
  if (!a.ok && makeFolder && a.step != os::MoveStep::kRemoveSource &&
      !directoryExists(getFileDirectory(target))) {
    if (!makeFolder()) return kPluginFailedOne;
    a = attemptCopy(source, target);
    if (!a.ok && ruledAtRename_ != Existing::Copy) return existingResult(ruledAtRename_);
  }
  if (!a.ok) return failedCopy(a, source, target, copied, folderReady);

  copied.push_back(target);
  noteEvent(kAnnotationInfo, formatText("%s copied to %s", source.c_str(), target.c_str()));
  if (settings_.deleteSource) removeCopiedSource(source, monitoredDir, state);
  return kPluginDone;
}

void CopyInstance::removeCopiedSource(const std::string& source, const std::string& monitoredDir,
                                      const std::string& state) {
  if (!settings_.move) {
    // Its own event copies it again.
    if (changedSince(source, state)) {
      noteEvent(kAnnotationWarning, changedSourceKeptText(source));
      return;
    }
    // Through no folder link of another owner than the watched folder's,
    // as the delete plug-in removes: one swapped in since the copy would
    // have root's task remove whatever lies where it leads.
    clearReadOnlyBelowRoot(sourceRoot_, source);
    if (!removeFileBelowRoot(sourceRoot_, source)) {
      noteEvent(kAnnotationWarning,
                std::string(LaGetStr("Could not delete file:")) + " " + getLastErrorText());
      return;
    }
    noteEvent(kAnnotationInfo, LaGetStr("Removed the source file"));
  }
  if (!settings_.deleteDirectory) return;
  const std::string dir = removeTrailingBackslash(getFileDirectory(source));
  const std::string watched = removeTrailingBackslash(monitoredDir);
  // The watched folder itself is never removed, under any of its names.
  if (dir.empty() || dir == watched || sameFile(dir, watched)) return;
  std::vector<os::DirectoryEntry> entries;
  if (!os::readDirectory(dir, entries) || !entries.empty()) return;
  // Likewise: a folder on the way swapped for such a link since the file
  // went would have an empty folder of root's removed.
  const bool below = isPathInside(sourceRoot_, dir);
  if (below ? os::removeDirectoryBelow(sourceRoot_, pathBelow(sourceRoot_, dir))
            : os::removeDirectory(dir)) {
    noteEvent(kAnnotationInfo, LaGetStr("Removed the empty source directory"));
  } else {
    noteEvent(kAnnotationWarning,
              std::string(LaGetStr("Could not delete directory:")) + " " + getLastErrorText());
  }
}

void CopyInstance::applySecurity(const std::vector<std::string>& copied,
                                 const std::vector<std::string>& createdDirs) {
  // With nothing to set there is no name to check either.
  if (!task() || !fileSecurityChangesFiles(*task())) return;
  // Access lists are set by name: a name that has become a link since it was
  // written is left alone, or the list would land on what the link names.
  const auto reachable = [this](const std::vector<std::string>& paths) {
    std::vector<std::string> kept;
    for (const std::string& p : paths) {
      if (targetRoot_.empty() || os::checkWritePathBelow(targetRoot_, pathBelow(targetRoot_, p))) {
        kept.push_back(p);
      } else {
        noteEvent(kAnnotationWarning, formatText("Security attributes not set on %s: %s", p.c_str(),
                                                 getLastErrorText()));
      }
    }
    return kept;
  };
  const std::vector<std::string> files = reachable(copied);
  const std::vector<std::string> dirs = reachable(createdDirs);
  // The security step has annotated its warning; the copy's result stands.
  try {
    applyFileSecurity(*task(), files, &dirs, targetRoot_);
  } catch (const std::exception&) {
  }
}

bool CopyInstance::mirrorBase(std::string& base) {
  // In dynamic mode the target directory is not checked at load time: the
  // mirror events never act on an unset or missing one (a relative path
  // would land below the working directory). Unset is the usual dynamic
  // task, which has nothing to mirror and nothing to say about it.
  if (settings_.targetDirectory.empty()) return false;
  if (!directoryExists(settings_.targetDirectory)) {
    noteEvent(kAnnotationInfo,
              formatText(LaGetStr("Target directory \"%s\" not accessible, nothing mirrored"),
                         settings_.targetDirectory.c_str()));
    return false;
  }
  base = withTrailingSeparator(settings_.targetDirectory);
  return true;
}

bool CopyInstance::mirrorPath(const std::string& base, const std::string& relative,
                              std::string& mirror) {
  mirror = base + relative;
  if (isPathInside(base, mirror)) return true;
  fail(formatText("%s lies outside the target directory %s, nothing mirrored\n", mirror.c_str(),
                  base.c_str()));
  return false;
}

int CopyInstance::fileDeleted(const std::string& monitoredDir, const std::string& path) {
  std::string base;
  if (!mirrorBase(base)) return kPluginDone;
  std::string mirror;
  if (!mirrorPath(base, relativeToMonitored(monitoredDir, path), mirror)) return kPluginFailedOne;
  if (!fileExists(mirror)) {
    noteRun(kAnnotationInfo, "File " + mirror + " does not exist (can not delete)");
    return kPluginDone;
  }
  if (!os::removeFileBelow(base, pathBelow(base, mirror))) {
    fail(formatText("Could not delete file %s\n%s", mirror.c_str(), getLastErrorText()));
    return kPluginFailedOne;
  }
  return kPluginDone;
}

int CopyInstance::fileRenamed(const std::string& monitoredDir, const std::string& oldPath,
                              const std::string& newPath) {
  return renameMirror(monitoredDir, oldPath, newPath, false);
}

int CopyInstance::directoryCreated(const std::string& monitoredDir, const std::string& path) {
  if (!settings_.createDirectories) return kPluginDone;
  std::string base;
  if (!mirrorBase(base)) return kPluginDone;
  std::string mirror;
  if (!mirrorPath(base, relativeToMonitored(monitoredDir, path), mirror)) return kPluginFailedOne;
  std::string err;
  if (!createDirectoryPath(mirror, err, nullptr, base)) {
    fail(formatText("Could not create directory %s\n%s\n", mirror.c_str(), err.c_str()));
    return kPluginFailedOne;
  }
  noteEvent(kAnnotationInfo, mirror + " created");
  return kPluginDone;
}

int CopyInstance::directoryRenamed(const std::string& monitoredDir, const std::string& oldPath,
                                   const std::string& newPath) {
  return renameMirror(monitoredDir, oldPath, newPath, true);
}

int CopyInstance::renameMirror(const std::string& monitoredDir, const std::string& oldPath,
                               const std::string& newPath, bool directory) {
  std::string base;
  if (!mirrorBase(base)) return kPluginDone;
  std::string from;
  std::string to;
  if (!mirrorPath(base, relativeToMonitored(monitoredDir, oldPath), from) ||
      !mirrorPath(base, relativeToMonitored(monitoredDir, newPath), to)) {
    return kPluginFailedOne;
  }
  if (!directory && os::checkWritePathBelow(base, pathBelow(base, from))) {
    clearReadOnlyAttribute(from);
  }
  if (!os::moveNoReplaceBelow(base, pathBelow(base, from), pathBelow(base, to))) {
    fail(formatText(directory ? "Could not rename directory from %s to %s\n%s\n"
                              : "Could not rename file from %s to %s\n%s\n",
                    from.c_str(), to.c_str(), getLastErrorText()));
    return kPluginFailedOne;
  }
  if (directory) noteEvent(kAnnotationInfo, from + " renamed to " + to);
  return kPluginDone;
}

}  // namespace zt

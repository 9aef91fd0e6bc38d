#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/files/FileOperations.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoCopy/CopySettings.h"

namespace zt {

class CTaskConfig;

// The text of `path` after the monitored directory, skipping the separator
// when the directory does not end with one.
std::string relativeToMonitored(const std::string& monitoredDir, const std::string& path);

// One loaded copy plug-in (the instance afterLoad hands out); owned by the
// caller until beforeUnload. Used by one thread at a time.
class CopyInstance : public PluginInstanceBase {
 public:
  explicit CopyInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);

  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int fileDeleted(const std::string& monitoredDir, const std::string& path);
  int fileRenamed(const std::string& monitoredDir, const std::string& oldPath,
                  const std::string& newPath);
  int directoryCreated(const std::string& monitoredDir, const std::string& path);
  int directoryRenamed(const std::string& monitoredDir, const std::string& oldPath,
                       const std::string& newPath);

  const CopySettings& settings() const { return settings_; }

 private:
  // What the rule for an existing target decided; Refused: the source is
  // reached through another owner's link.
  enum class Existing { Copy, Skip, Failed, Invalid, Refused };

  int copyToStaticTarget(const std::string& monitoredDir, const std::string& path);
  int copyToDynamicTarget(const std::string& monitoredDir, const std::string& path);
  // The rule for a target that exists as a file.
  Existing applyExistingRule(const std::string& source, const std::string& target);
  // The same rule for a target the copy found there as it put itself in place.
  os::CopyOptions::TakenTarget takenTarget(const std::string& source, const std::string& target);
  // The rule "replace when older": true, with its note, when the target is
  // older than the source.
  bool replacesOlderTarget(const std::string& source, const std::string& target);
  // The event's result when the existing-file rule ends it before copying.
  int existingResult(Existing e) const;
  bool renameExistingTarget(const std::string& target);
  // `folderReady`: the target's folder was just made or found, or is made
  // by `makeFolder` (may be empty) when the copy finds it missing; it is not
  // looked up again. `makeFolder` says why it failed, which ends the event.
  int copyFileToTarget(const std::string& source, const std::string& target,
                       std::vector<std::string>& copied, const std::string& monitoredDir,
                       bool folderReady, const std::function<bool()>& makeFolder = {});
  struct CopyAttempt;
  CopyAttempt attemptCopy(const std::string& source, const std::string& target);
  CopyAttempt moveToTarget(const std::string& source, const std::string& target);
  CopyAttempt copyToTarget(const std::string& source, const std::string& target);
  // How a failed copy ends the event, once it is known what is missing.
  int failedCopy(const CopyAttempt& a, const std::string& source, const std::string& target,
                 std::vector<std::string>& copied, bool folderReady);
  // The event's result when the source or the target's folder has gone.
  std::optional<int> missingForCopy(const std::string& source, const std::string& target,
                                    bool folderReady);
  void copyProgress(uint64_t transferred, uint64_t total);
  // Not when it is no longer as `state` (sourceState before the copy) says.
  void removeCopiedSource(const std::string& source, const std::string& monitoredDir,
                          const std::string& state);
  void applySecurity(const std::vector<std::string>& copied,
                     const std::vector<std::string>& createdDirs);
  // The mirror of a relative path below the target directory; false when no
  // target directory is set (with a note when it is set but not reachable).
  bool mirrorBase(std::string& base);
  // `relative` below `base` when it stays there; else the error text is set
  // and false.
  bool mirrorPath(const std::string& base, const std::string& relative, std::string& mirror);
  // The mirror's rename of a file or a folder, never over another name.
  int renameMirror(const std::string& monitoredDir, const std::string& oldPath,
                   const std::string& newPath, bool directory);
  // Why the file is not copied, as a level-1 note and the error text.
  void warnAndFail(const std::string& text);
  // False, with a level-1 note and the error text, when the source has a
  // ".." segment; sets sourceRoot_.
  bool sourceInside(const std::string& monitoredDir, const std::string& path);
  // False, with a level-1 note and the error text, when the source is
  // reached through another owner's link below sourceRoot_.
  bool sourceLinksAllowed(const std::string& path);
  void noteTargetIsSource(const std::string& target);
  // False, with a level-1 note and the error text, when `target` lies outside
  // `root`; sets targetRoot_.
  bool targetAllowed(const std::string& root, const std::string& target);

  // The event's folders: its source is read below sourceRoot_ and nothing is
  // written outside targetRoot_ ("" in dynamic mode with a template that
  // starts with a tag).
  std::string sourceRoot_;
  std::string targetRoot_;
  CopySettings settings_;
  // Progress baseline; per event, so retried copies report nothing new.
  int64_t lastPercent_ = 0;
  // This event copies before anything else looks at the source or target.
  bool copyFirst_ = false;
  // ... and its rule acts on an existing target only once the copy's
  // no-replace rename finds one.
  bool ruleAtRename_ = false;
  // The rule may keep the target, which is looked for before the copy.
  bool looksForTarget_ = false;
  // How the rule ended the event from inside the copy; Copy while it did not.
  Existing ruledAtRename_ = Existing::Copy;
};

}  // namespace zt

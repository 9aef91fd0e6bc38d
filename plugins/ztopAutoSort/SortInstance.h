#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopAutoSort/SortRule.h"

namespace zt {

// One loaded sort plug-in: copies each new or changed file to the targets of
// its rules and keeps the copies and deletions that failed for timerFunc to
// retry. Events come on the host's thread; timerFunc may come on another.
// Owned by the caller from afterLoad to beforeUnload.
class SortInstance : public PluginInstanceBase {
 public:
  // timerFunc's answers, in seconds until the next call.
  static constexpr int kIdleSeconds = 30;
  static constexpr int kBusySeconds = 1;
  static constexpr int kFailedSeconds = 10;

  explicit SortInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  // configure's first step: the settings of `section` replace the instance's.
  void readSettings(const std::string& configPath, const std::string& section);
  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int timerFunc();

  const SortSettings& settings() const { return settings_; }
  SortSettings& settings() { return settings_; }
  // Pending retries (a copy of each list), for tests and the dialogs.
  std::vector<std::string> copyRetries() const;
  std::vector<std::string> deleteRetries() const;

 private:
  // One event's way through the rules.
  // What one copy wrote below its rule's target folder `root`: the folders
  // it made and the copies, to be given the task's file security.
  struct Written {
    std::string root;
    std::vector<std::string> created;
    std::vector<std::string> copied;
  };
  struct SortPass {
    std::string monitoredDir;
    std::string path;
    std::string sourceRoot;
    // The source's state at its event: written to while it was copied, it
    // holds what the copies may lack.
    std::string state;
    bool retryPending = false;
    bool matchedAny = false;
    // Set when a rule's target is the source itself or the source is gone:
    // then nothing may delete it.
    bool keepSource = false;
    bool sourceDeleted = false;
    std::vector<Written> written;
  };
  enum class RuleOutcome { kNext, kLast };
  // One rule for the event: kLast when it is a final rule that matched.
  RuleOutcome applyRule(const SortRule& rule, SortPass& pass);
  // The copy to a matched rule's target, or its retry.
  void copyForMatchedRule(const SortRule& rule, SortPass& pass);
  // The task's delete-after-running step, once every rule has run.
  void deleteSourceAfterRunning(const SortPass& pass);
  // kRefused: a symbolic link of another owner on the way, which no retry
  // changes.
  enum class CopyResult { kCopied, kSourceGone, kSelfCopy, kRetry, kRefused };
  // The source is read below `sourceRoot`, the target written below
  // `targetRoot` (none when empty), through no link of another owner. With
  // `keepExisting` a target already there is renamed aside first, never
  // replaced.
  CopyResult copyForRule(const std::string& source, const std::string& target,
                         const std::string& sourceRoot, const std::string& targetRoot,
                         bool keepExisting, std::string& text, std::vector<std::string>& copied);
  // Renames `target` to its name with the date and time added, never over
  // another file; a level-1 note names it, its new name and `source`. False
  // with the reason in `text`.
  bool renameTargetAside(const std::string& source, const std::string& target,
                         const std::string& targetRoot, std::string& text);
  void queueSortRetry(bool copy, const std::string& source, const std::string& sourceRoot,
                      const std::string& target = "", const std::string& targetRoot = "",
                      bool keepExisting = false, const std::string& state = "");
  // Clears the read-only attribute and deletes by the name below `root`; the
  // note at `level` or the error at level 1, as an event note or a run note.
  bool deleteSource(const std::string& root, const std::string& path, bool runNote,
                    const std::string& suffix);
  // Drops the queued deletions of `source`; under mutex_.
  void keepSourceOf(const std::string& source);
  // The folders made first, then the copies, each reached below its own
  // target folder; the first failure ends it.
  void applySecurity(const std::vector<Written>& written);

  SortSettings settings_;

  mutable std::recursive_mutex mutex_;
  // Guarded by mutex_: entries joined as ("copy", source, target, source
  // root, target root, "1" to keep an existing target) or ("delete",
  // source, source root, the source's state at its event), oldest first.
  std::deque<std::string> copyRetries_;
  std::deque<std::string> deleteRetries_;
  // Set while timerFunc copies, under mutex_: its notes go to the run.
  bool inTimer_ = false;
};

}  // namespace zt

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugins/PluginContract.h"

namespace zt {

class CTaskConfig;

// The copy plug-in's settings as the task file holds them.
struct CopySettings {
  std::string targetDirectory;
  int existing = 2;
  bool createDirectories = true;
  bool deleteSource = false;
  bool deleteDirectory = false;
  bool move = false;
  bool keepExtension = false;
  bool dynamicNaming = false;
  bool dynamicIsDirectory = false;
  std::string dynamicTemplate;
  bool paranoia = false;
  bool slowCopy = false;
};

// The text of `path` after the monitored directory, skipping the separator
// when the directory does not end with one.
std::string relativeToMonitored(const std::string& monitoredDir, const std::string& path);

// One loaded copy plug-in (the instance afterLoad hands out); owned by the
// caller until beforeUnload. Used by one thread at a time.
class CopyInstance {
 public:
  explicit CopyInstance(std::string aboutText);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  void setSection(const std::string& section) { section_ = section; }
  void setCalledByMulti() { calledByMulti_ = true; }

  int fileChanged(const std::string& monitoredDir, const std::string& path);
  int fileDeleted(const std::string& monitoredDir, const std::string& path);
  int fileRenamed(const std::string& monitoredDir, const std::string& oldPath,
                  const std::string& newPath);
  int directoryCreated(const std::string& monitoredDir, const std::string& path);
  int directoryRenamed(const std::string& monitoredDir, const std::string& oldPath,
                       const std::string& newPath);

  const char* errorText() const { return errorText_; }
  const CopySettings& settings() const { return settings_; }

 private:
  enum class Existing { Copy, Skip, Failed, Invalid };

  int copyToStaticTarget(const std::string& monitoredDir, const std::string& path);
  int copyToDynamicTarget(const std::string& monitoredDir, const std::string& path);
  // The rule for a target that exists as a file.
  Existing applyExistingRule(const std::string& source, const std::string& target);
  // The event's result when the existing-file rule ends it before copying.
  static int existingResult(Existing e);
  bool renameExistingTarget(const std::string& target);
  int copyFileToTarget(const std::string& source, const std::string& target,
                       std::vector<std::string>& copied, const std::string& monitoredDir);
  void copyProgress(uint64_t transferred, uint64_t total);
  void removeCopiedSource(const std::string& source, const std::string& monitoredDir);
  void applySecurity(const std::vector<std::string>& copied,
                     const std::vector<std::string>& createdDirs);
  // The mirror of a relative path below the target directory; false (with a
  // note) when no existing target directory is set.
  bool mirrorBase(std::string& base);
  int failedResult() const { return calledByMulti_ ? kPluginFailed : kPluginDone; }
  // Sets the error text (cut to fit) and prints it to standard error.
  void fail(const std::string& text, bool addNewline = false);
  void setError(const std::string& text);

  std::string aboutText_;
  std::string section_ = "Not Set Yet!";
  std::string taskName_;
  char errorText_[kInstanceErrorTextSize] = {};
  CopySettings settings_;
  CTaskConfig* task_ = nullptr;
  bool calledByMulti_ = false;
  // Progress baseline; per event, so retried copies report nothing new.
  int64_t lastPercent_ = 0;
};

}  // namespace zt

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ztLib/DynamicNameFunctions.h"

namespace zt {

// Turns a target template ("/archive/{year}/{filetitle}.{extension}") into the
// concrete text for one file event: extra names, path tags, date and time
// tags, functions, {owner}, then the "//" collapse. It keeps an explanation of
// every stage. Built by the caller for one event or one preview and used by
// one thread.
class CDynamicNameResolver {
 public:
  CDynamicNameResolver(bool sampleMode, const std::string& templateText,
                       const std::vector<std::string>& extraNames,
                       const std::vector<std::string>& extraValues, const std::string& taskName,
                       int64_t runNumber, int64_t eventNumber, const std::string& filePath,
                       const std::string& oldPath, const std::string& eventCode, bool lowerCase,
                       uint32_t scriptTimeoutMs = kFilterScriptTimeoutMs);
  virtual ~CDynamicNameResolver();

  // The template resolved for `file` below `monitoredDir` (with or without a
  // trailing "/"). Never fails: what no stage knows stays as written. Each
  // call starts from the template again and replaces the explanation.
  std::string Resolve(const std::string& file, const std::string& monitoredDir);

  // The record of the last resolution.
  const std::string& explanation() const { return explanation_; }

  // The function stage ({left{...}}, {sequence{...}}, ...): `text` with its
  // function tags evaluated, appending to the explanation. `depth` counts the
  // nesting of function arguments.
  std::string ResolveFunctions(const std::string& text, int depth);

  // Shown for {owner} in sample mode.
  static constexpr const char* kSampleOwner = "SampleUser";

 private:
  std::string resolveDateTime(const std::string& file, std::string text);
  void replacePathTags(const std::string& file, std::string& text) const;

  bool sampleMode_;
  bool lowerCase_;
  std::string template_;
  std::vector<std::string> extraNames_;
  std::vector<std::string> extraValues_;
  std::string taskName_;
  int64_t runNumber_;
  int64_t eventNumber_;
  std::string filePath_;
  std::string oldPath_;
  std::string eventCode_;
  // The time limit of each {code{...}} script; tests shorten it.
  uint32_t scriptTimeoutMs_;
  std::string monitoredDir_;
  std::string explanation_;
};

// The position of the "}" that closes the "{" at `open` (nesting counted), or
// -1 when the text ends first.
int findClosingBrace(const std::string& text, size_t open);

// Values that come from outside the template (file and folder names, extra
// values, environment values) are inserted in this form, so that no later
// stage reads their braces as tags; Resolve gives the braces back at its end.
std::string protectInsertedText(const std::string& value);
std::string restoreInsertedText(const std::string& text);

// The login name of the owner of `path`, or "" when it cannot be read.
std::string getFileOwner(const std::string& path);

}  // namespace zt

#pragma once

#include <source_location>
#include <string>

#include "plugins/frame/PluginContract.h"
#include "ztSupport/ztSupport.h"

namespace zt {

// What every plug-in instance holds: the last error text that
// getEventErrorMessage hands out, the task file and section it works on, the
// task's name, the task settings (borrowed from the caller), its about text
// and whether the multi-plug-in runner drives it. Each plug-in's instance derives from it;
// the caller owns it from afterLoad to beforeUnload and uses it on one thread
// at a time (calledByMulti and the error text included).
class PluginInstanceBase {
 public:
  virtual ~PluginInstanceBase() = default;
  PluginInstanceBase(const PluginInstanceBase&) = delete;
  PluginInstanceBase& operator=(const PluginInstanceBase&) = delete;

  // NUL-terminated, at most kInstanceErrorTextSize - 1 bytes.
  const char* errorText() const { return errorText_; }
  // Cut to fit the 4096 bytes, never inside a UTF-8 sequence.
  void setError(const std::string& text);
  void clearError();
  // setError, and the text on standard error as one line (escapeControls).
  void fail(const std::string& text);

  // configure and loadConfiguration keep where the settings are.
  void keepSection(const std::string& configPath, const std::string& section);
  const PluginSection& section() const { return section_; }
  // The first step of loadConfiguration: keeps the section, the task's name
  // (the title of `configPath`) and the task settings, and clears the error
  // text.
  void startLoad(const std::string& configPath, const std::string& section, CTaskConfig* task);
  // startLoad, then printAboutText: how most loadConfigurations open.
  void beginLoad(const std::string& configPath, const std::string& section, CTaskConfig* task);
  CTaskConfig* task() const { return task_; }
  // "" before loadConfiguration.
  const std::string& taskName() const { return taskName_; }

  void setCalledByMulti() { calledByMulti_ = true; }
  bool calledByMulti() const { return calledByMulti_; }
  // The result of a failure that is annotated: under the multi-plug-in
  // runner it must hear of it (-1); the host only reads the history (0).
  int failedResult() const { return calledByMulti_ ? kPluginFailed : kPluginDone; }

  const std::string& aboutText() const { return aboutText_; }
  // The about text and a line feed on standard output, as loadConfiguration
  // prints it.
  void printAboutText() const;

  // Annotations of the current event and run, with the source file and line
  // of the code that makes them.
  static void noteEvent(AnnotationLevel level, const std::string& text,
                        std::source_location where = std::source_location::current()) {
    annotateEvent(level, text.c_str(), where.file_name(), static_cast<int>(where.line()));
  }
  static void noteRun(AnnotationLevel level, const std::string& text,
                      std::source_location where = std::source_location::current()) {
    annotateRun(level, text.c_str(), where.file_name(), static_cast<int>(where.line()));
  }

 protected:
  // `initialSection` is what section() holds before configure or
  // loadConfiguration sets it.
  explicit PluginInstanceBase(std::string aboutText, std::string initialSection = "");

  // For a plug-in that names its task otherwise, after startLoad.
  void setTaskName(const std::string& name) { taskName_ = name; }

 private:
  std::string aboutText_;
  PluginSection section_;
  std::string taskName_;
  CTaskConfig* task_ = nullptr;
  bool calledByMulti_ = false;
  char errorText_[kInstanceErrorTextSize] = {};
};

}  // namespace zt

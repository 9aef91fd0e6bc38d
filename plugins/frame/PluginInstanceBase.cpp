#include "plugins/frame/PluginInstanceBase.h"

#include <cstring>
#include <utility>

#include "platform/os/system/StandardError.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"

namespace zt {

PluginInstanceBase::PluginInstanceBase(std::string aboutText, std::string initialSection)
    : aboutText_(std::move(aboutText)) {
  section_.section = std::move(initialSection);
}

void PluginInstanceBase::setError(const std::string& text) {
  const std::string cut = cutToBytes(text, sizeof errorText_ - 1);
  std::memcpy(errorText_, cut.data(), cut.size());
  errorText_[cut.size()] = '\0';
}

void PluginInstanceBase::clearError() { std::memset(errorText_, 0, sizeof errorText_); }

void PluginInstanceBase::fail(const std::string& text) {
  setError(text);
  // The text may hold a file name, and so any byte: on the host's terminal
  // it is one line with its control characters shown, or a name could forge
  // lines there. The error text keeps it as given.
  std::string shown = text;
  while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
  os::writeStandardError(escapeControls(shown) + "\n");
}

void PluginInstanceBase::keepSection(const std::string& configPath, const std::string& section) {
  section_ = {configPath, section};
}

void PluginInstanceBase::startLoad(const std::string& configPath, const std::string& section,
                                   CTaskConfig* task) {
  keepSection(configPath, section);
  taskName_ = getFileTitle(configPath);
  task_ = task;
  clearError();
}

void PluginInstanceBase::beginLoad(const std::string& configPath, const std::string& section,
                                   CTaskConfig* task) {
  startLoad(configPath, section, task);
  printAboutText();
}

void PluginInstanceBase::printAboutText() const { os::writeStandardOutput(aboutText_ + "\n"); }

}  // namespace zt

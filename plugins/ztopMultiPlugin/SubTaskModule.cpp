#include "plugins/ztopMultiPlugin/SubTaskModule.h"

#include <cstring>
#include <utility>

#include "ztLib/Directories.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// The buffer the runner hands to a subtask's getEventErrorMessage.
constexpr size_t kSubTaskErrorBufferSize = 600;

}  // namespace

void SubTaskModule::load(os::UniqueFd&& file, const std::string& path) {
  unload();
  released_ = false;
  loadError_.clear();
  // The copy finds the libraries of its own (the image or PDF layer) where
  // the plug-in it copies finds them.
  if (!module_.load(std::move(file), path, getPluginsDirectory())) {
    refuse(path, module_.errorText());
    return;
  }
  instance_ = module_.newInstance(kLoadModeRun);
}

void SubTaskModule::refuse(const std::string& path, const std::string& why) {
  unload();
  loadError_ = why;
  writeEventLog(path.c_str(), formatText("Could not load plugin: %s", why.c_str()).c_str(), 1);
}

void SubTaskModule::unload() {
  if (!module_.isLoaded()) return;
  if (!released_) {
    released_ = true;
    if (instance_ && exports().beforeUnload) exports().beforeUnload(instance_);
    instance_ = nullptr;
  }
  module_.unload();
}

std::string SubTaskModule::pluginErrorText() const {
  if (!exports().getEventErrorMessage) return "Not supported";
  char buffer[kSubTaskErrorBufferSize] = {};
  exports().getEventErrorMessage(instance_, buffer);
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

}  // namespace zt

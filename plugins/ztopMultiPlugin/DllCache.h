#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/os/files/UniqueFd.h"

namespace zt {

// The folder of a task's private byte copies of its subtasks' plug-ins,
// "<config dir><task>/dllcache", one "step_<i>" module per subtask, so that
// two subtasks of one plug-in are loaded as two modules with separate state.
// The folder is created owner-only; a folder or copy that another user could
// have changed is never used. The copies outlive the runner and are replaced
// by the next fill. Used by one thread.
class DllCache {
 public:
  explicit DllCache(const std::string& taskName);

  const std::string& folder() const { return folder_; }
  std::string stepPath(size_t index) const;

  // Removes every "step*" module of the folder (all are tried); false with
  // the error text when one could not be removed or the folder is not safe.
  bool clear(std::string& error) const;
  // Clears the folder and copies, in order, each plug-in of `pluginNames`
  // (file names in the plug-ins folder, without suffix) to its step file;
  // false with the error text at the first that fails.
  bool fill(const std::vector<std::string>& pluginNames, std::string& error) const;
  // Empty, with the step file open in `file`, when it may be loaded: it and
  // the folder belong to this user and no one else may write them; else why
  // not. What is loaded is the file tested, whatever its name leads to later.
  std::string openStep(size_t index, os::UniqueFd& file) const;

 private:
  // Creates the folder when missing and checks it; false with the error text.
  bool prepareFolder(std::string& error) const;

  std::string folder_;
};

}  // namespace zt

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/os/files/Profile.h"

namespace zt {

// Section copies and deletions of a task file held back until commit(): the
// runner's dialog edits through this, so that a cancelled dialog leaves the
// file as it was. Reads see the file with the edits applied. Section names
// compare without case. Dialog thread only.
class SectionEdits {
 public:
  explicit SectionEdits(std::string file) : file_(std::move(file)) {}

  const std::string& file() const { return file_; }
  bool empty() const { return edits_.empty(); }

  // collectPluginSections on the edited file.
  std::vector<std::string> collect(const std::string& prefix) const;
  os::ProfileEntries read(const std::string& section) const;
  // copyPluginSections from `source` (this file read as edited) into this file.
  void copy(const std::vector<std::string>& names, const std::string& source,
            const std::string& oldPrefix, const std::string& newPrefix);
  // Deletes every section of the plug-in settings at `prefix`.
  void remove(const std::string& prefix);

  // Runs `work` on a scratch copy of the file that holds the edited
  // sections at `prefix`, and takes what `work` left there into the edits:
  // for a subtask plug-in's own dialog, which writes its settings straight
  // into the file it is given. The file itself is never touched, also when
  // the process is killed meanwhile. False with the last error set when the
  // copy cannot be made (`work` did not run).
  bool withSectionsInScratch(const std::string& prefix,
                             const std::function<void(const std::string& copy)>& work);
  // Removes the scratch copy that a dialog killed while it ran left behind.
  void removeScratch() const;
  // The private folder of the scratch copy, beside the file.
  std::string scratchFolder() const;

  // Writes the edits into the file; false with the last error set at the
  // first write that fails (the edits are kept).
  bool commit();

 private:
  struct Section {
    std::string name;
    os::ProfileEntries entries;
  };
  // Writes `sections` at `prefix` into `file` in place of what it holds there.
  static bool replaceInFile(const std::string& file, const std::string& prefix,
                            const std::vector<Section>& sections);

  std::string file_;
  // By lower-case name; none: deleted.
  std::map<std::string, std::optional<Section>> edits_;
};

}  // namespace zt

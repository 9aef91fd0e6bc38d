#pragma once

#include <string>
#include <vector>

#include "plugins/frame/PluginContract.h"
#include "ztLib/TaskConfig.h"

namespace zt::host {

// Which changes in the watched tree become events of the task: the event
// kinds it asked for, its excluded folders (with the folders its plug-in
// writes into) and its file filters. Built once per run; main thread only.
class EventSelection {
 public:
  explicit EventSelection(const CTaskConfig& config);

  // Leaves `dir` out: its own entries, and with `withSubfolders` everything
  // below it, which is then not even watched.
  void exclude(std::string dir, bool withSubfolders);

  // Whether the change goes to the plug-in; `prev` is the old path of a rename.
  bool wants(EventKind kind, const std::string& path, const std::string& prev) const;
  // Whether anything below `dir` can be wanted, so that it must be watched.
  bool watches(const std::string& dir) const;
  // Whether the task wants renames as such; else, when `split`, as the old
  // name's deletion and the new name's arrival.
  bool wantsRenames(bool isDirectory) const;
  bool splitsRenames(bool isDirectory) const;

  // The filters the runner cannot apply (their tests are not known), in a
  // line each, for the start-up notice.
  const std::vector<std::string>& ignoredFilters() const { return ignoredFilters_; }

 private:
  struct Exclusion {
    std::string dir;
    bool withSubfolders;
  };
  struct Filter {
    bool fires;      // a match fires the event; otherwise it suppresses it
    bool extension;  // tests the extension, else the whole file name
    bool wildcard;   // the values are masks, else texts compared without case
    std::vector<std::string> values;
  };

  // Whether the task asked for events of this kind.
  bool wantsKind(EventKind kind) const;
  bool isExcluded(const std::string& path) const;
  bool passesFilters(const std::string& path) const;

  const CTaskConfig& config_;
  std::vector<Exclusion> excluded_;
  std::vector<Filter> filters_;
  std::vector<std::string> ignoredFilters_;
};

}  // namespace zt::host

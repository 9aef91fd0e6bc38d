#pragma once

#include <functional>
#include <string>

#include "tools/ztTrigger/SearchCriteria.h"

namespace zt::trigger {

// Called for each entry; its attributes are read when asked for, while the
// call lasts.
using EntryVisitor = std::function<void(const SearchEntry& entry)>;

// Lists `root` and, with `recurse`, its subfolders level by level (all
// entries of one depth before those of the next); within a folder in the
// order of its listing, which is the file system's own (no sorting). A
// folder that cannot be listed contributes nothing, and a dangling link is no
// entry. With `recurse`, each real folder is entered and reported once: under
// its own path when it is reached without a link, whatever the order of the
// listing; folders reachable only through links come after all others, so
// that a link back up ends the walk.
void walkBreadthFirst(const std::string& root, bool recurse, const EntryVisitor& visit);

}  // namespace zt::trigger

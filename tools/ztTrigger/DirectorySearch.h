#pragma once

#include <functional>
#include <string>

#include "platform/os/Files.h"

namespace zt::trigger {

// Called for each entry with its full path and what it points to.
using EntryVisitor = std::function<void(const std::string& path, const os::FileInfo& info)>;

// Lists `root` and, with `recurse`, its subfolders level by level (all
// entries of one depth before those of the next); within a folder in the
// order of its listing. A folder that cannot be listed contributes nothing,
// and a dangling link is no entry. With `recurse`, each real folder is entered
// and reported once: under its own path when it is reached without a link,
// whatever the order of the listing; folders reachable only through links
// come after all others, so that a link back up ends the walk.
void walkBreadthFirst(const std::string& root, bool recurse, const EntryVisitor& visit);

}  // namespace zt::trigger

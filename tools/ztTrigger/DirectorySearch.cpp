#include "tools/ztTrigger/DirectorySearch.h"

#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace zt::trigger {

void walkBreadthFirst(const std::string& root, bool recurse, const EntryVisitor& visit) {
  std::set<std::pair<uint64_t, uint64_t>> seen;
  if (recurse) {
    os::FileInfo info;
    if (os::statPath(root, info)) seen.insert({info.device, info.inode});
  }
  std::deque<std::string> folders{root};
  std::vector<os::DirectoryEntry> entries;
  while (!folders.empty()) {
    std::string folder = std::move(folders.front());
    folders.pop_front();
    if (folder.empty() || folder.back() != '/') folder += '/';
    if (!os::readDirectory(folder, entries)) continue;
    for (const os::DirectoryEntry& entry : entries) {
      std::string path = folder + entry.name;
      if (recurse && entry.info.isDirectory) {
        if (!seen.insert({entry.info.device, entry.info.inode}).second) continue;
        folders.push_back(path);
      }
      visit(path, entry.info);
    }
  }
}

}  // namespace zt::trigger

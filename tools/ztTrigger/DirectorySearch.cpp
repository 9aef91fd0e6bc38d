#include "tools/ztTrigger/DirectorySearch.h"

#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace zt::trigger {

namespace {

using FolderId = std::pair<uint64_t, uint64_t>;

FolderId idOf(const os::FileInfo& info) { return {info.device, info.inode}; }

}  // namespace

void walkBreadthFirst(const std::string& root, bool recurse, const EntryVisitor& visit) {
  std::set<FolderId> seen;
  if (recurse) {
    os::FileInfo info;
    if (os::statPath(root, info)) seen.insert(idOf(info));
  }
  std::deque<std::string> folders{root};
  // Links to folders met so far, entered only after every folder reached
  // without them: a folder is then listed and searched under its own path,
  // whichever of the two the listing gives first.
  std::vector<std::pair<std::string, os::FileInfo>> linked;
  std::vector<os::DirectoryEntry> entries;
  for (;;) {
    while (!folders.empty()) {
      std::string folder = std::move(folders.front());
      folders.pop_front();
      if (folder.empty() || folder.back() != '/') folder += '/';
      if (!os::readDirectory(folder, entries)) continue;
      for (const os::DirectoryEntry& entry : entries) {
        std::string path = folder + entry.name;
        // A dangling link is neither a file nor a folder.
        os::FileInfo target;
        if (entry.isSymbolicLink && !os::statPath(path, target)) continue;
        if (recurse && entry.info.isDirectory) {
          if (entry.isSymbolicLink) {
            linked.emplace_back(std::move(path), entry.info);
            continue;
          }
          if (!seen.insert(idOf(entry.info)).second) continue;
          folders.push_back(path);
        }
        visit(path, entry.info);
      }
    }
    if (linked.empty()) return;
    for (auto& [path, info] : std::exchange(linked, {})) {
      if (!seen.insert(idOf(info)).second) continue;
      visit(path, info);
      folders.push_back(std::move(path));
    }
  }
}

}  // namespace zt::trigger

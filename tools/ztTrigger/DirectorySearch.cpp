#include "tools/ztTrigger/DirectorySearch.h"

#include <deque>
#include <set>
#include <utility>
#include <vector>

#include "platform/os/files/Files.h"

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
  os::FolderListing listing;
  os::ListedEntry entry;
  std::string path;
  // Files take their kind from the listing; only a criterion that needs a
  // size or a time reads more, so a search by name or type reads no file's
  // attributes at all.
  const SearchEntry::Reader readEntry = [&listing, &entry](os::FileInfo& out) {
    return listing.stat(entry.name, out);
  };
  for (;;) {
    while (!folders.empty()) {
      std::string folder = std::move(folders.front());
      folders.pop_front();
      if (folder.empty() || folder.back() != '/') folder += '/';
      if (!listing.open(folder)) continue;
      while (listing.next(entry)) {
        path.assign(folder).append(entry.name);
        if (entry.isSymbolicLink) {
          // A dangling link is neither a file nor a folder.
          os::FileInfo target;
          if (!listing.stat(entry.name, target)) continue;
          if (recurse && target.isDirectory) {
            linked.emplace_back(path, target);
            continue;
          }
          visit(SearchEntry(path, target));
        } else if (recurse && entry.isDirectory) {
          // Which folder it is, so that none is entered twice (a bind
          // mount may show one again below itself).
          os::FileInfo info;
          if (!listing.stat(entry.name, info) || !seen.insert(idOf(info)).second) continue;
          folders.push_back(path);
          visit(SearchEntry(path, info));
        } else {
          visit(SearchEntry(path, entry.isDirectory, readEntry));
        }
      }
    }
    if (linked.empty()) return;
    for (auto& [linkPath, info] : std::exchange(linked, {})) {
      if (!seen.insert(idOf(info)).second) continue;
      visit(SearchEntry(linkPath, info));
      folders.push_back(std::move(linkPath));
    }
  }
}

}  // namespace zt::trigger

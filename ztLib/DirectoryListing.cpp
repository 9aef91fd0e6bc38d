#include "ztLib/DirectoryListing.h"

#include <chrono>
#include <thread>

#include "ztLib/WildcardPattern.h"

namespace zt {

int CDirectoryListing::Scan(const std::string& folder, bool recursive, const std::string& mask) {
  const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
  const std::string fileMask = mask.empty() ? "*.*" : mask;

  std::vector<os::DirectoryEntry> entries;
  // A folder on a share that is coming back, or one being created, may not be
  // readable for a moment; the listing waits for it a while.
  bool listed = false;
  for (int attempt = 1; attempt <= retries_.attempts; ++attempt) {
    if (os::readDirectory(prefix, entries)) {
      listed = true;
      break;
    }
    if (attempt < retries_.attempts) retryWait();
  }
  if (!listed) return 0;

  std::vector<std::string> subfolders;
  for (const os::DirectoryEntry& e : entries) {
    if (!e.info.isDirectory) continue;
    folders.push_back(prefix + e.name);
    // Entering a linked folder could lead back up the tree for ever.
    if (!e.isSymbolicLink) subfolders.push_back(prefix + e.name);
  }

  int added = 0;
  for (const os::DirectoryEntry& e : entries) {
    if (e.info.isDirectory || !matchesFileMask(fileMask, e.name)) continue;
    const std::string path = prefix + e.name;
    if (!AcceptEntry(e) || !AcceptFile(path)) continue;
    files.push_back(path);
    ++added;
  }

  if (recursive) {
    for (const std::string& sub : subfolders) added += Scan(sub, true, mask);
  }
  return added;
}

void CDirectoryListing::Clear() {
  files.clear();
  folders.clear();
}

bool CDirectoryListing::AcceptEntry(const os::DirectoryEntry&) { return true; }

bool CDirectoryListing::AcceptFile(const std::string&) { return true; }

void CDirectoryListing::retryWait() const {
  if (retries_.wait) {
    retries_.wait(retries_.waitMs);
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(retries_.waitMs));
  }
}

}  // namespace zt

#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/os/Files.h"

namespace zt {

// Collects the files (and the subfolders met) of a folder tree as full paths,
// in listing order; subclasses filter through the two Accept hooks. Symbolic
// links to folders are listed as folders but never entered, so a tree with a
// link loop still ends. Owned and used by one thread.
class CDirectoryListing {
 public:
  CDirectoryListing() = default;
  virtual ~CDirectoryListing() = default;

  // Adds the files of `folder` matching `mask` (a file mask, "" for all), and
  // with `recursive` those of every subfolder; returns how many this call
  // added. A folder that cannot be listed is tried 5 times, 2 s apart, and
  // then counts 0.
  int Scan(const std::string& folder, bool recursive, const std::string& mask = "");
  void Clear();

  // Full paths, without a trailing "/" for the folders.
  std::vector<std::string> files;
  std::vector<std::string> folders;

 protected:
  // Filters on the entry as found and on the full path; true in the base.
  virtual bool AcceptEntry(const os::DirectoryEntry& entry);
  virtual bool AcceptFile(const std::string& path);
};

// Test seam: the retry waits call `wait` with the time in milliseconds
// instead of sleeping; an empty function restores the real sleep.
void setDirectoryListingWaitForTesting(std::function<void(int ms)> wait);

}  // namespace zt

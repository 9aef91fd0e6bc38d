#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/files/Files.h"

namespace zt {

// Collects the files (and the subfolders met) of a folder tree as full paths,
// in listing order; subclasses filter through the two Accept hooks. Symbolic
// links to folders are listed as folders but never entered, so a tree with a
// link loop still ends. Owned and used by one thread.
// How a listing waits for a folder it cannot read; the defaults are the
// system's, tests and the mail service's test pace change them.
struct ListingRetries {
  int attempts = 5;
  int waitMs = 2000;
  // Called with each wait instead of sleeping, when set.
  std::function<void(int ms)> wait;
};

class CDirectoryListing {
 public:
  explicit CDirectoryListing(ListingRetries retries = {}) : retries_(std::move(retries)) {}
  virtual ~CDirectoryListing() = default;

  // Adds the files of `folder` matching `mask` (a file mask, "" for all), and
  // with `recursive` those of every subfolder; returns how many this call
  // added. A folder that cannot be listed is tried `attempts` times, `waitMs`
  // apart, and then counts 0.
  int Scan(const std::string& folder, bool recursive, const std::string& mask = "");
  void Clear();

  // Full paths, without a trailing "/" for the folders.
  std::vector<std::string> files;
  std::vector<std::string> folders;

 protected:
  // Filters on the entry as found and on the full path; true in the base.
  virtual bool AcceptEntry(const os::DirectoryEntry& entry);
  virtual bool AcceptFile(const std::string& path);

 private:
  void retryWait() const;

  ListingRetries retries_;
};

}  // namespace zt

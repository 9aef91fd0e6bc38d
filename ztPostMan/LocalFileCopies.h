#pragma once

#include <string>
#include <vector>

namespace zt {

// The files a message attaches, from its attachment list (delete marks
// already removed). One per message, on the sending thread.
class LocalFileCopies {
 public:
  LocalFileCopies(const std::string& list, char delimiter);
  virtual ~LocalFileCopies() = default;

  bool allExist() const;
  // Empties the entries of missing files, each reported to the current
  // event, and rebuilds the joined list from the rest.
  void dropMissing();

  const std::vector<std::string>& entries() const { return entries_; }
  // The entries joined by the delimiter.
  const std::string& joined() const { return joined_; }

 private:
  char delimiter_;
  std::vector<std::string> entries_;
  std::string joined_;
};

}  // namespace zt

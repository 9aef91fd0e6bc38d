#pragma once

#include <string>
#include <vector>

#include "platform/os/files/Files.h"

namespace zt {

// The messages of "Out" that were sent but stay there under their queue
// names, because neither "Sent" nor a rename in "Out" took them: kept in a
// file beside "Out", so that no pass and no later start sends them again.
// A message is known by its file (device, inode, size, last write), not by
// its name, which a later message may take. Owned by one outbox pass; the
// main thread only.
class SentRecord {
 public:
  explicit SentRecord(std::string path) : path_(std::move(path)) {}

  // Reads the file; a missing one is an empty record.
  void load();
  bool empty() const { return entries_.empty(); }
  bool contains(const os::FileInfo& file) const;
  void add(const std::string& name, const os::FileInfo& file);
  void remove(const os::FileInfo& file);
  // Drops the entries whose files are none of `present`.
  void keepOnly(const std::vector<os::FileInfo>& present);

  // Writes the record in place of the file, forced to the disk with `sync`;
  // false with the last error set when the file cannot be written.
  bool save(bool sync);
  bool changed() const { return changed_; }
  const std::string& path() const { return path_; }

 private:
  struct Entry {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t seconds = 0;
    int32_t nanoseconds = 0;
    std::string name;
  };
  static bool same(const Entry& e, const os::FileInfo& f);

  std::string path_;
  std::vector<Entry> entries_;
  bool changed_ = false;
};

}  // namespace zt

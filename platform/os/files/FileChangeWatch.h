#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/Export.h"

namespace zt::os {

// Says whether a few settings files may have changed since they were read, so
// that a reader can keep what it parsed without looking at the files each
// time: the folders holding them are watched for entries of their names, the
// files themselves (through links) for writes, and watched folders for going
// away. The pending changes are read without blocking when asked (in a host
// whose FileWatch paces them, only once after each of its looks); there is no
// thread. Not thread-safe: the owner guards it.
class ZT_PLATFORM_API FileChangeWatch {
 public:
  FileChangeWatch() = default;
  ~FileChangeWatch();
  FileChangeWatch(const FileChangeWatch&) = delete;
  FileChangeWatch& operator=(const FileChangeWatch&) = delete;

  // Forgets every watch; changed() is then true until something is watched.
  void reset();
  // Watches the file `path` (which need not exist): its creation, removal,
  // replacement and every write to it; also the removal or move of its
  // folder. False when that cannot be watched.
  bool watchFile(const std::string& path);
  // Watches the folder `dir` itself going away or being moved.
  bool watchFolder(const std::string& dir);

  // True when anything watched may have changed since it was watched, when
  // changes were lost, or when nothing is watched. Stays true until reset().
  bool changed();

 private:
  bool open();

  int fd_ = -1;
  bool changed_ = true;
  uint64_t readAtLook_ = 0;  // the pacing watch's look the queue was last read at
  // The names that count inside each watched folder; a watch with no entry
  // here is a file or a folder watched for itself, where every change counts.
  std::map<int, std::set<std::string>> names_;
};

}  // namespace zt::os

#pragma once

#include <filesystem>
#include <string>

namespace zt::test {

// A fresh folder under the system's temporary folder, removed with its content
// when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name as a string.
  std::string file(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Writes `content` byte for byte; creates missing folders.
void writeFile(const std::filesystem::path& path, const std::string& content);
// The whole file, byte for byte ("" when missing).
std::string readFile(const std::filesystem::path& path);

// Switches the process to a time zone for one test and back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

// The stage tree, the build tree and the source tree (set by ctest).
std::filesystem::path stageDir();
std::filesystem::path buildDir();
std::filesystem::path sourceDir();

}  // namespace zt::test

#pragma once

#include <string>

namespace zt {

// Compares a copy with its source byte by byte (the "paranoia" check). One
// object per comparison, used by one thread.
class FileCompare {
 public:
  FileCompare(std::string sourcePath, std::string targetPath);

  // True when both files have the same content; otherwise message() says why.
  bool compare();
  const std::string& message() const { return message_; }

 private:
  std::string source_;
  std::string target_;
  std::string message_;
};

}  // namespace zt

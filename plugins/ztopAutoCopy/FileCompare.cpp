#include "plugins/ztopAutoCopy/FileCompare.h"

#include <cstring>
#include <utility>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/LastError.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr size_t kBlockSize = 4096;

// One file open for binary reading; closed when it goes away.
class ReadFile {
 public:
  // The attributes are read first through the os stand-in, so that a file
  // another program holds locked (its fault seam) fails here as on Windows.
  bool open(const std::string& path) {
    os::FileInfo info;
    if (!os::statPath(path, info)) return false;
    fd_ = os::openFileForReading(path);
    return fd_.valid();
  }

  // Fills `buffer` as far as the file allows; -1 on a read error.
  long readBlock(char* buffer, size_t size) {
    size_t filled = 0;
    while (filled < size) {
      size_t got = 0;
      if (!os::readSome(fd_.get(), buffer + filled, size - filled, got)) return -1;
      if (got == 0) break;
      filled += got;
    }
    return static_cast<long>(filled);
  }

 private:
  os::UniqueFd fd_;
};

}  // namespace

FileCompare::FileCompare(std::string sourcePath, std::string targetPath)
    : source_(std::move(sourcePath)), target_(std::move(targetPath)) {}

bool FileCompare::compare() {
  message_.clear();
  ReadFile a;
  ReadFile b;
  if (!a.open(source_)) {
    message_ = formatText("Error open file \"%s\": %s", source_.c_str(), getLastErrorText());
    return false;
  }
  if (!b.open(target_)) {
    message_ = formatText("Error open file \"%s\": %s", target_.c_str(), getLastErrorText());
    return false;
  }
  char bufA[kBlockSize];
  char bufB[kBlockSize];
  for (;;) {
    const long na = a.readBlock(bufA, sizeof bufA);
    if (na < 0) {
      message_ = formatText("Error reading file \"%s\": %s", source_.c_str(), getLastErrorText());
      return false;
    }
    const long nb = b.readBlock(bufB, sizeof bufB);
    if (nb < 0) {
      message_ = formatText("Error reading file \"%s\": %s", target_.c_str(), getLastErrorText());
      return false;
    }
    if (na != nb) {
      message_ = "Files are not same size";
      return false;
    }
    if (na == 0) return true;
    if (std::memcmp(bufA, bufB, static_cast<size_t>(na)) != 0) {
      message_ = "Files have different content";
      return false;
    }
  }
}

}  // namespace zt

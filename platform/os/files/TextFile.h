#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"
#include "platform/os/files/Files.h"

namespace zt::os {

// Text files as Windows text mode handles them: writing turns every LF into
// CR LF, reading turns CR LF into LF (a lone CR stays). Every failure returns
// false with the last error set.

// `text` as text mode writes it, every LF turned into CR LF.
ZT_PLATFORM_API std::string withCrLf(const std::string& text);

// The whole file, translated. `out` is left unchanged on failure.
ZT_PLATFORM_API bool readTextFile(const std::string& path, std::string& out);
// The same for a file that outside accounts may have put there: read as
// readFileBelow("/", path) does (no link of another owner followed, only a
// regular file, and a FIFO never waited for), then translated.
ZT_PLATFORM_API bool readPlacedTextFile(const std::string& path, std::string& out);
// The same for a file of the system's own in a folder that other accounts may
// write into, read as readOwnFile does (the name itself: no link followed, no
// FIFO waited for).
ZT_PLATFORM_API bool readOwnTextFile(const std::string& path, std::string& out, NameKind& kind);

// Creates or truncates (or appends to) the file and writes `text`, translated.
ZT_PLATFORM_API bool writeTextFile(const std::string& path, const std::string& text,
                                   bool append = false);

// A text file open for writing; owns its descriptor and closes it when it goes
// away. One thread at a time.
class ZT_PLATFORM_API TextFileWriter {
 public:
  TextFileWriter() = default;
  ~TextFileWriter();
  TextFileWriter(const TextFileWriter&) = delete;
  TextFileWriter& operator=(const TextFileWriter&) = delete;

  // Creates or truncates the file, or appends to it. Closes a file still open.
  bool open(const std::string& path, bool append = false);
  // The same for a file of the system's own in a folder that other accounts
  // may write into, opened as openOwnFile does (no link followed, no FIFO
  // waited for).
  bool openOwn(const std::string& path, uint32_t mode, OwnFileOpen how, NameKind& kind);
  bool isOpen() const { return fd_ >= 0; }

  // Writes all of `text`, translated, or fails.
  bool write(const std::string& text);
  // Writes are unbuffered, so this only checks that the file is open.
  bool flush();
  // Forces the data to the disk (fsync).
  bool sync();
  // The file's size now.
  bool size(uint64_t& out) const;
  // Cuts a regular file back to `size` bytes; false for any other file.
  bool truncate(uint64_t size);
  // Closes the file; false when closing reported an error (or none was open).
  bool close();

 private:
  int fd_ = -1;
};

}  // namespace zt::os

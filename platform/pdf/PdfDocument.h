#pragma once

#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace zt::pdf {

// What loading a PDF file gave.
enum class LoadResult {
  kLoaded,
  // Encrypted with a user password: nothing can be read without it. A file
  // with an owner password only loads.
  kNeedsPassword,
  // Missing, unreadable, not a PDF, damaged or cut short.
  kUnreadable,
};

// One PDF document read with qpdf from its open file, and that file kept open
// for the print job, which sends it from the disk: the file is never held in
// memory, however large. Damaged files are refused rather than repaired, also
// those qpdf reads only with warnings, so that a file still being written is
// never printed in part. Owned by its user; one thread at a time.
class ZT_PLATFORM_API PdfDocument {
 public:
  PdfDocument() = default;
  ~PdfDocument();
  PdfDocument(PdfDocument&& other) noexcept;
  PdfDocument& operator=(PdfDocument&& other) noexcept;
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // Reads the open regular file `fd` (borrowed: the document takes a
  // descriptor of its own) and replaces what the document held; on failure
  // it holds nothing and `error` says why. `name` is only for that text.
  LoadResult load(int fd, const std::string& name, std::string& error);
  void clear();

  bool loaded() const { return pages_ > 0; }
  int pageCount() const { return pages_; }
  // The document's file, read at offsets (the descriptor's own offset is
  // not used); -1 when none is loaded.
  int fd() const { return fd_; }
  // Its size when it was loaded: what a job sends.
  uint64_t size() const { return size_; }

 private:
  int pages_ = 0;
  int fd_ = -1;
  uint64_t size_ = 0;
};

}  // namespace zt::pdf

#pragma once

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

// One PDF document read with qpdf from the bytes of its file: the bytes as
// they were when it was counted (what a print job sends) and its page count.
// Damaged files are refused rather than repaired, so that a file still being
// written is never printed in part. Plain value; one thread at a time.
class ZT_PLATFORM_API PdfDocument {
 public:
  // Replaces what the document held; on failure it holds nothing and `error`
  // has qpdf's text. `name` is only for that text.
  LoadResult load(std::string bytes, const std::string& name, std::string& error);
  void clear();

  bool loaded() const { return pages_ > 0; }
  int pageCount() const { return pages_; }
  const std::string& bytes() const { return bytes_; }

 private:
  int pages_ = 0;
  std::string bytes_;
};

}  // namespace zt::pdf

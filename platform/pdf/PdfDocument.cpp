#include "platform/pdf/PdfDocument.h"

#include <exception>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <utility>

namespace zt::pdf {

LoadResult PdfDocument::load(std::string bytes, const std::string& name, std::string& error) {
  clear();
  error.clear();
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    // A cut or damaged file is refused, not rebuilt from what is left.
    pdf.setAttemptRecovery(false);
    // No password: a user password keeps the file shut, an owner password
    // alone does not.
    pdf.processMemoryFile(name.c_str(), bytes.data(), bytes.size(), "");
    const size_t pages = pdf.getAllPages().size();
    if (pages == 0 || pages > static_cast<size_t>(INT32_MAX)) {
      error = name + ": no pages";
      return LoadResult::kUnreadable;
    }
    pages_ = static_cast<int>(pages);
    bytes_ = std::move(bytes);
    return LoadResult::kLoaded;
  } catch (const QPDFExc& e) {
    error = e.what();
    return e.getErrorCode() == qpdf_e_password ? LoadResult::kNeedsPassword
                                               : LoadResult::kUnreadable;
  } catch (const std::exception& e) {
    error = e.what();
    return LoadResult::kUnreadable;
  }
}

void PdfDocument::clear() {
  pages_ = 0;
  bytes_.clear();
  bytes_.shrink_to_fit();
}

}  // namespace zt::pdf

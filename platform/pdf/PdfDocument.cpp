#include "platform/pdf/PdfDocument.h"

#include <exception>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <utility>
#include <vector>

namespace zt::pdf {
namespace {

// Real page trees are a few levels deep; qpdf walks them by recursion, and a
// file nesting tens of thousands of levels would overflow the stack of the
// host that reads it.
constexpr size_t kMaxPageTreeDepth = 1000;

// Whether the page tree of `pdf` nests no deeper than the limit, walked
// without recursion. A node met twice is not walked again: qpdf refuses loops
// itself.
bool pageTreeIsShallow(QPDF& pdf) {
  std::vector<std::pair<QPDFObjectHandle, size_t>> open;
  open.emplace_back(pdf.getRoot().getKey("/Pages"), 1);
  std::set<QPDFObjGen> seen;
  while (!open.empty()) {
    auto [node, depth] = open.back();
    open.pop_back();
    if (depth > kMaxPageTreeDepth) return false;
    if (!node.isDictionary()) continue;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    const int n = kids.getArrayNItems();
    for (int i = 0; i < n; ++i) open.emplace_back(kids.getArrayItem(i), depth + 1);
  }
  return true;
}

}  // namespace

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
    if (!pageTreeIsShallow(pdf)) {
      error = name + ": the page tree nests too deep";
      return LoadResult::kUnreadable;
    }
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

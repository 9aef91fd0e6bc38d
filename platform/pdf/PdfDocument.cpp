#include "platform/pdf/PdfDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <qpdf/FileInputSource.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/files/UniqueFd.h"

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

std::string systemText(const std::string& name, int err) {
  return name + ": " + std::strerror(err);
}

}  // namespace

PdfDocument::~PdfDocument() { clear(); }

PdfDocument::PdfDocument(PdfDocument&& other) noexcept
    : pages_(other.pages_), fd_(other.fd_), size_(other.size_) {
  other.pages_ = 0;
  other.fd_ = -1;
  other.size_ = 0;
}

PdfDocument& PdfDocument::operator=(PdfDocument&& other) noexcept {
  if (this != &other) {
    clear();
    std::swap(pages_, other.pages_);
    std::swap(fd_, other.fd_);
    std::swap(size_, other.size_);
  }
  return *this;
}

LoadResult PdfDocument::load(int fd, const std::string& name, std::string& error) {
  clear();
  error.clear();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = systemText(name, errno);
    return LoadResult::kUnreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    error = name + ": not a file";
    return LoadResult::kUnreadable;
  }
  // Where qpdf finds no header it warns, which refuses the file anyway, but
  // first searches the whole file for one: gigabytes of anything else would
  // keep the event for minutes.
  char head[1024];
  ssize_t got = -1;
  do {
    got = ::pread(fd, head, sizeof head, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    error = systemText(name, errno);
    return LoadResult::kUnreadable;
  }
  if (std::string_view(head, static_cast<size_t>(got)).find("%PDF-") == std::string_view::npos) {
    error = name + ": not a PDF file (no %PDF- header)";
    return LoadResult::kUnreadable;
  }
  // One descriptor for the job, read at offsets, and one that qpdf reads
  // through a stream of its own: neither moves the other.
  os::UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  os::UniqueFd forQpdf(own.valid() ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
  FILE* stream = forQpdf.valid() ? ::fdopen(forQpdf.get(), "rb") : nullptr;
  if (!stream) {
    error = systemText(name, errno);
    return LoadResult::kUnreadable;
  }
  forQpdf.release();
  try {
    // qpdf reads the file a piece at a time as it needs it, and closes the
    // stream when it is done.
    std::shared_ptr<InputSource> input;
    try {
      input = std::make_shared<FileInputSource>(name.c_str(), stream, true);
    } catch (...) {
      std::fclose(stream);
      throw;
    }
    QPDF pdf;
    // Warnings are kept, not printed: one is enough to refuse the file.
    pdf.setSuppressWarnings(true);
    // A cut or damaged file is refused, not rebuilt from what is left.
    pdf.setAttemptRecovery(false);
    // No password: a user password keeps the file shut, an owner password
    // alone does not.
    pdf.processInputSource(input, "");
    if (!pageTreeIsShallow(pdf)) {
      error = name + ": the page tree nests too deep";
      return LoadResult::kUnreadable;
    }
    const size_t pages = pdf.getAllPages().size();
    // qpdf drops what it cannot parse (an object nested too deep, a bad
    // reference) and goes on with a warning: such a file is damaged, and the
    // server's own reading of it would fail the job.
    if (pdf.anyWarnings()) {
      error = name + ": damaged: " + pdf.getWarnings().front().what();
      return LoadResult::kUnreadable;
    }
    if (pages == 0 || pages > static_cast<size_t>(INT32_MAX)) {
      error = name + ": no pages";
      return LoadResult::kUnreadable;
    }
    pages_ = static_cast<int>(pages);
    fd_ = own.release();
    size_ = static_cast<uint64_t>(st.st_size);
    return LoadResult::kLoaded;
  } catch (const QPDFExc& e) {
    error = e.what();
    return e.getErrorCode() == qpdf_e_password ? LoadResult::kNeedsPassword
                                               : LoadResult::kUnreadable;
  } catch (const std::exception& e) {
    error = name + ": " + e.what();
    return LoadResult::kUnreadable;
  }
}

void PdfDocument::clear() {
  pages_ = 0;
  size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zt::pdf

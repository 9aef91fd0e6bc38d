// Loading PDF files with qpdf: fixtures written by the tests and encrypted
// by the qpdf tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/pdf/PdfDocument.h"
#include "tests/support/CupsPeer.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::pdf {
namespace {

using test::readFile;
using test::runTool;

// A one-page PDF whose page sits below `depth` nested page-tree nodes, with
// `pageExtra` in the page's dictionary.
std::string nestedPagesPdf(int depth, const std::string& pageExtra = "") {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < depth; ++i) {
    const int self = 2 + i;
    std::string node = "<< /Type /Pages /Kids [" + std::to_string(self + 1) + " 0 R] /Count 1";
    if (i > 0) node += " /Parent " + std::to_string(self - 1) + " 0 R";
    objects.push_back(node + " >>");
  }
  objects.push_back("<< /Type /Page /Parent " + std::to_string(depth + 1) +
                    " 0 R /MediaBox [0 0 612 792]" + pageExtra + " >>");
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char entry[32];
  for (size_t offset : offsets) {
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// A one-page PDF whose page dictionary holds `depth` nested arrays: qpdf
// reads it only by dropping that object, with a warning.
std::string nestedArraysPdf(int depth) {
  return nestedPagesPdf(1, " /Deep " + std::string(depth, '[') + std::string(depth, ']'));
}

// `bytes` loaded from a file of their own.
LoadResult loadBytes(PdfDocument& doc, const test::TempDir& dir, const std::string& bytes,
                     const std::string& name, std::string& error) {
  const std::string path = dir.file("case.pdf");
  test::writeFile(path, bytes);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  const LoadResult r = doc.load(fd, name, error);
  ::close(fd);
  return r;
}

TEST(PdfDocumentTest, LoadsCountsAndRefuses) {
  test::TempDir dir;
  const std::string plain = dir.file("plain.pdf");
  test::writeTestPdf(plain, 3);
  const std::string whole = readFile(plain);
  ASSERT_EQ(
      runTool({"qpdf", "--encrypt", "user", "owner", "256", "--", plain, dir.file("user.pdf")})
          .exitCode,
      0);
  ASSERT_EQ(runTool({"qpdf", "--encrypt", "", "owner", "256", "--", plain, dir.file("owner.pdf")})
                .exitCode,
            0);
  static const struct {
    const char* name;
    std::string bytes;
    LoadResult result;
    int pages;
  } kCases[] = {
      {"three pages", whole, LoadResult::kLoaded, 3},
      {"owner password only", readFile(dir.file("owner.pdf")), LoadResult::kLoaded, 3},
      {"user password", readFile(dir.file("user.pdf")), LoadResult::kNeedsPassword, 0},
      {"garbage", "this is no PDF at all\n", LoadResult::kUnreadable, 0},
      {"empty", "", LoadResult::kUnreadable, 0},
      // A file still being written: its first part only.
      {"cut short", whole.substr(0, whole.size() * 2 / 3), LoadResult::kUnreadable, 0},
      // Every object and the trailer there, only the pointer to the table
      // missing: refused, not rebuilt.
      {"cut before its end", whole.substr(0, whole.find("startxref")), LoadResult::kUnreadable, 0},
      {"pages nested 100 deep", nestedPagesPdf(100), LoadResult::kLoaded, 1},
      // Deep enough to overflow the stack of a recursive walk.
      {"pages nested 100000 deep", nestedPagesPdf(100000), LoadResult::kUnreadable, 0},
      // Read only by dropping the page's damaged object, with a warning.
      {"arrays nested 200000 deep", nestedArraysPdf(200000), LoadResult::kUnreadable, 0},
  };
  for (const auto& c : kCases) {
    PdfDocument doc;
    std::string error;
    EXPECT_EQ(loadBytes(doc, dir, c.bytes, c.name, error), c.result) << c.name << ": " << error;
    EXPECT_EQ(doc.pageCount(), c.pages) << c.name;
    EXPECT_EQ(doc.loaded(), c.pages > 0) << c.name;
    // The document keeps its file open for the job, and only then.
    EXPECT_EQ(doc.fd() >= 0, c.pages > 0) << c.name;
    EXPECT_EQ(doc.size(), c.pages > 0 ? c.bytes.size() : 0u) << c.name;
    EXPECT_EQ(error.empty(), c.result == LoadResult::kLoaded) << c.name << ": " << error;
  }
  PdfDocument doc;
  std::string error;
  ASSERT_EQ(loadBytes(doc, dir, nestedArraysPdf(200000), "deep.pdf", error),
            LoadResult::kUnreadable);
  EXPECT_EQ(error.rfind("deep.pdf: damaged: ", 0), 0u) << error;
  EXPECT_NE(error.find("nested"), std::string::npos) << error;
  // What is no file says so.
  const int folder = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  EXPECT_EQ(doc.load(folder, "folder", error), LoadResult::kUnreadable);
  EXPECT_EQ(error, "folder: not a file");
  ::close(folder);
}

// The document reads its file where it lies, a piece at a time: a file
// larger than memory is refused for what it holds, not for its size.
TEST(PdfDocumentTest, AFileLargerThanMemoryIsReadWhereItLies) {
  test::TempDir dir;
  const std::string path = dir.file("sparse.pdf");
  test::writeTestPdf(path, 2);
  ASSERT_EQ(::truncate(path.c_str(), 100ll << 30), 0);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  PdfDocument doc;
  std::string error;
  EXPECT_EQ(doc.load(fd, "sparse.pdf", error), LoadResult::kUnreadable);
  EXPECT_NE(error.find("sparse.pdf"), std::string::npos) << error;
  ::close(fd);
}

TEST(PdfDocumentTest, AFailedLoadDropsTheDocumentBefore) {
  test::TempDir dir;
  test::writeTestPdf(dir.file("a.pdf"), 2);
  PdfDocument doc;
  std::string error;
  ASSERT_EQ(loadBytes(doc, dir, readFile(dir.file("a.pdf")), "a.pdf", error), LoadResult::kLoaded);
  EXPECT_EQ(loadBytes(doc, dir, "garbage", "b.pdf", error), LoadResult::kUnreadable);
  EXPECT_FALSE(doc.loaded());
  EXPECT_EQ(doc.pageCount(), 0);
  EXPECT_EQ(doc.fd(), -1);
}

}  // namespace
}  // namespace zt::pdf

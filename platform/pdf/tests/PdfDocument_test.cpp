// Loading PDF files with qpdf: fixtures written by the tests and encrypted
// by the qpdf tool.
#include <gtest/gtest.h>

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

// A one-page PDF whose page sits below `depth` nested page-tree nodes.
std::string nestedPagesPdf(int depth) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>"};
  for (int i = 0; i < depth; ++i) {
    const int self = 2 + i;
    std::string node = "<< /Type /Pages /Kids [" + std::to_string(self + 1) + " 0 R] /Count 1";
    if (i > 0) node += " /Parent " + std::to_string(self - 1) + " 0 R";
    objects.push_back(node + " >>");
  }
  objects.push_back("<< /Type /Page /Parent " + std::to_string(depth + 1) +
                    " 0 R /MediaBox [0 0 612 792] >>");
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
  };
  for (const auto& c : kCases) {
    PdfDocument doc;
    std::string error;
    EXPECT_EQ(doc.load(c.bytes, c.name, error), c.result) << c.name << ": " << error;
    EXPECT_EQ(doc.pageCount(), c.pages) << c.name;
    EXPECT_EQ(doc.loaded(), c.pages > 0) << c.name;
    EXPECT_EQ(doc.bytes().empty(), c.pages == 0) << c.name;
    EXPECT_EQ(error.empty(), c.result == LoadResult::kLoaded) << c.name << ": " << error;
  }
}

TEST(PdfDocumentTest, AFailedLoadDropsTheDocumentBefore) {
  test::TempDir dir;
  test::writeTestPdf(dir.file("a.pdf"), 2);
  PdfDocument doc;
  std::string error;
  ASSERT_EQ(doc.load(readFile(dir.file("a.pdf")), "a.pdf", error), LoadResult::kLoaded);
  EXPECT_EQ(doc.load("garbage", "b.pdf", error), LoadResult::kUnreadable);
  EXPECT_FALSE(doc.loaded());
  EXPECT_EQ(doc.pageCount(), 0);
}

}  // namespace
}  // namespace zt::pdf

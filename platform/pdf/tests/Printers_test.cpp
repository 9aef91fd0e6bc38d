// Printers and jobs against a private cupsd whose queues keep each job a
// PDF: the job's attributes read back with ipptool, the printed pages with
// pdfinfo and qpdf.
#include <gtest/gtest.h>

#include "platform/os/Environment.h"
#include "platform/pdf/Printers.h"
#include "tests/support/CupsPeer.h"
#include "tests/support/TestSupport.h"

namespace zt::pdf {
namespace {

using test::CupsPeer;
using test::readFile;

constexpr char kQueue[] = "PDF_File";

class PrintersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.useForThisProcess();
    ASSERT_TRUE(startLayer());
  }
  void TearDown() override { endLayer(); }

  PdfDocument load(int pages, int width = 595, int height = 842) {
    const std::string path = dir_.file("doc.pdf");
    test::writeTestPdf(path, pages, width, height);
    PdfDocument doc;
    std::string error;
    EXPECT_EQ(doc.load(readFile(path), path, error), LoadResult::kLoaded) << error;
    return doc;
  }

  // Prints on `queue` and waits for the job to end; its id (0 on failure).
  int printAndWait(PrintQueue& queue, const PdfDocument& doc, int first, int last,
                   Scaling scaling = Scaling::kFit, const std::string& title = "doc.pdf") {
    int id = 0;
    std::string error;
    EXPECT_TRUE(queue.print(doc, first, last, scaling, title, id, error)) << error;
    if (id <= 0 || !peer_.waitForJob(queue.name(), id)) return 0;
    return id;
  }

  CupsPeer peer_;
  test::TempDir dir_;
};

TEST_F(PrintersTest, ListsTheServersQueuesAndTheirBins) {
  EXPECT_EQ(printerNames(), (std::vector<std::string>{"Draft_File", "PDF_File"}));
  PrintQueue q;
  std::string error;
  ASSERT_TRUE(q.open(kQueue, error)) << error;
  std::vector<std::string> bins;
  for (const PrinterBin& b : q.bins()) {
    bins.push_back(std::to_string(b.number) + "," + b.keyword + "," + b.name);
  }
  EXPECT_EQ(bins, (std::vector<std::string>{"7,auto,Automatic", "1,top,Upper", "2,bottom,Lower",
                                            "4,manual,Manual"}));
  for (const char* name : {"No_Such_Queue", "PDF_File/../x", "", "PDF File"}) {
    EXPECT_FALSE(q.open(name, error)) << name;
    EXPECT_FALSE(q.isOpen()) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST(PrinterBinsTest, NumbersStayWithTheirSources) {
  static const struct {
    const char* keyword;
    size_t index;
    int number;
  } kCases[] = {
      {"auto", 0, 7},   {"manual", 5, 4}, {"top", 1, 1},      {"upper", 3, 1},
      {"bottom", 2, 2}, {"lower", 0, 2},  {"tray-1", 0, 256}, {"tray-2", 4, 260},
  };
  for (const auto& c : kCases) EXPECT_EQ(binNumber(c.keyword, c.index), c.number) << c.keyword;
  const std::vector<std::string> supported = {"auto", "tray-1", "top", "tray-2"};
  EXPECT_EQ(binKeyword(7, supported), "auto");
  EXPECT_EQ(binKeyword(257, supported), "tray-1");
  EXPECT_EQ(binKeyword(259, supported), "tray-2");
  EXPECT_EQ(binKeyword(1, supported), "top");
  EXPECT_EQ(binKeyword(2, supported), "");
  EXPECT_EQ(binKeyword(256, supported), "");
}

// One family of job attributes a row: what the settings send is what the
// server holds for the job.
TEST_F(PrintersTest, TheSettingsReachTheJob) {
  const PdfDocument doc = load(5);
  static const struct {
    const char* what;
    void (*setup)(PrintQueue&);
    Scaling scaling;
    std::map<std::string, std::string> expected;
  } kCases[] = {
      {"defaults",
       [](PrintQueue&) {},
       Scaling::kFit,
       {{"copies", "1"},
        {"multiple-document-handling", "separate-documents-collated-copies"},
        {"print-scaling", "fit"},
        {"page-ranges", "2-4"},
        {"job-name", "report 1.pdf"}}},
      {"two copies", [](PrintQueue& q) { q.setCopies(2); }, Scaling::kFit, {{"copies", "2"}}},
      {"no copies counts as one",
       [](PrintQueue& q) { q.setCopies(0); },
       Scaling::kFit,
       {{"copies", "1"}}},
      {"monochrome",
       [](PrintQueue& q) { q.setMonochrome(true); },
       Scaling::kFit,
       {{"print-color-mode", "monochrome"}}},
      {"colour",
       [](PrintQueue& q) { q.setMonochrome(false); },
       Scaling::kFit,
       {{"print-color-mode", "color"}}},
      {"duplex",
       [](PrintQueue& q) { q.setDuplex(true); },
       Scaling::kFit,
       {{"sides", "two-sided-long-edge"}}},
      {"simplex",
       [](PrintQueue& q) { q.setDuplex(false); },
       Scaling::kFit,
       {{"sides", "one-sided"}}},
      {"upper bin",
       [](PrintQueue& q) { EXPECT_TRUE(q.setBin(1)); },
       Scaling::kFit,
       {{"media-col", "{media-source=top}"}}},
      {"lower bin",
       [](PrintQueue& q) { EXPECT_TRUE(q.setBin(2)); },
       Scaling::kFit,
       {{"media-col", "{media-source=bottom}"}}},
      {"manual bin",
       [](PrintQueue& q) { EXPECT_TRUE(q.setBin(4)); },
       Scaling::kFit,
       {{"media-col", "{media-source=manual}"}}},
      {"unknown bin keeps the default",
       [](PrintQueue& q) {
         EXPECT_FALSE(q.setBin(3));
         EXPECT_FALSE(q.setBin(256));
       },
       Scaling::kFit,
       {{"media-col", ""}}},
      {"no scaling", [](PrintQueue&) {}, Scaling::kNone, {{"print-scaling", "none"}}},
      {"shrink large pages", [](PrintQueue&) {}, Scaling::kShrink, {{"print-scaling", "auto-fit"}}},
  };
  for (const auto& c : kCases) {
    PrintQueue q;
    std::string error;
    ASSERT_TRUE(q.open(kQueue, error)) << error;
    c.setup(q);
    const int id = printAndWait(q, doc, 2, 4, c.scaling, "report 1.pdf");
    ASSERT_GT(id, 0) << c.what;
    std::map<std::string, std::string> job = peer_.jobAttributes(kQueue, id);
    for (const auto& [name, value] : c.expected) {
      EXPECT_EQ(job[name], value) << c.what << ": " << name;
    }
  }
}

TEST_F(PrintersTest, PrintsThePagesAskedFor) {
  const PdfDocument doc = load(5);
  static const struct {
    const char* what;
    int first, last, copies;
    bool duplex;
    int sides;
  } kCases[] = {
      {"pages 2-4", 2, 4, 1, false, 3},
      {"one page", 5, 5, 1, false, 1},
      {"two copies", 2, 4, 2, false, 6},
      // Each collated copy starts on a sheet of its own.
      {"two copies duplex", 2, 4, 2, true, 8},
  };
  for (const auto& c : kCases) {
    PrintQueue q;
    std::string error;
    ASSERT_TRUE(q.open(kQueue, error)) << error;
    q.setCopies(c.copies);
    q.setDuplex(c.duplex);
    ASSERT_GT(printAndWait(q, doc, c.first, c.last), 0) << c.what;
    EXPECT_EQ(test::pdfPages(peer_.outputOf(kQueue)), c.sides) << c.what;
  }
  PrintQueue q;
  std::string error;
  ASSERT_TRUE(q.open(kQueue, error)) << error;
  int id = 0;
  for (const auto& [first, last] : {std::pair{0, 0}, {3, 2}, {1, 6}}) {
    EXPECT_FALSE(q.print(doc, first, last, Scaling::kFit, "x", id, error)) << first << "-" << last;
    EXPECT_EQ(id, 0);
  }
}

TEST_F(PrintersTest, ScalingFitsShrinksOrKeepsThePage) {
  const PdfDocument large = load(1, 842, 1191);
  const PdfDocument small = load(1, 300, 400);
  static const struct {
    Scaling scaling;
    bool large;
    bool scaled;
  } kCases[] = {
      {Scaling::kNone, true, false},  {Scaling::kNone, false, false},
      {Scaling::kFit, true, true},    {Scaling::kFit, false, true},
      {Scaling::kShrink, true, true}, {Scaling::kShrink, false, false},
  };
  for (const auto& c : kCases) {
    PrintQueue q;
    std::string error;
    ASSERT_TRUE(q.open(kQueue, error)) << error;
    ASSERT_GT(printAndWait(q, c.large ? large : small, 1, 1, c.scaling), 0);
    const double scale = test::firstPageScale(peer_.outputOf(kQueue));
    const std::string row =
        std::to_string(static_cast<int>(c.scaling)) + (c.large ? " large" : " small");
    if (c.scaled) {
      EXPECT_NE(scale, 1.0) << row;
      EXPECT_EQ(scale < 1.0, c.large) << row;
    } else {
      EXPECT_EQ(scale, 1.0) << row;
    }
    EXPECT_EQ(test::pdfPageSize(peer_.outputOf(kQueue)), "595 x 842 pts (A4)") << row;
  }
}

TEST_F(PrintersTest, AnUnreachableServerFailsCleanly) {
  os::setEnvironmentVariable("CUPS_SERVER", dir_.file("nobody-listens.sock"));
  EXPECT_TRUE(printerNames().empty());
  PrintQueue q;
  std::string error;
  EXPECT_FALSE(q.open(kQueue, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zt::pdf

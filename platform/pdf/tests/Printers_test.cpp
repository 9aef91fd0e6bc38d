// Printers and jobs against a private cupsd whose queues keep each job a
// PDF: the job's attributes read back with ipptool, the printed pages with
// pdfinfo and qpdf.
#include <cups/cups.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os/processes/Environment.h"
#include "platform/pdf/Printers.h"
#include "tests/support/CupsPeer.h"
#include "tests/support/TestSupport.h"

namespace zt::pdf {
namespace {

using test::CupsPeer;
using test::readFile;

constexpr char kQueue[] = "PDF_File";

// Every test runs against the private server the peer sets up, and holds the layer from SetUp to
// TearDown.
class PrintersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer is made this process's server before the layer starts, so that the layer and every
    // later call go to the private server and not to one named by the surrounding environment.
    peer_.useForThisProcess();
    // Only a start that said true may be matched by an end, and TearDown gives this one its single
    // endLayer.
    ASSERT_TRUE(startLayer());
  }
  void TearDown() override { endLayer(); }

  // Pages default to 595 x 842 points, which is A4, the size the queue's output is checked
  // against.
  PdfDocument load(int pages, int width = 595, int height = 842) {
    // A file of its own: a document is sent from its file when it prints.
    const std::string path = dir_.file("doc" + std::to_string(++loaded_) + ".pdf");
    test::writeTestPdf(path, pages, width, height);
    PdfDocument doc;
    std::string error;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Our descriptor can be closed right after the load because a loaded document keeps its own
    // open file (its fd()). A failed load only shows up here; the document comes back unloaded and
    // the print then fails.
    EXPECT_EQ(doc.load(fd, path, error), LoadResult::kLoaded) << error;
    ::close(fd);
    return doc;
  }

  // Prints on `queue` and waits for the job to end; its id (0 on failure).
  int printAndWait(PrintQueue& queue, const PdfDocument& doc, int first, int last,
                   Scaling scaling = Scaling::kFit, const std::string& title = "doc.pdf") {
    int id = 0;
    std::string error;
    EXPECT_TRUE(queue.print(doc, first, last, scaling, title, id, error)) << error;
    // A failed submission and a job that never ends both give 0, so one ASSERT_GT in the caller
    // catches either.
    if (id <= 0 || !peer_.waitForJob(queue.name(), id)) return 0;
    return id;
  }

  CupsPeer peer_;
  test::TempDir dir_;
  int loaded_ = 0;
};

TEST_F(PrintersTest, ListsTheServersQueuesAndTheirBins) {
  // Only the two queues the peer starts with are listed. Failing_File and Paused_File are added
  // later, in FollowsAJobToItsEnd.
  EXPECT_EQ(printerNames(), (std::vector<std::string>{"Draft_File", "PDF_File"}));
  PrintQueue q;
  std::string error;
  ASSERT_TRUE(q.open(kQueue, error)) << error;
  std::vector<std::string> bins;
  for (const PrinterBin& b : q.bins()) {
    bins.push_back(std::to_string(b.number) + "," + b.keyword + "," + b.name);
  }
  // The printer's order of sources is kept, each numbered by binNumber: auto 7, top 1, bottom 2,
  // manual 4.
  EXPECT_EQ(bins, (std::vector<std::string>{"7,auto,Automatic", "1,top,Upper", "2,bottom,Lower",
                                            "4,manual,Manual"}));
  // An unknown name, one with a path part, an empty one and one with a space are each refused. The
  // queue was open before the first of them, so isOpen going false shows that a failed open drops
  // the printer opened before.
  for (const char* name : {"No_Such_Queue", "PDF_File/../x", "", "PDF File"}) {
    EXPECT_FALSE(q.open(name, error)) << name;
    EXPECT_FALSE(q.isOpen()) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

// Well-known keywords keep their number whatever their index, and "upper" shares 1 with "top",
// "lower" shares 2 with "bottom". Others get 256 + index, so tray-2 at index 4 is 260.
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
  // The indexes here are auto 0, tray-1 1, top 2 and tray-2 3, so tray-1 is 257 and tray-2 is 259.
  const std::vector<std::string> supported = {"auto", "tray-1", "top", "tray-2"};
  EXPECT_EQ(binKeyword(7, supported), "auto");
  EXPECT_EQ(binKeyword(257, supported), "tray-1");
  EXPECT_EQ(binKeyword(259, supported), "tray-2");
  EXPECT_EQ(binKeyword(1, supported), "top");
  // No bottom or lower source is in the list, so 2 finds nothing.
  EXPECT_EQ(binKeyword(2, supported), "");
  // 256 would be index 0, but that entry is auto, which has its own number 7 and never 256.
  EXPECT_EQ(binKeyword(256, supported), "");
}

// One family of job attributes a row: what the settings send is what the
// server holds for the job.
TEST_F(PrintersTest, TheSettingsReachTheJob) {
  // One five-page document serves every row, but each row opens its own queue so that no setting
  // carries over from the row before.
  const PdfDocument doc = load(5);
  static const struct {
    const char* what;
    void (*setup)(PrintQueue&);
    Scaling scaling;
    // Only the attributes a row is about are checked. An expected "" also passes when the job has
    // no such attribute, since the map's operator[] inserts an empty string.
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
         // This printer's bins are 7, 1, 2 and 4. Number 3 is none of them, and 256 would be index
         // 0, which is auto. Both calls leave the default source in place.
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
    // Pages 2 to 4 give page-ranges "2-4", and the title with a space shows up as job-name.
    const int id = printAndWait(q, doc, 2, 4, c.scaling, "report 1.pdf");
    ASSERT_GT(id, 0) << c.what;
    std::map<std::string, std::string> job = peer_.jobAttributes(kQueue, id);
    for (const auto& [name, value] : c.expected) {
      EXPECT_EQ(job[name], value) << c.what << ": " << name;
    }
  }
}

// `sides` is the page count of the PDF the queue keeps for the job, so it counts printed sides.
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
  // The bad ranges are one below page 1, one with first after last, and one running past the fifth
  // and last page. None may submit a job or touch `id`.
  for (const auto& [first, last] : {std::pair{0, 0}, {3, 2}, {1, 6}}) {
    EXPECT_FALSE(q.print(doc, first, last, Scaling::kFit, "x", id, error)) << first << "-" << last;
    EXPECT_EQ(id, 0);
  }
}

// The large page is bigger than A4 and the small one smaller. Fit scales both, down or up; shrink
// scales only the large one; none scales neither.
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
      // Fit shrinks the large page (scale below 1) and enlarges the small one (scale above 1).
      EXPECT_EQ(scale < 1.0, c.large) << row;
    } else {
      EXPECT_EQ(scale, 1.0) << row;
    }
    // The sheet is A4 in every row, scaled or not.
    EXPECT_EQ(test::pdfPageSize(peer_.outputOf(kQueue)), "595 x 842 pts (A4)") << row;
  }
}

// A job is followed until it ends or the bound passes: one the server gives
// up says how it ended and why.
TEST_F(PrintersTest, FollowsAJobToItsEnd) {
  using std::chrono::milliseconds;
  // A queue whose filter fails, so its jobs end stopped with a reason.
  ASSERT_TRUE(peer_.addQueue("Failing_File", "failing-filter.ppd"));
  ASSERT_TRUE(peer_.addQueue("Paused_File", "pdf-file.ppd"));
  // Disabled queues keep jobs pending, which is what lets the 1-second bound below run out. -h
  // sends the command to the private server's socket.
  const test::ToolResult paused = test::runTool(
      {"cupsdisable", "-h", peer_.socketPath(), "-r", "paused by the test", "Paused_File"});
  ASSERT_EQ(paused.exitCode, 0) << paused.output;
  const PdfDocument doc = load(2);
  std::string reason;
  {
    PrintQueue q;
    std::string error;
    ASSERT_TRUE(q.open(kQueue, error)) << error;
    int id = 0;
    ASSERT_TRUE(q.print(doc, 1, 2, Scaling::kFit, "doc.pdf", id, error)) << error;
    // The completed job leaves `reason` empty. The same string is reused in the blocks below, so
    // each check reads what that call set.
    EXPECT_EQ(q.followJob(id, milliseconds(60000), reason), JobOutcome::kCompleted);
    EXPECT_EQ(reason, "");
  }
  {
    PrintQueue q;
    std::string error;
    ASSERT_TRUE(q.open("Failing_File", error)) << error;
    int id = 0;
    ASSERT_TRUE(q.print(doc, 1, 2, Scaling::kFit, "doc.pdf", id, error)) << error;
    EXPECT_EQ(q.followJob(id, milliseconds(60000), reason), JobOutcome::kStopped);
    EXPECT_EQ(reason.rfind("processing-stopped (Filter failed", 0), 0u) << reason;
  }
  {
    // Waiting still at the end of the bound; then cancelled by someone.
    PrintQueue q;
    std::string error;
    ASSERT_TRUE(q.open("Paused_File", error)) << error;
    int id = 0;
    ASSERT_TRUE(q.print(doc, 1, 2, Scaling::kFit, "doc.pdf", id, error)) << error;
    // The job is still pending when the bound passes, so it is reported queued, not failed.
    EXPECT_EQ(q.followJob(id, milliseconds(1000), reason), JobOutcome::kQueued);
    const test::ToolResult cancelled =
        test::runTool({"cancel", "-h", peer_.socketPath(), "Paused_File-" + std::to_string(id)});
    ASSERT_EQ(cancelled.exitCode, 0) << cancelled.output;
    EXPECT_EQ(q.followJob(id, milliseconds(60000), reason), JobOutcome::kCanceled);
    EXPECT_EQ(reason.rfind("canceled", 0), 0u) << reason;
  }
}

// A one-page PDF whose page's content is `size` bytes of zeros, left as a
// hole in the file: large to send, cheap to make.
void writeLargePdf(const std::string& path, uint64_t size) {
  const std::string head =
      "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
      "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
      "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R >>\n"
      "endobj\n4 0 obj\n<< /Length " +
      std::to_string(size) + " >>\nstream\n";
  // The offsets of objects 2 to 4 inside the head go into the xref table.
  const size_t o2 = head.find("2 0 obj"), o3 = head.find("3 0 obj"), o4 = head.find("4 0 obj");
  test::writeFile(path, head);
  // Growing the file leaves `size` zero bytes after the head, read back as the stream's body
  // without being written.
  std::filesystem::resize_file(path, head.size() + size);
  // The table starts after the head, the `size` bytes and the "\nendstream\nendobj\n" that the
  // snprintf below writes first.
  const uint64_t xref = head.size() + size + std::string("\nendstream\nendobj\n").size();
  char table[256];
  // Object 1 starts right after "%PDF-1.4\n", which is 9 bytes.
  std::snprintf(table, sizeof table,
                "\nendstream\nendobj\nxref\n0 5\n0000000000 65535 f \n%010d 00000 n \n"
                "%010zu 00000 n \n%010zu 00000 n \n%010zu 00000 n \n",
                9, o2, o3, o4);
  std::ofstream(path, std::ios::app | std::ios::binary)
      << table << "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n"
      << xref << "\n%%EOF\n";
}

size_t entriesIn(const std::string& folder) {
  std::error_code ec;
  size_t n = 0;
  // With error codes, a folder that is missing or unreadable ends the count instead of throwing.
  for (auto it = std::filesystem::directory_iterator(folder, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

// A server that stops answering (here: stopped a while) ends a submission at
// the time-out, not minutes later; a job it had made, held for the rest of
// its document, is cancelled, at the next print at the latest.
TEST_F(PrintersTest, ASubmissionTheServerStopsAnsweringLeavesNoHeldJob) {
  const PdfDocument small = load(1);
  PrintQueue q;
  // The time-out is set before open because it applies from the next connection, and open makes
  // that connection.
  q.setTimeout(std::chrono::milliseconds(2000));
  std::string error;
  ASSERT_TRUE(q.open(kQueue, error)) << error;
  ASSERT_GT(peer_.serverPid(), 0);
  int id = 0;
  {
    // While the server is stopped, the submission's request waits out the 2-second time-out and no
    // id is given.
    ASSERT_EQ(::kill(peer_.serverPid(), SIGSTOP), 0);
    const bool printed = q.print(small, 1, 1, Scaling::kFit, "stalled.pdf", id, error);
    // The server is resumed before any expectation is checked, so a failure cannot leave it
    // stopped for the later steps.
    ASSERT_EQ(::kill(peer_.serverPid(), SIGCONT), 0);
    EXPECT_FALSE(printed);
    EXPECT_EQ(id, 0);
    EXPECT_NE(error.find("did not answer within 2 seconds"), std::string::npos) << error;
  }
  // Stopped while the document comes in: the server has made the job.
  const std::string large = dir_.file("large.pdf");
  writeLargePdf(large, 1ull << 30);
  PdfDocument doc;
  const int fd = ::open(large.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(doc.load(fd, "large.pdf", error), LoadResult::kLoaded) << error;
  ::close(fd);
  // A new entry in the spool folder shows that the server has made the job and begun taking in its
  // document.
  const std::string incoming = peer_.folder() + "/spool";
  const size_t before = entriesIn(incoming);
  std::atomic<bool> done{false};
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    // The helper polls every millisecond and stops the server as soon as the document starts to
    // come in, halfway through a 1 GiB upload.
    while (!done && entriesIn(incoming) == before) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // If print already returned, the server is left running.
    if (!done) stopped = ::kill(peer_.serverPid(), SIGSTOP) == 0;
  });
  const bool printed = q.print(doc, 1, 1, Scaling::kFit, "large.pdf", id, error);
  done = true;
  stopper.join();
  ::kill(peer_.serverPid(), SIGCONT);
  // Without a stop mid-upload there is no held job, and the rest of the test would prove nothing.
  ASSERT_TRUE(stopped) << "the document was in before the server could be stopped";
  EXPECT_FALSE(printed);
  EXPECT_NE(error.find("did not answer within 2 seconds"), std::string::npos) << error;
  // The server's newest job is the one it made for the stalled upload.
  const int held = peer_.lastJobId(kQueue);
  ASSERT_GT(held, 0);
  // The next print cancels the job left unfinished before it submits, so the new job gets a higher
  // id.
  ASSERT_TRUE(q.print(small, 1, 1, Scaling::kFit, "next.pdf", id, error)) << error;
  EXPECT_GT(id, held);
  EXPECT_TRUE(peer_.waitForJob(kQueue, id));
  EXPECT_EQ(peer_.jobAttributes(kQueue, held)["job-state"], "canceled");
}

TEST_F(PrintersTest, AnUnreachableServerFailsCleanly) {
  os::setEnvironmentVariable("CUPS_SERVER", dir_.file("nobody-listens.sock"));
  // The client library keeps the server it read first.
  cupsSetServer(nullptr);
  // An unreachable server gives an empty list, not an error.
  EXPECT_TRUE(printerNames().empty());
  PrintQueue q;
  std::string error;
  EXPECT_FALSE(q.open(kQueue, error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace zt::pdf

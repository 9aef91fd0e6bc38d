// The print plug-in: its steps as tables, its calls to the kit against a
// recording kit, and its events through the real exports on a temporary
// installation with a history, printing to a private cupsd whose jobs are
// read back with ipptool and pdfinfo.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "plugins/ztopPrintPDF/PrintPdfInstance.h"
#include "tests/support/CupsPeer.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::CupsPeer;
using test::readFile;
using test::runTool;
using test::writeFile;

constexpr char kQueue[] = "PDF_File";

TEST(PrintSteps, PageRanges) {
  static const struct {
    int pages;
    bool skipFirst, skipLast;
    bool any;
    int first, last;
  } kCases[] = {
      {3, false, false, true, 1, 3},
      {3, true, false, true, 2, 3},
      {3, false, true, true, 1, 2},
      {3, true, true, true, 2, 2},
      {1, false, false, true, 1, 1},
      // Nothing is left of these: no range such as 0-0 goes to the printer.
      {1, true, false, false, 0, 0},
      {1, false, true, false, 0, 0},
      {1, true, true, false, 0, 0},
      {2, true, true, false, 0, 0},
  };
  for (const auto& c : kCases) {
    int first = 0;
    int last = 0;
    const bool any = pageRange(c.pages, c.skipFirst, c.skipLast, first, last);
    const std::string row = std::to_string(c.pages) + (c.skipFirst ? " skipFirst" : "") +
                            (c.skipLast ? " skipLast" : "");
    EXPECT_EQ(any, c.any) << row;
    if (c.any) {
      EXPECT_EQ(first, c.first) << row;
      EXPECT_EQ(last, c.last) << row;
    }
  }
}

TEST(PrintSteps, NumberedMoveTargetsAndStoredBins) {
  static const struct {
    const char* file;
    int n;
    const char* target;
  } kTargets[] = {
      {"/w/a.pdf", 0, "/p/a.pdf"},     {"/w/a.pdf", 1, "/p/a-1.pdf"},
      {"/w/s/a.pdf", 2, "/p/a-2.pdf"}, {"/w/report.v2.pdf", 1, "/p/report.v2-1.pdf"},
      {"/w/noext", 1, "/p/noext-1"},
  };
  for (const auto& c : kTargets) {
    EXPECT_EQ(numberedTarget("/p/", c.file, c.n), c.target) << c.file << " " << c.n;
  }
  static const struct {
    const char* stored;
    bool set;
    int number;
  } kBins[] = {
      {"3,Tray 3", true, 3},
      {"7,Automatic", true, 7},
      {"Upper", true, 0},
      {"-1,x", false, 0},
      {"", false, 0},
      {"<<<VESKTEST>>>", false, 0},
      // Only the exact text is the test entry.
      {"<<<vesktest>>>", true, 0},
  };
  for (const auto& c : kBins) {
    int number = -5;
    EXPECT_EQ(storedBinNumber(c.stored, number), c.set) << c.stored;
    if (c.set) {
      EXPECT_EQ(number, c.number) << c.stored;
    }
  }
}

// Records every call; answers as the script says.
struct RecordingKit : PrintKit {
  struct Script {
    bool starts = true;
    bool knowsPrinter = true;
    int loads = 1;
    int pages = 3;
    int prints = 1;
    // Runs while the document prints, as another program writing the file.
    std::function<void()> whilePrinting = nullptr;
  };
  RecordingKit(Script s, std::vector<std::string>& log) : script(s), calls(log) {}
  bool start() override {
    calls.push_back("start");
    return script.starts;
  }
  void end() override { calls.push_back("end"); }
  std::string listPrinters() override { return "\"P1\",\"P2\""; }
  std::string listPrinterBins(const std::string&) override { return "7,Automatic\r\n"; }
  std::string newCustomPrinter(const std::string& printer) override {
    calls.push_back("new " + printer);
    return script.knowsPrinter ? "custom " + printer : "";
  }
  void setupCustomPrinter(const std::string& custom, int code, int value) override {
    calls.push_back("setup " + custom + " " + std::to_string(code) + "=" + std::to_string(value));
  }
  int loadDocument(int, const std::string& name, std::string& error) override {
    calls.push_back("load " + name);
    if (!script.loads) error = name + ": refused by the script";
    return script.loads;
  }
  int pageCount() override { return script.pages; }
  int printDocument(const std::string& custom, int first, int last, int scaling,
                    const std::string& title, std::string& error) override {
    calls.push_back("print " + custom + " " + std::to_string(first) + "-" + std::to_string(last) +
                    " scaling " + std::to_string(scaling) + " " + title);
    if (script.whilePrinting) script.whilePrinting();
    if (!script.prints) error = custom + ": refused by the script";
    return script.prints;
  }
  void removeDocument() override { calls.push_back("remove"); }

  Script script;
  std::vector<std::string>& calls;
};

// The instance on a recording kit, its notes in a real history (the
// harness's installation; the built plug-in is only what opens it).
class PrintKitCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    ASSERT_EQ(h_.load({}), 0);
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
    file_ = watch_ + "/a.pdf";
    writeFile(file_, "%PDF-1.4 whatever the kit makes of it");
  }

  std::unique_ptr<PrintPdfInstance> make(RecordingKit::Script script,
                                         const std::map<std::string, std::string>& keys) {
    std::string text = "[mainplugin]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
    writeFile(h_.configPath(), text);
    auto instance =
        std::make_unique<PrintPdfInstance>("about", std::make_unique<RecordingKit>(script, calls_));
    EXPECT_EQ(instance->loadConfiguration(h_.configPath(), "mainplugin", h_.task()), 0);
    return instance;
  }

  int event(PrintPdfInstance& instance) {
    h_.beginEvent(file_);
    return instance.printPdfFile(watch_, file_);
  }

  test::PluginHarness h_{test::pluginPath("ztopPrintPDF")};
  std::string watch_;
  std::string file_;
  std::vector<std::string> calls_;
};

TEST_F(PrintKitCalls, SetsUpThePrinterInItsOrderBeforeTheFirstPrint) {
  static const struct {
    std::map<std::string, std::string> keys;
    std::vector<std::string> setup;
  } kCases[] = {
      {{{"printer", "P1"}}, {"setup custom P1 6=2", "setup custom P1 7=1", "setup custom P1 4=1"}},
      {{{"printer", "P1"},
        {"mono", "1"},
        {"duplex", "1"},
        {"copies", "3"},
        {"printerbin", "2,Lower"}},
       {"setup custom P1 6=1", "setup custom P1 9=2", "setup custom P1 7=2",
        "setup custom P1 4=3"}},
      // No comma is bin 0; a negative bin and the test entry set none; a
      // hand-edited 0 copies print once.
      {{{"printer", "P1"}, {"printerbin", "Upper"}, {"copies", "0"}},
       {"setup custom P1 6=2", "setup custom P1 9=0", "setup custom P1 7=1",
        "setup custom P1 4=1"}},
      {{{"printer", "P1"}, {"printerbin", "-3,x"}, {"copies", "-2"}},
       {"setup custom P1 6=2", "setup custom P1 7=1", "setup custom P1 4=1"}},
      {{{"printer", "P1"}, {"printerbin", "<<<VESKTEST>>>"}},
       {"setup custom P1 6=2", "setup custom P1 7=1", "setup custom P1 4=1"}},
  };
  for (const auto& c : kCases) {
    calls_.clear();
    auto instance = make({}, c.keys);
    EXPECT_EQ(event(*instance), 0) << h_.eventNotes();
    std::vector<std::string> expected = {"start", "new P1"};
    expected.insert(expected.end(), c.setup.begin(), c.setup.end());
    expected.insert(expected.end(),
                    {"load a.pdf", "print custom P1 1-3 scaling 1 a.pdf", "remove"});
    EXPECT_EQ(calls_, expected);
    // The second event uses the printer set up once.
    calls_.clear();
    EXPECT_EQ(event(*instance), 0);
    EXPECT_EQ(calls_, (std::vector<std::string>{"load a.pdf", "print custom P1 1-3 scaling 1 a.pdf",
                                                "remove"}));
  }
}

TEST_F(PrintKitCalls, AFailedSetUpIsTriedAgainAtTheNextEvent) {
  auto instance = make({.knowsPrinter = false}, {{"printer", "Gone"}});
  EXPECT_EQ(event(*instance), 1);
  EXPECT_NE(h_.runNotes().find("E:Gone - failed to get printer"), std::string::npos)
      << h_.runNotes();
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "new Gone"}));
  // Each event tries again, and nothing is printed on no printer.
  calls_.clear();
  EXPECT_EQ(event(*instance), 1);
  EXPECT_EQ(calls_, (std::vector<std::string>{"new Gone"}));
  // A second instance of the same module sets up its own printer.
  std::vector<std::string> otherCalls;
  PrintPdfInstance other("about",
                         std::make_unique<RecordingKit>(RecordingKit::Script{}, otherCalls));
  ASSERT_EQ(other.loadConfiguration(h_.configPath(), "mainplugin", h_.task()), 0);
  h_.beginEvent(file_);
  EXPECT_EQ(other.printPdfFile(watch_, file_), 0);
  EXPECT_EQ(otherCalls[1], "new Gone");
  EXPECT_EQ(otherCalls[otherCalls.size() - 2], "print custom Gone 1-3 scaling 1 a.pdf");
}

TEST_F(PrintKitCalls, AKitThatDidNotStartIsNeverCalled) {
  auto instance = make({.starts = false}, {{"printer", "P1"}});
  EXPECT_EQ(event(*instance), 1);
  EXPECT_EQ(calls_, std::vector<std::string>{"start"});
  EXPECT_EQ(h_.countNotes(0, "The PDF printing layer could not be started"), 1) << h_.eventNotes();
  instance.reset();
  // Nor ended.
  EXPECT_EQ(calls_, std::vector<std::string>{"start"});
}

TEST_F(PrintKitCalls, LoadPrintAndNothingToPrint) {
  static const struct {
    RecordingKit::Script script;
    std::map<std::string, std::string> keys;
    int result;
    const char* note;   // "L:text"
    const char* print;  // the print call, "" for none
  } kCases[] = {
      {{.loads = 0}, {}, 1, "W:Could not load pdf: a.pdf: refused by the script", ""},
      {{.prints = 0},
       {},
       1,
       "W:Could not print file: custom P1: refused by the script",
       "print custom P1 1-3 scaling 1 a.pdf"},
      {{.pages = 1}, {{"skipLast", "1"}}, 1, "W:Nothing to print", ""},
      {{.pages = 1}, {{"skipFirst", "1"}}, 1, "W:Nothing to print", ""},
      {{.pages = 3},
       {{"skipFirst", "1"}, {"skipLast", "1"}, {"scaling", "2"}},
       0,
       "I:Printed a.pdf to printer P1",
       "print custom P1 2-2 scaling 2 a.pdf"},
  };
  for (const auto& c : kCases) {
    calls_.clear();
    std::map<std::string, std::string> keys = c.keys;
    keys["printer"] = "P1";
    keys["move"] = "1";
    keys["moveto"] = h_.installation().file("printed");
    fs::create_directories(keys["moveto"]);
    auto instance = make(c.script, keys);
    EXPECT_EQ(event(*instance), c.result) << c.note;
    EXPECT_NE(h_.eventNotes().find(c.note), std::string::npos) << c.note << "\n" << h_.eventNotes();
    bool printed = false;
    for (const std::string& call : calls_) printed |= call.starts_with("print ");
    EXPECT_EQ(printed, *c.print != 0) << c.note;
    if (*c.print) {
      EXPECT_NE(std::find(calls_.begin(), calls_.end(), c.print), calls_.end()) << c.note;
    }
    // The document is always unloaded; a failure leaves the file.
    EXPECT_EQ(calls_.back(), "remove") << c.note;
    EXPECT_EQ(fs::exists(file_), c.result != 0) << c.note;
    if (!fs::exists(file_)) writeFile(file_, "%PDF-1.4 again");
  }
}

TEST_F(PrintKitCalls, AFileReplacedWhilePrintingIsNeitherMovedNorDeleted) {
  const std::string printed = h_.installation().file("printed");
  fs::create_directories(printed);
  const std::string newer = watch_ + "/newer.tmp";
  static const struct {
    const char* action;  // "move" or "delete"
    bool renamedOver;    // a new file renamed over it, else written in place
  } kCases[] = {{"move", true}, {"move", false}, {"delete", true}, {"delete", false}};
  for (const auto& c : kCases) {
    writeFile(file_, "%PDF-1.4 the printed version");
    std::map<std::string, std::string> keys = {{"printer", "P1"}, {c.action, "1"}};
    if (std::string(c.action) == "move") keys["moveto"] = printed;
    RecordingKit::Script script;
    script.whilePrinting = [&] {
      if (c.renamedOver) {
        writeFile(newer, "%PDF-1.4 a newer version");
        fs::rename(newer, file_);
      } else {
        writeFile(file_, "%PDF-1.4 a newer version");
      }
    };
    auto instance = make(script, keys);
    EXPECT_EQ(event(*instance), 1) << c.action << c.renamedOver;
    EXPECT_EQ(h_.countNotes(1, "a.pdf changed while it was printed%"), 1)
        << c.action << c.renamedOver << "\n"
        << h_.eventNotes();
    EXPECT_EQ(readFile(file_), "%PDF-1.4 a newer version") << c.action << c.renamedOver;
    EXPECT_TRUE(fs::is_empty(printed)) << c.action << c.renamedOver;
  }
}

// The move folder swapped for a link of another account, over and over
// while a root task prints and moves: no file goes where the link leads;
// each one is moved into the real folder or stays, its event failed.
TEST_F(PrintKitCalls, AMoveFolderSwappedForALinkLeadsNoFileThere) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  constexpr int kFiles = 60;
  const std::string users = h_.installation().file("users");
  const std::string printed = users + "/printed";
  const std::string rootOnly = h_.installation().file("root-only");
  fs::create_directories(printed);
  fs::create_directories(rootOnly);
  ASSERT_EQ(::chown(users.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(printed.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(rootOnly.c_str(), 0700), 0);
  auto instance = make({}, {{"printer", "P1"}, {"move", "1"}, {"moveto", printed}});
  int moved = 0;
  {
    const test::LinkSwapper swapper(printed, rootOnly);
    for (int i = 0; i < kFiles; ++i) {
      const std::string file = watch_ + "/p" + std::to_string(i) + ".pdf";
      writeFile(file, "%PDF-1.4 page");
      h_.beginEvent(file);
      if (instance->printPdfFile(watch_, file) == 0) ++moved;
    }
  }
  EXPECT_TRUE(fs::is_empty(rootOnly));
  const auto count = [](const std::string& dir) {
    return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
  };
  EXPECT_EQ(count(printed), moved);
  EXPECT_EQ(count(printed) + count(watch_), kFiles + 1);  // a.pdf of the fixture stays
}

// The built plug-in printing to a private cupsd.
class PrintPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_.useForThisProcess();
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
  }

  std::string pdf(const std::string& name, int pages) {
    const std::string path = watch_ + "/" + name;
    test::writeTestPdf(path, pages);
    return path;
  }

  // The event on `path`; the new job's id once it completed, 0 for none.
  int printed(const std::string& path, int expectedResult = 0) {
    const int before = peer_.lastJobId(kQueue);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, path), expectedResult) << h_.eventNotes();
    const int job = peer_.lastJobId(kQueue);
    if (job == before) return 0;
    return peer_.waitForJob(kQueue, job) ? job : 0;
  }

  std::map<std::string, std::string> keys(std::map<std::string, std::string> more = {}) {
    more.emplace("printer", kQueue);
    return more;
  }

  CupsPeer peer_;
  test::PluginHarness h_{test::pluginPath("ztopPrintPDF")};
  std::string watch_;
};

TEST_F(PrintPluginTest, PrintsWithTheSettingsOfTheTask) {
  ASSERT_EQ(h_.load(keys({{"skipFirst", "1"},
                          {"skipLast", "1"},
                          {"copies", "2"},
                          {"duplex", "1"},
                          {"mono", "1"},
                          {"printerbin", "1,Upper"},
                          {"scaling", "2"}})),
            0);
  const int job = printed(pdf("report 5.pdf", 5));
  ASSERT_GT(job, 0);
  std::map<std::string, std::string> a = peer_.jobAttributes(kQueue, job);
  EXPECT_EQ(a["job-name"], "report 5.pdf");
  EXPECT_EQ(a["page-ranges"], "2-4");
  EXPECT_EQ(a["copies"], "2");
  EXPECT_EQ(a["sides"], "two-sided-long-edge");
  EXPECT_EQ(a["print-color-mode"], "monochrome");
  EXPECT_EQ(a["media-col"], "{media-source=top}");
  EXPECT_EQ(a["print-scaling"], "auto-fit");
  // Pages 2 to 4 twice, each copy on sheets of its own.
  EXPECT_EQ(test::pdfPages(peer_.outputOf(kQueue)), 8);
  EXPECT_EQ(h_.countNotes(2, "Printed report 5.pdf to printer PDF_File"), 1) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(watch_ + "/report 5.pdf"));

  // Changed files print the same way; copies 0 prints one.
  ASSERT_EQ(h_.load(keys({{"copies", "0"}, {"scaling", "0"}})), 0);
  const std::string path = pdf("b.pdf", 3);
  EXPECT_EQ(h_.event(kEventFileChange, watch_, path), 0) << h_.eventNotes();
  const int next = peer_.lastJobId(kQueue);
  ASSERT_TRUE(peer_.waitForJob(kQueue, next));
  a = peer_.jobAttributes(kQueue, next);
  EXPECT_EQ(a["copies"], "1");
  EXPECT_EQ(a["print-scaling"], "none");
  EXPECT_EQ(a["sides"], "one-sided");
  EXPECT_EQ(a["print-color-mode"], "color");
  EXPECT_EQ(a["media-col"], "");
  EXPECT_EQ(test::pdfPages(peer_.outputOf(kQueue)), 3);
}

// A one-page PDF whose page dictionary nests `depth` arrays: qpdf reads it
// only by dropping that object, with a warning.
std::string deeplyNestedPagePdf(int depth) {
  const std::string deep = std::string(depth, '[') + std::string(depth, ']');
  return test::pdfOfObjects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Deep " + deep + " >>"});
}

TEST_F(PrintPluginTest, FilesThatDoNotLoadAreNotedWithWhyAndStay) {
  const std::string to = h_.installation().file("printed");
  fs::create_directories(to);
  ASSERT_EQ(h_.load(keys({{"move", "1"}, {"moveto", to}})), 0);
  const std::string good = pdf("good.pdf", 3);
  const std::string whole = readFile(good);
  writeFile(watch_ + "/garbage.pdf", "not a PDF\n");
  writeFile(watch_ + "/cut.pdf", whole.substr(0, whole.size() / 2));
  ASSERT_EQ(
      runTool({"qpdf", "--encrypt", "user", "owner", "256", "--", good, watch_ + "/locked.pdf"})
          .exitCode,
      0);
  ASSERT_EQ(runTool({"qpdf", "--encrypt", "", "owner", "256", "--", good, watch_ + "/owner.pdf"})
                .exitCode,
            0);
  writeFile(watch_ + "/nested.pdf", deeplyNestedPagePdf(200000));
  // 100 GB that take no room on the disk: more than the host can hold.
  std::ofstream(watch_ + "/sparse.pdf").close();
  fs::resize_file(watch_ + "/sparse.pdf", 100ull << 30);
  static const struct {
    const char* name;
    const char* note;  // LIKE
  } kCases[] = {
      {"garbage.pdf", "Could not load pdf: %garbage.pdf%"},
      {"cut.pdf", "Could not load pdf: %cut.pdf%"},
      {"locked.pdf", "Could not load pdf: %locked.pdf%password%"},
      {"missing.pdf", "Could not load pdf: missing.pdf: %cannot find the file%"},
      // qpdf reads it only by dropping the page's damaged object.
      {"nested.pdf", "Could not load pdf: nested.pdf: damaged: %nested%"},
      {"sparse.pdf", "Could not load pdf: %sparse.pdf%"},
  };
  for (const auto& c : kCases) {
    const std::string path = watch_ + "/" + c.name;
    EXPECT_EQ(printed(path, 1), 0) << c.name;
    EXPECT_EQ(h_.countNotes(1, c.note), 1) << c.name << "\n" << h_.eventNotes();
    EXPECT_EQ(fs::exists(path), std::string(c.name) != "missing.pdf") << c.name;
  }
  EXPECT_TRUE(fs::is_empty(to));
  // An owner password alone does not keep a file from printing.
  EXPECT_GT(printed(watch_ + "/owner.pdf"), 0);
  EXPECT_EQ(test::pdfPages(peer_.outputOf(kQueue)), 3);
  EXPECT_FALSE(fs::exists(watch_ + "/owner.pdf")) << h_.eventNotes();
}

// Printed means the server kept the job: one it stops soon after it took it
// fails the event, with the server's words, and the file stays.
TEST_F(PrintPluginTest, AJobTheServerStopsIsNoPrint) {
  ASSERT_TRUE(peer_.addQueue("Failing_File", "failing-filter.ppd"));
  const std::string to = h_.installation().file("printed");
  fs::create_directories(to);
  ASSERT_EQ(h_.load({{"printer", "Failing_File"}, {"move", "1"}, {"moveto", to}}), 0);
  const std::string path = pdf("a.pdf", 1);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, path), 1);
  const int job = peer_.lastJobId("Failing_File");
  ASSERT_GT(job, 0);
  EXPECT_EQ(h_.countNotes(1, "Could not print file: Failing_File: the server stopped job " +
                                 std::to_string(job) + ": processing-stopped (Filter failed%"),
            1)
      << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(-1, "Printed%"), 0) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(to));
}

TEST_F(PrintPluginTest, MovesToNumberedNamesOrADynamicTarget) {
  const std::string to = h_.installation().file("printed");
  fs::create_directories(to);
  writeFile(to + "/a.pdf", "there before");
  // Both set (only by hand): the moved file is not deleted again.
  ASSERT_EQ(h_.load(keys({{"move", "1"}, {"moveto", to}, {"delete", "1"}})), 0);
  for (const char* expected : {"a-1.pdf", "a-2.pdf"}) {
    const std::string path = pdf("a.pdf", 1);
    EXPECT_GT(printed(path), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(to + "/" + expected)) << expected << "\n" << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(2, "PDF moved to " + to + "/" + expected), 1) << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(-1, "Deleting pdf."), 0);
  }
  EXPECT_EQ(readFile(to + "/a.pdf"), "there before");

  // A dynamic target gets its folders and replaces a file of its name.
  const std::string dynamic = to + "/{taskname}/{filetitle}/{filename}";
  ASSERT_EQ(h_.load(keys({{"move", "1"}, {"moveto", dynamic}})), 0);
  const std::string target = to + "/" + h_.task()->GetTaskName(false) + "/b/b.pdf";
  for (int round = 0; round < 2; ++round) {
    const std::string path = pdf("b.pdf", 2);
    EXPECT_GT(printed(path), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(test::pdfPages(target), 2) << h_.eventNotes();
  }

  // No folder: a note, and the file stays.
  ASSERT_EQ(h_.load(keys({{"move", "1"}, {"moveto", ""}})), 0);
  EXPECT_GT(printed(pdf("c.pdf", 1)), 0);
  EXPECT_EQ(h_.countNotes(2, "No directory set for move."), 1);
  EXPECT_TRUE(fs::exists(watch_ + "/c.pdf"));

  // A folder that is not there: the move fails at level 0.
  ASSERT_EQ(h_.load(keys({{"move", "1"}, {"moveto", to + "/missing"}})), 0);
  EXPECT_GT(printed(pdf("d.pdf", 1), 1), 0);
  EXPECT_EQ(h_.countNotes(0, "%"), 1) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(watch_ + "/d.pdf"));
}

TEST_F(PrintPluginTest, OnePageWithoutItsLastPageIsNotPrinted) {
  const std::string to = h_.installation().file("printed");
  fs::create_directories(to);
  ASSERT_EQ(h_.load(keys({{"skipLast", "1"}, {"move", "1"}, {"moveto", to}})), 0);
  const std::string path = pdf("one.pdf", 1);
  EXPECT_EQ(printed(path, 1), 0);
  EXPECT_EQ(h_.countNotes(1, "Nothing to print%"), 1) << h_.eventNotes();
  EXPECT_TRUE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(to));
}

TEST_F(PrintPluginTest, EachInstanceSetsUpItsPrinterAndRetriesAFailure) {
  ASSERT_EQ(h_.load(keys()), 0);
  EXPECT_GT(printed(pdf("a.pdf", 1)), 0);
  // A new instance of the same module sets up its own printer.
  ASSERT_EQ(h_.load(keys()), 0);
  EXPECT_GT(printed(pdf("b.pdf", 1)), 0);

  // A queue that comes later is found at the next event.
  ASSERT_EQ(h_.load({{"printer", "Late_File"}}), 0);
  EXPECT_EQ(printed(pdf("c.pdf", 1), 1), 0);
  EXPECT_NE(h_.runNotes().find("E:Late_File - failed to get printer"), std::string::npos)
      << h_.runNotes();
  const test::ToolResult added =
      runTool({"lpadmin", "-h", peer_.socketPath(), "-p", "Late_File", "-E", "-v",
               "file://" + peer_.outputOf("Late_File"), "-P",
               (test::sourceDir() / "tests/peers/cups/pdf-file.ppd").string()});
  ASSERT_EQ(added.exitCode, 0) << added.output;
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/c.pdf"), 0) << h_.eventNotes();
  const int job = peer_.lastJobId("Late_File");
  ASSERT_GT(job, 0);
  EXPECT_TRUE(peer_.waitForJob("Late_File", job));
  EXPECT_EQ(test::pdfPages(peer_.outputOf("Late_File")), 1);
}

}  // namespace
}  // namespace zt

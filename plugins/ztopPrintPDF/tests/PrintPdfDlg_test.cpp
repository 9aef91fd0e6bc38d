// Dialog 2000 on a real task file, its printers and bins from a private
// cupsd, answered by a scripted port; the view offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopPrintPDF/PrintPdfDlg.h"
#include "plugins/ztopPrintPDF/PrintPdfView.h"
#include "tests/support/CupsPeer.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// The section the dialog reads and writes in the task file.
constexpr char kSection[] = "ztopPrintPDF";

std::string key(const std::string& file, const char* name) {
  return os::getProfileString(file, kSection, name, "<none>");
}

// Printer lists drop blank entries and turn a doubled quote inside quotes into one. Bin lists
// split on line ends, drop trailing blanks and empty lines, and lose a lone \r inside a line:
// "4,Man\rual" gives "4,Manual".
TEST(PrintPdfLists, PrinterAndBinTexts) {
  static const struct {
    const char* text;
    std::vector<std::string> printers;
  } kPrinters[] = {
      {"\"A\",\"B\"", {"A", "B"}},
      {"A,B, ,,  ", {"A", "B"}},
      {"\"Office \"\"2\"\"\",Lab", {"Office 2", "Lab"}},
      {"", {}},
      {" , ", {}},
  };
  for (const auto& c : kPrinters) {
    EXPECT_EQ(CPrintPdfDlg::splitPrinterList(c.text), c.printers) << c.text;
  }
  static const struct {
    const char* text;
    std::vector<std::string> bins;
  } kBins[] = {
      {"7,Automatic\r\n1,Upper\r\n", {"7,Automatic", "1,Upper"}},
      {"7,Automatic\n1,Upper  \n \n", {"7,Automatic", "1,Upper"}},
      {"4,Man\rual", {"4,Manual"}},
      {"", {}},
  };
  for (const auto& c : kBins) EXPECT_EQ(CPrintPdfDlg::splitBinList(c.text), c.bins) << c.text;
}

class PrintPdfDlgTest : public ::testing::Test {
 protected:
  // Points the kit at the private cupsd, so the printers listed below are its queues Draft_File
  // and PDF_File; without a usable session every test here stops.
  void SetUp() override {
    peer_.useForThisProcess();
    ASSERT_TRUE(session_.usable());
  }
  void store(const char* name, const char* value) {
    os::writeProfileString(file_, kSection, name, value);
  }
  DialogSettings settings() const { return DialogSettings(file_, kSection); }

  test::CupsPeer peer_;
  test::TempDir dir_;
  // Built from dir_, which is declared above it; dir_ must stay first so it exists when this
  // initializer runs.
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
  PdfKitSession session_{makeLayerPrintKit()};
};

// The stored names are looked up in the kit's lists: PDF_File is entry 1 of the two printers, and
// "2,Lower" is entry 2 of its four bins.
TEST_F(PrintPdfDlgTest, ListsThePeersPrintersAndSelectsTheStoredOnes) {
  store("printer", "PDF_File");
  store("printerbin", "2,Lower");
  store("scaling", "2");
  store("copies", "3");
  CPrintPdfDlg dlg(settings(), port_, session_.kit());
  EXPECT_EQ(dlg.printers, (std::vector<std::string>{"Draft_File", "PDF_File"}));
  EXPECT_EQ(dlg.printerIndex(), 1);
  EXPECT_EQ(dlg.bins, (std::vector<std::string>{"7,Automatic", "1,Upper", "2,Lower", "4,Manual"}));
  EXPECT_EQ(dlg.binIndex(), 2);
  EXPECT_EQ(dlg.settings.scaling, 2);
  EXPECT_EQ(dlg.settings.copies, 3);

  // A bin that is not listed exactly selects the first; a printer that is
  // not listed leaves the bins empty.
  store("printerbin", "2,lower");
  EXPECT_EQ(CPrintPdfDlg(settings(), port_, session_.kit()).binIndex(), 0);
  store("printer", "pdf_file");
  CPrintPdfDlg unknown(settings(), port_, session_.kit());
  EXPECT_EQ(unknown.printerIndex(), -1);
  EXPECT_TRUE(unknown.bins.empty());
  EXPECT_EQ(unknown.binIndex(), -1);
}

// Delete clears move and disables the move controls, and move clears delete in turn; accept then
// writes every key, as the kWritten table checks.
TEST_F(PrintPdfDlgTest, MoveAndDeleteExcludeEachOtherAndOkWritesTheSection) {
  store("printer", "Draft_File");
  store("moveto", "/old");
  store("move", "1");
  CPrintPdfDlg dlg(settings(), port_, session_.kit());
  EXPECT_TRUE(dlg.moveControlsEnabled());
  dlg.settings.deleteAfter = true;
  dlg.deleteClicked();
  EXPECT_FALSE(dlg.settings.move);
  EXPECT_FALSE(dlg.moveControlsEnabled());
  dlg.settings.move = true;
  dlg.moveClicked();
  EXPECT_FALSE(dlg.settings.deleteAfter);

  // The scripted port answers the next folder prompt with this path; browse shows it the title
  // "Browse" and the stored folder /old as its start, and the answer becomes the move folder, as
  // the written /srv/printed shows.
  port_.folders.push_back("/srv/printed");
  EXPECT_TRUE(dlg.browse());
  EXPECT_EQ(port_.browseTitles, std::vector<std::string>{"Browse"});
  EXPECT_EQ(port_.browseStarts, std::vector<std::string>{"/old"});
  // printerChanged follows the change of printer, as the view does, before a bin of that printer's
  // list is picked.
  dlg.settings.printer = dlg.printers[1];
  dlg.printerChanged();
  dlg.settings.printerBin = dlg.bins[3];
  // Copies 0 is written as 1; scaling was never stored and keeps its default of 1.
  dlg.settings.copies = 0;
  dlg.settings.mono = dlg.settings.skipFirst = dlg.settings.duplex = true;
  ASSERT_TRUE(dlg.accept());
  static const struct {
    const char* key;
    const char* value;
  } kWritten[] = {
      {"printer", "PDF_File"},
      {"printerbin", "4,Manual"},
      {"moveto", "/srv/printed"},
      {"mono", "1"},
      {"skipFirst", "1"},
      {"skipLast", "0"},
      {"copies", "1"},
      {"scaling", "1"},
      {"move", "1"},
      {"delete", "0"},
      {"duplex", "1"},
  };
  for (const auto& c : kWritten) EXPECT_EQ(key(file_, c.key), c.value) << c.key;

  // Without move the folder is not kept.
  dlg.settings.move = false;
  ASSERT_TRUE(dlg.accept());
  // The key is still written, as an empty value, not left out.
  EXPECT_EQ(key(file_, "moveto"), "");
}

// A stored task opened and confirmed through the view is written back byte
// for byte.
TEST_F(PrintPdfDlgTest, OkWritesAStoredTaskBackAsItWas) {
  // The lines end in \r\n and the keys stand in the order the settings write them, so the file
  // stays equal only if the view and the model keep every value, the line ends and the key order.
  const std::string task =
      "[ztopPrintPDF]\r\nprinter=PDF_File\r\nprinterbin=2,Lower\r\nmoveto=/srv/done\r\n"
      "mono=1\r\nskipFirst=1\r\nskipLast=1\r\ncopies=4\r\nscaling=0\r\nmove=1\r\n"
      "delete=0\r\nduplex=1\r\n";
  test::writeFile(file_, task);
  ASSERT_TRUE(ui::ensureApplication());
  CPrintPdfDlg model(settings(), port_, session_.kit());
  PrintPdfView view(model, port_);
  // Clicking OK in the view must reach the model's accept, which rewrites the section from the
  // loaded values.
  view.okButton()->click();
  EXPECT_EQ(view.result(), QDialog::Accepted);
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(PrintPdfDlgTest, TheViewFollowsTheModel) {
  store("printer", "PDF_File");
  store("printerbin", "1,Upper");
  store("move", "1");
  store("moveto", "/srv/printed/{taskname}");
  store("copies", "2");
  store("duplex", "1");
  ASSERT_TRUE(ui::ensureApplication());
  CPrintPdfDlg model(settings(), port_, session_.kit());
  PrintPdfView view(model, port_);
  // Controls are found by the dialog's control ids.
  auto* printers = ui::findControl<QComboBox>(view, 2000);
  auto* bins = ui::findControl<QComboBox>(view, 2001);
  ASSERT_TRUE(printers && bins);
  EXPECT_EQ(printers->currentText().toStdString(), "PDF_File");
  EXPECT_EQ(bins->currentText().toStdString(), "1,Upper");
  EXPECT_EQ(bins->count(), 4);
  EXPECT_TRUE(ui::findControl<QLineEdit>(view, 2006)->isEnabled());
  test::renderForReview(view, "ztopPrintPDF_2000");

  // Another printer brings its own bins, the stored one selected where
  // it is listed too.
  printers->setCurrentIndex(0);
  EXPECT_EQ(model.printerIndex(), 0);
  EXPECT_EQ(bins->count(), 4);
  EXPECT_EQ(bins->currentText().toStdString(), "1,Upper");
  EXPECT_EQ(model.binIndex(), 1);

  // 2010 acts as delete: clicking it unchecks 2005 and disables 2006, 2007 and 2012. Clicking 2005
  // then unchecks 2010 and enables 2006 again.
  ui::findControl<QCheckBox>(view, 2010)->click();
  EXPECT_FALSE(ui::findControl<QCheckBox>(view, 2005)->isChecked());
  EXPECT_FALSE(ui::findControl<QLineEdit>(view, 2006)->isEnabled());
  EXPECT_FALSE(ui::findControl<QPushButton>(view, 2007)->isEnabled());
  EXPECT_FALSE(ui::findControl<QPushButton>(view, 2012)->isEnabled());
  ui::findControl<QCheckBox>(view, 2005)->click();
  EXPECT_FALSE(ui::findControl<QCheckBox>(view, 2010)->isChecked());
  EXPECT_TRUE(ui::findControl<QLineEdit>(view, 2006)->isEnabled());
}

}  // namespace
}  // namespace zt

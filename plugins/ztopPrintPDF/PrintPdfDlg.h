#pragma once

#include <string>
#include <vector>

#include "plugins/DialogPort.h"
#include "plugins/SettingsSection.h"
#include "plugins/ztopPrintPDF/PdfKitSession.h"

namespace zt {

// The model of dialog 2000 "Automatically Print PDFs": the printers and
// bins as the kit lists them with the stored ones selected, the check
// boxes, copies, scaling and the move target with their rules; OK writes
// the section. Owned by the view (or a test) with the kit; dialog thread.
class CPrintPdfDlg {
 public:
  static constexpr int kDialogId = 2000;

  CPrintPdfDlg(DialogSettings settings, DialogPort& port, PrintKit& kit);

  // The kit's printer list: trailing blanks and commas dropped, double
  // quotes removed, split at ','.
  static std::vector<std::string> splitPrinterList(const std::string& text);
  // The kit's bin list: carriage returns removed, trailing blanks and line
  // breaks dropped, split at line breaks.
  static std::vector<std::string> splitBinList(const std::string& text);
  // "No Scaling", "Fit to Paper", "Shrink Large Pages" (localised).
  static std::vector<std::string> scalings();

  std::vector<std::string> printers;
  int printer = -1;  // index into printers, -1 for none
  std::vector<std::string> bins;
  int bin = -1;  // index into bins
  bool mono = false;
  bool skipFirst = false;
  bool skipLast = false;
  bool duplex = false;
  bool deleteAfter = false;
  bool move = false;
  std::string copies = "1";
  int scaling = 1;
  std::string moveTo;

  // A printer was chosen (2000): its bins, the stored one selected when
  // listed, else the first.
  void printerChanged();
  // 2006, 2007 and 2012 follow 2005.
  bool moveControlsEnabled() const { return move; }
  // Move and delete exclude each other: the one just ticked wins.
  void moveClicked();
  void deleteClicked();
  // The folder browser for 2006; true when the target changed.
  bool browse();
  void help();
  // OK: writes the section; false (with a message) when that failed.
  bool accept();

 private:
  DialogSettings settings_;
  DialogPort& port_;
  PrintKit& kit_;
  std::string storedBin_;
};

}  // namespace zt

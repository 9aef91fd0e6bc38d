#pragma once

#include <string>
#include <vector>

#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SettingsModel.h"
#include "plugins/frame/SettingsSection.h"
#include "plugins/ztopPrintPDF/PdfKitSession.h"
#include "plugins/ztopPrintPDF/PrintSettings.h"

namespace zt {

// The model of dialog 2000 "Automatically Print PDFs": the printers and
// bins as the kit lists them with the stored ones chosen, and the plug-in's
// settings the controls edit, with their rules; OK writes the section. Owned
// by the view (or a test) with the kit; dialog thread.
class CPrintPdfDlg : public SettingsModel<PrintSettings> {
 public:
  static constexpr int kDialogId = 2000;

  CPrintPdfDlg(DialogSettings section, DialogPort& port, PrintKit& kit);

  // The kit's printer list: trailing blanks and commas dropped, double
  // quotes removed, split at ','.
  static std::vector<std::string> splitPrinterList(const std::string& text);
  // The kit's bin list: carriage returns removed, trailing blanks and line
  // breaks dropped, split at line breaks.
  static std::vector<std::string> splitBinList(const std::string& text);
  // "No Scaling", "Fit to Paper", "Shrink Large Pages" (localised).
  static std::vector<std::string> scalings();

  // The values of 2000 and 2001; a printer or bin not listed exactly is
  // none ("").
  std::vector<std::string> printers;
  std::vector<std::string> bins;
  // The entries chosen; -1 for none.
  int printerIndex() const;
  int binIndex() const;

  // A printer was chosen (2000): its bins, the stored one selected when
  // listed, else the first.
  void printerChanged();
  // 2006, 2007 and 2012 follow 2005.
  bool moveControlsEnabled() const { return settings.move; }
  // Move and delete exclude each other: the one just ticked wins.
  void moveClicked();
  void deleteClicked();
  // The folder browser for 2006; true when the target changed.
  bool browse();
  void help();
  // OK: writes the section; false (with a message) when that failed.
  bool accept();

 private:
  PrintKit& kit_;
  std::string storedBin_;
};

}  // namespace zt

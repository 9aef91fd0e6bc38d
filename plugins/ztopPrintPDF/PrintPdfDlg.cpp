/*
 * Turns the kit's printer and bin text into lists and keeps the dialog's settings consistent with
 * them. On construction it reads the settings, clears a printer the kit does not list, then fills
 * the bins and restores the stored bin. The click handlers keep move and delete from both being
 * set. OK clamps the scaling to the list before saving.
 */
#include "plugins/ztopPrintPDF/PrintPdfDlg.h"

#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/DialogHelpers.h"

namespace zt {
namespace {

std::string withoutTrailing(std::string s, const char* chars) {
  const size_t end = s.find_last_not_of(chars);
  // When every character is in `chars`, find gives npos and the whole string is erased.
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  // Empty pieces are skipped, so "A,,B," splits into A and B.
  for (size_t at = text.find(separator); at != std::string::npos;
       from = at + 1, at = text.find(separator, from)) {
    // An empty piece names no printer or bin.
    if (at > from) parts.push_back(text.substr(from, at - from));
  }
  // Picks up the piece after the last separator, if there is one.
  if (from < text.size()) parts.push_back(text.substr(from));
  return parts;
}

// Exact, case-sensitive match; the first equal entry wins.
int indexOf(const std::vector<std::string>& list, const std::string& value) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

CPrintPdfDlg::CPrintPdfDlg(DialogSettings section, DialogPort& port, PrintKit& kit)
    : SettingsModel(std::move(section), port, &readPrintSettings, &writePrintSettings), kit_(kit) {
  // Kept before printerChanged clears settings.printerBin, so the stored bin can still be
  // reselected.
  storedBin_ = settings.printerBin;
  printers = splitPrinterList(kit_.listPrinters());
  // A printer that is not listed exactly leaves the bins empty.
  if (printerIndex() < 0) settings.printer.clear();
  printerChanged();
}

int CPrintPdfDlg::printerIndex() const { return indexOf(printers, settings.printer); }

int CPrintPdfDlg::binIndex() const { return indexOf(bins, settings.printerBin); }

std::vector<std::string> CPrintPdfDlg::splitPrinterList(const std::string& text) {
  // For example, "\"A\",\"B\", " becomes "\"A\",\"B\",", then "A,B,", then [A, B]; quotes inside a
  // name are removed too.
  std::string list = withoutTrailing(text, " ,") + ",";
  std::erase(list, '"');
  return splitAt(list, ',');
}

std::vector<std::string> CPrintPdfDlg::splitBinList(const std::string& text) {
  std::string list = text;
  // For example, "3,Tray 3\r\n1,Auto\r\n" becomes ["3,Tray 3", "1,Auto"].
  std::erase(list, '\r');
  return splitAt(withoutTrailing(list, " \n"), '\n');
}

std::vector<std::string> CPrintPdfDlg::scalings() {
  return {LaGetStr("No Scaling"), LaGetStr("Fit to Paper"), LaGetStr("Shrink Large Pages")};
}

void CPrintPdfDlg::printerChanged() {
  bins.clear();
  settings.printerBin.clear();
  if (printerIndex() < 0) return;
  bins = splitBinList(kit_.listPrinterBins(settings.printer));
  // Only the bin read at construction is preferred, never a bin picked later for another printer.
  if (indexOf(bins, storedBin_) >= 0) {
    settings.printerBin = storedBin_;
  } else if (!bins.empty()) {
    settings.printerBin = bins.front();
  }
}

void CPrintPdfDlg::moveClicked() {
  if (settings.move && settings.deleteAfter) settings.deleteAfter = false;
}

void CPrintPdfDlg::deleteClicked() {
  if (settings.deleteAfter && settings.move) settings.move = false;
}

bool CPrintPdfDlg::browse() {
  std::string chosen;
  // A cancelled browse leaves moveTo as it was.
  if (!port_.browseForFolder(LaGetStr("Browse"), settings.moveTo, chosen)) return false;
  settings.moveTo = chosen;
  return true;
}

void CPrintPdfDlg::help() { port_.openHelp("ztopPrintPDF.html", HelpFailure::PathAsCaption); }

bool CPrintPdfDlg::accept() {
  // A stored scaling the list does not have is written as the default.
  if (settings.scaling < 0 || settings.scaling >= static_cast<int>(scalings().size())) {
    // For example, a stored 3 with three entries falls back to 1, "Fit to Paper".
    settings.scaling = 1;
  }
  return save();
}

}  // namespace zt

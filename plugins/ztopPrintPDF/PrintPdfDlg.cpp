#include "plugins/ztopPrintPDF/PrintPdfDlg.h"

#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "plugins/DialogHelpers.h"
#include "plugins/ztopPrintPDF/PrintSettings.h"

namespace zt {
namespace {

std::string withoutTrailing(std::string s, const char* chars) {
  const size_t end = s.find_last_not_of(chars);
  s.erase(end == std::string::npos ? 0 : end + 1);
  return s;
}

std::vector<std::string> splitAt(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t at = text.find(separator); at != std::string::npos;
       from = at + 1, at = text.find(separator, from)) {
    // An empty piece names no printer or bin.
    if (at > from) parts.push_back(text.substr(from, at - from));
  }
  if (from < text.size()) parts.push_back(text.substr(from));
  return parts;
}

int indexOf(const std::vector<std::string>& list, const std::string& value) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == value) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

CPrintPdfDlg::CPrintPdfDlg(DialogSettings settings, DialogPort& port, PrintKit& kit)
    : settings_(std::move(settings)), port_(port), kit_(kit) {
  const PrintSettings s = readPrintSettings(settings_);
  storedBin_ = s.printerBin;
  mono = s.mono;
  skipFirst = s.skipFirst;
  skipLast = s.skipLast;
  duplex = s.duplex;
  deleteAfter = s.deleteAfter;
  move = s.move;
  copies = std::to_string(s.copies);
  scaling = s.scaling >= 0 && s.scaling < static_cast<int>(scalings().size()) ? s.scaling : -1;
  moveTo = s.moveTo;
  printers = splitPrinterList(kit_.listPrinters());
  // A printer that is not listed exactly leaves the bins empty.
  printer = indexOf(printers, s.printer);
  if (printer >= 0) printerChanged();
}

std::vector<std::string> CPrintPdfDlg::splitPrinterList(const std::string& text) {
  std::string list = withoutTrailing(text, " ,") + ",";
  std::erase(list, '"');
  return splitAt(list, ',');
}

std::vector<std::string> CPrintPdfDlg::splitBinList(const std::string& text) {
  std::string list = text;
  std::erase(list, '\r');
  return splitAt(withoutTrailing(list, " \n"), '\n');
}

std::vector<std::string> CPrintPdfDlg::scalings() {
  return {LaGetStr("No Scaling"), LaGetStr("Fit to Paper"), LaGetStr("Shrink Large Pages")};
}

void CPrintPdfDlg::printerChanged() {
  bins.clear();
  bin = -1;
  if (printer < 0 || printer >= static_cast<int>(printers.size())) return;
  bins = splitBinList(kit_.listPrinterBins(printers[printer]));
  bin = indexOf(bins, storedBin_);
  if (bin < 0 && !bins.empty()) bin = 0;
}

void CPrintPdfDlg::moveClicked() {
  if (move && deleteAfter) deleteAfter = false;
}

void CPrintPdfDlg::deleteClicked() {
  if (deleteAfter && move) move = false;
}

bool CPrintPdfDlg::browse() {
  std::string chosen;
  if (!port_.browseForFolder(LaGetStr("Browse"), moveTo, chosen)) return false;
  moveTo = chosen;
  return true;
}

void CPrintPdfDlg::help() { port_.openHelp("ztopPrintPDF.html", HelpFailure::PathAsCaption); }

bool CPrintPdfDlg::accept() {
  PrintSettings s;
  s.printer = printer >= 0 && printer < static_cast<int>(printers.size()) ? printers[printer] : "";
  s.printerBin = bin >= 0 && bin < static_cast<int>(bins.size()) ? bins[bin] : "";
  s.mono = mono;
  s.skipFirst = skipFirst;
  s.skipLast = skipLast;
  s.duplex = duplex;
  s.deleteAfter = deleteAfter;
  s.move = move;
  s.copies = std::atoi(copies.c_str());
  s.scaling = scaling < 0 ? 1 : scaling;
  s.moveTo = moveTo;
  if (!writePrintSettings(settings_, s)) {
    port_.showMessage(oneLineSystemErrorText(), "", ui::MessageIcon::Error);
    return false;
  }
  return true;
}

}  // namespace zt

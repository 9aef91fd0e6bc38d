#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/Printers.h"

namespace zt {

// The document and printer operations the print plug-in calls, in the order
// and with the answers it relies on: printer lists as text, custom printers
// set up one setting at a time, one selected document at a time. The real
// one is the PDF layer (makeLayerPrintKit); tests give a recording one. One
// thread at a time.
class PrintKit {
 public:
  // Setting codes of setupCustomPrinter.
  static constexpr int kCopies = 4;
  static constexpr int kColour = 6;  // 1 monochrome, 2 colour
  static constexpr int kDuplex = 7;  // 1 simplex, 2 long edge
  static constexpr int kBin = 9;     // a bin number of listPrinterBins

  virtual ~PrintKit() = default;

  // Counted start of the layer; false when it cannot be used.
  virtual bool start() = 0;
  virtual void end() = 0;

  // Printer names separated by ',' (each may be in double quotes).
  virtual std::string listPrinters() = 0;
  // One "number,name" line (CR LF) per bin of `printer`.
  virtual std::string listPrinterBins(const std::string& printer) = 0;
  // The name of a new custom printer made from `printer`; "" when there is
  // no such printer.
  virtual std::string newCustomPrinter(const std::string& printer) = 0;
  virtual void setupCustomPrinter(const std::string& custom, int code, int value) = 0;

  // 1 when the open file `fd` (borrowed), the file `name`, loaded as the
  // selected document; else 0 with `error` saying why.
  virtual int loadDocument(int fd, const std::string& name, std::string& error) = 0;
  virtual int pageCount() = 0;
  // 1 when pages `first` to `last` of the selected document were handed to
  // the printer with `scaling` (0 none, 1 fit, 2 shrink) and `title`, and
  // the server kept the job; else 0 with `error` saying why.
  virtual int printDocument(const std::string& custom, int first, int last, int scaling,
                            const std::string& title, std::string& error) = 0;
  virtual void removeDocument() = 0;
};

// The kit on the PDF layer: qpdf documents, CUPS queues.
std::unique_ptr<PrintKit> makeLayerPrintKit();

// The plug-in instance's binding to its kit: started once with the instance
// and ended with it, and unusable when the start failed (events then do not
// call the kit). Holds the custom printer once it is set up. Owned by the
// instance; its thread only.
class PdfKitSession {
 public:
  explicit PdfKitSession(std::unique_ptr<PrintKit> kit);
  ~PdfKitSession();
  PdfKitSession(const PdfKitSession&) = delete;
  PdfKitSession& operator=(const PdfKitSession&) = delete;

  bool usable() const { return started_; }
  PrintKit& kit() { return *kit_; }

  // "" until the set-up made one.
  std::string customPrinter;
  std::string jobTitle;

 private:
  std::unique_ptr<PrintKit> kit_;
  bool started_ = false;
};

}  // namespace zt

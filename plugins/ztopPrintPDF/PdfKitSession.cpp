/*
 * Implements PrintKit on the PDF layer and ties a kit's start and end to one session. Printer
 * names come back as quoted, comma-separated text, and bins come back as "number,name" lines. Each
 * custom printer is an opened print queue kept under a generated name and set up one code at a
 * time. Printing takes one loaded document to a named custom printer, then follows the job for up
 * to kFollowBound. PdfKitSession calls start on construction and end on destruction, but only when
 * that start succeeded.
 */
#include "plugins/ztopPrintPDF/PdfKitSession.h"

#include <chrono>
#include <utility>

#include "ztLib/Text.h"

namespace zt {
namespace {

// How long a submitted job is followed before it counts as printed.
constexpr std::chrono::seconds kFollowBound(10);

class LayerPrintKit : public PrintKit {
 public:
  bool start() override { return pdf::startLayer(); }
  void end() override { pdf::endLayer(); }

  std::string listPrinters() override {
    std::string text;
    // A comma goes only between names, so printers A and B give "\"A\",\"B\"", and an empty list
    // gives "".
    for (const std::string& name : pdf::printerNames()) {
      if (!text.empty()) text += ",";
      text += "\"" + name + "\"";
    }
    return text;
  }

  std::string listPrinterBins(const std::string& printer) override {
    pdf::PrintQueue queue;
    std::string error;
    // A printer that cannot be opened gives "", so the dialog shows no bins; the queue's error
    // text is dropped.
    if (!queue.open(printer, error)) return std::string();
    std::string text;
    for (const pdf::PrinterBin& bin : queue.bins()) {
      // For example, bin 3 "Tray 3" gives "3,Tray 3\r\n", which storedBinNumber reads back as 3.
      text += std::to_string(bin.number) + "," + bin.name + "\r\n";
    }
    return text;
  }

  std::string newCustomPrinter(const std::string& printer) override {
    auto queue = std::make_unique<pdf::PrintQueue>();
    std::string error;
    if (!queue->open(printer, error)) return std::string();
    // made_ counts across the kit's whole life, so two custom printers from "Office" become
    // "Office #1" and "Office #2" and never collide in customs_.
    const std::string name = printer + " #" + std::to_string(++made_);
    customs_[name] = std::move(queue);
    return name;
  }

  void setupCustomPrinter(const std::string& custom, int code, int value) override {
    const auto it = customs_.find(custom);
    // A name this kit did not make is ignored silently, with no error.
    if (it == customs_.end()) return;
    pdf::PrintQueue& q = *it->second;
    switch (code) {
      case kCopies:
        q.setCopies(value);
        break;
      case kColour:
        // Only 1 selects monochrome; any other value prints in colour.
        q.setMonochrome(value == 1);
        break;
      case kDuplex:
        // Only 2 selects duplex; 1 or any other value is simplex.
        q.setDuplex(value == 2);
        break;
      case kBin:
        // An unknown bin leaves the printer's default.
        q.setBin(value);
        break;
      // Codes other than the four above change nothing.
      default:
        break;
    }
  }

  int loadDocument(int fd, const std::string& name, std::string& error) override {
    // Every load result other than kLoaded counts as a failure, with `error` filled by the
    // document.
    return document_.load(fd, name, error) == pdf::LoadResult::kLoaded ? 1 : 0;
  }

  int pageCount() override { return document_.pageCount(); }

  int printDocument(const std::string& custom, int first, int last, int scaling,
                    const std::string& title, std::string& error) override {
    const auto it = customs_.find(custom);
    if (it == customs_.end()) {
      error = custom + ": no such printer";
      return 0;
    }
    // 0 maps to none and 2 to shrink; 1 and any other value, for example 5, map to fit.
    const pdf::Scaling s = scaling == 0   ? pdf::Scaling::kNone
                           : scaling == 2 ? pdf::Scaling::kShrink
                                          : pdf::Scaling::kFit;
    int job = 0;
    if (!it->second->print(document_, first, last, s, title, job, error)) return 0;
    // Printed means kept: a job the server gives up soon after it took it
    // (a filter that fails on the file, a device that cannot be written) is
    // no print. One still waiting or printing at the end counts as printed.
    std::string reason;
    // followJob waits at most kFollowBound (10 s), so a job still queued then is treated as
    // printed.
    switch (it->second->followJob(job, kFollowBound, reason)) {
      case pdf::JobOutcome::kCompleted:
      case pdf::JobOutcome::kQueued:
        return 1;
      case pdf::JobOutcome::kStopped:
        error = formatText("%s: the server stopped job %d: %s", it->second->name().c_str(), job,
                           reason.c_str());
        return 0;
      case pdf::JobOutcome::kCanceled:
        error = formatText("%s: job %d was cancelled: %s", it->second->name().c_str(), job,
                           reason.c_str());
        return 0;
      case pdf::JobOutcome::kAborted:
        error = formatText("%s: the server aborted job %d: %s", it->second->name().c_str(), job,
                           reason.c_str());
        return 0;
    }
    // Reached only for an outcome the switch does not list.
    return 0;
  }

  void removeDocument() override { document_.clear(); }

 private:
  pdf::PdfDocument document_;
  std::map<std::string, std::unique_ptr<pdf::PrintQueue>> customs_;
  int made_ = 0;
};

}  // namespace

std::unique_ptr<PrintKit> makeLayerPrintKit() { return std::make_unique<LayerPrintKit>(); }

PdfKitSession::PdfKitSession(std::unique_ptr<PrintKit> kit) : kit_(std::move(kit)) {
  // The result is kept so that usable() can report it and the destructor ends only a layer that
  // started.
  started_ = kit_->start();
}

// Counted in the layer: another instance may still be printing.
PdfKitSession::~PdfKitSession() {
  if (started_) kit_->end();
}

}  // namespace zt

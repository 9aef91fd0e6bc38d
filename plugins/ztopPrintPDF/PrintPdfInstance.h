#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/os/files/Files.h"
#include "plugins/frame/PluginInstanceBase.h"
#include "plugins/ztopPrintPDF/PdfKitSession.h"
#include "plugins/ztopPrintPDF/PrintSettings.h"

namespace zt {

// The pages to print of a document of `pages` pages: from 2 with
// `skipFirst`, to one before the last with `skipLast`. False when no page
// is left.
bool pageRange(int pages, bool skipFirst, bool skipLast, int& first, int& last);

// The names a printed `file` moved into the folder `moveTo` may take, in
// the order tried: for `n` 0 its own name in that folder, then "title-N.ext".
std::string numberedTarget(const std::string& moveTo, const std::string& file, int n);

// The bin number a stored `printerbin` entry ("3,Tray 3") sets: the number
// before its first ',' (0 without one). False when no bin is set: an empty
// entry, the test entry "<<<VESKTEST>>>" or a negative number.
bool storedBinNumber(const std::string& printerBin, int& number);

// One loaded print plug-in: prints every new or changed PDF on its printer,
// then moves or deletes it. Owned by the caller from afterLoad to
// beforeUnload; one thread at a time. Events give 0 done, 1 failed; the
// failures are annotations.
class PrintPdfInstance : public PluginInstanceBase {
 public:
  PrintPdfInstance(std::string aboutText, std::unique_ptr<PrintKit> kit);

  int loadConfiguration(const std::string& configPath, const std::string& section,
                        CTaskConfig* task);
  int printPdfFile(const std::string& monitoredDir, const std::string& path);

  PrintSettings& settings() { return settings_; }

 private:
  bool setupCustomPrinter();
  // False with `error` saying why the file was not loaded.
  bool loadPdf(const std::string& monitoredDir, const std::string& path, std::string& error);
  // 0 printed, 1 failed (with `error`), 2 nothing to print.
  int printLoadedPdf(std::string& error);
  bool moveFile(const std::string& monitoredDir, const std::string& path, bool& moved);
  // Whether `path` is still the file that was read for printing.
  bool stillAsPrinted(const std::string& path) const;

  PdfKitSession session_;
  PrintSettings settings_;
  // Per instance, and only once it worked: a failed set-up is tried again at
  // the next event.
  bool setUp_ = false;
  // The file read for the current print: which one, its size and last write.
  os::FileInfo printed_;
};

}  // namespace zt

#include "plugins/ztopPrintPDF/PrintPdfInstance.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/os/files/ConfinedPaths.h"
#include "platform/os/files/FileOperations.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "plugins/frame/EventNames.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/TaskConfig.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr char kTestBin[] = "<<<VESKTEST>>>";
constexpr int kDone = 0;
constexpr int kFailed = 1;

std::string joined(const char* english, const std::string& value) {
  return std::string(LaGetStr(english)) + " " + value;
}

// "Could not load pdf: a.pdf: damaged: ...".
std::string withReason(const char* text, const std::string& reason) {
  return reason.empty() ? std::string(text) : std::string(text) + ": " + reason;
}

}  // namespace

bool pageRange(int pages, bool skipFirst, bool skipLast, int& first, int& last) {
  first = skipFirst ? 2 : 1;
  last = skipLast ? pages - 1 : pages;
  // No page left: a one-page document without its first or last page has
  // none, and a range such as 0-0 or 2-1 is no document to print.
  return first <= last;
}

std::string numberedTarget(const std::string& moveTo, const std::string& file, int n) {
  const std::string folder = removeTrailingBackslash(moveTo);
  if (n == 0) return folder + "/" + getFileName(file);
  const std::string ext = getFileExtension(file);
  return folder + "/" + getFileTitle(file) + "-" + std::to_string(n) +
         (ext.empty() ? "" : "." + ext);
}

bool storedBinNumber(const std::string& printerBin, int& number) {
  if (printerBin.empty() || printerBin == kTestBin) return false;
  const size_t comma = printerBin.find(',');
  number = comma == std::string::npos ? 0 : std::atoi(printerBin.substr(0, comma).c_str());
  return number >= 0;
}

PrintPdfInstance::PrintPdfInstance(std::string aboutText, std::unique_ptr<PrintKit> kit)
    : PluginInstanceBase(std::move(aboutText)), session_(std::move(kit)) {}

int PrintPdfInstance::loadConfiguration(const std::string& configPath, const std::string& section,
                                        CTaskConfig* task) {
  beginLoad(configPath, section, task);
  settings_ = readPrintSettings(SettingsSection(configPath, section));
  // New settings may name another printer.
  setUp_ = false;
  return kDone;
}

bool PrintPdfInstance::setupCustomPrinter() {
  PrintKit& kit = session_.kit();
  session_.customPrinter = kit.newCustomPrinter(settings_.printer);
  if (session_.customPrinter.empty()) {
    noteRun(kAnnotationError, settings_.printer + LaGetStr(" - failed to get printer"));
    return false;
  }
  const std::string& custom = session_.customPrinter;
  kit.setupCustomPrinter(custom, PrintKit::kColour, settings_.mono ? 1 : 2);
  int bin = 0;
  if (storedBinNumber(settings_.printerBin, bin))
    kit.setupCustomPrinter(custom, PrintKit::kBin, bin);
  kit.setupCustomPrinter(custom, PrintKit::kDuplex, settings_.duplex ? 2 : 1);
  // A hand-edited 0 or less prints once, as the dialog would have stored it.
  kit.setupCustomPrinter(custom, PrintKit::kCopies, std::max(1, settings_.copies));
  return true;
}

bool PrintPdfInstance::loadPdf(const std::string& monitoredDir, const std::string& path,
                               std::string& error) {
  session_.jobTitle = getFileName(path);
  // Read by its name below the watched folder, through no link of another
  // owner, as every plug-in reads an event's file; handed on open, never
  // read into memory.
  os::UniqueFd fd(os::openRegularFileBelow(eventPathRoot(monitoredDir, path), path));
  if (!fd.valid() || !os::statOpenFile(fd.get(), printed_)) {
    error = session_.jobTitle + ": " + trimRight(getLastErrorText());
    return false;
  }
  return session_.kit().loadDocument(fd.get(), session_.jobTitle, error) == 1;
}

bool PrintPdfInstance::stillAsPrinted(const std::string& path) const {
  os::FileInfo now;
  // One that is gone is left to the move or delete to report.
  if (!os::statPath(path, now)) return true;
  return os::sameFileUnchanged(printed_, now);
}

int PrintPdfInstance::printLoadedPdf(std::string& error) {
  PrintKit& kit = session_.kit();
  int first = 0;
  int last = 0;
  if (!pageRange(kit.pageCount(), settings_.skipFirst, settings_.skipLast, first, last)) {
    kit.removeDocument();
    return 2;
  }
  const int printed = kit.printDocument(session_.customPrinter, first, last, settings_.scaling,
                                        session_.jobTitle, error);
  kit.removeDocument();
  return printed == 1 ? kDone : kFailed;
}

int PrintPdfInstance::printPdfFile(const std::string& monitoredDir, const std::string& path) {
  // A kit that did not start is never called.
  if (!session_.usable()) {
    noteEvent(kAnnotationError, LaGetStr("The PDF printing layer could not be started"));
    return kFailed;
  }
  if (!setUp_) {
    if (!setupCustomPrinter()) return kFailed;
    setUp_ = true;
  }
  noteEvent(kAnnotationDetail, LaGetStr("Loading pdf"));
  std::string error;
  if (!loadPdf(monitoredDir, path, error)) {
    session_.kit().removeDocument();
    noteEvent(kAnnotationWarning, withReason(LaGetStr("Could not load pdf"), error));
    return kFailed;
  }
  const int printed = printLoadedPdf(error);
  if (printed == 2) {
    noteEvent(kAnnotationWarning,
              LaGetStr("Nothing to print: no page is left once the first or last page is "
                       "skipped"));
    return kFailed;
  }
  if (printed != kDone) {
    noteEvent(kAnnotationWarning, withReason(LaGetStr("Could not print file"), error));
    return kFailed;
  }
  noteEvent(kAnnotationInfo, std::string(LaGetStr("Printed")) + " " + getFileName(path) + " " +
                                 LaGetStr("to printer") + " " + settings_.printer);
  // A newer file put in its place while this one printed was not printed:
  // moving or deleting it would lose it. It stays for its own event.
  const bool moves = settings_.move && !settings_.moveTo.empty();
  if ((moves || settings_.deleteAfter) && !stillAsPrinted(path)) {
    noteEvent(kAnnotationWarning,
              getFileName(path) + LaGetStr(" changed while it was printed: not moved or deleted"));
    return kFailed;
  }
  bool moved = false;
  if (settings_.move && !moveFile(monitoredDir, path, moved)) return kFailed;
  // A moved file is gone from here: deleting it again would fail.
  if (settings_.deleteAfter && !moved) {
    noteEvent(kAnnotationInfo, LaGetStr("Deleting pdf."));
    if (!removeFileBelowRoot(eventPathRoot(monitoredDir, path), path)) {
      noteEvent(kAnnotationError, getLastErrorText());
      return kFailed;
    }
  }
  return kDone;
}

bool PrintPdfInstance::moveFile(const std::string& monitoredDir, const std::string& path,
                                bool& moved) {
  const std::string& moveTo = settings_.moveTo;
  if (moveTo.empty()) {
    noteEvent(kAnnotationInfo, LaGetStr("No directory set for move."));
    return true;
  }
  noteEvent(kAnnotationInfo, joined("Move to", moveTo));
  os::MoveOptions options;
  options.sourceRoot = eventPathRoot(monitoredDir, path);
  std::string target;
  const bool dynamic = moveTo.find('{') != std::string::npos;
  if (dynamic) {
    const std::string watched = task() ? task()->directoryToMonitor() : monitoredDir;
    target = resolveForEvent(moveTo, taskName(), path, watched);
    options.targetRoot = templateRoot(moveTo);
    // A file name can make up a ".." of the target.
    if (!targetStaysBelow(options.targetRoot, target)) {
      noteEvent(kAnnotationError,
                formatText("Target %s lies outside the target directory %s, file not moved",
                           target.c_str(), options.targetRoot.c_str()));
      return false;
    }
    std::string err;
    createDirectoryForFile(target, err, nullptr, options.targetRoot);
    // An existing file of that name is replaced.
    options.replaceExisting = true;
    noteEvent(kAnnotationInfo, joined("Moving PDF to", target));
    if (!os::moveFile(path, target, options)) {
      noteEvent(kAnnotationError, getLastErrorText());
      return false;
    }
  } else {
    options.targetRoot = removeTrailingBackslash(moveTo);
    // The first free name, taken with a rename that never replaces: a file
    // that takes a name meanwhile (another task moving into the same
    // folder) is kept, and this one takes the next number.
    const auto nameAt = [&](int n) { return numberedTarget(moveTo, path, n); };
    const bool done = os::moveFileToFreeName(path, nameAt, options, target);
    const std::string error = done ? std::string() : getLastErrorText();
    noteEvent(kAnnotationInfo, joined("Moving PDF to", done ? target : nameAt(0)));
    if (!done) {
      noteEvent(kAnnotationError, error);
      return false;
    }
  }
  moved = true;
  noteEvent(kAnnotationInfo, joined("PDF moved to", target));
  return true;
}

}  // namespace zt

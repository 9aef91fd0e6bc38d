#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/pdf/PdfDocument.h"

namespace zt::pdf {

// Printing goes to the CUPS server the client library is set up for
// (CUPS_SERVER, client.conf, the local scheduler). Nothing here starts a
// search of the network or of devices: only the server's own queues count.

// Counted start and end of the layer: each user calls start once and, when
// start said true, end once.
ZT_PLATFORM_API bool startLayer();
ZT_PLATFORM_API void endLayer();
ZT_PLATFORM_API int layerUsers();

// The server's queues by name, in its order; empty when it has none or cannot
// be reached.
ZT_PLATFORM_API std::vector<std::string> printerNames();

// A paper source of a printer: the number a stored choice keeps, the IPP
// media-source keyword and the printer's own name for it.
struct PrinterBin {
  int number = 0;
  std::string keyword;
  std::string name;
};

// Bin numbers as the stored settings have always held them: the well-known
// sources keep their fixed numbers (auto 7, manual 4, upper 1, lower 2, ...),
// every other one 256 + its index in the printer's list of sources.
ZT_PLATFORM_API int binNumber(const std::string& keyword, size_t index);
// The keyword of `supported` that `number` stands for; "" when none.
ZT_PLATFORM_API std::string binKeyword(int number, const std::vector<std::string>& supported);

enum class Scaling { kNone = 0, kFit = 1, kShrink = 2 };

// How a submitted job stood when it was last looked at.
enum class JobOutcome {
  kCompleted,
  // Pending or printing still, or the server gave no answer about it.
  kQueued,
  // Given up by the server: stopped (a filter or the device failed),
  // cancelled or aborted.
  kStopped,
  kCanceled,
  kAborted,
};

// One printer of the server with the job settings its owner chose (copies,
// colour, sides, paper source), used for every job it submits. Jobs are
// submitted as PDF with page-ranges, never through a command line, over a
// connection of its own whose requests wait for the server no longer than
// the time-out. Owned by its user; one thread at a time.
class ZT_PLATFORM_API PrintQueue {
 public:
  PrintQueue();
  ~PrintQueue();
  PrintQueue(const PrintQueue&) = delete;
  PrintQueue& operator=(const PrintQueue&) = delete;

  // Looks the printer up on the server; false with `error` set when it is
  // unknown or the server cannot be reached. Settings start at the printer's
  // defaults.
  bool open(const std::string& name, std::string& error);
  bool isOpen() const;
  // How long one request waits for the server (30 seconds unless set);
  // applies from the next connection on, which open makes.
  void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  const std::string& name() const { return name_; }
  // The printer's paper sources, numbered by binNumber.
  const std::vector<PrinterBin>& bins() const { return bins_; }

  // Below 1 counts as 1. Copies are collated.
  void setCopies(int copies);
  void setMonochrome(bool mono);
  void setDuplex(bool duplex);
  // False (nothing changed) when the printer has no bin of that number.
  bool setBin(int number);

  // Submits pages `first` to `last` (1-based, first <= last) of `doc` with
  // `scaling` and `title` as the job's name; `jobId` gets the server's id.
  // The document's file is sent from the disk. A job whose submission
  // failed, which the server may hold without its document, is cancelled;
  // one the server did not answer about is cancelled at the next print.
  bool print(const PdfDocument& doc, int first, int last, Scaling scaling, const std::string& title,
             int& jobId, std::string& error);

  // Follows the job `jobId` until it ends or `bound` has passed; `reason`
  // gets the server's words for a job it gave up.
  JobOutcome followJob(int jobId, std::chrono::milliseconds bound, std::string& reason);

 private:
  struct Dest;
  bool sendDocument(const PdfDocument& doc, int jobId, const std::string& title,
                    std::string& error);
  void giveUpJob(int jobId);
  void cancelUnfinished();
  bool cancelJob(int jobId, bool& gone);
  std::string serverError() const;

  std::unique_ptr<Dest> dest_;
  std::chrono::milliseconds timeout_{30000};
  // Jobs of failed submissions the server did not answer a cancel for.
  std::vector<int> unfinished_;
  std::string name_;
  std::vector<PrinterBin> bins_;
  int copies_ = 1;
  std::string colorMode_;
  std::string sides_;
  std::string source_;
};

}  // namespace zt::pdf

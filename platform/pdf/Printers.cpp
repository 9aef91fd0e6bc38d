#include "platform/pdf/Printers.h"

#include <cups/cups.h>

#include <algorithm>
#include <mutex>

namespace zt::pdf {
namespace {

std::mutex gLayerMutex;
// Guarded by gLayerMutex.
int gLayerUsers = 0;

// Bin numbers that stored settings keep, for the IPP sources that have one.
// "upper" and "lower" are the names of PPD trays the server has not mapped.
// The name is shown where the server has no name of its own for the source.
struct FixedBin {
  const char* keyword;
  int number;
  const char* name;
};
constexpr FixedBin kFixedBins[] = {
    {"top", 1, "Upper"},         {"upper", 1, "Upper"},    {"bottom", 2, "Lower"},
    {"lower", 2, "Lower"},       {"middle", 3, "Middle"},  {"manual", 4, "Manual"},
    {"envelope", 5, "Envelope"}, {"auto", 7, "Automatic"}, {"large-capacity", 11, "Large Capacity"},
};
constexpr int kFirstOtherBin = 256;

// Owns an IPP message.
struct IppMessage {
  explicit IppMessage(ipp_t* m) : ipp(m) {}
  ~IppMessage() { ippDelete(ipp); }
  IppMessage(const IppMessage&) = delete;
  IppMessage& operator=(const IppMessage&) = delete;
  ipp_t* ipp;
};

// "tray-1" as "Tray 1" where the table has no name for it.
std::string readableBinName(const std::string& keyword) {
  for (const FixedBin& b : kFixedBins) {
    if (keyword == b.keyword) return b.name;
  }
  std::string name = keyword;
  for (char& c : name) {
    if (c == '-') c = ' ';
  }
  if (!name.empty() && name[0] >= 'a' && name[0] <= 'z') name[0] = static_cast<char>(name[0] - 32);
  return name;
}

bool requestFailed() { return cupsLastError() > IPP_STATUS_OK_CONFLICTING; }

std::string lastCupsError() {
  const char* text = cupsLastErrorString();
  return text && *text ? text : "the print server did not answer";
}

// Owns the job options handed to the server.
struct Options {
  ~Options() { cupsFreeOptions(count, list); }
  void add(const char* name, const std::string& value) {
    count = cupsAddOption(name, value.c_str(), count, &list);
  }
  int count = 0;
  cups_option_t* list = nullptr;
};

}  // namespace

// The printer as the destination calls of the client library take it: named
// by its URI on the server, so that looking it up searches nothing else.
struct PrintQueue::Dest {
  ~Dest() {
    if (info) cupsFreeDestInfo(info);
    if (dests) cupsFreeDests(count, dests);
  }
  cups_dest_t* dests = nullptr;
  int count = 0;
  cups_dinfo_t* info = nullptr;
};

bool startLayer() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  ++gLayerUsers;
  return true;
}

void endLayer() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  if (gLayerUsers > 0) --gLayerUsers;
}

int layerUsers() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  return gLayerUsers;
}

std::vector<std::string> printerNames() {
  // CUPS-Get-Printers asks the server alone; the destination list of the
  // client library would also browse the network for printers.
  ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "printer-name");
  IppMessage response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"));
  std::vector<std::string> names;
  if (!response.ipp || requestFailed()) return names;
  for (ipp_attribute_t* a = ippFirstAttribute(response.ipp); a;
       a = ippNextAttribute(response.ipp)) {
    const char* n = ippGetName(a);
    if (n && std::string(n) == "printer-name" && ippGetValueTag(a) == IPP_TAG_NAME) {
      names.emplace_back(ippGetString(a, 0, nullptr));
    }
  }
  return names;
}

int binNumber(const std::string& keyword, size_t index) {
  for (const FixedBin& b : kFixedBins) {
    if (keyword == b.keyword) return b.number;
  }
  return kFirstOtherBin + static_cast<int>(index);
}

std::string binKeyword(int number, const std::vector<std::string>& supported) {
  for (size_t i = 0; i < supported.size(); ++i) {
    if (binNumber(supported[i], i) == number) return supported[i];
  }
  return std::string();
}

PrintQueue::PrintQueue() = default;
PrintQueue::~PrintQueue() = default;

bool PrintQueue::isOpen() const { return dest_ != nullptr; }

bool PrintQueue::open(const std::string& name, std::string& error) {
  dest_.reset();
  bins_.clear();
  name_ = name;
  copies_ = 1;
  colorMode_.clear();
  sides_.clear();
  source_.clear();
  // A queue name has no "/", "#" or blank; anything else is no queue and is
  // not put into a URI.
  if (name.empty() || name.find_first_of("/#?\\\"' \t") != std::string::npos) {
    error = name + ": no such printer";
    return false;
  }
  char uri[1024];
  if (httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", 0,
                       "/printers/%s", name.c_str()) != HTTP_URI_STATUS_OK) {
    error = name + ": no such printer";
    return false;
  }
  auto dest = std::make_unique<Dest>();
  dest->count = cupsAddDest(name.c_str(), nullptr, 0, &dest->dests);
  cups_dest_t* d = dest->dests;
  d->num_options = cupsAddOption("printer-uri-supported", uri, d->num_options, &d->options);
  dest->info = cupsCopyDestInfo(CUPS_HTTP_DEFAULT, d);
  if (!dest->info) {
    error = name + ": " + lastCupsError();
    return false;
  }
  if (ipp_attribute_t* sources =
          cupsFindDestSupported(CUPS_HTTP_DEFAULT, d, dest->info, "media-source")) {
    const int n = ippGetCount(sources);
    for (int i = 0; i < n; ++i) {
      PrinterBin bin;
      bin.keyword = ippGetString(sources, i, nullptr);
      bin.number = binNumber(bin.keyword, static_cast<size_t>(i));
      const char* local = cupsLocalizeDestValue(CUPS_HTTP_DEFAULT, d, dest->info, "media-source",
                                                bin.keyword.c_str());
      bin.name = local && *local && bin.keyword != local ? local : readableBinName(bin.keyword);
      bins_.push_back(std::move(bin));
    }
  }
  dest_ = std::move(dest);
  return true;
}

void PrintQueue::setCopies(int copies) { copies_ = std::max(1, copies); }

void PrintQueue::setMonochrome(bool mono) { colorMode_ = mono ? "monochrome" : "color"; }

void PrintQueue::setDuplex(bool duplex) { sides_ = duplex ? "two-sided-long-edge" : "one-sided"; }

bool PrintQueue::setBin(int number) {
  std::vector<std::string> keywords;
  for (const PrinterBin& b : bins_) keywords.push_back(b.keyword);
  const std::string keyword = binKeyword(number, keywords);
  if (keyword.empty()) return false;
  source_ = keyword;
  return true;
}

bool PrintQueue::print(const PdfDocument& doc, int first, int last, Scaling scaling,
                       const std::string& title, int& jobId, std::string& error) {
  jobId = 0;
  if (!dest_) {
    error = name_ + ": no such printer";
    return false;
  }
  if (!doc.loaded() || first < 1 || last < first || last > doc.pageCount()) {
    error = "no pages to print";
    return false;
  }
  Options options;
  options.add("page-ranges", std::to_string(first) + "-" + std::to_string(last));
  options.add("copies", std::to_string(copies_));
  // As a desktop driver prints copies: each one whole, in order.
  options.add("multiple-document-handling", "separate-documents-collated-copies");
  options.add("print-scaling", scaling == Scaling::kNone  ? "none"
                               : scaling == Scaling::kFit ? "fit"
                                                          : "auto-fit");
  if (!colorMode_.empty()) options.add("print-color-mode", colorMode_);
  if (!sides_.empty()) options.add("sides", sides_);
  // A bare media-source is taken by the server but never reaches the
  // queue's tray: the source goes inside media-col.
  if (!source_.empty()) options.add("media-col", "{media-source=" + source_ + "}");

  cups_dest_t* d = dest_->dests;
  if (cupsCreateDestJob(CUPS_HTTP_DEFAULT, d, dest_->info, &jobId, title.c_str(), options.count,
                        options.list) > IPP_STATUS_OK_CONFLICTING) {
    error = name_ + ": " + lastCupsError();
    jobId = 0;
    return false;
  }
  bool sent = cupsStartDestDocument(CUPS_HTTP_DEFAULT, d, dest_->info, jobId, title.c_str(),
                                    CUPS_FORMAT_PDF, 0, nullptr, 1) == HTTP_STATUS_CONTINUE;
  const std::string& bytes = doc.bytes();
  constexpr size_t kChunk = 64 * 1024;
  for (size_t at = 0; sent && at < bytes.size(); at += kChunk) {
    sent = cupsWriteRequestData(CUPS_HTTP_DEFAULT, bytes.data() + at,
                                std::min(kChunk, bytes.size() - at)) == HTTP_STATUS_CONTINUE;
  }
  // Finished also after a failed write: it reads the server's answer.
  const bool finished =
      cupsFinishDestDocument(CUPS_HTTP_DEFAULT, d, dest_->info) <= IPP_STATUS_OK_CONFLICTING;
  if (sent && finished) return true;
  error = name_ + ": " + lastCupsError();
  // A job that got no whole document is not left waiting for one.
  cupsCancelDestJob(CUPS_HTTP_DEFAULT, d, jobId);
  jobId = 0;
  return false;
}

}  // namespace zt::pdf

#include "platform/pdf/Printers.h"

#include <cups/cups.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>
#include <thread>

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

// How often a followed job is looked at: soon after the submission, where a
// queue that prints at once has done, then less often.
constexpr auto kFirstFollowInterval = std::chrono::milliseconds(5);
constexpr auto kFollowInterval = std::chrono::milliseconds(200);
// A cancel sent right after a failed submission waits this long for its
// answer: the server that did not answer before may be stopped, and takes
// the request once it goes on.
constexpr auto kQuickCancelWait = std::chrono::milliseconds(2000);

// One job's attributes of a Get-Job-Attributes answer.
struct JobFacts {
  int id = 0;
  int state = 0;
  std::vector<std::string> reasons;
  std::string message;
};

// The jobs of an answer, in its order.
std::vector<JobFacts> jobsOf(ipp_t* response) {
  std::vector<JobFacts> jobs;
  ipp_tag_t group = IPP_TAG_ZERO;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
    const ipp_tag_t g = ippGetGroupTag(a);
    if (g != IPP_TAG_JOB) {
      group = g;
      continue;
    }
    // Each job's attributes are a group of their own.
    if (group != IPP_TAG_JOB) jobs.emplace_back();
    group = g;
    const char* n = ippGetName(a);
    if (!n) continue;
    JobFacts& j = jobs.back();
    const std::string name = n;
    if (name == "job-id") {
      j.id = ippGetInteger(a, 0);
    } else if (name == "job-state") {
      j.state = ippGetInteger(a, 0);
    } else if (name == "job-state-reasons") {
      for (int i = 0; i < ippGetCount(a); ++i) j.reasons.emplace_back(ippGetString(a, i, nullptr));
    } else if (name == "job-printer-state-message") {
      const char* m = ippGetString(a, 0, nullptr);
      j.message = m ? m : "";
    }
  }
  return jobs;
}

// "processing-stopped (Filter failed; job-completed-with-errors)".
std::string jobReason(const JobFacts& job) {
  const char* state = ippEnumString("job-state", job.state);
  std::string why = job.message;
  for (const std::string& r : job.reasons) {
    if (r == "none") continue;
    why += (why.empty() ? "" : "; ") + r;
  }
  return std::string(state ? state : "unknown") + (why.empty() ? "" : " (" + why + ")");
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
// by its URI on the server, so that looking it up searches nothing else; and
// the connection to the server, whose waits end at the time-out. The
// library's shared connection waits minutes for a server that stopped.
struct PrintQueue::Dest {
  ~Dest() {
    if (info) cupsFreeDestInfo(info);
    if (dests) cupsFreeDests(count, dests);
    if (http) httpClose(http);
  }
  // The connection, made again after a failure left it in the middle of a
  // request.
  http_t* connection(std::chrono::milliseconds timeout) {
    if (!http) {
      http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                          static_cast<int>(timeout.count()), nullptr);
      if (http)
        httpSetTimeout(http, static_cast<double>(timeout.count()) / 1000.0, nullptr, nullptr);
    }
    return http;
  }
  void dropConnection() {
    if (http) httpClose(http);
    http = nullptr;
  }
  // The answer to `request` (taken), or null with the connection dropped.
  ipp_t* ask(ipp_t* request, std::chrono::milliseconds timeout) {
    http_t* h = connection(timeout);
    if (!h) {
      ippDelete(request);
      return nullptr;
    }
    ipp_t* answer = cupsDoRequest(h, request, "/");
    if (!answer || requestFailed()) {
      ippDelete(answer);
      dropConnection();
      return nullptr;
    }
    return answer;
  }
  cups_dest_t* dests = nullptr;
  int count = 0;
  cups_dinfo_t* info = nullptr;
  http_t* http = nullptr;
  std::string uri;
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
  dest->uri = uri;
  dest->count = cupsAddDest(name.c_str(), nullptr, 0, &dest->dests);
  cups_dest_t* d = dest->dests;
  d->num_options = cupsAddOption("printer-uri-supported", uri, d->num_options, &d->options);
  http_t* http = dest->connection(timeout_);
  if (!http) {
    error = name + ": the print server " + cupsServer() + " cannot be reached";
    return false;
  }
  dest->info = cupsCopyDestInfo(http, d);
  if (!dest->info) {
    error = name + ": " + lastCupsError();
    return false;
  }
  if (ipp_attribute_t* sources = cupsFindDestSupported(http, d, dest->info, "media-source")) {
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

std::string PrintQueue::serverError() const {
  if (dest_ && dest_->http && httpError(dest_->http) == ETIMEDOUT) {
    return "the print server did not answer within " +
           std::to_string((timeout_.count() + 999) / 1000) + " seconds";
  }
  return lastCupsError();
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
  cancelUnfinished();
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

  http_t* http = dest_->connection(timeout_);
  if (!http || cupsCreateDestJob(http, dest_->dests, dest_->info, &jobId, title.c_str(),
                                 options.count, options.list) > IPP_STATUS_OK_CONFLICTING) {
    error = name_ + ": " + (http ? serverError() : "the print server cannot be reached");
    jobId = 0;
    dest_->dropConnection();
    return false;
  }
  if (sendDocument(doc, jobId, title, error)) return true;
  // A job that got no whole document is not left waiting for one.
  giveUpJob(jobId);
  jobId = 0;
  return false;
}

bool PrintQueue::sendDocument(const PdfDocument& doc, int jobId, const std::string& title,
                              std::string& error) {
  http_t* http = dest_->http;
  cups_dest_t* d = dest_->dests;
  bool sent = cupsStartDestDocument(http, d, dest_->info, jobId, title.c_str(), CUPS_FORMAT_PDF, 0,
                                    nullptr, 1) == HTTP_STATUS_CONTINUE;
  // The file as it was loaded, a piece at a time from the disk.
  std::string readError;
  std::vector<char> buffer(64 * 1024);
  for (uint64_t at = 0; sent && at < doc.size();) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), doc.size() - at));
    const ssize_t got = ::pread(doc.fd(), buffer.data(), want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      readError = got < 0 ? std::string("the file cannot be read: ") + std::strerror(errno)
                          : "the file got shorter while it was sent";
      sent = false;
      break;
    }
    sent =
        cupsWriteRequestData(http, buffer.data(), static_cast<size_t>(got)) == HTTP_STATUS_CONTINUE;
    at += static_cast<uint64_t>(got);
  }
  if (!readError.empty()) {
    error = name_ + ": " + readError;
    dest_->dropConnection();
    return false;
  }
  // Finished also after a failed write: it reads the server's answer.
  const bool finished = cupsFinishDestDocument(http, d, dest_->info) <= IPP_STATUS_OK_CONFLICTING;
  if (sent && finished) return true;
  error = name_ + ": " + serverError();
  dest_->dropConnection();
  return false;
}

void PrintQueue::giveUpJob(int jobId) {
  // Cancelled at once where the server answers; one that does not may hold
  // the job for its document, and it is cancelled at the next print.
  const std::chrono::milliseconds timeout = timeout_;
  timeout_ = std::min(timeout_, std::chrono::milliseconds(kQuickCancelWait));
  bool gone = false;
  if (!cancelJob(jobId, gone) && !gone) unfinished_.push_back(jobId);
  dest_->dropConnection();
  timeout_ = timeout;
}

bool PrintQueue::cancelJob(int jobId, bool& gone) {
  gone = false;
  http_t* http = dest_->connection(timeout_);
  if (!http) return false;
  const ipp_status_t status = cupsCancelDestJob(http, dest_->dests, jobId);
  // Ended already, or not there at all: nothing is left to cancel.
  gone = status == IPP_STATUS_ERROR_NOT_POSSIBLE || status == IPP_STATUS_ERROR_NOT_FOUND;
  if (status > IPP_STATUS_OK_CONFLICTING && !gone) dest_->dropConnection();
  return status <= IPP_STATUS_OK_CONFLICTING;
}

void PrintQueue::cancelUnfinished() {
  // Up to the first the server does not answer for: a print waits out one
  // time-out at most.
  while (!unfinished_.empty()) {
    bool gone = false;
    if (!cancelJob(unfinished_.front(), gone) && !gone) return;
    unfinished_.erase(unfinished_.begin());
  }
}

JobOutcome PrintQueue::followJob(int jobId, std::chrono::milliseconds bound, std::string& reason) {
  reason.clear();
  if (!dest_ || jobId <= 0) return JobOutcome::kQueued;
  const auto until = std::chrono::steady_clock::now() + bound;
  std::chrono::milliseconds interval = kFirstFollowInterval;
  for (;;) {
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 dest_->uri.c_str());
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", jobId);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    static const char* const kWanted[] = {"job-id", "job-state", "job-state-reasons",
                                          "job-printer-state-message"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    IppMessage response(dest_->ask(request, timeout_));
    if (response.ipp) {
      const std::vector<JobFacts> jobs = jobsOf(response.ipp);
      const int state = jobs.empty() ? 0 : jobs.front().state;
      switch (state) {
        case IPP_JSTATE_COMPLETED:
          return JobOutcome::kCompleted;
        case IPP_JSTATE_STOPPED:
          reason = jobReason(jobs.front());
          return JobOutcome::kStopped;
        case IPP_JSTATE_CANCELED:
          reason = jobReason(jobs.front());
          return JobOutcome::kCanceled;
        case IPP_JSTATE_ABORTED:
          reason = jobReason(jobs.front());
          return JobOutcome::kAborted;
        default:
          break;
      }
    }
    if (std::chrono::steady_clock::now() + interval >= until) return JobOutcome::kQueued;
    std::this_thread::sleep_for(interval);
    interval = std::min(interval * 2, std::chrono::milliseconds(kFollowInterval));
  }
}

}  // namespace zt::pdf

#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {

// A private cupsd (tests/peers/cups_peer.py) on a free port of 127.0.0.1 and
// a socket in its own folder, for as long as the object lives. Its two queues,
// "PDF_File" and "Draft_File", have a PPD with the bins Auto, Upper, Lower
// and Manual, duplex and a colour model, keep each job a PDF and write it to
// a file (each job replaces the last). No system CUPS is read or touched. A
// server that does not come up (cupsd missing, say) fails the test. One
// thread.
class CupsPeer {
 public:
  CupsPeer();
  ~CupsPeer();
  CupsPeer(const CupsPeer&) = delete;
  CupsPeer& operator=(const CupsPeer&) = delete;

  int port() const { return port_; }
  // The cupsd process, for tests that stop it a while (SIGSTOP, SIGCONT).
  int serverPid() const { return pid_; }
  std::string socketPath() const { return dir_.file("cups.sock"); }
  // The server's own folder: its configuration, spool, temporary files, logs.
  std::string folder() const { return dir_.path().string(); }
  // The CUPS client of this process and of its children talks to this server.
  void useForThisProcess() const;

  std::string queueUri(const std::string& queue) const;
  // Adds the queue `queue` of the PPD tests/peers/cups/`ppd`, writing to
  // outputOf(queue), enabled and accepting; false (with a failure) when the
  // server refuses.
  bool addQueue(const std::string& queue, const std::string& ppd) const;
  // What the queue printed last.
  std::string outputOf(const std::string& queue) const;
  // The highest job id the queue has had, 0 for none (ipptool).
  int lastJobId(const std::string& queue) const;
  // Waits until the job has ended; true when it completed.
  bool waitForJob(const std::string& queue, int jobId, int timeoutMs = 60000) const;
  // The job's attributes as ipptool prints them: name to value text
  // ("copies" -> "2", "media-col" -> "{media-source=top ...}").
  std::map<std::string, std::string> jobAttributes(const std::string& queue, int jobId) const;

 private:
  TempDir dir_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
  int pid_ = 0;
};

// The page count pdfinfo reads from `pdf`; -1 when it cannot.
int pdfPages(const std::string& pdf);
// The page size pdfinfo reads from page 1 of `pdf` ("595 x 842 pts (A4)").
std::string pdfPageSize(const std::string& pdf);

// The scale of the first page's content as the first "cm" of its content
// stream gives it (qpdf --qdf): 1 for a page printed as it is.
double firstPageScale(const std::string& pdf);

// A PDF file of `objects` (numbered from 1, the first the catalog) with its
// cross-reference table and trailer.
std::string pdfOfObjects(const std::vector<std::string>& objects);

// A PDF of `pages` pages of `width` x `height` points, each showing its
// number, written to `path`.
void writeTestPdf(const std::string& path, int pages, int width = 595, int height = 842);

}  // namespace zt::test

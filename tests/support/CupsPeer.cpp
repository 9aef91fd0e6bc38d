/*
 * Starts a private cupsd through a Python peer script and drives it with command-line tools run by
 * runTool: lpadmin adds queues, ipptool reads jobs, pdfinfo and qpdf inspect the PDFs the queues
 * write. The constructor must finish first, since it takes the port from the script's "READY
 * <port>" line and the server's pid from cupsd.pid in the object's own folder. Queue URIs are
 * built from that port, and jobAttributes turns ipptool's verbose output into the name-to-value
 * map that waitForJob polls. The free helpers read PDFs or write small ones by hand.
 */
#include "tests/support/CupsPeer.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "platform/os/processes/Environment.h"

namespace zt::test {
namespace {

constexpr char kPython[] = "/usr/bin/python3";

// The attributes ipptool prints in verbose mode, one a line:
// "        copies (integer) = 2".
std::map<std::string, std::string> parseAttributes(const std::string& text) {
  // Only indented lines with a lower-case name count: "        copies (integer) = 2" gives
  // "copies" -> "2". A name seen twice keeps its last value.
  static const std::regex line(R"(^\s+([a-z0-9-]+) \([^)]*\) = (.*)$)");
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) out[m[1]] = m[2];
  }
  return out;
}

// A failing pdfinfo records a non-fatal failure and yields empty text, so infoField finds nothing
// and pdfPages returns -1.
std::string pdfinfo(const std::string& pdf) {
  const ToolResult r = runTool({"pdfinfo", pdf});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.exitCode == 0 ? r.output : std::string();
}

// Takes the first line that starts with "field:" and drops the spaces after the colon: "Pages:
// 3" gives "3". A missing field, or one with only spaces after it, gives empty text.
std::string infoField(const std::string& info, const std::string& field) {
  std::istringstream in(info);
  for (std::string l; std::getline(in, l);) {
    if (l.rfind(field + ":", 0) == 0) {
      const size_t v = l.find_first_not_of(' ', field.size() + 1);
      return v == std::string::npos ? std::string() : l.substr(v);
    }
  }
  return std::string();
}

}  // namespace

CupsPeer::CupsPeer() {
  child_ = std::make_unique<PipedChild>(std::vector<std::string>{
      kPython, (sourceDir() / "tests/peers/cups_peer.py").string(), dir_.path().string()});
  // Waits up to 60 seconds for the first line, because the script only prints it once cupsd is
  // serving: "READY 40123" gives port 40123. The pid is read only after a READY line. Any other
  // line leaves port_ at 0, and the failure message then carries the server's error log.
  const std::string line = child_->readLine(60000);
  if (line.rfind("READY ", 0) == 0) {
    port_ = std::stoi(line.substr(6));
    std::istringstream(readFile(dir_.file("cupsd.pid"))) >> pid_;
  }
  if (port_ <= 0) {
    ADD_FAILURE() << "the private cupsd did not start: " << line << "\n"
                  << readFile(dir_.file("log/error_log"));
  }
}

CupsPeer::~CupsPeer() {
  // child_ stays null only if make_unique threw; otherwise the child gets 15 seconds to end.
  if (child_) child_->finish(15000);
}

void CupsPeer::useForThisProcess() const {
  os::setEnvironmentVariable("CUPS_SERVER", socketPath());
  // The client library reads the variable once and keeps the server and its
  // connection: a second peer in one process (a benchmark's repetitions)
  // would be asked nothing.
  cupsSetServer(socketPath().c_str());
}

std::string CupsPeer::queueUri(const std::string& queue) const {
  return "ipp://127.0.0.1:" + std::to_string(port_) + "/printers/" + queue;
}

std::string CupsPeer::outputOf(const std::string& queue) const {
  return dir_.file("out/" + queue + ".pdf");
}

bool CupsPeer::addQueue(const std::string& queue, const std::string& ppd) const {
  const ToolResult r =
      runTool({"lpadmin", "-h", socketPath(), "-p", queue, "-E", "-v", "file://" + outputOf(queue),
               "-P", (sourceDir() / "tests/peers/cups" / ppd).string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.exitCode == 0;
}

// Keeps the largest of every job id ipptool printed: ids 3, 7 and 5 give 7. No ids give 0.
int CupsPeer::lastJobId(const std::string& queue) const {
  const ToolResult r = runTool(
      {"ipptool", "-tv", queueUri(queue), (sourceDir() / "tests/peers/cups/jobs.test").string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  static const std::regex id(R"(job-id \(integer\) = (\d+))");
  int last = 0;
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), id);
       it != std::sregex_iterator(); ++it) {
    last = std::max(last, std::stoi((*it)[1]));
  }
  return last;
}

std::map<std::string, std::string> CupsPeer::jobAttributes(const std::string& queue,
                                                           int jobId) const {
  const ToolResult r =
      runTool({"ipptool", "-tv", "-d", "job_id=" + std::to_string(jobId), queueUri(queue),
               (sourceDir() / "tests/peers/cups/job-attributes.test").string()});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return parseAttributes(r.output);
}

// Polls jobAttributes until the job reaches an end state. If the wait runs out, state holds the
// last value seen, which may be empty, so the expectation fails and prints the server's error log.
bool CupsPeer::waitForJob(const std::string& queue, int jobId, int timeoutMs) const {
  std::string state;
  // 7 canceled, 8 aborted, 9 completed.
  eventually(
      [&] {
        state = jobAttributes(queue, jobId)["job-state"];
        return state == "completed" || state == "canceled" || state == "aborted";
      },
      timeoutMs);
  EXPECT_EQ(state, "completed") << "job " << jobId << " of " << queue << "\n"
                                << readFile(dir_.file("log/error_log"));
  return state == "completed";
}

int pdfPages(const std::string& pdf) {
  const std::string pages = infoField(pdfinfo(pdf), "Pages");
  return pages.empty() ? -1 : std::stoi(pages);
}

std::string pdfPageSize(const std::string& pdf) { return infoField(pdfinfo(pdf), "Page size"); }

double firstPageScale(const std::string& pdf) {
  // --qdf with object streams disabled leaves the content streams uncompressed, so the cm operator
  // appears in the text and a regex can read it.
  const ToolResult r = runTool({"qpdf", "--qdf", "--object-streams=disable", pdf, "-"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  static const std::regex cm(R"(([-0-9.]+) [-0-9.]+ [-0-9.]+ ([-0-9.]+) [-0-9.]+ [-0-9.]+ cm)");
  std::smatch m;
  if (!std::regex_search(r.output, m, cm)) return 1;
  // Returns the first matrix number of the first cm: "0.5 0 0 0.5 10 20 cm" gives 0.5. Without any
  // cm the page is taken as unscaled, 1.
  return std::stod(m[1]);
}

std::string pdfOfObjects(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Each offset is taken before the object is appended, so it points at its "N 0 obj" line, as
    // the xref table needs.
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // Entry 0 is the usual free head of the list, so two objects give "0 3" and /Size 3. Each entry
  // is a ten-digit offset, generation 00000 and "n".
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t o : offsets) {
    char entry[32];
    snprintf(entry, sizeof(entry), "%010zu 00000 n \n", o);
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

void writeTestPdf(const std::string& path, int pages, int width, int height) {
  std::vector<std::string> objects;
  std::string kids;
  // Objects are numbered 1 catalog, 2 page tree, 3 font, then page i at 4+2i with its content at
  // 5+2i; two pages give kids "4 0 R 6 0 R " and contents 5 and 7.
  for (int i = 0; i < pages; ++i) kids += std::to_string(4 + i * 2) + " 0 R ";
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "] /Resources << /Font << /F1 3 0 R >> >> " +
                      "/Contents " + std::to_string(5 + i * 2) + " 0 R >>");
    // The page number is drawn in 48-point Helvetica at x 72, halfway up the page, and /Length is
    // the exact byte count of this text.
    const std::string s = "BT /F1 48 Tf 72 " + std::to_string(height / 2) + " Td (Page " +
                          std::to_string(i + 1) + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(s.size()) + " >>\nstream\n" + s +
                      "\nendstream");
  }
  writeFile(path, pdfOfObjects(objects));
}

}  // namespace zt::test

/*
 * Starts each Python server script (pyftpdlib FTP, vsftpd, SFTP, HTTP proxy) as a PipedChild in
 * its own TempDir and waits for a "READY <port>" line. No line, or a port that is not positive,
 * fails the test. The test and the peer talk through files in that folder: the peer writes
 * commands, requests, held and vsftpd.log, and the test writes faults and release. Each destructor
 * gives the child 5 seconds to finish. ftpTaskKeys gives the default upload keys that
 * VsftpdPeer::taskKeys builds on.
 */
#include "tests/support/FtpPeers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/seams/FaultInjection.h"

namespace zt::test {

FtpPeer::FtpPeer(Security security, const std::string& user, const std::string& password) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (sourceDir() / "tests/peers/ftp_peer.py").string(),
                                   dir_.path().string(), user, password};
  // kNone adds no flag, so the script serves plain FTP.
  if (security == Security::kExplicitTls) argv.push_back("--tls");
  if (security == Security::kImplicitTls) argv.push_back("--implicit");
  child_ = std::make_unique<PipedChild>(argv);
  const std::string line = child_->readLine(30000);
  if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
  if (port_ <= 0) ADD_FAILURE() << "the FTP peer did not start: " << line;
}

FtpPeer::~FtpPeer() {
  if (child_) child_->finish(5000);
}

// The file exists only once the peer has logged a command; before that the text is empty.
std::string FtpPeer::commands() const {
  const std::filesystem::path p = dir_.file("commands");
  return std::filesystem::exists(p) ? readFile(p) : std::string();
}

void FtpPeer::addFault(const std::string& command, const std::string& action) {
  // Appends a line per call, so several faults queue up. The stream is closed at the end of the
  // statement, so the line is on disk when the call returns.
  std::ofstream(dir_.file("faults"), std::ios::app) << command << " " << action << "\n";
}

void FtpPeer::clearFaults() { std::filesystem::remove(dir_.file("faults")); }

// The peer shows a held command by creating "held"; eventually polls for it for up to `ms`.
bool FtpPeer::holding(int ms) const {
  return eventually([&] { return std::filesystem::exists(dir_.file("held")); }, ms);
}

// Writing a single byte creates the "release" file the peer waits for.
void FtpPeer::release() { std::ofstream(dir_.file("release")).put('x'); }

VsftpdPeer::VsftpdPeer(FtpPeer::Security security) {
  std::vector<std::string> argv = {"/usr/bin/python3",
                                   (sourceDir() / "tests/peers/vsftpd_peer.py").string(),
                                   dir_.path().string()};
  if (security == FtpPeer::Security::kExplicitTls) argv.push_back("--tls");
  if (security == FtpPeer::Security::kImplicitTls) argv.push_back("--implicit");
  child_ = std::make_unique<PipedChild>(argv);
  const std::string line = child_->readLine(60000);
  if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
  // vsftpd gets 60 seconds to start, and a failure also shows what the child printed after its
  // first line.
  if (port_ <= 0) ADD_FAILURE() << "vsftpd did not start: " << line << child_->remainingOutput();
}

VsftpdPeer::~VsftpdPeer() {
  if (child_) child_->finish(5000);
}

std::string VsftpdPeer::commands() const {
  // Lines such as: ... [ftp] FTP command: Client "127.0.0.1", "STOR f.txt"
  std::string out;
  const std::string log = readFile(dir_.file("vsftpd.log"));
  const std::string mark = "FTP command: Client \"";
  for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1)) {
    const size_t open = log.find("\", \"", at + mark.size());
    const size_t end = log.find('\n', at);
    if (open == std::string::npos || (end != std::string::npos && open > end)) continue;
    std::string command =
        log.substr(open + 4, (end == std::string::npos ? log.size() : end) - (open + 4));
    if (!command.empty() && command.back() == '"') command.pop_back();
    out += command + "\n";
  }
  return out;
}

std::map<std::string, std::string> VsftpdPeer::taskKeys(
    const std::map<std::string, std::string>& extra) const {
  std::map<std::string, std::string> k = ftpTaskKeys(port_, extra);
  // vsftpd only allows anonymous log-in, so "uploader" is replaced unless the caller names a
  // userid.
  if (!extra.count("userid")) k["userid"] = "anonymous";
  return k;
}

SftpPeer::SftpPeer(const std::string& user, const std::string& password)
    : user_(user), password_(password) {
  start();
}

SftpPeer::~SftpPeer() {
  if (child_) child_->finish(5000);
}

void SftpPeer::start() {
  std::vector<std::string> env;
  // port_ is 0 only before the first start, when the script picks a free port. A restart passes
  // the current port so the server comes back on it. A failed start leaves 0, so the next restart
  // picks a new port.
  if (port_ != 0) env.push_back("SFTP_PEER_PORT=" + std::to_string(port_));
  child_ = std::make_unique<PipedChild>(
      std::vector<std::string>{"/usr/bin/python3",
                               (sourceDir() / "tests/peers/sftp_peer.py").string(),
                               dir_.path().string(), user_, password_},
      env);
  const std::string line = child_->readLine(30000);
  port_ = line.rfind("READY ", 0) == 0 ? std::stoi(line.substr(6)) : 0;
  if (port_ <= 0) ADD_FAILURE() << "the SFTP peer did not start: " << line;
}

void SftpPeer::restart(bool newHostKey) {
  // The old server must end before the new one binds the same port.
  child_->finish(5000);
  child_.reset();
  // With host_key gone, the next start has no stored key and uses a new one, as the class
  // promises.
  if (newHostKey) std::filesystem::remove(dir_.file("host_key"));
  start();
}

std::string SftpPeer::commands() const {
  const std::filesystem::path p = dir_.file("commands");
  return std::filesystem::exists(p) ? readFile(p) : std::string();
}

HttpProxyPeer::HttpProxyPeer(const std::string& user, const std::string& password) {
  child_ = std::make_unique<PipedChild>(std::vector<std::string>{
      "/usr/bin/python3", (sourceDir() / "tests/peers/http_proxy_peer.py").string(),
      dir_.path().string(), user, password});
  const std::string line = child_->readLine(30000);
  port_ = line.rfind("READY ", 0) == 0 ? std::stoi(line.substr(6)) : 0;
  if (port_ <= 0) ADD_FAILURE() << "the HTTP proxy peer did not start: " << line;
}

HttpProxyPeer::~HttpProxyPeer() {
  if (child_) child_->finish(5000);
}

std::string HttpProxyPeer::requests() const {
  const std::filesystem::path p = dir_.file("requests");
  return std::filesystem::exists(p) ? readFile(p) : std::string();
}

// The search moves one character on, so overlaps count: "aa" occurs twice in "aaa". An empty
// `part` counts text.size() + 1.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::map<std::string, std::string> ftpTaskKeys(int port,
                                               const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> k = {{"server", "127.0.0.1"}, {"port", std::to_string(port)},
                                          {"userid", "uploader"},  {"password", "s3cr3t pw"},
                                          {"basedir", "/up"},      {"ftpdebug", "1"}};
  // Keys in `extra` replace the defaults or add to them.
  for (const auto& [key, value] : extra) k[key] = value;
  return k;
}

}  // namespace zt::test

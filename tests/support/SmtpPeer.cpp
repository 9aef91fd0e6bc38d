/*
 * Starts the SMTP peer script under Python as a PipedChild and talks to it over its standard input
 * and output, while results are read from the spool directory it writes in a TempDir. The
 * constructor waits for the script's "READY <port>" line. setState sends a command word and
 * expects "OK " plus that word back. The counting and message getters read the files the script
 * left in the spool, and mimeQuery runs Python's email package on a saved message.
 */
#include "tests/support/SmtpPeer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zt::test {

namespace fs = std::filesystem;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

int lineCount(const std::string& path) {
  // A missing file reads as 0 lines.
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

}  // namespace

SmtpPeer::SmtpPeer(Tls tls, const std::string& user, const std::string& password) {
  std::vector<std::string> argv = {kPython, (sourceDir() / "tests/peers/smtp_peer.py").string(),
                                   dir_.file("spool")};
  if (tls == Tls::kStartTls) argv.insert(argv.end(), {"--tls", "starttls"});
  if (tls == Tls::kImplicit) argv.insert(argv.end(), {"--tls", "implicit"});
  if (!user.empty()) argv.insert(argv.end(), {"--auth", user + ":" + password});
  child_ = std::make_unique<PipedChild>(argv);
  const std::string line = child_->readLine(30000);
  // Prefix test: "READY 2525" sets port_ to 2525; a missing or different line leaves it 0 and
  // fails below.
  if (line.rfind("READY ", 0) == 0) port_ = std::stoi(line.substr(6));
  if (port_ <= 0) ADD_FAILURE() << "the SMTP peer did not start: " << line;
}

void SmtpPeer::setState(State state) {
  const char* command = state == State::kDown ? "DOWN" : state == State::kMute ? "MUTE" : "UP";
  child_->writeLine(command);
  const std::string answer = child_->readLine(30000);
  if (answer != std::string("OK ") + command) ADD_FAILURE() << "the SMTP peer answered " << answer;
}

SmtpPeer::~SmtpPeer() {
  // Five seconds after its input closes, a script still running is killed.
  if (child_) child_->finish(5000);
}

int SmtpPeer::messageCount() const {
  int n = 0;
  while (fs::exists(messagePath(n + 1))) ++n;
  return n;
}

std::string SmtpPeer::messagePath(int n) const {
  return dir_.file("spool/" + std::to_string(n) + ".eml");
}

std::string SmtpPeer::message(int n) const { return readFile(messagePath(n)); }

std::string SmtpPeer::envelope(int n) const {
  return readFile(dir_.file("spool/" + std::to_string(n) + ".env"));
}

int SmtpPeer::sessionCount() const { return lineCount(dir_.file("spool/sessions")); }

int SmtpPeer::heldCount() const { return lineCount(dir_.file("spool/held")); }

bool SmtpPeer::waitForMessages(int count, int timeoutMs) const {
  return eventually([&] { return messageCount() >= count; }, timeoutMs);
}

std::string mimeQuery(const std::string& emlPath, const std::string& expr) {
  const std::string script =
      "import sys, email, email.policy\n"
      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
      "print(eval(sys.argv[2]), end='')\n";
  const ToolResult r = runTool({kPython, "-c", script, emlPath, expr});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  return r.output;
}

}  // namespace zt::test

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::test {

// A real SMTP server (tests/peers/smtp_peer.py on aiosmtpd) on a free port of
// 127.0.0.1 for as long as the object lives. Recipients named "reject..."
// are refused with 550, "temp..." get 451 once, "slow..." a slow DATA reply,
// "stall..." a server that stops reading once the message's data begins,
// "drop..." one that closes the connection once it has the whole message,
// "hold..." one that takes the whole message and never replies, "spam..."
// a 554 once the message's data is in, "quiet..." a session whose QUIT is
// never answered; a message to "large..." is written to its file as it
// arrives, never held whole.
// A server that does not come up fails the test. One thread.
class SmtpPeer {
 public:
  enum class Tls { kNone, kStartTls, kImplicit };
  explicit SmtpPeer(Tls tls = Tls::kNone, const std::string& user = "",
                    const std::string& password = "");
  ~SmtpPeer();
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  int port() const { return port_; }
  // An outage and its end, on the same port: kDown refuses connections,
  // kMute closes each before any greeting, kUp serves again.
  enum class State { kUp, kDown, kMute };
  void setState(State state);
  // The server's self-signed certificate (TLS modes).
  std::string certificate() const { return dir_.file("spool/peer.crt"); }
  // Messages received so far, in order: the raw text and the envelope lines
  // ("from a@b.c", "rcpt x@y.z", ...).
  int messageCount() const;
  std::string messagePath(int n) const;  // 1-based
  std::string message(int n) const;
  std::string envelope(int n) const;
  // Connections accepted so far.
  int sessionCount() const;
  // Messages taken by "hold..." recipients so far (never answered).
  int heldCount() const;
  // Waits until `count` messages arrived (up to `timeoutMs`).
  bool waitForMessages(int count, int timeoutMs = 15000) const;

 private:
  TempDir dir_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

// Evaluates the Python expression `expr` on the message file `emlPath`
// parsed with the standard email package (bound as `m`, policy default) and
// returns what it prints; for checking MIME structure with a real parser.
std::string mimeQuery(const std::string& emlPath, const std::string& expr);

}  // namespace zt::test

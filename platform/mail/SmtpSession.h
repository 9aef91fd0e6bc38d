#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace zt::mail {

class ComposedMessage;

// How to reach an SMTP (or POP3) server.
struct ServerSettings {
  std::string host;
  int port = 25;
  bool implicitTls = false;  // smtps: TLS from the first byte
  bool startTls = false;     // STARTTLS required after connecting
  std::string user;          // empty: no log-in
  std::string password;
  // "AUTH=..." login options ("" lets the library choose).
  std::string loginOptions;
  int connectTimeoutSeconds = 90;
  int responseTimeoutSeconds = 90;
  bool verifyPeer = true;
  std::string caFile;  // extra trust anchors, "" for the system's
  std::string heloDomain;
};

// Where a send failed, for the callers that class failures.
enum class SmtpStage { kNone, kConnect, kMailFrom, kRecipient, kData };

struct SmtpResult {
  bool ok = false;
  SmtpStage stage = SmtpStage::kNone;
  int replyCode = 0;       // last SMTP reply code, 0 for none
  std::string text;        // library error text and the server's last reply
  bool cancelled = false;  // ended by the session's cancel test
  // Recipients the server refused for good ("address: reply"); when others
  // took the message it counts as sent to them.
  std::vector<std::string> refused;
  // A refusal that a later attempt cannot change (5xx to MAIL or RCPT).
  bool permanent() const {
    return replyCode >= 500 && (stage == SmtpStage::kMailFrom || stage == SmtpStage::kRecipient);
  }
};

// One SMTP session over libcurl, kept open between messages. The session log
// holds the dialogue without the log-in exchange. One thread.
class ZT_PLATFORM_API SmtpSession {
 public:
  explicit SmtpSession(const ServerSettings& settings);
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  // Connects (greeting, EHLO, TLS, log-in) and checks the session with NOOP.
  SmtpResult open();
  bool isOpen() const { return open_; }
  // Sends one composed message (CR LF line ends) to the envelope addresses;
  // those refused for good are left out and named in the result.
  SmtpResult send(const std::string& from, const std::vector<std::string>& recipients,
                  const ComposedMessage& message);
  SmtpResult send(const std::string& from, const std::vector<std::string>& recipients,
                  const std::string& data);
  // Ends the session (QUIT).
  void close();
  // Asked about once a second while the session waits or sends; true ends
  // the request. Once the whole message is out, the server's reply is still
  // awaited a few seconds: it tells whether the message went.
  void setCancel(std::function<bool()> cancel) { cancel_ = std::move(cancel); }

  // What the session said since the last clearLog.
  const std::string& log() const { return log_; }
  void clearLog() { log_.clear(); }

 private:
  // What a send uploads: a text or a composed message, read a piece at a
  // time.
  struct Upload {
    const std::string* text = nullptr;
    const ComposedMessage* message = nullptr;
    uint64_t size = 0;
  };

  void configure();
  SmtpResult send(const std::string& from, const std::vector<std::string>& recipients,
                  const Upload& upload);
  SmtpResult sendOnce(const std::string& from, const std::vector<std::string>& recipients,
                      const Upload& upload);
  void startRequest();
  SmtpResult finish(int code);
  void debug(int type, const char* data, size_t size);
  static int debugCallback(void* handle, int type, char* data, size_t size, void* self);
  static size_t readCallback(char* buffer, size_t size, size_t count, void* self);
  static int progressCallback(void* self, int64_t, int64_t, int64_t, int64_t);
  static int socketCallback(void* self, int fd, int purpose);
  bool cancelNow();

  ServerSettings settings_;
  void* curl_ = nullptr;
  bool open_ = false;
  bool inAuth_ = false;
  std::string lastCommand_;
  // The first refusal (reply 4xx or 5xx) of the current request: the
  // command it answered, its code and text.
  std::string failedCommand_;
  int failedCode_ = 0;
  std::string failedReply_;
  std::string log_;
  const Upload* upload_ = nullptr;
  uint64_t uploaded_ = 0;
  char error_[256] = {};
  std::function<bool()> cancel_;
  std::optional<std::chrono::steady_clock::time_point> cancelSeen_;
  bool cancelled_ = false;
  int socket_ = -1;  // the connection's socket, owned by the library
};

// Logs in to a POP3 server and out again (log-in before SMTP). False with
// `error` set when the server refuses.
ZT_PLATFORM_API bool pop3Login(const ServerSettings& settings, std::string& error);

// Global initialisation of the transfer library, once per process; release
// at its end. Not thread-safe: the main thread, before and after all use.
ZT_PLATFORM_API void mailGlobalInit();
ZT_PLATFORM_API void mailGlobalRelease();

}  // namespace zt::mail

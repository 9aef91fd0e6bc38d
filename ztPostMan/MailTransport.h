#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mail/MimeMessage.h"
#include "platform/mail/SmtpSession.h"
#include "ztPostMan/MailFile.h"
#include "ztPostMan/MailSettings.h"

namespace zt {

// Sends queue files over SMTP. One transport serves one outbox pass (or one
// direct send) and keeps its connection open between messages. Main thread.
class CMailTransport {
 public:
  explicit CMailTransport(PostManContext& ctx) : ctx_(ctx) {}
  virtual ~CMailTransport() = default;
  CMailTransport(const CMailTransport&) = delete;
  CMailTransport& operator=(const CMailTransport&) = delete;

  virtual bool disconnect() = 0;
  // True when the message was sent or the filter suppressed it; false with
  // `noRetry` true when trying again cannot help. `direct`: no history, no
  // second attempt.
  virtual bool sendMail(const std::string& path, bool& noRetry, bool direct) = 0;
  // Whether the last sendMail failed only because the server was not reached
  // (connection refused or timed out, no greeting, a greeting that says "not
  // now"): the message is not to blame, and the failure is none of its tries.
  bool serverNotReached() const { return notReached_; }

 protected:
  // A queue file read and finished for sending.
  struct Prepared {
    CMailFile mail;
    std::vector<std::string> deletions;  // files to delete once sent
    std::vector<std::string> attachments;
    bool hasOwner = false;
    uint32_t uid = 0, gid = 0;
    explicit Prepared(const std::string& path) : mail(path) {}
  };
  enum class PrepareResult { kReady, kUnreadable, kFiltered, kNoRecipient };

  // Reads the file and finishes its content (everything the queue file
  // names is read with the rights of the file's owner).
  PrepareResult prepare(Prepared& p, bool direct, bool dropMissingNow);
  // Composes the message; "cid:message-root.N\"" references of an HTML body
  // make attachment N a related part. False when a file cannot be read or
  // the message has no room on the disk.
  bool compose(Prepared& p, const std::string& from,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& charset, mail::ComposedMessage& data, std::string& error);
  // Reads and finishes the message for sendMail; a result when sendMail
  // ends here (unreadable: not sent, no retry; filtered: counts as sent).
  std::optional<bool> prepareOrFinish(Prepared& p, bool direct, bool dropMissingNow, bool& noRetry);
  // Notes the hand-over and reports it; the sender the message goes out with.
  std::string announce(const CMailFile& m, bool direct);
  void deleteAfterSending(const Prepared& p);
  // Names the recipients the server refused for good while others took the
  // message.
  void noteRefused(const std::vector<std::string>& refused, bool direct);
  mail::ServerSettings serverSettings() const;
  // A session that gives up its wait once a stop is asked for.
  std::unique_ptr<mail::SmtpSession> newSession(const mail::ServerSettings& server);
  void noteUnverifiedTls();
  // Notes the outcome of an attempt to open a session.
  void noteConnect(const mail::SmtpResult& r);

  PostManContext& ctx_;
  bool notReached_ = false;
};

// The default transport (useold 0): one session, closed after every tenth
// message; a failed send is tried once more after a reconnect.
class CCkMailTransport : public CMailTransport {
 public:
  explicit CCkMailTransport(PostManContext& ctx);
  ~CCkMailTransport() override;
  bool disconnect() override;
  bool sendMail(const std::string& path, bool& noRetry, bool direct) override;

  bool connect();
  bool send(const std::string& from, const std::vector<std::string>& rcpts,
            const mail::ComposedMessage& data);
  // The last error, the session log (without the log-in), and clears both.
  std::string lastErrorWithLog();

 private:
  void closeIfUsedUp();

  std::unique_ptr<mail::SmtpSession> session_;
  std::string lastError_;
  std::vector<std::string> refused_;  // by the last successful send
  bool refusedForGood_ = false;       // the last send
  int sentOnConnection_ = 0;
  int timeoutSeconds_;
};

// The older transport (useold 1): connection retries in cycles, POP3 log-in
// before SMTP (method 4), error codes that tell address refusals apart, and
// a second attempt without attachments that vanished.
class CSeeMailTransport : public CMailTransport {
 public:
  // The codes its failures are reported with.
  enum Code : int {
    kConnectFailed = -21,
    kTimedOut = -22,
    kTemporary = -24,
    kRejected = -26,
    kAttachmentUnreadable = -35,
    kAddressRefused = -37,
    kPop3Failed = -51,
  };
  explicit CSeeMailTransport(PostManContext& ctx);
  ~CSeeMailTransport() override;
  bool disconnect() override;
  bool sendMail(const std::string& path, bool& noRetry, bool direct) override;

  bool connectWithRetries(int tries);
  static bool isNoRetryCode(int code);

 private:
  bool connect(bool direct);
  int sendOnce(Prepared& p, const std::string& from, bool direct, std::string& error);
  void reportSeeError(int code, const std::string& text, const std::string& location,
                      bool forEvent);
  void writeLog(const std::string& path);
  const std::string* strKey(const std::string& number) const;

  std::unique_ptr<mail::SmtpSession> session_;
  bool connected_ = false;
  int lastCode_ = 0;
  std::string lastText_;
  std::string messageLog_;  // of the message being sent
};

// The transport the settings choose.
std::unique_ptr<CMailTransport> makeTransport(PostManContext& ctx);

}  // namespace zt

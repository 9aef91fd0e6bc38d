/*
 * Sends one queued message over SMTP through one of two transports built on shared CMailTransport
 * steps. prepare reads the queue file, completes the body, reads inclusions and attachments with
 * the file owner's rights, filters it and checks for recipients; compose then builds the MIME
 * message in a scratch file, and an SmtpSession sends it. CCkMailTransport keeps one session open
 * for up to 10 messages and tries a second time after a failure unless the refusal is for good.
 * CSeeMailTransport connects with repeated tries, maps each result to a numeric code and retries
 * once unless the code is a no-retry code. makeTransport picks between the two by useold.
 */
#include "ztPostMan/MailTransport.h"

#include <optional>

#include "platform/la/Localisation.h"
#include "platform/mail/MimeMessage.h"
#include "platform/os/files/FileSystemIdentity.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/TextFile.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/FileState.h"
#include "ztLib/PathHelpers.h"
#include "ztLib/SystemError.h"
#include "ztLib/Text.h"
#include "ztPostMan/EmailFilter.h"
#include "ztPostMan/LocalFileCopies.h"
#include "ztPostMan/MessageContent.h"
#include "ztPostMan/PostMan.h"
#include "ztPostMan/Report.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// After this many sends on one connection, the next sendMail closes it first; the following
// connect starts the count again.
constexpr int kMessagesPerConnection = 10;
constexpr uint32_t kSecondAttemptWaitMs = 5000;

// Acts with the queue file owner's rights while it lives, when known.
class OwnerScope {
 public:
  OwnerScope(bool known, uint32_t uid, uint32_t gid) {
    if (known) identity_.emplace(uid, gid);
  }

 private:
  // Empty unless the owner is known, so without an owner every step runs with the service's own
  // rights.
  std::optional<os::ScopedFileSystemIdentity> identity_;
};

void annotate(bool direct, AnnotationLevel level, const std::string& text) {
  // In direct mode nothing is annotated; the source position given is this line's.
  if (!direct) annotateEvent(level, text.c_str(), __FILE__, __LINE__);
}

// Lets the filter get null for an empty subject or body.
const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

// A message's log stands beside it in the queue folder, where whoever may
// queue mail may also leave a link or a FIFO under the log's name: the log
// takes the place of what stands there and is never written through it.
void writeMessageLog(const std::string& logPath, const std::string& text) {
  os::replaceFileContent(logPath, os::withCrLf(text));
}

std::vector<std::string> recipients(const CMailFile& m) {
  std::vector<std::string> out;
  // Bcc addresses go into the envelope only: compose gives the MIME headers just to and cc.
  for (const std::string* list : {&m.to, &m.cc, &m.bcc}) {
    for (std::string& a : mail::envelopeAddresses(*list)) out.push_back(std::move(a));
  }
  return out;
}

std::string envelopeSender(const std::string& from) {
  const std::vector<std::string> a = mail::envelopeAddresses(from);
  // The first envelope address of from, or "" when it yields none.
  return a.empty() ? std::string() : a.front();
}

// A refusal that no later attempt changes: 5xx to MAIL, RCPT or DATA.
bool refusedForGood(const mail::SmtpResult& r) {
  if (r.ok || r.cancelled) return false;
  // Example: 554 to DATA counts as for good, while 451 to DATA does not; a cancelled session never
  // does.
  return r.permanent() || (r.stage == mail::SmtpStage::kData && r.replyCode >= 500);
}

// No session came about, and not for a refusal of this client (a log-in
// refused for good is one): nothing was asked about the message yet.
bool notReached(const mail::SmtpResult& r) {
  if (r.ok || r.cancelled || r.stage != mail::SmtpStage::kConnect) return false;
  // A connect-stage result with no reply code, or with a 4xx, counts as not reached; a 5xx at
  // connect, such as a refused log-in, does not.
  return r.replyCode == 0 || (r.replyCode >= 400 && r.replyCode < 500);
}

// In the mail folder where the service keeps its files, or else beside the
// message (a direct send by a user who may not write there).
bool createScratch(mail::ComposedMessage& data, const std::string& messagePath,
                   std::string& error) {
  // The mail folder is tried first; when it is missing or creation fails there, the message's
  // folder is used and `error` holds that second failure.
  if (directoryExists(mailDirectory()) && data.create(mailDirectory(), error)) return true;
  return data.create(os::folderOfPath(messagePath), error);
}

std::string charsetFor(int encoding) {
  // Encoding 0 and every value other than 4, 6 or 7 give utf-8.
  switch (encoding) {
    case 4:
      return "iso-8859-1";
    case 6:
      return "windows-1252";
    case 7:
      return "windows-1255";
    default:
      return "utf-8";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared steps
// ---------------------------------------------------------------------------

CMailTransport::PrepareResult CMailTransport::prepare(Prepared& p, bool direct,
                                                      bool dropMissingNow) {
  CMailFile& m = p.mail;
  if (!m.read()) {
    const std::string text =
        formatText(LaGetStr("Could not open email message, reason: %s"), getLastErrorText());
    os::writeStandardError(text + "\n");
    annotate(direct, kAnnotationError, text);
    return PrepareResult::kUnreadable;
  }
  // Without a known owner, each OwnerScope below does nothing.
  p.hasOwner = os::fileOwner(m.path, p.uid, p.gid);
  // Numbering happens before compose, which looks for "cid:message-root.N\"" where N is an
  // attachment's position.
  if (m.html) m.renumberContentIds();
  m.attachments = trimRight(m.attachments);
  m.subject = trimRight(m.subject);
  m.body = trimRight(m.body);
  // The disclaimer goes in before the pre and post texts, so these surround it too.
  appendDisclaimer(m.body, m.html, ctx_.settings.disclaimfile);
  m.addPrePostTexts();
  {
    OwnerScope owner(p.hasOwner, p.uid, p.gid);
    // Inclusions and delete-marked attachments are read with the owner's rights; their paths are
    // only collected here and deleted after a successful send.
    m.body = expandInclusions(m.body, p.deletions);
    for (std::string& path : markedAttachments(m.attachments, m.pathDelimiter)) {
      p.deletions.push_back(std::move(path));
    }
    m.attachments = stripDeleteMarks(m.attachments, m.pathDelimiter);
    LocalFileCopies copies(m.attachments, m.pathDelimiter);
    // Only CCkMailTransport drops missing attachments up front; CSeeMailTransport drops them after
    // a failed compose.
    if (dropMissingNow) copies.dropMissing();
    p.attachments = copies.entries();
  }
  const CEmailFilter filter;
  // A filtered message ends as a success (prepareOrFinish returns true) without being sent.
  if (!filter.subjectPasses(orNull(m.subject)) || !filter.bodyPasses(orNull(m.body))) {
    annotate(direct, kAnnotationInfo, "This message is filtered");
    return PrepareResult::kFiltered;
  }
  // Handed to the server without one, the message would go nowhere and
  // still count as sent.
  if (recipients(m).empty()) {
    const std::string text = LaGetStr("The message names no recipient; it is not sent");
    os::writeStandardError(text + "\n");
    annotate(direct, kAnnotationError, text);
    return PrepareResult::kNoRecipient;
  }
  return PrepareResult::kReady;
}

bool CMailTransport::compose(Prepared& p, const std::string& from,
                             const std::vector<std::pair<std::string, std::string>>& headers,
                             const std::string& charset, mail::ComposedMessage& data,
                             std::string& error) {
  const CMailFile& m = p.mail;
  mail::MimeMessage mime;
  mime.from = from;
  mime.replyTo = from;
  mime.to = m.to;
  mime.cc = m.cc;
  mime.subject = m.subject;
  mime.body = m.body;
  mime.html = m.html;
  mime.charset = charset;
  mime.headers = headers;
  // Empty entries still take a number, so each reference number keeps matching the attachment's
  // position; for [a, "", c], c is number 3.
  int number = 0;
  for (const std::string& path : p.attachments) {
    ++number;
    if (path.empty()) continue;
    // The closing quote belongs to the reference, so "message-root.1" does not match inside
    // "message-root.12".
    const std::string ref = formatText("cid:message-root.%d\"", number);
    // A referenced attachment becomes a related part under a fresh content id, with every
    // reference in the body rewritten; any other attachment goes as an ordinary one.
    if (m.html && mime.body.find(ref) != std::string::npos) {
      const std::string cid = mail::newContentId();
      mime.body = replaceAll(mime.body, ref, "cid:" + cid + "\"");
      mime.related.emplace_back(path, cid);
    } else {
      mime.attachments.push_back(path);
    }
  }
  // The message is composed into a file of the service's own (its files
  // may be larger than memory), made with the service's rights, which the
  // owner of the queue file may lack where the service keeps its files.
  if (!createScratch(data, m.path, error)) return false;
  // Attachments are read while composing, now with the owner's rights.
  OwnerScope owner(p.hasOwner, p.uid, p.gid);
  return mail::composeMime(mime, data, error);
}

std::optional<bool> CMailTransport::prepareOrFinish(Prepared& p, bool direct, bool dropMissingNow,
                                                    bool& noRetry) {
  // A value is sendMail's final result; nullopt means the message is ready to send.
  switch (prepare(p, direct, dropMissingNow)) {
    case PrepareResult::kUnreadable:
      disconnect();
      noRetry = true;
      return false;
    case PrepareResult::kNoRecipient:
      noRetry = true;
      return false;
    case PrepareResult::kFiltered:
      return true;
    case PrepareResult::kReady:
      break;
  }
  return std::nullopt;
}

std::string CMailTransport::announce(const CMailFile& m, bool direct) {
  // Set before sending, so a failed send also counts as the last handover.
  ctx_.lastSend = std::chrono::steady_clock::now();
  std::string text =
      formatText("Sending email with subject %s to %s", m.subject.c_str(), m.to.c_str());
  std::string from = ctx_.settings.from;
  if (!m.from.empty()) {
    // A sender in the queue file takes the place of the configured one.
    from = m.from;
    text += " " + formatText("(from %s)", m.from.c_str());
  }
  annotate(direct, kAnnotationInfo, text);
  return from;
}

void CMailTransport::deleteAfterSending(const Prepared& p) {
  OwnerScope owner(p.hasOwner, p.uid, p.gid);
  // Runs only after a successful send, with the owner's rights.
  deleteMarkedFiles(p.deletions);
}

void CMailTransport::noteRefused(const std::vector<std::string>& refused, bool direct) {
  for (const std::string& r : refused) {
    const std::string text = formatText(
        LaGetStr("Recipient refused, the message went to the others only: %s"), r.c_str());
    // In direct mode the refusal goes to standard output, since annotate writes nothing then.
    if (direct) os::writeStandardOutput(text + "\n");
    annotate(direct, kAnnotationError, text);
  }
}

mail::ServerSettings CMailTransport::serverSettings() const {
  const MailSettings& s = ctx_.settings;
  mail::ServerSettings out;
  out.host = s.smtpserver;
  out.port = s.smtpport;
  out.verifyPeer = s.tlsverify;
  out.caFile = s.tlscafile;
  out.heloDomain = os::computerName();
  // Credentials go along only for a method other than 0, as loadEmailSettings reads them.
  if (s.autorisationmethod != 0) {
    out.user = s.userid;
    out.password = s.password;
  }
  return out;
}

std::unique_ptr<mail::SmtpSession> CMailTransport::newSession(const mail::ServerSettings& server) {
  auto session = std::make_unique<mail::SmtpSession>(server);
  // The session asks this callback, which polls the stop event, so a stop request cancels its
  // work.
  session->setCancel([this] { return ctx_.stopRequested(); });
  return session;
}

void CMailTransport::noteConnect(const mail::SmtpResult& r) { notReached_ = notReached(r); }

void CMailTransport::noteUnverifiedTls() {
  const MailSettings& s = ctx_.settings;
  // Warns only when TLS is in use (ssl or tls) and verification is off.
  if (s.tlsverify || (!s.ssl && !s.tls)) return;
  const std::string text =
      "The identity of the mail server " + s.smtpserver + " is not checked (tlsverify is 0)";
  annotateRun(kAnnotationWarning, text.c_str(), __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Default transport
// ---------------------------------------------------------------------------

CCkMailTransport::CCkMailTransport(PostManContext& ctx)
    : CMailTransport(ctx), timeoutSeconds_(configuredTimeoutSeconds()) {}

CCkMailTransport::~CCkMailTransport() { disconnect(); }

bool CCkMailTransport::disconnect() {
  // The session object is kept, so the next connect reopens the same one; always true.
  if (session_) session_->close();
  return true;
}

bool CCkMailTransport::connect() {
  const MailSettings& s = ctx_.settings;
  mail::ServerSettings server = serverSettings();
  // The time-out comes from configuredTimeoutSeconds at construction, not from the loaded
  // settings' timeout.
  server.connectTimeoutSeconds = timeoutSeconds_;
  server.responseTimeoutSeconds = timeoutSeconds_;
  // ssl wins: it means implicit TLS, and tls starts TLS only when ssl is off.
  server.implicitTls = s.ssl;
  server.startTls = !s.ssl && s.tls;
  // The session is made once, with the settings of the first connect.
  if (!session_) session_ = newSession(server);
  noteUnverifiedTls();
  const mail::SmtpResult r = session_->open();
  noteConnect(r);
  if (!r.ok) {
    lastError_ = "Chil::Connect: " + r.text;
    return false;
  }
  // The counter restarts only on a successful open.
  sentOnConnection_ = 0;
  return true;
}

bool CCkMailTransport::send(const std::string& from, const std::vector<std::string>& rcpts,
                            const mail::ComposedMessage& data) {
  os::writeStandardOutput("Sending email\n");
  // Reset first, so a failed connect never leaves an earlier refusal standing.
  refusedForGood_ = false;
  if (!session_ || !session_->isOpen()) {
    if (!connect()) return false;
  }
  const mail::SmtpResult r = session_->send(from, rcpts, data);
  // Recipients the server refused while it took the others; reported after a success.
  refused_ = r.refused;
  refusedForGood_ = refusedForGood(r);
  if (!r.ok) {
    lastError_ = "Chil::send: " + r.text;
    os::writeStandardOutput(formatText("%s\n", lastError_.c_str()));
    return false;
  }
  ++sentOnConnection_;
  return true;
}

// Closed before the next message rather than right after the 10th: the close
// waits for the server's reply to QUIT, and a message not yet filed by then
// goes again after a kill.
void CCkMailTransport::closeIfUsedUp() {
  // Example: the 10th send leaves the counter at 10, the next sendMail closes the session, and its
  // connect resets the counter to 0.
  if (session_ && session_->isOpen() && sentOnConnection_ >= kMessagesPerConnection) {
    session_->close();
  }
}

std::string CCkMailTransport::lastErrorWithLog() {
  // Error and session log are cleared once taken, so the next message's log starts empty.
  std::string out = lastError_ + "\nSession Log\n" + (session_ ? session_->log() : "");
  lastError_.clear();
  if (session_) session_->clearLog();
  return out;
}

bool CCkMailTransport::sendMail(const std::string& path, bool& noRetry, bool direct) {
  if (!direct) newEvent("FN", path.c_str(), nullptr);
  noRetry = false;
  notReached_ = false;
  const std::string logPath = changeFileExtension(path, "log");
  // Clearing here keeps the message's log to this message's session.
  if (session_) session_->clearLog();

  closeIfUsedUp();
  // The connection comes before the file is read; a failed connect leaves noRetry false, so the
  // message is tried again later.
  if ((!session_ || !session_->isOpen()) && !connect()) {
    const std::string text = formatText(LaGetStr("connect result: %s"), lastErrorWithLog().c_str());
    writeMessageLog(logPath, text + "\n");
    return false;
  }

  Prepared p(path);
  if (const std::optional<bool> done = prepareOrFinish(p, direct, true, noRetry)) return *done;
  const CMailFile& m = p.mail;
  const std::string from = announce(m, direct);

  std::vector<std::pair<std::string, std::string>> headers;
  if (m.readReceipt) headers.emplace_back("Disposition-Notification-To", from);
  mail::ComposedMessage data;
  std::string error;
  // Always utf-8 here, whatever the file's encoding.
  if (!compose(p, from, headers, "utf-8", data, error)) {
    lastError_ = "Chil::send: " + error;
    const std::string failed =
        formatText(LaGetStr("sendMail result: %s"), lastErrorWithLog().c_str());
    writeMessageLog(logPath, failed + "\n");
    annotate(direct, kAnnotationError, failed);
    return false;
  }
  const std::string sender = envelopeSender(from);
  const std::vector<std::string> rcpts = recipients(m);
  if (!send(sender, rcpts, data)) {
    const std::string failed =
        formatText(LaGetStr("sendMail result: %s"), lastErrorWithLog().c_str());
    writeMessageLog(logPath, failed + "\n");
    // Direct sends get no second attempt.
    if (direct) return false;
    annotate(direct, kAnnotationError, failed);
    // Refused for good: a second attempt, and each retry, would only be
    // refused again.
    if (refusedForGood_) {
      noRetry = true;
      return false;
    }
    disconnect();
    // A stop during the pause ends with false and noRetry still false.
    if (ctx_.wait(kSecondAttemptWaitMs)) return false;
    if (!connect()) return false;
    if (!send(sender, rcpts, data)) {
      // After the second failure retries stop only for a refusal for good.
      noRetry = refusedForGood_;
      return false;
    }
  }
  // Refusals of the successful send: the first, or the second when the first failed.
  noteRefused(refused_, direct);
  deleteAfterSending(p);
  return true;
}

// ---------------------------------------------------------------------------
// Older transport
// ---------------------------------------------------------------------------

namespace {

constexpr int kConnectTries = 10;
constexpr uint32_t kConnectRetryWaitMs = 10000;
constexpr uint32_t kCycleWaitMs = 5000;
constexpr uint32_t kReattachWaitMs = 1000;
constexpr int kDefaultTimeoutMs = 90000;

int codeFor(const mail::SmtpResult& r) {
  // Checked in order: a refusal for good, then the connect stage, then the reply code. Example:
  // 550 to RCPT gives kAddressRefused, 451 to DATA kTemporary, no reply after connecting
  // kTimedOut.
  if (refusedForGood(r)) return CSeeMailTransport::kAddressRefused;
  if (r.stage == mail::SmtpStage::kConnect) return CSeeMailTransport::kConnectFailed;
  if (r.replyCode >= 400 && r.replyCode < 500) return CSeeMailTransport::kTemporary;
  if (r.replyCode >= 500) return CSeeMailTransport::kRejected;
  return CSeeMailTransport::kTimedOut;
}

}  // namespace

CSeeMailTransport::CSeeMailTransport(PostManContext& ctx) : CMailTransport(ctx) {}

CSeeMailTransport::~CSeeMailTransport() { disconnect(); }

// sendMail gives up at once on these codes; any other failure gets one more attempt.
bool CSeeMailTransport::isNoRetryCode(int code) {
  switch (code) {
    case -32:
    case -37:
    case -39:
    case -40:
    case -41:
    case -43:
    case -45:
    case -53:
    case -54:
      return true;
    default:
      return false;
  }
}

// The first matching entry, as a pointer into the settings; null when there is none.
const std::string* CSeeMailTransport::strKey(const std::string& number) const {
  for (const auto& [n, v] : ctx_.settings.strKeys) {
    if (n == number) return &v;
  }
  return nullptr;
}

void CSeeMailTransport::reportSeeError(int code, const std::string& text,
                                       const std::string& location, bool forEvent) {
  const std::string message = formatText(
      LaGetStr("An error occurred in the 'see' library. Error Code=%i - %s. Location=%s"), code,
      left(text, 255).c_str(), location.c_str());
  reportMessage("ztPostMan", message, true, forEvent);
}

bool CSeeMailTransport::disconnect() {
  // A second call does nothing and prints nothing.
  if (!connected_) return true;
  connected_ = false;
  os::writeStandardOutput(formatText("disconnecting from %s\n", ctx_.settings.smtpserver.c_str()));
  if (session_) session_->close();
  return true;
}

bool CSeeMailTransport::connect(bool direct) {
  const MailSettings& s = ctx_.settings;
  mail::ServerSettings server = serverSettings();
  // The raw parameters: only the time-out (number 3, in ms) means something
  // to this transport; the others are accepted and ignored.
  int timeoutMs = kDefaultTimeoutMs;
  for (const auto& [number, value] : s.intKeys) {
    // The last entry numbered "3" wins.
    if (number == "3") timeoutMs = value;
  }
  // Example: 90000 ms gives 90 s; 500 ms gives max(1, 0) = 1 s.
  server.connectTimeoutSeconds = std::max(1, timeoutMs / 1000);
  server.responseTimeoutSeconds = server.connectTimeoutSeconds;
  // 1 and 2 pick the log-in mechanism, 4 logs in by POP3 first; any other value sets no options
  // and keeps the credentials serverSettings gave.
  switch (s.autorisationmethod) {
    case 1:
      server.loginOptions = "AUTH=LOGIN";
      break;
    case 2:
      server.loginOptions = "AUTH=PLAIN";
      break;
    case 4: {
      mail::ServerSettings pop = server;
      pop.host = s.pop3server;
      pop.port = s.pop3port;
      std::string error;
      if (!mail::pop3Login(pop, error)) {
        // A failed POP3 log-in does not count as the server not being reached.
        notReached_ = false;
        reportSeeError(kPop3Failed, error, "popConnect", false);
        return false;
      }
      // Logged in by POP3: the SMTP server trusts this address now.
      server.user.clear();
      server.password.clear();
      break;
    }
    default:
      break;
  }
  // Unlike the default transport, each connect makes a new session.
  session_ = newSession(server);
  for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
    // Waits only between attempts; a stop during a wait ends the connect with false.
    if (attempt > 1 && ctx_.wait(kConnectRetryWaitMs)) return false;
    const mail::SmtpResult r = session_->open();
    noteConnect(r);
    if (r.ok) {
      connected_ = true;
      os::writeStandardOutput("Connected.\n");
      return true;
    }
    // The last failure is kept for sendOnce and the report below.
    lastCode_ = codeFor(r);
    lastText_ = r.text;
  }
  (void)direct;
  reportSeeError(lastCode_, lastText_, "connect to " + s.smtpserver, false);
  return false;
}

bool CSeeMailTransport::connectWithRetries(int tries) {
  disconnect();
  os::writeStandardOutput(formatText("Connecting to %s\n", ctx_.settings.smtpserver.c_str()));
  for (int cycle = 1; cycle <= tries; ++cycle) {
    if (connect(false)) return true;
    // No wait after the last cycle.
    if (cycle == tries) break;
    // With a stop event a cycle waits 5 s and then 1 s, each ended by a stop; without one it only
    // sleeps 1 s.
    if (ctx_.stop) {
      if (ctx_.wait(kCycleWaitMs)) return false;
      if (ctx_.wait(kReattachWaitMs)) return false;
    } else {
      ctx_.sleep(kReattachWaitMs);
    }
  }
  return false;
}

void CSeeMailTransport::writeLog(const std::string& path) {
  if (!session_) return;
  // Both attempts of one message go into its log.
  messageLog_ += session_->log();
  session_->clearLog();
  writeMessageLog(changeFileExtension(path, "log"), messageLog_);
}

int CSeeMailTransport::sendOnce(Prepared& p, const std::string& from, bool direct,
                                std::string& error) {
  const CMailFile& m = p.mail;
  // Set for every message, so that one message's receipt request never
  // stays for the next.
  std::vector<std::pair<std::string, std::string>> headers;
  // A receipt request is sent only when raw string parameter 56 is absent; otherwise the computer
  // name goes in its own header.
  if (m.readReceipt && !strKey("56")) {
    headers.emplace_back("Disposition-Notification-To", from);
  } else {
    headers.emplace_back("X-ZeveRev", os::computerName());
  }
  mail::ComposedMessage data;
  // Any compose failure, a scratch file that cannot be made included, gives this code.
  if (!compose(p, from, headers, charsetFor(m.encoding), data, error)) {
    return kAttachmentUnreadable;
  }
  if (!connected_ && !connectWithRetries(3)) {
    error = lastText_;
    // A connect failure without a recorded code gives kConnectFailed.
    return lastCode_ ? lastCode_ : kConnectFailed;
  }
  const mail::SmtpResult r = session_->send(envelopeSender(from), recipients(m), data);
  // The log is written after every attempt, whether it worked or not.
  writeLog(m.path);
  if (r.ok) {
    noteRefused(r.refused, direct);
    return 0;
  }
  // Follows the session's state, so a closed session is reconnected on next use.
  connected_ = session_->isOpen();
  error = r.text;
  return codeFor(r);
}

bool CSeeMailTransport::sendMail(const std::string& path, bool& noRetry, bool direct) {
  if (!direct) newEvent("FN", path.c_str(), nullptr);
  noRetry = false;
  notReached_ = false;
  messageLog_.clear();
  // As in the default transport, connecting comes before the file is read, and a failure leaves
  // the message for a retry.
  if (!connected_ && !connectWithRetries(3)) return false;

  Prepared p(path);
  if (const std::optional<bool> done = prepareOrFinish(p, direct, false, noRetry)) return *done;
  const CMailFile& m = p.mail;
  const std::string from = announce(m, direct);

  std::string error;
  const int code = sendOnce(p, from, direct, error);
  if (code != 0) {
    const std::string result =
        formatText(LaGetStr("sendMail result: %i (%s)"), code, error.c_str());
    if (direct) {
      os::writeStandardOutput(formatText("%s\n", result.c_str()));
      return false;
    }
    annotate(direct, kAnnotationError, result);
    if (isNoRetryCode(code)) {
      noRetry = true;
      reportSeeError(code, error, "sendMail - will not retry due to invalid email address", true);
      return false;
    }
    bool dropped = false;
    // After a compose failure, missing attachments are dropped with the owner's rights; when all
    // exist, the same list is tried again.
    if (code == kAttachmentUnreadable) {
      OwnerScope owner(p.hasOwner, p.uid, p.gid);
      LocalFileCopies copies(m.attachments, m.pathDelimiter);
      if (!copies.allExist()) {
        copies.dropMissing();
        p.attachments = copies.entries();
        dropped = true;
      }
    }
    if (dropped) {
      reportSeeError(code, error, "sendMail - trying again with missing attachments removed",
                     false);
    } else {
      reportSeeError(code, error,
                     "sendMail (1st attempt, will reconnect and try again after 5 seconds)", true);
    }
    // Second attempt: disconnect, wait 5 s (a stop ends it), reconnect in up to three cycles, send
    // once more; noRetry stays false.
    disconnect();
    if (ctx_.wait(kSecondAttemptWaitMs)) return false;
    if (!connectWithRetries(3)) return false;
    const int second = sendOnce(p, from, direct, error);
    if (second != 0) {
      reportSeeError(second, error, "sendMail (2nd attempt)", true);
      return false;
    }
  }
  // Marked files are deleted only after a successful attempt.
  deleteAfterSending(p);
  return true;
}

std::unique_ptr<CMailTransport> makeTransport(PostManContext& ctx) {
  // Any useold other than 0 selects the older transport.
  if (ctx.settings.useold == 0) return std::make_unique<CCkMailTransport>(ctx);
  return std::make_unique<CSeeMailTransport>(ctx);
}

}  // namespace zt

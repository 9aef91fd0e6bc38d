/*
 * Runs SMTP sessions, plus a one-off POP3 log-in, through libcurl's easy interface. configure
 * builds one handle per session on first use, and open and each send reuse it until close, or a
 * failed send, cleans it up. Every request first clears per-request state in startRequest, then
 * runs curl_easy_perform. finish turns the curl code, together with what debug saw in the dialogue
 * (the first 4xx or 5xx reply and the command it answered), into an SmtpResult. The static
 * callbacks get the session as their user pointer: they stream the upload, poll the cancel test,
 * remember the socket and build the masked log.
 */
#include "platform/mail/SmtpSession.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/mail/MimeMessage.h"

namespace zt::mail {

namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

std::string url(const ServerSettings& s, const char* plain, const char* tls) {
  std::string host = s.host;
  // A numeric IPv6 address goes in brackets.
  if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
  std::string u =
      std::string(s.implicitTls ? tls : plain) + "://" + host + ":" + std::to_string(s.port) + "/";
  if (!s.heloDomain.empty()) u += s.heloDomain;
  return u;
}

void commonOptions(CURL* c, const ServerSettings& s) {
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(s.connectTimeoutSeconds));
  curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(s.responseTimeoutSeconds));
  // The response time-out covers waiting for replies only: a server that stops
  // taking the message half-way would hold the upload for ever.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Aborts a transfer that stays below 1 byte per second for this long, or for 120 seconds when
  // the response time-out is 0 or negative.
  curl_easy_setopt(
      c, CURLOPT_LOW_SPEED_TIME,
      static_cast<long>(s.responseTimeoutSeconds > 0 ? s.responseTimeoutSeconds : 120));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // STARTTLS is demanded only for the plain scheme; with implicit TLS the connection is already
  // encrypted.
  if (s.startTls && !s.implicitTls) curl_easy_setopt(c, CURLOPT_USE_SSL, (long)CURLUSESSL_ALL);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, s.verifyPeer ? 1L : 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, s.verifyPeer ? 2L : 0L);
  if (!s.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, s.caFile.c_str());
  if (!s.user.empty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, s.password.c_str());
    if (!s.loginOptions.empty()) curl_easy_setopt(c, CURLOPT_LOGIN_OPTIONS, s.loginOptions.c_str());
  }
}

// Claims every byte as taken, since returning less would make libcurl fail the transfer; server
// output is only read through the debug callback.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// The header declares the callbacks with int64_t and int so that it needs no curl header; these
// checks keep those signatures matching libcurl's.
static_assert(std::is_same_v<curl_off_t, int64_t>, "the progress callback's argument type");
static_assert(std::is_same_v<curl_socket_t, int>, "the socket callback's argument type");

// How long a cancelled send still waits for the reply to a message it has
// handed over whole: without it the message may have gone, and goes again.
constexpr std::chrono::seconds kReplyGrace{5};

}  // namespace

void mailGlobalInit() { curl_global_init(CURL_GLOBAL_ALL); }
void mailGlobalRelease() { curl_global_cleanup(); }

SmtpSession::SmtpSession(const ServerSettings& settings) : settings_(settings) {}

SmtpSession::~SmtpSession() { close(); }

void SmtpSession::configure() {
  // Does nothing while a handle exists; after close, the next request builds a fresh handle and
  // connection.
  if (curl_) return;
  curl_ = curl_easy_init();
  CURL* c = handle(curl_);
  curl_easy_setopt(c, CURLOPT_URL, url(settings_, "smtp", "smtps").c_str());
  commonOptions(c, settings_);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_);
  // Verbose mode is what feeds debugCallback, so both the log and the failure details in finish
  // depend on it.
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &SmtpSession::debugCallback);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &SmtpSession::progressCallback);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  // libcurl calls the transfer-info callback only when progress is switched on, and cancelling
  // relies on that callback.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &SmtpSession::socketCallback);
  curl_easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
}

// A failed RCPT, for example "RCPT TO:<b@x>" answered with 550, gives kRecipient with code 550.
// With no refused command but some bytes uploaded the stage is kData; otherwise it is kConnect.
SmtpResult SmtpSession::finish(int code) {
  SmtpResult r;
  r.ok = code == CURLE_OK;
  if (r.ok) return r;
  r.cancelled = cancelled_;
  r.replyCode = failedCode_;
  if (failedCommand_.rfind("MAIL FROM", 0) == 0) {
    r.stage = SmtpStage::kMailFrom;
  } else if (failedCommand_.rfind("RCPT TO", 0) == 0) {
    r.stage = SmtpStage::kRecipient;
  } else if (failedCommand_.rfind("DATA", 0) == 0 || uploaded_ > 0) {
    r.stage = SmtpStage::kData;
  } else {
    r.stage = SmtpStage::kConnect;
  }
  // The server's refusal line is appended unless the library text already contains it.
  r.text = error_[0] ? error_ : curl_easy_strerror(static_cast<CURLcode>(code));
  if (!failedReply_.empty() && r.text.find(failedReply_) == std::string::npos) {
    r.text += " (" + failedReply_ + ")";
  }
  return r;
}

// Clears what the previous request left, so that its refusal or cancel time cannot shape this
// request's result.
void SmtpSession::startRequest() {
  error_[0] = 0;
  lastCommand_.clear();
  failedCommand_.clear();
  failedCode_ = 0;
  failedReply_.clear();
  uploaded_ = 0;
  cancelSeen_.reset();
  cancelled_ = false;
}

// A NOOP with no upload and no recipients makes libcurl connect, greet, secure and log in, then
// send only NOOP.
SmtpResult SmtpSession::open() {
  configure();
  CURL* c = handle(curl_);
  startRequest();
  curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
  SmtpResult r = finish(curl_easy_perform(c));
  // Resets the custom command so that later sends run the normal MAIL, RCPT, DATA sequence.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, nullptr);
  if (!r.ok) {
    // Nothing is sent here, so every failure counts as a connection failure.
    r.stage = SmtpStage::kConnect;
    close();
  }
  open_ = r.ok;
  return r;
}

SmtpResult SmtpSession::send(const std::string& from, const std::vector<std::string>& recipients,
                             const ComposedMessage& message) {
  Upload upload;
  upload.message = &message;
  upload.size = message.size();
  return send(from, recipients, upload);
}

SmtpResult SmtpSession::send(const std::string& from, const std::vector<std::string>& recipients,
                             const std::string& data) {
  Upload upload;
  upload.text = &data;
  upload.size = data.size();
  return send(from, recipients, upload);
}

// Example: for a, b and c, where b gets 550, b is recorded as "b: 550 ..." and the send is retried
// for a and c. The loop stops on success, on any other failure, when no address matches, or when
// the last recipient is refused.
SmtpResult SmtpSession::send(const std::string& from, const std::vector<std::string>& recipients,
                             const Upload& upload) {
  // A recipient refused for good is left out, so that the others still get
  // the message; one refused for now fails the whole send, which is then
  // tried again later for all of them.
  std::vector<std::string> remaining = recipients;
  std::vector<std::string> refused;
  for (;;) {
    SmtpResult r = sendOnce(from, remaining, upload);
    auto it = remaining.end();
    if (!r.ok && !r.cancelled && r.permanent() && r.stage == SmtpStage::kRecipient) {
      it = std::find_if(remaining.begin(), remaining.end(), [&](const std::string& a) {
        // failedCommand_ survives the close in sendOnce, and it must start exactly as sendOnce
        // formats the address.
        return failedCommand_.rfind("RCPT TO:<" + a + ">", 0) == 0;
      });
    }
    if (it != remaining.end()) refused.push_back(*it + ": " + failedReply_);
    if (it == remaining.end() || remaining.size() == 1) {
      r.refused = std::move(refused);
      return r;
    }
    remaining.erase(it);
  }
}

SmtpResult SmtpSession::sendOnce(const std::string& from,
                                 const std::vector<std::string>& recipients, const Upload& upload) {
  configure();
  CURL* c = handle(curl_);
  startRequest();
  curl_slist* rcpt = nullptr;
  // The list is owned here; the handle's pointer to it is cleared before it is freed below.
  for (const std::string& r : recipients) rcpt = curl_slist_append(rcpt, ("<" + r + ">").c_str());
  const std::string sender = "<" + from + ">";
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, sender.c_str());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, &SmtpSession::readCallback);
  curl_easy_setopt(c, CURLOPT_READDATA, this);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.size));
  // Set only during the transfer, so the read callback and cancelNow see null at any other time.
  upload_ = &upload;
  SmtpResult r = finish(curl_easy_perform(c));
  upload_ = nullptr;
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, nullptr);
  curl_slist_free_all(rcpt);
  if (r.ok) {
    open_ = true;
  } else {
    // The server may have ended the session; the next message starts anew.
    close();
  }
  return r;
}

void SmtpSession::close() {
  // Cleaning up a connected handle lets libcurl end the session; the socket goes with it, so its
  // number is forgotten.
  if (curl_) curl_easy_cleanup(handle(curl_));
  curl_ = nullptr;
  socket_ = -1;
  open_ = false;
  inAuth_ = false;
}

size_t SmtpSession::readCallback(char* buffer, size_t size, size_t count, void* self) {
  auto* s = static_cast<SmtpSession*>(self);
  const Upload* upload = s->upload_;
  if (!upload) return 0;
  // Example: a 65536-byte buffer, size 100000 and 65536 already sent give want 34464. Once all
  // bytes are out, want is 0, and returning 0 ends the body.
  const size_t want =
      static_cast<size_t>(std::min<uint64_t>(size * count, upload->size - s->uploaded_));
  size_t got = want;
  if (upload->text) {
    std::memcpy(buffer, upload->text->data() + s->uploaded_, want);
  } else if (!upload->message->read(s->uploaded_, buffer, want, got)) {
    // Aborting makes perform fail; if some bytes went before, finish reports kData.
    return CURL_READFUNC_ABORT;
  }
  s->uploaded_ += got;
  return got;
}

int SmtpSession::progressCallback(void* self, int64_t, int64_t, int64_t, int64_t) {
  return static_cast<SmtpSession*>(self)->cancelNow() ? 1 : 0;
}

// The first time cancel is asked for is kept. If the whole message has gone, requests within
// kReplyGrace of that time are refused so the reply can arrive; later ones cancel. Empty uploads
// such as open's get no grace.
bool SmtpSession::cancelNow() {
  if (!cancel_ || !cancel_()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (!cancelSeen_) cancelSeen_ = now;
  const bool handedOver = upload_ && upload_->size > 0 && uploaded_ == upload_->size;
  if (handedOver && now - *cancelSeen_ < kReplyGrace) return false;
  cancelled_ = true;
  // An aborted request still says QUIT and waits for the reply as long as the
  // server may take; a connection shut down here ends that wait at once.
  if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
  return true;
}

// Called for each socket libcurl creates; the last one is kept for cancelNow's shutdown.
int SmtpSession::socketCallback(void* self, int fd, int) {
  static_cast<SmtpSession*>(self)->socket_ = fd;
  return CURL_SOCKOPT_OK;
}

int SmtpSession::debugCallback(void*, int type, char* data, size_t size, void* self) {
  static_cast<SmtpSession*>(self)->debug(type, data, size);
  return 0;
}

void SmtpSession::debug(int type, const char* data, size_t size) {
  std::string text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      log_ += "* " + text;
      break;
    case CURLINFO_HEADER_OUT: {
      // Everything sent from AUTH on until the server accepts or refuses it
      // carries the user name or password, only encoded.
      if (text.rfind("AUTH ", 0) == 0) {
        inAuth_ = true;
        // "AUTH PLAIN xyz" is logged as "> AUTH PLAIN ****"; "AUTH LOGIN" with no second space is
        // cut at the CR, giving "> AUTH LOGIN ****".
        const size_t blank = text.find(' ', 5);
        log_ += "> " + text.substr(0, blank == std::string::npos ? text.find('\r') : blank) +
                " ****\r\n";
        break;
      }
      if (inAuth_) {
        log_ += "> ****\r\n";
        break;
      }
      // Only commands outside the log-in exchange are remembered, so failedCommand_ never carries
      // credentials.
      lastCommand_ = text;
      log_ += "> " + text;
      break;
    }
    case CURLINFO_HEADER_IN: {
      log_ += "< " + text;
      std::string line = text;
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
      const int reply = std::atoi(line.c_str());
      // Only the last line of a multi-line reply has a space after the code ("250-" continues).
      // Only the first refusal of a request is kept, for example 550 from "550 5.1.1 No such
      // user".
      if (reply >= 400 && failedCode_ == 0 && line.size() > 3 && line[3] == ' ') {
        failedCode_ = reply;
        failedCommand_ = lastCommand_;
        failedReply_ = line;
      }
      // 3xx replies continue the exchange; any other reply, such as 235 or 535, ends the masking.
      if (inAuth_ && !line.empty() && line[0] != '3') inAuth_ = false;
      break;
    }
    default:
      break;
  }
}

// Uses its own short-lived handle: a NOOP with no body makes libcurl log in and issue only NOOP,
// and the cleanup then ends the session.
bool pop3Login(const ServerSettings& settings, std::string& error) {
  CURL* c = curl_easy_init();
  if (!c) {
    error = "out of memory";
    return false;
  }
  char buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url(settings, "pop3", "pop3s").c_str());
  commonOptions(c, settings);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, buffer);
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
  const CURLcode code = curl_easy_perform(c);
  if (code != CURLE_OK) error = buffer[0] ? buffer : curl_easy_strerror(code);
  curl_easy_cleanup(c);
  return code == CURLE_OK;
}

}  // namespace zt::mail

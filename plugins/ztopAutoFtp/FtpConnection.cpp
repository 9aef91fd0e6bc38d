/*
 * Drives an FTP component for the FTP plug-in. FtpConnection configures the component from the
 * task's settings, connects with retries, checks and deletes remote files, and uploads with
 * reconnects between attempts. FtpNotify is installed only when FTP debugging is on and no dialog
 * is open; it turns the component's callbacks into event annotations. Failures the code
 * anticipates are wrapped in ExpectedFailure, so the sink reports them as info rather than as
 * errors. Waits between attempts end early on the task's quit event or on an abort.
 */
#include "plugins/ztopAutoFtp/FtpConnection.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/la/Localisation.h"
#include "platform/os/system/StandardError.h"
#include "plugins/ztopAutoFtp/FtpInstance.h"
#include "ztLib/Directories.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"
#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

constexpr char kUnit[] = "FtpConnection";
constexpr char kSinkUnit[] = "wodFtpNotify";
// The waits before the successive reconnects of a failed upload, in seconds.
constexpr int kReconnectWaits[] = {2, 10, 30, 30, 30};
// The longest a stopped task waits for the server to take the deletion of
// what its cut upload left.
constexpr int kStopCleanupSeconds = 10;

const char* L(const char* english) { return LaGetStr(english); }

}  // namespace

// --- the sink ---------------------------------------------------------------

void FtpNotify::write(const std::string& raw, bool failure) {
  // Normalises one component message before annotating it. Every CR becomes LF, runs of LFs
  // collapse to one, and the text is split into lines. For example, "A\r\n\r\nB" becomes
  // "A\n\n\n\nB", then "A\nB", giving the lines A and B.
  std::string text = trimRight(raw);
  if (text.empty()) return;
  text = replaceAll(text, "\r", "\n");
  std::string collapsed;
  for (char ch : text) {
    if (ch == '\n' && !collapsed.empty() && collapsed.back() == '\n') continue;
    collapsed += ch;
  }
  std::vector<std::string> lines;
  size_t start = 0;
  // A trailing LF yields no empty last line. For "A\n", start reaches 2, the size, and find
  // returns npos, so the loop stops after "A".
  while (start <= collapsed.size()) {
    const size_t end = collapsed.find('\n', start);
    if (end == std::string::npos) {
      if (start < collapsed.size()) lines.push_back(collapsed.substr(start));
      break;
    }
    lines.push_back(collapsed.substr(start, end - start));
    start = end + 1;
  }
  // A failure counts as an error only outside an ExpectedFailure span; anticipated ones, such as
  // the NOOP probe or the QUIT on disconnect, are logged as info.
  const int level = failure && !connection_.failureExpected() ? kAnnotationError : kAnnotationInfo;
  // Annotates the lines in reverse order, so the first line is written last. Every line but the
  // first is indented by five spaces.
  for (size_t i = lines.size(); i-- > 0;) {
    const std::string line = (i == 0 ? "" : "     ") + lines[i];
    annotateEvent(level, line.c_str(), kSinkUnit, 0);
  }
}

void FtpNotify::connected(int code, const std::string& text) {
  write(code == 0 ? "CONNECTED" : "CONNECTED ERROR: " + text, false);
}
void FtpNotify::disconnected() { write("DISCONNECTED...", false); }
void FtpNotify::stateChanged() {
  ftp::IFtpComponent* c = connection_.component();
  write("STATECHANGE: " + (c ? c->stateText() : std::string()), false);
}
void FtpNotify::progress(int64_t position, int64_t total) {
  // Guards the percentage against an unknown or zero total. With 512 of 2048 bytes it shows 25%;
  // with a total of 0 it divides by 1 and shows position*100.
  const int64_t whole = total <= 0 ? 1 : total;
  write(formatText("PROGRESS64 %lld/%lld bytes (%ld%%)", static_cast<long long>(position),
                   static_cast<long long>(total), static_cast<long>(position * 100 / whole)),
        false);
}
void FtpNotify::text(const std::string& text) { write(text, false); }
void FtpNotify::done(int code, const std::string& text) {
  if (code == 0) {
    write("DONE\r\n", false);
    return;
  }
  // One nonzero code is passed to write as no failure, so it shows as info.
  write(formatText("DONE, Error=%ld (", static_cast<long>(code)) + text + ")", code != 40200);
}
void FtpNotify::serverReply(const std::string& command, int code, const std::string& text) {
  // Passwords never reach the log; any command starting with PASS is shown masked.
  const std::string shown = command.rfind("PASS", 0) == 0 ? "PASS ****" : command;
  // NOOP replies are recorded so the keep-alive probe in connect can read them.
  if (command.rfind("NOOP", 0) == 0) connection_.rememberNoopReply(code, text);
  write(formatText("FTPREPLY: cmd: %s; Code: %i; Text: %s\r\n", shown.c_str(), code, text.c_str()),
        false);
}

// --- the connection ---------------------------------------------------------

FtpConnection::FtpConnection(FtpInstance& instance, std::function<bool(int ms)> wait)
    : instance_(instance), wait_(std::move(wait)) {}

// Destructors must not throw, so any exception from teardown is swallowed.
FtpConnection::~FtpConnection() {
  try {
    teardown();
  } catch (...) {
  }
}

void FtpConnection::log(int level, const std::string& text, std::source_location where) {
  (void)where;
  // Dialog mode shows nothing here: the dialogs report their own failures.
  if (dialogMode_) return;
  annotateRun(level, text.c_str(), kUnit, static_cast<int>(where.line()));
}

void FtpConnection::rememberNoopReply(int code, const std::string& text) {
  // Only the first NOOP reply is kept; later ones are ignored.
  if (noopSeen_) return;
  noopSeen_ = true;
  noopReply_ = formatText("%i %s", code, text.c_str());
}

std::string FtpConnection::componentErrorText() {
  int code = 0;
  std::string text;
  if (component_) {
    code = component_->lastError();
    text = component_->errorText(code);
  }
  const std::string out = formatText("%i: %s", code, text.c_str());
  // The instance's error is cut to 4000 bytes, but the caller gets the full "code: text" string.
  instance_.setError(cutToBytes(out, 4000));
  return out;
}

bool FtpConnection::waitEndedByQuit(int ms) {
  // An injected wait function replaces the polling below; an abort still counts as an ended wait.
  if (wait_) return wait_(ms) || instance_.aborted();
  // Short slices, so that abortNow and beforeUnload end a wait as well as the
  // quit event does.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (instance_.aborted()) return true;
    if (quit_) {
      if (quit_->wait(50) == os::WaitStatus::kSignaled) return true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // Returns true only for an abort or a signalled quit event, and false when the time simply runs
  // out.
  return instance_.aborted();
}

// Rebuilds the component from scratch and copies the settings into it. This does not connect, and
// timeoutSeconds is left at 0 until connect sets it.
bool FtpConnection::configure(bool dialogMode) {
  dialogMode_ = dialogMode;
  FtpSettings& s = instance_.settings();
  // The quit event is created once and reused across reconfigures.
  if (!quit_) quit_ = createNamedEvent(instance_.taskName() + "quit", true);
  // Detaches the old component's events before dropping it and then the sink, so that the
  // component never calls a freed sink.
  if (component_) component_->setEvents(nullptr);
  setComponent(nullptr);
  sink_.reset();
  std::string error;
  setComponent(ftp::createFtpComponent(error));
  if (!component_) {
    log(kAnnotationError, cutToBytes(error, 1023));
    return false;
  }
  log(kAnnotationInfo, "FTP Library " + component_->version());
  if (s.ftpDebug && !dialogMode) {
    sink_ = std::make_unique<FtpNotify>(*this);
    component_->setEvents(sink_.get());
  }
  version_ = component_->version();
  ftp::FtpProperties& p = component_->properties();
  p.timeoutSeconds = 0;
  p.forceTls = s.forceTls;
  p.user = s.user;
  p.password = s.password;
  p.host = s.server;
  // Protocol values outside 0 to 4 fall back to 0.
  p.protocol = static_cast<ftp::Protocol>(s.protocol >= 0 && s.protocol <= 4 ? s.protocol : 0);
  p.port = portNumber(s.port);
  p.passive = s.passive;
  p.strictHost = s.strictHost;
  p.verifyTls = s.tlsVerify;
  p.caFile = s.caFile;
  p.knownHostsFile = getConfigDirectory() + "ztopAutoFtp.known_hosts";
  p.proxyType = static_cast<ftp::ProxyType>(componentProxyType(s.proxy));
  if (s.proxy != 0) {
    p.proxyHost = s.proxyHost;
    p.proxyUser = s.proxyUser;
    p.proxyPassword = s.proxyPassword;
    p.proxyPort = portNumber(s.proxyPort);
  }
  // Transfer mode 0 is binary; putFile switches to 1 for text uploads.
  component_->setTransferMode(0);
  // Normalises the base dir in the shared settings to end in '/', so later path joins can rely on
  // it.
  if (s.baseDir.empty() || s.baseDir.back() != '/') s.baseDir += '/';
  if (s.bufferSize != 0) {
    p.bufferSize = s.bufferSize;
    log(kAnnotationInfo, formatText("***** Buffer Size = %i", s.bufferSize));
  }
  return true;
}

bool FtpConnection::connect() {
  log(kAnnotationDetail, L("Connecting"));
  if (!configure(false)) return false;
  neverConnected_ = false;
  FtpSettings& s = instance_.settings();
  // retryConnect counts attempts, and 999 means no limit. With 3, left goes 2, 1, 0, and the third
  // failure breaks out; with 0 or 1, a single attempt is made.
  int left = s.retryConnect;
  while (true) {
    if (left != 999) --left;
    try {
      log(kAnnotationDetail, "Attempt to connect");
      component_->properties().timeoutSeconds = s.timeout;
      // Set before the connection is made, so that its socket has it from
      // the start.
      if (s.keepAlive == 1) component_->properties().keepAliveSeconds = 30;
      component_->connect();
      log(kAnnotationInfo, L("Connected"));
      if (s.enableCcc) {
        log(kAnnotationInfo, "Clear Command Channel");
        component_->clearCommandChannel();
      }
      if (s.protocol >= 2 && !s.tlsVerify) {
        log(kAnnotationWarning,
            "The identity of the FTP server " + s.server + " is not checked (tlsverify is 0)");
      }
      // keepAlive 2 asks for a probe. The value is overwritten in the shared settings with 0 or 1,
      // so later connects do not probe again.
      if (s.keepAlive == 2) {
        log(kAnnotationDetail, "checking if NOOP is supported");
        s.keepAlive = 0;
        bool sent = true;
        try {
          // A server that rejects NOOP is an expected result, not an error to report.
          ExpectedFailure mark(*this);
          component_->rawCommand("NOOP\r\n");
        } catch (const ftp::ComponentError&) {
          sent = false;
        }
        // The answer counts whether the FTP log is on or not: without it the
        // probe would find every server without NOOP.
        if (sent && component_->lastReply() > 0) rememberNoopReply(component_->lastReply(), "");
        if (sent && noopSeen_ && noopReply_.rfind("200", 0) == 0) {
          log(kAnnotationDetail, "NOOP is supported");
          s.keepAlive = 1;
        } else {
          log(kAnnotationDetail, "NOOP is NOT supported");
        }
        // Found now, it applies to this very connection, which a kept
        // connection may stay for hours.
        if (s.keepAlive == 1) component_->setKeepAlive(30);
      }
      return true;
    } catch (const ftp::ComponentError&) {
      // Ended by a stop: no failure to report, and no further attempt.
      if (instance_.aborted()) return false;
      if (left < 1) break;
      log(kAnnotationWarning, std::string(L("Connect error: ")) + componentErrorText());
      // Waits five seconds between attempts; a quit or abort during the wait ends connect without
      // reporting a failure.
      if (waitEndedByQuit(5000)) return false;
    }
  }
  const std::string text = componentErrorText();
  // The failure goes to standard error and to the instance error, cut to 512 bytes, as well as to
  // the log.
  os::writeStandardError(formatText(L("Fail to connect!\n%s\n"), text.c_str()));
  instance_.setError(cutToBytes(text, 512));
  log(kAnnotationError, text);
  return false;
}

bool FtpConnection::isConnected() {
  inConnectionCheck_ = true;
  // Clears inConnectionCheck_ on every return path, including the one taken after an exception.
  struct Clear {
    bool& b;
    ~Clear() { b = false; }
  } clear{inConnectionCheck_};
  log(kAnnotationDetail, "isconnected?");
  if (!component_) {
    log(kAnnotationDetail, "nope, null");
    return false;
  }
  try {
    // State 0 counts as not connected and needs no round trip.
    if (component_->state() == 0) {
      log(kAnnotationDetail, "getting state");
      log(kAnnotationDetail, "nope, state");
      return false;
    }
    log(kAnnotationDetail, "trying dir");
    const FtpSettings& s = instance_.settings();
    std::string dir = s.baseDir;
    // With dynaName, only the fixed part before the first '{' is checked. For example,
    // "/up/{date}/" is checked as "/up/".
    if (s.dynaName) dir = dir.substr(0, dir.find('{'));
    if (component_->checkDirectory(dir) != 0) {
      log(kAnnotationDetail, "nope, checkdir");
      return false;
    }
    log(kAnnotationDetail, "isconnected: true");
    return true;
  } catch (...) {
    log(kAnnotationDetail, "nope, exeption");
    return false;
  }
}

void FtpConnection::disconnect() {
  log(kAnnotationDetail, "disconnecting");
  // QUIT is sent first and may fail on a dead connection; ExpectedFailure keeps that from being
  // reported as an error.
  if (component_) {
    {
      ExpectedFailure mark(*this);
      try {
        component_->rawCommand("QUIT\r\n");
      } catch (...) {
      }
    }
    try {
      component_->disconnect();
    } catch (...) {
    }
    component_->setEvents(nullptr);
  }
  setComponent(nullptr);
  log(kAnnotationDetail, L("Disconnected from FTP server"));
  sink_.reset();
}

// Unlike disconnect, teardown also aborts any transfer in progress before disconnecting, and the
// whole span counts as an expected failure.
void FtpConnection::teardown() {
  log(kAnnotationDetail, "teardown");
  if (component_) {
    ExpectedFailure mark(*this);
    try {
      component_->rawCommand("QUIT\r\n");
    } catch (...) {
    }
    component_->abort();
    try {
      component_->disconnect();
    } catch (...) {
    }
    component_->setEvents(nullptr);
  }
  setComponent(nullptr);
  sink_.reset();
  log(kAnnotationDetail, "teardown.after");
}

bool FtpConnection::reconnect() {
  teardown();
  // connect runs configure again itself, so the component is rebuilt twice here.
  if (!configure(false)) return false;
  return connect();
}

bool FtpConnection::directoryExists(const std::string& path) {
  if (!component_) return false;
  ExpectedFailure mark(*this);
  try {
    return component_->checkDirectory(path) == 0;
  } catch (...) {
    return false;
  }
}

// A successful SIZE means the file exists; any error, including a missing component, is taken as
// absent.
bool FtpConnection::remoteFileExists(const std::string& path) {
  log(kAnnotationDetail, "Requesting size to determine if file exists");
  if (!component_) return false;
  try {
    const int64_t size = component_->size(path);
    log(kAnnotationDetail, formatText("Size of file on server is %ld", static_cast<long>(size)));
    return true;
  } catch (...) {
    log(kAnnotationDetail, "file does not exist");
    return false;
  }
}

bool FtpConnection::putFile(int localFd, const std::string& local, const std::string& remote,
                            bool noRetry, bool binary) {
  const FtpSettings& s = instance_.settings();
  log(kAnnotationDetail, "in putfile");
  // Resume is switched off before each upload; only a retry after a reconnect turns it back on.
  if (s.allowResume && component_) {
    log(kAnnotationDetail, "setResume false");
    component_->properties().resume = false;
  }
  log(kAnnotationDetail, "SmartPut init");
  log(kAnnotationDetail, "isConnected?");
  if (!isConnected()) {
    log(kAnnotationDetail, "isConnected false, connect.");
    connect();
    log(kAnnotationDetail, "connect done");
  }
  if (!component_) return false;
  {
    ExpectedFailure mark(*this);
    log(kAnnotationDetail, "removing file from ftp.");
    try {
      component_->deleteFile(remote);
    } catch (...) {
    }
    log(kAnnotationDetail, "done removing.");
  }
  // At least one attempt is made, even when retries is 0 or negative.
  const int tries = s.retries < 1 ? 1 : s.retries;
  for (int attempt = 1; attempt <= tries; ++attempt) {
    try {
      log(kAnnotationDetail, "setting transfer mode");
      component_->setTransferMode(binary ? 0 : 1);
      log(kAnnotationDetail, "before putfile");
      component_->put(localFd, local, remote);
      log(kAnnotationDetail, "after putfile");
      if (s.allowResume) component_->properties().resume = false;
      return true;
    } catch (const ftp::ComponentError&) {
    }
    // Between attempts it reconnects, trying once after each wait in kReconnectWaits. If every
    // reconnect fails, or a quit or abort arrives, the upload fails.
    if (noRetry || attempt == tries || instance_.aborted()) break;
    bool back = false;
    for (int wait : kReconnectWaits) {
      if (waitEndedByQuit(wait * 1000)) return false;
      if (reconnect()) {
        back = true;
        break;
      }
    }
    if (!back || !component_) return false;
    // After a reconnect, resume is enabled only for binary transfers.
    if (s.allowResume) component_->properties().resume = (component_->transferMode() == 0);
  }
  if (component_ && s.allowResume) component_->properties().resume = false;
  return false;
}

bool FtpConnection::removeAfterStop(const std::vector<std::string>& names,
                                    std::vector<std::string>& removed) {
  // An empty list needs no connection and succeeds.
  if (names.empty()) return true;
  log(kAnnotationDetail, "removing what the stopped upload left");
  if (!configure(false)) return false;
  const int timeout = instance_.settings().timeout;
  // Caps the timeout at kStopCleanupSeconds: a value from 1 to 9 is used as it is, anything else
  // becomes 10.
  component_->properties().timeoutSeconds =
      timeout > 0 && timeout < kStopCleanupSeconds ? timeout : kStopCleanupSeconds;
  {
    ExpectedFailure mark(*this);
    try {
      component_->connect();
    } catch (const ftp::ComponentError&) {
      teardown();
      return false;
    }
    // Only names the server actually deleted go into removed. It still returns true when none
    // could be deleted, and false only when configure or connect fails.
    for (const std::string& name : names) {
      try {
        component_->deleteFile(name);
        removed.push_back(name);
      } catch (const ftp::ComponentError&) {
        // Nothing was stored under it.
      }
    }
  }
  disconnect();
  return true;
}

bool FtpConnection::connectForBrowse(const FtpSettings& settings, std::string& error) {
  // Replaces the instance's settings with those from the dialog. Dialog mode mutes log, and no
  // debug sink is installed.
  instance_.settings() = settings;
  if (!configure(true)) {
    error = componentErrorText();
    return false;
  }
  // The component's own bound for 0 is long for a dialog that waits on it.
  const int timeout = settings.timeout;
  component_->properties().timeoutSeconds =
      timeout > 0 && timeout < kBrowseTimeoutSeconds ? timeout : kBrowseTimeoutSeconds;
  try {
    component_->connect();
    if (settings.protocol >= 2 && settings.enableCcc) component_->clearCommandChannel();
    return true;
  } catch (const ftp::ComponentError&) {
    error = component_->errorText(component_->lastError());
    return false;
  }
}

// abort and setComponent take the same mutex, so abort never calls into a component that
// setComponent is replacing or freeing.
void FtpConnection::abort() {
  std::lock_guard<std::mutex> lock(componentMutex_);
  if (component_) component_->abort();
}

void FtpConnection::setComponent(std::unique_ptr<ftp::IFtpComponent> component) {
  std::lock_guard<std::mutex> lock(componentMutex_);
  component_ = std::move(component);
}

}  // namespace zt

#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ztLib/DirectoryListing.h"
#include "ztPostMan/MailCombiner.h"

namespace zt {

namespace os {
class Event;
}

// The mail settings ("emailsettings.ini" [settings], [INTKEYS], [STRKEYS]):
// read once at start, read-only afterwards, read by every thread.
struct MailSettings {
  int smtpport = 25;
  std::string smtpserver;
  std::string pop3server;
  int pop3port = 110;
  std::string from;
  int autorisationmethod = 3;
  std::string userid;
  std::string password;
  int reconnect = 1;
  int retryfail = 1;
  int autoretry = 0;
  int sendfails = 0;
  int aftersend = 0;
  int afterfailremove = 2;
  int aftersendremove = 2;
  int pausebetween = 2;
  int useold = 0;
  bool ssl = false;
  bool tls = false;
  int timeout = 90;
  std::string disclaimfile;
  // TLS peers are verified unless tlsverify is 0; tlscafile adds trust
  // anchors (a private mail server's own authority).
  bool tlsverify = true;
  std::string tlscafile;
  // Raw parameters of the older transport: (number as text, value).
  std::vector<std::pair<std::string, int32_t>> intKeys;
  std::vector<std::pair<std::string, std::string>> strKeys;
};

// Fills `out` from ZTP_SETTINGS's file (fromEnvironment) or the
// configuration directory's "emailsettings.ini"; false, with the error
// reported, when that is missing or has no smtpport.
bool loadEmailSettings(bool fromEnvironment, MailSettings& out);

// The [settings] timeout of "emailsettings.ini" in the configuration
// directory (90 when missing), also in direct mode.
int configuredTimeoutSeconds();

// What tests change about the service's pace; the defaults are the service's.
struct PostManPace {
  // How long the outbox loop waits for a change in "Out" before it looks anyway.
  uint32_t pollMs = 30000;
  // How the listings of "Out" wait for a folder they cannot read.
  ListingRetries outboxListing;
};

// What the sending side shares with the service: the settings, the stop
// event (null in direct mode while the service runs) and the time the last
// message was handed over. Main thread only, except `settings` and `stop`.
struct PostManContext {
  MailSettings settings;
  PostManPace pace;
  os::Event* stop = nullptr;
  std::chrono::steady_clock::time_point lastSend =
      std::chrono::steady_clock::now() - std::chrono::hours(1);
  // Waits up to ms for the stop event; true when it is set, or at once when
  // there is none. Tests shorten it.
  StopWait wait;
  // A pause that is only a pause (no stop event to end it).
  std::function<void(uint32_t ms)> sleep;

  // Whether a stop was asked for; never without a stop event.
  bool stopRequested() const;
};

// A context whose waits are on `stop` with the real times.
void initContextWaits(PostManContext& ctx);

}  // namespace zt

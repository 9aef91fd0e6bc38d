/*
 * Reads the mail settings from an INI profile into MailSettings and sets up the stop-event waits
 * of the sending context. loadEmailSettings first checks that a smtpport key is present, then
 * reads the [settings] keys with their defaults and the numbered raw keys of [INTKEYS] and
 * [STRKEYS].
 */
#include "ztPostMan/MailSettings.h"

#include <cstdlib>
#include <thread>

#include "platform/os/files/Profile.h"
#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/system/StandardError.h"
#include "ztLib/Directories.h"
#include "ztLib/FileState.h"
#include "ztLib/PasswordScrambler.h"
#include "ztLib/Text.h"
#include "ztPostMan/MailFile.h"
#include "ztPostMan/Report.h"

namespace zt {

namespace {

constexpr char kSection[] = "settings";
// Default that marks a missing [INTKEYS] key; a key stored with exactly this value is skipped as
// if it were absent.
constexpr int32_t kAbsent = 77777;
constexpr size_t kTextBuffer = 512;

std::string text(const std::string& file, const char* section, const std::string& key) {
  char buffer[kTextBuffer];
  os::getProfileString(file, section, key, "", buffer, sizeof buffer);
  return buffer;
}

}  // namespace

bool loadEmailSettings(bool fromEnvironment, MailSettings& s) {
  std::string file;
  if (fromEnvironment) {
    const char* env = std::getenv("ZTP_SETTINGS");
    // The path from the environment is cut to its first 1023 characters; an unset variable gives
    // "", which counts as no settings.
    file = left(env ? env : "", 1023);
  } else {
    file = getConfigDirectory() + "emailsettings.ini";
  }
  // smtpport must be there, whatever its value.
  const bool present = !file.empty() && fileExists(file) &&
                       (os::getProfileInt(file, kSection, "smtpport", 0) != 0 ||
                        os::getProfileInt(file, kSection, "smtpport", 7) != 7);
  // The two reads with different defaults tell a missing key from any stored value: a missing key
  // gives 0 and 7, so both tests fail; a stored 0 passes the second test and a stored 7 the first.
  if (!present) {
    reportMessage("ztPostMan", "Email settings not configured yet", true, false);
    return false;
  }
  auto num = [&](const char* key, int def) { return os::getProfileInt(file, kSection, key, def); };
  s.reconnect = num("reconnect", 1);
  s.retryfail = num("retryfail", 1);
  s.afterfailremove = num("afterfailremove", 2);
  s.aftersend = num("aftersend", 0);
  s.aftersendremove = num("aftersendremove", 2);
  s.autorisationmethod = num("autorisationmethod", 3);
  s.pausebetween = num("pausebetween", 2);
  s.autoretry = num("autoretry", 0);
  s.sendfails = num("sendfails", 0);
  // Credentials are read only for a method other than 0; otherwise userid and password keep what
  // they held.
  if (s.autorisationmethod != 0) {
    s.userid = text(file, kSection, "userid");
    s.password = unscramblePassword(text(file, kSection, "password"), getScramblingKey());
  }
  s.smtpport = num("smtpport", 25);
  s.smtpserver = text(file, kSection, "smtpserver");
  s.pop3server = text(file, kSection, "pop3server");
  s.pop3port = num("pop3port", 110);
  s.from = bracketAddress(text(file, kSection, "from"));
  s.useold = num("useold", 0);
  os::writeStandardOutput(formatText("Use new email impl: %i\n", s.useold == 0 ? 1 : 0));
  if (s.useold == 0) {
    // Only the value 1 turns ssl or tls on, and only for the new implementation; with useold set
    // both keep their prior values.
    s.ssl = num("ssl", 0) == 1;
    s.tls = num("tls", 0) == 1;
  }
  s.timeout = num("timeout", 90);
  s.tlsverify = num("tlsverify", 1) != 0;
  s.tlscafile = text(file, kSection, "tlscafile");
  s.disclaimfile = text(file, kSection, "disclaimfile");
  // A disclaimer path that names nothing is cleared.
  if (!fileOrDirectoryExists(s.disclaimfile)) s.disclaimfile.clear();
  // Numbers 0 to 200 are tried in both sections; each number is kept as its decimal text, and
  // empty strings are skipped.
  for (int n = 0; n <= 200; ++n) {
    const std::string number = std::to_string(n);
    const int32_t v = os::getProfileInt(file, "INTKEYS", "int" + number, kAbsent);
    if (v != kAbsent) s.intKeys.emplace_back(number, v);
    const std::string t = text(file, "STRKEYS", "str" + number);
    if (!t.empty()) s.strKeys.emplace_back(number, t);
  }
  return true;
}

int configuredTimeoutSeconds() {
  return os::getProfileInt(getConfigDirectory() + "emailsettings.ini", kSection, "timeout", 90);
}

bool PostManContext::stopRequested() const {
  // Polls with a zero wait, so it never blocks.
  return stop && stop->wait(0) == os::WaitStatus::kSignaled;
}

void initContextWaits(PostManContext& ctx) {
  os::Event* stop = ctx.stop;
  // The stop pointer is copied here; setting ctx.stop later does not change these waits.
  ctx.wait = [stop](uint32_t ms) {
    if (!stop) return true;
    return stop->wait(ms) == os::WaitStatus::kSignaled;
  };
  ctx.sleep = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

}  // namespace zt

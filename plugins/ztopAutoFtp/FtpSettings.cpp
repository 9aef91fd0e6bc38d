/*
 * Converts between the task file's section and FtpSettings. Loading reads every key of the ftpkeys
 * table and unscrambles the server and proxy passwords with the upload scrambling key. Writing
 * stores only the main dialog's keys, in a fixed order, and stops at the first write that fails.
 * The two small helpers turn stored proxy and port texts into the numbers the FTP component takes.
 */
#include "plugins/ztopAutoFtp/FtpSettings.h"

#include <cstdlib>

#include "ztLib/PasswordScrambler.h"

namespace zt {

// Any other value, such as 0, 6 or 10, is returned unchanged.
int componentProxyType(int stored) { return stored >= 7 && stored <= 9 ? stored + 93 : stored; }

// atoi skips leading blanks and stops at the first non-digit, so "21x" gives 21 and "" gives 0.
int portNumber(const std::string& text) { return std::atoi(text.c_str()); }

FtpSettings loadFtpSettings(const SettingsSection& s) {
  using namespace ftpkeys;
  FtpSettings f;
  // Fetched once and used for both the server and the proxy password.
  const std::string key = getUploadScramblingKey();
  f.server = s.text(kServer);
  f.port = s.text(kPort);
  f.user = s.text(kUser);
  f.password = unscramblePassword(s.text(kPassword), key);
  f.protocol = s.number(kProtocol);
  f.passive = s.flag(kPassive);
  f.strictHost = s.flag(kStrictHost);
  f.forceTls = s.flag(kForceTls);
  // CCC survives loading only with a protocol above 1, so a stored CCC flag with protocol 0 or 1
  // loads as false; the writer applies the same test as protocol >= 2.
  f.enableCcc = f.protocol > 1 && s.flag(kEnableCcc);
  f.baseDir = s.text(kBaseDir);
  f.dynaName = s.flag(kDynaName);
  // Dynamic naming forces directory creation on, whatever the stored createdirs flag says.
  f.createDirs = f.dynaName || s.flag(kCreateDirs);
  f.makeLower = s.flag(kMakeLower);
  f.transferMode = s.number(kTransferMode);
  f.keepConnection = s.flag(kKeepConnection);
  f.keepAlive = s.number(kKeepAlive);
  f.retryConnect = s.number(kRetryConnect);
  f.allowResume = s.flag(kAllowResume);
  f.useTempName = s.flag(kUseTempName);
  // With temporary names off, the three name parts keep the struct's defaults: an empty prefix and
  // suffix, and ".partial".
  if (f.useTempName) {
    f.tempPrefix = s.text(kTempPrefix);
    f.tempSuffix = s.text(kTempSuffix);
    f.tempAfterExt = s.text(kTempAfterExt);
  }
  f.ftpDebug = s.flag(kFtpDebug);
  f.deleteAfterUpload = s.flag(kDeleteAfterUpload);
  f.moveAfterUpload = s.flag(kMoveAfterUpload);
  f.moveTo = s.text(kMoveTo);
  f.timeout = s.number(kTimeout);
  f.retries = s.number(kRetries);
  // Only exactly 1 turns this on, and likewise for setTimestamp, so a stored 2 loads as false;
  // tlsVerify instead is on for any value but 0.
  f.neverOverwrite = s.number(kNeverOverwrite) == 1;
  f.bufferSize = s.number(kBufferSize);
  f.setTimestamp = s.number(kSetTimestamp) == 1;
  f.tlsVerify = s.number(kTlsVerify) != 0;
  f.caFile = s.text(kCaFile);
  f.proxy = s.number(kProxy);
  // With no proxy type set, host, port, user and password stay empty even if the proxy section
  // holds them.
  if (f.proxy != 0) {
    f.proxyHost = s.text(kProxyHost);
    f.proxyPassword = unscramblePassword(s.text(kProxyPassword), key);
    f.proxyPort = s.text(kProxyPort);
    f.proxyUser = s.text(kProxyUser);
  }
  return f;
}

bool writeFtpSettings(const SettingsSection& s, const FtpSettings& f) {
  using namespace ftpkeys;
  // The && chain short-circuits, so after the first failed write the later keys are left as they
  // were. Timeout, retries, temporary-name parts, TLS and proxy keys are not written here.
  return s.writeFlag(kCreateDirs, f.createDirs) && s.writeFlag(kMakeLower, f.makeLower) &&
         s.writeFlag(kPassive, f.passive) && s.writeFlag(kStrictHost, f.strictHost) &&
         s.writeFlag(kFtpDebug, f.ftpDebug) && s.writeFlag(kKeepConnection, f.keepConnection) &&
         s.writeFlag(kForceTls, f.forceTls) && s.writeNumber(kKeepAlive, f.keepAlive) &&
         s.writeFlag(kDeleteAfterUpload, f.deleteAfterUpload) &&
         s.writeFlag(kMoveAfterUpload, f.moveAfterUpload) && s.write(kMoveTo, f.moveTo) &&
         s.writeFlag(kUseTempName, f.useTempName) && s.writeFlag(kDynaName, f.dynaName) &&
         s.writeFlag(kEnableCcc, f.protocol >= 2 && f.enableCcc) &&
         s.writeFlag(kAllowResume, f.allowResume) && s.writeNumber(kProtocol, f.protocol) &&
         s.writeNumber(kTransferMode, f.transferMode) && s.write(kBaseDir, f.baseDir) &&
         s.write(kPassword, scramblePassword(f.password, getUploadScramblingKey())) &&
         s.write(kPort, f.port) && s.write(kServer, f.server) && s.write(kUser, f.user) &&
         s.writeNumber(kRetryConnect, f.retryConnect);
}

}  // namespace zt

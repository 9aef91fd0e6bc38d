#pragma once

#include <cstdint>
#include <string>

#include "plugins/frame/SettingsSection.h"

namespace zt {

// The FTP plug-in's keys, in its section and in the section of the same name
// followed by "-proxy": one table for its loader and its dialogs.
namespace ftpkeys {
inline constexpr SettingKey kServer{"", "server", ""};
inline constexpr SettingKey kPort{"", "port", "21"};
inline constexpr SettingKey kUser{"", "userid", ""};
inline constexpr SettingKey kPassword{"", "password", ""};
inline constexpr SettingKey kProtocol{"", "protocol", "0"};
inline constexpr SettingKey kPassive{"", "passive", "1"};
inline constexpr SettingKey kStrictHost{"", "strictHost", "0"};
inline constexpr SettingKey kForceTls{"", "forcetls", "0"};
inline constexpr SettingKey kEnableCcc{"", "enableccc", "0"};
inline constexpr SettingKey kBaseDir{"", "basedir", "/"};
inline constexpr SettingKey kDynaName{"", "dynaname", "0"};
inline constexpr SettingKey kCreateDirs{"", "createdirs", "1"};
inline constexpr SettingKey kMakeLower{"", "makelower", "1"};
inline constexpr SettingKey kTransferMode{"", "xfermode", "0"};
inline constexpr SettingKey kKeepConnection{"", "keepconnection", "1", "0"};
inline constexpr SettingKey kKeepAlive{"", "keepalive", "2"};
inline constexpr SettingKey kRetryConnect{"", "retryconnect", "1"};
inline constexpr SettingKey kAllowResume{"", "allowresume", "0"};
inline constexpr SettingKey kUseTempName{"", "usetempname", "0"};
inline constexpr SettingKey kTempPrefix{"", "tmpprefix", ""};
inline constexpr SettingKey kTempSuffix{"", "tmpsuffix", ""};
inline constexpr SettingKey kTempAfterExt{"", "tmpafterext", ".partial"};
inline constexpr SettingKey kFtpDebug{"", "ftpdebug", "0"};
inline constexpr SettingKey kDeleteAfterUpload{"", "deleteafterupload", "0"};
inline constexpr SettingKey kMoveAfterUpload{"", "moveafterupload", "0"};
inline constexpr SettingKey kMoveTo{"", "movetoafterupload", ""};
inline constexpr SettingKey kTimeout{"", "ftpTimeout", "240"};
inline constexpr SettingKey kRetries{"", "retries", "5"};
inline constexpr SettingKey kNeverOverwrite{"", "neverOverwrite", "0"};
inline constexpr SettingKey kBufferSize{"", "BufferSize", "0"};
inline constexpr SettingKey kSetTimestamp{"", "setTimestamp", "1"};
// The TLS check of FTPS servers (chain and host name), on unless 0, and a
// further certificate authority it trusts (neither in the dialog).
inline constexpr SettingKey kTlsVerify{"", "tlsverify", "1"};
inline constexpr SettingKey kCaFile{"", "tlscafile", ""};
inline constexpr SettingKey kProxy{"-proxy", "proxy", "0"};
inline constexpr SettingKey kProxyHost{"-proxy", "host", ""};
inline constexpr SettingKey kProxyPassword{"-proxy", "password", ""};
inline constexpr SettingKey kProxyPort{"-proxy", "port", ""};
inline constexpr SettingKey kProxyUser{"-proxy", "user", ""};
}  // namespace ftpkeys

// The FTP plug-in's settings as the task file holds them (passwords in the
// clear once read).
struct FtpSettings {
  std::string server;
  std::string port = "21";
  std::string user;
  std::string password;
  int protocol = 0;
  bool passive = true;
  bool strictHost = false;
  bool forceTls = false;
  bool enableCcc = false;
  std::string baseDir = "/";
  bool dynaName = false;
  bool createDirs = true;
  bool makeLower = true;
  int transferMode = 0;
  bool keepConnection = true;
  int keepAlive = 2;
  int retryConnect = 1;
  bool allowResume = false;
  bool useTempName = false;
  std::string tempPrefix;
  std::string tempSuffix;
  std::string tempAfterExt = ".partial";
  bool ftpDebug = false;
  bool deleteAfterUpload = false;
  bool moveAfterUpload = false;
  std::string moveTo;
  int timeout = 240;
  int retries = 5;
  bool neverOverwrite = false;
  int bufferSize = 0;
  bool setTimestamp = true;
  bool tlsVerify = true;
  std::string caFile;
  int proxy = 0;
  std::string proxyHost;
  std::string proxyPassword;
  std::string proxyPort;
  std::string proxyUser;
};

// Every key of the table; missing keys take their defaults.
FtpSettings loadFtpSettings(const SettingsSection& section);
// The keys of the settings dialog, in the order it has always written them:
// the password scrambled, CCC only with FTPS. The proxy's section is its
// own dialog's. False with the last error set.
bool writeFtpSettings(const SettingsSection& section, const FtpSettings& s);

// The proxy type the FTP component takes for a stored `proxy` value (the
// index of the dialog's list): 7, 8 and 9 become 100, 101 and 102.
int componentProxyType(int stored);

// A port text read as a decimal number; text that is no number gives 0.
int portNumber(const std::string& text);

}  // namespace zt

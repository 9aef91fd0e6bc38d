#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt::ftp {

// The FTP automation component the FTP plug-in drives: one connection to an
// FTP, FTPS or SFTP server, its properties, its methods and the events it
// reports. Made by createFtpComponent; owned by one FtpConnection, used on
// the thread that runs its events, except abort(), which any thread may call.
//
// Error codes (lastError()):
//   10050-10065, 11001, 11002  the Windows socket numbers of a failed or lost
//                              connection (refused, reset, timed out, ...)
//   40000 + reply              the server refused a command with that FTP reply
//   30009                      the operation was aborted (abort())
//   30021                      the local file could not be opened or read
//   30023                      a path or command holds CR, LF or NUL
//   30029                      the TLS or SSH session broke off (handshake, link)
//   30030                      the server's certificate was not accepted
//   30031                      the server's host key is unknown or has changed
//   31000 + libcurl code       any other failure

// A failure a method reports: its code (as lastError()) and text.
class ComponentError : public std::runtime_error {
 public:
  ComponentError(int code, const std::string& text) : std::runtime_error(text), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// The events the component reports while its methods run, on the calling
// thread. The receiver outlives the component or is taken away first.
class FtpComponentEvents {
 public:
  virtual ~FtpComponentEvents() = default;
  virtual void connected(int /*code*/, const std::string& /*text*/) {}
  virtual void disconnected() {}
  virtual void stateChanged() {}
  virtual void progress(int64_t /*position*/, int64_t /*total*/) {}
  virtual void text(const std::string& /*text*/) {}
  virtual void done(int /*code*/, const std::string& /*text*/) {}
  // A command and the server's final reply to it ("" for the greeting). A
  // password never reaches this: the command comes as "PASS ****".
  virtual void serverReply(const std::string& /*command*/, int /*code*/,
                           const std::string& /*text*/) {}
};

enum class Protocol : int {
  kFtp = 0,
  kSftp = 1,
  kFtpsControl = 2,
  kFtpsAll = 3,
  kFtpsImplicit = 4
};

// The proxy kinds the component knows; the FTP gateways (relay, site, open,
// user) have no form it can speak and make connect fail.
enum class ProxyType : int {
  kNone = 0,
  kSocks4 = 1,
  kSocks5 = 2,
  kHttp = 3,
  kRelay = 4,
  kSocks4a = 5,
  kFtpSite = 6,
  kFtpOpen = 100,
  kFtpUser = 101,
  kFtpOther = 102
};

// The properties, read when a connection is opened.
struct FtpProperties {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
  Protocol protocol = Protocol::kFtp;
  bool passive = true;
  // SFTP: the host key must be known already. Off: an unknown key is trusted
  // on first use and added; a changed one is refused either way.
  bool strictHost = false;
  // TLS: the certificate chain and the host name are checked.
  bool verifyTls = true;
  bool forceTls = false;
  int timeoutSeconds = 0;  // 0: a bounded default
  int bufferSize = 0;      // 0: libcurl's own
  int keepAliveSeconds = 0;
  bool resume = false;
  ProxyType proxyType = ProxyType::kNone;
  std::string proxyHost;
  int proxyPort = 0;
  std::string proxyUser;
  std::string proxyPassword;
  // Known SSH host keys (OpenSSH format); trust on first use adds to it.
  std::string knownHostsFile;
  // A further trusted certificate authority for TLS (empty: the system's).
  std::string caFile;
};

// One entry of a folder listing.
struct ListItem {
  std::string name;
  bool isDirectory = false;
};

class IFtpComponent {
 public:
  virtual ~IFtpComponent() = default;

  virtual FtpProperties& properties() = 0;
  virtual void setEvents(FtpComponentEvents* events) = 0;
  // 0 binary, 1 text.
  virtual int transferMode() const = 0;
  virtual void setTransferMode(int mode) = 0;

  // 0 not connected, 4 connected and idle, 6 busy.
  virtual int state() const = 0;
  virtual std::string stateText() const = 0;
  virtual std::string version() const = 0;
  virtual int lastError() const = 0;
  virtual std::string errorText(int code) const = 0;
  // The code of the server's final reply to the last command the last
  // method sent; 0 when none came (and over SFTP).
  virtual int lastReply() const = 0;
  // The keep-alive interval (properties().keepAliveSeconds), applied to the
  // connection open now as well as to those opened later; 0 for none.
  virtual void setKeepAlive(int seconds) = 0;

  // The methods throw ComponentError.
  virtual void connect() = 0;
  virtual void disconnect() = 0;
  // Sends the file open at `localFd` (read from its start; the caller keeps
  // the descriptor) as `remotePath`; `localPath` names it in messages.
  virtual void put(int localFd, const std::string& localPath, const std::string& remotePath) = 0;
  virtual void makeDirectory(const std::string& path) = 0;
  virtual void deleteFile(const std::string& path) = 0;
  virtual void rename(const std::string& newPath, const std::string& oldPath) = 0;
  // A command as the server reads it; a trailing CR LF is allowed.
  virtual void rawCommand(const std::string& command) = 0;
  // Clears the command channel after the TLS log-in (reopens the session so).
  virtual void clearCommandChannel() = 0;
  // 0 when the directory can be entered.
  virtual int checkDirectory(const std::string& path) = 0;
  virtual void setTimes(const std::string& path, std::time_t accessed, std::time_t modified) = 0;
  // Fails when the file does not exist.
  virtual int64_t size(const std::string& path) = 0;
  // The names (without their folder) of what the folder `path` holds.
  virtual std::vector<std::string> listNames(const std::string& path) = 0;
  // What the folder `path` holds, with the kind of each entry, from the
  // server's long listing ("." and ".." as the server lists them).
  virtual std::vector<ListItem> listDirectory(const std::string& path) = 0;
  // The folder the log-in started in ("/" when the server named none);
  // valid once connected.
  virtual std::string currentDirectory() const = 0;
  // Ends the running operation and fails every later one (with 30009): an
  // abort that comes between two operations must not be lost. Any thread.
  virtual void abort() = 0;
};

// A new component; null with `error` set when none can be made.
std::unique_ptr<IFtpComponent> createFtpComponent(std::string& error);

// Whether `text` holds a byte that would end an FTP command early.
bool holdsLineBreak(const std::string& text);

}  // namespace zt::ftp

#pragma once

#include <map>
#include <memory>
#include <string>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::test {

// A real FTP, explicit FTPS (with CCC) or implicit FTPS server
// (tests/peers/ftp_peer.py on pyftpdlib) on a free port of 127.0.0.1 for as
// long as the object lives. A server that does not come up fails the test.
// One thread.
class FtpPeer {
 public:
  enum class Security { kNone, kExplicitTls, kImplicitTls };
  explicit FtpPeer(Security security = Security::kNone, const std::string& user = "uploader",
                   const std::string& password = "s3cr3t pw");
  ~FtpPeer();
  FtpPeer(const FtpPeer&) = delete;
  FtpPeer& operator=(const FtpPeer&) = delete;

  int port() const { return port_; }
  // The served folder; "/x" on the server is root() + "/x".
  std::string root() const { return dir_.file("root"); }
  std::string certificate() const { return dir_.file("peer.crt"); }
  // Every command received so far, one a line.
  std::string commands() const;
  // The next `command` gets `action` ("425", "drop"), once.
  void addFault(const std::string& command, const std::string& action);
  // Faults not used yet are dropped.
  void clearFaults();
  // For the "hold" action: whether the peer holds a command now (waiting up
  // to `ms`), and the release of it.
  bool holding(int ms) const;
  void release();

 private:
  TempDir dir_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

// vsftpd as FTP, explicit or implicit FTPS server (tests/peers/vsftpd_peer.py)
// on a free port of 127.0.0.1, configured as Debian ships it where it
// matters: files stored as they come over the wire, TLS data connections bound
// to the command channel's session. Anonymous log-in ("anonymous", any
// password); "/up" takes uploads. Needs root and the vsftpd package; a server
// that does not come up fails the test.
class VsftpdPeer {
 public:
  explicit VsftpdPeer(FtpPeer::Security security = FtpPeer::Security::kNone);
  ~VsftpdPeer();
  VsftpdPeer(const VsftpdPeer&) = delete;
  VsftpdPeer& operator=(const VsftpdPeer&) = delete;

  int port() const { return port_; }
  // "/x" on the server is root() + "/x".
  std::string root() const { return dir_.file("root"); }
  std::string certificate() const { return dir_.file("peer.crt"); }
  // Every command vsftpd read so far, one a line.
  std::string commands() const;
  // The task keys of an upload to it below "/up" (see ftpTaskKeys).
  std::map<std::string, std::string> taskKeys(
      const std::map<std::string, std::string>& extra = {}) const;

 private:
  TempDir dir_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

// A real SFTP server (tests/peers/sftp_peer.py on paramiko) with its own host
// key, on a free port of 127.0.0.1. restart() starts it again on the same
// port, with a new host key when asked.
class SftpPeer {
 public:
  explicit SftpPeer(const std::string& user = "uploader",
                    const std::string& password = "s3cr3t pw");
  ~SftpPeer();
  SftpPeer(const SftpPeer&) = delete;
  SftpPeer& operator=(const SftpPeer&) = delete;

  int port() const { return port_; }
  // The served folder, "/" on the server.
  std::string root() const { return dir_.file("root"); }
  std::string commands() const;
  void restart(bool newHostKey);

 private:
  void start();
  TempDir dir_;
  std::string user_;
  std::string password_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

// An HTTP proxy that tunnels (CONNECT) for `user` with `password` only
// (tests/peers/http_proxy_peer.py), on a free port of 127.0.0.1.
class HttpProxyPeer {
 public:
  HttpProxyPeer(const std::string& user, const std::string& password);
  ~HttpProxyPeer();
  HttpProxyPeer(const HttpProxyPeer&) = delete;
  HttpProxyPeer& operator=(const HttpProxyPeer&) = delete;

  int port() const { return port_; }
  // The request lines it took, one a line.
  std::string requests() const;

 private:
  TempDir dir_;
  std::unique_ptr<PipedChild> child_;
  int port_ = 0;
};

// How often `part` stands in `text` (overlaps counted).
size_t occurrences(const std::string& text, const std::string& part);

// The task keys of an upload as the peers' user to `port` of 127.0.0.1 below
// "/up", with FTP logging on; `extra` adds or replaces keys.
std::map<std::string, std::string> ftpTaskKeys(
    int port, const std::map<std::string, std::string>& extra = {});

}  // namespace zt::test

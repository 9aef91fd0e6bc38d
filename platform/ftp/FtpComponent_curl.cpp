#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/curl/CurlEasy.h"
#include "platform/ftp/FtpComponent.h"

namespace zt::ftp {

bool holdsLineBreak(const std::string& text) {
  return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

namespace {

using net::CurlHandle;
using net::CurlList;

constexpr int kAborted = 30009;
constexpr int kLocalFile = 30021;
constexpr int kBadText = 30023;
constexpr int kSessionLost = 30029;
constexpr int kCertificate = 30030;
constexpr int kHostKey = 30031;
constexpr int kDefaultTimeoutSeconds = 60;

// The upload's source. In text mode libcurl turns every LF into CR LF (and
// sends TYPE A); a CR LF the file already holds goes to it as a bare LF, so
// that each line end goes out as one CR LF and never as CR CR LF.
struct Upload {
  FILE* file = nullptr;
  bool text = false;
  // A CR read but not given yet: dropped when an LF follows it.
  bool heldCr = false;
  bool failed = false;
};

size_t readUpload(char* buffer, size_t size, size_t count, void* data) {
  auto* u = static_cast<Upload*>(data);
  const size_t room = size * count;
  if (!u->text) {
    const size_t n = std::fread(buffer, 1, room, u->file);
    if (n == 0 && std::ferror(u->file)) {
      u->failed = true;
      return CURL_READFUNC_ABORT;
    }
    return n;
  }
  size_t out = 0;
  while (out < room) {
    const int c = std::fgetc(u->file);
    if (c == EOF) {
      if (u->heldCr) {
        buffer[out++] = '\r';
        u->heldCr = false;
      }
      break;
    }
    if (u->heldCr && c != '\n') {
      buffer[out++] = '\r';
      u->heldCr = false;
      // The byte read waits for the next call when the buffer is full now.
      if (out == room) {
        std::ungetc(c, u->file);
        break;
      }
    }
    u->heldCr = false;
    if (c == '\r') {
      u->heldCr = true;
    } else {
      buffer[out++] = static_cast<char>(c);
    }
  }
  if (out == 0 && std::ferror(u->file)) {
    u->failed = true;
    return CURL_READFUNC_ABORT;
  }
  return out;
}

int seekUpload(void* data, curl_off_t offset, int origin) {
  auto* u = static_cast<Upload*>(data);
  if (u->text) return CURL_SEEKFUNC_CANTSEEK;
  return fseeko(u->file, offset, origin) == 0 ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

size_t discardBody(char*, size_t size, size_t count, void*) { return size * count; }
size_t appendBody(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// An SFTP quote argument: quoted, with its quotes and backslashes escaped.
std::string sftpQuoted(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

bool isConnectionFailure(CURLcode r) {
  switch (r) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_FTP_ACCEPT_TIMEOUT:
    case CURLE_FTP_ACCEPT_FAILED:
    case CURLE_FTP_CANT_GET_HOST:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSH:
      return true;
    default:
      return false;
  }
}

// The fields of `line` split at blanks: the first `count` in `fields`, and
// whatever follows them (its own blanks kept) in `rest`.
bool splitFields(const std::string& line, size_t count, std::vector<std::string>& fields,
                 std::string& rest) {
  size_t at = 0;
  fields.clear();
  while (fields.size() < count) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at == line.size()) return false;
    const size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos) return false;
    fields.push_back(line.substr(at, end - at));
    at = end;
  }
  while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
  rest = line.substr(at);
  return !rest.empty();
}

// One line of a long folder listing: the Unix form ("drwxr-xr-x 2 owner
// group 4096 Dec 17 12:00 name") or the DOS form ("12-17-26 12:00PM <DIR>
// name"). False for anything else ("total 8").
bool parseListLine(const std::string& line, ListItem& item) {
  std::vector<std::string> fields;
  std::string rest;
  if (line.size() > 10 && std::strchr("-dlbcps", line[0]) && splitFields(line, 8, fields, rest)) {
    item.isDirectory = line[0] == 'd';
    // A link is listed with its target.
    if (line[0] == 'l') rest = rest.substr(0, rest.find(" -> "));
    item.name = rest;
    return true;
  }
  if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0])) &&
      splitFields(line, 3, fields, rest) && fields[0].find_first_of("-/") != std::string::npos) {
    item.isDirectory = fields[2] == "<DIR>";
    item.name = rest;
    return true;
  }
  return false;
}

class CurlFtpComponent final : public IFtpComponent {
 public:
  FtpProperties& properties() override { return props_; }
  void setEvents(FtpComponentEvents* events) override { events_ = events; }
  int transferMode() const override { return textMode_ ? 1 : 0; }
  void setTransferMode(int mode) override { textMode_ = (mode == 1); }

  int state() const override { return busy_ ? 6 : (connected_ ? 4 : 0); }
  std::string stateText() const override {
    switch (state()) {
      case 4:
        return "Connected";
      case 6:
        return "Busy";
      default:
        return "Disconnected";
    }
  }
  std::string version() const override {
    return std::string("3.0 (") + curl_version_info(CURLVERSION_NOW)->version + ")";
  }
  int lastError() const override { return lastError_; }
  int lastReply() const override { return replies_.empty() ? 0 : replies_.back().second; }
  void setKeepAlive(int seconds) override {
    props_.keepAliveSeconds = seconds;
    // The option of the handle only reaches sockets opened after it.
    if (seconds > 0 && connected_ && lastSocket_ != CURL_SOCKET_BAD) {
      const int on = 1;
      ::setsockopt(lastSocket_, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
      ::setsockopt(lastSocket_, IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
      ::setsockopt(lastSocket_, IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
    }
  }
  std::string errorText(int code) const override {
    if (code == lastError_ && !lastText_.empty()) return lastText_;
    if (code == 0) return "No error";
    if (code == kAborted) return "Operation aborted";
    if (code == kLocalFile) return "Local file could not be read";
    if (code == kBadText) return "Path or command holds a line break";
    if (code == kSessionLost) return "Secure session broke off";
    if (code == kCertificate) return "Server certificate not accepted";
    if (code == kHostKey) return "Server host key not accepted";
    if (code > 40000 && code < 41000) return "Server replied " + std::to_string(code - 40000);
    if (code > 31000 && code < 32000)
      return curl_easy_strerror(static_cast<CURLcode>(code - 31000));
    return "Socket error " + std::to_string(code);
  }

  void connect() override {
    if (props_.protocol != Protocol::kSftp && isGatewayProxy())
      fail(31000 + CURLE_UNSUPPORTED_PROTOCOL, "FTP gateway proxies are not supported");
    closeHandles();
    connected_ = false;
    mfmtUnknown_ = false;
    Request rq(*this, baseUrl() + "/");
    if (props_.protocol == Protocol::kSftp) {
      // A listing of the start folder logs in and checks the host key.
      curl_easy_setopt(rq.c, CURLOPT_URL, (baseUrl() + "/~/").c_str());
      curl_easy_setopt(rq.c, CURLOPT_DIRLISTONLY, 1L);
      curl_easy_setopt(rq.c, CURLOPT_WRITEFUNCTION, &discardBody);
    } else {
      curl_easy_setopt(rq.c, CURLOPT_NOBODY, 1L);
    }
    const CURLcode r = rq.perform();
    if (r != CURLE_OK) {
      const int code = classify(r);
      if (events_) events_->connected(code, lastText_);
      throw ComponentError(code, lastText_);
    }
    connected_ = true;
    char* entry = nullptr;
    curl_easy_getinfo(rq.c, CURLINFO_FTP_ENTRY_PATH, &entry);
    entryPath_ = entry && *entry ? entry : "/";
    if (events_) {
      events_->connected(0, "");
      events_->stateChanged();
    }
  }

  void disconnect() override {
    // The handles' cleanup sends QUIT on an open FTP connection.
    const bool was = connected_;
    closeHandles();
    connected_ = false;
    if (was && events_) {
      events_->disconnected();
      events_->stateChanged();
    }
  }

  void put(int localFd, const std::string& localPath, const std::string& remotePath) override {
    checkText(remotePath);
    const net::UploadStream file = net::uploadStream(localFd);
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0 || S_ISDIR(st.st_mode))
      fail(kLocalFile, "Cannot open " + localPath + ": " + std::strerror(errno));
    Upload up;
    up.file = file.get();
    up.text = textMode_ && props_.protocol != Protocol::kSftp;
    Request rq(*this, url(remotePath));
    curl_easy_setopt(rq.c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(rq.c, CURLOPT_READFUNCTION, &readUpload);
    curl_easy_setopt(rq.c, CURLOPT_READDATA, &up);
    curl_easy_setopt(rq.c, CURLOPT_SEEKFUNCTION, &seekUpload);
    curl_easy_setopt(rq.c, CURLOPT_SEEKDATA, &up);
    if (!up.text)
      curl_easy_setopt(rq.c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
    if (up.text) curl_easy_setopt(rq.c, CURLOPT_TRANSFERTEXT, 1L);
    if (props_.resume && !up.text)
      curl_easy_setopt(rq.c, CURLOPT_RESUME_FROM_LARGE, curl_off_t{-1});
    if (props_.bufferSize > 0)
      curl_easy_setopt(rq.c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(props_.bufferSize));
    ownControlConnection(rq.c);
    const CURLcode r = rq.perform();
    if (up.failed) fail(kLocalFile, "Cannot read " + localPath);
    finish(r);
  }

  void makeDirectory(const std::string& path) override {
    quote(sftp() ? "mkdir " + sftpQuoted(path) : "MKD " + path, path);
  }
  void deleteFile(const std::string& path) override {
    quote(sftp() ? "rm " + sftpQuoted(path) : "DELE " + path, path);
  }
  void rename(const std::string& newPath, const std::string& oldPath) override {
    checkText(newPath);
    if (sftp()) {
      quote("rename " + sftpQuoted(oldPath) + " " + sftpQuoted(newPath), oldPath);
    } else {
      checkText(oldPath);
      CurlList list;
      list.append("RNFR " + oldPath);
      list.append("RNTO " + newPath);
      runQuote(list);
    }
  }
  void rawCommand(const std::string& command) override {
    std::string line = command;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    checkText(line);
    if (!sftp() && (line == "QUIT" || line.rfind("QUIT ", 0) == 0)) {
      disconnect();
      return;
    }
    CurlList list;
    list.append(line);
    runQuote(list);
  }
  void clearCommandChannel() override {
    if (props_.protocol < Protocol::kFtpsControl) return;
    ccc_ = true;
    if (connected_) connect();
  }
  int checkDirectory(const std::string& path) override {
    checkText(path);
    std::string dir = path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    Request rq(*this, url(dir));
    if (sftp()) {
      curl_easy_setopt(rq.c, CURLOPT_DIRLISTONLY, 1L);
      curl_easy_setopt(rq.c, CURLOPT_WRITEFUNCTION, &discardBody);
    } else {
      curl_easy_setopt(rq.c, CURLOPT_NOBODY, 1L);
    }
    const CURLcode r = rq.perform();
    if (r == CURLE_REMOTE_ACCESS_DENIED || r == CURLE_REMOTE_FILE_NOT_FOUND) {
      classify(r);
      return 1;
    }
    finish(r);
    return 0;
  }
  void setTimes(const std::string& path, std::time_t accessed, std::time_t modified) override {
    auto stamp = [](std::time_t t, const char* format) {
      std::tm tm{};
      gmtime_r(&t, &tm);
      char out[64];
      std::strftime(out, sizeof out, format, &tm);
      return std::string(out);
    };
    if (sftp()) {
      CurlList list;
      list.append("atime " + sftpQuoted(stamp(accessed, "%a, %d %b %Y %H:%M:%S GMT")) + " " +
                  sftpQuoted(path));
      list.append("mtime " + sftpQuoted(stamp(modified, "%a, %d %b %Y %H:%M:%S GMT")) + " " +
                  sftpQuoted(path));
      checkText(path);
      runQuote(list);
    } else {
      const std::string when = stamp(modified, "%Y%m%d%H%M%S");
      if (!mfmtUnknown_) {
        try {
          quote("MFMT " + when + " " + path, path);
          return;
        } catch (const ComponentError& e) {
          // Servers without MFMT (vsftpd) set the time with MDTM and two
          // arguments; one that breaks the link is not asked again. A server
          // that does not know the command is not asked it again on this
          // connection.
          if (e.code() < 40000) throw;
          if (e.code() == 40500 || e.code() == 40502) mfmtUnknown_ = true;
        }
      }
      quote("MDTM " + when + " " + path, path);
    }
  }
  int64_t size(const std::string& path) override {
    checkText(path);
    Request rq(*this, url(path));
    curl_easy_setopt(rq.c, CURLOPT_NOBODY, 1L);
    finish(rq.perform());
    curl_off_t length = -1;
    curl_easy_getinfo(rq.c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length < 0) fail(40550, "No such file: " + path);
    return length;
  }
  std::vector<std::string> listNames(const std::string& path) override {
    checkText(path);
    std::string dir = path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    Request rq(*this, url(dir));
    std::string body;
    curl_easy_setopt(rq.c, CURLOPT_DIRLISTONLY, 1L);
    curl_easy_setopt(rq.c, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(rq.c, CURLOPT_WRITEDATA, &body);
    ownControlConnection(rq.c);
    finish(rq.perform());
    std::vector<std::string> names;
    size_t at = 0;
    while (at < body.size()) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      std::string name = body.substr(at, end - at);
      at = end + 1;
      if (!name.empty() && name.back() == '\r') name.pop_back();
      // Some servers name each entry with the folder in front.
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) name.erase(0, slash + 1);
      if (!name.empty() && name != "." && name != "..") names.push_back(name);
    }
    return names;
  }
  std::vector<ListItem> listDirectory(const std::string& path) override {
    checkText(path);
    std::string dir = path;
    if (dir.empty() || dir.back() != '/') dir += '/';
    Request rq(*this, url(dir));
    std::string body;
    curl_easy_setopt(rq.c, CURLOPT_WRITEFUNCTION, &appendBody);
    curl_easy_setopt(rq.c, CURLOPT_WRITEDATA, &body);
    ownControlConnection(rq.c);
    finish(rq.perform());
    std::vector<ListItem> items;
    size_t at = 0;
    while (at < body.size()) {
      size_t end = body.find('\n', at);
      if (end == std::string::npos) end = body.size();
      std::string line = body.substr(at, end - at);
      at = end + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ListItem item;
      if (parseListLine(line, item)) items.push_back(item);
    }
    return items;
  }
  std::string currentDirectory() const override { return entryPath_; }
  void abort() override { abort_.store(true); }

 private:
  // One operation on the kept handle: options set afresh (the connection
  // stays), busy while it runs.
  struct Request {
    Request(CurlFtpComponent& owner, const std::string& target) : self(owner) {
      self.replies_.clear();
      if (!self.curl_) self.curl_ = net::newCurlHandle();
      if (!self.curl_) self.fail(31000 + CURLE_FAILED_INIT, "libcurl cannot make a handle");
      c = self.curl_.get();
      curl_easy_reset(c);
      self.setCommonOptions(c, target);
    }
    CURLcode perform() {
      self.busy_ = true;
      self.errorBuffer_[0] = '\0';
      const CURLcode r = self.drive(c);
      self.busy_ = false;
      return r;
    }
    CurlFtpComponent& self;
    CURL* c = nullptr;
  };

  bool sftp() const { return props_.protocol == Protocol::kSftp; }

  // Runs the transfer of `c` to its end on the component's own multi
  // handle, whose cache keeps the connection from one operation to the next.
  // libcurl 7.88's own loop (curl_easy_perform) waits up to a second where a
  // transfer waits on no socket, as an FTP transfer on a kept connection does
  // after a quick answer to EPSV, before it opens the data connection; here
  // such a transfer is driven on at once.
  CURLcode drive(CURL* c) {
    if (!multi_) multi_.reset(curl_multi_init());
    if (!multi_ || curl_multi_add_handle(multi_.get(), c) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
    CURLM* m = multi_.get();
    CURLcode result = CURLE_OK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(m, &running) != CURLM_OK) {
        result = CURLE_OUT_OF_MEMORY;
        break;
      }
      bool finished = running == 0;
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) {
          result = msg->data.result;
          finished = true;
        }
      }
      if (finished) break;
      long timeout = -1;
      curl_multi_timeout(m, &timeout);
      fd_set readable, writable, failed;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      int highest = -1;
      curl_multi_fdset(m, &readable, &writable, &failed, &highest);
      // With no socket to wait on, the transfer has work to do now.
      int wait = timeout < 0 || timeout > 1000 ? 1000 : static_cast<int>(timeout);
      if (highest < 0 && wait > 1) wait = 1;
      curl_multi_poll(m, nullptr, 0, wait, nullptr);
    }
    // The command connection, while the cache still holds it.
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK) lastSocket_ = socket;
    curl_multi_remove_handle(m, c);
    return result;
  }

  // Closes the connections (an FTP one with QUIT) and the handles.
  void closeHandles() {
    curl_.reset();
    multi_.reset();
    lastSocket_ = CURL_SOCKET_BAD;
  }

  // A transfer over a protected data connection gets a command connection
  // of its own, closed after it. Servers that insist that the data
  // connection resume the command channel's TLS session (vsftpd's
  // require_ssl_reuse) hand out TLS 1.3 tickets that serve once: a second
  // transfer on a kept connection offers one used up, unless the client
  // happened to read the one the previous data connection brought, and is
  // refused with 522. A new command connection brings fresh tickets first.
  void ownControlConnection(CURL* c) const {
    if (props_.protocol != Protocol::kFtpsAll && props_.protocol != Protocol::kFtpsImplicit) return;
    curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  }
  bool isGatewayProxy() const {
    switch (props_.proxyType) {
      case ProxyType::kNone:
      case ProxyType::kSocks4:
      case ProxyType::kSocks5:
      case ProxyType::kHttp:
      case ProxyType::kSocks4a:
        return false;
      default:
        return true;
    }
  }

  std::string baseUrl() const {
    const char* scheme = "ftp";
    if (props_.protocol == Protocol::kSftp) scheme = "sftp";
    if (props_.protocol == Protocol::kFtpsImplicit) scheme = "ftps";
    std::string host = props_.host;
    if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
    return std::string(scheme) + "://" + host + ":" + std::to_string(props_.port);
  }
  std::string url(const std::string& path) const {
    CURL* c = curl_ ? curl_.get() : nullptr;
    CurlHandle tmp;
    if (!c) {
      tmp = net::newCurlHandle();
      c = tmp.get();
    }
    // An absolute path keeps its leading "/" (the URL's "//"); a relative
    // one is below the log-in folder.
    if (!path.empty() && path.front() == '/')
      return baseUrl() + "/" + net::escapePathLevels(c, path);
    return baseUrl() + (sftp() ? "/~/" : "/") + net::escapePathLevels(c, path);
  }

  void setCommonOptions(CURL* c, const std::string& target) {
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_URL, target.c_str());
    curl_easy_setopt(c, CURLOPT_USERNAME, props_.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, props_.password.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer_);
    const long timeout = props_.timeoutSeconds > 0 ? props_.timeoutSeconds : kDefaultTimeoutSeconds;
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout);
    // A transfer that stalls for the time-out counts as lost.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &CurlFtpComponent::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &CurlFtpComponent::onDebug);
    curl_easy_setopt(c, CURLOPT_DEBUGDATA, this);
    if (props_.keepAliveSeconds > 0) {
      // Idle connections are kept open by TCP keep-alive probes.
      curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
      curl_easy_setopt(c, CURLOPT_TCP_KEEPIDLE, static_cast<long>(props_.keepAliveSeconds));
      curl_easy_setopt(c, CURLOPT_TCP_KEEPINTVL, static_cast<long>(props_.keepAliveSeconds));
    }
    if (!props_.passive) curl_easy_setopt(c, CURLOPT_FTPPORT, "-");
    switch (props_.protocol) {
      case Protocol::kFtpsControl:
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_CONTROL));
        break;
      case Protocol::kFtpsAll:
      case Protocol::kFtpsImplicit:
        curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
        break;
      default:
        break;
    }
    if (props_.forceTls)
      curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    if (ccc_) curl_easy_setopt(c, CURLOPT_FTP_SSL_CCC, static_cast<long>(CURLFTPSSL_CCC_ACTIVE));
    net::setTlsVerification(c, props_.verifyTls, props_.caFile);
    if (sftp()) {
      curl_easy_setopt(c, CURLOPT_SSH_AUTH_TYPES,
                       static_cast<long>(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
      if (!props_.knownHostsFile.empty()) {
        // libssh2 cannot add to a file that is not there.
        if (FILE* f = std::fopen(props_.knownHostsFile.c_str(), "a")) std::fclose(f);
        curl_easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, props_.knownHostsFile.c_str());
      }
      curl_easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, &CurlFtpComponent::onHostKey);
      curl_easy_setopt(c, CURLOPT_SSH_KEYDATA, this);
    }
    if (props_.proxyType != ProxyType::kNone && !isGatewayProxy()) {
      long type = CURLPROXY_HTTP;
      if (props_.proxyType == ProxyType::kSocks4) type = CURLPROXY_SOCKS4;
      if (props_.proxyType == ProxyType::kSocks5) type = CURLPROXY_SOCKS5_HOSTNAME;
      if (props_.proxyType == ProxyType::kSocks4a) type = CURLPROXY_SOCKS4A;
      curl_easy_setopt(c, CURLOPT_PROXY, props_.proxyHost.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(props_.proxyPort));
      curl_easy_setopt(c, CURLOPT_PROXYTYPE, type);
      if (type == CURLPROXY_HTTP) curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
      if (!props_.proxyUser.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, props_.proxyUser.c_str());
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, props_.proxyPassword.c_str());
      }
    }
    hostKeyRefused_ = false;
  }

  static int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* self = static_cast<CurlFtpComponent*>(data);
    if (self->abort_.load()) return 1;
    if (self->events_ && ultotal > 0 && ulnow != self->lastProgress_) {
      self->lastProgress_ = ulnow;
      self->events_->progress(ulnow, ultotal);
    }
    return 0;
  }

  static int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    // The data itself is never looked at (nor copied).
    if (type != CURLINFO_HEADER_OUT && type != CURLINFO_HEADER_IN && type != CURLINFO_TEXT)
      return 0;
    auto* self = static_cast<CurlFtpComponent*>(user);
    std::string text(data, size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (type == CURLINFO_HEADER_OUT) {
      // An FTP command is one line; what an HTTP proxy is asked comes as a
      // whole request, its Proxy-Authorization line with the proxy's
      // password among the rest.
      text = text.substr(0, text.find_first_of("\r\n"));
      // Passwords never leave the component in a trace.
      if (text.rfind("PASS", 0) == 0 || text.rfind("ACCT", 0) == 0)
        text = text.substr(0, 4) + " ****";
      self->lastCommand_ = text;
    } else if (type == CURLINFO_TEXT && text.rfind("Connected to", 0) == 0) {
      // A new connection: what comes first is the greeting.
      self->lastCommand_.clear();
    } else if (type == CURLINFO_HEADER_IN) {
      // The final line of a reply is "NNN text"; "NNN-" lines go before it.
      if (text.size() >= 3 && std::isdigit(static_cast<unsigned char>(text[0])) &&
          (text.size() == 3 || text[3] == ' ')) {
        const int code = std::atoi(text.substr(0, 3).c_str());
        self->replies_.emplace_back(self->lastCommand_, code);
        if (self->events_)
          self->events_->serverReply(self->lastCommand_, code,
                                     text.size() > 4 ? text.substr(4) : std::string());
      }
    }
    return 0;
  }

  static int onHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match,
                       void* data) {
    auto* self = static_cast<CurlFtpComponent*>(data);
    if (match == CURLKHMATCH_OK) return CURLKHSTAT_FINE;
    if (match == CURLKHMATCH_MISSING && !self->props_.strictHost)
      return CURLKHSTAT_FINE_ADD_TO_FILE;
    self->hostKeyRefused_ = true;
    self->hostKeyChanged_ = (match == CURLKHMATCH_MISMATCH);
    return CURLKHSTAT_REJECT;
  }

  void checkText(const std::string& text) {
    if (holdsLineBreak(text)) fail(kBadText, "Path or command holds a line break");
  }

  // Quote commands on the base folder, without a transfer.
  void quote(const std::string& command, const std::string& path) {
    checkText(path);
    CurlList list;
    list.append(command);
    runQuote(list);
  }
  void runQuote(const CurlList& list) {
    // An absolute folder without CWD: the commands go to the folder the
    // server is in, and libcurl goes on knowing where that is, so that the
    // next transfer into the folder last entered sends no CWD again.
    Request rq(*this, baseUrl() + (sftp() ? "/~/" : "//"));
    if (!sftp())
      curl_easy_setopt(rq.c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
    // libcurl closes the connection after a refused quote command; with "*"
    // it goes on, and the replies tell the refusal instead.
    CurlList marked;
    std::vector<std::string> commands;
    for (curl_slist* l = list.get(); l; l = l->next) {
      commands.emplace_back(l->data);
      marked.append(sftp() ? l->data : std::string("*") + l->data);
    }
    curl_easy_setopt(rq.c, CURLOPT_QUOTE, marked.get());
    curl_easy_setopt(rq.c, CURLOPT_NOBODY, 1L);
    const CURLcode r = rq.perform();
    if (r == CURLE_OK && !sftp()) {
      for (const std::string& command : commands) {
        int code = 0;
        for (const auto& [sent, reply] : replies_)
          if (sent == command) code = reply;
        if (code >= 400) {
          lastError_ = 40000 + code;
          lastText_ = "The server refused " + command.substr(0, command.find(' ')) + " with " +
                      std::to_string(code);
          if (events_) events_->done(lastError_, lastText_);
          throw ComponentError(lastError_, lastText_);
        }
      }
    }
    finish(r);
  }

  void finish(CURLcode r) {
    if (r == CURLE_OK) {
      lastError_ = 0;
      lastText_.clear();
      if (!connected_) {
        connected_ = true;
        if (events_) events_->stateChanged();
      }
      if (events_) events_->done(0, "");
      return;
    }
    const int code = classify(r);
    if (events_) events_->done(code, lastText_);
    throw ComponentError(code, lastText_);
  }

  [[noreturn]] void fail(int code, const std::string& text) {
    lastError_ = code;
    lastText_ = text;
    if (events_) events_->done(code, text);
    throw ComponentError(code, text);
  }

  // Sets lastError_ and lastText_ for a failed perform; a lost connection
  // leaves the component disconnected.
  int classify(CURLcode r) {
    CURL* c = curl_.get();
    long reply = 0;
    long osErrno = 0;
    if (c) {
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
    }
    lastText_ = net::curlErrorText(r, errorBuffer_);
    int code = 31000 + r;
    if (r == CURLE_ABORTED_BY_CALLBACK) {
      code = kAborted;
      lastText_ = "Operation aborted";
    } else if (hostKeyRefused_) {
      code = kHostKey;
      lastText_ = hostKeyChanged_ ? "The server's host key has changed"
                                  : "The server's host key is unknown";
    } else if (r == CURLE_PEER_FAILED_VERIFICATION || r == CURLE_SSL_CACERT_BADFILE) {
      code = kCertificate;
    } else if (r == CURLE_COULDNT_RESOLVE_HOST || r == CURLE_COULDNT_RESOLVE_PROXY) {
      code = 11001;
    } else if (r == CURLE_OPERATION_TIMEDOUT) {
      code = 10060;
    } else if (isConnectionFailure(r) && net::socketErrorCode(static_cast<int>(osErrno)) != 0) {
      code = net::socketErrorCode(static_cast<int>(osErrno));
    } else if (r == CURLE_COULDNT_CONNECT) {
      code = 10061;
    } else if (r == CURLE_SSL_CONNECT_ERROR || r == CURLE_SSH) {
      code = kSessionLost;
    } else if (!sftp() && reply >= 400 && reply < 1000) {
      code = 40000 + static_cast<int>(reply);
    } else if (isConnectionFailure(r)) {
      code = 10054;
    }
    if (code < 20000 || code == kSessionLost) {
      connected_ = false;
      closeHandles();
    }
    lastError_ = code;
    return code;
  }

  struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
  };

  FtpProperties props_;
  FtpComponentEvents* events_ = nullptr;
  CurlHandle curl_;
  // Declared after the easy handle, so that it goes first: its cleanup
  // closes the connections it keeps.
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  // The command connection's socket after the last operation.
  curl_socket_t lastSocket_ = CURL_SOCKET_BAD;
  char errorBuffer_[CURL_ERROR_SIZE] = {};
  std::atomic<bool> abort_{false};
  bool connected_ = false;
  bool busy_ = false;
  bool textMode_ = false;
  bool ccc_ = false;
  bool hostKeyRefused_ = false;
  bool hostKeyChanged_ = false;
  // The server answered MFMT as a command it does not know.
  bool mfmtUnknown_ = false;
  curl_off_t lastProgress_ = -1;
  int lastError_ = 0;
  std::string lastText_;
  std::string lastCommand_;
  // Where the log-in started, as the server named it.
  std::string entryPath_ = "/";
  // The final replies of the running request, with the commands they answer.
  std::vector<std::pair<std::string, int>> replies_;
};

}  // namespace

std::unique_ptr<IFtpComponent> createFtpComponent(std::string& error) {
  net::curlGlobalInit();
  if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL)) {
    error = "libcurl has no TLS support";
    return nullptr;
  }
  return std::make_unique<CurlFtpComponent>();
}

}  // namespace zt::ftp

// What an FTP or SMTP server answers: a server on loopback sends the input
// as its whole side of the dialogue (the first byte picks FTP or SMTP) and
// closes; the client logs in and uploads or sends one message.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ftp/FtpComponent.h"
#include "platform/mail/SmtpSession.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Accepts one connection within 2 s and closes the listener (any further
// connection, a data connection too, is refused at once), sends `reply`,
// ends its sending side and reads until the client closes or 2 s pass.
void serveOnce(int listener, std::string reply) {
  pollfd p{listener, POLLIN, 0};
  const int s = poll(&p, 1, 2000) == 1 ? accept(listener, nullptr, nullptr) : -1;
  close(listener);
  if (s < 0) return;
  for (size_t sent = 0; sent < reply.size();) {
    const ssize_t n = send(s, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(s, SHUT_WR);
  char buffer[4096];
  for (pollfd q{s, POLLIN, 0}; poll(&q, 1, 2000) == 1;) {
    if (recv(s, buffer, sizeof buffer, 0) <= 0) break;
  }
  close(s);
}

int listenLoopback(int& port) {
  const int l = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 4) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    abort();
  }
  port = ntohs(a.sin_port);
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 4096) return 0;
  const bool smtp = data[0] & 1;
  const std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::string local = zt::fuzz::writeScratch("upload.txt", "line one\nline two\n");
  int port = 0;
  const int listener = listenLoopback(port);
  std::thread server(serveOnce, listener, reply);
  if (smtp) {
    zt::mail::ServerSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.user = "user";
    s.password = "secret";
    s.connectTimeoutSeconds = 2;
    s.responseTimeoutSeconds = 2;
    zt::mail::SmtpSession session(s);
    if (session.open().ok) {
      (void)session.send("<a@b.example>", {"<c@d.example>", "<e@f.example>"},
                         "Subject: x\r\n\r\nbody\r\n");
    }
  } else {
    std::string error;
    auto ftp = zt::ftp::createFtpComponent(error);
    if (!ftp) abort();
    auto& p = ftp->properties();
    p.host = "127.0.0.1";
    p.port = port;
    p.user = "user";
    p.password = "secret";
    p.timeoutSeconds = 2;
    try {
      ftp->connect();
      ftp->makeDirectory("/in/sub");
      ftp->setTransferMode(1);
      const int fd = open(local.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) abort();
      try {
        ftp->put(fd, local, "/in/sub/upload.txt");
      } catch (...) {
        close(fd);
        throw;
      }
      close(fd);
      (void)ftp->size("/in/sub/upload.txt");
    } catch (const zt::ftp::ComponentError&) {
    }
    (void)ftp->errorText(ftp->lastError());
  }
  server.join();
  return 0;
}

#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <thread>

namespace zt::test {

// A small HTTP/1.0 server on a free loopback port, one connection at a time, for
// the download paths: whole answers, a peer that never answers, and one that
// never stops sending.
class LoopbackHttpServer {
 public:
  // kWhole sends the head and body and closes. kStall reads and never answers. kEndless sends the
  // head, then 16 KiB chunks of 'x' until sending fails or the server stops.
  enum class Mode { kWhole, kStall, kEndless };
  struct Route {
    std::string head;  // status line and headers, without the blank line
    std::string body;
    Mode mode = Mode::kWhole;
  };

  explicit LoopbackHttpServer(std::map<std::string, Route> routes) : routes_(std::move(routes)) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(listen_, 8), 0);
    socklen_t len = sizeof(addr);
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The pipe must exist before the thread starts, because every wait in serve polls its read
    // end.
    EXPECT_EQ(pipe2(stop_, O_CLOEXEC), 0);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackHttpServer() {
    const char byte = 1;
    (void)!write(stop_[1], &byte, 1);
    thread_.join();
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  // Waits for `fd` to be ready (POLLIN or POLLOUT); false once the server stops.
  bool waitFor(int fd, short events) {
    // The timeout is infinite and EINTR is retried. Stop wins: if the pipe is readable, the result
    // is false even when `fd` is ready too.
    pollfd fds[2] = {{fd, events, 0}, {stop_[0], POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      return (fds[1].revents & POLLIN) == 0;
    }
  }

  void serve() {
    while (waitFor(listen_, POLLIN)) {
      const int conn = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      handle(conn);
      close(conn);
    }
  }

  void handle(int conn) {
    std::string request;
    char buf[1024];
    // Reads only up to the blank line after the headers; a request body is never read. A client
    // that closes early ends the connection with no answer.
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!waitFor(conn, POLLIN)) return;
      const ssize_t n = read(conn, buf, sizeof(buf));
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    // The path lies between the first two spaces: "GET /feed.xml HTTP/1.0" gives "/feed.xml". A
    // query string stays part of the path, so it must be in the route's key.
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = routes_.find(path);
    // An unknown path gets a 404 with an empty body; as kWhole it gets "Content-Length: 0".
    const Route route = it != routes_.end() ? it->second : Route{"HTTP/1.0 404 Not Found", ""};
    if (route.mode == Mode::kStall) {
      // Holds the connection silently until the client gives up.
      while (waitFor(conn, POLLIN) && read(conn, buf, sizeof(buf)) > 0) {
      }
      return;
    }
    std::string head = route.head + "\r\n";
    // A length is added only to whole answers that lack one; the endless answer never has one.
    if (route.mode == Mode::kWhole && head.find("Content-Length") == std::string::npos) {
      head += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    if (!sendAll(conn, head)) return;
    if (route.mode == Mode::kWhole) {
      sendAll(conn, route.body);
      return;
    }
    const std::string chunk(16384, 'x');
    while (sendAll(conn, chunk)) {
    }
  }

  bool sendAll(int conn, const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      if (!waitFor(conn, POLLOUT)) return false;
      // MSG_NOSIGNAL turns a client that closed into a failed send instead of SIGPIPE, which would
      // end the test process.
      const ssize_t n = send(conn, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += static_cast<size_t>(n);
    }
    return true;
  }

  std::map<std::string, Route> routes_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// An RSS 2.0 document of one channel holding `items`.
inline std::string rssFeed(const std::string& items, const std::string& prolog = "") {
  // `prolog` goes as is between the XML declaration and the rss element, and `items` goes
  // unescaped inside the channel.
  return "<?xml version=\"1.0\"?>\n" + prolog +
         "<rss version=\"2.0\"><channel><title>Blog</title>" + items + "</channel></rss>";
}

inline std::string rssItem(const std::string& title, const std::string& link,
                           const std::string& date) {
  return "<item><title>" + title + "</title><link>" + link + "</link><pubDate>" + date +
         "</pubDate></item>";
}

}  // namespace zt::test

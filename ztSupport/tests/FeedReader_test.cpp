#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/FeedReader.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// A small HTTP/1.0 server on a free loopback port, one connection at a time, for
// the download paths: whole answers, a peer that never answers, and one that
// never stops sending.
class LoopbackHttpServer {
 public:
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
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!waitFor(conn, POLLIN)) return;
      const ssize_t n = read(conn, buf, sizeof(buf));
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    const size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    auto it = routes_.find(path);
    const Route route = it != routes_.end() ? it->second : Route{"HTTP/1.0 404 Not Found", ""};
    if (route.mode == Mode::kStall) {
      // Holds the connection silently until the client gives up.
      while (waitFor(conn, POLLIN) && read(conn, buf, sizeof(buf)) > 0) {
      }
      return;
    }
    std::string head = route.head + "\r\n";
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

std::string feed(const std::string& items, const std::string& prolog = "") {
  return "<?xml version=\"1.0\"?>\n" + prolog +
         "<rss version=\"2.0\"><channel><title>Blog</title>" + items + "</channel></rss>";
}

std::string item(const std::string& title, const std::string& link, const std::string& date) {
  return "<item><title>" + title + "</title><link>" + link + "</link><pubDate>" + date +
         "</pubDate></item>";
}

const char kBillionLaughs[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE rss [\n"
    " <!ENTITY lol \"lol\">\n"
    " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
    " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
    " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
    " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
    " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
    " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
    " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
    " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
    " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
    "]>\n"
    "<rss version=\"2.0\"><channel><item><title>&lol9;</title><link>l</link>"
    "<pubDate>Sun, 19 May 2002 15:21:36 GMT</pubDate></item></channel></rss>";

TEST(FeedReaderTest, FirstItemOfTheFirstChannel) {
  const std::string date = "Sun, 19 May 2002 15:21:36 GMT";
  static const struct {
    const char* name;
    std::string xml;
    bool ok;
    const char* title;
    const char* link;
  } kCases[] = {
      {"plain", feed(item("News", "https://example.org/1", date)), true, "News",
       "https://example.org/1"},
      {"first of two items", feed(item("One", "l1", date) + item("Two", "l2", date)), true, "One",
       "l1"},
      {"first of two channels",
       "<rss><channel><item><title>A</title></item></channel>"
       "<channel><item><title>B</title></item></channel></rss>",
       true, "A", ""},
      {"cdata and blanks", feed(item("\n  <![CDATA[<b>Bold</b>]]>  ", "l", date)), true,
       "<b>Bold</b>", "l"},
      {"predefined entities", feed(item("A &amp; B &#233;", "l", date)), true, "A & B \xc3\xa9",
       "l"},
      {"namespaced link ignored",
       "<rss xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><item><atom:link>x</atom:link>"
       "<link>real</link><title>T</title></item></channel></rss>",
       true, "T", "real"},
      {"external DTD named, never read",
       feed(item("Old", "l", date),
            "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
            "\"http://127.0.0.1:9/rss-0.91.dtd\">\n"),
       true, "Old", "l"},
      {"no channel", "<rss><item><title>x</title></item></rss>", false, "", ""},
      {"no item", feed(""), false, "", ""},
      {"malformed", "<rss><channel><item><title>x</channel></rss>", false, "", ""},
      {"not xml", "hello", false, "", ""},
      {"empty", "", false, "", ""},
      {"declared entity", feed(item("&x;", "l", date), "<!DOCTYPE rss [<!ENTITY x \"hi\">]>\n"),
       false, "", ""},
      {"external entity",
       feed(item("&x;", "l", date), "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"),
       false, "", ""},
      {"parameter entity", feed(item("t", "l", date), "<!DOCTYPE rss [<!ENTITY % p \"\"> %p;]>\n"),
       false, "", ""},
      {"billion laughs", kBillionLaughs, false, "", ""},
  };
  for (const auto& c : kCases) {
    FeedItem got;
    EXPECT_EQ(readFirstFeedItem(c.xml, got), c.ok) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(got.title, c.title) << c.name;
    EXPECT_EQ(got.link, c.link) << c.name;
  }
}

TEST(FeedReaderTest, DateTextAsWritten) {
  static const struct {
    const char* input;
    const char* text;
  } kCases[] = {
      {"Sun, 19 May 2002 15:21:36 GMT", "20020519"},
      {"19 May 2002 15:21:36 GMT", "20020519"},
      {"Tue, 31 Dec 2013 23:59:59 -1200", "20131231"},
      {"Mon,1 jan 01 00:00:00 +0000", "20010101"},
      {"Thu, 05 June 1997 08:00:00 EST", "19970605"},
      {"Sun, 19 Foo 2002 15:21:36 GMT", ""},
      {"Sun, 32 May 2002", ""},
      {"2002-05-19T15:21:36Z", ""},
      {"Sun, 19 May", ""},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(feedDateText(c.input), c.text) << c.input;
}

TEST(FeedReaderTest, EntryTextIsCutOnWholeCharacters) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  std::string hundredE, ninetyNineE;
  for (int i = 0; i < 100; ++i) hundredE += e;
  ninetyNineE = hundredE.substr(0, 198);
  static const struct {
    std::string title;
    std::string link;
    std::string text;
  } kCases[] = {
      {"News", "https://x/1", "News - https://x/1"},
      {std::string(100, 'a'), "l", std::string(100, 'a') + " - l"},
      {std::string(150, 'a'), "l", std::string(100, 'a') + ".... - l"},
      {std::string(150, 'a'), std::string(150, 'l'),
       (std::string(100, 'a') + ".... - " + std::string(150, 'l')).substr(0, 199)},
      // 100 two-byte characters and "...." do not fit 199 bytes: the cut keeps 99.
      {hundredE + e, "l", ninetyNineE},
      {"", "", " - "},
  };
  for (const auto& c : kCases) {
    const std::string text = feedEntryText(FeedItem{c.title, c.link, ""});
    EXPECT_EQ(text, c.text) << c.title;
    EXPECT_LE(text.size(), 199u) << c.title;
  }
}

TEST(FeedReaderTest, DownloadsAreBoundedInSizeTimeAndProtocol) {
  const std::string body = feed(item("News", "l", "Sun, 19 May 2002 15:21:36 GMT"));
  LoopbackHttpServer server({
      {"/feed.xml", {"HTTP/1.0 200 OK", body}},
      {"/moved", {"HTTP/1.0 302 Found\r\nLocation: /feed.xml", ""}},
      {"/to-file", {"HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd", ""}},
      {"/gone", {"HTTP/1.0 500 Internal Server Error", "oops"}},
      {"/endless", {"HTTP/1.0 200 OK", "", LoopbackHttpServer::Mode::kEndless}},
      {"/declared-big",
       {"HTTP/1.0 200 OK\r\nContent-Length: 100000000", "", LoopbackHttpServer::Mode::kEndless}},
      {"/slow", {"", "", LoopbackHttpServer::Mode::kStall}},
  });
  FeedLimits limits;
  limits.maxBytes = 64 * 1024;
  limits.timeoutMs = 300;
  limits.connectTimeoutMs = 300;
  static const struct {
    const char* path;
    FeedDownload result;
    bool gotBody;
  } kCases[] = {
      {"/feed.xml", FeedDownload::kOk, true},
      {"/moved", FeedDownload::kOk, true},
      {"/to-file", FeedDownload::kFailed, false},
      {"/gone", FeedDownload::kFailed, false},
      {"/missing", FeedDownload::kFailed, false},
      {"/endless", FeedDownload::kTooLarge, false},
      {"/declared-big", FeedDownload::kTooLarge, false},
      {"/slow", FeedDownload::kTimedOut, false},
  };
  for (const auto& c : kCases) {
    std::string got, error;
    EXPECT_EQ(downloadFeed(server.url(c.path), limits, got, error), c.result) << c.path << error;
    EXPECT_EQ(got == body, c.gotBody) << c.path;
  }
  std::string got, error;
  EXPECT_EQ(
      downloadFeed("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", limits, got, error),
      FeedDownload::kFailed);
}

TEST(FeedReaderTest, UntrustedCertificateIsRefused) {
  // openssl as a real TLS peer with a self-signed certificate.
  test::TempDir dir;
  const std::string key = dir.file("key.pem"), cert = dir.file("cert.pem");
  const std::string gen =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  ASSERT_EQ(std::system(gen.c_str()), 0);

  // Port 0: the server takes a free port itself and names it once it listens,
  // so no other process can take the port in between.
  test::PipedChild server({"/usr/bin/openssl", "s_server", "-www", "-accept", "127.0.0.1:0", "-key",
                           key, "-cert", cert});
  std::string line;
  while (line.rfind("ACCEPT ", 0) != 0) {
    line = server.readLine(30000);
    if (line.empty()) break;
  }
  const size_t colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << "openssl s_server did not start";
  const std::string port = line.substr(colon + 1);

  FeedLimits limits;
  limits.timeoutMs = 30000;
  std::string got, error;
  const FeedDownload result = downloadFeed("https://127.0.0.1:" + port + "/", limits, got, error);
  server.kill();
  EXPECT_EQ(result, FeedDownload::kFailed) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

TEST(FeedReaderTest, CurrentBlogReportsOnlyANewItem) {
  const std::string date = "Sun, 19 May 2002 15:21:36 GMT";
  LoopbackHttpServer server({
      {"/feed.xml", {"HTTP/1.0 200 OK", feed(item("News", "https://x/1", date))}},
      {"/newer.xml",
       {"HTTP/1.0 200 OK", feed(item(std::string(150, 't'), "https://x/2", "20 May 2002"))}},
      {"/empty.xml", {"HTTP/1.0 200 OK", feed("")}},
      {"/undated.xml", {"HTTP/1.0 200 OK", feed("<item><title>t</title></item>")}},
      {"/bad.xml", {"HTTP/1.0 200 OK", "<rss><channel>"}},
  });
  char dateBuf[9] = "";
  char out[200];
  std::memset(out, 'z', sizeof(out));
  static const struct {
    const char* path;
    unsigned char result;
    const char* date;
    std::string out;
  } kCases[] = {
      {"/feed.xml", 1, "20020519", "News - https://x/1"},
      {"/feed.xml", 0, "20020519", ""},
      {"/newer.xml", 1, "20020520", std::string(100, 't') + ".... - https://x/2"},
      {"/empty.xml", 0, "20020520", ""},
      {"/undated.xml", 0, "20020520", ""},
      {"/bad.xml", 0, "20020520", ""},
      {"/missing", 0, "20020520", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(getCurrentBlog(dateBuf, out, server.url(c.path).c_str()), c.result) << c.path;
    EXPECT_STREQ(dateBuf, c.date) << c.path;
    EXPECT_EQ(std::string(out), c.out) << c.path;
    EXPECT_EQ(std::string(out, sizeof(out)).find_first_not_of('\0', c.out.size()),
              std::string::npos)
        << c.path;
  }
  EXPECT_EQ(getCurrentBlog(dateBuf, out, nullptr), 0);
  EXPECT_EQ(getCurrentBlog(dateBuf, out, "http://127.0.0.1:1/closed"), 0);
}

}  // namespace
}  // namespace zt

/*
 * Tests readFirstFeedItem on plain, nested, namespaced and hostile documents, and downloadFeed
 * against a loopback HTTP server and a real TLS peer. Each case table runs in one loop with the
 * case's name or path streamed into every failing expectation, so one run reports all broken
 * cases. The download bounds are shrunk so the size and time limits are reached quickly.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/feed/FeedSource.h"
#include "tests/support/HttpPeer.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

using test::rssFeed;
using test::rssItem;

// Ten nested levels of ten references each: expanding lol9 would give 10^9 copies of "lol". The
// first entity declaration must stop the parse before any expansion.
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

TEST(FeedSourceTest, FirstItemOfTheFirstChannel) {
  const std::string date = "Sun, 19 May 2002 15:21:36 GMT";
  // xml is a std::string so raw literals and rssFeed results mix in one table. The two-channel
  // case expects link "" because textOf gives "" for an absent element; the CDATA case keeps the
  // markup as text and trims the blanks around it.
  static const struct {
    const char* name;
    std::string xml;
    bool ok;
    const char* title;
    const char* link;
  } kCases[] = {
      {"plain", rssFeed(rssItem("News", "https://example.org/1", date)), true, "News",
       "https://example.org/1"},
      {"first of two items", rssFeed(rssItem("One", "l1", date) + rssItem("Two", "l2", date)), true,
       "One", "l1"},
      {"first of two channels",
       "<rss><channel><item><title>A</title></item></channel>"
       "<channel><item><title>B</title></item></channel></rss>",
       true, "A", ""},
      {"cdata and blanks", rssFeed(rssItem("\n  <![CDATA[<b>Bold</b>]]>  ", "l", date)), true,
       "<b>Bold</b>", "l"},
      {"predefined entities", rssFeed(rssItem("A &amp; B &#233;", "l", date)), true,
       "A & B \xc3\xa9", "l"},
      {"namespaced link ignored",
       "<rss xmlns:atom=\"http://www.w3.org/2005/Atom\"><channel><item><atom:link>x</atom:link>"
       "<link>real</link><title>T</title></item></channel></rss>",
       true, "T", "real"},
      {"external DTD named, never read",
       rssFeed(rssItem("Old", "l", date),
               "<!DOCTYPE rss PUBLIC \"-//Netscape Communications//DTD RSS 0.91//EN\" "
               "\"http://127.0.0.1:9/rss-0.91.dtd\">\n"),
       true, "Old", "l"},
      {"no channel", "<rss><item><title>x</title></item></rss>", false, "", ""},
      {"no item", rssFeed(""), false, "", ""},
      {"malformed", "<rss><channel><item><title>x</channel></rss>", false, "", ""},
      {"not xml", "hello", false, "", ""},
      {"empty", "", false, "", ""},
      {"declared entity",
       rssFeed(rssItem("&x;", "l", date), "<!DOCTYPE rss [<!ENTITY x \"hi\">]>\n"), false, "", ""},
      {"external entity",
       rssFeed(rssItem("&x;", "l", date),
               "<!DOCTYPE rss [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>\n"),
       false, "", ""},
      {"parameter entity",
       rssFeed(rssItem("t", "l", date), "<!DOCTYPE rss [<!ENTITY % p \"\"> %p;]>\n"), false, "",
       ""},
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

TEST(FeedSourceTest, DownloadsAreBoundedInSizeTimeAndProtocol) {
  const std::string body = rssFeed(rssItem("News", "l", "Sun, 19 May 2002 15:21:36 GMT"));
  // Each path maps to a status line with headers and a body; /missing is in no entry, and its
  // download is expected to fail.
  test::LoopbackHttpServer server({
      {"/feed.xml", {"HTTP/1.0 200 OK", body}},
      {"/moved", {"HTTP/1.0 302 Found\r\nLocation: /feed.xml", ""}},
      {"/to-file", {"HTTP/1.0 302 Found\r\nLocation: file:///etc/passwd", ""}},
      {"/gone", {"HTTP/1.0 500 Internal Server Error", "oops"}},
      {"/endless", {"HTTP/1.0 200 OK", "", test::LoopbackHttpServer::Mode::kEndless}},
      {"/declared-big",
       {"HTTP/1.0 200 OK\r\nContent-Length: 100000000", "",
        test::LoopbackHttpServer::Mode::kEndless}},
      {"/slow", {"", "", test::LoopbackHttpServer::Mode::kStall}},
  });
  // With 64 KiB and 300 ms, /endless and /slow end quickly instead of after 4 MiB or 20 s.
  FeedLimits limits;
  limits.maxBytes = 64 * 1024;
  limits.timeoutMs = 300;
  limits.connectTimeoutMs = 300;
  // /to-file fails because redirects may only go to http or https; /declared-big is refused from
  // its Content-Length (100000000 > 65536), /endless when writeBody returns 0. gotBody false
  // checks that every failure leaves the body empty.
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
  // An ftp URL to the same port is refused by the http,https protocol list.
  EXPECT_EQ(
      downloadFeed("ftp://127.0.0.1:" + std::to_string(server.port()) + "/x", limits, got, error),
      FeedDownload::kFailed);
}

TEST(FeedSourceTest, UntrustedCertificateIsRefused) {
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
  // Reads lines until the one that begins "ACCEPT "; an empty line stops the wait, and the colon
  // check below then fails the test.
  while (line.rfind("ACCEPT ", 0) != 0) {
    line = server.readLine(30000);
    if (line.empty()) break;
  }
  const size_t colon = line.rfind(':');
  ASSERT_NE(colon, std::string::npos) << "openssl s_server did not start";
  const std::string port = line.substr(colon + 1);

  FeedLimits limits;
  // A long bound so a slow handshake fails on the certificate rather than on the timeout.
  limits.timeoutMs = 30000;
  std::string got, error;
  const FeedDownload result = downloadFeed("https://127.0.0.1:" + port + "/", limits, got, error);
  server.kill();
  // downloadFeed always verifies the peer, so the self-signed certificate must be refused and
  // libcurl's error text must name it.
  EXPECT_EQ(result, FeedDownload::kFailed) << error;
  EXPECT_NE(error.find("certificate"), std::string::npos) << error;
}

}  // namespace
}  // namespace zt

/*
 * Tests the feed reader. feedDateText turns an RFC 822-style date into YYYYMMDD, or into an empty
 * string when the date cannot be read. feedEntryText builds "title - link" and keeps it within 199
 * bytes. getCurrentBlog fetches a feed from a loopback HTTP server and reports its item only when
 * the item's date is newer than the one kept in the caller's date buffer. The last test's cases
 * run in order and share that buffer and the output buffer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/HttpPeer.h"
#include "ztSupport/FeedReader.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

using test::rssFeed;
using test::rssItem;

// The weekday and the space after the comma may be left out, and the month may be written in any
// case or spelled in full. A two-digit year such as 01 reads as 2001, and the time zone is
// ignored: the date stays as written. An unknown month, day 32, the ISO form or a missing year
// each give an empty string.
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

// A title longer than 100 bytes is cut to 100 bytes plus "....", and the whole text is then cut to
// at most 199 bytes. A two-byte character is never split by either cut.
TEST(FeedReaderTest, EntryTextIsCutOnWholeCharacters) {
  const std::string e = "\xc3\xa9";  // one character, two bytes
  std::string hundredE, ninetyNineE;
  for (int i = 0; i < 100; ++i) hundredE += e;
  // 99 two-byte characters take 198 bytes.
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
  // The entry is built from title and link only; the third field is left empty.
  for (const auto& c : kCases) {
    const std::string text = feedEntryText(FeedItem{c.title, c.link, ""});
    EXPECT_EQ(text, c.text) << c.title;
    EXPECT_LE(text.size(), 199u) << c.title;
  }
}

// The first fetch reports the item. The same date a second time reports nothing, and a newer date
// reports again and replaces the kept date. An empty, undated, malformed or missing feed returns 0
// and leaves the kept date unchanged.
TEST(FeedReaderTest, CurrentBlogReportsOnlyANewItem) {
  const std::string date = "Sun, 19 May 2002 15:21:36 GMT";
  test::LoopbackHttpServer server({
      {"/feed.xml", {"HTTP/1.0 200 OK", rssFeed(rssItem("News", "https://x/1", date))}},
      {"/newer.xml",
       {"HTTP/1.0 200 OK", rssFeed(rssItem(std::string(150, 't'), "https://x/2", "20 May 2002"))}},
      {"/empty.xml", {"HTTP/1.0 200 OK", rssFeed("")}},
      {"/undated.xml", {"HTTP/1.0 200 OK", rssFeed("<item><title>t</title></item>")}},
      {"/bad.xml", {"HTTP/1.0 200 OK", "<rss><channel>"}},
  });
  // Nine bytes: eight digits and the terminator. It starts empty, so the first dated item counts
  // as new.
  char dateBuf[9] = "";
  char out[200];
  // Filled with 'z' once for all cases. The check below requires zeros after the text across all
  // 200 bytes, even when nothing is reported.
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
  // A null URL, or one whose connection fails, also gives 0.
  EXPECT_EQ(getCurrentBlog(dateBuf, out, "http://127.0.0.1:1/closed"), 0);
}

}  // namespace
}  // namespace zt

#pragma once

#include <cstddef>
#include <string>

namespace zt {

// Reads the newest item of a news feed (RSS 2.0) for the host's start page:
// a bounded download, a parse that loads no DTD and expands no entity, and the
// texts the start page shows. Any thread; nothing is shared between calls.

// Bounds of one download.
struct FeedLimits {
  size_t maxBytes = 4 * 1024 * 1024;  // after any content decoding
  long timeoutMs = 20000;             // the whole transfer
  long connectTimeoutMs = 10000;
};

enum class FeedDownload { kOk, kFailed, kTooLarge, kTimedOut };

// Downloads `url` (http or https only, also after redirects; TLS peers are
// verified) into `body`; a status other than 2xx fails. `error` says why.
FeedDownload downloadFeed(const std::string& url, const FeedLimits& limits, std::string& body,
                          std::string& error);

struct FeedItem {
  std::string title;
  std::string link;
  std::string pubDate;
};

// The first item of the first channel. False for text that is not well-formed
// XML, for a document that declares entities, and when there is no channel or
// no item.
bool readFirstFeedItem(const std::string& xml, FeedItem& item);

// "%i%02i%02i" (year, month, day) of an RFC 822 date as written in the feed
// ("Sun, 19 May 2002 15:21:36 GMT" gives "20020519"); "" when it cannot be read.
std::string feedDateText(const std::string& pubDate);

// The start page's line: the title (more than 100 characters: its first 100 and
// "....") + " - " + the link, at most 199 bytes.
std::string feedEntryText(const FeedItem& item);

// The whole of getCurrentBlog: 1 when the feed's first item carries a date other
// than `date` (which then receives it), with its line in `out`; else 0. `out`
// (200 bytes) is emptied first; `date` holds 9 bytes.
unsigned char readCurrentBlog(char* date, char* out, const char* url, const FeedLimits& limits);

}  // namespace zt

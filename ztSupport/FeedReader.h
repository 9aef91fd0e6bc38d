#pragma once

#include <string>

#include "platform/feed/FeedSource.h"

namespace zt {

// The newest item of a news feed for the host's start page: the texts the page
// shows of what the platform's feed source reads. Any thread; nothing is shared
// between calls.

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

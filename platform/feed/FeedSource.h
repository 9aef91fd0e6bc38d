#pragma once

#include <cstddef>
#include <string>

namespace zt {

// A news feed (RSS 2.0) from outside: a bounded download and the first item
// of its document, parsed without loading a DTD or expanding an entity. Any
// thread; nothing is shared between calls.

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

// The first item of the first channel, its texts without surrounding blanks.
// False for text that is not well-formed XML, for a document that declares
// entities, and when there is no channel or no item.
bool readFirstFeedItem(const std::string& xml, FeedItem& item);

}  // namespace zt

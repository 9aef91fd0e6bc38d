#pragma once

namespace zt {

// The news-feed reader (FeedReader.h) lives in a part of its own,
// libztSupportFeed.so, which the support library loads the first time the
// host asks for the feed and never unloads: its other users (the tools, the
// mail service, the plug-ins) never map the download and XML kits.

// The feed part's entry, plain C across the library boundary: readCurrentBlog
// with the default limits.
extern "C" {
using ReadCurrentBlogEntry = unsigned char (*)(char* date, char* out, const char* url);
}
inline constexpr char kFeedPartFile[] = "libztSupportFeed.so";
inline constexpr char kReadCurrentBlogEntry[] = "ztSupportFeed_readCurrentBlog";

// getCurrentBlog's work through the feed part; where the part cannot be
// loaded, that goes to standard error and nothing new is reported.
unsigned char readCurrentBlogThroughPart(char* date, char* out, const char* url);

}  // namespace zt

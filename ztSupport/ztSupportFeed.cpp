// The export of the support library's feed part, libztSupportFeed.so
// (FeedPart.h): it keeps its exceptions inside.

#include <type_traits>

#include "ztSupport/FeedPart.h"
#include "ztSupport/FeedReader.h"

extern "C" {

__attribute__((visibility("default"))) unsigned char ztSupportFeed_readCurrentBlog(
    char* date, char* out, const char* url) {
  try {
    return zt::readCurrentBlog(date, out, url, zt::FeedLimits());
  } catch (...) {
    return 0;
  }
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&ztSupportFeed_readCurrentBlog), zt::ReadCurrentBlogEntry>);

// The news feed the host shows: its first item and the item's date.
#include <string>

#include "ztSupport/FeedReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string xml(reinterpret_cast<const char*>(data), size);
  zt::FeedItem item;
  if (zt::readFirstFeedItem(xml, item)) (void)zt::feedDateText(item.pubDate);
  (void)zt::feedDateText(xml);
  return 0;
}

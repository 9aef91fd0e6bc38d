// Date texts of history rows read back.
#include <string>

#include "ztSupport/SQLiteDatabase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)zt::formatDateTimeText(zt::parseDateTimeText(text));
  return 0;
}

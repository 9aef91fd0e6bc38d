// The date forms of dynamic names (date tags of the clock and the file's
// times, offsets, formats) at any moment: the clock and the file's times come
// from the input, far before 1970 and far after 9999 too.
// Input: 8 bytes clock seconds, 8 bytes file time seconds, 1 byte time-zone
// pick, the template.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os/system/Clock.h"
#include "tests/fuzz/FuzzSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/DynamicNameResolver.h"

namespace {

int64_t readInt64(const uint8_t* data) {
  int64_t v;
  std::memcpy(&v, data, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17 || size > 4096) return 0;
  static const char* const kZones[] = {"UTC", "Europe/Berlin", "America/St_Johns",
                                       "Australia/Lord_Howe", "Pacific/Kiritimati"};
  const int64_t clock = readInt64(data);
  const int64_t fileTime = readInt64(data + 8);
  setenv("TZ", kZones[data[16] % 5], 1);
  tzset();
  const std::string templateText(reinterpret_cast<const char*>(data + 17), size - 17);

  static const std::string file = zt::fuzz::writeScratch("dated.txt", "x");
  const timespec times[2] = {{static_cast<time_t>(fileTime), 0},
                             {static_cast<time_t>(fileTime), 0}};
  (void)utimensat(AT_FDCWD, file.c_str(), times, 0);  // a time the file system refuses stays

  zt::os::setClockForTesting([clock] { return zt::os::Timestamp{clock, 500000000}; });
  const std::string dir = zt::fuzz::scratchDir();
  zt::CDynamicNameResolver resolver(true, templateText, {}, {}, "fuzztask", 7, 11, file, "",
                                    "FILENEW", data[16] & 0x80);
  (void)resolver.Resolve(file, dir);
  zt::os::resetClockForTesting();
  return 0;
}

// WBMP files as the imaging layer reads them.
#include "tests/fuzz/OwnImageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt::image;
  zt::fuzz::checkOwnReader(
      data, size, [](const uint8_t* d, size_t n, Bitmap& b) { return decodeWbmp(d, n, b); },
      [](const uint8_t* d, size_t n, HeaderInfo& h) {
        Bitmap none;
        return decodeWbmp(d, n, none, &h);
      });
  return 0;
}

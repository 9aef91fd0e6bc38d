// PSD files as the imaging layer reads them: the composite picture.
#include "tests/fuzz/OwnImageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt::image;
  zt::fuzz::checkOwnReader(
      data, size, [](const uint8_t* d, size_t n, Bitmap& b) { return decodePsd(d, n, b); },
      [](const uint8_t* d, size_t n, HeaderInfo& h) {
        Bitmap none;
        return decodePsd(d, n, none, &h);
      });
  return 0;
}

// BMP files as the imaging layer reads them: every depth, RLE4 and RLE8.
#include "tests/fuzz/OwnImageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zt::image;
  zt::fuzz::checkOwnReader(
      data, size,
      [](const uint8_t* d, size_t n, Bitmap& b) {
        FileResolution r;
        return decodeBmp(d, n, b, r);
      },
      [](const uint8_t* d, size_t n, HeaderInfo& h) {
        Bitmap none;
        FileResolution r;
        return decodeBmp(d, n, none, r, &h);
      });
  return 0;
}

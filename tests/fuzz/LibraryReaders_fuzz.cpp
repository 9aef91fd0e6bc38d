// JPEG, PNG, TIFF and GIF files as the imaging layer reads them through the
// system's libraries: recognition, the header, the decode at full size and
// scaled, and the EXIF text. Inputs that once claimed gigabytes (text
// chunks, headers of 16000 x 16000 pixels, progressive JPEGs held whole)
// or were read with errors are kept in the corpus.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/image/ImageKit.h"

namespace {

using namespace zt::image;

// A failure leaves nothing behind; a success is a whole picture whose
// palette indexes all name an entry.
void checkPicture(int rc, const Bitmap& b) {
  if (rc != kOk) {
    if (!b.empty()) abort();
    return;
  }
  if (b.width < 1 || b.height < 1) abort();
  if (b.bits != 1 && b.bits != 8 && b.bits != 24) abort();
  if (b.pixels.size() != static_cast<size_t>(b.width) * b.height * b.bytesPerPixel()) abort();
  if (b.bits != 24) {
    if (b.palette.empty() || b.palette.size() > 256) abort();
    for (uint8_t v : b.pixels) {
      if (v >= b.palette.size()) abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Source source = Source::ofBytes(data, size);
  const int kind = detectKind(source);
  if (kind != kKindJpeg && kind != kKindPng && kind != kKindTiff && kind != kKindGif) return 0;
  HeaderInfo header;
  const int headerRc = readHeader(kind, source, header);
  Bitmap full;
  FileResolution res;
  const int rc = decode(kind, source, 0, full, res);
  checkPicture(rc, full);
  // The header agrees with the picture it gave.
  if (rc == kOk && kind != kKindGif &&
      (headerRc != kOk || header.width != full.width || header.height != full.height)) {
    abort();
  }
  Bitmap scaled;
  checkPicture(decode(kind, source, 0, scaled, res, 16, 16), scaled);
  (void)exifText(kind, source);
  return 0;
}

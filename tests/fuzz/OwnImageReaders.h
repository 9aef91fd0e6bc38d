#pragma once

#include <cstdint>
#include <cstdlib>

#include "platform/image/ImageKit.h"

namespace zt::fuzz {

// The promises of every reader the project writes itself: a failure leaves
// nothing behind, a success is a whole picture whose palette indexes all
// name an entry, and its header agrees with it.
template <class Decode, class Header>
void checkOwnReader(const uint8_t* data, size_t size, Decode decode, Header header) {
  image::Bitmap b;
  const int rc = decode(data, size, b);
  if (rc != image::kOk) {
    if (!b.empty()) abort();
  } else {
    if (b.width < 1 || b.height < 1) abort();
    if (b.bits != 1 && b.bits != 8 && b.bits != 24) abort();
    if (b.pixels.size() != static_cast<size_t>(b.width) * b.height * b.bytesPerPixel()) abort();
    if (b.bits != 24) {
      if (b.palette.empty() || b.palette.size() > 256) abort();
      for (uint8_t v : b.pixels) {
        if (v >= b.palette.size()) abort();
      }
    }
    image::HeaderInfo h;
    if (header(data, size, h) != image::kOk || h.width != b.width || h.height != b.height) {
      abort();
    }
  }
  // Recognition never reads beyond the bytes either.
  (void)image::detectKind(data, size);
}

}  // namespace zt::fuzz

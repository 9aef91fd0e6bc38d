#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/ImageKit.h"

namespace zt::image {

// What every reader checks before it allocates: a picture of no pixels, or
// more than the layer takes, is refused.
inline bool tooLarge(uint64_t width, uint64_t height) {
  return width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff ||
         width * height > kMaxPixels;
}

inline PaletteEntry entry(uint8_t r, uint8_t g, uint8_t b) { return PaletteEntry{b, g, r, 0}; }

inline std::vector<PaletteEntry> greyRamp() {
  std::vector<PaletteEntry> p(256);
  for (int i = 0; i < 256; ++i) p[i] = entry(uint8_t(i), uint8_t(i), uint8_t(i));
  return p;
}

// The readers on the system's libraries (libjpeg-turbo, libpng, libtiff,
// giflib); internal to the layer, reached through decode and readHeader.
int jpegHeader(const std::string& data, HeaderInfo& out);
int pngHeader(const std::string& data, HeaderInfo& out);
int tiffHeader(const std::string& data, int page, HeaderInfo& out);
int decodeJpeg(const std::string& data, int minWidth, int minHeight, Bitmap& out,
               FileResolution& res);
int decodePng(const std::string& data, Bitmap& out, FileResolution& res);
int decodeTiff(const std::string& data, int page, Bitmap& out, FileResolution& res);
int decodeGif(const std::string& data, Bitmap& out);
// The raw EXIF block of a PNG (its eXIf chunk), "" when there is none.
std::string pngExif(const std::string& data);
// The TIFF orientation tag, 0 when absent.
int tiffOrientation(const std::string& data);

}  // namespace zt::image

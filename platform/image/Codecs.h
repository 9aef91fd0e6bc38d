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

// The bytes of `pixels` pixels at `bits` as a Bitmap holds them.
inline uint64_t pictureBytes(uint64_t pixels, int bits) { return pixels * (bits == 24 ? 3 : 1); }

// Whether a picture of width x height at `bits`, with `extra` bytes of the
// decoder's own beside it, stays within the budget (the sides below 2^31).
inline bool withinBudget(uint64_t width, uint64_t height, int bits, uint64_t extra = 0) {
  const uint64_t own = pictureBytes(width * height, bits);
  return own <= kPictureBudget && extra <= kPictureBudget - own;
}

// The bytes recognition reads: every signature and every header it judges
// lies within them.
inline constexpr size_t kHeadBytes = 512;

inline PaletteEntry entry(uint8_t r, uint8_t g, uint8_t b) { return PaletteEntry{b, g, r, 0}; }

inline std::vector<PaletteEntry> greyRamp() {
  std::vector<PaletteEntry> p(256);
  for (int i = 0; i < 256; ++i) p[i] = entry(uint8_t(i), uint8_t(i), uint8_t(i));
  return p;
}

// The project's own readers on a source; decodeBmp and the others are these
// on bytes in memory.
int readBmp(const Source& s, Bitmap& out, FileResolution& res, HeaderInfo* headerOnly = nullptr);
int readPcx(const Source& s, Bitmap& out, HeaderInfo* headerOnly = nullptr);
int readTga(const Source& s, Bitmap& out, HeaderInfo* headerOnly = nullptr);
int readPsd(const Source& s, Bitmap& out, HeaderInfo* headerOnly = nullptr);
int readWbmp(const Source& s, Bitmap& out, HeaderInfo* headerOnly = nullptr);

// The readers on the system's libraries (libjpeg-turbo, libpng, libtiff,
// giflib); internal to the layer, reached through decode and readHeader.
int jpegHeader(const Source& s, HeaderInfo& out);
int pngHeader(const Source& s, HeaderInfo& out);
int tiffHeader(const Source& s, int page, HeaderInfo& out);
int decodeJpeg(const Source& s, int minWidth, int minHeight, Bitmap& out, FileResolution& res);
int decodePng(const Source& s, Bitmap& out, FileResolution& res);
int decodeTiff(const Source& s, int page, Bitmap& out, FileResolution& res);
int decodeGif(const Source& s, Bitmap& out);
// The raw EXIF block of a JPEG (its first APP1 segment that holds one,
// from its "Exif" header on), "" when there is none.
std::string jpegExif(const Source& s);
// The raw EXIF block of a PNG (its eXIf chunk), "" when there is none.
std::string pngExif(const Source& s);
// The TIFF orientation tag, 0 when absent.
int tiffOrientation(const Source& s);

}  // namespace zt::image

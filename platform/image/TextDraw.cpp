// Text on pictures with FreeType, the font found by family through
// fontconfig (its metric aliases give Liberation Sans for "Arial").
#include "platform/image/TextDraw.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>

#include "platform/image/ImageKit.h"

namespace zt::image {
namespace {

// Held by startFonts, endFonts and drawText. drawText takes it only after findFont returns, so
// fontconfig lookups run outside it, while every use of the FreeType library and its face stays
// inside it.
std::mutex gFontMutex;
// Guarded by gFontMutex
FT_Library gLibrary = nullptr;

// The next code point of UTF-8 text; a broken sequence gives U+FFFD.
char32_t nextCodePoint(const std::string& s, size_t& i) {
  const auto c = static_cast<unsigned char>(s[i++]);
  // The lead byte sets how many continuation bytes follow. For "é" (C3 A9), more is 1, cp starts
  // as 0xC3 & 0x1F = 3, and the loop gives 3 << 6 | 0x29 = 0xE9.
  int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
  // A stray continuation byte (0x80 to 0xBF) uses up only itself.
  if (c >= 0x80 && more == 0) return 0xFFFD;
  char32_t cp = more == 0 ? c : c & (0x3F >> more);
  for (; more > 0; --more) {
    // A bad or missing continuation byte is not used up, so the next call reads it again as a lead
    // byte.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// The font file and face index fontconfig picks for the family.
bool findFont(const std::string& family, std::string& file, int& index) {
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (!match) return false;
  FcChar8* path = nullptr;
  // path points into match, so it is copied into file before match is destroyed.
  bool found = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
  if (found) {
    file = reinterpret_cast<const char*>(path);
    // A face index that fontconfig does not report counts as the file's first face.
    if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
  }
  FcPatternDestroy(match);
  return found;
}

}  // namespace

void startFonts() {
  std::lock_guard<std::mutex> lock(gFontMutex);
  // A failed init leaves the library null, and drawText then returns kFontError.
  if (!gLibrary && FT_Init_FreeType(&gLibrary) != 0) gLibrary = nullptr;
}

void endFonts() {
  std::lock_guard<std::mutex> lock(gFontMutex);
  // fontconfig's own state stays: the dialog kit in the same process uses it.
  if (gLibrary) FT_Done_FreeType(gLibrary);
  gLibrary = nullptr;
}

int drawText(Bitmap& b, const std::string& text, const std::string& font, int size, int left,
             int top, uint32_t colour) {
  if (b.empty()) return kBadParam;
  // Nothing to draw succeeds without touching fontconfig or FreeType.
  if (text.empty() || font.empty() || size <= 0) return kOk;
  std::string file;
  int index = 0;
  if (!findFont(font, file, index)) return kFontError;
  std::lock_guard<std::mutex> lock(gFontMutex);
  // Reached after endFonts or a failed startFonts.
  if (!gLibrary) return kFontError;
  FT_Face face = nullptr;
  // The face is opened on every call and closed on every exit after this point.
  if (FT_New_Face(gLibrary, file.c_str(), index, &face) != 0) return kFontError;
  // The size is the height of the character cell, ascent and descent
  // together, as the pictures' makers always gave it.
  const int upem = face->units_per_EM > 0 ? face->units_per_EM : 2048;
  const int cell = std::max(1, face->ascender - face->descender);
  // Pixel em = size × upem / cell. With upem 2048, ascender 1854 and descender -434, cell is 2288,
  // and size 30 gives round(26.85) = 27.
  const int em = std::max(1, static_cast<int>(std::lround(double(size) * upem / cell)));
  if (FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(em)) != 0) {
    FT_Done_Face(face);
    return kFontError;
  }
  // The ascender scaled to pixels; in the example, 1854 × 27 / 2048 rounds to 24 below top.
  const int baseline = top + static_cast<int>(std::lround(double(face->ascender) * em / upem));
  const uint8_t rgb[3] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour)};
  // Any depth other than 24 is written as one palette index per byte, in the single nearest entry,
  // with no blending.
  const bool indexed = b.bits != 24;
  const uint8_t ink =
      indexed ? static_cast<uint8_t>(nearestEntry(b.palette, rgb[0], rgb[1], rgb[2])) : 0;
  // Glyph parts left of left or above top are clipped, as well as parts beyond the bitmap.
  const int x0 = std::max(0, left);
  const int y0 = std::max(0, top);
  long pen = left;
  for (size_t i = 0; i < text.size() && pen < b.width;) {
    const char32_t cp = nextCodePoint(text, i);
    // Palette pictures get monochrome glyphs, so coverage is only 0 or 255.
    const FT_Int32 flags = FT_LOAD_RENDER | (indexed ? FT_LOAD_TARGET_MONO : FT_LOAD_DEFAULT);
    // A glyph that fails to load is skipped without moving the pen.
    if (FT_Load_Char(face, cp, flags) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    const long gx = pen + g->bitmap_left;
    const long gy = baseline - g->bitmap_top;
    for (unsigned r = 0; r < bm.rows; ++r) {
      const long y = gy + r;
      if (y < y0 || y >= b.height) continue;
      const unsigned char* src = bm.buffer + static_cast<long>(r) * bm.pitch;
      uint8_t* dst = b.row(static_cast<int>(y));
      for (unsigned c = 0; c < bm.width; ++c) {
        const long x = gx + c;
        if (x < x0 || x >= b.width) continue;
        const int cover =
            bm.pixel_mode == FT_PIXEL_MODE_MONO ? ((src[c / 8] >> (7 - c % 8)) & 1) * 255 : src[c];
        if (cover == 0) continue;
        if (indexed) {
          if (cover >= 128) dst[x] = ink;
          continue;
        }
        for (int ch = 0; ch < 3; ++ch) {
          uint8_t& p = dst[3 * x + ch];
          // A linear blend towards the ink: p = 255, ink 0, cover 128 gives 255 + (-255 × 128 /
          // 255) = 127.
          p = static_cast<uint8_t>(p + (rgb[ch] - p) * cover / 255);
        }
      }
    }
    // The advance is in 26.6 fixed point; the shift keeps whole pixels and drops the fraction.
    pen += g->advance.x >> 6;
  }
  FT_Done_Face(face);
  return kOk;
}

}  // namespace zt::image

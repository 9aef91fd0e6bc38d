#pragma once

#include <string>
#include <vector>

#include "platform/image/ImageKit.h"

namespace zt {

// The thumbnail plug-in's picture in memory: loads one of the formats the
// imaging layer reads, keeps it at 1, 8 or 24 bits with its palette and
// resolution, and resizes, turns, mirrors, writes text on and saves it.
// Operations return the layer's error numbers (0: done) and leave the
// picture as it was on failure. A JPEG's pixels are decoded at the first
// operation that needs them, so that a shrink can let the decoder scale;
// its file stays open until then. Owned by one event; one thread.
class ThumbImage {
 public:
  enum Format : int {
    kJpeg = 0,
    kJpegGrey = 1,
    kBmp = 2,
    kBmp8 = 3,
    kPcx = 4,
    kPcx8 = 5,
    kPng = 6,
    kPng8 = 7,
    kTiff = 8,
    kTiff8 = 9,
    kTga = 10,
    kTga8 = 11,
    kWmf = 12,
    kEmf = 13,
    kPsd = 14,
    kPsd8 = 15,
    kWbmp = 16,
    kTiff1 = 17,
    kPng1 = 18,
    kBmp1 = 19,
    kOther = 20,
    kGif = 21,
    kNone = 22,
  };

  struct Resolution {
    int x = 300;
    int y = 300;
    // 1 none, 2 per inch, 3 per centimetre.
    int unit = 1;
    bool operator==(const Resolution&) const = default;
  };

  // `page` selects a TIFF page; `format` kNone finds it by content, then by
  // the extension.
  int load(const std::string& path, int format = kNone, int page = 0);
  // The same for `source`, the content of `path` as the caller opened it;
  // `opened` is the result of opening it.
  int loadSource(const std::string& path, image::Source source, int opened, int format = kNone,
                 int page = 0);
  // `format` kNone takes it from the extension. With `keepResolution` the
  // loaded resolution goes to the file as per inch.
  int save(const std::string& path, int format, bool keepResolution);
  // The bytes save() writes, for a writer that puts them in place itself;
  // `format` is one of the four the thumbnails use.
  int encode(int format, bool keepResolution, std::string& bytes);
  int resize(int width, int height);
  // Clockwise by `radians` onto `background` (0xRRGGBB).
  int rotate(double radians, uint32_t background);
  int mirror();
  int drawText(const std::string& text, const std::string& font, int size, int left, int top,
               uint32_t colour);

  bool empty() const { return pixels_.empty() && !pending_; }
  // Whether the last operation failed because the pixels of the picture
  // loaded could not be decoded (a JPEG cut short).
  bool decodeFailed() const { return decodeFailed_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bits() const { return bits_; }
  int format() const { return format_; }
  const std::vector<image::PaletteEntry>& palette() const { return pixels_.palette; }
  const Resolution& resolution() const { return resolution_; }
  const Resolution& loadedResolution() const { return loadedResolution_; }
  void setResolution(const Resolution& r) { resolution_ = r; }
  int quality = 75;
  bool progressive = false;
  // The pixels, decoded now if they were not yet.
  const image::Bitmap& pixels();

  // The format number of a path's extension, kNone when it has none of them.
  static int formatOfExtension(const std::string& path);
  // The EXIF text parts of a file; `found` when there was at least one.
  static std::vector<std::string> exifText(const std::string& path, bool& found);
  // The same for a file the caller opened; only the EXIF block is read.
  static std::vector<std::string> exifTextOf(const image::Source& source, bool& found);
  static std::string errorText(int error);

 private:
  // Decodes a pending JPEG so that it holds at least `minWidth` x
  // `minHeight` once the pending turns are done (0: full size).
  int decodePending(int minWidth, int minHeight);
  void adopt(image::Bitmap b);

  image::Bitmap pixels_;
  int width_ = 0;
  int height_ = 0;
  int bits_ = 0;
  int format_ = kNone;
  std::string path_;
  int page_ = 0;
  Resolution resolution_;
  Resolution loadedResolution_;
  // A JPEG not decoded yet, and the quarter turns and mirrors asked for
  // meanwhile, in order (1-3: clockwise quarters, 4: mirror).
  image::Source pendingSource_;
  bool pending_ = false;
  std::vector<int> pendingSteps_;
  bool decodeFailed_ = false;
};

}  // namespace zt

/*
 * Loads a picture through the imaging layer, finding its format from its content or its extension.
 * It reads the header to pick a 1, 8 or 24-bit variant, and decodes and converts every format
 * except JPEG right away. A JPEG keeps its source open with its turns and mirrors queued, and
 * decodePending() decodes it at the first operation that needs pixels, passing a minimum size so
 * the decoder can shrink. Resolutions are mapped from each reader's units to Resolution's 1/2/3
 * units and back again when encoding. Operations return the layer's error numbers.
 */
#include "plugins/ztopAutoThumb/ThumbImage.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "ztLib/PathHelpers.h"
#include "ztLib/Text.h"
#include "ztLib/UnicodeCase.h"

namespace zt {
namespace {

using namespace image;

// A pixel is white when its squared distance to white is below 3·128² = 49152. Grey 128 gives
// 3·127² = 48387 and turns white; grey 127 gives exactly 49152 and turns black.
constexpr int kThreshold = 128;

// Gives only the base format; variant() later narrows it by the header's depth.
int formatOfKind(int kind) {
  switch (kind) {
    case kKindBmp:
      return ThumbImage::kBmp;
    case kKindGif:
      return ThumbImage::kGif;
    case kKindJpeg:
      return ThumbImage::kJpeg;
    case kKindPng:
      return ThumbImage::kPng;
    case kKindPcx:
      return ThumbImage::kPcx;
    case kKindTiff:
      return ThumbImage::kTiff;
    case kKindWmf:
      return ThumbImage::kWmf;
    case kKindEmf:
      return ThumbImage::kEmf;
    case kKindPsd:
      return ThumbImage::kPsd;
    case kKindWbmp:
      return ThumbImage::kWbmp;
    case kKindTga:
      return ThumbImage::kTga;
    default:
      return ThumbImage::kNone;
  }
}

// Maps every Format number, including the depth variants, to its reader kind; kOther (20) and
// kNone (22) fall to unknown.
int kindOfFormat(int format) {
  switch (format) {
    case 0:
    case 1:
      return kKindJpeg;
    case 2:
    case 3:
    case 19:
      return kKindBmp;
    case 4:
    case 5:
      return kKindPcx;
    case 6:
    case 7:
    case 18:
      return kKindPng;
    case 8:
    case 9:
    case 17:
      return kKindTiff;
    case 10:
    case 11:
      return kKindTga;
    case 12:
      return kKindWmf;
    case 13:
      return kKindEmf;
    case 14:
    case 15:
      return kKindPsd;
    case 16:
      return kKindWbmp;
    case 21:
      return kKindGif;
    default:
      return kKindUnknown;
  }
}

// The variant of a format that the header's depth asks for.
int variant(int format, const HeaderInfo& h) {
  // E.g. an 8-bit PNG that has neither a palette nor grey stays kPng and is stored at 24 bits.
  const int d = h.bitDepth;
  switch (format) {
    case ThumbImage::kJpeg:
      return d <= 8 ? ThumbImage::kJpegGrey : format;
    case ThumbImage::kBmp:
      return d == 1 ? ThumbImage::kBmp1 : d <= 8 ? ThumbImage::kBmp8 : format;
    case ThumbImage::kPcx:
      return d <= 8 ? ThumbImage::kPcx8 : format;
    case ThumbImage::kPng:
      return d == 1                            ? ThumbImage::kPng1
             : d <= 8 && (h.palette || h.grey) ? ThumbImage::kPng8
                                               : format;
    case ThumbImage::kTiff:
      return d == 1 ? ThumbImage::kTiff1 : d <= 8 ? ThumbImage::kTiff8 : format;
    case ThumbImage::kTga:
      return d <= 8 ? ThumbImage::kTga8 : format;
    case ThumbImage::kPsd:
      return (d >= 0 && d <= 2) || d == 8 ? ThumbImage::kPsd8 : format;
    default:
      return format;
  }
}

// Every format not listed, such as kJpeg, kPng or kTiff, is kept at 24 bits.
int depthOf(int format) {
  switch (format) {
    case ThumbImage::kTiff1:
    case ThumbImage::kPng1:
    case ThumbImage::kBmp1:
      return 1;
    case ThumbImage::kJpegGrey:
    case ThumbImage::kBmp8:
    case ThumbImage::kPcx8:
    case ThumbImage::kPng8:
    case ThumbImage::kTiff8:
    case ThumbImage::kTga8:
    case ThumbImage::kPsd8:
    case ThumbImage::kWbmp:
    case ThumbImage::kGif:
      return 8;
    default:
      return 24;
  }
}

// White where the colour lies within the threshold's distance of white.
Bitmap toOneBit(const Bitmap& in) {
  Bitmap wide;
  // Widening to 24 bits lets the loop read three channel bytes at 3*i for each entry of the
  // one-bit picture.
  widen(in, 24, wide);
  Bitmap b;
  allocate(b, in.width, in.height, 1);
  // Index 0 is black and index 1 is white, matching the 0/1 written below.
  b.palette = {PaletteEntry{0, 0, 0, 0}, PaletteEntry{255, 255, 255, 0}};
  for (size_t i = 0; i < b.pixels.size(); ++i) {
    long d = 0;
    for (int ch = 0; ch < 3; ++ch) {
      const long v = 255 - wide.pixels[3 * i + ch];
      d += v * v;
    }
    b.pixels[i] = d < 3L * kThreshold * kThreshold ? 1 : 0;
  }
  return b;
}

// The picture at `bits`; kOk when it is already there.
int toDepth(const Bitmap& in, int bits, Bitmap& out) {
  if (in.bits == bits) {
    out = in;
    return kOk;
  }
  if (bits == 1) {
    out = toOneBit(in);
    // An empty result is reported as out of memory.
    return out.empty() ? kOutOfMemory : kOk;
  }
  // Only 24 to 8 bits is quantised; every other change, such as 8 to 24 or 1 to 8, goes through
  // widen.
  if (bits == 8 && in.bits == 24) return quantize(in, out);
  return widen(in, bits, out);
}

// The stored resolution as the reader gives it for each format.
ThumbImage::Resolution resolutionOf(int kind, const FileResolution& r) {
  // With no stored resolution, the default 300 x 300 with no unit is returned.
  ThumbImage::Resolution out;
  if (!r.present) return out;
  const int x = static_cast<int>(r.x);
  const int y = static_cast<int>(r.y);
  switch (kind) {
    case kKindJpeg:
      // The JPEG reader's unit 1 becomes 2 (per inch), its 2 becomes 3 (per centimetre), and
      // anything else becomes no unit.
      return {x, y, r.unit == 1 ? 2 : r.unit == 2 ? 3 : 1};
    case kKindTiff:
      return {x, y, r.unit == 2 || r.unit == 3 ? r.unit : 1};
    case kKindBmp:
      // The stored value is divided by 100 and taken as per centimetre, e.g. 11811 becomes 118.
      return {x / 100, y / 100, 3};
    case kKindPng:
      return r.unit == 1 ? ThumbImage::Resolution{x / 100, y / 100, 3}
                         : ThumbImage::Resolution{x, y, 1};
    default:
      return out;
  }
}

// Per inch or per centimetre as pixels per metre.
double perMetre(int value, int unit) {
  // E.g. 300 per inch gives round(300 / 0.0254) = 11811, and 118 per centimetre gives 11800.
  // Callers only pass units 2 and 3 here.
  return unit == 2 ? std::round(value / 0.0254) : value * 100.0;
}

}  // namespace

int ThumbImage::formatOfExtension(const std::string& path) {
  // Lowered first, so "PHOTO.JPG" gives kJpeg.
  const std::string ext = toLowerAscii(getFileExtension(path));
  static const struct {
    const char* ext;
    int format;
  } kTable[] = {{"jpg", kJpeg}, {"jpeg", kJpeg}, {"bmp", kBmp},  {"pcx", kPcx}, {"png", kPng},
                {"tif", kTiff}, {"tiff", kTiff}, {"tga", kTga},  {"wmf", kWmf}, {"emf", kEmf},
                {"psd", kPsd},  {"wbmp", kWbmp}, {"wbm", kWbmp}, {"gif", kGif}};
  for (const auto& e : kTable) {
    if (ext == e.ext) return e.format;
  }
  return kNone;
}

std::string ThumbImage::errorText(int error) {
  static const char* const kTexts[] = {
      "no err",
      "out of memory",
      "error on file open",
      "error on file read",
      "error on file write",
      "bad user param",
      "bad BMP file",
      "some RLE variations are not supported",
      nullptr,
      "bad JPG file",
      "error with device context",
      "problem with a GetDIBits call",
      "bad GIF file",
      "resource not found",
      "callback returned FALSE - operation aborted",
      "bad PNG file",
      "internal PNG lib behavior - contact smaller animals s.w.",
      "misc unexpected behavior error - contact smaller animals s.w.",
      "trouble creating a font object",
      "misc internal TIFF error",
      "invalid TIFF file",
      "this will not read TIFF-LZW images",
      "invalid PCX image",
      "a call to the fn CreateCompatibleBitmap failed",
      "end of an image while using single-line de/compression",
      "error during a call to GetDIBits",
      "device does not support an operation required by this function",
      "invalid windows metafile",
      "the image was not of the required bit-depth",
      "a call to BitBlt failed.",
      "output buffer is too small for this operation",
      "not enough room in the output palette to store the colors from this image",
      "bad TGA File",
      nullptr,
      nullptr,
      "a call to the fn CreateDIBitmap failed",
      "LZW de/compression is not permitted",
  };
  // Numbers past the table or on a null gap get the generic text, e.g. 8 gives "Error #8!".
  if (error >= 0 && error < static_cast<int>(std::size(kTexts)) && kTexts[error]) {
    return kTexts[error];
  }
  return formatText("Error #%u!", static_cast<unsigned>(error));
}

void ThumbImage::adopt(Bitmap b) {
  width_ = b.width;
  height_ = b.height;
  bits_ = b.bits;
  pixels_ = std::move(b);
}

int ThumbImage::load(const std::string& path, int format, int page) {
  // An empty path fails as an open error without trying to open.
  if (path.empty()) return kFileOpen;
  Source source;
  const int opened = Source::open(path, source);
  return loadSource(path, std::move(source), opened, format, page);
}

int ThumbImage::loadSource(const std::string& path, Source source, int opened, int format,
                           int page) {
  // The format comes from the first bytes; only what its reader needs is
  // read after them.
  if (format == kNone) {
    // When the format must be detected, a failed open is reported as a bad parameter rather than
    // as the open error.
    if (opened != kOk) return kBadParam;
    format = formatOfKind(detectKind(source));
    if (format == kNone) format = formatOfExtension(path);
    if (format == kNone) return kBadParam;
  } else if (opened != kOk) {
    return opened;
  }
  const int kind = kindOfFormat(format);
  if (kind == kKindUnknown) return kBadParam;
  // Metafiles are recognised but not loaded.
  if (kind == kKindWmf || kind == kKindEmf) return kBadMetafile;
  HeaderInfo header;
  int rc = readHeader(kind, source, header, page);
  if (rc != kOk) return rc;
  format = variant(format, header);

  Bitmap b;
  FileResolution fileRes;
  if (kind == kKindJpeg) {
    // Decoded when the pixels are first needed.
    pixels_ = Bitmap{};
    // The source stays open and the header's size stands in for the pixels. A grey JPEG counts as
    // 8 bits.
    pendingSource_ = std::move(source);
    pending_ = true;
    pendingSteps_.clear();
    width_ = header.width;
    height_ = header.height;
    bits_ = format == kJpegGrey ? 8 : 24;
    fileRes = header.resolution;
  } else {
    rc = decode(kind, source, page, b, fileRes);
    if (rc != kOk) return rc;
    Bitmap atDepth;
    rc = toDepth(b, depthOf(format), atDepth);
    if (rc != kOk) return rc;
    pendingSource_ = Source();
    pending_ = false;
    pendingSteps_.clear();
    adopt(std::move(atDepth));
  }
  decodeFailed_ = false;
  format_ = format;
  path_ = path;
  page_ = page;
  resolution_ = resolutionOf(kind, fileRes);
  // resolution_ may later be replaced by setResolution(); encode() with keepResolution still reads
  // the file's value from this copy.
  loadedResolution_ = resolution_;
  // Pixels that are not square are made so, unless a resolution is missing:
  // a ratio of a zero would be no size at all.
  if ((format == kTiff || format == kTiff8) && resolution_.x > 0 && resolution_.y > 0 &&
      resolution_.x != resolution_.y) {
    // E.g. x 200, y 100: the ratio is 0.5, off by 0.5 > 0.25, so a height of 100 becomes 200.
    // Ratios within 25%, such as 1.2, are left alone.
    const double ratio = static_cast<double>(resolution_.y) / resolution_.x;
    if (std::fabs(ratio - 1) > 0.25) {
      rc = resize(width_, std::max(1, static_cast<int>(height_ / ratio)));
      if (rc != kOk) return rc;
    }
  }
  return kOk;
}

int ThumbImage::decodePending(int minWidth, int minHeight) {
  decodeFailed_ = false;
  if (!pending_) return kOk;
  // The pending quarter turns swap the sides the decoder must cover.
  int quarters = 0;
  // Mirrors (4) do not swap sides. E.g. steps {1, 4, 2} make 3 quarters, which is odd, so the
  // minimum sides are swapped.
  for (int step : pendingSteps_) quarters += step < 4 ? step : 0;
  if (quarters % 2 == 1) std::swap(minWidth, minHeight);
  Bitmap b;
  FileResolution res;
  int rc = decode(kKindJpeg, pendingSource_, 0, b, res, minWidth, minHeight);
  if (rc != kOk) {
    // Set only when decoding itself fails. The pending state is kept, so a later call decodes
    // again.
    decodeFailed_ = true;
    return rc;
  }
  for (int step : pendingSteps_) {
    Bitmap next;
    rc =
        step == 4 ? image::mirror(b, next) : image::rotate(b, step * std::numbers::pi / 2, 0, next);
    if (rc != kOk) return rc;
    b = std::move(next);
  }
  pendingSource_ = Source();
  pending_ = false;
  pendingSteps_.clear();
  adopt(std::move(b));
  return kOk;
}

const Bitmap& ThumbImage::pixels() {
  // The decode result is dropped; on failure an empty bitmap is returned.
  decodePending(0, 0);
  return pixels_;
}

int ThumbImage::resize(int width, int height) {
  if (empty()) return kBadParam;
  if (width < 1 || height < 1) return kBadParam;
  // A pending JPEG at the same size still goes on, so that it gets decoded.
  if (width == width_ && height == height_ && !pending_) return kOk;
  // Passing the target size lets the decoder produce a smaller picture when shrinking.
  int rc = decodePending(width, height);
  if (rc != kOk) return rc;
  Bitmap b;
  rc = image::resize(pixels_, width, height, b);
  if (rc != kOk) return rc;
  adopt(std::move(b));
  return kOk;
}

int ThumbImage::rotate(double radians, uint32_t background) {
  if (empty()) return kBadParam;
  if (radians == 0) return kOk;
  const double quarter = std::numbers::pi / 2;
  const double k = std::round(radians / quarter);
  // Whole quarter turns of a pending JPEG are queued. E.g. -π/2 gives k = -1, and ((-1 % 4) + 4) %
  // 4 = 3 clockwise quarters. Width and height swap now, so the sizes reported match the turned
  // picture.
  if (pending_ && std::fabs(radians - k * quarter) < 1e-9) {
    const int steps = static_cast<int>(((static_cast<long long>(k) % 4) + 4) % 4);
    if (steps != 0) pendingSteps_.push_back(steps);
    if (steps % 2 == 1) std::swap(width_, height_);
    return kOk;
  }
  int rc = decodePending(0, 0);
  if (rc != kOk) return rc;
  Bitmap b;
  rc = image::rotate(pixels_, radians, background, b);
  if (rc != kOk) return rc;
  adopt(std::move(b));
  return kOk;
}

int ThumbImage::mirror() {
  if (empty()) return kBadParam;
  if (pending_) {
    // Queued as step 4; a mirror leaves width and height as they are.
    pendingSteps_.push_back(4);
    return kOk;
  }
  Bitmap b;
  const int rc = image::mirror(pixels_, b);
  if (rc != kOk) return rc;
  adopt(std::move(b));
  return kOk;
}

int ThumbImage::drawText(const std::string& text, const std::string& font, int size, int left,
                         int top, uint32_t colour) {
  if (empty()) return kBadParam;
  // Nothing to draw returns success without decoding a pending JPEG.
  if (text.empty() || font.empty() || size == 0) return kOk;
  const int rc = decodePending(0, 0);
  if (rc != kOk) return rc;
  return image::drawText(pixels_, text, font, size, left, top, colour);
}

int ThumbImage::save(const std::string& path, int format, bool keepResolution) {
  if (empty()) return kBadParam;
  // An unknown extension gives kNone, which encode() refuses.
  if (format == kNone) format = formatOfExtension(path);
  std::string bytes;
  const int rc = encode(format, keepResolution, bytes);
  if (rc != kOk) return rc;
  return writeWholeFile(path, bytes);
}

int ThumbImage::encode(int format, bool keepResolution, std::string& bytes) {
  if (empty()) return kBadParam;
  // Only the writers the thumbnails use.
  if (format != kJpeg && format != kBmp && format != kPng && format != kGif) return kBadParam;
  int rc = decodePending(0, 0);
  if (rc != kOk) return rc;

  const Resolution r =
      keepResolution ? Resolution{loadedResolution_.x, loadedResolution_.y, 2} : resolution_;
  WriteOptions o;
  o.quality = quality;
  o.progressive = progressive;
  Bitmap b;
  if (format == kGif) {
    // GIF gets 8 bits; the other three writers get 24.
    rc = toDepth(pixels_, 8, b);
    if (rc == kOk) rc = encodeGif(b, bytes);
  } else {
    rc = widen(pixels_, 24, b);
    if (rc == kOk && format == kJpeg) {
      // unit - 1 reverses the mapping in resolutionOf(): per inch (2) becomes 1, per centimetre
      // (3) becomes 2, and no unit becomes 0.
      o.resolution = FileResolution{true, double(r.x), double(r.y), r.unit - 1};
      std::printf("SaveFile jpg: dpi u=%i, x=%i, y=%i\n", r.unit - 1, r.x, r.y);
      std::fflush(stdout);
      rc = encodeJpeg(b, o, bytes);
    } else if (rc == kOk && format == kPng) {
      // Without a unit the numbers go out as they are with unit 0; otherwise they are converted to
      // pixels per metre with unit 1.
      if (r.unit == 1) {
        o.resolution = FileResolution{true, double(r.x), double(r.y), 0};
      } else {
        o.resolution = FileResolution{true, perMetre(r.x, r.unit), perMetre(r.y, r.unit), 1};
      }
      rc = encodePng(b, o, bytes);
    } else if (rc == kOk) {
      // A BMP gets a resolution only when there is a unit; otherwise the options' own default is
      // kept.
      if (r.unit != 1) {
        o.resolution = FileResolution{true, perMetre(r.x, r.unit), perMetre(r.y, r.unit), 1};
      }
      rc = encodeBmp(b, o, bytes);
    }
  }
  return rc;
}

std::vector<std::string> ThumbImage::exifText(const std::string& path, bool& found) {
  found = false;
  Source source;
  // A file that cannot be opened gives no parts, with found false.
  if (Source::open(path, source) != kOk) return {};
  return exifTextOf(source, found);
}

std::vector<std::string> ThumbImage::exifTextOf(const Source& source, bool& found) {
  std::vector<std::string> parts = image::exifText(detectKind(source), source);
  found = !parts.empty();
  return parts;
}

}  // namespace zt

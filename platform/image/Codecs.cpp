// Reading and writing through the system's libraries. libjpeg and libpng
// report errors by longjmp: every object with a destructor is made before
// the jump point of the function that sets it.
#include "platform/image/Codecs.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <csetjmp>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zt::image {
namespace {

bool indexesFit(const Bitmap& b) {
  if (b.bits == 24) return true;
  const size_t n = b.palette.size();
  return std::all_of(b.pixels.begin(), b.pixels.end(), [n](uint8_t v) { return v < n; });
}

// --- JPEG ---

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

void jpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void jpegSilent(j_common_ptr) {}

void setUpJpegErrors(JpegError& err) {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.output_message = jpegSilent;
}

// --- PNG ---

struct PngSource {
  const std::string* data;
  size_t pos;
};

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->data->size() - src->pos) png_error(png, "truncated");
  std::memcpy(out, src->data->data() + src->pos, n);
  src->pos += n;
}

void pngWrite(png_structp png, png_bytep in, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(in), n);
}

void pngFlush(png_structp) {}
void pngWarn(png_structp, png_const_charp) {}
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// --- TIFF ---

struct TiffSource {
  const std::string* data;
  toff_t pos;
};

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t n) {
  auto* s = static_cast<TiffSource*>(h);
  if (s->pos >= s->data->size()) return 0;
  const tmsize_t got = std::min<tmsize_t>(n, static_cast<tmsize_t>(s->data->size() - s->pos));
  std::memcpy(buf, s->data->data() + s->pos, static_cast<size_t>(got));
  s->pos += got;
  return got;
}
tmsize_t tiffNoWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* s = static_cast<TiffSource*>(h);
  const toff_t base = whence == SEEK_CUR ? s->pos : whence == SEEK_END ? s->data->size() : 0;
  s->pos = base + off;
  return s->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffSource*>(h)->data->size(); }
int tiffNoMap(thandle_t, void**, toff_t*) { return 0; }
void tiffNoUnmap(thandle_t, void*, toff_t) {}
int tiffSilent(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr openTiff(TiffSource& src) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffSilent, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffSilent, nullptr);
  // No single allocation larger than the biggest picture the layer takes.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kMaxPixels * 4));
  TIFF* t = TIFFClientOpenExt("memory", "rm", &src, tiffRead, tiffNoWrite, tiffSeek, tiffClose,
                              tiffSize, tiffNoMap, tiffNoUnmap, opts);
  TIFFOpenOptionsFree(opts);
  return TiffPtr(t);
}

// --- GIF ---

struct GifSource {
  const std::string* data;
  size_t pos;
};

int gifRead(GifFileType* g, GifByteType* out, int n) {
  auto* s = static_cast<GifSource*>(g->UserData);
  const size_t got = std::min<size_t>(static_cast<size_t>(n), s->data->size() - s->pos);
  std::memcpy(out, s->data->data() + s->pos, got);
  s->pos += got;
  return static_cast<int>(got);
}

int gifWrite(GifFileType* g, const GifByteType* in, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(in), n);
  return n;
}

}  // namespace

// --- JPEG ---

int jpegHeader(const std::string& data, HeaderInfo& out) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = &err.mgr;
  setUpJpegErrors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return kBadJpeg;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&cinfo, TRUE);
  out = HeaderInfo{static_cast<int>(cinfo.image_width),
                   static_cast<int>(cinfo.image_height),
                   cinfo.num_components * 8,
                   false,
                   cinfo.jpeg_color_space == JCS_GRAYSCALE,
                   {}};
  if (cinfo.saw_JFIF_marker) {
    out.resolution =
        FileResolution{true, double(cinfo.X_density), double(cinfo.Y_density), cinfo.density_unit};
  }
  jpeg_destroy_decompress(&cinfo);
  return kOk;
}

int decodeJpeg(const std::string& data, int minWidth, int minHeight, Bitmap& out,
               FileResolution& res) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  Bitmap b;
  std::vector<uint8_t> row;
  int failure = kBadJpeg;
  cinfo.err = &err.mgr;
  setUpJpegErrors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return failure;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&cinfo, TRUE);
  // A picture of several scans (progressive ones) is held whole by the
  // decoder, at its full size whatever the scaling: a few bytes claiming
  // 60000 x 60000 pixels would take tens of gigabytes.
  if (jpeg_has_multiple_scans(&cinfo) && tooLarge(cinfo.image_width, cinfo.image_height)) {
    jpeg_destroy_decompress(&cinfo);
    return kOutOfMemory;
  }
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // The decoder's own 1/2, 1/4 or 1/8 scaling where the caller needs no
  // more than that: far less work than decoding everything and shrinking.
  if (minWidth > 0 && minHeight > 0) {
    for (unsigned d : {8u, 4u, 2u}) {
      if ((cinfo.image_width + d - 1) / d >= static_cast<unsigned>(minWidth) &&
          (cinfo.image_height + d - 1) / d >= static_cast<unsigned>(minHeight)) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = d;
        break;
      }
    }
  }
  jpeg_calc_output_dimensions(&cinfo);
  if (tooLarge(cinfo.output_width, cinfo.output_height) ||
      !allocate(b, static_cast<int>(cinfo.output_width), static_cast<int>(cinfo.output_height),
                grey ? 8 : 24)) {
    jpeg_destroy_decompress(&cinfo);
    return kOutOfMemory;
  }
  jpeg_start_decompress(&cinfo);
  if (cmyk) row.resize(static_cast<size_t>(cinfo.output_width) * 4);
  // Adobe writes CMYK inverted (255: no ink).
  const bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW target = cmyk ? row.data() : b.row(y);
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (cmyk) {
      uint8_t* dst = b.row(y);
      for (unsigned x = 0; x < cinfo.output_width; ++x) {
        int k = row[4 * x + 3];
        if (!inverted) k = 255 - k;
        for (int ch = 0; ch < 3; ++ch) {
          const int c = inverted ? row[4 * x + ch] : 255 - row[4 * x + ch];
          dst[3 * x + ch] = static_cast<uint8_t>(c * k / 255);
        }
      }
    }
    if (!progressGoesOn()) {
      jpeg_destroy_decompress(&cinfo);
      return kAborted;
    }
  }
  jpeg_finish_decompress(&cinfo);
  if (grey) b.palette = greyRamp();
  res = FileResolution{};
  if (cinfo.saw_JFIF_marker) {
    res =
        FileResolution{true, double(cinfo.X_density), double(cinfo.Y_density), cinfo.density_unit};
  }
  jpeg_destroy_decompress(&cinfo);
  out = std::move(b);
  return kOk;
}

int encodeJpeg(const Bitmap& in, const WriteOptions& o, std::string& out) {
  if (in.empty()) return kBadParam;
  if (in.bits != 24) return kWrongDepth;
  jpeg_compress_struct cinfo;
  JpegError err;
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  cinfo.err = &err.mgr;
  setUpJpegErrors(err);
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return kFileWrite;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &length);
  cinfo.image_width = static_cast<JDIMENSION>(in.width);
  cinfo.image_height = static_cast<JDIMENSION>(in.height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, std::clamp(o.quality, 1, 100), TRUE);
  if (o.progressive) jpeg_simple_progression(&cinfo);
  if (o.resolution.present) {
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = static_cast<UINT8>(std::clamp(o.resolution.unit, 0, 2));
    cinfo.X_density = static_cast<UINT16>(std::clamp(o.resolution.x, 1.0, 65535.0));
    cinfo.Y_density = static_cast<UINT16>(std::clamp(o.resolution.y, 1.0, 65535.0));
  }
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW r = const_cast<JSAMPROW>(in.row(static_cast<int>(cinfo.next_scanline)));
    jpeg_write_scanlines(&cinfo, &r, 1);
    if (!progressGoesOn()) {
      jpeg_destroy_compress(&cinfo);
      std::free(buffer);
      return kAborted;
    }
  }
  jpeg_finish_compress(&cinfo);
  out.assign(reinterpret_cast<const char*>(buffer), length);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return kOk;
}

// --- PNG ---

int pngHeader(const std::string& data, HeaderInfo& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!png) return kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  PngSource src{&data, 0};
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return kBadPng;
  }
  png_set_read_fn(png, &src, pngRead);
  png_read_info(png, info);
  const int type = png_get_color_type(png, info);
  const int channels = png_get_channels(png, info);
  out = HeaderInfo{static_cast<int>(png_get_image_width(png, info)),
                   static_cast<int>(png_get_image_height(png, info)),
                   png_get_bit_depth(png, info) * channels,
                   type == PNG_COLOR_TYPE_PALETTE,
                   (type & PNG_COLOR_MASK_COLOR) == 0,
                   {}};
  png_destroy_read_struct(&png, &info, nullptr);
  return kOk;
}

int decodePng(const std::string& data, Bitmap& out, FileResolution& res) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!png) return kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  PngSource src{&data, 0};
  Bitmap b;
  volatile int failure = kBadPng;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return failure;
  }
  png_set_read_fn(png, &src, pngRead);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const int depth = png_get_bit_depth(png, info);
  const int type = png_get_color_type(png, info);
  int bits = 24;
  std::vector<PaletteEntry> palette;
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    for (int i = 0; i < count; ++i) {
      palette.push_back(entry(colours[i].red, colours[i].green, colours[i].blue));
    }
    bits = depth == 1 && count <= 2 ? 1 : 8;
    if (depth < 8) png_set_packing(png);
  } else if ((type & PNG_COLOR_MASK_COLOR) == 0) {
    if (depth == 1) {
      bits = 1;
      palette = {entry(0, 0, 0), entry(255, 255, 255)};
      png_set_packing(png);
    } else {
      bits = 8;
      palette = greyRamp();
      if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    }
  }
  if (depth == 16) png_set_strip_16(png);
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (tooLarge(width, height) ||
      !allocate(b, static_cast<int>(width), static_cast<int>(height), bits)) {
    failure = kOutOfMemory;
    png_error(png, "too large");
  }
  b.palette = palette;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, b.row(static_cast<int>(y)), nullptr);
      if (!progressGoesOn()) {
        failure = kAborted;
        png_error(png, "aborted");
      }
    }
  }
  png_read_end(png, nullptr);
  if (!indexesFit(b)) png_error(png, "palette index");
  res = FileResolution{};
  png_uint_32 rx = 0;
  png_uint_32 ry = 0;
  int unit = 0;
  if (png_get_pHYs(png, info, &rx, &ry, &unit))
    res = FileResolution{true, double(rx), double(ry), unit};
  png_destroy_read_struct(&png, &info, nullptr);
  out = std::move(b);
  return kOk;
}

std::string pngExif(const std::string& data) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!png) return std::string();
  png_infop info = png_create_info_struct(png);
  PngSource src{&data, 0};
  std::string exif;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return exif;
  }
  png_set_read_fn(png, &src, pngRead);
  // The chunk may follow the pixels: the whole file is read, pixels skipped.
  png_read_info(png, info);
  png_bytep block = nullptr;
  png_uint_32 length = 0;
  if (png_get_eXIf_1(png, info, &length, &block) && block) {
    exif.assign(reinterpret_cast<const char*>(block), length);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return exif;
}

int encodePng(const Bitmap& in, const WriteOptions& o, std::string& out) {
  if (in.empty()) return kBadParam;
  if (in.bits != 24) return kWrongDepth;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!png) return kOutOfMemory;
  png_infop info = png_create_info_struct(png);
  std::string bytes;
  volatile int failure = kPngInternal;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return failure;
  }
  png_set_write_fn(png, &bytes, pngWrite, pngFlush);
  png_set_IHDR(png, info, static_cast<png_uint_32>(in.width), static_cast<png_uint_32>(in.height),
               8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (o.resolution.present && o.resolution.x > 0 && o.resolution.y > 0) {
    png_set_pHYs(png, info, static_cast<png_uint_32>(o.resolution.x),
                 static_cast<png_uint_32>(o.resolution.y), o.resolution.unit == 1 ? 1 : 0);
  }
  png_write_info(png, info);
  for (int y = 0; y < in.height; ++y) {
    png_write_row(png, in.row(y));
    if (!progressGoesOn()) {
      failure = kAborted;
      png_error(png, "aborted");
    }
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  out = std::move(bytes);
  return kOk;
}

// --- TIFF ---

int tiffHeader(const std::string& data, int page, HeaderInfo& out) {
  TiffSource src{&data, 0};
  TiffPtr t = openTiff(src);
  if (!t) return kBadTiff;
  if (page < 0 || !TIFFSetDirectory(t.get(), static_cast<tdir_t>(page))) return kBadTiff;
  uint32_t w = 0;
  uint32_t h = 0;
  uint16_t bps = 1;
  uint16_t spp = 1;
  uint16_t photometric = 0;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(t.get(), TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetField(t.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  out = HeaderInfo{
      static_cast<int>(w),
      static_cast<int>(h),
      bps * spp,
      photometric == PHOTOMETRIC_PALETTE,
      spp == 1 && (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE),
      {}};
  return kOk;
}

int decodeTiff(const std::string& data, int page, Bitmap& out, FileResolution& res) {
  TiffSource src{&data, 0};
  TiffPtr t = openTiff(src);
  if (!t) return kBadTiff;
  TIFF* tif = t.get();
  if (page < 0 || !TIFFSetDirectory(tif, static_cast<tdir_t>(page))) return kBadTiff;
  uint32_t w = 0;
  uint32_t h = 0;
  uint16_t bps = 1;
  uint16_t spp = 1;
  uint16_t photometric = 0;
  uint16_t planar = PLANARCONFIG_CONTIG;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h)) {
    return kBadTiff;
  }
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
  if (tooLarge(w, h)) return kOutOfMemory;
  const bool stripped = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG && spp == 1;
  const bool bilevel =
      (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
  Bitmap b;
  if (stripped && (bps == 1 || bps == 8) && bilevel) {
    if (!allocate(b, static_cast<int>(w), static_cast<int>(h), bps == 1 ? 1 : 8)) {
      return kOutOfMemory;
    }
    // One-bit pictures keep white first.
    if (bps == 1)
      b.palette = {entry(255, 255, 255), entry(0, 0, 0)};
    else
      b.palette = greyRamp();
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return kBadTiff;
      uint8_t* dst = b.row(static_cast<int>(y));
      for (uint32_t x = 0; x < w; ++x) {
        if (bps == 1) {
          const int bit = (line[x / 8] >> (7 - x % 8)) & 1;
          dst[x] = static_cast<uint8_t>(photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit);
        } else {
          dst[x] = photometric == PHOTOMETRIC_MINISWHITE ? 255 - line[x] : line[x];
        }
      }
      if (!progressGoesOn()) return kAborted;
    }
  } else if (stripped && (bps == 4 || bps == 8) && photometric == PHOTOMETRIC_PALETTE) {
    uint16_t* red = nullptr;
    uint16_t* green = nullptr;
    uint16_t* blue = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return kBadTiff;
    if (!allocate(b, static_cast<int>(w), static_cast<int>(h), 8)) return kOutOfMemory;
    for (int i = 0; i < (1 << bps); ++i) {
      b.palette.push_back(
          entry(uint8_t(red[i] >> 8), uint8_t(green[i] >> 8), uint8_t(blue[i] >> 8)));
    }
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint32_t y = 0; y < h; ++y) {
      if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return kBadTiff;
      uint8_t* dst = b.row(static_cast<int>(y));
      for (uint32_t x = 0; x < w; ++x) {
        dst[x] = bps == 8 ? line[x] : (x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 15);
      }
      if (!progressGoesOn()) return kAborted;
    }
  } else {
    // Every other layout through the library's RGBA reader.
    char message[1024] = "";
    if (!TIFFRGBAImageOK(tif, message)) return kBadTiff;
    if (!allocate(b, static_cast<int>(w), static_cast<int>(h), 24)) return kOutOfMemory;
    std::vector<uint32_t> rgba;
    try {
      rgba.resize(static_cast<size_t>(w) * h);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    }
    if (!TIFFReadRGBAImageOriented(tif, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0)) {
      return kBadTiff;
    }
    for (size_t i = 0; i < rgba.size(); ++i) {
      b.pixels[3 * i] = static_cast<uint8_t>(TIFFGetR(rgba[i]));
      b.pixels[3 * i + 1] = static_cast<uint8_t>(TIFFGetG(rgba[i]));
      b.pixels[3 * i + 2] = static_cast<uint8_t>(TIFFGetB(rgba[i]));
    }
  }
  if (!indexesFit(b)) return kBadTiff;
  float rx = 0;
  float ry = 0;
  uint16_t unit = RESUNIT_INCH;
  const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &rx);
  const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ry);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  res = FileResolution{};
  if (hasX || hasY) res = FileResolution{true, hasX ? rx : 0.0, hasY ? ry : 0.0, unit};
  out = std::move(b);
  return kOk;
}

int tiffOrientation(const std::string& data) {
  TiffSource src{&data, 0};
  TiffPtr t = openTiff(src);
  uint16_t orientation = 0;
  if (!t || !TIFFGetField(t.get(), TIFFTAG_ORIENTATION, &orientation)) return 0;
  return orientation;
}

// --- GIF ---

int decodeGif(const std::string& data, Bitmap& out) {
  GifSource src{&data, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, gifRead, &error);
  if (!gif) return kBadGif;
  auto close = [&] { DGifCloseFile(gif, &error); };
  if (tooLarge(static_cast<uint64_t>(std::max(gif->SWidth, 1)),
               static_cast<uint64_t>(std::max(gif->SHeight, 1)))) {
    close();
    return kOutOfMemory;
  }
  // Only the first frame is used, so only it is read, a row at a time: the
  // frames of a file may each claim more pixels than its screen, and a
  // library that keeps them all would hold every one of them whole.
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) {
      close();
      return kBadGif;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) {
      close();
      return kBadGif;
    }
    while (block) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) {
        close();
        return kBadGif;
      }
    }
  }
  if (DGifGetImageDesc(gif) != GIF_OK) {
    close();
    return kBadGif;
  }
  const GifImageDesc& frame = gif->Image;
  const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
  const int fw = frame.Width;
  const int fh = frame.Height;
  if (tooLarge(static_cast<uint64_t>(std::max(fw, 0)), static_cast<uint64_t>(std::max(fh, 0)))) {
    close();
    return fw < 1 || fh < 1 ? kBadGif : kOutOfMemory;
  }
  const int width = gif->SWidth > 0 ? gif->SWidth : fw;
  const int height = gif->SHeight > 0 ? gif->SHeight : fh;
  Bitmap b;
  if (!map || map->ColorCount < 1 || !allocate(b, width, height, 8)) {
    close();
    return map ? kOutOfMemory : kBadGif;
  }
  for (int i = 0; i < map->ColorCount; ++i) {
    b.palette.push_back(entry(map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue));
  }
  const uint8_t background =
      gif->SBackGroundColor < map->ColorCount ? static_cast<uint8_t>(gif->SBackGroundColor) : 0;
  std::fill(b.pixels.begin(), b.pixels.end(), background);
  std::vector<GifPixelType> line(static_cast<size_t>(fw));
  auto place = [&](int y) {
    const int ty = frame.Top + y;
    if (ty < 0 || ty >= height) return;
    for (int x = 0; x < fw; ++x) {
      const int tx = frame.Left + x;
      if (tx >= 0 && tx < width) b.row(ty)[tx] = line[static_cast<size_t>(x)];
    }
  };
  // Interlaced rows come in four passes.
  static const int kFirst[] = {0, 4, 2, 1};
  static const int kStep[] = {8, 8, 4, 2};
  const int passes = frame.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const int first = frame.Interlace ? kFirst[pass] : 0;
    const int step = frame.Interlace ? kStep[pass] : 1;
    for (int y = first; y < fh; y += step) {
      if (DGifGetLine(gif, line.data(), fw) != GIF_OK) {
        close();
        return kBadGif;
      }
      place(y);
    }
  }
  close();
  if (!indexesFit(b)) return kBadGif;
  out = std::move(b);
  return kOk;
}

int encodeGif(const Bitmap& in, std::string& out) {
  if (in.empty()) return kBadParam;
  if (in.bits != 8 || in.palette.empty() || in.palette.size() > 256) return kWrongDepth;
  int size = 2;
  while (size < static_cast<int>(in.palette.size())) size *= 2;
  std::vector<GifColorType> colours(static_cast<size_t>(size), GifColorType{0, 0, 0});
  for (size_t i = 0; i < in.palette.size(); ++i) {
    colours[i] = GifColorType{in.palette[i].red, in.palette[i].green, in.palette[i].blue};
  }
  ColorMapObject* map = GifMakeMapObject(size, colours.data());
  if (!map) return kOutOfMemory;
  std::string bytes;
  int error = 0;
  GifFileType* gif = EGifOpen(&bytes, gifWrite, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return kFileWrite;
  }
  int bitsPerColour = 1;
  while ((1 << bitsPerColour) < size) ++bitsPerColour;
  bool ok = EGifPutScreenDesc(gif, in.width, in.height, bitsPerColour, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, in.width, in.height, false, nullptr) == GIF_OK;
  int rc = kFileWrite;
  for (int y = 0; ok && y < in.height; ++y) {
    ok = EGifPutLine(gif, const_cast<GifPixelType*>(in.row(y)), in.width) == GIF_OK;
    if (ok && !progressGoesOn()) {
      ok = false;
      rc = kAborted;
    }
  }
  ok = EGifCloseFile(gif, &error) == GIF_OK && ok;
  GifFreeMapObject(map);
  if (!ok) return rc;
  out = std::move(bytes);
  return kOk;
}

int quantize(const Bitmap& in, Bitmap& out) {
  if (in.empty()) return kBadParam;
  if (in.bits != 24) return kWrongDepth;
  const size_t n = static_cast<size_t>(in.width) * in.height;
  std::vector<GifByteType> r(n);
  std::vector<GifByteType> g(n);
  std::vector<GifByteType> bl(n);
  for (size_t i = 0; i < n; ++i) {
    r[i] = in.pixels[3 * i];
    g[i] = in.pixels[3 * i + 1];
    bl[i] = in.pixels[3 * i + 2];
  }
  Bitmap b;
  if (!allocate(b, in.width, in.height, 8)) return kOutOfMemory;
  int colours = 256;
  std::vector<GifColorType> map(256);
  if (GifQuantizeBuffer(static_cast<unsigned>(in.width), static_cast<unsigned>(in.height), &colours,
                        r.data(), g.data(), bl.data(), b.pixels.data(), map.data()) != GIF_OK) {
    return kOutOfMemory;
  }
  for (int i = 0; i < colours; ++i)
    b.palette.push_back(entry(map[i].Red, map[i].Green, map[i].Blue));
  // Entries the quantiser left unused stay black; every index has one.
  while (b.palette.size() < 256) b.palette.push_back(entry(0, 0, 0));
  out = std::move(b);
  return kOk;
}

// --- BMP ---

int encodeBmp(const Bitmap& in, const WriteOptions& o, std::string& out) {
  if (in.empty()) return kBadParam;
  if (in.bits != 24) return kWrongDepth;
  const uint32_t rowBytes = (static_cast<uint32_t>(in.width) * 3 + 3) & ~3u;
  const uint64_t imageBytes = uint64_t(rowBytes) * in.height;
  if (imageBytes + 54 > 0xffffffffu) return kBadParam;
  std::string b;
  b.reserve(static_cast<size_t>(imageBytes + 54));
  auto u16 = [&](uint32_t v) {
    b.push_back(char(v & 255));
    b.push_back(char(v >> 8 & 255));
  };
  auto u32 = [&](uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  };
  const bool withRes = o.resolution.present;
  b += "BM";
  u32(static_cast<uint32_t>(imageBytes + 54));
  u32(0);
  u32(54);
  u32(40);
  u32(static_cast<uint32_t>(in.width));
  u32(static_cast<uint32_t>(in.height));
  u16(1);
  u16(24);
  u32(0);
  u32(static_cast<uint32_t>(imageBytes));
  u32(withRes ? static_cast<uint32_t>(o.resolution.x) : 0);
  u32(withRes ? static_cast<uint32_t>(o.resolution.y) : 0);
  u32(0);
  u32(0);
  for (int y = in.height - 1; y >= 0; --y) {
    const uint8_t* src = in.row(y);
    for (int x = 0; x < in.width; ++x) {
      b.push_back(char(src[3 * x + 2]));
      b.push_back(char(src[3 * x + 1]));
      b.push_back(char(src[3 * x]));
    }
    b.append(rowBytes - static_cast<uint32_t>(in.width) * 3, '\0');
    if (!progressGoesOn()) return kAborted;
  }
  out = std::move(b);
  return kOk;
}

}  // namespace zt::image

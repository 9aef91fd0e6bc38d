// Reading and writing through the system's libraries. libjpeg and libpng
// report errors by longjmp: nothing with a destructor is made between a
// function's jump point and its end, so that a jump skips no destructor;
// the C++ objects of a decode live in the caller of the functions that set
// the jump points.
#include "platform/image/Codecs.h"

#include <gif_lib.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <climits>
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

// Sequential reading of a source for the libraries that read in small
// pieces. Plain data: it lives across their jumps.
struct SequentialInput {
  const Source* source;
  uint64_t pos;  // of buffer[0] in the source
  size_t have;
  size_t at;
  uint8_t buffer[64 * 1024];

  explicit SequentialInput(const Source& s) : source(&s), pos(0), have(0), at(0) {}
  // Up to `n` bytes; fewer only at the end.
  size_t read(void* out, size_t n) {
    auto* to = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
      if (at == have) {
        pos += have;
        have = source->read(pos, buffer, sizeof buffer);
        at = 0;
        if (have == 0) break;
      }
      const size_t k = std::min(n - done, have - at);
      std::memcpy(to + done, buffer + at, k);
      at += k;
      done += k;
    }
    return done;
  }
};

// --- JPEG ---

// Bytes read from the file before the first scan: markers the decoder skips
// are not read, so a header of more is damage (a file of zeros after its
// first marker), not a picture.
constexpr uint64_t kMaxJpegHeaderBytes = 16u << 20;
constexpr size_t kJpegChunk = 64 * 1024;

struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// The file as libjpeg's input, read in chunks as the decoder asks for them.
struct JpegInput {
  jpeg_source_mgr mgr;
  const Source* source;
  uint64_t pos;    // of the next chunk
  uint64_t taken;  // bytes read so far
  uint64_t limit;  // bytes the decoder may read
  // A picture of several scans is whole only once the file's end marker
  // is read: one that ends before misses scans.
  bool failAtEnd;
  JOCTET* buffer;
};

void jpegFail(j_common_ptr c) { longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

// Warnings are silent but one: the decoder met the end of the data before
// the rows did, and would make grey of what is missing.
void jpegMessage(j_common_ptr c, int level) {
  if (level < 0 && c->err->msg_code == JWRN_HIT_MARKER) jpegFail(c);
}

void jpegSilent(j_common_ptr) {}

void setUpJpegErrors(JpegError& err) {
  jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpegFail;
  err.mgr.emit_message = jpegMessage;
  err.mgr.output_message = jpegSilent;
}

void jpegInit(j_decompress_ptr) {}
void jpegTerm(j_decompress_ptr) {}

boolean jpegFill(j_decompress_ptr c) {
  auto* in = reinterpret_cast<JpegInput*>(c->src);
  size_t n = 0;
  if (in->taken < in->limit) {
    n = in->source->read(in->pos, in->buffer,
                         std::min<uint64_t>(kJpegChunk, in->limit - in->taken));
  }
  if (n == 0) {
    if (in->failAtEnd) jpegFail(reinterpret_cast<j_common_ptr>(c));
    // As the library's own sources do: an end marker, after which a decoder
    // that still needs data says so (jpegMessage).
    in->buffer[0] = 0xFF;
    in->buffer[1] = JPEG_EOI;
    n = 2;
  } else {
    in->pos += n;
    in->taken += n;
  }
  in->mgr.next_input_byte = in->buffer;
  in->mgr.bytes_in_buffer = n;
  return TRUE;
}

// What is skipped beyond the chunk in hand is never read.
void jpegSkip(j_decompress_ptr c, long count) {
  if (count <= 0) return;
  auto* in = reinterpret_cast<JpegInput*>(c->src);
  const auto n = static_cast<size_t>(count);
  if (n <= in->mgr.bytes_in_buffer) {
    in->mgr.next_input_byte += n;
    in->mgr.bytes_in_buffer -= n;
    return;
  }
  in->pos += n - in->mgr.bytes_in_buffer;
  in->mgr.bytes_in_buffer = 0;
}

void setUpJpegInput(jpeg_decompress_struct& cinfo, JpegInput& in, const Source& s) {
  in.mgr.init_source = jpegInit;
  in.mgr.fill_input_buffer = jpegFill;
  in.mgr.skip_input_data = jpegSkip;
  in.mgr.resync_to_restart = jpeg_resync_to_restart;
  in.mgr.term_source = jpegTerm;
  in.mgr.next_input_byte = nullptr;
  in.mgr.bytes_in_buffer = 0;
  in.source = &s;
  in.pos = 0;
  in.taken = 0;
  in.limit = kMaxJpegHeaderBytes;
  in.failAtEnd = false;
  // From the decoder's pool: freed with it, jump or not.
  in.buffer = static_cast<JOCTET*>((*cinfo.mem->alloc_small)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                             JPOOL_PERMANENT, kJpegChunk));
  cinfo.src = &in.mgr;
}

// What a JPEG's decoding holds beside its rows: the coefficients of the
// whole picture at its full size when it has several scans.
uint64_t jpegCoefficientBytes(const jpeg_decompress_struct& cinfo) {
  if (!jpeg_has_multiple_scans(const_cast<jpeg_decompress_struct*>(&cinfo))) return 0;
  uint64_t bytes = 0;
  for (int ci = 0; ci < cinfo.num_components; ++ci) {
    const jpeg_component_info& comp = cinfo.comp_info[ci];
    const uint64_t h = std::max(comp.h_samp_factor, 1);
    const uint64_t v = std::max(comp.v_samp_factor, 1);
    const uint64_t w = (comp.width_in_blocks + h - 1) / h * h;
    const uint64_t rows = (comp.height_in_blocks + v - 1) / v * v;
    bytes += w * rows * DCTSIZE2 * sizeof(JCOEF);
  }
  return bytes;
}

// The plain outcome of a JPEG's header, read under the jump point.
struct JpegLayout {
  int width;
  int height;
  int components;
  bool grey;
  bool cmyk;
  bool inverted;
  bool jfif;
  FileResolution resolution;
  uint64_t coefficients;
};

void takeJpegLayout(const jpeg_decompress_struct& cinfo, JpegLayout& out) {
  out.width = static_cast<int>(cinfo.image_width);
  out.height = static_cast<int>(cinfo.image_height);
  out.components = cinfo.num_components;
  out.grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  out.cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // Adobe writes CMYK inverted (255: no ink).
  out.inverted = cinfo.saw_Adobe_marker;
  out.jfif = cinfo.saw_JFIF_marker;
  out.resolution = FileResolution{};
  if (cinfo.saw_JFIF_marker) {
    out.resolution =
        FileResolution{true, double(cinfo.X_density), double(cinfo.Y_density), cinfo.density_unit};
  }
  out.coefficients = jpegCoefficientBytes(cinfo);
}

// One JPEG decompression from its start to its end; the error manager and
// the jump point live in the caller's frame, so jumps land in the functions
// below while the caller's objects stay whole.
struct JpegDecoder {
  jpeg_decompress_struct cinfo;
  JpegError err;
  JpegInput input;
  bool created;
};

int jpegReadHeader(JpegDecoder& d, const Source& s, JpegLayout& layout) {
  d.cinfo.err = &d.err.mgr;
  setUpJpegErrors(d.err);
  d.created = false;
  if (setjmp(d.err.jump)) return kBadJpeg;
  jpeg_create_decompress(&d.cinfo);
  d.created = true;
  setUpJpegInput(d.cinfo, d.input, s);
  jpeg_read_header(&d.cinfo, TRUE);
  takeJpegLayout(d.cinfo, layout);
  return kOk;
}

// Scaled by 1/2, 1/4 or 1/8 where the caller needs no more; the size of
// the rows then.
int jpegScale(JpegDecoder& d, int minWidth, int minHeight, int& width, int& height) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  if (setjmp(d.err.jump)) return kBadJpeg;
  const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  // The decoder's own scaling: far less work than decoding everything and
  // shrinking.
  if (minWidth > 0 && minHeight > 0) {
    for (unsigned k : {8u, 4u, 2u}) {
      if ((cinfo.image_width + k - 1) / k >= static_cast<unsigned>(minWidth) &&
          (cinfo.image_height + k - 1) / k >= static_cast<unsigned>(minHeight)) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = k;
        break;
      }
    }
  }
  jpeg_calc_output_dimensions(&cinfo);
  width = static_cast<int>(std::min<JDIMENSION>(cinfo.output_width, 0x7fffffff));
  height = static_cast<int>(std::min<JDIMENSION>(cinfo.output_height, 0x7fffffff));
  return kOk;
}

// The rows into `b` (made for the output size); CMYK through `row`, a
// buffer of 4 bytes a pixel.
int jpegReadRows(JpegDecoder& d, const JpegLayout& layout, Bitmap& b, uint8_t* row,
                 uint64_t memoryLeft) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  volatile int failure = kBadJpeg;
  if (setjmp(d.err.jump)) return failure;
  cinfo.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(memoryLeft, LONG_MAX));
  JpegInput& in = d.input;
  // Past the header the data may be as long as its samples could need;
  // what lies beyond (a sparse file's zeros) is never read.
  const uint64_t samples = uint64_t(cinfo.image_width) * cinfo.image_height * cinfo.num_components;
  in.limit = in.taken + (64u << 20) + std::min<uint64_t>(samples, uint64_t{1} << 40) * 16;
  in.failAtEnd = jpeg_has_multiple_scans(&cinfo);
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    const int y = static_cast<int>(cinfo.output_scanline);
    JSAMPROW target = layout.cmyk ? row : b.row(y);
    jpeg_read_scanlines(&cinfo, &target, 1);
    if (layout.cmyk) {
      uint8_t* dst = b.row(y);
      for (unsigned x = 0; x < cinfo.output_width; ++x) {
        int k = row[4 * x + 3];
        if (!layout.inverted) k = 255 - k;
        for (int ch = 0; ch < 3; ++ch) {
          const int c = layout.inverted ? row[4 * x + ch] : 255 - row[4 * x + ch];
          dst[3 * x + ch] = static_cast<uint8_t>(c * k / 255);
        }
      }
    }
    if (!progressGoesOn()) {
      failure = kAborted;
      jpegFail(reinterpret_cast<j_common_ptr>(&cinfo));
    }
  }
  // Every row is there: what follows them (the end marker) is not needed.
  return kOk;
}

// Closes a decoder whether or not it was made whole.
struct JpegCloser {
  JpegDecoder& d;
  ~JpegCloser() {
    if (d.created) jpeg_destroy_decompress(&d.cinfo);
  }
};

// --- PNG ---

void pngRead(png_structp png, png_bytep out, png_size_t n) {
  auto* in = static_cast<SequentialInput*>(png_get_io_ptr(png));
  if (in->read(out, n) != n) png_error(png, "truncated");
}

void pngWrite(png_structp png, png_bytep in, png_size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(in), n);
}

void pngFlush(png_structp) {}
void pngWarn(png_structp, png_const_charp) {}
void pngFail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The limits of every PNG reader. Chunks the layer has no use for (texts,
// profiles, anything unknown) are skipped unread, whatever size they
// claim: libpng would otherwise take and clear that much memory for a text
// it only warns about.
constexpr png_uint_32 kMaxPngSide = 1000000;
constexpr png_uint_32 kMaxPngChunks = 1000;
constexpr png_alloc_size_t kMaxPngChunkBytes = 8000000;

void limitPng(png_structp png, bool exif) {
  png_set_user_limits(png, kMaxPngSide, kMaxPngSide);
  png_set_chunk_cache_max(png, kMaxPngChunks);
  png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
  static const png_byte kUsed[] = {'p', 'H', 'Y', 's', '\0', 'e', 'X', 'I', 'f', '\0'};
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_AS_DEFAULT, kUsed, exif ? 2 : 1);
  // An EXIF chunk beyond the limit is refused, not read after a warning.
  if (exif) png_set_benign_errors(png, 0);
}

// One PNG reading; plain data, made by the caller, which also destroys it.
struct PngDecoder {
  png_structp png;
  png_infop info;
  volatile int failure;  // the error number of a jump
  SequentialInput input;

  explicit PngDecoder(const Source& s) : png(nullptr), info(nullptr), failure(kBadPng), input(s) {}
};

struct PngCloser {
  PngDecoder& d;
  ~PngCloser() { png_destroy_read_struct(&d.png, &d.info, nullptr); }
};

bool makePngReader(PngDecoder& d, bool exif) {
  d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngFail, pngWarn);
  if (!d.png) return false;
  d.info = png_create_info_struct(d.png);
  if (!d.info) return false;
  png_set_read_fn(d.png, &d.input, pngRead);
  limitPng(d.png, exif);
  return true;
}

// What a PNG's header gives, and how its rows are read.
struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  int depth;
  int type;
  int channels;
  int bits;  // of the picture made of it
  int passes;
  int colours;
  png_color palette[256];
};

int pngReadInfo(PngDecoder& d, PngLayout& l) {
  if (setjmp(png_jmpbuf(d.png))) return d.failure;
  png_read_info(d.png, d.info);
  l.width = png_get_image_width(d.png, d.info);
  l.height = png_get_image_height(d.png, d.info);
  l.depth = png_get_bit_depth(d.png, d.info);
  l.type = png_get_color_type(d.png, d.info);
  l.channels = png_get_channels(d.png, d.info);
  l.bits = 24;
  l.colours = 0;
  if (l.type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(d.png, d.info, &colours, &count);
    l.colours = std::clamp(count, 0, 256);
    if (colours) std::copy(colours, colours + l.colours, l.palette);
    l.bits = l.depth == 1 && l.colours <= 2 ? 1 : 8;
  } else if ((l.type & PNG_COLOR_MASK_COLOR) == 0) {
    l.bits = l.depth == 1 ? 1 : 8;
  }
  return kOk;
}

// The transformations that give rows at the picture's depth.
int pngPrepareRows(PngDecoder& d, PngLayout& l) {
  if (setjmp(png_jmpbuf(d.png))) return d.failure;
  if (l.type == PNG_COLOR_TYPE_PALETTE) {
    if (l.depth < 8) png_set_packing(d.png);
  } else if ((l.type & PNG_COLOR_MASK_COLOR) == 0) {
    if (l.depth == 1) {
      png_set_packing(d.png);
    } else if (l.depth < 8) {
      png_set_expand_gray_1_2_4_to_8(d.png);
    }
  }
  if (l.depth == 16) png_set_strip_16(d.png);
  if (l.type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(d.png);
  l.passes = png_set_interlace_handling(d.png);
  png_read_update_info(d.png, d.info);
  return kOk;
}

int pngReadRows(PngDecoder& d, const PngLayout& l, Bitmap& b) {
  if (setjmp(png_jmpbuf(d.png))) return d.failure;
  for (int pass = 0; pass < l.passes; ++pass) {
    for (png_uint_32 y = 0; y < l.height; ++y) {
      png_read_row(d.png, b.row(static_cast<int>(y)), nullptr);
      if (!progressGoesOn()) {
        d.failure = kAborted;
        png_error(d.png, "aborted");
      }
    }
  }
  return kOk;
}

// --- TIFF ---

struct TiffInput {
  const Source* source;
  toff_t pos;
  // What libtiff reported as errors while it read: a picture read with
  // errors is not the file's picture.
  int errors;
};

tmsize_t tiffRead(thandle_t h, void* buf, tmsize_t n) {
  auto* in = static_cast<TiffInput*>(h);
  if (n <= 0) return 0;
  const size_t got = in->source->read(in->pos, buf, static_cast<size_t>(n));
  in->pos += got;
  return static_cast<tmsize_t>(got);
}
tmsize_t tiffNoWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t h, toff_t off, int whence) {
  auto* in = static_cast<TiffInput*>(h);
  const toff_t base = whence == SEEK_CUR ? in->pos : whence == SEEK_END ? in->source->size() : 0;
  in->pos = base + off;
  return in->pos;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t h) { return static_cast<TiffInput*>(h)->source->size(); }
int tiffNoMap(thandle_t, void**, toff_t*) { return 0; }
void tiffNoUnmap(thandle_t, void*, toff_t) {}
int tiffSilent(TIFF*, void*, const char*, const char*, va_list) { return 1; }
int tiffCountError(TIFF*, void* user, const char*, const char*, va_list) {
  ++static_cast<TiffInput*>(user)->errors;
  return 1;
}

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Directory `page` of the file; null when it cannot be read without errors.
TiffPtr openTiff(TiffInput& in, int page) {
  TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(opts, tiffCountError, &in);
  TIFFOpenOptionsSetWarningHandlerExtR(opts, tiffSilent, nullptr);
  // No single allocation larger than a picture may take.
  TIFFOpenOptionsSetMaxSingleMemAlloc(opts, static_cast<tmsize_t>(kPictureBudget));
  TiffPtr t(TIFFClientOpenExt("memory", "rm", &in, tiffRead, tiffNoWrite, tiffSeek, tiffClose,
                              tiffSize, tiffNoMap, tiffNoUnmap, opts));
  TIFFOpenOptionsFree(opts);
  if (!t || in.errors > 0) return nullptr;
  if (page < 0 || !TIFFSetDirectory(t.get(), static_cast<tdir_t>(page)) || in.errors > 0) {
    return nullptr;
  }
  return t;
}

struct TiffLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bps = 1;
  uint16_t spp = 1;
  uint16_t photometric = 0;
  uint16_t planar = PLANARCONFIG_CONTIG;
};

// False for sample sizes no reader has: their product with the samples per
// pixel would not even fit an int.
bool readTiffLayout(TIFF* tif, TiffLayout& l) {
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &l.photometric);
  return l.bps >= 1 && l.bps <= 64 && l.spp >= 1;
}

// Whether every strip or tile has data within the file. The tags of a
// damaged file may give some none (an offset or a length of 0, which
// libtiff puts in for entries it found missing) or place them beyond its
// end: libtiff would read the header as pixels, or make black of them.
bool tiffDataIsThere(TIFF* tif, uint64_t fileSize, uint64_t& largest) {
  const uint32_t n = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  if (n == 0) return false;
  largest = 0;
  for (uint32_t i = 0; i < n; ++i) {
    int err = 0;
    const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, i, &err);
    const uint64_t length = TIFFGetStrileByteCountWithErr(tif, i, &err);
    if (err || offset == 0 || length == 0 || offset > fileSize || length > fileSize - offset) {
      return false;
    }
    largest = std::max(largest, length);
  }
  return true;
}

// libtiff's RGBA reader multiplies colours by an alpha that the file keeps
// apart from them, and the alpha is then dropped: told that the alpha is
// already applied, it gives the file's own colours, as a PNG with alpha
// does.
void keepColoursBesideAlpha(TIFF* tif) {
  uint16_t count = 0;
  uint16_t* kinds = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0 || !kinds) return;
  std::vector<uint16_t> changed(kinds, kinds + count);
  bool any = false;
  for (uint16_t& k : changed) {
    if (k == EXTRASAMPLE_UNASSALPHA) {
      k = EXTRASAMPLE_ASSOCALPHA;
      any = true;
    }
  }
  if (any) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, count, changed.data());
}

// Every layout the scanline readers do not take, through libtiff's RGBA
// reader, `band` rows at a time into `raster` (width x band).
int tiffRgbaRows(TIFF* tif, const TiffLayout& l, uint32_t band, uint32_t* raster, Bitmap& b) {
  keepColoursBesideAlpha(tif);
  char message[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) return kBadTiff;
  // Rows come in the file's order and are placed by its orientation, as
  // a whole picture turned upright would place them.
  const bool bottomUp =
      img.orientation == ORIENTATION_BOTLEFT || img.orientation == ORIENTATION_BOTRIGHT ||
      img.orientation == ORIENTATION_LEFTBOT || img.orientation == ORIENTATION_RIGHTBOT;
  img.req_orientation = bottomUp ? ORIENTATION_BOTLEFT : ORIENTATION_TOPLEFT;
  int rc = kOk;
  for (uint32_t row = 0; row < l.height && rc == kOk; row += band) {
    const uint32_t n = std::min(band, l.height - row);
    img.row_offset = static_cast<int>(row);
    img.col_offset = 0;
    if (!TIFFRGBAImageGet(&img, raster, l.width, n)) {
      rc = kBadTiff;
      break;
    }
    for (uint32_t r = 0; r < n; ++r) {
      const uint32_t fileRow = row + r;
      uint8_t* dst = b.row(static_cast<int>(bottomUp ? l.height - 1 - fileRow : fileRow));
      const uint32_t* src = raster + size_t(r) * l.width;
      for (uint32_t x = 0; x < l.width; ++x) {
        dst[3 * x] = static_cast<uint8_t>(TIFFGetR(src[x]));
        dst[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(src[x]));
        dst[3 * x + 2] = static_cast<uint8_t>(TIFFGetB(src[x]));
      }
    }
    if (!progressGoesOn()) rc = kAborted;
  }
  TIFFRGBAImageEnd(&img);
  return rc;
}

// --- GIF ---

int gifRead(GifFileType* g, GifByteType* out, int n) {
  auto* in = static_cast<SequentialInput*>(g->UserData);
  return static_cast<int>(in->read(out, static_cast<size_t>(std::max(n, 0))));
}

int gifWrite(GifFileType* g, const GifByteType* in, int n) {
  static_cast<std::string*>(g->UserData)->append(reinterpret_cast<const char*>(in), n);
  return n;
}

}  // namespace

// --- JPEG ---

int jpegHeader(const Source& s, HeaderInfo& out) {
  JpegDecoder d;
  d.created = false;
  JpegCloser closer{d};
  JpegLayout layout{};
  const int rc = jpegReadHeader(d, s, layout);
  if (rc != kOk) return rc;
  out = HeaderInfo{layout.width, layout.height, layout.components * 8, false, layout.grey, {}};
  if (layout.jfif) out.resolution = layout.resolution;
  return kOk;
}

int decodeJpeg(const Source& s, int minWidth, int minHeight, Bitmap& out, FileResolution& res) {
  JpegDecoder d;
  d.created = false;
  JpegCloser closer{d};
  JpegLayout layout{};
  int rc = jpegReadHeader(d, s, layout);
  if (rc != kOk) return rc;
  int width = 0;
  int height = 0;
  rc = jpegScale(d, minWidth, minHeight, width, height);
  if (rc != kOk) return rc;
  const int bits = layout.grey ? 8 : 24;
  const uint64_t cmykRow = layout.cmyk ? uint64_t(width) * 4 : 0;
  // A picture of several scans is held whole by the decoder, at its full
  // size whatever the scaling: a few bytes may claim gigabytes of it.
  if (tooLarge(width, height) ||
      !withinBudget(width, height, bits, layout.coefficients + cmykRow)) {
    return kOutOfMemory;
  }
  Bitmap b;
  std::vector<uint8_t> row(static_cast<size_t>(cmykRow));
  if (!allocate(b, width, height, bits)) return kOutOfMemory;
  const uint64_t left = kPictureBudget - pictureBytes(uint64_t(width) * height, bits) - cmykRow;
  rc = jpegReadRows(d, layout, b, row.data(), left);
  if (rc != kOk) return rc;
  if (layout.grey) b.palette = greyRamp();
  res = layout.jfif ? layout.resolution : FileResolution{};
  out = std::move(b);
  return kOk;
}

std::string jpegExif(const Source& s) {
  // Walked as the EXIF library walks a whole file: from the start marker
  // through application segments, up to the first other marker.
  uint64_t pos = 0;
  for (int segment = 0; segment < 1024; ++segment) {
    uint8_t head[4];
    int fill = 0;
    uint8_t marker = 0;
    for (;;) {
      if (s.read(pos, &marker, 1) != 1) return std::string();
      ++pos;
      if (marker != 0xFF) break;
      if (++fill > 64) return std::string();
    }
    if (marker == 0xD8) continue;
    if (marker < 0xE0 || marker > 0xEF || s.read(pos, head, 2) != 2) return std::string();
    const size_t length = static_cast<size_t>(head[0] << 8 | head[1]);
    if (length < 2) return std::string();
    if (marker == 0xE1 && length >= 8) {
      std::string block(length - 2, '\0');
      if (s.read(pos + 2, block.data(), block.size()) != block.size()) return std::string();
      if (block.compare(0, 6, std::string("Exif\0\0", 6)) == 0) return block;
    }
    pos += length;
  }
  return std::string();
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

int pngHeader(const Source& s, HeaderInfo& out) {
  PngDecoder d(s);
  PngCloser closer{d};
  if (!makePngReader(d, false)) return kOutOfMemory;
  PngLayout l{};
  const int rc = pngReadInfo(d, l);
  if (rc != kOk) return rc;
  out = HeaderInfo{static_cast<int>(std::min<png_uint_32>(l.width, 0x7fffffff)),
                   static_cast<int>(std::min<png_uint_32>(l.height, 0x7fffffff)),
                   l.depth * l.channels,
                   l.type == PNG_COLOR_TYPE_PALETTE,
                   (l.type & PNG_COLOR_MASK_COLOR) == 0,
                   {}};
  return kOk;
}

int decodePng(const Source& s, Bitmap& out, FileResolution& res) {
  PngDecoder d(s);
  PngCloser closer{d};
  if (!makePngReader(d, false)) return kOutOfMemory;
  PngLayout l{};
  int rc = pngReadInfo(d, l);
  if (rc != kOk) return rc;
  // libpng keeps two rows at the file's depth beside the picture.
  const uint64_t rows = 2 * (uint64_t(l.width) * l.channels * std::max(l.depth, 8) / 8 + 64);
  if (tooLarge(l.width, l.height) || !withinBudget(l.width, l.height, l.bits, rows)) {
    return kOutOfMemory;
  }
  rc = pngPrepareRows(d, l);
  if (rc != kOk) return rc;
  Bitmap b;
  if (!allocate(b, static_cast<int>(l.width), static_cast<int>(l.height), l.bits)) {
    return kOutOfMemory;
  }
  if (l.type == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; i < l.colours; ++i) {
      b.palette.push_back(entry(l.palette[i].red, l.palette[i].green, l.palette[i].blue));
    }
  } else if (l.bits == 1) {
    b.palette = {entry(0, 0, 0), entry(255, 255, 255)};
  } else if (l.bits == 8) {
    b.palette = greyRamp();
  }
  rc = pngReadRows(d, l, b);
  if (rc != kOk) return rc;
  // What follows the rows (later chunks, the end) is not needed.
  if (!indexesFit(b)) return kBadPng;
  res = FileResolution{};
  png_uint_32 rx = 0;
  png_uint_32 ry = 0;
  int unit = 0;
  if (png_get_pHYs(d.png, d.info, &rx, &ry, &unit))
    res = FileResolution{true, double(rx), double(ry), unit};
  out = std::move(b);
  return kOk;
}

std::string pngExif(const Source& s) {
  PngDecoder d(s);
  PngCloser closer{d};
  if (!makePngReader(d, true)) return std::string();
  PngLayout l{};
  // A chunk after the pixels is not looked for.
  if (pngReadInfo(d, l) != kOk) return std::string();
  png_bytep block = nullptr;
  png_uint_32 length = 0;
  if (!png_get_eXIf_1(d.png, d.info, &length, &block) || !block) return std::string();
  return std::string(reinterpret_cast<const char*>(block), length);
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

int tiffHeader(const Source& s, int page, HeaderInfo& out) {
  TiffInput in{&s, 0, 0};
  TiffPtr t = openTiff(in, page);
  if (!t) return kBadTiff;
  TiffLayout l;
  if (!readTiffLayout(t.get(), l)) return kBadTiff;
  out = HeaderInfo{static_cast<int>(std::min<uint32_t>(l.width, 0x7fffffff)),
                   static_cast<int>(std::min<uint32_t>(l.height, 0x7fffffff)),
                   l.bps * l.spp,
                   l.photometric == PHOTOMETRIC_PALETTE,
                   l.spp == 1 && (l.photometric == PHOTOMETRIC_MINISBLACK ||
                                  l.photometric == PHOTOMETRIC_MINISWHITE),
                   {}};
  return kOk;
}

namespace {

// Which reader a TIFF page takes, and what it needs beside the picture.
struct TiffPlan {
  bool grey = false;
  bool palette = false;
  bool rgb = false;
  uint32_t band = 0;  // rows per pass of the RGBA reader
  uint64_t extra = 0;
  int bits = 24;
};

TiffPlan planTiff(TIFF* tif, const TiffLayout& l, uint64_t largest) {
  TiffPlan p;
  const bool stripped = !TIFFIsTiled(tif) && l.planar == PLANARCONFIG_CONTIG && l.spp == 1;
  const bool bilevel =
      (l.photometric == PHOTOMETRIC_MINISWHITE || l.photometric == PHOTOMETRIC_MINISBLACK);
  p.grey = stripped && (l.bps == 1 || l.bps == 8) && bilevel;
  p.palette = stripped && (l.bps == 4 || l.bps == 8) && l.photometric == PHOTOMETRIC_PALETTE;
  // Colour strips are read a row at a time, as the others: libtiff's RGBA
  // reader decodes a strip whole (a picture whose data ends early is then
  // padded out in full) and darkens colours by an alpha kept apart.
  p.rgb = !TIFFIsTiled(tif) && l.planar == PLANARCONFIG_CONTIG &&
          l.photometric == PHOTOMETRIC_RGB && l.spp >= 3 && (l.bps == 8 || l.bps == 16);
  const bool scanlines = p.grey || p.palette || p.rgb;
  // Beside the picture: one strip or tile as stored and as decoded, and
  // for the RGBA reader a band of its rows.
  const uint64_t decoded = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  p.extra = largest + decoded;
  if (!scanlines) {
    uint32_t rows = 0;
    if (TIFFIsTiled(tif)) {
      TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
    } else {
      TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
    }
    // Whole strips or tile rows, each read once, and at least 64 rows.
    rows = std::clamp<uint32_t>(rows, 1, l.height);
    p.band = std::min<uint32_t>(l.height, (std::max<uint32_t>(64, rows) + rows - 1) / rows * rows);
    p.extra += uint64_t(l.width) * p.band * 4;
  } else {
    p.extra += static_cast<uint64_t>(std::max<tmsize_t>(TIFFScanlineSize(tif), 0));
  }
  p.bits = p.grey ? (l.bps == 1 ? 1 : 8) : p.palette ? 8 : 24;
  return p;
}

int tiffGreyRows(TIFF* tif, const TiffLayout& l, Bitmap& b) {
  // One-bit pictures keep white first.
  if (l.bps == 1)
    b.palette = {entry(255, 255, 255), entry(0, 0, 0)};
  else
    b.palette = greyRamp();
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return kBadTiff;
    uint8_t* dst = b.row(static_cast<int>(y));
    for (uint32_t x = 0; x < l.width; ++x) {
      if (l.bps == 1) {
        const int bit = (line[x / 8] >> (7 - x % 8)) & 1;
        dst[x] = static_cast<uint8_t>(l.photometric == PHOTOMETRIC_MINISWHITE ? bit : !bit);
      } else {
        dst[x] = l.photometric == PHOTOMETRIC_MINISWHITE ? 255 - line[x] : line[x];
      }
    }
    if (!progressGoesOn()) return kAborted;
  }
  return kOk;
}

int tiffRgbRows(TIFF* tif, const TiffLayout& l, Bitmap& b) {
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  const size_t sampleBytes = l.bps / 8;
  if (line.size() < size_t(l.width) * l.spp * sampleBytes) return kBadTiff;
  for (uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return kBadTiff;
    uint8_t* dst = b.row(static_cast<int>(y));
    for (uint32_t x = 0; x < l.width; ++x) {
      for (int ch = 0; ch < 3; ++ch) {
        const size_t at = (size_t(x) * l.spp + ch) * sampleBytes;
        if (l.bps == 8) {
          dst[3 * x + ch] = line[at];
        } else {
          // Samples in the machine's order; rounded to 8 bits as libtiff does.
          uint16_t v = 0;
          std::memcpy(&v, line.data() + at, 2);
          dst[3 * x + ch] = static_cast<uint8_t>((v + 128) / 257);
        }
      }
    }
    if (!progressGoesOn()) return kAborted;
  }
  return kOk;
}

int tiffPaletteRows(TIFF* tif, const TiffLayout& l, Bitmap& b) {
  uint16_t* red = nullptr;
  uint16_t* green = nullptr;
  uint16_t* blue = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) return kBadTiff;
  for (int i = 0; i < (1 << l.bps); ++i) {
    b.palette.push_back(entry(uint8_t(red[i] >> 8), uint8_t(green[i] >> 8), uint8_t(blue[i] >> 8)));
  }
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  for (uint32_t y = 0; y < l.height; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return kBadTiff;
    uint8_t* dst = b.row(static_cast<int>(y));
    for (uint32_t x = 0; x < l.width; ++x) {
      dst[x] = l.bps == 8 ? line[x] : (x % 2 == 0 ? line[x / 2] >> 4 : line[x / 2] & 15);
    }
    if (!progressGoesOn()) return kAborted;
  }
  return kOk;
}

int tiffRgbaBands(TIFF* tif, const TiffLayout& l, uint32_t band, Bitmap& b) {
  char message[1024] = "";
  if (!TIFFRGBAImageOK(tif, message)) return kBadTiff;
  std::vector<uint32_t> raster;
  try {
    raster.resize(size_t(l.width) * band);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  return tiffRgbaRows(tif, l, band, raster.data(), b);
}

FileResolution tiffResolution(TIFF* tif) {
  float rx = 0;
  float ry = 0;
  uint16_t unit = RESUNIT_INCH;
  const bool hasX = TIFFGetField(tif, TIFFTAG_XRESOLUTION, &rx);
  const bool hasY = TIFFGetField(tif, TIFFTAG_YRESOLUTION, &ry);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (!hasX && !hasY) return FileResolution{};
  return FileResolution{true, hasX ? rx : 0.0, hasY ? ry : 0.0, unit};
}

}  // namespace

int decodeTiff(const Source& s, int page, Bitmap& out, FileResolution& res) {
  TiffInput in{&s, 0, 0};
  TiffPtr t = openTiff(in, page);
  if (!t) return kBadTiff;
  TIFF* tif = t.get();
  TiffLayout l;
  if (!readTiffLayout(tif, l) || l.width == 0 || l.height == 0) return kBadTiff;
  if (tooLarge(l.width, l.height)) return kOutOfMemory;
  uint64_t largest = 0;
  if (!tiffDataIsThere(tif, s.size(), largest)) return kBadTiff;
  const TiffPlan p = planTiff(tif, l, largest);
  if (!withinBudget(l.width, l.height, p.bits, p.extra)) return kOutOfMemory;
  Bitmap b;
  if (!allocate(b, static_cast<int>(l.width), static_cast<int>(l.height), p.bits)) {
    return kOutOfMemory;
  }
  const int rc = p.grey      ? tiffGreyRows(tif, l, b)
                 : p.rgb     ? tiffRgbRows(tif, l, b)
                 : p.palette ? tiffPaletteRows(tif, l, b)
                             : tiffRgbaBands(tif, l, p.band, b);
  if (rc != kOk) return rc;
  if (in.errors > 0 || !indexesFit(b)) return kBadTiff;
  res = tiffResolution(tif);
  out = std::move(b);
  return kOk;
}

int tiffOrientation(const Source& s) {
  TiffInput in{&s, 0, 0};
  TiffPtr t = openTiff(in, 0);
  uint16_t orientation = 0;
  if (!t || !TIFFGetField(t.get(), TIFFTAG_ORIENTATION, &orientation)) return 0;
  return orientation;
}

// --- GIF ---

namespace {

// Past the extensions to the first frame's descriptor. Only the first
// frame is used, so only it is read, a row at a time: the frames of a file
// may each claim more pixels than its screen, and a library that keeps
// them all would hold every one of them whole.
bool gifToFirstFrame(GifFileType* gif) {
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) != GIF_OK || type == TERMINATE_RECORD_TYPE) return false;
    if (type == IMAGE_DESC_RECORD_TYPE) break;
    if (type != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) return false;
    while (block) {
      if (DGifGetExtensionNext(gif, &block) != GIF_OK) return false;
    }
  }
  return DGifGetImageDesc(gif) == GIF_OK;
}

// The frame's rows placed on the screen `b`; false when the data fails.
bool gifFrameRows(GifFileType* gif, Bitmap& b) {
  const GifImageDesc& frame = gif->Image;
  const int fw = frame.Width;
  const int fh = frame.Height;
  std::vector<GifPixelType> line(static_cast<size_t>(fw));
  auto place = [&](int y) {
    const int ty = frame.Top + y;
    if (ty < 0 || ty >= b.height) return;
    for (int x = 0; x < fw; ++x) {
      const int tx = frame.Left + x;
      if (tx >= 0 && tx < b.width) b.row(ty)[tx] = line[static_cast<size_t>(x)];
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
      if (DGifGetLine(gif, line.data(), fw) != GIF_OK) return false;
      place(y);
    }
  }
  return true;
}

// The screen around the frame gets the background once the frame is
// whole: the memory of a picture cut short is never filled.
void gifBackground(const GifImageDesc& frame, uint8_t background, Bitmap& b) {
  if (background == 0) return;
  const int width = b.width;
  const int left = std::clamp(frame.Left, 0, width);
  const int right = std::clamp(frame.Left + frame.Width, left, width);
  for (int y = 0; y < b.height; ++y) {
    uint8_t* row = b.row(y);
    if (y < frame.Top || y >= frame.Top + frame.Height) {
      std::memset(row, background, static_cast<size_t>(width));
    } else {
      std::memset(row, background, static_cast<size_t>(left));
      std::memset(row + right, background, static_cast<size_t>(width - right));
    }
  }
}

}  // namespace

int decodeGif(const Source& s, Bitmap& out) {
  SequentialInput input(s);
  int error = 0;
  GifFileType* gif = DGifOpen(&input, gifRead, &error);
  if (!gif) return kBadGif;
  auto close = [&] { DGifCloseFile(gif, &error); };
  if (tooLarge(static_cast<uint64_t>(std::max(gif->SWidth, 1)),
               static_cast<uint64_t>(std::max(gif->SHeight, 1)))) {
    close();
    return kOutOfMemory;
  }
  if (!gifToFirstFrame(gif)) {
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
  if (!withinBudget(uint64_t(width), uint64_t(height), 8, uint64_t(fw))) {
    close();
    return kOutOfMemory;
  }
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
  // A copy: closing the file frees its frame record.
  const GifImageDesc placed = frame;
  if (!gifFrameRows(gif, b)) {
    close();
    return kBadGif;
  }
  close();
  gifBackground(placed, background, b);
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

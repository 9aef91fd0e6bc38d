#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/Export.h"
#include "platform/os/files/UniqueFd.h"

namespace zt::image {

// The imaging layer: pictures in memory at 1, 8 or 24 bits, the readers and
// writers of the formats the thumbnail plug-in handles, and the pixel work on
// them. Operations return one of the error numbers below (0 for success) and
// leave their output untouched on failure. Any thread; no shared state beyond
// the counted start-up and the per-thread progress callback.

enum Error : int {
  kOk = 0,
  kOutOfMemory = 1,
  kFileOpen = 2,
  kFileRead = 3,
  kFileWrite = 4,
  kBadParam = 5,
  kBadBmp = 6,
  kRleUnsupported = 7,
  kBadJpeg = 9,
  kBadGif = 12,
  kAborted = 14,
  kBadPng = 15,
  kPngInternal = 16,
  kMiscError = 17,
  kFontError = 18,
  kTiffInternal = 19,
  kBadTiff = 20,
  kBadPcx = 22,
  kBadMetafile = 27,
  kWrongDepth = 28,
  kBadTga = 32,
};

// The layer's format codes, as recognition by content gives them.
enum Kind : int {
  kKindUnknown = 0,
  kKindBmp = 1,
  kKindGif = 2,
  kKindJpeg = 3,
  kKindPng = 4,
  kKindPcx = 5,
  kKindTiff = 6,
  kKindWmf = 7,
  kKindEmf = 8,
  kKindPsd = 10,
  kKindWbmp = 13,
  kKindTga = 14,
};

struct PaletteEntry {
  uint8_t blue = 0;
  uint8_t green = 0;
  uint8_t red = 0;
  uint8_t reserved = 0;
  bool operator==(const PaletteEntry&) const = default;
};

// Memory for pixels, taken zeroed from the system and not touched until it
// is written: the rows that a damaged file never fills cost no memory.
// Sized once; copies are deep.
class ZT_PLATFORM_API PixelBuffer {
 public:
  PixelBuffer() = default;
  // `size` zero bytes; std::bad_alloc when the system has none.
  explicit PixelBuffer(size_t size);
  ~PixelBuffer();
  PixelBuffer(const PixelBuffer& other);
  PixelBuffer& operator=(const PixelBuffer& other);
  PixelBuffer(PixelBuffer&& other) noexcept;
  PixelBuffer& operator=(PixelBuffer&& other) noexcept;

  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  uint8_t& operator[](size_t i) { return data_[i]; }
  const uint8_t& operator[](size_t i) const { return data_[i]; }
  uint8_t* begin() { return data_; }
  uint8_t* end() { return data_ + size_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Rows top-down without padding: 24 bits hold red, green, blue per pixel;
// 8 and 1 bits hold one palette index per byte (0 or 1 at 1 bit).
struct Bitmap {
  int width = 0;
  int height = 0;
  int bits = 0;
  std::vector<PaletteEntry> palette;
  PixelBuffer pixels;

  bool empty() const { return pixels.empty(); }
  size_t bytesPerPixel() const { return bits == 24 ? 3 : 1; }
  size_t stride() const { return static_cast<size_t>(width) * bytesPerPixel(); }
  uint8_t* row(int y) { return pixels.data() + static_cast<size_t>(y) * stride(); }
  const uint8_t* row(int y) const { return pixels.data() + static_cast<size_t>(y) * stride(); }
};

// A resolution as the file states it. `unit` keeps the format's own code:
// JPEG density unit 0/1/2, PNG pHYs unit 0/1 (1: per metre), TIFF
// ResolutionUnit 1/2/3, BMP always 1 (per metre).
struct FileResolution {
  bool present = false;
  double x = 0;
  double y = 0;
  int unit = 0;
};

// What a header says before the pixels are read.
struct HeaderInfo {
  int width = 0;
  int height = 0;
  // Bits per pixel of the file (all channels), 0 when unknown.
  int bitDepth = 0;
  bool palette = false;
  bool grey = false;
  // Where the header holds it (JPEG).
  FileResolution resolution;
};

// The largest picture the layer allocates; a header claiming more fails
// with kOutOfMemory before anything is allocated.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 28;

// What one picture may take: its pixels (3 bytes each at 24 bits, 1
// otherwise) and, while it is decoded, the decoder's own buffers (a
// progressive JPEG's coefficients at its full size, a TIFF's strip). A
// picture that would take more is refused with kOutOfMemory before any of it
// is allocated.
inline constexpr uint64_t kPictureBudget = uint64_t{512} << 20;

// Allocates `b` as width x height at `bits` with the pixels zeroed; false
// (and `b` untouched) when a side is below 1, the size is above kMaxPixels
// or the pixels would pass kPictureBudget.
ZT_PLATFORM_API bool allocate(Bitmap& b, int width, int height, int bits);

// Counted start and end of the layer's global state (the font library):
// each user calls start once and end once; the state lives until the last
// end.
ZT_PLATFORM_API void startLayer();
ZT_PLATFORM_API void endLayer();
ZT_PLATFORM_API int layerUsers();

// Called by long operations once per row they produce; returning false
// aborts the operation with kAborted. Set for the calling thread only and for
// the life of the scope, so one caller's throttle never reaches another's
// operations.
class ZT_PLATFORM_API ProgressScope {
 public:
  explicit ProgressScope(std::function<bool()> callback);
  ~ProgressScope();
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  std::function<bool()> callback_;
  const std::function<bool()>* previous_;
};
// False when the current thread's callback asks to stop.
ZT_PLATFORM_API bool progressGoesOn();

// --- recognition and reading ---

// The bytes of a picture: a regular file, read at the offsets a reader asks
// for, or bytes in memory that the caller keeps. Readers take only what they
// need from it, so that a file costs no more memory than its picture. Owns
// its file; moves; one thread at a time.
class ZT_PLATFORM_API Source {
 public:
  Source() = default;
  static Source ofBytes(const void* data, size_t size);
  static Source ofBytes(const std::string& data) { return ofBytes(data.data(), data.size()); }
  // Takes `fd`; a source that failed unless it is a regular file.
  static Source ofFile(os::UniqueFd&& fd);
  // Opens `path` for reading without waiting at a FIFO; kFileOpen, or
  // kFileRead for anything but a regular file.
  static int open(const std::string& path, Source& out);
  ~Source();
  Source(Source&& other) noexcept;
  Source& operator=(Source&& other) noexcept;
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // No file could be read (not a regular file, or no file).
  bool failed() const { return failed_; }
  // The size when the source was made: what lies beyond is not read.
  uint64_t size() const { return size_; }
  // Up to `n` bytes at `offset` into `out`; fewer at the end or on a read
  // error.
  size_t read(uint64_t offset, void* out, size_t n) const;
  // The whole content when it is in memory, else null.
  const uint8_t* bytes() const { return bytes_; }

 private:
  const uint8_t* bytes_ = nullptr;
  os::UniqueFd fd_;
  uint64_t size_ = 0;
  bool failed_ = false;
};

// The kind of a file's content from its first bytes, kKindUnknown when none
// fits. Strong signatures go first; TGA and WBMP, which have none, last and
// only with a plausible header. Reads no more than the headers.
ZT_PLATFORM_API int detectKind(const Source& source);
ZT_PLATFORM_API int detectKind(const uint8_t* data, size_t size);

// `page` selects a TIFF directory.
ZT_PLATFORM_API int readHeader(int kind, const Source& source, HeaderInfo& out, int page = 0);
ZT_PLATFORM_API int readHeader(int kind, const std::string& data, HeaderInfo& out, int page = 0);

// Decodes the picture of `kind` at its natural depth: 1 bit for two-colour
// pictures that have a one-bit form, 8 bits for palette and grey pictures,
// 24 bits otherwise. `page` selects a TIFF directory. For JPEG, a
// `minWidth` x `minHeight` above 0 lets the decoder scale down by 1/2, 1/4
// or 1/8 while the result stays at least that large. A picture whose data
// ends before its last row, or that its library reads only with errors,
// fails; warnings that leave every row (bytes before a JPEG marker) do not.
ZT_PLATFORM_API int decode(int kind, const Source& source, int page, Bitmap& out,
                           FileResolution& res, int minWidth = 0, int minHeight = 0);
ZT_PLATFORM_API int decode(int kind, const std::string& data, int page, Bitmap& out,
                           FileResolution& res, int minWidth = 0, int minHeight = 0);

// The readers the project writes itself, on bytes in memory (fuzzed).
ZT_PLATFORM_API int decodeBmp(const uint8_t* data, size_t size, Bitmap& out, FileResolution& res,
                              HeaderInfo* headerOnly = nullptr);
ZT_PLATFORM_API int decodePcx(const uint8_t* data, size_t size, Bitmap& out,
                              HeaderInfo* headerOnly = nullptr);
ZT_PLATFORM_API int decodeTga(const uint8_t* data, size_t size, Bitmap& out,
                              HeaderInfo* headerOnly = nullptr);
ZT_PLATFORM_API int decodePsd(const uint8_t* data, size_t size, Bitmap& out,
                              HeaderInfo* headerOnly = nullptr);
ZT_PLATFORM_API int decodeWbmp(const uint8_t* data, size_t size, Bitmap& out,
                               HeaderInfo* headerOnly = nullptr);

// --- writing ---

struct WriteOptions {
  int quality = 75;
  bool progressive = false;
  // In the target format's own unit code (see FileResolution); absent: none.
  FileResolution resolution;
};

// Encoders into memory. JPEG, PNG and BMP take 24-bit pictures, GIF an 8-bit
// one (kWrongDepth otherwise).
ZT_PLATFORM_API int encodeJpeg(const Bitmap& b, const WriteOptions& o, std::string& out);
ZT_PLATFORM_API int encodePng(const Bitmap& b, const WriteOptions& o, std::string& out);
ZT_PLATFORM_API int encodeBmp(const Bitmap& b, const WriteOptions& o, std::string& out);
ZT_PLATFORM_API int encodeGif(const Bitmap& b, std::string& out);
// Puts `content` at `path` whole (readers never see a part); kFileWrite on
// failure.
ZT_PLATFORM_API int writeWholeFile(const std::string& path, const std::string& content);

// --- pixel work ---

// 1 to 8 bits (same palette), 8 to 24 bits.
ZT_PLATFORM_API int widen(const Bitmap& in, int bits, Bitmap& out);
// A 24-bit picture reduced to at most 256 colours.
ZT_PLATFORM_API int quantize(const Bitmap& in, Bitmap& out);
// The index of the palette entry nearest to the colour.
ZT_PLATFORM_API int nearestEntry(const std::vector<PaletteEntry>& palette, uint8_t r, uint8_t g,
                                 uint8_t b);

// Area averaging where a side shrinks, bilinear where it grows (24 bits);
// nearest sample for 8 and 1 bits.
ZT_PLATFORM_API int resize(const Bitmap& in, int width, int height, Bitmap& out);
// Turns clockwise on screen by `radians`; the new size holds the whole
// turned picture, the corners filled with `background` (0xRRGGBB). Quarter
// turns are exact.
ZT_PLATFORM_API int rotate(const Bitmap& in, double radians, uint32_t background, Bitmap& out);
// Left and right swapped.
ZT_PLATFORM_API int mirror(const Bitmap& in, Bitmap& out);

// One line of `text` (UTF-8) in the font family `font` whose cell height is
// `size` pixels, at (left, top), clipped to the picture, in `colour`
// (0xRRGGBB) on a transparent background. 1- and 8-bit pictures take the
// nearest palette entry, without smoothing.
ZT_PLATFORM_API int drawText(Bitmap& b, const std::string& text, const std::string& font, int size,
                             int left, int top, uint32_t colour);

// --- EXIF ---

// The EXIF text of a file in parts (IFD0, EXIF, GPS, interoperability,
// IFD1; parts without entries are left out). Each part starts with a heading
// line and holds "Name,Value" lines, numbers for integer tags.
ZT_PLATFORM_API std::vector<std::string> exifText(int kind, const Source& source);
ZT_PLATFORM_API std::vector<std::string> exifText(int kind, const std::string& data);

}  // namespace zt::image

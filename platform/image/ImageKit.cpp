/*
 * Gives the image layer its byte sources, pixel storage and dispatch. A Source reads by offset
 * from either memory or a regular file, detectKind judges the format from the first kHeadBytes,
 * and readHeader and decode send each kind to its reader. PixelBuffer owns zero-filled calloc
 * storage, which allocate places into a Bitmap only after the pixel and byte limits pass.
 * startLayer and endLayer count users under one mutex, so fonts start with the first user and end
 * with the last, while ProgressScope installs a per-thread callback that progressGoesOn polls.
 */
#include "platform/image/ImageKit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "platform/image/Codecs.h"
#include "platform/image/TextDraw.h"
#include "platform/os/files/FileWriting.h"

namespace zt::image {
namespace {

// Points at the innermost ProgressScope's callback on this thread; null means nothing can ask the
// work to stop.
thread_local const std::function<bool()>* tCallback = nullptr;

std::mutex gLayerMutex;
// Guarded by gLayerMutex
int gLayerUsers = 0;

// Little-endian reads; the caller must already have checked that the bytes lie within the buffer.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  // p[3] is widened before the shift by 24 so that a set high bit never lands in a signed int's
  // sign bit.
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool plausibleBmp(const uint8_t* d, size_t n) {
  // n >= 18 covers the four bytes of the DIB header size read at offset 14.
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t header = le32(d + 14);
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
         header == 108 || header == 124;
}

bool plausiblePcx(const uint8_t* d, size_t n) {
  // 128 bytes is the whole PCX header; byte 2 is the encoding and byte 1 the version.
  if (n < 128 || d[0] != 0x0A || d[2] != 1) return false;
  if (d[1] != 0 && d[1] != 2 && d[1] != 3 && d[1] != 4 && d[1] != 5) return false;
  const int bits = d[3];
  return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

bool isWmf(const uint8_t* d, size_t n) {
  if (n >= 4 && le32(d) == 0x9AC6CDD7u) return true;  // placeable header
  // Without the placeable magic, a standard header must give type 1 or 2, a header of 9 words, and
  // version 0x0100 or 0x0300.
  return n >= 18 && (le16(d) == 1 || le16(d) == 2) && le16(d + 2) == 9 &&
         (le16(d + 4) == 0x0100 || le16(d + 4) == 0x0300);
}

bool isEmf(const uint8_t* d, size_t n) {
  // The record type 1 comes first and the " EMF" signature sits at offset 40, so 44 bytes are
  // needed.
  return n >= 44 && le32(d) == 1 && std::memcmp(d + 40, " EMF", 4) == 0;
}

}  // namespace

PixelBuffer::PixelBuffer(size_t size) {
  // A zero size leaves data_ null and size_ 0, the empty state the copy constructor also keeps.
  if (size == 0) return;
  // calloc leaves large blocks as the system gives them, zero and not yet
  // resident: a page costs memory only once a row is written to it.
  data_ = static_cast<uint8_t*>(std::calloc(size, 1));
  if (!data_) throw std::bad_alloc();
  size_ = size;
}

PixelBuffer::~PixelBuffer() { std::free(data_); }

PixelBuffer::PixelBuffer(const PixelBuffer& other) {
  if (other.size_ == 0) return;
  // malloc rather than calloc, because memcpy overwrites every byte.
  data_ = static_cast<uint8_t*>(std::malloc(other.size_));
  if (!data_) throw std::bad_alloc();
  std::memcpy(data_, other.data_, other.size_);
  size_ = other.size_;
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
  // The copy is built before the move-assign, so a bad_alloc leaves *this unchanged.
  if (this != &other) *this = PixelBuffer(other);
  return *this;
}

PixelBuffer::PixelBuffer(PixelBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PixelBuffer& PixelBuffer::operator=(PixelBuffer&& other) noexcept {
  if (this != &other) {
    // Frees this buffer's own block before taking over the other's, so nothing leaks.
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

bool allocate(Bitmap& b, int width, int height, int bits) {
  // Only 1, 8 and 24 bits are accepted; on any refusal b is left as it was.
  if (width < 1 || height < 1 || (bits != 1 && bits != 8 && bits != 24)) return false;
  // Both sides are below 2^31, so the 64-bit product cannot overflow. For example, 10000 x 10000
  // at 24 bits gives 10^8 pixels and 3x10^8 bytes to check against the limits.
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > kMaxPixels || pictureBytes(pixels, bits) > kPictureBudget) return false;
  try {
    Bitmap fresh;
    fresh.width = width;
    fresh.height = height;
    fresh.bits = bits;
    fresh.pixels = PixelBuffer(static_cast<size_t>(pictureBytes(pixels, bits)));
    // Built in `fresh` and moved in only once allocation succeeded, so a failure never leaves b
    // half-filled.
    b = std::move(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

Source Source::ofBytes(const void* data, size_t size) {
  // The bytes are not copied and must outlive the Source.
  Source s;
  s.bytes_ = static_cast<const uint8_t*>(data);
  s.size_ = size;
  return s;
}

Source Source::ofFile(os::UniqueFd&& fd) {
  Source s;
  s.fd_ = std::move(fd);
  struct stat st {};
  // Anything but a regular file, or a failed fstat, marks the source failed; read then returns 0.
  if (!s.fd_.valid() || ::fstat(s.fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    s.failed_ = true;
  } else {
    s.size_ = static_cast<uint64_t>(st.st_size);
  }
  return s;
}

int Source::open(const std::string& path, Source& out) {
  // Not waiting at the open: a FIFO under a picture's name would hold the
  // caller until someone writes to it.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return kFileOpen;
  out = ofFile(std::move(fd));
  // kFileOpen when the open fails, kFileRead when the file is not regular or cannot be stated.
  return out.failed() ? kFileRead : kOk;
}

Source::~Source() = default;

Source::Source(Source&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)),
      fd_(std::move(other.fd_)),
      size_(std::exchange(other.size_, 0)),
      failed_(std::exchange(other.failed_, false)) {}

Source& Source::operator=(Source&& other) noexcept {
  if (this != &other) {
    bytes_ = std::exchange(other.bytes_, nullptr);
    fd_ = std::move(other.fd_);
    size_ = std::exchange(other.size_, 0);
    failed_ = std::exchange(other.failed_, false);
  }
  return *this;
}

size_t Source::read(uint64_t offset, void* out, size_t n) const {
  // Returns the count actually read. For example, with size 100, offset 90 and n 20, n is clamped
  // to 10; an offset at or past the end gives 0.
  if (failed_ || offset >= size_) return 0;
  n = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  if (bytes_) {
    std::memcpy(out, bytes_ + offset, n);
    return n;
  }
  size_t have = 0;
  while (have < n) {
    const ssize_t got = ::pread(fd_.get(), static_cast<uint8_t*>(out) + have, n - have,
                                static_cast<off_t>(offset + have));
    // A read interrupted by a signal is retried at the same position.
    if (got < 0 && errno == EINTR) continue;
    // A file cut while it is read ends where it was cut.
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  return have;
}

void startLayer() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  // The post-increment starts the fonts only on the step from 0 to 1 users.
  if (gLayerUsers++ == 0) startFonts();
}

void endLayer() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  // One user's end must not take the fonts from another still working.
  if (gLayerUsers > 0 && --gLayerUsers == 0) endFonts();
}

int layerUsers() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  // Only a snapshot: other threads may change the count once the lock is released.
  return gLayerUsers;
}

ProgressScope::ProgressScope(std::function<bool()> callback)
    : callback_(std::move(callback)), previous_(tCallback) {
  // An empty callback leaves tCallback null, so progressGoesOn keeps answering true.
  tCallback = callback_ ? &callback_ : nullptr;
}

// Restores the outer scope, so scopes on one thread must end in the reverse of their start order.
ProgressScope::~ProgressScope() { tCallback = previous_; }

bool progressGoesOn() { return tCallback == nullptr || (*tCallback)(); }

int detectKind(const Source& source) {
  // Every signature lies in the first bytes; TGA and WBMP are judged by
  // their headers against the file's size.
  uint8_t head[kHeadBytes];
  // A short file gives n below kHeadBytes; each check below tests its own length first.
  const size_t n = source.read(0, head, sizeof head);
  const uint8_t* d = head;
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kKindJpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return kKindPng;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) {
    return kKindGif;
  }
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) {
    return kKindTiff;
  }
  if (n >= 6 && std::memcmp(d, "8BPS\0\1", 6) == 0) return kKindPsd;
  // BMP, EMF, WMF and PCX are tried in this order, the looser checks last.
  if (plausibleBmp(d, n)) return kKindBmp;
  if (isEmf(d, n)) return kKindEmf;
  if (isWmf(d, n)) return kKindWmf;
  if (plausiblePcx(d, n)) return kKindPcx;
  // No signature: the header must decode and fit the file.
  Bitmap none;
  HeaderInfo h;
  // TGA is tried before WBMP; both run header-only into `h`, and `none` stays unallocated.
  if (readTga(source, none, &h) == kOk) return kKindTga;
  if (readWbmp(source, none, &h) == kOk) return kKindWbmp;
  return kKindUnknown;
}

int detectKind(const uint8_t* data, size_t size) { return detectKind(Source::ofBytes(data, size)); }

int writeWholeFile(const std::string& path, const std::string& content) {
  // Whole under its name for any reader; not synced, as a picture made
  // from another can be made again.
  os::ReplaceOptions options;
  options.sync = false;
  // Any failure to replace the file is reported only as kFileWrite.
  return os::replaceFileContent(path, content, options) ? kOk : kFileWrite;
}

// Unlike decode, a failed source is not refused up front here; page matters only for TIFF.
int readHeader(int kind, const Source& source, HeaderInfo& out, int page) {
  Bitmap none;
  FileResolution res;
  switch (kind) {
    case kKindBmp:
      return readBmp(source, none, res, &out);
    case kKindPcx:
      return readPcx(source, none, &out);
    case kKindTga:
      return readTga(source, none, &out);
    case kKindPsd:
      return readPsd(source, none, &out);
    case kKindWbmp:
      return readWbmp(source, none, &out);
    case kKindJpeg:
      return jpegHeader(source, out);
    case kKindPng:
      return pngHeader(source, out);
    case kKindTiff:
      return tiffHeader(source, page, out);
    case kKindGif:
      // GIF's header is not read: the answer is always 8-bit palette, without touching the source.
      out = HeaderInfo{};
      out.bitDepth = 8;
      out.palette = true;
      return kOk;
    case kKindWmf:
    case kKindEmf:
      return kBadMetafile;
    default:
      return kBadParam;
  }
}

int readHeader(int kind, const std::string& data, HeaderInfo& out, int page) {
  return readHeader(kind, Source::ofBytes(data), out, page);
}

int decode(int kind, const Source& source, int page, Bitmap& out, FileResolution& res, int minWidth,
           int minHeight) {
  // Checked before dispatch, so no reader runs on a file that could not be opened as a regular
  // file.
  if (source.failed()) return kFileRead;
  FileResolution none;
  switch (kind) {
    case kKindBmp:
      return readBmp(source, out, res);
    case kKindPcx:
      // Formats without a resolution reset res, so a caller never sees values left from an earlier
      // picture.
      res = none;
      return readPcx(source, out);
    case kKindTga:
      res = none;
      return readTga(source, out);
    case kKindPsd:
      res = none;
      return readPsd(source, out);
    case kKindWbmp:
      res = none;
      return readWbmp(source, out);
    case kKindJpeg:
      // minWidth and minHeight reach only the JPEG reader; every other kind ignores them.
      return decodeJpeg(source, minWidth, minHeight, out, res);
    case kKindPng:
      return decodePng(source, out, res);
    case kKindTiff:
      return decodeTiff(source, page, out, res);
    case kKindGif:
      res = none;
      return decodeGif(source, out);
    case kKindWmf:
    case kKindEmf:
      // No metafile renderer on this system: refused rather than guessed.
      return kBadMetafile;
    default:
      return kBadParam;
  }
}

int decode(int kind, const std::string& data, int page, Bitmap& out, FileResolution& res,
           int minWidth, int minHeight) {
  return decode(kind, Source::ofBytes(data), page, out, res, minWidth, minHeight);
}

}  // namespace zt::image

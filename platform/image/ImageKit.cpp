#include "platform/image/ImageKit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "platform/image/Codecs.h"
#include "platform/image/TextDraw.h"
#include "platform/os/FileWriting.h"
#include "platform/os/UniqueFd.h"

namespace zt::image {
namespace {

thread_local const std::function<bool()>* tCallback = nullptr;

std::mutex gLayerMutex;
// Guarded by gLayerMutex
int gLayerUsers = 0;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool plausibleBmp(const uint8_t* d, size_t n) {
  if (n < 18 || d[0] != 'B' || d[1] != 'M') return false;
  const uint32_t header = le32(d + 14);
  return header == 12 || header == 40 || header == 52 || header == 56 || header == 64 ||
         header == 108 || header == 124;
}

bool plausiblePcx(const uint8_t* d, size_t n) {
  if (n < 128 || d[0] != 0x0A || d[2] != 1) return false;
  if (d[1] != 0 && d[1] != 2 && d[1] != 3 && d[1] != 4 && d[1] != 5) return false;
  const int bits = d[3];
  return bits == 1 || bits == 2 || bits == 4 || bits == 8;
}

bool isWmf(const uint8_t* d, size_t n) {
  if (n >= 4 && le32(d) == 0x9AC6CDD7u) return true;  // placeable header
  return n >= 18 && (le16(d) == 1 || le16(d) == 2) && le16(d + 2) == 9 &&
         (le16(d + 4) == 0x0100 || le16(d + 4) == 0x0300);
}

bool isEmf(const uint8_t* d, size_t n) {
  return n >= 44 && le32(d) == 1 && std::memcmp(d + 40, " EMF", 4) == 0;
}

}  // namespace

bool allocate(Bitmap& b, int width, int height, int bits) {
  if (width < 1 || height < 1 || (bits != 1 && bits != 8 && bits != 24)) return false;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > kMaxPixels) return false;
  try {
    Bitmap fresh;
    fresh.width = width;
    fresh.height = height;
    fresh.bits = bits;
    fresh.pixels.assign(pixels * (bits == 24 ? 3 : 1), 0);
    b = std::move(fresh);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void startLayer() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  if (gLayerUsers++ == 0) startFonts();
}

void endLayer() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  // One user's end must not take the fonts from another still working.
  if (gLayerUsers > 0 && --gLayerUsers == 0) endFonts();
}

int layerUsers() {
  std::lock_guard<std::mutex> lock(gLayerMutex);
  return gLayerUsers;
}

ProgressScope::ProgressScope(std::function<bool()> callback)
    : callback_(std::move(callback)), previous_(tCallback) {
  tCallback = callback_ ? &callback_ : nullptr;
}

ProgressScope::~ProgressScope() { tCallback = previous_; }

bool progressGoesOn() { return tCallback == nullptr || (*tCallback)(); }

int detectKind(const uint8_t* d, size_t n) {
  if (n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return kKindJpeg;
  if (n >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return kKindPng;
  if (n >= 6 && (std::memcmp(d, "GIF87a", 6) == 0 || std::memcmp(d, "GIF89a", 6) == 0)) {
    return kKindGif;
  }
  if (n >= 4 && (std::memcmp(d, "II*\0", 4) == 0 || std::memcmp(d, "MM\0*", 4) == 0)) {
    return kKindTiff;
  }
  if (n >= 6 && std::memcmp(d, "8BPS\0\1", 6) == 0) return kKindPsd;
  if (plausibleBmp(d, n)) return kKindBmp;
  if (isEmf(d, n)) return kKindEmf;
  if (isWmf(d, n)) return kKindWmf;
  if (plausiblePcx(d, n)) return kKindPcx;
  // No signature: the header must decode and fit the file.
  Bitmap none;
  HeaderInfo h;
  if (decodeTga(d, n, none, &h) == kOk) return kKindTga;
  if (decodeWbmp(d, n, none, &h) == kOk) return kKindWbmp;
  return kKindUnknown;
}

int readWholeFile(const std::string& path, std::string& out, size_t maxBytes) {
  // Not waiting at the open: a FIFO under a picture's name would hold the
  // caller until someone writes to it.
  os::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return kFileOpen;
  return readOpenFile(fd.get(), out, maxBytes);
}

int readOpenFile(int fd, std::string& out, size_t maxBytes) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return kFileRead;
  // Read straight into place; a file that grows meanwhile is read on. A
  // length no memory can hold (a sparse file of a terabyte) is a failure
  // of this picture, not of its caller.
  std::string data;
  try {
    data.resize(maxBytes > 0 ? std::min(static_cast<size_t>(st.st_size), maxBytes)
                             : static_cast<size_t>(st.st_size));
  } catch (const std::exception&) {
    return kOutOfMemory;
  }
  size_t have = 0;
  for (;;) {
    if (maxBytes > 0 && have >= maxBytes) break;
    // Past the stated size, what more there is comes through a probe beside
    // the buffer: growing the buffer at the end of every file copied it
    // whole, twice the picture's size in memory at once.
    char probe[65536];
    const bool full = have == data.size();
    const ssize_t got =
        full ? ::read(fd, probe, sizeof probe) : ::read(fd, data.data() + have, data.size() - have);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return kFileRead;
    if (got == 0) break;
    if (full) {
      try {
        data.append(probe, static_cast<size_t>(got));
      } catch (const std::exception&) {
        return kOutOfMemory;
      }
    }
    have += static_cast<size_t>(got);
  }
  data.resize(maxBytes > 0 ? std::min(have, maxBytes) : have);
  out = std::move(data);
  return kOk;
}

int writeWholeFile(const std::string& path, const std::string& content) {
  // Whole under its name for any reader; not synced, as a picture made
  // from another can be made again.
  os::ReplaceOptions options;
  options.sync = false;
  return os::replaceFileContent(path, content, options) ? kOk : kFileWrite;
}

int readHeader(int kind, const std::string& data, HeaderInfo& out, int page) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  Bitmap none;
  FileResolution res;
  switch (kind) {
    case kKindBmp:
      return decodeBmp(d, data.size(), none, res, &out);
    case kKindPcx:
      return decodePcx(d, data.size(), none, &out);
    case kKindTga:
      return decodeTga(d, data.size(), none, &out);
    case kKindPsd:
      return decodePsd(d, data.size(), none, &out);
    case kKindWbmp:
      return decodeWbmp(d, data.size(), none, &out);
    case kKindJpeg:
      return jpegHeader(data, out);
    case kKindPng:
      return pngHeader(data, out);
    case kKindTiff:
      return tiffHeader(data, page, out);
    case kKindGif:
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

int decode(int kind, const std::string& data, int page, Bitmap& out, FileResolution& res,
           int minWidth, int minHeight) {
  const auto* d = reinterpret_cast<const uint8_t*>(data.data());
  FileResolution none;
  switch (kind) {
    case kKindBmp:
      return decodeBmp(d, data.size(), out, res);
    case kKindPcx:
      res = none;
      return decodePcx(d, data.size(), out);
    case kKindTga:
      res = none;
      return decodeTga(d, data.size(), out);
    case kKindPsd:
      res = none;
      return decodePsd(d, data.size(), out);
    case kKindWbmp:
      res = none;
      return decodeWbmp(d, data.size(), out);
    case kKindJpeg:
      return decodeJpeg(data, minWidth, minHeight, out, res);
    case kKindPng:
      return decodePng(data, out, res);
    case kKindTiff:
      return decodeTiff(data, page, out, res);
    case kKindGif:
      res = none;
      return decodeGif(data, out);
    case kKindWmf:
    case kKindEmf:
      // No metafile renderer on this system: refused rather than guessed.
      return kBadMetafile;
    default:
      return kBadParam;
  }
}

}  // namespace zt::image

// The readers of BMP, PCX, TGA, PSD and WBMP. Any file dropped into a
// watched folder reaches them, so every size, offset, run and palette index
// is checked against the bytes that are really there before it is used, and
// a damaged file fails with the format's error number.
#include <algorithm>
#include <cstring>

#include "platform/image/Codecs.h"
#include "platform/image/ImageKit.h"

namespace zt::image {
namespace {

// Bounded reading from a source: a read past the end yields zeros and
// clears ok, so callers check once after a group of reads. Bytes of a file
// are read as they are asked for, through a window of the file: what a
// picture does not need is never read.
class Cursor {
 public:
  // A cursor over a source reads the source's memory directly when it has it, and otherwise reads
  // through the window. A failed source starts with ok cleared, so every read from it yields zeros
  // and null.
  explicit Cursor(const Source& s)
      : src_(&s), mem_(s.bytes()), n_(s.size()), pos_(0), ok_(!s.failed()) {}
  // Reads bytes already in memory, such as one PSD row's run-length data. view returns mem_ before
  // it would touch src_, so the null source is never read.
  Cursor(const uint8_t* d, size_t n) : mem_(d), n_(n), pos_(0), ok_(true) {}
  bool ok() const { return ok_; }
  uint64_t pos() const { return pos_; }
  uint64_t size() const { return n_; }
  // Zero once any read has failed, so a size test against left() after a failure refuses whatever
  // follows.
  uint64_t left() const { return ok_ ? n_ - pos_ : 0; }
  // Going past the end clears ok. Otherwise this returns ok_ unchanged, so seeking never revives a
  // cursor that has already failed. A position exactly at the end is allowed.
  bool seek(uint64_t pos) {
    if (pos > n_) return ok_ = false;
    pos_ = pos;
    return ok_;
  }
  // The test compares k with what remains rather than computing pos_ + k, so a skip of a huge
  // length read from a file clears ok instead of wrapping around.
  bool skip(uint64_t k) {
    if (!ok_ || k > n_ - pos_) return ok_ = false;
    pos_ += k;
    return true;
  }
  // Yields 0 on failure, so the multi-byte readers below assemble zeros once the data has run out.
  uint8_t u8() {
    const uint8_t* p = bytes(1);
    return p ? *p : 0;
  }
  // The first byte is read in its own statement so that the two reads happen in file order. For
  // example, bytes 0x34 0x12 give 0x1234.
  uint16_t le16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>(a | u8() << 8);
  }
  uint32_t le32() {
    const uint32_t a = le16();
    return a | static_cast<uint32_t>(le16()) << 16;
  }
  // Big-endian: bytes 0x12 0x34 give 0x1234.
  uint16_t be16() {
    const uint16_t a = u8();
    return static_cast<uint16_t>(a << 8 | u8());
  }
  uint32_t be32() {
    const uint32_t a = be16();
    return a << 16 | be16();
  }
  // `k` bytes, valid until the next read.
  const uint8_t* bytes(size_t k) {
    // pos_ never exceeds n_, because seek and skip refuse to go beyond it, so n_ - pos_ cannot
    // wrap.
    if (!ok_ || k > n_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    // Null when the file has been cut since its size was taken. The cursor then fails as it would
    // at the end.
    const uint8_t* p = view(k);
    if (!p) {
      ok_ = false;
      return nullptr;
    }
    // The position advances only once the bytes are in hand.
    pos_ += k;
    return p;
  }

 private:
  // Header fields, palettes and run records share one 64 KiB read. A request larger than this,
  // such as a wide BMP row, gets a window of exactly its own size.
  static constexpr size_t kWindow = 64 * 1024;

  // [pos_, pos_ + k) in memory: the bytes themselves, or the window moved
  // there. Null when the file gives less (it was cut meanwhile).
  const uint8_t* view(size_t k) {
    // Memory sources need no copy. bytes() has already checked the range.
    if (mem_) return mem_ + pos_;
    // The file is read again only when the requested range is not wholly inside the window. For
    // example, with a window over [0, 65536), a 4-byte read at 65534 reloads the window starting
    // at 65534.
    if (pos_ < start_ || pos_ + k > start_ + window_.size()) {
      // At least k bytes, because bytes() has checked that k bytes remain, and no more than the
      // rest of the file. For example, with 100 bytes left, a 4-byte request loads all 100.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(std::max(k, kWindow), n_ - pos_));
      window_.resize(want);
      // Clearing the window on a short read makes its size zero, so no later request can match the
      // stale start_.
      if (src_->read(pos_, window_.data(), want) != want) {
        window_.clear();
        return nullptr;
      }
      // start_ moves only after a full read, so the window and start_ always describe the same
      // bytes.
      start_ = pos_;
    }
    return window_.data() + (pos_ - start_);
  }

  // Null for a cursor over memory. For such a cursor view never reaches it.
  const Source* src_ = nullptr;
  // Set: the whole content is here. Null: bytes come through window_.
  const uint8_t* mem_;
  // The size when the cursor was made. Reads never go beyond it, even if the file has since grown.
  uint64_t n_;
  uint64_t pos_;
  bool ok_;
  // Holds the file bytes [start_, start_ + window_.size()).
  std::vector<uint8_t> window_;
  uint64_t start_ = 0;
};

// A two-entry palette of black and white is kept at one bit.
bool isTwoColour(const std::vector<PaletteEntry>& p) { return p.size() <= 2; }

// Palette indexes above the palette are damage, not a colour.
bool indexesFit(const Bitmap& b) {
  // 24-bit pixels are colours, not indexes.
  if (b.bits == 24) return true;
  const size_t n = b.palette.size();
  // Every byte is scanned. For example, a 4-bit BMP that lists 6 colours has 6 entries, so a pixel
  // of 9 makes the read fail with kBadBmp.
  return std::all_of(b.pixels.begin(), b.pixels.end(), [n](uint8_t v) { return v < n; });
}

// --- BMP ---

int bmpRle(Cursor& c, Bitmap& b, int depth, bool bottomUp) {
  // x and y count in the file's row order. For a bottom-up file, row 0 is the picture's last row,
  // and put turns it over.
  int x = 0;
  int y = 0;
  // Writers pad runs to the row's stored width: what lies beyond the
  // picture is dropped, never written.
  auto put = [&](uint8_t v) {
    // Positions outside the picture are counted but not stored, so padding and runs that overshoot
    // cost nothing.
    if (x < b.width && y < b.height) b.row(bottomUp ? b.height - 1 - y : y)[x] = v;
    ++x;
    return true;
  };
  for (;;) {
    // Every record starts with two bytes: a count and a value. Both are read before ok is checked
    // once.
    const uint8_t count = c.u8();
    const uint8_t value = c.u8();
    if (!c.ok()) return kFileRead;
    if (count > 0) {
      for (int i = 0; i < count; ++i) {
        // RLE4 alternates the two nibbles of the value, high nibble first. For example, count 5
        // with value 0x12 gives 1, 2, 1, 2, 1.
        const uint8_t v = depth == 8 ? value : (i % 2 == 0 ? value >> 4 : value & 15);
        if (!put(v)) return kBadBmp;
      }
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      // y may reach the height (a line end after the last row) but not pass it. With height 2, the
      // second line end sets y to 2, and the check at the end of the loop then finishes.
      if (++y > b.height) return kBadBmp;
    } else if (value == 1) {  // end of picture
      return kOk;
    } else if (value == 2) {  // delta
      const int dx = c.u8();
      const int dy = c.u8();
      if (!c.ok()) return kFileRead;
      x += dx;
      y += dy;
      // A delta moves right and then down in file order. Landing exactly on the width or the
      // height is allowed, because put drops anything written there.
      if (x > b.width || y > b.height) return kBadBmp;
    } else {  // absolute run, padded to a word
      const int n = value;
      // Literal pixels take a byte each at 8 bits and half a byte at 4 bits, padded to an even
      // count. For example, 5 pixels at 4 bits are 3 bytes plus 1 byte of padding.
      const size_t bytes = depth == 8 ? n : (n + 1) / 2;
      const uint8_t* p = c.bytes(bytes + (bytes & 1));
      if (!p) return kFileRead;
      for (int i = 0; i < n; ++i) {
        const uint8_t v = depth == 8 ? p[i] : (i % 2 == 0 ? p[i / 2] >> 4 : p[i / 2] & 15);
        if (!put(v)) return kBadBmp;
      }
    }
    // Ends after the last line has closed, so a file without an end marker still yields every row.
    if (y == b.height && x == 0) return kOk;  // a missing end marker after the last line
  }
}

// Counts the zero bits below the mask's lowest set bit. For a mask of 0 the loop never runs and
// the result is 0.
int maskShift(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

uint8_t maskValue(uint32_t v, uint32_t mask) {
  if (!mask) return 0;
  const int s = maskShift(mask);
  const uint32_t m = mask >> s;
  // Scales the field to 0..255. For mask 0x03e0, s is 5 and m is 31: a field of 31 gives 255, and
  // a field of 16 gives 16 * 255 / 31 = 131.
  return static_cast<uint8_t>(((v & mask) >> s) * 255 / m);
}

// What a BMP header says, checked before any pixel is read.
struct BmpHeader {
  // Where the pixel data starts, counted from the start of the file.
  uint32_t offBits = 0;
  uint32_t headerSize = 0;
  // Kept as 64 bits so that negating a top-down height of INT32_MIN and computing width * bits
  // cannot overflow.
  int64_t width = 0;
  int64_t height = 0;
  int bits = 0;
  uint32_t compression = 0;
  uint32_t colours = 0;
  int32_t xppm = 0;
  int32_t yppm = 0;
  // Three bytes per entry for the 12-byte core header, four otherwise.
  int paletteEntrySize = 4;
  uint32_t masks[3] = {0, 0, 0};
  bool bottomUp = false;
  // One stored row, padded to a multiple of four bytes.
  uint64_t rowBytes = 0;
};

int checkBmpHeader(BmpHeader& h) {
  // A positive height means the rows are stored bottom-up. A negative one means top-down and is
  // made positive here.
  h.bottomUp = h.height > 0;
  if (h.height < 0) h.height = -h.height;
  if (h.width <= 0 || h.height <= 0) return kBadBmp;
  const int bits = h.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
    return kBadBmp;
  }
  // RLE4 and RLE8 only with their own depth, bit fields only above 8 bits;
  // the embedded JPEG and PNG forms are not read.
  const uint32_t compression = h.compression;
  // Compression 1 is RLE8 and 2 is RLE4, each only at its own depth. Compression 3 means bit
  // fields.
  if (compression == 1 && bits != 8) return kRleUnsupported;
  if (compression == 2 && bits != 4) return kRleUnsupported;
  if (compression == 3 && bits != 16 && bits != 32) return kBadBmp;
  if (compression > 3) return kRleUnsupported;
  // Run-length data is decoded as bottom-up only, so a top-down RLE file is refused.
  if (!h.bottomUp && (compression == 1 || compression == 2)) return kBadBmp;
  // Rows are read one at a time through a window of their size.
  h.rowBytes = ((static_cast<uint64_t>(h.width) * bits + 31) / 32) * 4;
  return kOk;
}

int parseBmpHeader(Cursor& c, BmpHeader& h) {
  // The file size and reserved fields are skipped. The pixel offset sits at byte 10 and the header
  // size at byte 14.
  if (c.u8() != 'B' || c.u8() != 'M') return kBadBmp;
  c.skip(8);
  h.offBits = c.le32();
  h.headerSize = c.le32();
  if (!c.ok()) return kFileRead;
  // The core header holds 16-bit sizes and a signed 16-bit height. The planes field is skipped.
  if (h.headerSize == 12) {
    h.width = c.le16();
    h.height = static_cast<int16_t>(c.le16());
    c.le16();
    h.bits = c.le16();
    h.paletteEntrySize = 3;
  } else if (h.headerSize >= 40 && h.headerSize <= 124) {
    h.width = static_cast<int32_t>(c.le32());
    h.height = static_cast<int32_t>(c.le32());
    c.le16();
    h.bits = c.le16();
    h.compression = c.le32();
    c.le32();
    h.xppm = static_cast<int32_t>(c.le32());
    h.yppm = static_cast<int32_t>(c.le32());
    h.colours = c.le32();
    c.le32();
    // Headers of 52 bytes and more carry the colour masks inside themselves.
    if (h.headerSize >= 52) {
      h.masks[0] = c.le32();
      h.masks[1] = c.le32();
      h.masks[2] = c.le32();
    }
  } else {
    return kBadBmp;
  }
  if (!c.ok()) return kFileRead;
  return checkBmpHeader(h);
}

// The bit-field masks and the palette, leaving the cursor at the pixels.
int readBmpPalette(Cursor& c, BmpHeader& h, std::vector<PaletteEntry>& palette) {
  // The palette starts right after the 14-byte file header and the info header, however much of a
  // long header was parsed.
  c.seek(14 + h.headerSize);
  // With a 40-byte header, bit-field masks follow the header in place of a palette.
  if (h.compression == 3 && h.headerSize == 40) {
    h.masks[0] = c.le32();
    h.masks[1] = c.le32();
    h.masks[2] = c.le32();
  }
  if (h.bits <= 8) {
    const uint32_t most = 1u << h.bits;
    // A count of 0, or one above 2^bits, means the full table. For example, 300 colours at 8 bits
    // become 256 entries.
    const uint32_t n = h.colours == 0 || h.colours > most ? most : h.colours;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t bl = c.u8();
      const uint8_t g = c.u8();
      const uint8_t r = c.u8();
      if (h.paletteEntrySize == 4) c.u8();
      palette.push_back(entry(r, g, bl));
    }
    if (!c.ok()) return kFileRead;
  }
  // Uncompressed 16- and 32-bit pixels use fixed 5-5-5 and 8-8-8 layouts. With compression 3, the
  // masks read from the file are kept.
  if (h.compression == 0) {
    if (h.bits == 16) {
      h.masks[0] = 0x7c00;
      h.masks[1] = 0x03e0;
      h.masks[2] = 0x001f;
    } else if (h.bits == 32) {
      h.masks[0] = 0xff0000;
      h.masks[1] = 0x00ff00;
      h.masks[2] = 0x0000ff;
    }
  }
  // The pixels must start after the palette and masks just read, and within the file.
  if (h.offBits < c.pos() || h.offBits > c.size()) return kBadBmp;
  c.seek(h.offBits);
  return kOk;
}

// One stored row into the picture's layout. Indexes are unpacked to one per byte, stored BGR
// becomes RGB, and 16- or 32-bit values go through the masks.
void bmpRow(const BmpHeader& h, const uint8_t* src, uint8_t* dst) {
  for (int64_t x = 0; x < h.width; ++x) {
    switch (h.bits) {
      case 1:
        // The leftmost pixel is in the high bit. For example, x = 10 is bit 5 of byte 1.
        dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
        break;
      case 4:
        dst[x] = x % 2 == 0 ? src[x / 2] >> 4 : src[x / 2] & 15;
        break;
      case 8:
        dst[x] = src[x];
        break;
      case 24:
        dst[3 * x] = src[3 * x + 2];
        dst[3 * x + 1] = src[3 * x + 1];
        dst[3 * x + 2] = src[3 * x];
        break;
      default: {
        // 16- and 32-bit pixels are little-endian words.
        const uint32_t v = h.bits == 16 ? src[2 * x] | src[2 * x + 1] << 8
                                        : src[4 * x] | src[4 * x + 1] << 8 | src[4 * x + 2] << 16 |
                                              static_cast<uint32_t>(src[4 * x + 3]) << 24;
        dst[3 * x] = maskValue(v, h.masks[0]);
        dst[3 * x + 1] = maskValue(v, h.masks[1]);
        dst[3 * x + 2] = maskValue(v, h.masks[2]);
      }
    }
  }
}

int bmpRows(Cursor& c, const BmpHeader& h, Bitmap& b) {
  // The whole pixel area is checked against the file before any row is decoded.
  if (h.rowBytes * static_cast<uint64_t>(h.height) > c.left()) return kFileRead;
  for (int64_t yy = 0; yy < h.height; ++yy) {
    const uint8_t* src = c.bytes(static_cast<size_t>(h.rowBytes));
    if (!src) return kFileRead;
    // The first stored row of a bottom-up file is the picture's last row.
    bmpRow(h, src, b.row(static_cast<int>(h.bottomUp ? h.height - 1 - yy : yy)));
    if (!progressGoesOn()) return kAborted;
  }
  return kOk;
}

}  // namespace

// Header, size verdict, palette, allocation, rows and index check come in that order. out and res
// are assigned only at the end, so a failure leaves them as they were.
int readBmp(const Source& s, Bitmap& out, FileResolution& res, HeaderInfo* headerOnly) {
  Cursor c(s);
  const uint64_t size = c.size();
  BmpHeader h;
  if (const int rc = parseBmpHeader(c, h); rc != kOk) return rc;
  const int64_t width = h.width;
  const int64_t height = h.height;
  const int bits = h.bits;
  const uint32_t compression = h.compression;
  // The row window is counted against the budget only for uncompressed data, which is read a whole
  // row at a time. RLE is read in small records.
  const bool fits = !tooLarge(width, height) && withinBudget(width, height, bits <= 8 ? 8 : 24,
                                                             compression == 0 ? h.rowBytes : 0);
  // Reports the header and the size verdict without reading the palette or any pixels.
  if (headerOnly) {
    *headerOnly =
        HeaderInfo{static_cast<int>(width), static_cast<int>(height), bits, bits <= 8, false, {}};
    return fits ? kOk : kOutOfMemory;
  }
  if (!fits) return kOutOfMemory;
  // Runs and skips may leave much of a picture unwritten, but a file that
  // claims thousands of pixels for each of its bytes is no picture.
  if ((compression == 1 || compression == 2) &&
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > size * 2048) {
    return kBadBmp;
  }
  std::vector<PaletteEntry> palette;
  if (const int rc = readBmpPalette(c, h, palette); rc != kOk) return rc;

  // A 1-bit file with at most two entries stays at 1 bit. Other indexed depths become 8 bits, and
  // 16, 24 and 32 bits become 24.
  const int outBits = bits == 1 && isTwoColour(palette) ? 1 : bits <= 8 ? 8 : 24;
  Bitmap b;
  if (!allocate(b, static_cast<int>(width), static_cast<int>(height), outBits)) {
    return kOutOfMemory;
  }
  b.palette = palette;
  // RLE is always bottom-up here, since top-down RLE was refused in checkBmpHeader.
  const int rc = compression == 1 || compression == 2 ? bmpRle(c, b, bits, true) : bmpRows(c, h, b);
  if (rc != kOk) return rc;
  if (!indexesFit(b)) return kBadBmp;
  out = std::move(b);
  res = FileResolution{};
  // Pixels per metre (unit 1). The 12-byte core header carries no resolution, so res stays absent
  // for it.
  if (h.headerSize >= 40) res = FileResolution{true, double(h.xppm), double(h.yppm), 1};
  return kOk;
}

// --- PCX ---

int readPcx(const Source& s, Bitmap& out, HeaderInfo* headerOnly) {
  Cursor c(s);
  const uint64_t size = c.size();
  // The first header byte must be 0x0A. The version byte after it is ignored.
  if (c.u8() != 0x0A) return kBadPcx;
  c.u8();
  const uint8_t encoding = c.u8();
  const int bits = c.u8();
  const int xmin = c.le16();
  const int ymin = c.le16();
  const int xmax = c.le16();
  const int ymax = c.le16();
  // The four bytes skipped here hold the resolution, which is not reported.
  c.skip(4);
  const uint8_t* egaPalette = c.bytes(48);
  c.u8();
  const int planes = c.u8();
  const int bytesPerLine = c.le16();
  if (!c.ok()) return kFileRead;
  // Only run-length encoding (1) is read. Requiring max >= min makes both sides at least 1.
  if (encoding != 1 || xmax < xmin || ymax < ymin) return kBadPcx;
  const int width = xmax - xmin + 1;
  const int height = ymax - ymin + 1;
  const int depth = bits * planes;
  const bool palette8 = bits == 8 && planes == 1;
  // A fourth plane is alpha, which is dropped.
  const bool rgb = bits == 8 && (planes == 3 || planes == 4);
  // The small forms are 1 bit in 1 to 4 planes, or 2 or 4 bits in one plane.
  const bool small = (bits == 1 && (planes >= 1 && planes <= 4)) || (bits == 2 && planes == 1) ||
                     (bits == 4 && planes == 1);
  if (!palette8 && !rgb && !small) return kBadPcx;
  // A plane line must hold the picture's width. For example, width 10 at 1 bit needs at least 2
  // bytes.
  if (bytesPerLine < (width * bits + 7) / 8) return kBadPcx;
  // The planes are decoded whole before the picture is made of them.
  const uint64_t lineBytes = static_cast<uint64_t>(bytesPerLine) * planes;
  // The decoded size of all planes of all lines, including each line's padding.
  const uint64_t total = lineBytes * height;
  const bool fits = !tooLarge(width, height) && withinBudget(width, height, rgb ? 24 : 8, total);
  if (headerOnly) {
    *headerOnly = HeaderInfo{width, height, depth, !rgb, false, {}};
    return fits ? kOk : kOutOfMemory;
  }
  if (!fits) return kOutOfMemory;
  // Every encoded byte yields at most 63 bytes: a header claiming more
  // than the file can hold is refused before the buffer is made.
  if (total > size * 63) return kFileRead;
  std::vector<uint8_t> plain;
  plain.reserve(static_cast<size_t>(total));
  // Encoded data starts after the 128-byte header.
  c.seek(128);
  // Runs may cross line ends; they are decoded as one stream.
  while (plain.size() < total) {
    const uint8_t v = c.u8();
    if (!c.ok()) return kFileRead;
    // With the top two bits set, the low six bits are a repeat count for the next byte. For
    // example, 0xC5 0x07 gives five 7s, and a count of 0 adds nothing.
    if ((v & 0xC0) == 0xC0) {
      const size_t n = v & 0x3F;
      const uint8_t value = c.u8();
      if (!c.ok()) return kFileRead;
      // A run is cut to what is still needed, so plain never grows past total.
      plain.insert(plain.end(), std::min<size_t>(n, total - plain.size()), value);
    } else {
      // Bytes below 0xC0 stand for themselves.
      plain.push_back(v);
    }
  }
  std::vector<PaletteEntry> palette;
  if (palette8) {
    // The 256-colour palette is the last 769 bytes: 12 and the colours.
    if (size < 128 + 769 || !c.seek(size - 769) || c.u8() != 12) return kBadPcx;
    const uint8_t* p = c.bytes(768);
    if (!p) return kFileRead;
    for (int i = 0; i < 256; ++i) palette.push_back(entry(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
  } else if (small) {
    // 2^depth entries from the header palette. For example, 4 planes of 1 bit give 16 entries (all
    // 48 bytes), and 2 bits in one plane give 4.
    const int n = 1 << depth;
    if (depth == 1) {
      // One-bit pictures get black and white, not the header palette.
      palette = {entry(0, 0, 0), entry(255, 255, 255)};
    } else {
      for (int i = 0; i < n; ++i) {
        palette.push_back(entry(egaPalette[3 * i], egaPalette[3 * i + 1], egaPalette[3 * i + 2]));
      }
    }
  }
  Bitmap b;
  // 1 bit only for depth 1. Other indexed forms become 8 bits.
  if (!allocate(b, width, height, rgb ? 24 : depth == 1 ? 1 : 8)) return kOutOfMemory;
  b.palette = palette;
  for (int y = 0; y < height; ++y) {
    // Each line holds its planes back to back, each bytesPerLine long.
    const uint8_t* line = plain.data() + y * lineBytes;
    uint8_t* dst = b.row(y);
    for (int x = 0; x < width; ++x) {
      if (rgb) {
        // Plane p gives component p. A fourth plane is never read.
        for (int p = 0; p < 3; ++p) dst[3 * x + p] = line[p * bytesPerLine + x];
      } else if (palette8) {
        dst[x] = line[x];
      } else {
        int v = 0;
        for (int p = 0; p < planes; ++p) {
          const uint8_t* plane = line + p * bytesPerLine;
          const int bitPos = x * bits;
          // Bits are taken from the high end. For example, at 2 bits, x = 3 is byte 0 shifted by 8
          // - 2 - 6 = 0. Plane p fills bits p * bits and up, so plane 0 is the least significant.
          const int piece = (plane[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1 << bits) - 1);
          v |= piece << (p * bits);
        }
        dst[x] = static_cast<uint8_t>(v);
      }
    }
    if (!progressGoesOn()) return kAborted;
  }
  out = std::move(b);
  return kOk;
}

// --- TGA ---

namespace {

// What a TGA header says, checked before any pixel is read.
struct TgaHeader {
  // Bytes of the identification field that follows the header.
  int idLength = 0;
  int mapType = 0;
  int type = 0;
  // The number of the map's first entry. Indexes in the pixels count from it.
  int mapFirst = 0;
  int mapLength = 0;
  int mapBits = 0;
  int width = 0;
  int height = 0;
  int bits = 0;
  int descriptor = 0;
  bool rle = false;
  // The type without run-length coding: 1 for colour-mapped, 2 for true colour, 3 for grey.
  int base = 0;
  // Bytes per stored pixel. For example, 15 bits take 2.
  uint64_t pixelBytes = 0;
  uint64_t pixels = 0;
};

int checkTgaHeader(const TgaHeader& h, uint64_t size) {
  const int base = h.base;
  const int bits = h.bits;
  const int mapBits = h.mapBits;
  // Raw types are 1 to 3 and run-length types 9 to 11. Types 0 and 4 to 8 fail here.
  if (h.mapType > 1 || (base != 1 && base != 2 && base != 3) || (h.type > 3 && !h.rle) ||
      h.type > 11) {
    return kBadTga;
  }
  // A set bit 6 or 7 in the descriptor (interleaved rows) is refused.
  if (h.width == 0 || h.height == 0 || (h.descriptor & 0xC0) != 0) return kBadTga;
  // A mapped picture needs 8-bit indexes and a map of 1 to 256 entries.
  if (base == 1 && (h.mapType != 1 || bits != 8 || h.mapLength == 0 || h.mapLength > 256 ||
                    (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32))) {
    return kBadTga;
  }
  if (base == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) return kBadTga;
  if (base == 3 && bits != 8) return kBadTga;
  if (h.mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32) {
    return kBadTga;
  }
  // For example, a 256-entry map of 24-bit colours takes 768 bytes.
  const uint64_t mapBytes = h.mapType == 1 ? uint64_t(h.mapLength) * ((mapBits + 7) / 8) : 0;
  const uint64_t need = 18 + h.idLength + mapBytes;
  if (need > size) return kBadTga;
  // An uncompressed picture must fit the file; a compressed one gives at
  // most 128 pixels per byte of it.
  if (!h.rle && need + h.pixels * h.pixelBytes > size) return kBadTga;
  // size - need cannot wrap, since need <= size was checked above.
  if (h.rle && h.pixels > (size - need) * 128) return kBadTga;
  return kOk;
}

int parseTgaHeader(Cursor& c, TgaHeader& h) {
  h.idLength = c.u8();
  h.mapType = c.u8();
  h.type = c.u8();
  h.mapFirst = c.le16();
  h.mapLength = c.le16();
  h.mapBits = c.u8();
  // Skips the picture's origin, which is not used.
  c.skip(4);
  h.width = c.le16();
  h.height = c.le16();
  h.bits = c.u8();
  h.descriptor = c.u8();
  if (!c.ok()) return kFileRead;
  // Type 10, for example, is run-length coded with base 2.
  h.rle = h.type >= 9;
  h.base = h.rle ? h.type - 8 : h.type;
  h.pixelBytes = (h.bits + 7) / 8;
  h.pixels = uint64_t(h.width) * h.height;
  return checkTgaHeader(h, c.size());
}

// 15- and 16-bit pixels hold 5 bits per component, red highest, scaled so that 31 gives 255 and 16
// gives 131. Wider pixels are stored blue, green, red, and a fourth byte is ignored.
void tgaColour(const uint8_t* p, int nbits, uint8_t rgb[3]) {
  if (nbits == 15 || nbits == 16) {
    const int v = p[0] | p[1] << 8;
    rgb[0] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
    rgb[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
    rgb[2] = static_cast<uint8_t>((v & 31) * 255 / 31);
  } else {
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
  }
}

// Entries are kept in file order. The offset of mapFirst is applied when pixels are stored.
int readTgaPalette(Cursor& c, const TgaHeader& h, std::vector<PaletteEntry>& palette) {
  if (h.mapType != 1) return kOk;
  const int entryBytes = (h.mapBits + 7) / 8;
  for (int i = 0; i < h.mapLength; ++i) {
    const uint8_t* p = c.bytes(entryBytes);
    if (!p) return kFileRead;
    uint8_t rgb[3];
    tgaColour(p, h.mapBits, rgb);
    palette.push_back(entry(rgb[0], rgb[1], rgb[2]));
  }
  return kOk;
}

int tgaPixels(Cursor& c, const TgaHeader& h, Bitmap& b) {
  const int width = h.width;
  const int height = h.height;
  // Bit 5 set means the first stored row is the top one. By default rows run upwards.
  const bool topDown = h.descriptor & 0x20;
  const bool rightToLeft = h.descriptor & 0x10;
  const uint64_t pixels = h.pixels;
  const uint64_t pixelBytes = h.pixelBytes;
  uint64_t done = 0;
  // Turns the running pixel count into a position. For example, with width 10, pixel 23 is row 2,
  // column 3, counted from the bottom unless topDown.
  auto store = [&](const uint8_t* p) {
    const int y0 = static_cast<int>(done / width);
    const int x0 = static_cast<int>(done % width);
    const int y = topDown ? y0 : height - 1 - y0;
    const int x = rightToLeft ? width - 1 - x0 : x0;
    if (h.base == 2) {
      tgaColour(p, h.bits, b.row(y) + 3 * x);
    } else {
      // Colour-map indexes count from the map's first entry.
      const int index = h.base == 1 ? p[0] - h.mapFirst : p[0];
      if (index < 0 || index >= static_cast<int>(b.palette.size())) return false;
      b.row(y)[x] = static_cast<uint8_t>(index);
    }
    ++done;
    // The progress callback is asked once per completed row.
    if (done % width == 0 && !progressGoesOn()) return false;
    return true;
  };
  while (done < pixels) {
    if (!h.rle) {
      const uint8_t* p = c.bytes(pixelBytes);
      if (!p) return kFileRead;
      if (!store(p)) return kBadTga;
      continue;
    }
    const uint8_t head = c.u8();
    if (!c.ok()) return kFileRead;
    // The low seven bits plus one give 1 to 128 pixels, cut to what remains. For example, 0x83 is
    // a run of 4.
    const uint64_t n = std::min<uint64_t>((head & 0x7F) + 1, pixels - done);
    // A run packet repeats a single pixel value. A raw packet lists n values.
    if (head & 0x80) {
      const uint8_t* p = c.bytes(pixelBytes);
      if (!p) return kFileRead;
      for (uint64_t i = 0; i < n; ++i) {
        if (!store(p)) return kBadTga;
      }
    } else {
      for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* p = c.bytes(pixelBytes);
        if (!p) return kFileRead;
        if (!store(p)) return kBadTga;
      }
    }
  }
  return kOk;
}

}  // namespace

int readTga(const Source& s, Bitmap& out, HeaderInfo* headerOnly) {
  Cursor c(s);
  TgaHeader h;
  if (const int rc = parseTgaHeader(c, h); rc != kOk) return rc;
  const int width = h.width;
  const int height = h.height;
  const int base = h.base;
  // True colour is charged at 24 bits, and mapped and grey pictures at 8.
  const bool fits = !tooLarge(width, height) && withinBudget(width, height, base == 2 ? 24 : 8);
  if (headerOnly) {
    *headerOnly = HeaderInfo{width, height, h.bits, base == 1, base == 3, {}};
    return fits ? kOk : kOutOfMemory;
  }
  if (!fits) return kOutOfMemory;
  // The map follows the header and the identification field.
  c.seek(18 + h.idLength);
  std::vector<PaletteEntry> palette;
  if (const int rc = readTgaPalette(c, h, palette); rc != kOk) return rc;
  Bitmap b;
  if (!allocate(b, width, height, base == 2 ? 24 : 8)) return kOutOfMemory;
  // Grey pictures take greyRamp in place of any map that was read.
  if (base == 3) palette = greyRamp();
  b.palette = palette;
  if (const int rc = tgaPixels(c, h, b); rc != kOk) return rc;
  out = std::move(b);
  return kOk;
}

// --- PSD (the composite picture only) ---

namespace {

// What a PSD header says, checked before anything else is read.
struct PsdHeader {
  // Channel count from the file, 1 to 56. Channels beyond those decoded are never read.
  int channels = 0;
  uint32_t height = 0;
  uint32_t width = 0;
  int depth = 0;
  int mode = 0;
  bool colour = false;
  // Channels decoded: 3 for RGB, 4 for CMYK, otherwise 1.
  int used = 1;
  // Bytes in one row of one channel.
  uint64_t rowBytes = 0;
  int compression = 0;
};

int parsePsdHeader(Cursor& c, PsdHeader& h) {
  const uint8_t* sig = c.bytes(4);
  // The signature and version 1 must match. Six reserved bytes follow.
  if (!sig || std::memcmp(sig, "8BPS", 4) != 0) return kFileRead;
  if (c.be16() != 1) return kFileRead;
  c.skip(6);
  h.channels = c.be16();
  h.height = c.be32();
  h.width = c.be32();
  h.depth = c.be16();
  h.mode = c.be16();
  if (!c.ok()) return kFileRead;
  const int mode = h.mode;
  const int depth = h.depth;
  // Bitmap, grey, indexed, RGB, CMYK, multichannel and duotone pictures at
  // 1, 8 or 16 bits per channel.
  const bool modeKnown =
      mode == 0 || mode == 1 || mode == 2 || mode == 3 || mode == 4 || mode == 7 || mode == 8;
  if (!modeKnown || h.channels < 1 || h.channels > 56) return kFileRead;
  if (depth != 1 && depth != 8 && depth != 16) return kFileRead;
  // Bitmap mode goes with 1 bit, and only bitmap mode does.
  if ((mode == 0) != (depth == 1)) return kFileRead;
  h.colour = mode == 3 || mode == 4;
  if (h.colour && h.channels < 3) return kFileRead;
  if (mode == 4 && h.channels < 4) return kFileRead;
  // For example, width 10 gives 20 bytes at 16 bits and 2 bytes at 1 bit.
  h.rowBytes = (uint64_t(h.width) * depth + 7) / 8;
  h.used = h.colour ? (mode == 4 ? 4 : 3) : 1;
  return kOk;
}

// The sections before the pixels: of the mode data only an indexed
// picture's colour table is kept.
int readPsdSections(Cursor& c, PsdHeader& h, uint8_t (&modeData)[768]) {
  const uint32_t modeDataLength = c.be32();
  // An indexed picture needs its 768-byte table: 256 reds, then 256 greens, then 256 blues.
  if (h.mode == 2 && modeDataLength < 768) return kFileRead;
  if (h.mode == 2) {
    const uint8_t* table = c.bytes(768);
    if (!table) return kFileRead;
    std::memcpy(modeData, table, 768);
    c.skip(modeDataLength - 768);
  } else {
    c.skip(modeDataLength);
  }
  if (!c.ok()) return kFileRead;
  // Each section is skipped by its own length. A length past the end clears ok, which the next
  // check catches.
  c.skip(c.be32());  // image resources
  c.skip(c.be32());  // layers and masks
  h.compression = c.be16();
  if (!c.ok()) return kFileRead;
  // 0 is raw data and 1 is PackBits. Other compression methods are refused.
  if (h.compression != 0 && h.compression != 1) return kFileRead;
  return kOk;
}

// Run-length data lists every row's byte count of every channel first;
// two bytes of it give at most 128.
int readPsdCounts(Cursor& c, const PsdHeader& h, std::vector<uint32_t>& counts) {
  // The bytes of the decoded channels only.
  const uint64_t planeBytes = h.rowBytes * h.height * h.used;
  if (h.compression == 1) {
    // The count table covers every channel, including channels that are not decoded.
    const uint64_t rows = uint64_t(h.height) * h.channels;
    // Two bytes per count.
    if (rows * 2 > c.left()) return kFileRead;
    counts.resize(static_cast<size_t>(rows));
    for (uint32_t& n : counts) n = c.be16();
    // Two bytes yield at most 128, which is 64 per byte of data left.
    if (planeBytes > uint64_t(c.left()) * 64) return kFileRead;
  } else if (planeBytes > c.left()) {
    return kFileRead;
  }
  return kOk;
}

// One row of a plane, stored or run-length coded, into `dst`.
int psdPlaneRow(Cursor& c, const PsdHeader& h, uint32_t count, uint8_t* dst) {
  const uint64_t rowBytes = h.rowBytes;
  if (h.compression == 0) {
    const uint8_t* src = c.bytes(static_cast<size_t>(rowBytes));
    if (!src) return kFileRead;
    std::memcpy(dst, src, static_cast<size_t>(rowBytes));
    return kOk;
  }
  // The row's bytes are bounded by its own cursor, so a run cannot read into the next row.
  const uint8_t* src = c.bytes(count);
  if (!src) return kFileRead;
  Cursor r(src, count);
  uint64_t x = 0;
  while (x < rowBytes && r.left() > 0) {
    // n from 0 to 127 copies n + 1 bytes. n from -1 to -127 repeats the next byte 1 - n times, so
    // -3 gives 4 copies. -128 does nothing.
    const int n = static_cast<int8_t>(r.u8());
    if (n >= 0) {
      const uint8_t* lit = r.bytes(static_cast<size_t>(n) + 1);
      if (!lit || x + n + 1 > rowBytes) return kFileRead;
      std::memcpy(dst + x, lit, static_cast<size_t>(n) + 1);
      x += n + 1;
    } else if (n != -128) {
      const uint8_t v = r.u8();
      if (!r.ok() || x + 1 - n > rowBytes) return kFileRead;
      std::memset(dst + x, v, static_cast<size_t>(1 - n));
      x += 1 - n;
    }
  }
  // The runs must fill the row exactly. Bytes left over in the count are ignored.
  return x == rowBytes ? kOk : kFileRead;
}

// Channel `ch` of the decoded plane into the picture (or, for CMYK's black,
// into `cmyk`).
int psdStorePlane(const PsdHeader& h, int ch, const PixelBuffer& plane, Bitmap& b,
                  PixelBuffer& cmyk) {
  const uint32_t width = h.width;
  for (uint32_t y = 0; y < h.height; ++y) {
    const uint8_t* src = plane.data() + y * h.rowBytes;
    uint8_t* dst = b.row(static_cast<int>(y));
    for (uint32_t x = 0; x < width; ++x) {
      // At 16 bits only the first, high byte is kept. For example, 0x12 0x34 gives 0x12.
      const uint8_t v = h.depth == 16 ? src[2 * x] : h.depth == 8 ? src[x] : 0;
      if (h.depth == 1) {
        // A set bit is black.
        dst[x] = ((src[x / 8] >> (7 - x % 8)) & 1) ? 0 : 1;
      } else if (h.mode == 4 && ch == 3) {
        // The black plane is set aside and applied once all channels are in place.
        cmyk[uint64_t(y) * width + x] = v;
      } else if (h.colour) {
        // Channel ch goes to component ch, so cyan, magenta and yellow fill the red, green and
        // blue slots.
        dst[3 * x + ch] = v;
      } else {
        dst[x] = v;
      }
    }
    if (!progressGoesOn()) return kAborted;
  }
  return kOk;
}

// The black plane applied and the palette set.
void finishPsd(const PsdHeader& h, const uint8_t (&modeData)[768], const PixelBuffer& cmyk,
               Bitmap& b) {
  if (h.mode == 4) {
    // Stored inverted: 255 is no ink.
    for (uint64_t i = 0; i < uint64_t(h.width) * h.height; ++i) {
      for (int ch = 0; ch < 3; ++ch) {
        b.pixels[3 * i + ch] = static_cast<uint8_t>(b.pixels[3 * i + ch] * cmyk[i] / 255);
      }
    }
  }
  if (h.depth == 1) {
    b.palette = {entry(0, 0, 0), entry(255, 255, 255)};
  } else if (h.mode == 2) {
    for (int i = 0; i < 256; ++i) {
      // The table is stored one component at a time, not interleaved.
      b.palette.push_back(entry(modeData[i], modeData[256 + i], modeData[512 + i]));
    }
  } else if (!h.colour) {
    // Grey, multichannel and duotone pictures show their first channel as grey.
    b.palette = greyRamp();
  }
}

}  // namespace

// On any failure out stays as it was, because the picture is moved into it only after every
// channel and the palette are done.
int readPsd(const Source& s, Bitmap& out, HeaderInfo* headerOnly) {
  Cursor c(s);
  PsdHeader h;
  if (const int rc = parsePsdHeader(c, h); rc != kOk) return rc;
  const uint32_t width = h.width;
  const uint32_t height = h.height;
  const bool colour = h.colour;
  // Beside the picture: one plane at a time, the row lengths of run-length
  // data and, for CMYK, the black plane.
  const uint64_t extra = h.rowBytes * height + uint64_t(height) * h.channels * sizeof(uint32_t) +
                         (h.mode == 4 ? uint64_t(width) * height : 0);
  const bool fits = !tooLarge(width, height) && withinBudget(width, height, colour ? 24 : 8, extra);
  if (headerOnly) {
    // The header's depth: 1 for bitmap pictures, 8 for one-channel ones.
    *headerOnly = HeaderInfo{static_cast<int>(width),
                             static_cast<int>(height),
                             colour         ? 24
                             : h.depth == 1 ? 1
                                            : 8,
                             h.mode == 2,
                             h.mode == 1 || h.mode == 8,
                             {}};
    return fits ? kOk : kOutOfMemory;
  }
  if (!fits) return kOutOfMemory;
  uint8_t modeData[768] = {};
  if (const int rc = readPsdSections(c, h, modeData); rc != kOk) return rc;
  std::vector<uint32_t> counts;
  if (const int rc = readPsdCounts(c, h, counts); rc != kOk) return rc;
  // One plane buffer is reused for every channel. Each row is overwritten by psdPlaneRow before it
  // is used.
  PixelBuffer plane(static_cast<size_t>(h.rowBytes * height));
  Bitmap b;
  if (!allocate(b, static_cast<int>(width), static_cast<int>(height),
                colour         ? 24
                : h.depth == 1 ? 1
                               : 8)) {
    return kOutOfMemory;
  }
  PixelBuffer cmyk;
  // Only CMYK needs the black plane.
  if (h.mode == 4) cmyk = PixelBuffer(static_cast<size_t>(uint64_t(width) * height));
  for (int ch = 0; ch < h.used; ++ch) {
    for (uint32_t y = 0; y < height; ++y) {
      // Counts are stored channel by channel: channel ch, row y is at ch * height + y.
      const uint32_t count = h.compression == 1 ? counts[uint64_t(ch) * height + y] : 0;
      const int rc = psdPlaneRow(c, h, count, plane.data() + y * h.rowBytes);
      if (rc != kOk) return rc;
    }
    if (const int rc = psdStorePlane(h, ch, plane, b, cmyk); rc != kOk) return rc;
  }
  finishPsd(h, modeData, cmyk, b);
  out = std::move(b);
  return kOk;
}

// --- WBMP (type 0) ---

namespace {

// Seven bits per byte, with the high bit meaning more follows. For example, 0x81 0x00 gives 128.
// Zero, values above 0xFFFF and numbers longer than five bytes are refused.
bool wbmpNumber(Cursor& c, uint32_t& v) {
  v = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8_t b = c.u8();
    if (!c.ok()) return false;
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) return v > 0 && v <= 0xFFFF;
  }
  return false;
}

}  // namespace

int readWbmp(const Source& s, Bitmap& out, HeaderInfo* headerOnly) {
  Cursor c(s);
  // Type 0 and a zero header byte are required.
  if (c.u8() != 0 || c.u8() != 0 || !c.ok()) return kBadParam;
  uint32_t width = 0;
  uint32_t height = 0;
  if (!wbmpNumber(c, width) || !wbmpNumber(c, height)) return kBadParam;
  // Rows are padded to whole bytes. For example, width 10 takes 2 bytes.
  const uint64_t rowBytes = (width + 7) / 8;
  // Without a signature the size is the test: the rows fill the file.
  if (rowBytes * height != c.left()) return kFileRead;
  // The header-only answer does not apply the size limits.
  if (headerOnly) {
    *headerOnly = HeaderInfo{static_cast<int>(width), static_cast<int>(height), 1, true, false, {}};
    return kOk;
  }
  if (tooLarge(width, height) || !withinBudget(width, height, 8)) return kOutOfMemory;
  Bitmap b;
  if (!allocate(b, static_cast<int>(width), static_cast<int>(height), 8)) return kOutOfMemory;
  // 0 is black and 1 is white. The picture is kept at 8 bits.
  b.palette = {entry(0, 0, 0), entry(255, 255, 255)};
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* src = c.bytes(static_cast<size_t>(rowBytes));
    if (!src) return kFileRead;
    uint8_t* dst = b.row(static_cast<int>(y));
    // The leftmost pixel is the high bit of its byte.
    for (uint32_t x = 0; x < width; ++x) dst[x] = (src[x / 8] >> (7 - x % 8)) & 1;
    if (!progressGoesOn()) return kAborted;
  }
  out = std::move(b);
  return kOk;
}

// The caller's bytes go through the same reader that files use, as a source in memory.
int decodeBmp(const uint8_t* data, size_t size, Bitmap& out, FileResolution& res,
              HeaderInfo* headerOnly) {
  return readBmp(Source::ofBytes(data, size), out, res, headerOnly);
}

int decodePcx(const uint8_t* data, size_t size, Bitmap& out, HeaderInfo* headerOnly) {
  return readPcx(Source::ofBytes(data, size), out, headerOnly);
}

int decodeTga(const uint8_t* data, size_t size, Bitmap& out, HeaderInfo* headerOnly) {
  return readTga(Source::ofBytes(data, size), out, headerOnly);
}

int decodePsd(const uint8_t* data, size_t size, Bitmap& out, HeaderInfo* headerOnly) {
  return readPsd(Source::ofBytes(data, size), out, headerOnly);
}

int decodeWbmp(const uint8_t* data, size_t size, Bitmap& out, HeaderInfo* headerOnly) {
  return readWbmp(Source::ofBytes(data, size), out, headerOnly);
}

}  // namespace zt::image

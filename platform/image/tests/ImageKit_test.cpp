// The imaging layer against ImageMagick: fixtures made by convert and
// exiftool, decoded pixels compared with what ImageMagick decodes from the
// same file, written files read back with identify.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>
#include <thread>

#include "platform/image/ImageKit.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::image {
namespace {

using test::runTool;

class ImageKitTest : public ::testing::Test {
 protected:
  void SetUp() override { startLayer(); }
  void TearDown() override { endLayer(); }

  // A picture made by `convert` from `args` into `name`; its bytes.
  std::string make(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    args.push_back(dir_.file(name));
    const test::ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return test::readFile(dir_.file(name));
  }
  // The 9 x 6 source of most fixtures: a gradient with four distinct
  // corners, so that any turn or flip shows.
  std::vector<std::string> source() {
    return {"-size",     "9x6",       "gradient:#2080e0-#e0c020",
            "-fill",     "#ff0000",   "-draw",
            "point 0,0", "-fill",     "#00ff00",
            "-draw",     "point 8,0", "-fill",
            "#0000ff",   "-draw",     "point 0,5"};
  }
  // ImageMagick's own decoding of a file, as 8-bit RGB.
  std::string oracle(const std::string& name, const std::vector<std::string>& extra = {}) {
    // "name[0]" is the first picture of the file.
    std::vector<std::string> args = {"convert", dir_.file(name)};
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-depth", "8", "rgb:-"});
    std::string out;
    EXPECT_EQ(test::runCapturingOutput(args, out, false), 0);
    return out;
  }
  std::string identify(const std::string& format, const std::string& name) {
    const test::ToolResult r = runTool({"identify", "-format", format, dir_.file(name)});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  void store(const std::string& name, const std::string& bytes) {
    test::writeFile(dir_.file(name), bytes);
  }

  test::TempDir dir_;
};

std::string rgbOf(const Bitmap& b) {
  Bitmap wide;
  EXPECT_EQ(widen(b, 24, wide), kOk);
  return std::string(wide.pixels.begin(), wide.pixels.end());
}

int largestDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    most = std::max(most, std::abs(static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i])));
  }
  return most;
}

Bitmap decodeFile(const std::string& bytes, int& rc, FileResolution* resOut = nullptr) {
  Bitmap b;
  FileResolution res;
  const int kind = detectKind(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  rc = decode(kind, bytes, 0, b, res);
  if (resOut) *resOut = res;
  return b;
}

// --- hand-made files ---

uint32_t crc32Of(const std::string& bytes) {
  uint32_t c = 0xffffffffu;
  for (const char ch : bytes) {
    c ^= static_cast<uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xffffffffu;
}

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 255), char(v >> 8 & 255), char(v & 255)};
}

std::string pngChunk(const std::string& kind, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + kind + data + be32(crc32Of(kind + data));
}

// `png` (as encodePng writes it) with the height in its header replaced.
std::string withPngHeight(std::string png, uint32_t height) {
  png.replace(20, 4, be32(height));
  png.replace(29, 4, be32(crc32Of(png.substr(12, 17))));
  return png;
}

// The offset of the first JPEG marker `marker` (its 0xFF), npos for none.
size_t jpegMarker(const std::string& jpeg, uint8_t marker) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    const uint8_t m = static_cast<uint8_t>(jpeg[i + 1]);
    if (m == marker) return i;
    if (m == 0xDA) return std::string::npos;
    i += 2 + (static_cast<uint8_t>(jpeg[i + 2]) << 8 | static_cast<uint8_t>(jpeg[i + 3]));
  }
  return std::string::npos;
}

// `jpeg` with the height in its frame header (baseline or progressive)
// replaced.
std::string withJpegHeight(std::string jpeg, uint16_t height) {
  size_t at = jpegMarker(jpeg, 0xC0);
  if (at == std::string::npos) at = jpegMarker(jpeg, 0xC2);
  EXPECT_NE(at, std::string::npos);
  if (at == std::string::npos) return jpeg;
  jpeg[at + 5] = static_cast<char>(height >> 8);
  jpeg[at + 6] = static_cast<char>(height & 255);
  return jpeg;
}

// The offset of a JPEG's first scan header (its 0xFF).
size_t jpegScan(const std::string& jpeg) {
  for (size_t i = 2; i + 4 <= jpeg.size();) {
    if (static_cast<uint8_t>(jpeg[i + 1]) == 0xDA) return i;
    i += 2 + (static_cast<uint8_t>(jpeg[i + 2]) << 8 | static_cast<uint8_t>(jpeg[i + 3]));
  }
  return std::string::npos;
}

std::string jpegOf(int width, int height, bool progressive, int quality = 90) {
  Bitmap b;
  EXPECT_TRUE(allocate(b, width, height, 24));
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  WriteOptions o;
  o.quality = quality;
  o.progressive = progressive;
  std::string bytes;
  EXPECT_EQ(encodeJpeg(b, o, bytes), kOk);
  return bytes;
}

std::string pngOf(int width, int height) {
  Bitmap b;
  EXPECT_TRUE(allocate(b, width, height, 24));
  for (size_t i = 0; i < b.pixels.size(); ++i) b.pixels[i] = static_cast<uint8_t>(i % 253);
  std::string bytes;
  EXPECT_EQ(encodePng(b, WriteOptions{}, bytes), kOk);
  return bytes;
}

// A little-endian TIFF of one directory: `entries` as (tag, type, count,
// value or offset), sorted by tag, then `data` at offset 8 + the directory.
struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t value;
};
std::string tiffOf(std::vector<TiffEntry> entries, const std::string& data) {
  auto le16 = [](uint32_t v) { return std::string{char(v & 255), char(v >> 8 & 255)}; };
  auto le32 = [&](uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); };
  std::sort(entries.begin(), entries.end(),
            [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
  std::string out = std::string("II*\0", 4) + le32(8) + le16(static_cast<uint32_t>(entries.size()));
  for (const TiffEntry& e : entries) {
    out += le16(e.tag) + le16(e.type) + le32(e.count);
    out += e.type == 3 && e.count == 1 ? le16(e.value) + le16(0) : le32(e.value);
  }
  return out + le32(0) + data;
}
// Where tiffOf puts `data` for `n` entries.
uint32_t tiffDataOffset(size_t n) { return static_cast<uint32_t>(8 + 2 + 12 * n + 4); }

// A grey TIFF of 200 x 4 in four strips of one row, whose tags give
// `offsets` strip offsets and `counts` strip lengths.
std::string greyStrips(uint32_t offsets, uint32_t counts) {
  const uint32_t arrays = tiffDataOffset(9);
  const uint32_t pixels = arrays + 32;
  std::string data;
  for (uint32_t i = 0; i < 4; ++i)
    data += std::string{char(pixels + 200 * i), char((pixels + 200 * i) >> 8), 0, 0};
  for (uint32_t i = 0; i < 4; ++i) data += std::string{char(200), 0, 0, 0};
  for (int i = 0; i < 4; ++i) data += std::string(200, static_cast<char>(0x40 + 0x20 * i));
  return tiffOf({{256, 4, 1, 200},
                 {257, 4, 1, 4},
                 {258, 3, 1, 8},
                 {259, 3, 1, 1},
                 {262, 3, 1, 1},
                 {273, 4, offsets, arrays},
                 {277, 3, 1, 1},
                 {278, 4, 1, 1},
                 {279, 4, counts, arrays + 16}},
                data);
}

// Runs `work` in a child whose address space is bounded to `bound` bytes:
// 0 when it returned true having taken at most `most` bytes of resident
// memory at its peak beyond what it had at its start; 1 when it returned
// false, 2 when it took more.
int inBoundedChild(uint64_t bound, uint64_t most, const std::function<bool()>& work) {
  const pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    const rlimit limit{bound, bound};
    setrlimit(RLIMIT_AS, &limit);
    // The peak counts from here.
    test::writeFile("/proc/self/clear_refs", "5");
    auto peak = [] {
      std::istringstream status(test::readFile("/proc/self/status"));
      for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return uint64_t(std::stoull(line.substr(6))) << 10;
      }
      return ~uint64_t{0};
    };
    const uint64_t before = peak();
    if (!work()) _exit(1);
    _exit(peak() - before > most ? 2 : 0);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST_F(ImageKitTest, EveryFormatDecodesAsImageMagickDoes) {
  static const struct {
    const char* name;
    std::vector<std::string> options;
    int kind;
    int bits;
    int tolerance;
  } kCases[] = {
      {"a.bmp", {}, kKindBmp, 24, 0},
      {"p8.bmp", {"-type", "Palette"}, kKindBmp, 8, 0},
      {"m.bmp", {"-monochrome"}, kKindBmp, 1, 0},
      {"rle8.bmp", {"-type", "Palette", "-compress", "RLE"}, kKindBmp, 8, 0},
      {"core.bmp2", {"-type", "Palette"}, kKindBmp, 8, 0},
      {"v5.bmp", {"-alpha", "on", "-define", "bmp:format=bmp4"}, kKindBmp, 24, 0},
      {"a.pcx", {}, kKindPcx, 24, 0},
      {"p8.pcx", {"-type", "Palette"}, kKindPcx, 8, 0},
      {"a.tga", {"-compress", "None"}, kKindTga, 24, 0},
      {"rle.tga", {"-compress", "RLE"}, kKindTga, 24, 0},
      {"p8.tga", {"-type", "Palette", "-compress", "RLE"}, kKindTga, 8, 0},
      {"g.tga", {"-type", "Grayscale", "-compress", "None"}, kKindTga, 8, 0},
      {"a.psd", {}, kKindPsd, 24, 0},
      {"g.psd", {"-type", "Grayscale"}, kKindPsd, 8, 0},
      {"raw.psd", {"-compress", "None"}, kKindPsd, 24, 0},
      {"a.wbmp", {"-monochrome"}, kKindWbmp, 8, 0},
      {"a.png", {}, kKindPng, 24, 0},
      {"g.png", {"-type", "Grayscale"}, kKindPng, 8, 0},
      {"p8.png", {"-type", "Palette"}, kKindPng, 8, 0},
      {"m.png", {"-monochrome"}, kKindPng, 1, 0},
      {"d16.png", {"-depth", "16"}, kKindPng, 24, 0},
      {"alpha.png", {"-alpha", "on", "-channel", "A", "-evaluate", "set", "50%"}, kKindPng, 24, 0},
      {"i.png", {"-interlace", "PNG"}, kKindPng, 24, 0},
      {"a.tif", {}, kKindTiff, 24, 0},
      {"lzw.tif", {"-compress", "LZW"}, kKindTiff, 24, 0},
      {"g.tif", {"-type", "Grayscale", "-depth", "8"}, kKindTiff, 8, 0},
      {"p8.tif", {"-type", "Palette"}, kKindTiff, 8, 0},
      {"m.tif", {"-monochrome", "-depth", "1"}, kKindTiff, 1, 0},
      {"a.gif", {}, kKindGif, 8, 0},
      {"i.gif", {"-interlace", "GIF"}, kKindGif, 8, 0},
      {"anim.gif", {"-size", "9x6", "xc:blue"}, kKindGif, 8, 0},
      {"a.jpg", {"-quality", "95"}, kKindJpeg, 24, 40},
      {"g.jpg", {"-type", "Grayscale", "-quality", "95"}, kKindJpeg, 8, 40},
      {"cmyk.jpg", {"-colorspace", "CMYK", "-quality", "95"}, kKindJpeg, 24, 60},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = source();
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string name = c.name;
    std::string bytes = make(name, args);
    if (name == "core.bmp2") {
      // ImageMagick writes the old 12-byte header for BMP2.
      name = "core.bmp";
      store(name, bytes);
    }
    EXPECT_EQ(detectKind(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), c.kind)
        << c.name;
    int rc = -1;
    const Bitmap b = decodeFile(bytes, rc);
    ASSERT_EQ(rc, kOk) << c.name;
    EXPECT_EQ(b.width, 9) << c.name;
    EXPECT_EQ(b.height, 6) << c.name;
    EXPECT_EQ(b.bits, c.bits) << c.name;
    // ImageMagick keeps a TGA's bottom-up order as a mere orientation tag
    // and gives a PSD's layers after its composite; 16-bit samples it
    // rounds where the reader cuts.
    const std::vector<std::string> upright = {"-auto-orient"};
    const std::string read = name.ends_with(".psd") || name == "anim.gif" ? name + "[0]" : name;
    EXPECT_LE(
        largestDifference(
            rgbOf(b), oracle(read, name.ends_with(".tga") ? upright : std::vector<std::string>{})),
        std::max(c.tolerance, 1))
        << c.name;
  }
}

TEST_F(ImageKitTest, ContentWithoutSignatureOrWithMetafileHeadersIsRecognisedOrRefused) {
  const std::string text = "just some text, no picture at all\n";
  EXPECT_EQ(detectKind(reinterpret_cast<const uint8_t*>(text.data()), text.size()), kKindUnknown);
  std::string wmf("\xD7\xCD\xC6\x9A", 4);
  wmf.append(40, '\0');
  EXPECT_EQ(detectKind(reinterpret_cast<const uint8_t*>(wmf.data()), wmf.size()), kKindWmf);
  std::string emf(100, '\0');
  emf[0] = 1;
  emf.replace(40, 4, " EMF");
  EXPECT_EQ(detectKind(reinterpret_cast<const uint8_t*>(emf.data()), emf.size()), kKindEmf);
  Bitmap b;
  FileResolution res;
  EXPECT_EQ(decode(kKindWmf, wmf, 0, b, res), kBadMetafile);
  EXPECT_EQ(decode(kKindEmf, emf, 0, b, res), kBadMetafile);
}

TEST_F(ImageKitTest, JpegScaledOnDecodeMatchesAFullDecodeResized) {
  const std::string bytes =
      make("big.jpg", {"-seed", "4", "-size", "800x600", "plasma:fractal", "-quality", "92"});
  Bitmap full;
  Bitmap scaled;
  FileResolution res;
  ASSERT_EQ(decode(kKindJpeg, bytes, 0, full, res), kOk);
  ASSERT_EQ(decode(kKindJpeg, bytes, 0, scaled, res, 200, 150), kOk);
  // 1/4 of 800 x 600 is the smallest that still holds 200 x 150.
  EXPECT_EQ(scaled.width, 200);
  EXPECT_EQ(scaled.height, 150);
  Bitmap a;
  Bitmap b;
  ASSERT_EQ(resize(full, 160, 120, a), kOk);
  ASSERT_EQ(resize(scaled, 160, 120, b), kOk);
  double total = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) total += std::abs(a.pixels[i] - b.pixels[i]);
  EXPECT_LT(total / a.pixels.size(), 3.0);
  // Not worth it above half the size.
  Bitmap near;
  ASSERT_EQ(decode(kKindJpeg, bytes, 0, near, res, 500, 300), kOk);
  EXPECT_EQ(near.width, 800);
}

TEST_F(ImageKitTest, ResolutionIsReadAsTheFileStatesIt) {
  static const struct {
    const char* name;
    std::vector<std::string> options;
    FileResolution want;
  } kCases[] = {
      {"r.jpg", {"-units", "PixelsPerInch", "-density", "72x96"}, {true, 72, 96, 1}},
      {"c.jpg", {"-units", "PixelsPerCentimeter", "-density", "40"}, {true, 40, 40, 2}},
      {"r.png", {"-units", "PixelsPerCentimeter", "-density", "40x20"}, {true, 4000, 2000, 1}},
      {"r.tif", {"-units", "PixelsPerInch", "-density", "300x150"}, {true, 300, 150, 2}},
      {"c.tif", {"-units", "PixelsPerCentimeter", "-density", "50"}, {true, 50, 50, 3}},
      {"r.bmp", {"-units", "PixelsPerCentimeter", "-density", "30x60"}, {true, 3000, 6000, 1}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = source();
    args.insert(args.end(), c.options.begin(), c.options.end());
    int rc = -1;
    FileResolution res;
    decodeFile(make(c.name, args), rc, &res);
    ASSERT_EQ(rc, kOk) << c.name;
    EXPECT_TRUE(res.present) << c.name;
    EXPECT_NEAR(res.x, c.want.x, 0.5) << c.name;
    EXPECT_NEAR(res.y, c.want.y, 0.5) << c.name;
    EXPECT_EQ(res.unit, c.want.unit) << c.name;
  }
}

TEST_F(ImageKitTest, WrittenFilesReadBackWithTheirPixelsAndResolution) {
  int rc = -1;
  // No single-pixel colours: JPEG's colour subsampling would blur them.
  const Bitmap b = decodeFile(make("src.png", {"-size", "9x6", "gradient:#2080e0-#e0c020"}), rc);
  ASSERT_EQ(rc, kOk);
  static const struct {
    const char* name;
    FileResolution res;
    const char* format;
    double x;
    double y;
    const char* units;
    int tolerance;
  } kCases[] = {
      {"o.jpg", {true, 72, 96, 1}, "JPEG", 72, 96, "PixelsPerInch", 40},
      {"o2.jpg", {true, 40, 40, 2}, "JPEG", 40, 40, "PixelsPerCentimeter", 40},
      {"o.png", {true, 3937, 3937, 1}, "PNG", 39.37, 39.37, "PixelsPerCentimeter", 0},
      {"o.bmp", {true, 3937, 7874, 1}, "BMP3", 39.37, 78.74, "PixelsPerCentimeter", 0},
  };
  for (const auto& c : kCases) {
    WriteOptions o;
    o.quality = 95;
    o.resolution = c.res;
    std::string bytes;
    const std::string name = c.name;
    if (name.ends_with(".jpg")) rc = encodeJpeg(b, o, bytes);
    if (name.ends_with(".png")) rc = encodePng(b, o, bytes);
    if (name.ends_with(".bmp")) rc = encodeBmp(b, o, bytes);
    ASSERT_EQ(rc, kOk) << c.name;
    ASSERT_EQ(writeWholeFile(dir_.file(c.name), bytes), kOk);
    std::istringstream info(identify("%m %x %y %U", c.name));
    std::string format;
    std::string units;
    double x = 0;
    double y = 0;
    info >> format >> x >> y >> units;
    EXPECT_EQ(format, c.format) << c.name;
    EXPECT_NEAR(x, c.x, 0.01) << c.name;
    EXPECT_NEAR(y, c.y, 0.01) << c.name;
    EXPECT_EQ(units, c.units) << c.name;
    EXPECT_LE(largestDifference(rgbOf(b), oracle(c.name)), c.tolerance) << c.name;
  }
  // PNG is written as plain RGB, with no gamma of its own.
  EXPECT_EQ(identify("%[png:IHDR.color-type-orig]", "o.png"), "2");
  const test::ToolResult chunks = runTool({"identify", "-verbose", dir_.file("o.png")});
  EXPECT_EQ(chunks.output.find("gAMA"), std::string::npos);
}

TEST_F(ImageKitTest, GifOutputHoldsAtMost256Colours) {
  int rc = -1;
  const Bitmap b =
      decodeFile(make("many.png", {"-seed", "5", "-size", "64x64", "plasma:fractal"}), rc);
  ASSERT_EQ(rc, kOk);
  Bitmap reduced;
  ASSERT_EQ(quantize(b, reduced), kOk);
  EXPECT_LE(reduced.palette.size(), 256u);
  std::string bytes;
  ASSERT_EQ(encodeGif(reduced, bytes), kOk);
  ASSERT_EQ(writeWholeFile(dir_.file("o.gif"), bytes), kOk);
  const std::string info = identify("%m %w %h %k", "o.gif");
  EXPECT_EQ(info.substr(0, 10), "GIF 64 64 ") << info;
  EXPECT_LE(std::stoi(info.substr(10)), 256) << info;
  EXPECT_LE(largestDifference(rgbOf(reduced), oracle("o.gif")), 0);
  std::string none;
  EXPECT_EQ(encodeGif(b, none), kWrongDepth);
}

TEST_F(ImageKitTest, TurnsAndMirrorMatchImageMagick) {
  int rc = -1;
  make("src.png", source());
  const Bitmap b = decodeFile(test::readFile(dir_.file("src.png")), rc);
  ASSERT_EQ(rc, kOk);
  static const struct {
    int degrees;
    const char* magick;
  } kCases[] = {{90, "90"}, {180, "180"}, {270, "270"}, {-90, "270"}, {450, "90"}};
  for (const auto& c : kCases) {
    Bitmap turned;
    ASSERT_EQ(rotate(b, c.degrees * std::numbers::pi / 180, 0xffffff, turned), kOk);
    const int w = c.degrees % 180 == 0 ? 9 : 6;
    EXPECT_EQ(turned.width, w) << c.degrees;
    EXPECT_EQ(turned.height, 15 - w) << c.degrees;
    // ImageMagick's own rounding moves some values by one.
    EXPECT_LE(largestDifference(rgbOf(turned), oracle("src.png", {"-rotate", c.magick})), 1)
        << c.degrees;
  }
  Bitmap flipped;
  ASSERT_EQ(mirror(b, flipped), kOk);
  EXPECT_LE(largestDifference(rgbOf(flipped), oracle("src.png", {"-flop"})), 1);

  // Any other angle: the turned picture's box, white in the corners.
  Bitmap big;
  ASSERT_EQ(resize(b, 90, 60, big), kOk);
  Bitmap thirty;
  ASSERT_EQ(rotate(big, std::numbers::pi / 6, 0xffffff, thirty), kOk);
  EXPECT_EQ(thirty.width, std::lround(90 * std::cos(std::numbers::pi / 6) + 60 * 0.5));
  EXPECT_EQ(thirty.height, std::lround(90 * 0.5 + 60 * std::cos(std::numbers::pi / 6)));
  for (const auto& [x, y] : {std::pair{0, 0},
                             {thirty.width - 1, 0},
                             {0, thirty.height - 1},
                             {thirty.width - 1, thirty.height - 1}}) {
    const uint8_t* p = thirty.row(y) + 3 * x;
    EXPECT_EQ(p[0] + p[1] + p[2], 3 * 255) << x << "," << y;
  }
  // The centre keeps the picture's colour.
  const uint8_t* mid = thirty.row(thirty.height / 2) + 3 * (thirty.width / 2);
  const uint8_t* src = big.row(30) + 3 * 45;
  for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(mid[ch], src[ch], 12);
}

TEST_F(ImageKitTest, ResizeAveragesLikeABoxFilter) {
  int rc = -1;
  make("src.png", {"-seed", "7", "-size", "40x30", "plasma:fractal"});
  const Bitmap b = decodeFile(test::readFile(dir_.file("src.png")), rc);
  ASSERT_EQ(rc, kOk);
  Bitmap half;
  ASSERT_EQ(resize(b, 20, 15, half), kOk);
  EXPECT_LE(
      largestDifference(rgbOf(half), oracle("src.png", {"-filter", "Box", "-resize", "20x15!"})),
      1);
  Bitmap grown;
  ASSERT_EQ(resize(b, 80, 60, grown), kOk);
  EXPECT_LE(largestDifference(rgbOf(grown),
                              oracle("src.png", {"-filter", "Triangle", "-resize", "80x60!"})),
            3);
  Bitmap none;
  EXPECT_EQ(resize(b, 0, 10, none), kBadParam);
  EXPECT_EQ(resize(Bitmap{}, 10, 10, none), kBadParam);
}

TEST_F(ImageKitTest, TextIsDrawnInsideItsRectangleOnly) {
  Bitmap b;
  ASSERT_TRUE(allocate(b, 120, 40, 24));
  std::fill(b.pixels.begin(), b.pixels.end(), 255);
  ASSERT_EQ(drawText(b, "WWWWWWWW", "Arial", 30, 20, 10, 0x000000), kOk);
  int inked = 0;
  for (int y = 0; y < b.height; ++y) {
    for (int x = 0; x < b.width; ++x) {
      if (b.row(y)[3 * x] == 255) continue;
      ++inked;
      EXPECT_GE(x, 20) << y;
      EXPECT_GE(y, 10) << x;
    }
  }
  EXPECT_GT(inked, 200);
  // A palette picture takes the nearest entry, nothing in between.
  Bitmap p;
  ASSERT_TRUE(allocate(p, 60, 30, 8));
  p.palette = {{255, 255, 255, 0}, {0, 0, 250, 0}, {0, 0, 0, 0}};
  ASSERT_EQ(drawText(p, "Hi", "Arial", 24, 0, 0, 0xff0000), kOk);
  EXPECT_TRUE(std::all_of(p.pixels.begin(), p.pixels.end(), [](uint8_t v) { return v <= 1; }));
  EXPECT_TRUE(std::any_of(p.pixels.begin(), p.pixels.end(), [](uint8_t v) { return v == 1; }));
}

TEST_F(ImageKitTest, OneUsersEndLeavesTheFontsToTheOthers) {
  startLayer();
  endLayer();
  Bitmap b;
  ASSERT_TRUE(allocate(b, 40, 20, 24));
  EXPECT_EQ(drawText(b, "x", "Arial", 16, 0, 0, 0xffffff), kOk);
  endLayer();
  EXPECT_EQ(layerUsers(), 0);
  EXPECT_EQ(drawText(b, "x", "Arial", 16, 0, 0, 0xffffff), kFontError);
  startLayer();
}

TEST_F(ImageKitTest, ExifTextGivesNumbersAfterALineFeed) {
  std::vector<std::string> args = source();
  make("o.jpg", args);
  make("o.png", args);
  make("o.tif", args);
  for (const char* name : {"o.jpg", "o.png", "o.tif"}) {
    const test::ToolResult r =
        runTool({"exiftool", "-q", "-overwrite_original", "-n", "-Orientation=6", dir_.file(name)});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string bytes = test::readFile(dir_.file(name));
    const int kind = detectKind(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    const std::vector<std::string> parts = exifText(kind, bytes);
    ASSERT_FALSE(parts.empty()) << name;
    EXPECT_NE(parts[0].find("\nOrientation,6\n"), std::string::npos) << name << parts[0];
  }
  const std::string plain = make("none.jpg", source());
  EXPECT_TRUE(exifText(kKindJpeg, plain).empty());
}

TEST_F(ImageKitTest, ProgressStopsOnlyTheThreadThatAsked) {
  Bitmap b;
  ASSERT_TRUE(allocate(b, 50, 50, 24));
  Bitmap out;
  int calls = 0;
  {
    ProgressScope stop([&] { return ++calls < 5; });
    EXPECT_EQ(resize(b, 20, 20, out), kAborted);
    EXPECT_EQ(calls, 5);
    // Another thread's operations never see this thread's callback.
    int other = -1;
    std::thread([&] { other = resize(b, 20, 20, out); }).join();
    EXPECT_EQ(other, kOk);
  }
  EXPECT_EQ(resize(b, 20, 20, out), kOk);
  EXPECT_EQ(calls, 5);
}

// Damaged files of the project's own readers end with the format's error.
TEST_F(ImageKitTest, DamagedOwnFormatsFailCleanly) {
  const std::string bmp = make("a.bmp", source());
  const std::string rle =
      make("rle.bmp", {"-size", "9x6", "xc:red", "-type", "Palette", "-compress", "RLE"});
  const std::string pcx = make("a.pcx", source());
  const std::string tga = make("a.tga", source());
  const std::string psd = make("a.psd", source());
  auto with = [](std::string s, size_t at, std::string bytes) {
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  const uint32_t rleData = static_cast<uint8_t>(rle[10]) | static_cast<uint8_t>(rle[11]) << 8;
  static const struct {
    const char* what;
    int kind;
    std::string bytes;
    int want;
  } kCases[] = {
      {"bmp truncated", kKindBmp, bmp.substr(0, bmp.size() - 20), kFileRead},
      {"bmp huge", kKindBmp, with(bmp, 18, std::string("\xff\xff\xff\x7f\xff\xff\xff\x7f", 8)),
       kOutOfMemory},
      {"bmp offset beyond", kKindBmp, with(bmp, 10, std::string("\xff\xff\xff\x00", 4)), kBadBmp},
      {"bmp depth", kKindBmp, with(bmp, 28, std::string("\x07\x00", 2)), kBadBmp},
      {"bmp rle on 24 bits", kKindBmp, with(bmp, 30, std::string("\x01\x00", 2)), kRleUnsupported},
      {"rle delta past the end", kKindBmp, with(rle, rleData, std::string("\x00\x02\x01\x09", 4)),
       kBadBmp},
      {"rle truncated", kKindBmp, rle.substr(0, rleData + 1), kFileRead},
      {"rle claims too much", kKindBmp, with(rle, 18, std::string("\x00\x00\x10\x00", 4)), kBadBmp},
      {"pcx truncated", kKindPcx, pcx.substr(0, 130), kFileRead},
      {"pcx encoding", kKindPcx, with(pcx, 2, std::string("\x02", 1)), kBadPcx},
      {"tga truncated", kKindTga, tga.substr(0, tga.size() - 30), kBadTga},
      {"tga type", kKindTga, with(tga, 2, std::string("\x07", 1)), kBadTga},
      {"psd truncated", kKindPsd, psd.substr(0, psd.size() / 2), kFileRead},
      {"psd depth", kKindPsd, with(psd, 22, std::string("\x00\x05", 2)), kFileRead},
      {"wbmp short", kKindWbmp, std::string("\x00\x00\x08\x02\xff", 5), kFileRead},
  };
  for (const auto& c : kCases) {
    Bitmap b;
    FileResolution res;
    EXPECT_EQ(decode(c.kind, c.bytes, 0, b, res), c.want) << c.what;
    EXPECT_TRUE(b.empty()) << c.what;
  }
}

// Pictures whose headers claim more pixels than the layer takes where the
// check on the output size does not see them: a progressive JPEG, held whole
// by the decoder at its full size however far it is scaled down, and a GIF
// frame larger than the GIF's screen. Each is refused before any memory is
// taken for it. Decoded in a child bounded to 2 GiB, so that a decoder that
// does take it cannot take the machine's.
TEST_F(ImageKitTest, PicturesClaimingTooManyPixelsAreRefusedBeforeDecoding) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the child's bound";
#endif
  std::string bytes =
      make("p.jpg", {"-size", "64x64", "plasma:", "-interlace", "JPEG", "-quality", "95"});
  bool patched = false;
  for (size_t i = 2; i + 9 < bytes.size();) {
    const uint8_t marker = static_cast<uint8_t>(bytes[i + 1]);
    const size_t length =
        static_cast<uint8_t>(bytes[i + 2]) << 8 | static_cast<uint8_t>(bytes[i + 3]);
    if (marker == 0xC2) {
      bytes.replace(i + 5, 4, std::string("\xEA\x60\xEA\x60", 4));
      patched = true;
      break;
    }
    i += 2 + length;
  }
  ASSERT_TRUE(patched);
  // A 16 x 16 screen with a first frame of 30000 x 30000, its data cut short.
  const std::string gif = std::string("GIF89a\x10\x00\x10\x00\x80\x00\x00", 13) +
                          std::string("\xff\x00\x00\x00\x00\xff", 6) +
                          std::string(",\x00\x00\x00\x00\x30\x75\x30\x75\x00", 10) +
                          std::string("\x02\x02\x44\x01\x00;", 6);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit bound{rlim_t{2} << 30, rlim_t{2} << 30};
    setrlimit(RLIMIT_AS, &bound);
    Bitmap b;
    FileResolution res;
    if (decode(kKindJpeg, bytes, 0, b, res, 200, 200) != kOutOfMemory || !b.empty()) _exit(1);
    _exit(decode(kKindGif, gif, 0, b, res) == kOutOfMemory && b.empty() ? 0 : 2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A file is read only as far as its reader needs: a sparse file of 2 GiB
// that starts as a JPEG, or as no picture at all, costs no more than its
// first bytes. The child is bounded to 1 GiB.
TEST_F(ImageKitTest, AFileCostsNoMoreThanWhatItsReaderNeeds) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the child's bound";
#endif
  const std::string jpeg = dir_.file("big.jpg");
  const std::string video = dir_.file("video.mp4");
  constexpr off_t kSize = off_t{2} << 30;
  test::writeFile(jpeg, "\xFF\xD8\xFF\xE0");
  test::writeFile(video, std::string("\0\0\0\x18"
                                     "ftypmp42\0\0\0\0mp42isom",
                                     24));
  ASSERT_EQ(::truncate(jpeg.c_str(), kSize), 0);
  ASSERT_EQ(::truncate(video.c_str(), kSize), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit bound{rlim_t{1} << 30, rlim_t{1} << 30};
    setrlimit(RLIMIT_AS, &bound);
    Source s;
    if (Source::open(jpeg, s) != kOk || s.size() != static_cast<uint64_t>(kSize)) _exit(1);
    if (detectKind(s) != kKindJpeg) _exit(2);
    HeaderInfo h;
    Bitmap b;
    FileResolution res;
    if (readHeader(kKindJpeg, s, h) != kBadJpeg || decode(kKindJpeg, s, 0, b, res) != kBadJpeg) {
      _exit(3);
    }
    if (!exifText(kKindJpeg, s).empty()) _exit(4);
    Source v;
    if (Source::open(video, v) != kOk || detectKind(v) != kKindUnknown) _exit(5);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A PNG text chunk that claims 2,000,000,000 bytes in a file of a few
// dozen: every PNG reader skips what it has no use for unread, and the EXIF
// reader refuses an EXIF chunk that large, so none takes that memory. The
// child may take 3 GiB, so that a reader that does take it shows.
TEST_F(ImageKitTest, PngChunksClaimingGigabytesTakeNoMemory) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the child's bound";
#endif
  const std::string head = std::string("\x89PNG\r\n\x1a\n", 8) +
                           pngChunk("IHDR", be32(1) + be32(1) + std::string("\x08\x02\0\0\0", 5));
  for (const char* kind : {"tEXt", "zTXt", "iTXt", "eXIf"}) {
    const std::string bytes = head + be32(2000000000) + kind + "Comment" + std::string(8, '\0');
    const int rc = inBoundedChild(uint64_t{3} << 30, uint64_t{64} << 20, [&] {
      HeaderInfo h;
      Bitmap b;
      FileResolution res;
      return readHeader(kKindPng, bytes, h) == kBadPng &&
             decode(kKindPng, bytes, 0, b, res) == kBadPng && exifText(kKindPng, bytes).empty();
    });
    EXPECT_EQ(rc, 0) << kind;
  }
}

// Pictures whose decoding would take more than the budget are refused
// before their memory is taken: a PNG and a TIFF of 16000 x 16000 pixels,
// and a progressive JPEG whose coefficients alone, held at its full size
// however far it is scaled, would take 1.5 GB. In a child bounded to
// 2 GiB, which every one of them fits into.
TEST_F(ImageKitTest, PicturesBeyondTheBudgetAreRefusedBeforeTheirMemoryIsTaken) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the child's bound";
#endif
  // One deflated strip.
  const std::string tiff = tiffOf({{256, 4, 1, 16000},
                                   {257, 4, 1, 16000},
                                   {258, 3, 1, 8},
                                   {259, 3, 1, 8},
                                   {262, 3, 1, 2},
                                   {273, 4, 1, tiffDataOffset(9)},
                                   {277, 3, 1, 3},
                                   {278, 4, 1, 16000},
                                   {279, 4, 1, 64}},
                                  std::string(64, '\x40'));
  static const struct {
    const char* what;
    int kind;
    std::string bytes;
  } kCases[] = {
      {"png", kKindPng, withPngHeight(pngOf(16000, 1), 16000)},
      {"progressive jpeg", kKindJpeg, withJpegHeight(jpegOf(16000, 16, true), 16000)},
      {"tiff", kKindTiff, tiff},
  };
  for (const auto& c : kCases) {
    const int rc = inBoundedChild(uint64_t{2} << 30, uint64_t{64} << 20, [&] {
      Bitmap b;
      FileResolution res;
      return decode(c.kind, c.bytes, 0, b, res, 200, 200) == kOutOfMemory && b.empty();
    });
    EXPECT_EQ(rc, 0) << c.what;
  }
}

// Pictures within the budget whose data ends after a few rows: each fails,
// and the memory for the rows it never filled is never used. In a child
// bounded to 2 GiB that may use 64 MiB of the 100 to 300 MiB each claims.
TEST_F(ImageKitTest, APictureWhoseDataEndsEarlyUsesOnlyTheMemoryItFilled) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer reserves more address space than the child's bound";
#endif
  // RGB, one strip of 9000 rows whose data holds 16 of them.
  const std::string tiff = tiffOf({{256, 4, 1, 9000},
                                   {257, 4, 1, 9000},
                                   {258, 3, 1, 8},
                                   {259, 3, 1, 1},
                                   {262, 3, 1, 2},
                                   {273, 4, 1, tiffDataOffset(9)},
                                   {277, 3, 1, 3},
                                   {278, 4, 1, 9000},
                                   {279, 4, 1, 9000 * 3 * 16}},
                                  std::string(9000 * 3 * 16, '\x40'));
  // A screen and a frame of 16000 x 16000 whose image data ends at once.
  const std::string gif = std::string("GIF89a\x80\x3e\x80\x3e\x80\x01\x00", 13) +
                          std::string("\xff\x00\x00\x00\x00\xff", 6) +
                          std::string(",\x00\x00\x00\x00\x80\x3e\x80\x3e\x00", 10) +
                          std::string("\x02\x02\x44\x01\x00;", 6);
  static const struct {
    const char* what;
    int kind;
    std::string bytes;
    int want;
  } kCases[] = {
      {"png", kKindPng, withPngHeight(pngOf(10000, 2), 10000), kBadPng},
      {"jpeg", kKindJpeg, withJpegHeight(jpegOf(8000, 16, false), 8000), kBadJpeg},
      {"progressive jpeg", kKindJpeg, withJpegHeight(jpegOf(6000, 16, true), 6000), kBadJpeg},
      {"tiff", kKindTiff, tiff, kBadTiff},
      {"gif", kKindGif, gif, kBadGif},
  };
  for (const auto& c : kCases) {
    const int rc = inBoundedChild(uint64_t{2} << 30, uint64_t{64} << 20, [&] {
      Bitmap b;
      FileResolution res;
      return decode(c.kind, c.bytes, 0, b, res) == c.want && b.empty();
    });
    EXPECT_EQ(rc, 0) << c.what;
  }
}

// A damaged picture fails rather than giving grey or black rows for what it
// lacks: a JPEG whose data ends before its last row, and a TIFF that libtiff
// reads only with errors or whose tags leave strips without data. A JPEG
// whose warnings leave every row (bytes before a marker, a missing end
// marker) still loads, with the pixels of the whole file.
TEST_F(ImageKitTest, DamagedJpegAndTiffAreRefusedButWarningsThatLeaveEveryRowAreNot) {
  const std::string jpeg = jpegOf(64, 48, false);
  const std::string progressive = jpegOf(64, 48, true);
  const size_t scan = jpegScan(jpeg);
  ASSERT_NE(scan, std::string::npos);
  const size_t scanHeader =
      2 + (static_cast<uint8_t>(jpeg[scan + 2]) << 8 | static_cast<uint8_t>(jpeg[scan + 3]));
  std::string extraneous = jpeg;
  extraneous.insert(scan, std::string("\x00\x11\x22\x33", 4));
  const size_t secondScan = progressive.find("\xFF\xDA", jpegScan(progressive) + 2);
  ASSERT_NE(secondScan, std::string::npos);
  const std::string tiffOk = greyStrips(4, 4);
  int rc = -1;
  const Bitmap strips = decodeFile(tiffOk, rc);
  ASSERT_EQ(rc, kOk);
  EXPECT_EQ(strips.row(3)[199], 0xA0);
  static const struct {
    const char* what;
    int kind;
    std::string bytes;
    int want;
  } kCases[] = {
      {"jpeg cut in half", kKindJpeg, jpeg.substr(0, jpeg.size() / 2), kBadJpeg},
      {"jpeg of little more than its header", kKindJpeg, jpeg.substr(0, scan + scanHeader + 8),
       kBadJpeg},
      {"progressive jpeg cut", kKindJpeg, progressive.substr(0, progressive.size() * 2 / 3),
       kBadJpeg},
      {"progressive jpeg of only its first scan", kKindJpeg, progressive.substr(0, secondScan),
       kBadJpeg},
      {"jpeg without its end marker", kKindJpeg, jpeg.substr(0, jpeg.size() - 2), kOk},
      {"jpeg with bytes before a marker", kKindJpeg, extraneous, kOk},
      {"tiff whose tags give two of four strip offsets", kKindTiff, greyStrips(2, 4), kBadTiff},
      {"tiff whose tags give two of four strip lengths", kKindTiff, greyStrips(4, 2), kBadTiff},
      {"tiff cut in its last strip", kKindTiff, tiffOk.substr(0, tiffOk.size() - 100), kBadTiff},
  };
  const Bitmap whole = decodeFile(jpeg, rc);
  ASSERT_EQ(rc, kOk);
  for (const auto& c : kCases) {
    Bitmap b;
    FileResolution res;
    EXPECT_EQ(decode(c.kind, c.bytes, 0, b, res), c.want) << c.what;
    if (c.want == kOk) {
      EXPECT_EQ(rgbOf(b), rgbOf(whole)) << c.what;
    } else {
      EXPECT_TRUE(b.empty()) << c.what;
    }
  }
}

// A TIFF's alpha is dropped and its colours kept, as a PNG's are: libtiff's
// RGBA reader would multiply them by an alpha the file keeps apart, giving
// orange at half alpha as (128, 83, 0) and a transparent blue as black.
// Strips are read by rows, tiles and planes through that reader.
TEST_F(ImageKitTest, TiffColoursBesideAnAlphaAreKept) {
  static const struct {
    const char* name;
    const char* colour;
    std::vector<std::string> options;
    uint8_t r, g, b;
  } kCases[] = {
      {"half.tif", "rgba(255,165,0,0.5)", {}, 255, 165, 0},
      {"clear.tif", "rgba(0,128,255,0)", {}, 0, 128, 255},
      {"half16.tif", "rgba(255,165,0,0.5)", {"-depth", "16"}, 255, 165, 0},
      {"tiles.tif", "rgba(255,165,0,0.5)", {"-define", "tiff:tile-geometry=16x16"}, 255, 165, 0},
      {"clear-tiles.tif",
       "rgba(255,255,255,0)",
       {"-define", "tiff:tile-geometry=16x16"},
       255,
       255,
       255},
      {"planes.tif", "rgba(255,165,0,0.5)", {"-interlace", "Plane"}, 255, 165, 0},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = {"-size", "20x10", std::string("xc:") + c.colour, "-define",
                                     "tiff:alpha=unassociated"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string bytes = make(c.name, args);
    ASSERT_EQ(identify("%[tiff:alpha]", c.name), "unassociated") << c.name;
    int rc = -1;
    const Bitmap b = decodeFile(bytes, rc);
    ASSERT_EQ(rc, kOk) << c.name;
    ASSERT_EQ(b.bits, 24) << c.name;
    for (const auto& [x, y] : {std::pair{0, 0}, {19, 9}}) {
      const uint8_t* p = b.row(y) + 3 * x;
      EXPECT_LE(std::abs(p[0] - c.r), 1) << c.name;
      EXPECT_LE(std::abs(p[1] - c.g), 1) << c.name;
      EXPECT_LE(std::abs(p[2] - c.b), 1) << c.name;
    }
  }
}

// A damaged grey or palette PNG fails inside libpng's jump: the palette
// it had made is freed all the same, as is everything of the decode.
TEST_F(ImageKitTest, ADamagedPngLeavesNoMemoryBehind) {
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer keeps freed memory apart";
#endif
  for (const char* type : {"Palette", "Grayscale"}) {
    std::string bytes = make(std::string(type) + ".png",
                             {"-seed", "3", "-size", "64x64", "plasma:", "-type", type});
    const size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos) << type;
    // The compressed rows spoiled after their first bytes.
    for (size_t i = idat + 40; i < idat + 80 && i + 8 < bytes.size(); ++i) bytes[i] ^= 0x5A;
    Bitmap b;
    FileResolution res;
    ASSERT_NE(decode(kKindPng, bytes, 0, b, res), kOk) << type;
    const size_t before = mallinfo2().uordblks;
    for (int i = 0; i < 2000; ++i) decode(kKindPng, bytes, 0, b, res);
    EXPECT_LT(mallinfo2().uordblks, before + 256 * 1024) << type;
  }
}

// A TIFF whose sample size times its samples per pixel would pass an int
// (65528 x 58905) is no picture any reader has.
TEST_F(ImageKitTest, TiffSampleSizesAreBounded) {
  const uint32_t data = tiffDataOffset(9);
  const std::string bytes = tiffOf({{256, 4, 1, 4},
                                    {257, 4, 1, 4},
                                    {258, 3, 1, 65528},
                                    {259, 3, 1, 1},
                                    {262, 3, 1, 2},
                                    {273, 4, 1, data},
                                    {277, 3, 1, 58905},
                                    {278, 4, 1, 4},
                                    {279, 4, 1, 64}},
                                   std::string(64, '\x40'));
  HeaderInfo h;
  EXPECT_EQ(readHeader(kKindTiff, bytes, h), kBadTiff) << h.bitDepth;
  Bitmap b;
  FileResolution res;
  EXPECT_EQ(decode(kKindTiff, bytes, 0, b, res), kBadTiff);
}

}  // namespace
}  // namespace zt::image

// The thumbnail picture on fixtures made by ImageMagick (and changed with
// tiffset), results read back with identify.
#include <gtest/gtest.h>

#include <numbers>
#include <sstream>

#include "plugins/ztopAutoThumb/ThumbImage.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

using test::runTool;

class ThumbImageTest : public ::testing::Test {
 protected:
  // Each test runs between startLayer and endLayer.
  void SetUp() override { image::startLayer(); }
  void TearDown() override { image::endLayer(); }

  // Runs ImageMagick convert with the output path last; convert chooses the written format from
  // the extension.
  std::string make(const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), "convert");
    args.push_back(dir_.file(name));
    const test::ToolResult r = runTool(args);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir_.file(name);
  }
  // A non-zero exit fails the test, but the output is still returned for the comparison.
  std::string identify(const std::string& format, const std::string& path) {
    const test::ToolResult r = runTool({"identify", "-format", format, path});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
  }
  std::vector<std::string> source() {
    // A 12x8 gradient with a red point at 0,0; every format case checks these sizes back.
    return {"-size", "12x8", "gradient:#2080e0-#e0c020", "-fill", "#ff0000", "-draw", "point 0,0"};
  }

  test::TempDir dir_;
};

TEST_F(ThumbImageTest, FormatComesFromContentThenExtensionWithItsDepthVariant) {
  // Where the made and stored names differ, the content decides: a PNG named a.JPEG loads as PNG,
  // and a JPEG named g.dat loads as a grey JPEG.
  static const struct {
    const char* made;    // what convert writes (its extension decides)
    const char* stored;  // the name the picture is loaded from
    std::vector<std::string> options;
    int format;
    int bits;
  } kCases[] = {
      {"a.png", "a.JPEG", {}, ThumbImage::kPng, 24},
      {"a.jpg", "a.jpg", {}, ThumbImage::kJpeg, 24},
      {"g.jpg", "g.dat", {"-type", "Grayscale"}, ThumbImage::kJpegGrey, 8},
      {"p.png", "p.png", {"-type", "Palette"}, ThumbImage::kPng8, 8},
      {"m.png", "m.png", {"-monochrome"}, ThumbImage::kPng1, 1},
      {"m.tif", "m.tif", {"-monochrome", "-depth", "1"}, ThumbImage::kTiff1, 1},
      {"g.tif", "g.tif", {"-type", "Grayscale", "-depth", "8"}, ThumbImage::kTiff8, 8},
      {"a.tif", "a.tif", {}, ThumbImage::kTiff, 24},
      {"p.bmp", "p.bmp", {"-type", "Palette"}, ThumbImage::kBmp8, 8},
      {"m.bmp", "m.bmp", {"-monochrome"}, ThumbImage::kBmp1, 1},
      {"a.bmp", "a.bmp", {}, ThumbImage::kBmp, 24},
      {"a.pcx", "a.pcx", {}, ThumbImage::kPcx, 24},
      {"p.pcx", "p.pcx", {"-type", "Palette"}, ThumbImage::kPcx8, 8},
      {"a.tga", "a.tga", {}, ThumbImage::kTga, 24},
      {"g.tga", "g.tga", {"-type", "Grayscale"}, ThumbImage::kTga8, 8},
      {"a.psd", "a.psd", {}, ThumbImage::kPsd, 24},
      {"g.psd", "g.psd", {"-type", "Grayscale"}, ThumbImage::kPsd8, 8},
      {"a.wbmp", "a.wbmp", {}, ThumbImage::kWbmp, 8},
      {"a.gif", "a.gif", {}, ThumbImage::kGif, 8},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = source();
    args.insert(args.end(), c.options.begin(), c.options.end());
    const std::string made = make(c.made, args);
    const std::string path = dir_.file(c.stored);
    std::filesystem::rename(made, path);
    ThumbImage img;
    ASSERT_EQ(img.load(path), 0) << c.stored;
    EXPECT_EQ(img.format(), c.format) << c.stored;
    EXPECT_EQ(img.bits(), c.bits) << c.stored;
    EXPECT_EQ(img.width(), 12) << c.stored;
    EXPECT_EQ(img.height(), 8) << c.stored;
    // The decoded bitmap reports the same depth as the format variant does.
    EXPECT_EQ(img.pixels().bits, c.bits) << c.stored;
  }
  // Neither content nor extension known, a missing file, no path.
  test::writeFile(dir_.file("notes.xyz"), "plain text\n");
  // One object is reused for every failed load, and afterwards it holds no picture.
  ThumbImage img;
  EXPECT_EQ(img.load(dir_.file("notes.xyz")), 5);
  EXPECT_EQ(img.load(dir_.file("missing.jpg")), 5);
  // An empty path fails with 2, whereas unreadable or missing files fail with 5.
  EXPECT_EQ(img.load(""), 2);
  // A metafile's extension on unknown content: refused as a metafile.
  test::writeFile(dir_.file("drawing.wmf"), "plain text\n");
  EXPECT_EQ(img.load(dir_.file("drawing.wmf")), 27);
  EXPECT_TRUE(img.empty());
}

TEST_F(ThumbImageTest, ResolutionIsStoredInTheUnitsOfEachFormat) {
  // Resolution's third field is 2 where the fixture was written per inch and 3 where it was
  // written per centimetre.
  static const struct {
    const char* name;
    std::vector<std::string> options;
    ThumbImage::Resolution want;
  } kCases[] = {
      {"i.jpg", {"-units", "PixelsPerInch", "-density", "72x96"}, {72, 96, 2}},
      {"c.jpg", {"-units", "PixelsPerCentimeter", "-density", "40"}, {40, 40, 3}},
      {"c.png", {"-units", "PixelsPerCentimeter", "-density", "40x20"}, {40, 20, 3}},
      {"i.tif", {"-units", "PixelsPerInch", "-density", "200"}, {200, 200, 2}},
      {"c.bmp", {"-units", "PixelsPerCentimeter", "-density", "30"}, {30, 30, 3}},
      {"n.pcx", {"-density", "150"}, {300, 300, 1}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = source();
    args.insert(args.end(), c.options.begin(), c.options.end());
    ThumbImage img;
    ASSERT_EQ(img.load(make(c.name, args)), 0) << c.name;
    EXPECT_EQ(img.resolution(), c.want) << c.name;
    // Right after a load the current and loaded resolutions agree; only setResolution separates
    // them, as the save test relies on.
    EXPECT_EQ(img.loadedResolution(), c.want) << c.name;
  }
}

TEST_F(ThumbImageTest, TiffPixelsAreMadeSquareOnlyWithBothResolutions) {
  // At 300 by 150 dpi each pixel is twice as tall as wide, so 100x100 loads as 100x200; 300
  // against 260 is a ratio of about 1.15, within a quarter, so it stays 100x100.
  static const struct {
    const char* what;
    const char* xres;  // "" leaves the value convert wrote
    const char* yres;
    int width;
    int height;
  } kCases[] = {
      {"300 x 150", "", "", 100, 200},
      {"within a quarter", "300", "260", 100, 100},
      // A zero resolution has no ratio: nothing is resampled.
      {"no vertical", "300", "0", 100, 100},
      {"no horizontal", "0", "150", 100, 100},
  };
  for (const auto& c : kCases) {
    // r.tif is made anew for each case, so an earlier tiffset does not carry over.
    const std::string path = make(
        "r.tif", {"-size", "100x100", "xc:gray", "-units", "PixelsPerInch", "-density", "300x150"});
    // Tags 282 and 283 are the TIFF XResolution and YResolution fields, which tiffset changes in
    // place.
    for (const auto& [tag, value] : {std::pair{"282", c.xres}, {"283", c.yres}}) {
      if (*value == '\0') continue;
      const test::ToolResult r = runTool({"tiffset", "-s", tag, value, path});
      ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    ThumbImage img;
    ASSERT_EQ(img.load(path), 0) << c.what;
    EXPECT_EQ(img.width(), c.width) << c.what;
    EXPECT_EQ(img.height(), c.height) << c.what;
  }
}

TEST_F(ThumbImageTest, SavedFilesHaveTheDepthAndResolutionOfTheirFormat) {
  static const struct {
    const char* source;
    std::vector<std::string> options;
    const char* target;
    int format;
    const char* identified;  // "%m %[channels] %z %[colors]" , colours checked separately
  } kCases[] = {
      {"m.png", {"-monochrome"}, "m.jpg", ThumbImage::kJpeg, "JPEG srgb 8"},
      {"m2.png", {"-monochrome"}, "m.png", ThumbImage::kPng, "PNG srgb 8"},
      {"p.png", {"-type", "Palette"}, "p.bmp", ThumbImage::kBmp, "BMP3 srgb 8"},
      {"a.png", {}, "a.gif", ThumbImage::kGif, "GIF srgb 8"},
      {"m3.png", {"-monochrome"}, "m.gif", ThumbImage::kGif, "GIF srgb 8"},
      {"b.png", {}, "b.png", ThumbImage::kNone, "PNG srgb 8"},
  };
  for (const auto& c : kCases) {
    // The fixed seed makes the plasma the same on every run.
    std::vector<std::string> args = {"-seed", "6", "-size", "40x30", "plasma:fractal"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ThumbImage img;
    ASSERT_EQ(img.load(make(c.source, args)), 0) << c.source;
    const std::string out = dir_.file(c.target);
    // kNone takes the format from the target's extension, as the b.png case shows.
    ASSERT_EQ(img.save(out, c.format, false), 0) << c.target;
    EXPECT_EQ(identify("%m %[channels] %z", out), c.identified) << c.target;
    if (c.format == ThumbImage::kGif) {
      // %k counts distinct colours, and a GIF holds at most 256.
      EXPECT_LE(std::stoi(identify("%k", out)), 256) << c.target;
    } else if (identify("%m", out) == "PNG") {
      // Written at 24 bits, whatever the picture held.
      EXPECT_EQ(identify("%[png:IHDR.color-type-orig] %[png:IHDR.bit-depth-orig]", out), "2 8")
          << c.target;
    } else if (identify("%m", out) == "JPEG") {
      EXPECT_EQ(identify("%[jpeg:colorspace]", out), "2") << c.target;
    } else {
      // Only the BMP case reaches here; byte 28 is the bits-per-pixel field of the BMP info
      // header.
      EXPECT_EQ(test::readFile(out)[28], 24) << c.target;
    }
  }
  ThumbImage img;
  ASSERT_EQ(img.load(make("s.png", source())), 0);
  // With no format given, a .tif name or a name with no extension is refused with 5.
  EXPECT_EQ(img.save(dir_.file("s.tif"), ThumbImage::kNone, false), 5);
  EXPECT_EQ(img.save(dir_.file("s"), ThumbImage::kNone, false), 5);

  // Per centimetre becomes pixels per metre in PNG and BMP; the loaded
  // resolution goes to a JPEG as per inch when asked to keep it.
  ThumbImage res;
  ASSERT_EQ(res.load(make("r.png", {"-size", "8x8", "xc:red", "-units", "PixelsPerCentimeter",
                                    "-density", "40"})),
            0);
  ASSERT_EQ(res.save(dir_.file("r.bmp"), ThumbImage::kBmp, false), 0);
  EXPECT_EQ(identify("%x %U", dir_.file("r.bmp")), "40 PixelsPerCentimeter");
  // setResolution changes only the current resolution; the loaded 40 per centimetre stays for
  // saves that keep it.
  res.setResolution({150, 150, 2});
  ASSERT_EQ(res.save(dir_.file("r2.png"), ThumbImage::kPng, false), 0);
  std::istringstream png(identify("%[fx:resolution.x] %U", dir_.file("r2.png")));
  double perCm = 0;
  std::string units;
  png >> perCm >> units;
  // PNG stores per metre, and identify reports per centimetre: 150 per inch is about 59.06 per
  // centimetre, which times 2.54 gives 150 within the 0.1 allowed.
  EXPECT_NEAR(perCm * 2.54, 150, 0.1);
  ASSERT_EQ(res.save(dir_.file("keep.jpg"), ThumbImage::kJpeg, true), 0);
  EXPECT_EQ(identify("%x %y %U", dir_.file("keep.jpg")), "40 40 PixelsPerInch");
  ASSERT_EQ(res.save(dir_.file("now.jpg"), ThumbImage::kJpeg, false), 0);
  EXPECT_EQ(identify("%x %y %U", dir_.file("now.jpg")), "150 150 PixelsPerInch");
}

TEST_F(ThumbImageTest, AJpegDecodedLateMatchesOneDecodedAtOnce) {
  const std::string path =
      make("big.jpg", {"-seed", "3", "-size", "640x480", "plasma:fractal", "-quality", "92"});
  // Late: turned and mirrored before the shrink lets the decoder scale.
  ThumbImage late;
  ASSERT_EQ(late.load(path), 0);
  ASSERT_EQ(late.rotate(std::numbers::pi / 2, 0xffffff), 0);
  ASSERT_EQ(late.mirror(), 0);
  // Width and height already follow the quarter turn, 640x480 becoming 480x640.
  EXPECT_EQ(late.width(), 480);
  EXPECT_EQ(late.height(), 640);
  ASSERT_EQ(late.resize(60, 80), 0);
  // At once: the whole picture decoded first.
  ThumbImage now;
  ASSERT_EQ(now.load(path), 0);
  ASSERT_EQ(now.drawText("", "Arial", 10, 0, 0, 0), 0);
  (void)now.pixels();
  ASSERT_EQ(now.rotate(std::numbers::pi / 2, 0xffffff), 0);
  ASSERT_EQ(now.mirror(), 0);
  ASSERT_EQ(now.resize(60, 80), 0);
  const image::Bitmap& a = late.pixels();
  const image::Bitmap& b = now.pixels();
  ASSERT_EQ(a.pixels.size(), b.pixels.size());
  double total = 0;
  // Absolute differences are summed over all bytes; a mean below 3 per byte counts as a match.
  for (size_t i = 0; i < a.pixels.size(); ++i) total += std::abs(a.pixels[i] - b.pixels[i]);
  EXPECT_LT(total / a.pixels.size(), 3.0);
}

TEST_F(ThumbImageTest, ErrorTextsAndOperationsOnNoPicture) {
  static const struct {
    int number;
    const char* text;
  } kCases[] = {
      {0, "no err"},
      {5, "bad user param"},
      {7, "some RLE variations are not supported"},
      {8, "Error #8!"},
      {14, "callback returned FALSE - operation aborted"},
      {27, "invalid windows metafile"},
      {32, "bad TGA File"},
      {33, "Error #33!"},
      {36, "LZW de/compression is not permitted"},
      {37, "Error #37!"},
      {-1, "Error #4294967295!"},
  };
  // Numbers missing from the table print as "Error #N!"; -1 prints as 4294967295, its value as an
  // unsigned 32-bit number.
  for (const auto& c : kCases) EXPECT_EQ(ThumbImage::errorText(c.number), c.text) << c.number;
  ThumbImage none;
  // Every operation on an object that holds no picture returns 5, bad user param.
  EXPECT_EQ(none.resize(10, 10), 5);
  EXPECT_EQ(none.rotate(1.0, 0), 5);
  EXPECT_EQ(none.mirror(), 5);
  EXPECT_EQ(none.drawText("x", "Arial", 10, 0, 0, 0), 5);
  EXPECT_EQ(none.save(dir_.file("x.jpg"), ThumbImage::kJpeg, false), 5);
}

}  // namespace
}  // namespace zt

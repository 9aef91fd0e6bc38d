// Thumbnails fitting 200 x 200 of 100 JPEG pictures of 4000 x 3000 through
// the plug-in's eventFILENEW, against vipsthumbnail on the same files in one
// call and against a minimal loop on libjpeg-turbo (decode at 1/8, box
// resample, encode) in the same run. Each iteration times the three sides in
// turn, each after a sync; the counters give the mean seconds and the
// plug-in's ratios to the others.
// Not run by ctest: bench-bin/plugins_ztopAutoThumb_benchmark.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/image/ImageKit.h"
#include "plugins/loader/tests/PluginBench.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The section name is used twice: as the heading of the plug-in's settings in the start text and
// as the section argument of plugin.start.
constexpr char kSection[] = "ztopAutoThumb";
constexpr int kPictures = 100;
// Every side writes its thumbnails at this quality (the plug-in via qualityperc, vipsthumbnail via
// [Q=...], the loop via jpeg_set_quality), so the outputs are comparable.
constexpr int kQuality = 50;

// A 4000 x 3000 photo-like picture: smooth colour fields with fine detail,
// so that the encoder has real work.
std::string makePicture() {
  zt::image::Bitmap b;
  zt::image::allocate(b, 4000, 3000, 24);
  uint32_t seed = 12345;
  for (int y = 0; y < b.height; ++y) {
    uint8_t* row = b.row(y);
    for (int x = 0; x < b.width; ++x) {
      seed = seed * 1103515245u + 12345u;
      // The top four bits of the seed give 0..15, so the noise runs from -8 to 7 for each pixel.
      const int noise = static_cast<int>(seed >> 28) - 8;
      // Red ramps across the width and green down the height, for example x = 2000 gives 2000 *
      // 255 / 4000 = 127 before noise; blue is a checkerboard of 40-pixel squares at 0 or 128.
      row[3 * x] = static_cast<uint8_t>(std::clamp(x * 255 / 4000 + noise, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(y * 255 / 3000 + noise, 0, 255));
      row[3 * x + 2] =
          static_cast<uint8_t>(std::clamp(((x / 40 + y / 40) % 2) * 128 + noise, 0, 255));
    }
  }
  zt::image::WriteOptions o;
  // The sources are stored at quality 90, above the thumbnails' kQuality.
  o.quality = 90;
  std::string bytes;
  zt::image::encodeJpeg(b, o, bytes);
  return bytes;
}

// The minimal loop: decode at 1/8, average boxes down to the fitting size,
// encode, write.
bool minimalThumbnail(const std::string& in, const std::string& out) {
  FILE* f = std::fopen(in.c_str(), "rb");
  if (!f) return false;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  // Decoding at 1/8 turns 4000 x 3000 into 500 x 375, so the box pass below works on far fewer
  // pixels.
  d.scale_num = 1;
  d.scale_denom = 8;
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  const int sw = static_cast<int>(d.output_width);
  const int sh = static_cast<int>(d.output_height);
  std::vector<uint8_t> src(static_cast<size_t>(sw) * sh * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = src.data() + static_cast<size_t>(d.output_scanline) * sw * 3;
    jpeg_read_scanlines(&d, &r, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
  // The larger ratio decides the fit: max(500 / 200, 375 / 200) = 2.5 gives 200 x 150, and the
  // max(1, ...) keeps each side at least one pixel.
  const double scale = std::max(sw / 200.0, sh / 200.0);
  const int dw = std::max(1, static_cast<int>(sw / scale));
  const int dh = std::max(1, static_cast<int>(sh / scale));
  std::vector<uint8_t> dst(static_cast<size_t>(dw) * dh * 3);
  for (int y = 0; y < dh; ++y) {
    // Each output row covers source rows [y0, y1): with sh = 375 and dh = 150, row 0 takes rows
    // 0..1 and row 1 takes rows 2..4; the max keeps each box at least one row tall.
    const int y0 = y * sh / dh;
    const int y1 = std::max(y0 + 1, (y + 1) * sh / dh);
    for (int x = 0; x < dw; ++x) {
      const int x0 = x * sw / dw;
      const int x1 = std::max(x0 + 1, (x + 1) * sw / dw);
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int yy = y0; yy < y1; ++yy) {
          for (int xx = x0; xx < x1; ++xx) sum += src[(static_cast<size_t>(yy) * sw + xx) * 3 + c];
        }
        dst[(static_cast<size_t>(y) * dw + x) * 3 + c] =
            static_cast<uint8_t>(sum / ((y1 - y0) * (x1 - x0)));
      }
    }
  }
  FILE* o = std::fopen(out.c_str(), "wb");
  if (!o) return false;
  jpeg_compress_struct c;
  // The compressor reuses the error manager that the decompressor used.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, o);
  c.image_width = static_cast<JDIMENSION>(dw);
  c.image_height = static_cast<JDIMENSION>(dh);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, kQuality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = dst.data() + static_cast<size_t>(c.next_scanline) * dw * 3;
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // A failed flush at fclose also counts as a failure of the loop.
  return std::fclose(o) == 0;
}

size_t filesIn(const fs::path& dir) {
  size_t n = 0;
  // is_regular_file adds 1 or 0, so only regular files are counted and subfolders are not.
  for (const auto& e : fs::directory_iterator(dir)) n += e.is_regular_file();
  return n;
}

void BM_ThumbnailsOf100Pictures(benchmark::State& state) {
  zt::test::BenchedPlugin plugin{ZT_BENCH_STAGE_DIR};
  const fs::path watch = plugin.root() / "watch";
  // Indexed by side: 0 is the plug-in (its targetdir in the settings below), 1 is vipsthumbnail
  // and 2 is the minimal loop.
  const fs::path targets[3] = {plugin.root() / "plugin", plugin.root() / "vips",
                               plugin.root() / "loop"};
  fs::create_directories(watch);
  // No throttle: the comparison is of the work, not of the share setting.
  const std::string error = plugin.start(
      zt::test::pluginPath("ztopAutoThumb"),
      "[ZentorraSecurity]\r\nfileSecurityOption=3\r\n[" + std::string(kSection) +
          "]\r\ntargetdir=" + targets[0].string() + "\r\nqualityperc=" + std::to_string(kQuality) +
          "\r\nuseallcpu=100\r\nsubdirectories=0\r\n",
      kSection);
  // A non-empty string from start is the reason the whole run is skipped.
  if (!error.empty()) {
    state.SkipWithError(error.c_str());
    return;
  }
  // The picture is encoded once, outside the timing, and written under 100 names, so all three
  // sides get identical input.
  const std::string picture = makePicture();
  std::vector<std::string> sources;
  for (int i = 0; i < kPictures; ++i) {
    sources.push_back((watch / ("p" + std::to_string(i) + ".jpg")).string());
    FILE* f = std::fopen(sources.back().c_str(), "wb");
    if (!f || std::fwrite(picture.data(), 1, picture.size(), f) != picture.size()) {
      state.SkipWithError("cannot write the pictures");
      return;
    }
    std::fclose(f);
  }
  auto side = [&](int which) {
    switch (which) {
      case 0:
        // The plug-in gets all 100 paths in one fileNew call, just as vipsthumbnail gets them in
        // one command line.
        return plugin.fileNew(watch.string(), sources);
      case 1: {
        std::vector<std::string> args = {
            "vipsthumbnail", "--size", "200x200", "-o",
            (targets[1] / ("%s.jpg[Q=" + std::to_string(kQuality) + "]")).string()};
        args.insert(args.end(), sources.begin(), sources.end());
        return zt::test::runToEnd(args);
      }
      default:
        for (const std::string& s : sources) {
          if (!minimalThumbnail(s, (targets[2] / fs::path(s).filename()).string())) return false;
        }
        return true;
    }
  };
  double totals[3] = {0, 0, 0};
  // The side that goes first rotates each iteration; with 5 iterations, sides 0 and 1 lead twice
  // and side 2 once.
  int first = 0;
  for (auto _ : state) {
    // The targets are emptied each iteration, so the count check below sees only this iteration's
    // thumbnails.
    for (const fs::path& t : targets) {
      fs::remove_all(t);
      fs::create_directories(t);
    }
    double times[3] = {0, 0, 0};
    for (int turn = 0; turn < 3; ++turn) {
      const int which = (first + turn) % 3;
      // sync flushes pending writes before each timed side, so the write-back of the previous side
      // is not charged to the next one.
      sync();
      const auto start = std::chrono::steady_clock::now();
      if (!side(which)) {
        state.SkipWithError(which == 0   ? "eventFILENEW failed"
                            : which == 1 ? "vipsthumbnail failed"
                                         : "the minimal loop failed");
        return;
      }
      // Times are stored by side and not by turn, so the totals stay per side whatever the order.
      times[which] = zt::test::secondsSince(start);
      if (filesIn(targets[which]) != kPictures) {
        state.SkipWithError("a side did not make every thumbnail");
        return;
      }
    }
    first = (first + 1) % 3;
    for (int i = 0; i < 3; ++i) totals[i] += times[i];
    // Only the plug-in's time becomes the reported iteration time; the other two sides appear only
    // in the counters.
    state.SetIterationTime(times[0]);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["plugin_s"] = totals[0] / n;
  state.counters["vips_s"] = totals[1] / n;
  state.counters["loop_s"] = totals[2] / n;
  // A ratio above 1 means the plug-in was slower; a zero total gives 0 rather than a division by
  // zero.
  state.counters["to_vips"] = totals[1] > 0 ? totals[0] / totals[1] : 0;
  state.counters["to_loop"] = totals[2] > 0 ? totals[0] / totals[2] : 0;
}

// With UseManualTime, the time reported comes from SetIterationTime, over a fixed 5 iterations.
BENCHMARK(BM_ThumbnailsOf100Pictures)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

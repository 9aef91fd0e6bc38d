// Depth changes, resampling, turning and mirroring of pictures in memory.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/image/ImageKit.h"

namespace zt::image {
namespace {

// The source span and weights of each output position along one axis.
struct Tap {
  // The index of the first source pixel; weights[k] applies to source first + k.
  int first = 0;
  std::vector<float> weights;
};

// Builds one Tap per output position. Each Tap's weights add up to 1, so a flat colour stays flat.
std::vector<Tap> taps(int from, int to) {
  std::vector<Tap> out(static_cast<size_t>(to));
  const double scale = static_cast<double>(from) / to;
  for (int i = 0; i < to; ++i) {
    Tap& t = out[static_cast<size_t>(i)];
    if (scale >= 1.0) {
      // Shrinking: every source pixel counts by how much of it the output
      // pixel covers.
      const double a = i * scale;
      // Clamped so that floating error at the last output cannot reach past the source.
      const double b = std::min<double>(from, (i + 1) * scale);
      t.first = static_cast<int>(a);
      const int last = std::min(from - 1, static_cast<int>(std::ceil(b)) - 1);
      for (int s = t.first; s <= last; ++s) {
        const double cover = std::min<double>(b, s + 1) - std::max<double>(a, s);
        // Shrinking 5 to 2 (scale 2.5): output 0 covers [0, 2.5) and gets weights 0.4, 0.4, 0.2 on
        // sources 0 to 2; output 1 gets 0.2, 0.4, 0.4 on sources 2 to 4.
        t.weights.push_back(static_cast<float>(std::max(0.0, cover) / (b - a)));
      }
    } else {
      // Growing: linear between the two nearest source pixels.
      const double c = std::clamp((i + 0.5) * scale - 0.5, 0.0, from - 1.0);
      t.first = std::min(static_cast<int>(c), from - 1);
      const float f = static_cast<float>(c - t.first);
      if (t.first + 1 < from) {
        t.weights = {1.0f - f, f};
      } else {
        t.weights = {1.0f};
      }
    }
  }
  return out;
}

// Returns 0 to 3 for a multiple of a quarter turn (within 1e-9), otherwise -1. -π/2 gives k = -1
// and ((-1 % 4) + 4) % 4 = 3; 5π/2 gives 1.
int quarterTurns(double radians) {
  const double quarter = std::numbers::pi / 2;
  const double k = std::round(radians / quarter);
  if (std::fabs(radians - k * quarter) > 1e-9) return -1;
  return static_cast<int>(((static_cast<long long>(k) % 4) + 4) % 4);
}

// Both bitmaps must share a depth, since one pixel's bytes are copied as they are.
void copyPixel(const Bitmap& in, int sx, int sy, Bitmap& out, int dx, int dy) {
  const size_t n = in.bytesPerPixel();
  std::copy_n(in.row(sy) + n * sx, n, out.row(dy) + n * dx);
}

}  // namespace

// Squared RGB distance; on a tie the lowest index wins, and an empty palette gives 0.
int nearestEntry(const std::vector<PaletteEntry>& palette, uint8_t r, uint8_t g, uint8_t b) {
  int best = 0;
  long bestDistance = -1;
  for (size_t i = 0; i < palette.size(); ++i) {
    const long dr = palette[i].red - r;
    const long dg = palette[i].green - g;
    const long db = palette[i].blue - b;
    const long d = dr * dr + dg * dg + db * db;
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

int widen(const Bitmap& in, int bits, Bitmap& out) {
  if (in.empty()) return kBadParam;
  // Never narrows: a target no deeper than the input gives an unchanged copy.
  if (bits <= in.bits) {
    out = in;
    return kOk;
  }
  Bitmap b;
  if (!allocate(b, in.width, in.height, bits)) return kOutOfMemory;
  if (bits == 8) {
    b.palette = in.palette;
    b.pixels = in.pixels;
  } else {
    // Each input byte is read as a palette index; an index past the palette gives a default entry.
    for (size_t i = 0; i < in.pixels.size(); ++i) {
      const uint8_t index = in.pixels[i];
      const PaletteEntry e = index < in.palette.size() ? in.palette[index] : PaletteEntry{};
      b.pixels[3 * i] = e.red;
      b.pixels[3 * i + 1] = e.green;
      b.pixels[3 * i + 2] = e.blue;
    }
  }
  out = std::move(b);
  return kOk;
}

int resize(const Bitmap& in, int width, int height, Bitmap& out) {
  if (in.empty() || width < 1 || height < 1) return kBadParam;
  Bitmap b;
  if (!allocate(b, width, height, in.bits)) return kOutOfMemory;
  b.palette = in.palette;
  // Same size: the pixels are copied, not resampled.
  if (width == in.width && height == in.height) {
    b.pixels = in.pixels;
    out = std::move(b);
    return kOk;
  }
  // Palette pictures are resampled by nearest neighbour, because averaging indices would give
  // unrelated colours. Width 9 to 4: x = 3 reads source 3 × 9 / 4 = 6. The int64 product cannot
  // overflow.
  if (in.bits != 24) {
    for (int y = 0; y < height; ++y) {
      const int sy = static_cast<int>(static_cast<int64_t>(y) * in.height / height);
      const uint8_t* src = in.row(sy);
      uint8_t* dst = b.row(y);
      for (int x = 0; x < width; ++x) {
        dst[x] = src[static_cast<int64_t>(x) * in.width / width];
      }
      // Aborting returns before out is assigned, so out keeps what it held.
      if (!progressGoesOn()) return kAborted;
    }
    out = std::move(b);
    return kOk;
  }
  const std::vector<Tap> across = taps(in.width, width);
  const std::vector<Tap> down = taps(in.height, height);
  // Across first, one source row at a time as it is needed.
  std::vector<float> rows;
  try {
    // in.height × width × 3 floats; a failed allocation is reported rather than thrown.
    rows.assign(static_cast<size_t>(in.height) * width * 3, 0.0f);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  }
  std::vector<char> done(static_cast<size_t>(in.height), 0);
  auto acrossRow = [&](int sy) {
    float* dst = rows.data() + static_cast<size_t>(sy) * width * 3;
    if (done[static_cast<size_t>(sy)]) return dst;
    const uint8_t* src = in.row(sy);
    for (int x = 0; x < width; ++x) {
      const Tap& t = across[static_cast<size_t>(x)];
      float r = 0, g = 0, bl = 0;
      for (size_t k = 0; k < t.weights.size(); ++k) {
        const uint8_t* p = src + 3 * (t.first + static_cast<int>(k));
        r += t.weights[k] * p[0];
        g += t.weights[k] * p[1];
        bl += t.weights[k] * p[2];
      }
      dst[3 * x] = r;
      dst[3 * x + 1] = g;
      dst[3 * x + 2] = bl;
    }
    done[static_cast<size_t>(sy)] = 1;
    return dst;
  };
  std::vector<float> sum(static_cast<size_t>(width) * 3);
  for (int y = 0; y < height; ++y) {
    const Tap& t = down[static_cast<size_t>(y)];
    std::fill(sum.begin(), sum.end(), 0.0f);
    for (size_t k = 0; k < t.weights.size(); ++k) {
      const float* src = acrossRow(t.first + static_cast<int>(k));
      const float w = t.weights[k];
      for (size_t i = 0; i < sum.size(); ++i) sum[i] += w * src[i];
    }
    uint8_t* dst = b.row(y);
    for (size_t i = 0; i < sum.size(); ++i) {
      // Adding 0.5 rounds to nearest before the clamp to 0 to 255.
      dst[i] = static_cast<uint8_t>(std::clamp(sum[i] + 0.5f, 0.0f, 255.0f));
    }
    if (!progressGoesOn()) return kAborted;
  }
  out = std::move(b);
  return kOk;
}

int rotate(const Bitmap& in, double radians, uint32_t background, Bitmap& out) {
  if (in.empty() || !std::isfinite(radians)) return kBadParam;
  const int turns = quarterTurns(radians);
  Bitmap b;
  if (turns >= 0) {
    // Odd turns swap width and height.
    const bool swap = turns % 2 == 1;
    if (!allocate(b, swap ? in.height : in.width, swap ? in.width : in.height, in.bits)) {
      return kOutOfMemory;
    }
    b.palette = in.palette;
    for (int y = 0; y < b.height; ++y) {
      for (int x = 0; x < b.width; ++x) {
        switch (turns) {
          case 0:
            copyPixel(in, x, y, b, x, y);
            break;
          case 1:
            // Output (x, y) takes source (y, h-1-x), so output (0, 0) is the source's bottom-left
            // corner: a clockwise quarter turn with y downwards.
            copyPixel(in, y, in.height - 1 - x, b, x, y);
            break;
          case 2:
            copyPixel(in, in.width - 1 - x, in.height - 1 - y, b, x, y);
            break;
          default:
            copyPixel(in, in.width - 1 - y, x, b, x, y);
        }
      }
      if (!progressGoesOn()) return kAborted;
    }
    out = std::move(b);
    return kOk;
  }
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  const double w = in.width;
  const double h = in.height;
  // The box of the turned rectangle: 90 × 60 at 30° gives round(77.9 + 30) = 108 by round(45 + 52)
  // = 97.
  const int nw = std::max(1, static_cast<int>(std::lround(std::fabs(w * c) + std::fabs(h * s))));
  const int nh = std::max(1, static_cast<int>(std::lround(std::fabs(w * s) + std::fabs(h * c))));
  if (!allocate(b, nw, nh, in.bits)) return kOutOfMemory;
  b.palette = in.palette;
  const uint8_t bg[3] = {uint8_t(background >> 16), uint8_t(background >> 8), uint8_t(background)};
  const uint8_t bgIndex =
      in.bits == 24 ? 0 : static_cast<uint8_t>(nearestEntry(in.palette, bg[0], bg[1], bg[2]));
  for (int y = 0; y < nh; ++y) {
    uint8_t* dst = b.row(y);
    for (int x = 0; x < nw; ++x) {
      // Back from the output pixel's centre to the source.
      const double dx = x + 0.5 - nw / 2.0;
      const double dy = y + 0.5 - nh / 2.0;
      const double sx = dx * c + dy * s + w / 2.0 - 0.5;
      // The inverse rotation about both centres; the trailing -0.5 converts to coordinates where
      // integers are pixel centres.
      const double sy = -dx * s + dy * c + h / 2.0 - 0.5;
      if (in.bits != 24) {
        // Palette pictures take the nearest source pixel, with no blending.
        const long ix = std::lround(sx);
        const long iy = std::lround(sy);
        dst[x] = ix >= 0 && iy >= 0 && ix < in.width && iy < in.height
                     ? in.row(static_cast<int>(iy))[ix]
                     : bgIndex;
        continue;
      }
      const double fx = std::floor(sx);
      const double fy = std::floor(sy);
      // A floor of -1, or a floor on the last column or row, still has one neighbour inside, so
      // edge pixels blend into the background instead of being cut.
      if (fx < -1 || fy < -1 || fx >= w || fy >= h) {
        std::copy_n(bg, 3, dst + 3 * x);
        continue;
      }
      const double ax = sx - fx;
      const double ay = sy - fy;
      for (int ch = 0; ch < 3; ++ch) {
        double v = 0;
        // Bit 0 of k picks the right neighbour and bit 1 the lower one; the four weights sum to 1,
        // and neighbours outside count as background.
        for (int k = 0; k < 4; ++k) {
          const long px = static_cast<long>(fx) + (k & 1);
          const long py = static_cast<long>(fy) + (k >> 1);
          const double weight = ((k & 1) ? ax : 1 - ax) * ((k >> 1) ? ay : 1 - ay);
          const double sample = px >= 0 && py >= 0 && px < in.width && py < in.height
                                    ? in.row(static_cast<int>(py))[3 * px + ch]
                                    : bg[ch];
          v += weight * sample;
        }
        dst[3 * x + ch] = static_cast<uint8_t>(std::clamp(v + 0.5, 0.0, 255.0));
      }
    }
    if (!progressGoesOn()) return kAborted;
  }
  out = std::move(b);
  return kOk;
}

// Flips left to right. Unlike the other transforms, it never checks progress.
int mirror(const Bitmap& in, Bitmap& out) {
  if (in.empty()) return kBadParam;
  Bitmap b;
  if (!allocate(b, in.width, in.height, in.bits)) return kOutOfMemory;
  b.palette = in.palette;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) copyPixel(in, in.width - 1 - x, y, b, x, y);
  }
  out = std::move(b);
  return kOk;
}

}  // namespace zt::image

// Stretching decoded scan images into the page raster with 16.16 fixed-point taps: area taps
// when reducing, point or bilinear taps when enlarging; only the visible crop is produced.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "vellith-pdf/render/scan_raster.h"
#include "vellith-pdf/render/stage_timing.h"

namespace vellith::pdf::render {

namespace {

// Casting a float outside the int32 range is undefined in C++, so both ends saturate and NaN
// becomes 0. The literal 2147483647.0f rounds to 2^31 as a float, so the >= test also catches the
// first value that no longer fits.
int32_t to_i32(float v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// A NaN operand loses to the other one, where std::min alone would give a result that depends on
// argument order. Two NaNs stay NaN, which to_i32 turns into 0.
float fmin_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::min(a, b)); }
float fmax_nan(float a, float b) { return std::isnan(a) ? b : (std::isnan(b) ? a : std::max(a, b)); }

// A negative input, possible once a rounding carry has been added, becomes 0 because a negative
// double cannot be converted to an unsigned weight.
uint32_t round_weight(double v) {
  double r = std::round(v * 65536.0);  // half away from zero
  if (r < 0) return 0;
  return static_cast<uint32_t>(std::min(r, 65536.0 * 4));
}

// c0 and c1 matter only in mode 2 and fill only in mode 3; modes 0 and 1 copy the samples as they
// are.
struct Mode {
  int mode = 0;  // 0 gray, 1 RGB, 2 two-colour, 3 stencil
  std::array<uint8_t, 3> c0{}, c1{}, fill{};
};

// Positions outside the raster are dropped here, so the quarter-turn loop can pass coordinates it
// has not clipped to the raster.
inline void put_scan_pixel(PageImage& r, int64_t x, int64_t y, const uint8_t* px, const Mode& m) {
  if (x < 0 || y < 0 || x >= r.width || y >= r.height) return;
  uint8_t* o = &r.rgb[(static_cast<size_t>(y) * r.width + static_cast<size_t>(x)) * 3];
  switch (m.mode) {
    case 0: o[0] = o[1] = o[2] = px[0]; break;
    case 1: o[0] = px[0], o[1] = px[1], o[2] = px[2]; break;
    case 2:
      // Signed arithmetic allows c1 to be darker than c0. With c0 = 200, c1 = 100 and a sample of
      // 128 the step is -12800 / 255 = -50, giving 150; samples 0 and 255 give exactly c0 and c1.
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(m.c0[c] + (px[0] * (m.c1[c] - m.c0[c])) / 255);
      break;
    default: {
      unsigned g = px[0];
      // The sample acts as coverage: 0 leaves the page untouched, 255 replaces it with the fill,
      // and averaged mask bits in between blend with what was painted earlier, so painting order
      // matters.
      if (g > 0)
        for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>((o[c] * (255u - g) + m.fill[c] * g) / 255u);
    }
  }
}

}  // namespace

// Only D carries the mirroring: output positions still count upwards from 0, while the source is
// walked backwards from S. Every tap stays inside [s0, s1), which the size check in stretch_region
// relies on.
std::optional<std::vector<AxisTap>> axis_taps(int64_t D, int64_t out_start, int64_t out_end, int64_t S, int64_t s0,
                                              int64_t s1, bool smooth, bool force_point) {
  if (D == 0 || S <= 0 || out_end < out_start || s1 <= s0) return std::nullopt;
  const double t = static_cast<double>(S) / static_cast<double>(D);
  // With S = 4 and D = -4, t is -1 and o is 4, so output 0 covers source 4 down to 3 and takes
  // sample 3, the last one.
  const double o = D < 0 ? static_cast<double>(S) : 0.0;
  std::vector<AxisTap> taps(static_cast<size_t>(out_end - out_start));
  auto clampi = [&](int64_t v) { return std::clamp<int64_t>(v, s0, s1 - 1); };
  for (int64_t k = out_start; k < out_end; ++k) {
    AxisTap& tp = taps[static_cast<size_t>(k - out_start)];
    // An enlarged axis has less than one source sample per output pixel, so it is sampled at the
    // pixel centre. An exact 1:1 axis goes to the area branch, where each pixel gets one whole
    // sample.
    if (std::abs(t) < 1 || force_point) {
      double C = (static_cast<double>(k) + 0.5) * t + o;
      if (smooth) {
        // Sample centres lie at half positions. For S = 2, D = 4 and k = 1, C is 0.75, the
        // neighbours are 0 and 1, and F is 0.25 * 65536, giving weights 49152 and 16384.
        int64_t first = std::max<int64_t>(s0, static_cast<int64_t>(std::floor(C - 0.5)));
        int64_t last = std::min<int64_t>(s1 - 1, static_cast<int64_t>(std::floor(C + 0.5)));
        if (first < last) {
          double F = std::round((C - static_cast<double>(first) - 0.5) * 65536.0);
          F = std::clamp(F, 0.0, 65536.0);
          tp.first = first, tp.last = first + 1;
          tp.weights = {static_cast<uint32_t>(65536 - F), static_cast<uint32_t>(F)};
        } else {
          // At the border only one neighbour is left, and it takes the full weight instead of
          // fading towards nothing.
          tp.first = tp.last = clampi(first);
          tp.weights = {65536};
        }
      } else {
        int64_t i = clampi(static_cast<int64_t>(std::floor(C)));
        tp.first = tp.last = i;
        tp.weights = {65536};
      }
      continue;
    }
    // A reduced axis averages all source samples that output pixel k covers. A mirrored axis gives
    // a > b, hence the min and max.
    double a = static_cast<double>(k) * t + o, b = static_cast<double>(k + 1) * t + o;
    double lower = std::min(a, b), upper = std::max(a, b);
    int64_t first = std::max<int64_t>(s0, static_cast<int64_t>(std::floor(lower)));
    int64_t last = std::min<int64_t>(s1 - 1, static_cast<int64_t>(std::floor(upper)));
    if (last < first) continue;  // empty
    tp.first = first, tp.last = last;
    if (first == last) {
      tp.weights = {65536};
      continue;
    }
    tp.weights.reserve(static_cast<size_t>(last - first + 1));
    double carry = 0;
    uint64_t sum = 0;
    // Each source sample is projected back to output space, and its overlap with pixel k is its
    // weight. For S = 3, D = 2, k = 0 sample 0 overlaps by 2/3, stored as 43691, and sample 1
    // receives the remaining 21845.
    for (int64_t j = first; j < last; ++j) {
      double p = (static_cast<double>(j) - o) / t, q = (static_cast<double>(j + 1) - o) / t;
      double lo = std::min(p, q), hi = std::max(p, q);
      double overlap = std::max(0.0, std::min(hi, static_cast<double>(k + 1)) - std::max(lo, static_cast<double>(k)));
      uint32_t w = round_weight(carry + overlap);
      // The gap between this overlap and its stored weight is added to the next one before
      // rounding, so errors do not pile up in the final tap.
      carry = overlap - w / 65536.0;
      tp.weights.push_back(w);
      sum += w;
    }
    int64_t rest = 65536 - static_cast<int64_t>(sum);
    // The final sample takes whatever is missing from 65536, so brightness is kept even where the
    // source range was cut. When nothing is left, as for S = 4, D = 2, k = 0 with weights 32768
    // and 32768, sample 2 is only touched at its edge and is dropped; a negative rest is taken off
    // the previous weight.
    if (rest >= 1 && rest <= 65536) {
      tp.weights.push_back(static_cast<uint32_t>(rest));
    } else {
      tp.weights.back() = static_cast<uint32_t>(static_cast<int64_t>(tp.weights.back()) + rest);
      tp.last = last - 1;
    }
  }
  return taps;
}

namespace {

// Taps of one axis in flat arrays: per output position its first source index, its tap count
// and `stride` weights.
struct FlatTaps {
  std::vector<int64_t> first;
  std::vector<uint32_t> count;
  std::vector<uint32_t> w;
  // The largest tap count on the axis, at least 1; shorter taps are padded with zero weights. For
  // the row axis it also sizes the row cache.
  size_t stride = 1;
};
FlatTaps flatten(const std::vector<AxisTap>& taps) {
  FlatTaps f;
  for (const auto& t : taps) f.stride = std::max<size_t>(f.stride, t.weights.size());
  f.first.resize(taps.size());
  f.count.resize(taps.size());
  f.w.assign(taps.size() * f.stride, 0);
  for (size_t i = 0; i < taps.size(); ++i) {
    const auto& t = taps[i];
    size_t n = t.last >= t.first ? static_cast<size_t>(t.last - t.first + 1) : 0;
    // Bounding the count by the stored weights keeps the copy inside the tap's own vector; an
    // empty tap gets count 0.
    n = std::min(n, t.weights.size());
    f.first[i] = t.first;
    f.count[i] = static_cast<uint32_t>(n);
    std::copy_n(t.weights.begin(), n, &f.w[i * f.stride]);
  }
  return f;
}

// Source indexes in the taps are absolute, so row must point at column 0 of the source and not at
// the crop. One to three taps have their own branches, and the shift truncates: samples 100 and
// 200 with weights 49152 and 16384 give 125.
template <int Bpp>
void resample_row(const uint8_t* row, const FlatTaps& t, uint8_t* out) {
  // The weights of a tap sum to 65536, so 32 bits hold every sum of 8-bit samples.
  const size_t n = t.first.size();
  const uint32_t* w = t.w.data();
  const size_t ws = t.stride;
  for (size_t i = 0; i < n; ++i, w += ws) {
    const uint8_t* s = row + static_cast<size_t>(t.first[i]) * Bpp;
    const uint32_t c = t.count[i];
    if (c == 2) {
      for (int k = 0; k < Bpp; ++k)
        out[i * Bpp + k] = static_cast<uint8_t>(std::min<uint32_t>(255, (s[k] * w[0] + s[Bpp + k] * w[1]) >> 16));
    } else if (c == 3) {
      for (int k = 0; k < Bpp; ++k)
        out[i * Bpp + k] = static_cast<uint8_t>(
            std::min<uint32_t>(255, (s[k] * w[0] + s[Bpp + k] * w[1] + s[2 * Bpp + k] * w[2]) >> 16));
    } else if (c == 1) {
      for (int k = 0; k < Bpp; ++k)
        out[i * Bpp + k] = static_cast<uint8_t>(std::min<uint32_t>(255, (s[k] * w[0]) >> 16));
    } else {
      // Handles four or more taps and also none, where the sum stays 0 and the output is 0.
      for (int k = 0; k < Bpp; ++k) {
        uint32_t acc = 0;
        for (uint32_t j = 0; j < c; ++j) acc += s[j * Bpp + k] * w[j];
        out[i * Bpp + k] = static_cast<uint8_t>(std::min<uint32_t>(255, acc >> 16));
      }
    }
  }
}

// Each bit of a packed row to a byte 0 or 255, most significant bit first.
void unpack_bits(const uint8_t* row, int64_t x0, int64_t x1, uint8_t* out) {
  // Built once on first use: byte 0xA0 expands to 255, 0, 255 and five zeros.
  static const auto table = [] {
    std::array<std::array<uint8_t, 8>, 256> t{};
    for (int v = 0; v < 256; ++v)
      for (int b = 0; b < 8; ++b) t[v][b] = (v >> (7 - b)) & 1 ? 255 : 0;
    return t;
  }();
  int64_t x = x0;
  // Output is written at the absolute column x, matching the tap indexes. For columns 5 to 20,
  // 5..7 go bit by bit up to the byte boundary, 8..15 through the table, and 16..19 bit by bit
  // again.
  for (; x < x1 && (x & 7); ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
  for (; x + 8 <= x1; x += 8) std::memcpy(out + x, table[row[x >> 3]].data(), 8);
  for (; x < x1; ++x) out[x] = (row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
}

}  // namespace

// Works out which source rectangle the crop needs, builds taps for both axes, then resamples each
// needed row horizontally and mixes those rows vertically. The crop is relative to the destination
// box, and nullopt means bad sizes, too little data or no source under the crop.
std::optional<StretchResult> stretch_region(int format, size_t stride, const std::string& src, int32_t w, int32_t h,
                                            int32_t W, int32_t H, const PixelRect& crop, bool smooth,
                                            bool force_point) {
  if (W == 0 || H == 0 || crop.x0 >= crop.x1 || crop.y0 >= crop.y1 || w <= 0 || h <= 0 || src.empty())
    return std::nullopt;
  const int64_t aW = std::abs(static_cast<int64_t>(W)), aH = std::abs(static_cast<int64_t>(H));
  if (smooth || force_point)
    smooth = smooth && !force_point;
  else
    smooth = aH / 8 < (static_cast<int64_t>(w) * h) / aW;
  const double sx = static_cast<double>(static_cast<float>(w) / static_cast<float>(W));
  const double sy = static_cast<double>(static_cast<float>(h) / static_cast<float>(H));
  const double ox = std::min<int32_t>(W, 0), oy = std::min<int32_t>(H, 0);
  // Maps a crop interval to source samples, widened outwards to whole ones and cut to the source.
  // For a mirrored axis off is the negative length: w = 4, W = -4 and crop 0..1 give source 3..4,
  // in agreement with axis_taps.
  auto range = [](double s, int32_t a, int32_t b, double off, int64_t len, int64_t& r0, int64_t& r1) {
    double p = s * (a + off), q = s * (b + off);
    r0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(std::min(p, q))));
    r1 = std::min<int64_t>(len, static_cast<int64_t>(std::ceil(std::max(p, q))));
    return r0 < r1;
  };
  int64_t xr0, xr1, yr0, yr1;
  if (!range(sx, crop.x0, crop.x1, ox, w, xr0, xr1) || !range(sy, crop.y0, crop.y1, oy, h, yr0, yr1))
    return std::nullopt;
  const int bpp = format == 2 ? 3 : 1;
  const size_t need_row = format == 0 ? (static_cast<size_t>(w) + 7) / 8 : static_cast<size_t>(w) * bpp;
  // Checks up to the last row that will be read, which may lack its stride padding. All later row
  // pointers depend on this test.
  if (stride < need_row || src.size() < stride * static_cast<size_t>(yr1 - 1) + need_row) return std::nullopt;
  auto col_taps = axis_taps(W, crop.x0, crop.x1, w, xr0, xr1, smooth, force_point);
  auto row_taps = axis_taps(H, crop.y0, crop.y1, h, yr0, yr1, smooth, force_point);
  if (!col_taps || !row_taps) return std::nullopt;
  const FlatTaps cols = flatten(*col_taps), rows = flatten(*row_taps);
  const size_t out_w = static_cast<size_t>(crop.x1 - crop.x0), out_h = static_cast<size_t>(crop.y1 - crop.y0);
  const size_t row_bytes = out_w * bpp;
  // Horizontally resampled source rows are kept only while output rows still read them: a few
  // rows in memory, not the whole source height (a tall image cannot run memory away).
  struct Cached {
    int64_t y = -1;
    uint64_t used = 0;
    std::vector<uint8_t> bytes;
  };
  // One slot more than the longest row tap: the pointers held for one output row stay valid while
  // its other rows are fetched, because the least recently used slot is the one replaced.
  std::vector<Cached> cache(rows.stride + 1);
  uint64_t clock = 0;
  // Sized to xr1 rather than the crop width because unpack_bits writes at absolute columns.
  std::vector<uint8_t> unpacked(format == 0 ? static_cast<size_t>(xr1) : 0);
  auto resampled = [&](int64_t y) -> const uint8_t* {
    Cached* slot = nullptr;
    for (auto& c : cache)
      if (c.y == y) slot = &c;
    if (slot) {
      slot->used = ++clock;
      return slot->bytes.data();
    }
    slot = &cache[0];
    for (auto& c : cache)
      if (c.used < slot->used) slot = &c;
    slot->y = y;
    slot->used = ++clock;
    slot->bytes.resize(row_bytes);
    const uint8_t* row = reinterpret_cast<const uint8_t*>(src.data()) + static_cast<size_t>(y) * stride;
    if (format == 0) {
      unpack_bits(row, xr0, xr1, unpacked.data());
      row = unpacked.data();
    }
    if (bpp == 3)
      resample_row<3>(row, cols, slot->bytes.data());
    else
      resample_row<1>(row, cols, slot->bytes.data());
    return slot->bytes.data();
  };
  StretchResult res;
  res.width = static_cast<int32_t>(out_w);
  res.height = static_cast<int32_t>(out_h);
  res.bytes_per_pixel = bpp;
  res.bytes.resize(out_h * row_bytes);
  std::vector<uint32_t> acc(row_bytes);
  for (size_t r = 0; r < out_h; ++r) {
    const int64_t first = rows.first[r];
    const uint32_t n = rows.count[r];
    const uint32_t* wt = &rows.w[r * rows.stride];
    uint8_t* o = &res.bytes[r * row_bytes];
    if (n == 0) {
      std::fill_n(o, row_bytes, 0);
    } else if (n == 1) {
      const uint8_t* a = resampled(first);
      // A full weight leaves the row unchanged, so it is copied.
      if (wt[0] == 65536)
        std::memcpy(o, a, row_bytes);
      else
        for (size_t x = 0; x < row_bytes; ++x)
          o[x] = static_cast<uint8_t>(std::min<uint64_t>(255, (uint64_t{wt[0]} * a[x]) >> 16));
    } else if (n == 2) {
      const uint8_t* a = resampled(first);
      const uint8_t* b = resampled(first + 1);
      const uint32_t w0 = wt[0], w1 = wt[1];
      for (size_t x = 0; x < row_bytes; ++x)
        o[x] = static_cast<uint8_t>(std::min<uint32_t>(255, (w0 * a[x] + w1 * b[x]) >> 16));
    } else if (n == 3) {
      const uint8_t* a = resampled(first);
      const uint8_t* b = resampled(first + 1);
      const uint8_t* c = resampled(first + 2);
      const uint32_t w0 = wt[0], w1 = wt[1], w2 = wt[2];
      for (size_t x = 0; x < row_bytes; ++x)
        o[x] = static_cast<uint8_t>(std::min<uint32_t>(255, (w0 * a[x] + w1 * b[x] + w2 * c[x]) >> 16));
    } else {
      // The sums are shared between output rows and must start from zero each time.
      std::fill(acc.begin(), acc.end(), 0);
      for (uint32_t j = 0; j < n; ++j) {
        const uint8_t* m = resampled(first + j);
        for (size_t x = 0; x < row_bytes; ++x) acc[x] += wt[j] * m[x];
      }
      for (size_t x = 0; x < row_bytes; ++x) o[x] = static_cast<uint8_t>(std::min<uint32_t>(255, acc[x] >> 16));
    }
  }
  return res;
}

std::expected<void, std::string> stretch_scan_image(PageImage& raster, const DecodedScanImage& img,
                                                    const ScanPlacement& p) {
  return time_stage(stage::kRasterStretch, [&]() -> std::expected<void, std::string> {
    const auto& m = p.matrix;
    // A flipped or turned matrix can put any corner of the unit square at an extreme, so all four
    // are mapped before taking the box.
    float xs[4], ys[4];
    int k = 0;
    for (float u : {0.0f, 1.0f})
      for (float v : {0.0f, 1.0f}) {
        xs[k] = m[0] * u + m[2] * v + m[4];
        ys[k] = m[1] * u + m[3] * v + m[5];
        ++k;
      }
    float mnx = xs[0], mxx = xs[0], mny = ys[0], mxy = ys[0];
    for (int i = 1; i < 4; ++i)
      mnx = fmin_nan(mnx, xs[i]), mxx = fmax_nan(mxx, xs[i]), mny = fmin_nan(mny, ys[i]), mxy = fmax_nan(mxy, ys[i]);
    // Rounding outwards lets the image cover each pixel it touches; the stretch then fills this
    // whole box.
    PixelRect dev{to_i32(std::floor(mnx)), to_i32(std::floor(mny)), to_i32(std::ceil(mxx)), to_i32(std::ceil(mxy))};
    PixelRect clip{std::min(p.clip.x0, p.clip.x1), std::min(p.clip.y0, p.clip.y1), std::max(p.clip.x0, p.clip.x1),
                   std::max(p.clip.y0, p.clip.y1)};
    PixelRect vis{std::max(dev.x0, clip.x0), std::max(dev.y0, clip.y0), std::min(dev.x1, clip.x1),
                  std::min(dev.y1, clip.y1)};
    // Nothing visible counts as success, and this comes before the colour check, so a hidden
    // stencil with an unknown fill colour does not decline the page.
    if (vis.empty()) return {};
    Mode mode;
    int format = 1;
    switch (img.kind) {
      case DecodedScanImage::Kind::MaskBits:
        if (!p.color_known) return std::unexpected("stencil mask fill colour");
        format = 0, mode.mode = 3, mode.fill = {p.r, p.g, p.b};
        break;
      case DecodedScanImage::Kind::Gray: format = 1, mode.mode = 0; break;
      case DecodedScanImage::Kind::Rgb: format = 2, mode.mode = 1; break;
      case DecodedScanImage::Kind::Bits:
        format = 0;
        if (img.has_colors)
          mode.mode = 2, mode.c0 = img.colors[0], mode.c1 = img.colors[1];
        else
          mode.mode = 0;
        break;
    }
    const uint64_t pixels = uint64_t{img.width} * img.height;
    // True forces smoothing; false still leaves the choice to stretch_region. The limit counts
    // sample bytes, so an RGB image of exactly 20,000,000 pixels is not yet over it.
    bool smooth = img.interpolate || (img.kind == DecodedScanImage::Kind::Gray && pixels > 60'000'000) ||
                  (img.kind == DecodedScanImage::Kind::Rgb && pixels * 3 > 60'000'000);
    const int32_t sw = static_cast<int32_t>(img.width), sh = static_cast<int32_t>(img.height);
    const float a = m[0], b = m[1], c = m[2], d = m[3];
    // Saturated box edges can lie further apart than an int32 holds, so the sides are taken in 64
    // bits and checked before narrowing.
    const int64_t dw = int64_t{dev.x1} - dev.x0, dh = int64_t{dev.y1} - dev.y0;
    if (dw > INT32_MAX || dh > INT32_MAX) return std::unexpected("stretch");
    // Upright or mirrored placement, with a skew below half a raster pixel ignored.
    if (a != 0 && d != 0 && std::abs(b) < 0.5f && std::abs(c) < 0.5f) {
      // Raster y grows downwards while the image's top row lies at v = 1, so d < 0 is the
      // unflipped case. Matrix 100 0 0 -50 10 60 gives the box 10,10 to 110,60 with W = 100 and H
      // = 50.
      int32_t W = static_cast<int32_t>(a < 0 ? -dw : dw), H = static_cast<int32_t>(d > 0 ? -dh : dh);
      if (W == 0 || H == 0) return {};
      PixelRect crop{vis.x0 - dev.x0, vis.y0 - dev.y0, vis.x1 - dev.x0, vis.y1 - dev.y0};
      auto r = stretch_region(format, img.stride, img.data, sw, sh, W, H, crop, smooth, false);
      if (!r) return std::unexpected("stretch");
      const int bpp = r->bytes_per_pixel;
      // Rows straight into the raster; the part outside it is skipped once per row.
      const int64_t i0 = std::max<int64_t>(0, -int64_t{vis.x0});
      // With vis.x0 = -3 the first three columns are skipped, and the right end is cut where the
      // raster stops.
      const int64_t i1 = std::min<int64_t>(r->width, int64_t{raster.width} - vis.x0);
      for (int32_t j = 0; j < r->height && i0 < i1; ++j) {
        const int64_t y = int64_t{vis.y0} + j;
        if (y < 0 || y >= raster.height) continue;
        const uint8_t* s = &r->bytes[(static_cast<size_t>(j) * r->width + static_cast<size_t>(i0)) * bpp];
        uint8_t* o = &raster.rgb[(static_cast<size_t>(y) * raster.width + static_cast<size_t>(vis.x0 + i0)) * 3];
        const size_t n = static_cast<size_t>(i1 - i0);
        if (mode.mode == 1) {
          std::memcpy(o, s, n * 3);
        } else if (mode.mode == 0) {
          for (size_t i = 0; i < n; ++i) o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = s[i];
        } else {
          for (size_t i = 0; i < n; ++i)
            put_scan_pixel(raster, vis.x0 + i0 + static_cast<int64_t>(i), y, s + i * bpp, mode);
        }
      }
      return {};
    }
    // Quarter turn: b and c dominate. The strict comparisons also reject a zero b or c, so a
    // collapsed matrix does not get in here.
    if (std::abs(a) < std::abs(b) / 20 && std::abs(d) < std::abs(c) / 20 && std::abs(a) < 0.5f && std::abs(d) < 0.5f) {
      // Source columns run along raster y and source rows along raster x, so the sides swap. Both
      // stay positive; mirroring is done by the crop and the write loop.
      int32_t W = static_cast<int32_t>(dh), H = static_cast<int32_t>(dw);
      if (W == 0 || H == 0) return {};
      // A reversed axis measures the crop from the far edge. For a box of y 0..100 with 0..30
      // visible and b < 0, the crop is columns 70..100.
      int32_t cx0 = b < 0 ? dev.y1 - vis.y0 : vis.y0 - dev.y0, cx1 = b < 0 ? dev.y1 - vis.y1 : vis.y1 - dev.y0;
      int32_t cy0 = c > 0 ? dev.x1 - vis.x0 : vis.x0 - dev.x0, cy1 = c > 0 ? dev.x1 - vis.x1 : vis.x1 - dev.x0;
      PixelRect crop{std::min(cx0, cx1), std::min(cy0, cy1), std::max(cx0, cx1), std::max(cy0, cy1)};
      auto r = stretch_region(format, img.stride, img.data, sw, sh, W, H, crop, smooth, false);
      if (!r) return std::unexpected("stretch");
      if (r->width != vis.y1 - vis.y0 || r->height != vis.x1 - vis.x0) return std::unexpected("swapped clip size");
      const int bpp = r->bytes_per_pixel;
      const int32_t columns = r->width, rows = r->height;
      for (int32_t row = 0; row < rows; ++row)
        for (int32_t i = 0; i < columns; ++i) {
          // Undoes the reversal inside the visible box: in that example source column 70 has i = 0
          // and lands on y = 29.
          int64_t x = int64_t{vis.x0} + (c > 0 ? rows - 1 - row : row);
          int64_t y = int64_t{vis.y0} + (b < 0 ? columns - 1 - i : i);
          put_scan_pixel(raster, x, y, &r->bytes[(static_cast<size_t>(row) * columns + i) * bpp], mode);
        }
      return {};
    }
    // Other rotations and shears decline before this image has written a pixel.
    return std::unexpected("general affine image placement");
  });
}

}  // namespace vellith::pdf::render

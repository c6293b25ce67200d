/*
 * Resizes RGB images in two separable ways, each built on per-axis lists of source pixels and
 * weights. resample_rgb applies a linear or cubic kernel in integers with weights scaled by 2^22,
 * width first and then height, rounding to bytes in between. resize_inter_area averages by covered
 * area in doubles and rounds once at the end. The weight scale, the rounding half and the shift in
 * out_byte must change together.
 */
#include "vellith-pdf/render/resample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellith::pdf::render {

namespace {

// Casting a double outside the int64 range is undefined, so the ends are clamped. Truncation is
// toward zero: -0.5 gives 0.
int64_t sat_trunc(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9.2e18) return std::numeric_limits<int64_t>::max();
  if (v <= -9.2e18) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

// x is a distance and must not be negative. The cubic is Catmull-Rom, 1 at 0 and 0 at 1 and 2; at
// 1.5 it gives -0.0625, so sums can leave the byte range.
double kernel(double x, bool bicubic) {
  if (bicubic) {
    if (x < 1) return (1.5 * x - 2.5) * x * x + 1;
    if (x < 2) return -0.5 * (((x - 5) * x + 8) * x - 4);
    return 0;
  }
  return x < 1 ? 1 - x : 0;
}

// acc already holds the added half, 1 << 21, so the shift rounds: 99.5 becomes 100. Negative sums
// give 0.
inline uint8_t out_byte(int64_t acc) {
  return acc < (int64_t{1} << 22) ? 0 : static_cast<uint8_t>(std::min<int64_t>(255, acc >> 22));
}

}  // namespace

std::vector<AxisWeights> resample_weights(uint32_t src, uint32_t dst, bool bicubic) {
  std::vector<AxisWeights> out(dst);
  // When shrinking, the kernel widens by the scale so source pixels are not passed over; when
  // enlarging it keeps its own width. Linear 4 to 2: support is 2, and output 0 with centre 1
  // reads pixels 0 to 2 with raw weights 0.75, 0.75, 0.25.
  double scale = static_cast<double>(src) / dst, s = std::max(scale, 1.0), support = (bicubic ? 2.0 : 1.0) * s,
         inv = 1 / s;
  for (uint32_t i = 0; i < dst; ++i) {
    double centre = (i + 0.5) * scale;
    int64_t first = std::max<int64_t>(0, sat_trunc(centre - support + 0.5));
    int64_t end = std::min<int64_t>(src, sat_trunc(centre + support + 0.5));
    AxisWeights& w = out[i];
    w.first = static_cast<uint64_t>(first);
    std::vector<double> raw;
    double sum = 0;
    for (int64_t j = first; j < end; ++j) {
      raw.push_back(kernel(std::abs((j + 0.5 - centre) * inv), bicubic));
      sum += raw.back();
    }
    for (double r : raw) {
      // Dividing by the sum keeps brightness even at the borders, where part of the kernel is cut
      // off.
      double v = sum != 0 ? r / sum : r;
      double f = std::round(v * 4194304.0);
      w.fixed.push_back(static_cast<int32_t>(std::clamp(f, -2147483648.0, 2147483647.0)));
    }
  }
  return out;
}

std::vector<AxisWeights> area_weights(uint32_t src, uint32_t dst) {
  std::vector<AxisWeights> out(dst);
  double s = static_cast<double>(src) / dst;
  for (uint32_t i = 0; i < dst; ++i) {
    // Output i covers g to e in source pixels, and a weight is the overlap divided by s. From 3 to
    // 2, s is 1.5: output 0 takes 1 / 1.5 = 0.667 of pixel 0 and 0.333 of pixel 1.
    double g = i * s, e = (i + 1) * s;
    auto first = static_cast<uint64_t>(std::max(0.0, std::floor(g)));
    // Capped because rounding can put e just past src.
    auto last = std::min<uint64_t>(src, static_cast<uint64_t>(std::max(0.0, std::ceil(e))));
    out[i].first = first;
    for (uint64_t k = first; k < last; ++k)
      out[i].real.push_back((std::min(e, k + 1.0) - std::max(g, static_cast<double>(k))) / s);
  }
  return out;
}

PageImage resample_rgb(const PageImage& img, uint32_t width, uint32_t height, bool bicubic) {
  const uint32_t sw = img.width, sh = img.height;
  PageImage mid;
  // An unchanged side is skipped, so no rounding touches it.
  if (width != sw) {
    auto wx = resample_weights(sw, width, bicubic);
    mid.width = width;
    mid.height = sh;
    mid.rgb.assign(static_cast<size_t>(width) * sh * 3, 0);
    for (uint32_t y = 0; y < sh; ++y) {
      const uint8_t* row = &img.rgb[static_cast<size_t>(y) * sw * 3];
      uint8_t* o = &mid.rgb[static_cast<size_t>(y) * width * 3];
      for (uint32_t x = 0; x < width; ++x) {
        int64_t acc[3] = {1 << 21, 1 << 21, 1 << 21};
        const auto& w = wx[x];
        for (size_t k = 0; k < w.fixed.size(); ++k) {
          const uint8_t* p = row + (w.first + k) * 3;
          acc[0] += int64_t{w.fixed[k]} * p[0], acc[1] += int64_t{w.fixed[k]} * p[1],
              acc[2] += int64_t{w.fixed[k]} * p[2];
        }
        o[x * 3] = out_byte(acc[0]), o[x * 3 + 1] = out_byte(acc[1]), o[x * 3 + 2] = out_byte(acc[2]);
      }
    }
  } else {
    mid = img;
  }
  if (height == sh) return mid;
  auto wy = resample_weights(sh, height, bicubic);
  PageImage out;
  out.width = width;
  out.height = height;
  out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  std::vector<int64_t> acc(static_cast<size_t>(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), int64_t{1} << 21);
    const auto& w = wy[y];
    for (size_t k = 0; k < w.fixed.size(); ++k) {
      const uint8_t* row = &mid.rgb[(w.first + k) * width * 3];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += int64_t{w.fixed[k]} * row[i];
    }
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * width * 3];
    for (size_t i = 0; i < acc.size(); ++i) o[i] = out_byte(acc[i]);
  }
  return out;
}

PageImage resize_inter_area(const PageImage& img, uint32_t width, uint32_t height) {
  const uint32_t sw = img.width, sh = img.height;
  // The 1 avoids dividing by a zero height; the row loop then does not run.
  auto wx = area_weights(sw, width), wy = area_weights(sh, std::max(1u, height));
  PageImage out;
  out.width = width;
  out.height = height;
  out.rgb.assign(static_cast<size_t>(width) * height * 3, 0);
  // Horizontally averaged source rows, each computed once and kept while later rows need it.
  std::vector<std::vector<double>> kept(sh);
  std::vector<std::vector<double>> pool;
  uint64_t lowest_kept = 0;
  std::vector<double> acc(static_cast<size_t>(width) * 3);
  for (uint32_t y = 0; y < height; ++y) {
    const auto& w = wy[y];
    // w.first does not fall from one output row to the next, so rows below it are done and their
    // buffers can be reused.
    for (; lowest_kept < w.first && lowest_kept < sh; ++lowest_kept)
      if (!kept[lowest_kept].empty()) pool.push_back(std::move(kept[lowest_kept])), kept[lowest_kept].clear();
    std::fill(acc.begin(), acc.end(), 0.0);
    for (size_t k = 0; k < w.real.size(); ++k) {
      uint64_t sy = w.first + k;
      auto& hrow = kept[sy];
      // Empty marks a row not yet computed; when enlarging, several output rows share one.
      if (hrow.empty()) {
        if (!pool.empty()) {
          hrow = std::move(pool.back());
          pool.pop_back();
        }
        // Sets the size and clears the old sums a reused buffer still holds.
        hrow.assign(static_cast<size_t>(width) * 3, 0.0);
        const uint8_t* row = &img.rgb[sy * sw * 3];
        for (uint32_t x = 0; x < width; ++x) {
          const auto& cw = wx[x];
          for (size_t j = 0; j < cw.real.size(); ++j) {
            const uint8_t* p = row + (cw.first + j) * 3;
            for (int c = 0; c < 3; ++c) hrow[x * 3 + c] += cw.real[j] * p[c];
          }
        }
      }
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += w.real[k] * hrow[i];
    }
    uint8_t* o = &out.rgb[static_cast<size_t>(y) * width * 3];
    for (size_t i = 0; i < acc.size(); ++i) o[i] = static_cast<uint8_t>(std::clamp(std::round(acc[i]), 0.0, 255.0));
  }
  return out;
}

}  // namespace vellith::pdf::render

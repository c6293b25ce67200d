// Test helpers: reading PNG files and the 4x4 block-mean difference of two page images.
#pragma once

#include <png.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>

#include "vellith-pdf/render/render.h"

namespace render_test {

using vellith::pdf::render::PageImage;

inline std::optional<PageImage> read_png(const std::string& path) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, path.c_str())) return std::nullopt;
  img.format = PNG_FORMAT_RGB;
  PageImage out;
  out.width = img.width;
  out.height = img.height;
  out.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, out.rgb.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Mean absolute difference of the 4x4-block means of the two images over their common area,
// all three channels, on the 0..255 scale.
inline double block_mean_error(const PageImage& a, const PageImage& b) {
  uint32_t w = std::min(a.width, b.width) / 4, h = std::min(a.height, b.height) / 4;
  if (w == 0 || h == 0) return 255;
  double total = 0;
  for (uint32_t by = 0; by < h; ++by)
    for (uint32_t bx = 0; bx < w; ++bx)
      for (int c = 0; c < 3; ++c) {
        int sa = 0, sb = 0;
        for (uint32_t y = by * 4; y < by * 4 + 4; ++y)
          for (uint32_t x = bx * 4; x < bx * 4 + 4; ++x) {
            sa += a.rgb[(static_cast<size_t>(y) * a.width + x) * 3 + c];
            sb += b.rgb[(static_cast<size_t>(y) * b.width + x) * 3 + c];
          }
        total += std::abs(sa - sb) / 16.0;
      }
  return total / (static_cast<double>(w) * h * 3);
}

}  // namespace render_test

// Resamplers that bring page images to the models' input sizes, with fixed arithmetic:
// a separable triangle / Catmull-Rom resampler in 22-bit fixed point, and area averaging.
#pragma once

#include <cstdint>
#include <vector>

#include "vellith-pdf/render/render.h"

namespace vellith::pdf::render {

struct AxisWeights {
  uint64_t first = 0;
  std::vector<int32_t> fixed;  // resample_rgb: 22 fractional bits
  std::vector<double> real;    // resize_inter_area
};

std::vector<AxisWeights> resample_weights(uint32_t src, uint32_t dst, bool bicubic);
std::vector<AxisWeights> area_weights(uint32_t src, uint32_t dst);

// Exactly width x height (both at least 1; the source not empty).
PageImage resample_rgb(const PageImage& img, uint32_t width, uint32_t height, bool bicubic);
PageImage resize_inter_area(const PageImage& img, uint32_t width, uint32_t height);

}  // namespace vellith::pdf::render

#include "vellith-pdf/table/crop.h"

#include <algorithm>
#include <cmath>

namespace vellith::pdf::table {

namespace {
constexpr float kMean[3] = {0.94247854f, 0.9425467f, 0.9429261f};
constexpr float kStd[3] = {0.17910956f, 0.17940404f, 0.17931662f};

uint32_t clamp_u32(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(v);
}
}  // namespace

std::expected<std::vector<float>, std::string> preprocess_table_image(const render::PageImage& crop) {
  const uint32_t W = crop.width, H = crop.height;
  if (W == 0 || H == 0 || crop.rgb.size() < size_t{W} * H * 3) return std::unexpected("empty table crop");
  constexpr uint32_t S = kEncoderSide;
  std::vector<float> out(kEncoderInputValues);
  const float ry = static_cast<float>(H) / static_cast<float>(S), rx = static_cast<float>(W) / static_cast<float>(S);
  // Column taps are the same for every row.
  std::vector<uint32_t> c0s(S), c1s(S);
  std::vector<float> fxs(S);
  for (uint32_t x = 0; x < S; ++x) {
    float sx = (static_cast<float>(x) + 0.5f) * rx - 0.5f;
    float x0 = std::floor(sx);
    fxs[x] = sx - x0;
    auto xi = static_cast<int64_t>(x0);
    c0s[x] = static_cast<uint32_t>(std::clamp<int64_t>(xi, 0, W - 1));
    c1s[x] = static_cast<uint32_t>(std::clamp<int64_t>(xi + 1, 0, W - 1));
  }
  const uint8_t* px = crop.rgb.data();
  const size_t stride = size_t{W} * 3, plane = size_t{S} * S;
  for (uint32_t y = 0; y < S; ++y) {
    float sy = (static_cast<float>(y) + 0.5f) * ry - 0.5f;
    float y0 = std::floor(sy);
    float fy = sy - y0;
    auto yi = static_cast<int64_t>(y0);
    const uint8_t* row0 = px + static_cast<size_t>(std::clamp<int64_t>(yi, 0, H - 1)) * stride;
    const uint8_t* row1 = px + static_cast<size_t>(std::clamp<int64_t>(yi + 1, 0, H - 1)) * stride;
    for (uint32_t x = 0; x < S; ++x) {
      const float fx = fxs[x];
      const size_t a = size_t{c0s[x]} * 3, b = size_t{c1s[x]} * 3;
      for (int c = 0; c < 3; ++c) {
        float top = static_cast<float>(row0[b + c]) * fx + static_cast<float>(row0[a + c]) * (1 - fx);
        float bot = static_cast<float>(row1[b + c]) * fx + static_cast<float>(row1[a + c]) * (1 - fx);
        float v = (bot * fy + top * (1 - fy)) / 255.0f;
        out[c * plane + size_t{y} * S + x] = (v - kMean[c]) / kStd[c];
      }
    }
  }
  return out;
}

std::optional<render::PageImage> crop_table_region(uint32_t source_height, float render_scale,
                                                   const render::PageImage& image, const TableBox& box) {
  if (source_height == 0 || !(render_scale > 0)) return std::nullopt;
  const double d = static_cast<double>(kTableImageHeight) * static_cast<double>(render_scale) / source_height;
  auto at = [&](float v) { return clamp_u32(std::nearbyint(static_cast<double>(std::nearbyint(v)) * d)); };
  uint32_t x0 = at(box[0]), y0 = at(box[1]), x1 = at(box[2]), y1 = at(box[3]);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  if (!(x0 < x1 && y0 < y1)) return std::nullopt;
  render::PageImage out;
  out.width = x1 - x0;
  out.height = y1 - y0;
  out.rgb.resize(size_t{out.width} * out.height * 3);
  const size_t src_stride = size_t{image.width} * 3, row_bytes = size_t{out.width} * 3;
  for (uint32_t y = 0; y < out.height; ++y)
    std::copy_n(image.rgb.data() + (size_t{y0} + y) * src_stride + size_t{x0} * 3, row_bytes,
                out.rgb.data() + size_t{y} * row_bytes);
  return out;
}

}  // namespace vellith::pdf::table

/*
 * Turns page images into the model's planar float input, and the model's raw output back into page
 * boxes. On the way in, fill_layout_input scales a page to the fixed square and splits its
 * interleaved bytes into three planes. On the way out, decode_layout_detections ranks the sigmoids
 * of the query-class logits and converts the best to labelled corners. The functions share no
 * mutable state.
 */
#include "vellith-pdf/layout/detections.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "vellith-pdf/render/resample.h"

namespace vellith::pdf::layout {

namespace {

// Flips the magnitude bits of negative floats so that signed integer order matches numeric order:
// -0.0f gives -1, just below the 0 of +0.0f. NaNs get a fixed place too, so the sort's comparator
// stays a strict weak ordering.
int32_t total_order_key(float v) {
  auto i = std::bit_cast<int32_t>(v);
  return i ^ static_cast<int32_t>(static_cast<uint32_t>(i >> 31) >> 1);
}

// Weights for one output pixel: w[k] applies to source index first + k.
struct Tap {
  size_t first = 0;
  std::vector<float> w;
};

std::vector<Tap> triangle_taps(uint32_t src, uint32_t dst) {
  std::vector<Tap> taps(dst);
  const float ratio = static_cast<float>(src) / static_cast<float>(dst);
  // Shrinking widens the filter: 1280 to 640 gives scale 2, so output 0 is centred at 1.0 and
  // reads sources 0 to 2 with raw weights 0.75, 0.75 and 0.25. Enlarging keeps scale at 1, plain
  // linear interpolation.
  const float scale = std::max(ratio, 1.0f), support = scale;
  for (uint32_t i = 0; i < dst; ++i) {
    float centre = (static_cast<float>(i) + 0.5f) * ratio;
    auto lo = static_cast<int64_t>(std::floor(centre - support));
    auto hi = static_cast<int64_t>(std::ceil(centre + support));
    lo = std::clamp<int64_t>(lo, 0, src - 1);
    hi = std::clamp<int64_t>(hi, lo + 1, src);
    Tap& t = taps[i];
    t.first = static_cast<size_t>(lo);
    float sum = 0;
    for (int64_t j = lo; j < hi; ++j) {
      float x = std::abs((static_cast<float>(j) + 0.5f - centre) / scale);
      float w = x < 1 ? 1 - x : 0;
      t.w.push_back(w);
      sum += w;
    }
    // Raw weights need not sum to 1, and taps cut at an edge lose some; dividing keeps brightness
    // unchanged.
    if (sum > 0)
      for (float& w : t.w) w /= sum;
  }
  return taps;
}

// Clamping comes before the cast because converting an out-of-range float to uint8_t is undefined.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f)); }

}  // namespace

std::string_view layout_label_name(size_t class_index) {
  return class_index < kLayoutLabels.size() ? kLayoutLabels[class_index] : kLayoutLabels[kTextLabel];
}

render::PageImage resize_triangle(const render::PageImage& image, uint32_t width, uint32_t height) {
  const uint32_t W = image.width, H = image.height;
  const auto hx = triangle_taps(W, width), vy = triangle_taps(H, height);
  // Horizontal pass into floats, then vertical.
  std::vector<float> mid(size_t{width} * H * 3);
  for (uint32_t y = 0; y < H; ++y) {
    const uint8_t* row = image.rgb.data() + size_t{y} * W * 3;
    float* out = mid.data() + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      float acc[3] = {0, 0, 0};
      const Tap& t = hx[x];
      for (size_t k = 0; k < t.w.size(); ++k)
        for (int c = 0; c < 3; ++c) acc[c] += t.w[k] * row[(t.first + k) * 3 + c];
      for (int c = 0; c < 3; ++c) out[x * 3 + c] = acc[c];
    }
  }
  render::PageImage out;
  out.width = width;
  out.height = height;
  out.rgb.assign(size_t{width} * height * 3, 0);
  // Row by row over the taps, so the inner loop runs along contiguous memory.
  const size_t row = size_t{width} * 3;
  std::vector<float> acc(row);
  for (uint32_t y = 0; y < height; ++y) {
    const Tap& t = vy[y];
    std::fill(acc.begin(), acc.end(), 0.0f);
    for (size_t k = 0; k < t.w.size(); ++k) {
      const float w = t.w[k];
      const float* src = mid.data() + (t.first + k) * row;
      for (size_t i = 0; i < row; ++i) acc[i] += w * src[i];
    }
    uint8_t* dst = out.rgb.data() + size_t{y} * row;
    for (size_t i = 0; i < row; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

void fill_layout_input(const LayoutPageInput& input, std::span<float> slice) {
  const render::PageImage& src = *input.image;
  render::PageImage resized = input.use_bilinear_resize ? resize_triangle(src, kLayoutSide, kLayoutSide)
                                                        : render::resample_rgb(src, kLayoutSide, kLayoutSide, false);
  const uint8_t* px = resized.rgb.data();
  float* r = slice.data();
  // Pixel 1's bytes 3, 4 and 5 land at slice[1], slice[409601] and slice[819201].
  float* g = r + kLayoutPlane;
  float* b = g + kLayoutPlane;
  for (size_t p = 0; p < kLayoutPlane; ++p) {
    r[p] = static_cast<float>(px[p * 3]) / 255.0f;
    g[p] = static_cast<float>(px[p * 3 + 1]) / 255.0f;
    b[p] = static_cast<float>(px[p * 3 + 2]) / 255.0f;
  }
}

std::vector<std::pair<float, size_t>> sigmoid_scores(std::span<const float> logits) {
  std::vector<std::pair<float, size_t>> out;
  out.reserve(logits.size());
  for (size_t k = 0; k < logits.size(); ++k) out.emplace_back(1.0f / (std::exp(-logits[k]) + 1.0f), k);
  return out;
}

std::vector<LayoutCluster> decode_layout_detections(std::span<const float> logits, std::span<const float> boxes,
                                                    size_t queries, size_t classes, float page_width,
                                                    float page_height) {
  std::vector<LayoutCluster> out;
  if (queries == 0 || classes == 0) return out;
  auto scores = sigmoid_scores(logits.first(std::min(logits.size(), queries * classes)));
  // Highest first; equal scores keep ascending flat index.
  std::stable_sort(scores.begin(), scores.end(),
                   [](const auto& a, const auto& b) { return total_order_key(a.first) > total_order_key(b.first); });
  // The cut is over query-class pairs, not queries, so one query can appear under several labels
  // and another not at all.
  const size_t keep = std::min(queries, scores.size());
  for (size_t i = 0; i < keep; ++i) {
    const auto [score, k] = scores[i];
    // Written as a negation so that a NaN score is dropped as well.
    if (!(score > kLayoutScoreFloor)) continue;
    // Undoes the row-major flat index: with 17 classes, k = 40 is query 2, class 6.
    const size_t query = k / classes, cls = k % classes;
    if (query * 4 + 3 >= boxes.size()) continue;
    const float cx = boxes[query * 4], cy = boxes[query * 4 + 1], w = boxes[query * 4 + 2], h = boxes[query * 4 + 3];
    // Centre and size become corners: cx 0.5 and w 0.2 on a page 600 wide give 240 and 360.
    out.push_back(LayoutCluster{std::string(layout_label_name(cls)), score, (cx - w * 0.5f) * page_width,
                                (cy - h * 0.5f) * page_height, (cx + w * 0.5f) * page_width,
                                (cy + h * 0.5f) * page_height});
  }
  return out;
}

}  // namespace vellith::pdf::layout

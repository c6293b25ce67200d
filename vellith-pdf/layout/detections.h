// The page-layout model's labels and detections, and its pre- and post-processing: a page image
// becomes one 640 x 640 R, G, B planar slice of the batch input (values byte / 255), and the
// model's per-query class logits and normalised boxes become labelled, scored boxes in page units.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith-pdf/pipeline/stages.h"
#include "vellith-pdf/render/render.h"

namespace vellith::pdf::layout {

// The model's classes in its output order (pipeline::kLayoutLabels); a class index of 17 or more
// is "text". Clusters are in page units, neither clamped nor reordered, confidence in (0.3, 1].
using pipeline::kLayoutLabels;
using pipeline::LayoutCluster;
inline constexpr size_t kTextLabel = 9;

std::string_view layout_label_name(size_t class_index);

struct LayoutPageInput {
  bool use_bilinear_resize = false;  // true: triangle filter in floating point; false: resample_rgb
  const render::PageImage* image = nullptr;
  float page_width = 0, page_height = 0;
};

inline constexpr uint32_t kLayoutSide = 640;
inline constexpr size_t kLayoutPlane = size_t{kLayoutSide} * kLayoutSide;
inline constexpr size_t kLayoutInputValues = 3 * kLayoutPlane;
inline constexpr float kLayoutScoreFloor = 0.3f;

// Writes page `input` into its slice (kLayoutInputValues floats) of the batch buffer.
void fill_layout_input(const LayoutPageInput& input, std::span<float> slice);

// The floating-point triangle resize of the bilinear path (support grows with the downscale).
render::PageImage resize_triangle(const render::PageImage& image, uint32_t width, uint32_t height);

std::vector<std::pair<float, size_t>> sigmoid_scores(std::span<const float> logits);

std::vector<LayoutCluster> decode_layout_detections(std::span<const float> logits, std::span<const float> boxes,
                                                    size_t queries, size_t classes, float page_width,
                                                    float page_height);

}  // namespace vellith::pdf::layout

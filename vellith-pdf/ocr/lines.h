// Text lines found without reading them: by the ink profile of rows (projection lines and their
// segments), and from the text detector's probability map (binarise, regions, minimum-area
// rectangles, expansion, reading order). Pure functions of their inputs.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vellith-pdf/render/render.h"

namespace vellith::pdf::ocr {

using render::PageImage;

struct Point {
  float x = 0, y = 0;
};

// One detected line: corners top-left, top-right, bottom-right, bottom-left (clockwise on the
// screen), their axis-aligned bounds and the mean text probability inside.
struct TextLineBox {
  std::array<Point, 4> p{};
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  float score = 0;
};

// Half-open pixel box: columns x0 .. x1 - 1, rows y0 .. y1 - 1.
struct PixelBox {
  uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const PixelBox&) const = default;
};

// Lines of an image from its row profile, top to bottom.
std::vector<PixelBox> find_lines_by_projection(const PageImage& image);
// Horizontally separated segments of one line image, left to right.
std::vector<PixelBox> split_line_segments(const PageImage& line);
// Heights of the projection lines, ascending.
std::vector<uint32_t> projection_line_heights(const PageImage& image);

struct RectCandidate {
  std::array<Point, 4> p{};
  float shorter = 0;
};
std::optional<RectCandidate> trace_region_contour(std::vector<Point> points);
// Puts four corners into the order top-left, top-right, bottom-right, bottom-left.
std::array<Point, 4> order_corners(std::array<Point, 4> c);
// The detector map (Wm x Hm) to line boxes in pixels of the Wi x Hi image, in box order.
std::vector<TextLineBox> detector_boxes_from_map(std::span<const float> map, uint32_t wm, uint32_t hm, uint32_t wi,
                                                 uint32_t hi);
// Top to bottom; boxes whose tops differ by less than 10 px count as one row, left to right.
void sort_text_line_boxes(std::vector<TextLineBox>& boxes);

// An image copy of a pixel rectangle (clamped to the image).
PageImage crop_image(const PageImage& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h);

}  // namespace vellith::pdf::ocr

// Drawn rules as reading-order separators: stroked segments and thin filled rectangles that are
// long enough, cut through no item, lie in no table, picture or code block and have items on both
// sides split the page's columns and rows for the reading order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "vellith-pdf/order/reading_order.h"

namespace vellith::pdf::order {

// One page element as the separator search sees it; origin bottom left, y upwards.
struct SeparatorItem {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  uint8_t has_text = 0;  // carries text and is no block or region
  uint8_t is_block = 0;  // code, table or picture
};

// More candidates than this and the page gets none (the merging is quadratic).
inline constexpr size_t kMaxSeparatorCandidates = 5000;

// Segments and path boxes are (x0, y0, x1, y1) with the origin at the bottom left.
std::vector<OrderSeparator> find_order_separators(float page_width, float page_height,
                                                  std::span<const SeparatorItem> items,
                                                  std::span<const FlipBox> line_segments,
                                                  std::span<const FlipBox> path_boxes);

// VELLITH_PDF_ORDER_SEPARATORS, read once per process: unset or blank means on.
bool order_separators_enabled();

}  // namespace vellith::pdf::order

// The reading order of one page's items: page headers, then the body, then page footers. Within
// a group the items form a graph of "directly above" and "continues to the right" links, read
// depth first from the items with nothing above them; drawn rules split columns and rows. The
// text layer's order of the items is the one hint besides geometry.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vellith::pdf::order {

// Item boxes, origin top left, y downwards.
struct ItemBox {
  float left = 0, top = 0, right = 0, bottom = 0;
};
// A drawn rule, origin bottom left, y upwards; horizontal ones have y0 == y1.
struct OrderSeparator {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool horizontal = false;
};
inline constexpr uint64_t kNoRank = UINT64_MAX;

struct OrderItem {
  ItemBox box;
  uint64_t text_order_rank = kNoRank;  // the item's place in the text layer, if it has one
  bool is_page_header = false, is_page_footer = false;
  bool is_block = false;  // code, picture or table
};

// A permutation of the item indices.
std::vector<size_t> order_page_items(std::span<const OrderItem> items, float page_width, float page_height,
                                     std::span<const OrderSeparator> separators);

// Boxes origin bottom left: x0, y0 (lower edge), x1, y1 (upper edge).
struct FlipBox {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
// a lies above b in another column and some element between them in height spans both.
bool horizontally_connected(std::span<const FlipBox> boxes, size_t a, size_t b);
// Left columns first, higher first inside a column, by the sort the order depends on.
void sort_by_position(std::vector<size_t>& list, std::span<const FlipBox> boxes);

}  // namespace vellith::pdf::order

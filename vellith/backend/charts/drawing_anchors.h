// The anchors of a worksheet drawing part (which cells each picture or chart frame covers, and
// the relationship naming its media or chart part), and the alternative text of a non-visual
// properties element, which slides and word-processing pictures carry the same way.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vellith/detail/xml_tree.h"

namespace vellith {

struct DrawingAnchor {
  bool is_chart = false;
  std::string rel_id;
  std::optional<std::string> alt_text;  // pictures only
  // Half-open cell range; all 0 for an absolute anchor.
  uint64_t from_col = 0, from_row = 0, to_col_end = 0, to_row_end = 0;
};

std::vector<DrawingAnchor> read_drawing_anchors(std::string_view text);

// The `descr` attribute trimmed when not blank, else `title` trimmed when not blank.
std::optional<std::string> drawing_alt_text(const detail::XmlDocument& doc, uint32_t element);
std::optional<std::string> drawing_alt_text(const detail::XmlNode& element);

// The trimmed unsigned number in the element's first `name` child.
std::optional<uint64_t> anchor_coordinate(const detail::XmlDocument& doc, uint32_t element, std::string_view name);
// (column, row) of the anchor's first `from` or `to` child.
std::optional<std::pair<uint64_t, uint64_t>> anchor_cell(const detail::XmlDocument& doc, uint32_t anchor,
                                                         std::string_view name);

}  // namespace vellith

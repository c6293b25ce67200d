// Drawn objects of a Word document: where each shape is anchored in the text, which story holds
// a text box's text, and the text boxes no anchor placed, which are kept at the end of the body
// so that no text box text is lost.
#include <algorithm>

#include "vellith/backend/doc/model.h"

namespace vellith::doc {

std::vector<std::pair<uint64_t, uint32_t>> read_shape_anchors(std::string_view plc) {
  std::vector<std::pair<uint64_t, uint32_t>> out;
  if (plc.size() < 4) return out;
  // n + 1 CPs, then n shape records of 26 bytes whose first field is the shape id.
  uint64_t n = (plc.size() - 4) / 30;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t rec = 4 * (n + 1) + 26 * i;
    if (rec + 4 > plc.size()) continue;
    out.emplace_back(u32_at(plc, 4 * i), u32_at(plc, rec));
  }
  return out;
}

std::map<uint32_t, std::pair<uint64_t, uint64_t>> read_text_box_stories(std::string_view plc, uint64_t base,
                                                                        uint64_t limit) {
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> out;
  if (plc.size() < 4) return out;
  // n + 1 CPs, then n story records of 22 bytes; the shape id is the field at offset 14.
  uint64_t n = (plc.size() - 4) / 26;
  for (uint64_t i = 0; i < n && i < (plc.size() - 4) / 4; ++i) {
    uint64_t lid_at = 4 * (n + 1) + 22 * i + 14;
    if (lid_at + 4 > plc.size()) break;
    uint32_t lid = u32_at(plc, lid_at);
    uint64_t first = u32_at(plc, 4 * i), end = std::min<uint64_t>(limit, u32_at(plc, 4 * (i + 1)));
    // Id 0 closes a chain of linked boxes; -1 marks a record without a shape.
    if (lid == 0 || lid == 0xFFFFFFFFu || first >= end) continue;
    out[lid] = {base + first, base + end};
  }
  return out;
}

void append_unplaced_text_boxes(Reader& r, VellithDocument& out) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  for (const auto& [id, range] : r.text_boxes)
    if (!r.placed_boxes.count(id)) ranges.push_back(range);
  std::sort(ranges.begin(), ranges.end());
  for (const auto& [first, end] : ranges) {
    VellithDocument box;
    walk_text(r, first, end, false, box);
    if (box.nodes.empty()) continue;
    node::Group g;
    g.label = "section";
    g.name = "textbox";
    g.children = std::move(box.nodes);
    out.nodes.emplace_back(std::move(g));
  }
}

}  // namespace vellith::doc

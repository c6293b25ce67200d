/*
 * Reads a drawing's XML into a list of anchors, each with a cell range, a relationship id and a
 * picture or chart flag. Each child of the root is handled alone: its cells are read first, then
 * its subtree is searched for a picture, and only if there is none for a chart. An anchor that
 * lacks a usable starting cell or a relationship id is left out, so the list can be shorter than
 * the drawing. Text that does not parse gives an empty list.
 */
#include "vellith/backend/charts/drawing_anchors.h"

#include "base/unicode_space.h"
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith {

namespace {

using namespace vellith::sheets;

std::optional<std::string> alt_text_of_attrs(const detail::XmlAttrList& attrs) {
  // The outer loop runs over the names, so descr wins whatever the attribute order. The first
  // attribute of a name settles it: when blank, the search moves on to the next name.
  for (std::string_view name : {"descr", "title"})
    for (const auto& a : attrs)
      if (a.local == name) {
        std::string_view t = base::trim_unicode_space(a.value);
        if (!t.empty()) return std::string(t);
        break;
      }
  return std::nullopt;
}

bool inside_graphic_frame(const XmlDocument& doc, uint32_t n) {
  // The walk starts at n itself and ends at a negative parent, which is why p is signed.
  for (int64_t p = n; p >= 0; p = doc.nodes[static_cast<std::size_t>(p)].parent)
    if (doc.nodes[static_cast<std::size_t>(p)].local == "graphicFrame" &&
        doc.nodes[static_cast<std::size_t>(p)].kind == XmlNodeKind::element)
      return true;
  return false;
}

}  // namespace

std::optional<std::string> drawing_alt_text(const detail::XmlNode& element) {
  if (element.kind != XmlNodeKind::element) return std::nullopt;
  return alt_text_of_attrs(element.attrs);
}

std::optional<std::string> drawing_alt_text(const XmlDocument& doc, uint32_t element) {
  // An index past the node list gives none instead of an out-of-range read.
  if (element >= doc.nodes.size()) return std::nullopt;
  return drawing_alt_text(doc.nodes[element]);
}

std::optional<uint64_t> anchor_coordinate(const XmlDocument& doc, uint32_t element, std::string_view name) {
  auto t = node_text(doc, first_child(doc, element, name));
  if (!t) return std::nullopt;
  return parse_strict_u64(base::trim_unicode_space(*t));
}

std::optional<std::pair<uint64_t, uint64_t>> anchor_cell(const XmlDocument& doc, uint32_t anchor,
                                                         std::string_view name) {
  uint32_t c = first_child(doc, anchor, name);
  if (c == kNoNode) return std::nullopt;
  auto col = anchor_coordinate(doc, c, "col");
  auto row = anchor_coordinate(doc, c, "row");
  if (!col || !row) return std::nullopt;
  return std::pair{*col, *row};
}

std::vector<DrawingAnchor> read_drawing_anchors(std::string_view text) {
  std::vector<DrawingAnchor> out;
  auto parsed = detail::parse_xml_document(text);
  if (!parsed || parsed->nodes.empty()) return out;
  const XmlDocument& doc = *parsed;
  for (uint32_t a : doc.child_elements(0)) {
    const std::string& kind = doc.nodes[a].local;
    DrawingAnchor entry;
    if (kind == "twoCellAnchor" || kind == "oneCellAnchor") {
      auto from = anchor_cell(doc, a, "from");
      if (!from) continue;
      auto to = anchor_cell(doc, a, "to").value_or(*from);
      // A `to` cell above or left of `from` names no range: the anchor keeps the `from` cell.
      if (to.first < from->first || to.second < from->second) to = *from;
      entry.from_col = from->first;
      entry.from_row = from->second;
      // Ends are exclusive: from (1, 2) to (3, 5) gives ends 4 and 6, and a lone from cell gives 2
      // and 3. The largest value stays as it is, since adding one would wrap to 0.
      entry.to_col_end = to.first == UINT64_MAX ? to.first : to.first + 1;
      entry.to_row_end = to.second == UINT64_MAX ? to.second : to.second + 1;
    } else if (kind != "absoluteAnchor") {
      continue;
    }
    uint32_t blip = kNoNode;
    // A blip inside a graphicFrame does not make the anchor a picture, so a chart frame with an
    // image in it is still read as a chart.
    for (uint32_t n = a; n < doc.nodes[a].subtree_end; ++n)
      if (is_element(doc, n, "blip") && !inside_graphic_frame(doc, n)) {
        blip = n;
        break;
      }
    if (blip != kNoNode) {
      const detail::XmlAttrValue* embed = any_attr(doc, blip, "embed");
      if (!embed) continue;
      // The alternative text comes from the nearest enclosing pic; without one it stays unset and
      // the picture is still kept.
      for (int64_t p = doc.nodes[blip].parent; p >= 0; p = doc.nodes[static_cast<std::size_t>(p)].parent) {
        auto up = static_cast<uint32_t>(p);
        if (!is_element(doc, up, "pic")) continue;
        entry.alt_text = drawing_alt_text(doc, first_child(doc, first_child(doc, up, "nvPicPr"), "cNvPr"));
        break;
      }
      entry.rel_id = *embed;
      entry.is_chart = false;
    } else {
      uint32_t chart = first_in_subtree(doc, a, "chart");
      const detail::XmlAttrValue* id = chart == kNoNode ? nullptr : any_attr(doc, chart, "id");
      if (!id) continue;
      entry.rel_id = *id;
      entry.is_chart = true;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace vellith

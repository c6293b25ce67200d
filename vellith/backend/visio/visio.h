// Visio drawings (VSDX packages) as text: per foreground page a heading, the shape texts in
// reading order and a From/To/Label table of the glued connectors.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vellith/backend/registry.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {

ReaderOutcome visio_convert(const ConvertSource& source);
ReaderOutcome route_visio(ReaderContext& c);

namespace visio {

struct VisioShape {
  std::optional<std::pair<double, double>> begin, end;
  std::string id;
  std::string text;
  std::vector<VisioShape> children;
  double top = 0, left = 0, width = 0, height = 0;
  bool one_d = false;
};

// A page reads at most this many shapes (its own and its groups' together); the layout's
// containment tests compare every shape with every other.
inline constexpr size_t kMaxShapesPerPage = 5'000;

std::string normalize_shape_text(std::string_view text);
std::string collapse_shape_whitespace(std::string_view text);
void sort_reading_order(std::vector<VisioShape>& shapes);

// The page's nodes: heading, shape texts and the connection table; false when it yields none.
bool layout_page(const std::string& name, std::vector<VisioShape> shapes, const detail::XmlDocument& page,
                 std::vector<DocNode>& out);

}  // namespace visio
}  // namespace vellith

#include "vellith/backend/ooxml/drawing_theme.h"

#include <charconv>
#include <cmath>
#include <optional>

#include "vellith/detail/xml_tree.h"

namespace vellith {

namespace {

using detail::XmlDocument;
using detail::XmlNodeKind;

bool element_named(const XmlDocument& d, uint32_t i, std::string_view local) {
  return d.nodes[i].kind == XmlNodeKind::element && d.nodes[i].local == local;
}

std::optional<uint32_t> first_named(const XmlDocument& d, uint32_t from, uint32_t to, std::string_view local) {
  for (uint32_t i = from; i < to; ++i)
    if (element_named(d, i, local)) return i;
  return std::nullopt;
}

const detail::XmlAttrValue* attribute(const XmlDocument& d, uint32_t i, std::string_view local) {
  for (const auto& a : d.nodes[i].attrs)
    if (a.local == local) return &a.value;
  return nullptr;
}

// A decimal floating-point number and nothing else: digits, one sign, a point and an exponent;
// infinities, NaNs and hexadecimal forms are refused, and the locale plays no part.
std::optional<double> parse_float(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace

DrawingTheme read_drawing_theme(std::string_view theme_xml) {
  DrawingTheme theme;
  auto parsed = detail::parse_xml_document(theme_xml);
  if (!parsed) return theme;
  const XmlDocument& d = *parsed;
  auto all = static_cast<uint32_t>(d.nodes.size());
  if (auto scheme = first_named(d, 0, all, "clrScheme")) {
    for (uint32_t c = *scheme + 1; c < d.nodes[*scheme].subtree_end; c = d.nodes[c].subtree_end) {
      if (d.nodes[c].kind != XmlNodeKind::element) continue;
      for (uint32_t k = c + 1; k < d.nodes[c].subtree_end; ++k) {
        const detail::XmlAttrValue* value = nullptr;
        if (element_named(d, k, "sysClr")) value = attribute(d, k, "lastClr");
        if (element_named(d, k, "srgbClr")) value = attribute(d, k, "val");
        if (value) {
          theme.scheme_colours[d.nodes[c].local] = *value;
          break;
        }
      }
    }
  }
  if (auto lines = first_named(d, 0, all, "lnStyleLst")) {
    for (uint32_t c = *lines + 1; c < d.nodes[*lines].subtree_end; c = d.nodes[c].subtree_end) {
      if (!element_named(d, c, "ln")) continue;
      const detail::XmlAttrValue* w = attribute(d, c, "w");
      std::optional<double> width = w ? parse_float(*w) : std::nullopt;
      theme.line_widths.push_back(width.value_or(9525.0));
    }
  }
  return theme;
}

DrawingTheme apply_document_font_size(DrawingTheme theme, std::string_view styles_xml) {
  if (styles_xml.empty()) return theme;
  auto parsed = detail::parse_xml_document(styles_xml);
  if (!parsed) return theme;
  const XmlDocument& d = *parsed;
  auto defaults = first_named(d, 0, static_cast<uint32_t>(d.nodes.size()), "docDefaults");
  if (!defaults) return theme;
  auto sz = first_named(d, *defaults + 1, d.nodes[*defaults].subtree_end, "sz");
  if (!sz) return theme;
  const detail::XmlAttrValue* val = attribute(d, *sz, "val");
  if (!val) return theme;
  std::optional<double> v = parse_float(*val);
  if (v && !std::isnan(*v) && *v > 0) theme.default_font_size = *v / 2.0;
  return theme;
}

}  // namespace vellith

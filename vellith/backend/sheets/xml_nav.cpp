/*
 * Looks up elements, text and attributes in an XML tree kept as one flat array in document order,
 * where a node's descendants fill the indices after it up to its subtree_end. The lookups test the
 * index first and answer kNoNode or an empty result, so one that found nothing can be passed
 * straight into the next.
 */
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith::sheets {

uint32_t first_child(const XmlDocument& d, uint32_t n, std::string_view local) {
  if (n >= d.nodes.size()) return kNoNode;
  uint32_t end = d.nodes[n].subtree_end;
  // Jumping to subtree_end steps over a child's own descendants: a child at 5 whose subtree_end is
  // 9 is followed by index 9.
  for (uint32_t c = n + 1; c < end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].kind == XmlNodeKind::element && d.nodes[c].local == local) return c;
  return kNoNode;
}

uint32_t first_descendant(const XmlDocument& d, uint32_t n, std::string_view local) {
  if (n >= d.nodes.size()) return kNoNode;
  uint32_t end = d.nodes[n].subtree_end;
  for (uint32_t c = n + 1; c < end; ++c)
    if (d.nodes[c].kind == XmlNodeKind::element && d.nodes[c].local == local) return c;
  return kNoNode;
}

uint32_t first_in_subtree(const XmlDocument& d, uint32_t n, std::string_view local) {
  if (is_element(d, n, local)) return n;
  return first_descendant(d, n, local);
}

std::optional<std::string_view> node_text(const XmlDocument& d, uint32_t n) {
  if (n >= d.nodes.size()) return std::nullopt;
  uint32_t c = n + 1;
  if (c >= d.nodes[n].subtree_end || d.nodes[c].kind != XmlNodeKind::text) return std::nullopt;
  return std::string_view(d.nodes[c].text);
}

const detail::XmlAttrValue* plain_attr(const XmlDocument& d, uint32_t n, std::string_view local) {
  if (n >= d.nodes.size()) return nullptr;
  for (const auto& a : d.nodes[n].attrs)
    if (a.ns.empty() && a.local == local) return &a.value;
  return nullptr;
}

const detail::XmlAttrValue* any_attr(const XmlDocument& d, uint32_t n, std::string_view local) {
  if (n >= d.nodes.size()) return nullptr;
  for (const auto& a : d.nodes[n].attrs)
    if (a.local == local) return &a.value;
  return nullptr;
}

std::optional<uint64_t> parse_strict_u64(std::string_view t) {
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : t) {
    if (ch < '0' || ch > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(ch - '0');
    // Tested before multiplying, as the product could wrap. UINT64_MAX ends in 5, so when v is
    // UINT64_MAX / 10 a digit of 5 still fits and 6 is refused.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

}  // namespace vellith::sheets

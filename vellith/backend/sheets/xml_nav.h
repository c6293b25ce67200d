// Walking an element arena by local name, as the workbook and chart parts are read: prefixes
// and namespaces are never compared, and an element's text is its first child when that child
// is text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellith/detail/xml_tree.h"

namespace vellith::sheets {

using detail::XmlDocument;
using detail::XmlNode;
using detail::XmlNodeKind;

inline constexpr uint32_t kNoNode = UINT32_MAX;

inline bool is_element(const XmlDocument& d, uint32_t n, std::string_view local) {
  return n < d.nodes.size() && d.nodes[n].kind == XmlNodeKind::element && d.nodes[n].local == local;
}

// First child element named `local`; kNoNode when there is none.
uint32_t first_child(const XmlDocument& d, uint32_t n, std::string_view local);
// First element named `local` strictly below `n`, in document order.
uint32_t first_descendant(const XmlDocument& d, uint32_t n, std::string_view local);
// The same, `n` itself included.
uint32_t first_in_subtree(const XmlDocument& d, uint32_t n, std::string_view local);
// The text of the first child node when that node is text.
std::optional<std::string_view> node_text(const XmlDocument& d, uint32_t n);
// First attribute with that local name and no namespace.
const detail::XmlAttrValue* plain_attr(const XmlDocument& d, uint32_t n, std::string_view local);
// First attribute with that local name, whatever its namespace.
const detail::XmlAttrValue* any_attr(const XmlDocument& d, uint32_t n, std::string_view local);

// Digits with one optional leading "+", fitting 64 bits; nothing else (no spaces, no "-").
std::optional<uint64_t> parse_strict_u64(std::string_view text);

}  // namespace vellith::sheets

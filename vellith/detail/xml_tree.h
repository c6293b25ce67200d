// A small element tree over expat (which never loads external entities), enough for reading
// metadata parts: names split into namespace and local name, attributes, and the text of an
// element's first child when that child is text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::detail {

struct XmlAttr {
  std::string ns, local, value;
};

struct XmlElement {
  std::string ns, local;
  std::vector<XmlAttr> attrs;
  std::optional<std::string> first_text;  // first child's text when the first child is text
  int64_t parent = -1;
  uint32_t depth = 0;  // 0 for the document element
  std::vector<uint32_t> children;

  const XmlAttr* attr(std::string_view local_name) const;
  const XmlAttr* attr(std::string_view ns_uri, std::string_view local_name) const;
};

// Elements in document order; none when the text is not well-formed.
std::optional<std::vector<XmlElement>> parse_xml_tree(std::string_view text);

// First child's text trimmed of Unicode white space; empty when there is none.
std::string element_text(const XmlElement& e);

}  // namespace vellith::detail

// Element trees over expat (which never loads external entities).
//
// `parse_xml_tree` is the small form for metadata parts: names split into namespace and local
// name, attributes, and the text of an element's first child when that child is text.
//
// `XmlDocument` is the arena the package readers share: every node (element, text, comment,
// processing instruction) in document order, a node's subtree a contiguous range of indices,
// namespace URIs and the declarations of each element, attributes by local name, and the byte
// range of every node in the source text. A document type declaration fails the parse, so no
// entity is ever declared, let alone expanded.
#pragma once
#include <cstdint>
#include <expected>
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

enum class XmlNodeKind : uint8_t { element, text, comment, processing_instruction };

struct XmlNsDecl {
  std::string prefix;  // empty for the default namespace
  std::string uri;     // empty when the default namespace is undeclared
};

struct XmlNode {
  XmlNodeKind kind = XmlNodeKind::element;
  std::string ns, local;            // elements
  std::vector<XmlAttr> attrs;       // elements
  std::vector<XmlNsDecl> ns_decls;  // declared on this element, in document order
  std::string text;                 // text nodes: the decoded characters; comments: the body
  int64_t parent = -1;
  uint32_t subtree_end = 0;     // one past the last node of this node's subtree
  uint64_t begin = 0, end = 0;  // byte range in the source: "<" of the start tag to the end of the element
  uint64_t content_begin = 0;   // elements: just after the start tag (equals `end` for <a/>)

  const XmlAttr* attr(std::string_view local_name) const;
  const XmlAttr* attr(std::string_view ns_uri, std::string_view local_name) const;
  bool is(std::string_view ns_uri, std::string_view local_name) const {
    return kind == XmlNodeKind::element && local == local_name && ns == ns_uri;
  }
};

class XmlDocument {
 public:
  std::vector<XmlNode> nodes;  // document order; nodes[0] is the document element

  // Direct children of a node, in order.
  std::vector<uint32_t> children(uint32_t node) const;
  std::vector<uint32_t> child_elements(uint32_t node) const;
  // The URI a prefix stands for in the scope of an element (empty prefix: the default namespace).
  std::optional<std::string_view> lookup_prefix(uint32_t element, std::string_view prefix) const;
  // Namespaces in scope: the element's own declarations first, then its ancestors', nearest
  // first; a prefix appears once, as its nearest declaration binds it.
  std::vector<XmlNsDecl> namespaces_in_scope(uint32_t element) const;
};

// None when the text is not well-formed or holds a document type declaration.
std::optional<XmlDocument> parse_xml_document(std::string_view text);
// The same with the parser's message on failure. With `allow_external_doctype` a document type
// declaration is passed over (an external DTD is never loaded); an entity declared in its
// internal subset ends the parse, so no entity is ever expanded. With
// `resolve_undeclared_entities` a reference to an entity that only the unread DTD could declare
// (`&nbsp;` in a file naming its DTD) takes its character from the HTML table of named
// references, and stays as literal text ("&name;") when the table lacks it.
std::expected<XmlDocument, std::string> parse_xml_document_checked(std::string_view text, bool allow_external_doctype,
                                                                   bool resolve_undeclared_entities = false);
// The same with any document type declaration read: entities of an internal subset expand (never
// external ones), and nested expansions stop at expat's amplification limit.
std::expected<XmlDocument, std::string> parse_xml_document_with_dtd(std::string_view text);

// The parser's own account of why a text does not parse as a document (its message with line and
// column, or that a document type declaration stands in it), for the readers' error texts.
std::string xml_error_text(std::string_view text);

// Element navigation of a document tree by local name, in any namespace. An index outside the
// tree answers false or nothing. In a namespace of their own, so readers that keep other forms of
// these names (sentinel indexes in place of an optional) are not met by argument lookup.
namespace xml {
bool is_element(const XmlDocument& d, uint32_t i, std::string_view local);
std::optional<uint32_t> first_child(const XmlDocument& d, uint32_t node, std::string_view local);
std::vector<uint32_t> children_named(const XmlDocument& d, uint32_t node, std::string_view local);
// First element of that name strictly inside the node's subtree, in document order.
std::optional<uint32_t> first_descendant(const XmlDocument& d, uint32_t node, std::string_view local);
}  // namespace xml

}  // namespace vellith::detail

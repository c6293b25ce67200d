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
//
// A node is small: its names refer to strings interned once per document, its attributes and
// their values lie in blocks the document owns, and its text (or an element's empty text) is a
// reference too. The references stay valid while any copy of the document lives, since copies
// share that storage.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellith::detail {

// An attribute of the small form, owning its names.
struct XmlElementAttr {
  std::string ns, local, value;
};

struct XmlElement {
  std::string ns, local;
  std::vector<XmlElementAttr> attrs;
  std::optional<std::string> first_text;  // first child's text when the first child is text
  int64_t parent = -1;
  uint32_t depth = 0;  // 0 for the document element
  std::vector<uint32_t> children;

  const XmlElementAttr* attr(std::string_view local_name) const;
  const XmlElementAttr* attr(std::string_view ns_uri, std::string_view local_name) const;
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

// The string of a node without a name, a namespace or text.
const std::string& xml_empty_string();

// An attribute value: a view of characters the document holds, followed by a NUL so `c_str`
// works, and read as a std::string wherever one is wanted. Readers hold a `const XmlAttrValue*`
// for "this attribute's value, if present".
class XmlAttrValue : public std::string_view {
 public:
  XmlAttrValue() = default;
  explicit XmlAttrValue(std::string_view chars) : std::string_view(chars) {}
  const char* c_str() const { return data(); }
  operator std::string() const { return std::string(data(), size()); }
};

// An attribute of a document tree: its names are the document's interned strings and its value
// lies in the document's character blocks.
struct XmlAttr {
  const std::string& ns;
  const std::string& local;
  XmlAttrValue value;
};

// A node's attributes, in document order, held by the document.
class XmlAttrList {
 public:
  XmlAttrList() = default;
  XmlAttrList(const XmlAttr* first, uint32_t count) : first_(first), count_(count) {}
  const XmlAttr* begin() const { return first_; }
  const XmlAttr* end() const { return first_ + count_; }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const XmlAttr& operator[](size_t i) const { return first_[i]; }

 private:
  const XmlAttr* first_ = nullptr;
  uint32_t count_ = 0;
};

// 64 bytes: a part of a million path commands is two million of these. Byte offsets are 32-bit
// since a text of 4 GiB or more is refused, and the few elements that declare namespaces keep
// their declarations in the document (`XmlDocument::ns_decls`).
struct XmlNode {
  XmlNodeKind kind = XmlNodeKind::element;
  // Free for a reader to classify the elements of its own copy by (a code per local name, say,
  // so its walk switches on a byte instead of comparing names); 0 until a reader sets it.
  uint8_t tag = 0;
  uint32_t subtree_end = 0;                       // one past the last node of this node's subtree
  const std::string& ns = xml_empty_string();     // elements
  const std::string& local = xml_empty_string();  // elements
  XmlAttrList attrs;                              // elements
  // Text nodes: the decoded characters; comments: the body; processing instructions: target,
  // a space and the data; elements: empty.
  const std::string& text = xml_empty_string();
  int32_t parent = -1;
  uint32_t begin = 0, end = 0;  // byte range in the source: "<" of the start tag to the end of the element
  uint32_t content_begin = 0;   // elements: just after the start tag (equals `end` for <a/>)

  XmlNode() = default;
  XmlNode(XmlNodeKind k, const std::string& node_ns, const std::string& node_local, const std::string& node_text)
      : kind(k), ns(node_ns), local(node_local), text(node_text) {}

  const XmlAttr* attr(std::string_view local_name) const;
  const XmlAttr* attr(std::string_view ns_uri, std::string_view local_name) const;
  bool is(std::string_view ns_uri, std::string_view local_name) const {
    return kind == XmlNodeKind::element && local == local_name && ns == ns_uri;
  }

  static const std::vector<XmlNsDecl>& no_ns_decls();
};

// The strings and attribute blocks the nodes of a document refer to.
struct XmlStorage;

class XmlDocument {
 public:
  std::vector<XmlNode> nodes;                 // document order; nodes[0] is the document element
  std::shared_ptr<const XmlStorage> storage;  // what the nodes refer to, shared by copies

  XmlDocument() = default;
  XmlDocument(const XmlDocument&) = default;
  XmlDocument(XmlDocument&&) noexcept = default;
  // Nodes hold references, so a document is replaced whole rather than node by node.
  XmlDocument& operator=(const XmlDocument& o) {
    XmlDocument copy(o);
    nodes.swap(copy.nodes);
    storage.swap(copy.storage);
    return *this;
  }
  XmlDocument& operator=(XmlDocument&& o) noexcept {
    nodes.swap(o.nodes);
    storage.swap(o.storage);
    return *this;
  }

  // The namespaces declared on an element, in document order; none for any other node.
  const std::vector<XmlNsDecl>& ns_decls(uint32_t node) const;
  // Direct children of a node, in order.
  std::vector<uint32_t> children(uint32_t node) const;
  std::vector<uint32_t> child_elements(uint32_t node) const;
  // The URI a prefix stands for in the scope of an element (empty prefix: the default namespace).
  std::optional<std::string_view> lookup_prefix(uint32_t element, std::string_view prefix) const;
  // Namespaces in scope: the element's own declarations first, then its ancestors', nearest
  // first; a prefix appears once, as its nearest declaration binds it.
  std::vector<XmlNsDecl> namespaces_in_scope(uint32_t element) const;
};

// None when the text is not well-formed, holds a document type declaration or is 4 GiB or more.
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

// The parses above read a text in the plain form most package parts keep to (UTF-8, ASCII
// names; no document type declaration, comment, processing instruction or CDATA section) with a
// scan of their own, and hand anything else to expat. These two take one way each, so the scan can be checked against
// expat: the scan alone (none where the text leaves the plain form), and expat alone (parse_xml_document_checked
// without a document type declaration).
std::optional<XmlDocument> parse_plain_xml_document(std::string_view text);
std::expected<XmlDocument, std::string> parse_xml_document_by_expat(std::string_view text);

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

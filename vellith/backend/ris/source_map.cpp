// Where every RIS item came from: element records (path, id, class, attributes, own inline text
// with the spans of its inline children, the items made) and tag records, linked from the tree.
#include <map>

#include "vellith-core/inline.h"
#include "vellith/backend/ris/ris.h"

namespace vellith::ris {

using detail::XmlNodeKind;

namespace {

// Walks the XML elements from the root and describes each with an element record, a tag record or
// nothing. ris_read_document first turns `origin` around, from tree node to element into element
// to tree nodes, because record_element needs to know what each element made. Context is shared by
// the whole walk, while Inherited is handed down the branches. Adapter presents the XML nodes to
// the shared inline text builder. Tree nodes get their record index last, when all records exist.
struct Adapter {
  const XmlDocument& x;
  using Node = uint32_t;
  std::vector<Node> children(Node n) const { return x.children(n); }
  MarkupKind kind(Node n) const {
    switch (x.nodes[n].kind) {
      case XmlNodeKind::text: return MarkupKind::Text;
      case XmlNodeKind::element: return MarkupKind::Element;
      default: return MarkupKind::Other;
    }
  }
  std::string_view name(Node n) const { return x.nodes[n].local; }
  std::string text(Node n) const { return x.nodes[n].text; }
  Attributes attributes(Node n) const {
    Attributes a;
    for (const auto& at : x.nodes[n].attrs) a.emplace_back(at.local, at.value);
    return a;
  }
};

// Passed by value, so what an element sets reaches its descendants but never its siblings.
struct Inherited {
  bool hidden = false;
  bool in_table = false;
  NodeIndex table_node = 0;
  bool in_cell = false;
  NodeIndex cell_table_node = 0;
  bool under_items = false;
  uint64_t items_record = 0;
};

struct Context {
  const XmlDocument& x;
  const std::vector<std::optional<Node>>& origin;
  const ItemTree& tree;
  std::map<Node, std::vector<NodeIndex>> element_nodes;
  std::map<Node, uint64_t> record_of;
  std::vector<MarkupElementRecord> elements;
  std::vector<MarkupTagRecord> tags;
};

// Picks the outermost nodes an element made. A paragraph with three runs makes an inline group and
// three texts, and only the group counts. The second bullet of a list counts with its list item,
// since the list group above came from the first bullet's element.
bool is_top_node(const Context& c, NodeIndex i, Node element) {
  auto parent = c.tree.nodes[i].parent;
  if (!parent) return true;
  if (*parent >= c.origin.size() || !c.origin[*parent]) return true;
  return *c.origin[*parent] != element;
}

void record_element(Context& c, Node e, uint64_t n, const std::string& parent_path, Inherited in) {
  const auto& node = c.x.nodes[e];
  const std::string& name = node.local;
  // The root stands without an index; below it the number counts siblings of the same name from 1,
  // as in "risdok/nutzdaten[1]/abschnitt[2]".
  std::string path = parent_path.empty() ? name : parent_path + "/" + name + "[" + std::to_string(n) + "]";
  in.hidden = in.hidden || name == "abstand" || name == "layoutdaten" || name == "metadaten";
  std::vector<NodeIndex> own;
  if (auto it = c.element_nodes.find(e); it != c.element_nodes.end())
    for (NodeIndex i : it->second)
      if (is_top_node(c, i, e)) own.push_back(i);
  // A nested table that made no item of its own keeps the outer table's node, so its cells point
  // to the outer table.
  if (name == "table")
    for (NodeIndex i : own)
      if (std::holds_alternative<item::Table>(c.tree.nodes[i].item)) {
        in.in_table = true;
        in.table_node = i;
        break;
      }
  if (name == "td" || name == "th") {
    in.in_cell = in.in_table;
    in.cell_table_node = in.table_node;
  }
  Adapter ad{c.x};
  InlineTextBuilder b;
  tree_from_xml_markup(
      ad, e, path, [&](uint32_t k) { return c.element_nodes.contains(k); }, b);
  auto [text, spans] = trim_trailing_space(std::move(b));
  Attributes attrs = normalise_attributes(ad.attributes(e));
  std::optional<std::string> id, cls;
  if (const auto* a = node.attr("id")) id = a->value;
  if (const auto* a = node.attr("class")) cls = a->value;
  auto element_record = [&](RisSourceRole role, uint64_t target) {
    MarkupElementRecord r;
    r.kind = static_cast<uint64_t>(role);
    r.target = target;
    r.name = name;
    r.attributes = attrs;
    r.path = path;
    r.extra_text = text;
    r.spans = spans;
    r.nodes = own;
    r.id = id;
    r.class_ = cls;
    // The size before the push is the index the new record will have.
    c.record_of[e] = c.elements.size();
    c.elements.push_back(std::move(r));
    return c.elements.size() - 1;
  };
  // The order decides the role: made items come first, then hidden, table cell, empty, within
  // items and plain text. An inline element that made no items gets no element record, only a tag
  // record if it has attributes.
  if (!own.empty()) {
    in.items_record = element_record(RisSourceRole::items, 0);
    in.under_items = true;
  } else if (!is_inline_markup_element(name) &&
             (!text.empty() || name == "td" || name == "th" || name == "ueberschrift" || name == "absatz")) {
    if (in.hidden)
      element_record(RisSourceRole::hidden, 0);
    else if (in.in_cell)
      element_record(RisSourceRole::table_cell, in.cell_table_node);
    else if (text.empty())
      element_record(RisSourceRole::empty, 0);
    else if (in.under_items)
      element_record(RisSourceRole::within_items, in.items_record);
    else
      element_record(RisSourceRole::text, 0);
  } else if (!node.attrs.empty()) {
    c.tags.push_back(MarkupTagRecord{name, attrs, path, id, cls});
  }
  std::map<std::string, uint64_t> counts;
  for (Node k : c.x.child_elements(e)) record_element(c, k, ++counts[c.x.nodes[k].local], path, in);
}

}  // namespace

void ris_read_document(const XmlDocument& x, const std::vector<std::optional<Node>>& origin, ItemTree& tree) {
  Context c{x, origin, tree, {}, {}, {}, {}};
  for (NodeIndex i = 0; i < origin.size(); ++i)
    if (origin[i]) c.element_nodes[*origin[i]].push_back(i);
  record_element(c, 0, 1, "", {});
  // Elements are linked through `record_of`, and a node without an origin is left as it is.
  for (NodeIndex i = 0; i < origin.size() && i < tree.nodes.size(); ++i)
    if (origin[i])
      if (auto it = c.record_of.find(*origin[i]); it != c.record_of.end()) tree.nodes[i].element = it->second;
  tree.elements = std::move(c.elements);
  tree.tags = std::move(c.tags);
}

}  // namespace vellith::ris

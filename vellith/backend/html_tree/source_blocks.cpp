#include "vellith/backend/html_tree/source_blocks.h"

#include <algorithm>
#include <string>
#include <vector>

#include "vellith-core/inline.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/state.h"

namespace vellith::html {

namespace {

bool is_inline_name(std::string_view n) {
  static constexpr std::string_view names[] = {"a",   "abbr", "b",     "bdi",  "bdo",    "br",  "cite",  "code", "data",
                                               "del", "dfn",  "em",    "i",    "ins",    "kbd", "label", "mark", "q",
                                               "s",   "samp", "small", "span", "strong", "sub", "sup",   "u",    "var"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

bool is_paragraph_like(std::string_view n) {
  static constexpr std::string_view names[] = {"p",  "h1",         "h2",      "h3",      "h4",     "h5",
                                               "h6", "pre",        "li",      "dt",      "dd",     "td",
                                               "th", "figcaption", "caption", "address", "summary"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

struct DomAdapter {
  using Node = std::uint32_t;
  const Dom& dom;
  const std::vector<Node>& children(Node n) const { return dom[n].children; }
  MarkupKind kind(Node n) const {
    switch (dom[n].kind) {
      case NodeKind::Text: return MarkupKind::Text;
      case NodeKind::Element: return MarkupKind::Element;
      default: return MarkupKind::Other;
    }
  }
  std::string_view name(Node n) const { return dom[n].name; }
  const std::string& text(Node n) const { return dom[n].text; }
  Attributes attributes(Node n) const {
    Attributes a;
    for (const auto& at : dom[n].attrs) a.emplace_back(at.name, at.value);
    return a;
  }
};

struct Context {
  std::optional<NodeIndex> table;
  std::optional<NodeIndex> plain_cell;
  std::optional<std::uint64_t> block;
  std::string path;
  bool hidden = false;
};

struct Builder {
  const Dom& dom;
  ItemTree& tree;
  const std::map<NodeIndex, std::uint32_t>& node_sources;
  std::map<std::uint32_t, std::vector<NodeIndex>> items_by_element;
  std::map<std::uint32_t, std::uint64_t> block_of;

  std::vector<NodeIndex> top_items(std::uint32_t e) const {
    std::vector<NodeIndex> out;
    auto it = items_by_element.find(e);
    if (it == items_by_element.end()) return out;
    for (NodeIndex i : it->second) {
      auto parent = tree.nodes[i].parent;
      if (!parent) {
        out.push_back(i);
        continue;
      }
      auto ps = node_sources.find(*parent);
      if (ps == node_sources.end() || ps->second != e) out.push_back(i);
    }
    return out;
  }

  void visit(std::uint32_t e, std::uint64_t position, const Context& parent) {
    const Node& n = dom[e];
    std::string path = parent.path.empty() ? n.name : parent.path + "/" + n.name + "[" + std::to_string(position) + "]";
    bool hidden =
        parent.hidden || n.name == "script" || n.name == "noscript" || n.name == "style" || is_hidden_element(dom, e);
    std::vector<NodeIndex> items = top_items(e);
    std::optional<NodeIndex> table = parent.table;
    if (n.name == "table")
      for (NodeIndex i : items)
        if (std::holds_alternative<item::Table>(tree.nodes[i].item)) {
          table = i;
          break;
        }
    std::optional<NodeIndex> plain_cell = parent.plain_cell;
    if ((n.name == "td" || n.name == "th") && !cell_is_rich(dom, e)) plain_cell = parent.table;

    DomAdapter ad{dom};
    InlineTextBuilder b;
    tree_from_markup(
        ad, e, path, [&](std::uint32_t k) { return items_by_element.contains(k); }, b);
    auto [text, spans] = trim_trailing_space(std::move(b));

    std::optional<std::uint64_t> reason;
    std::uint64_t target = 0;
    bool block = false;
    if (!items.empty()) {
      block = true;
      reason = kReasonProducedItems;
    } else if (!is_inline_name(n.name) && (!text.empty() || is_paragraph_like(n.name))) {
      block = true;
      if (hidden) {
        reason = kReasonHidden;
      } else if (plain_cell) {
        reason = kReasonPlainCell;
        target = *plain_cell;
      } else if (!text.empty() && parent.block) {
        reason = kReasonInsideBlock;
        target = *parent.block;
      } else if (!text.empty()) {
        reason = kReasonLoose;
      } else {
        reason = kReasonEmpty;
      }
    }
    Attributes attrs = normalise_attributes(DomAdapter{dom}.attributes(e));
    const std::string* id = n.attr("id");
    const std::string* cls = n.attr("class");
    std::optional<std::uint64_t> my_block;
    if (block) {
      my_block = tree.elements.size();
      block_of[e] = *my_block;
      MarkupElementRecord rec;
      rec.kind = *reason;
      rec.target = target;
      rec.name = n.name;
      rec.attributes = std::move(attrs);
      rec.path = path;
      rec.extra_text = std::move(text);
      rec.nodes = std::move(items);
      rec.spans = std::move(spans);
      if (id) rec.id = *id;
      if (cls) rec.class_ = *cls;
      tree.elements.push_back(std::move(rec));
    } else if (id || cls) {
      MarkupTagRecord tag;
      tag.name = n.name;
      tag.attributes = std::move(attrs);
      tag.path = path;
      if (id) tag.id = *id;
      if (cls) tag.class_ = *cls;
      tree.tags.push_back(std::move(tag));
    }
    Context child{table, plain_cell, my_block && !tree.elements[*my_block].nodes.empty() ? my_block : parent.block,
                  path, hidden};
    std::map<std::string_view, std::uint64_t> counts;
    for (std::uint32_t c : n.children)
      if (dom[c].is_element()) visit(c, ++counts[dom[c].name], child);
  }
};

}  // namespace

void build_source_blocks(const Dom& dom, ItemTree& tree, const std::map<NodeIndex, std::uint32_t>& node_sources) {
  Builder b{dom, tree, node_sources, {}, {}};
  for (const auto& [item, element] : node_sources) b.items_by_element[element].push_back(item);
  std::uint32_t root = dom.root();
  if (!dom[root].is_element()) return;
  b.visit(root, 1, Context{});
  for (const auto& [item, element] : node_sources) {
    auto it = b.block_of.find(element);
    if (it != b.block_of.end()) tree.nodes[item].element = it->second;
  }
}

}  // namespace vellith::html

/*
 * Ties every item that has a known producer to the page element behind it and records text that
 * produced no item, with the reason. The builder first sorts items by element, then visits
 * elements from the root down, parents before children, adding element records and tags to the
 * tree. What children need to know of their ancestors travels down in a context. Only after that
 * visit are the record numbers written back onto the items. The item tree and its sources must
 * therefore be complete before this runs, because both are read by index.
 */
#include "vellith/backend/html_tree/source_blocks.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/unicode_space.h"
#include "vellith-core/inline.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/state.h"

namespace vellith::html {

namespace {

// These elements get a block even without text: an empty p is recorded as empty, while an empty
// div leaves no block.
bool is_paragraph_like(std::string_view n) {
  static constexpr std::string_view names[] = {"p",  "h1",         "h2",      "h3",      "h4",     "h5",
                                               "h6", "pre",        "li",      "dt",      "dd",     "td",
                                               "th", "figcaption", "caption", "address", "summary"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

// Gives tree_from_markup its view of the page. It holds only a reference, and its names, texts and
// child spans point into the DOM, which must outlive them.
struct DomAdapter {
  using Node = std::uint32_t;
  const Dom& dom;
  std::span<const Node> children(Node n) const { return dom[n].children; }
  MarkupKind kind(Node n) const {
    switch (dom[n].kind) {
      case NodeKind::Text: return MarkupKind::Text;
      case NodeKind::Element: return MarkupKind::Element;
      default: return MarkupKind::Other;
    }
  }
  std::string_view name(Node n) const { return dom[n].name; }
  std::string_view text(Node n) const { return dom[n].text; }
  Attributes attributes(Node n) const {
    Attributes a;
    a.reserve(dom[n].attrs.size());
    for (const auto& at : dom[n].attrs) a.emplace_back(at.name, at.value);
    return a;
  }
};

// Whether the inline walk below `e` can find anything: a text child with more than white space
// (which alone the walk folds away to nothing), or a child that is an inline element (a line
// break among them). Without one it adds no text and no span.
bool has_inline_content(const Dom& dom, std::uint32_t e) {
  for (std::uint32_t c : dom[e].children) {
    const Node& k = dom[c];
    if (k.kind == NodeKind::Text ? base::has_non_space(k.text) : k.is_element() && is_html_inline_element(k.name))
      return true;
  }
  return false;
}

// What an element hands down to its children. Each visit builds a new one, so siblings never see
// each other's changes.
struct Context {
  // The item of the nearest table above that produced one.
  std::optional<NodeIndex> table;
  // Set below a cell that is not rich: the table item that holds the cell's text.
  std::optional<NodeIndex> plain_cell;
  // The nearest enclosing block that produced items, as an index into tree.elements; blocks
  // without items are passed over.
  std::optional<std::uint64_t> block;
  std::string path;
  bool hidden = false;
};

// Position of each child element among its same-named siblings. Most elements have children
// of a few names only: those are counted in place, the rest in a map.
class SiblingCounts {
 public:
  // Returns positions from 1: p, div, p gives 1, 1, 2. A name stays where it was first counted, in
  // an array slot or, once all eight are taken, in the map, so its count is never split.
  std::uint64_t next(std::string_view name) {
    for (std::size_t i = 0; i < used_; ++i)
      if (small_[i].first == name) return ++small_[i].second;
    if (used_ < small_.size()) {
      small_[used_++] = {name, 1};
      return 1;
    }
    return ++rest_[name];
  }

 private:
  std::array<std::pair<std::string_view, std::uint64_t>, 8> small_{};
  std::size_t used_ = 0;
  std::map<std::string_view, std::uint64_t> rest_;
};

constexpr std::uint64_t kNoBlock = UINT64_MAX;

struct Builder {
  const Dom& dom;
  ItemTree& tree;
  const NodeSources& node_sources;
  // The items of element e are items[first_item[e] .. first_item[e + 1]), in item order.
  std::vector<std::uint32_t> first_item;
  std::vector<NodeIndex> items;
  std::vector<std::uint64_t> block_of;  // by element; kNoBlock when it has none

  Builder(const Dom& d, ItemTree& t, const NodeSources& sources)
      : dom(d), tree(t), node_sources(sources), first_item(d.nodes.size() + 1, 0), block_of(d.nodes.size(), kNoBlock) {
    // Counts go one slot to the right so that the running sum turns them into start positions.
    // Elements with 1, 0 and 2 items give 0, 1, 0, 2 and then 0, 1, 1, 3: the third element owns
    // items 1 and 2.
    node_sources.for_each([&](NodeIndex, std::uint32_t element) {
      if (element < dom.nodes.size()) ++first_item[element + 1];
    });
    for (std::size_t e = 1; e < first_item.size(); ++e) first_item[e] += first_item[e - 1];
    items.resize(first_item.back());
    // Write positions that move on as items are placed, so first_item itself stays unchanged. The
    // loop below must skip the same elements as the counting loop, or the ranges would not fit.
    std::vector<std::uint32_t> fill(first_item.begin(), first_item.end() - 1);
    node_sources.for_each([&](NodeIndex item, std::uint32_t element) {
      if (element < dom.nodes.size()) items[fill[element]++] = item;
    });
  }

  bool has_items(std::uint32_t e) const { return first_item[e + 1] > first_item[e]; }

  // Keeps the items of e whose parent item is absent or came from another element. For a paragraph
  // that made a group with three texts, only the group is returned.
  std::vector<NodeIndex> top_items(std::uint32_t e) const {
    std::vector<NodeIndex> out;
    for (std::uint32_t k = first_item[e]; k < first_item[e + 1]; ++k) {
      NodeIndex i = items[k];
      auto parent = tree.nodes[i].parent;
      if (!parent) {
        out.push_back(i);
        continue;
      }
      auto ps = node_sources.find(*parent);
      if (!ps || *ps != e) out.push_back(i);
    }
    return out;
  }

  static std::string child_path(const std::string& parent, std::string_view name, std::uint64_t position) {
    // An empty parent path marks the root, whose path is its bare name without a position.
    if (parent.empty()) return std::string(name);
    return detail::child_element_path(parent, name, position);
  }

  // Adds the record of e before those of its children, so records follow document order and a
  // block target always points to an earlier record.
  void visit(std::uint32_t e, std::uint64_t position, const Context& parent) {
    const Node& n = dom[e];
    std::vector<NodeIndex> produced = top_items(e);
    const bool leaf =
        std::none_of(n.children.begin(), n.children.end(), [&](std::uint32_t c) { return dom[c].is_element(); });
    const std::string_view* id = n.attr("id");
    const std::string_view* cls = n.attr("class");
    // An inline element without items, ids, classes or elements below leaves no trace.
    if (leaf && produced.empty() && !id && !cls && is_html_inline_element(n.name)) return;
    std::string path = child_path(parent.path, n.name, position);
    bool hidden =
        parent.hidden || n.name == "script" || n.name == "noscript" || n.name == "style" || is_hidden_element(dom, e);
    std::optional<NodeIndex> table = parent.table;
    if (n.name == "table")
      for (NodeIndex i : produced)
        if (std::holds_alternative<item::Table>(tree.nodes[i].item)) {
          table = i;
          break;
        }
    std::optional<NodeIndex> plain_cell = parent.plain_cell;
    // The text of such a cell lives in the table item, so blocks in and below the cell point
    // there.
    if ((n.name == "td" || n.name == "th") && !cell_is_rich(dom, e)) plain_cell = parent.table;

    DomAdapter ad{dom};
    InlineTextBuilder b;
    // An inline element that produced no item gets no block, so its text is not needed: the
    // block around it reads that text anyway.
    if ((!produced.empty() || !is_html_inline_element(n.name)) && has_inline_content(dom, e))
      tree_from_markup(
          ad, e, path, [&](std::uint32_t k) { return has_items(k); }, b);
    auto [text, spans] = trim_trailing_space(std::move(b));

    std::optional<std::uint64_t> reason;
    std::uint64_t target = 0;
    bool block = false;
    // Produced items come before every other reason, even for a hidden element.
    if (!produced.empty()) {
      block = true;
      reason = kReasonProducedItems;
    } else if (!is_html_inline_element(n.name) && (!text.empty() || is_paragraph_like(n.name))) {
      block = true;
      // The first case that fits decides. An empty p inside a block is recorded as empty with
      // target 0, since pointing to the enclosing block needs text.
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
    std::optional<std::uint64_t> my_block;
    if (block) {
      // Taken before the record is appended, so it is the index the record will get.
      my_block = tree.elements.size();
      block_of[e] = *my_block;
      MarkupElementRecord rec;
      rec.kind = *reason;
      rec.target = target;
      rec.name = n.name;
      rec.attributes = normalise_attributes(ad.attributes(e));
      // Only a leaf may give its path away; otherwise the children's context still needs it
      // further down.
      rec.path = leaf ? std::move(path) : path;
      rec.extra_text = std::move(text);
      rec.nodes = std::move(produced);
      rec.spans = std::move(spans);
      if (id) rec.id = *id;
      if (cls) rec.class_ = *cls;
      tree.elements.push_back(std::move(rec));
    } else if (id || cls) {
      MarkupTagRecord tag;
      tag.name = n.name;
      tag.attributes = normalise_attributes(ad.attributes(e));
      tag.path = leaf ? std::move(path) : path;
      if (id) tag.id = *id;
      if (cls) tag.class_ = *cls;
      tree.tags.push_back(std::move(tag));
    }
    if (leaf) return;
    // Asks the stored record because `produced` has been moved into it. A block without items
    // hands on the outer block.
    Context child{table, plain_cell, my_block && !tree.elements[*my_block].nodes.empty() ? my_block : parent.block,
                  std::move(path), hidden};
    // Counts every child element, also those that leave no record, so positions in paths match the
    // page.
    SiblingCounts counts;
    for (std::uint32_t c : n.children)
      if (dom[c].is_element()) visit(c, counts.next(dom[c].name), child);
  }
};

}  // namespace

void build_source_blocks(const Dom& dom, ItemTree& tree, const NodeSources& node_sources) {
  std::uint32_t root = dom.root();
  if (!dom[root].is_element()) return;
  Builder b(dom, tree, node_sources);
  b.visit(root, 1, Context{});
  // An item whose element got no block keeps its element field as it was.
  node_sources.for_each([&](NodeIndex item, std::uint32_t element) {
    if (element < b.block_of.size() && b.block_of[element] != kNoBlock) tree.nodes[item].element = b.block_of[element];
  });
}

}  // namespace vellith::html

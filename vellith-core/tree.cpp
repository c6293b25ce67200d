// Item tree building operations. Every index an operation follows is checked against the
// arena; a bad one is a reader bug and ends the conversion through TreeIndexError.
#include <algorithm>
#include <string>

#include "base/utf8.h"
#include "vellith-core/document.h"

namespace vellith {
namespace {

// Throws instead of returning a result, so callers run it before they change anything at that
// index.
void check_index(const ItemTree& tree, NodeIndex i, const char* what) {
  if (i >= tree.nodes.size())
    throw TreeIndexError(std::string(what) + ": node index " + std::to_string(i) + " out of range (" +
                         std::to_string(tree.nodes.size()) + " nodes)");
}

// Removes each occurrence of the index, so a list that names a node twice is cleared of it too.
void erase_all(std::vector<NodeIndex>& list, NodeIndex v) {
  list.erase(std::remove(list.begin(), list.end(), v), list.end());
}

// Collection number of a variant; text and code share one.
int collection_of(const NodeItem& item) {
  std::size_t v = item.index();
  // Variants 0 and 1 both give 0 and the later ones keep their own number, so 1 does not occur.
  // The result is good for comparing, not for counting collections.
  return v == 1 ? 0 : static_cast<int>(v);
}

// Hands f the index lists stored inside an item, for append_tree to shift and compact_tree to
// remap. A list left out here would keep its old numbers after either. The rich cells of a table
// are single links, which both callers treat separately.
template <class F>
void for_each_item_index(NodeItem& item, F&& f) {
  std::visit(
      [&](auto& it) {
        using T = std::decay_t<decltype(it)>;
        if constexpr (std::is_same_v<T, item::Code> || std::is_same_v<T, item::Picture> ||
                      std::is_same_v<T, item::Track>) {
          f(it.captions);
        } else if constexpr (std::is_same_v<T, item::Table>) {
          f(it.captions);
          f(it.footnotes);
        }
      },
      item);
}

}  // namespace

// A provenance whose box has no coordinate origin counts as absent.
bool provenance_present(const std::optional<ProvenanceItem>& p) {
  return p.has_value() && p->bbox.coord_origin != CoordOrigin::None;
}

std::string_view content_layer_word(ContentLayer layer) {
  switch (layer) {
    case ContentLayer::Furniture: return "furniture";
    case ContentLayer::Notes: return "notes";
    case ContentLayer::Invisible: return "invisible";
    case ContentLayer::Background: return "background";
    default: return "body";
  }
}

std::string_view item_collection(const NodeItem& item) {
  static constexpr std::string_view names[] = {"texts",    "texts",  "groups",        "tables",
                                               "pictures", "tracks", "field_regions", "key_value_items"};
  // Indexed by the variant's position, so the names must follow the order of the alternatives in
  // NodeItem.
  return names[item.index()];
}

NodeIndex add_tree_node(ItemTree& tree, std::optional<NodeIndex> parent, ContentLayer layer, NodeItem item) {
  NodeIndex idx = tree.nodes.size();
  // Checked before the node is made, so a bad parent leaves the tree unchanged. Comparing with idx
  // also rules out the new node as its own parent.
  if (parent && *parent >= idx) check_index(tree, *parent, "add_tree_node");
  // Made where it stays: a node is large, and one moved in from outside is gone over twice more
  // (the move and the moved-from node's destruction).
  TreeNode& n = tree.nodes.emplace_back();
  n.parent = parent;
  n.item = std::move(item);
  n.content_layer = layer;
  if (parent)
    tree.nodes[*parent].children.push_back(idx);
  else
    tree.roots.push_back(idx);
  return idx;
}

NodeIndex add_tree_node_with_prov(ItemTree& tree, std::optional<NodeIndex> parent, ContentLayer layer, NodeItem item,
                                  std::optional<ProvenanceItem> provenance) {
  NodeIndex idx = add_tree_node(tree, parent, layer, std::move(item));
  tree.nodes[idx].provenance = std::move(provenance);
  return idx;
}

// Gives the node's position among the nodes of its collection, in arena order. With text, group,
// code, text at 0 to 3, node 3 gets 2, since the text and the code before it share a collection.
std::uint64_t collection_index(const ItemTree& tree, NodeIndex index) {
  check_index(tree, index, "collection_index");
  int want = collection_of(tree.nodes[index].item);
  // The JSON writer leaves out nodes below a detached one, so they take no position either.
  std::vector<bool> live;
  bool any_removed = false;
  for (NodeIndex i = 0; i < index && !any_removed; ++i) any_removed = tree.nodes[i].removed;
  // detach_tree_node flags just the node it is given, so nodes below it have to be found by
  // walking from the roots. Without a removed node before this one the walk is spared and live
  // stays empty.
  if (any_removed) {
    live.assign(tree.nodes.size(), false);
    std::vector<NodeIndex> stack(tree.roots.begin(), tree.roots.end());
    while (!stack.empty()) {
      NodeIndex i = stack.back();
      stack.pop_back();
      if (i >= tree.nodes.size() || live[i] || tree.nodes[i].removed) continue;
      live[i] = true;
      for (NodeIndex c : tree.nodes[i].children) stack.push_back(c);
    }
  }
  std::uint64_t count = 0;
  for (NodeIndex i = 0; i < index; ++i) {
    const TreeNode& n = tree.nodes[i];
    if (n.removed || (any_removed && !live[i])) continue;
    if (collection_of(n.item) == want) ++count;
  }
  return count;
}

// Adds the other tree behind this one by moving its indexes up by the old sizes. With 10 nodes
// already here, the other tree's node 2 with parent 0 becomes node 12 with parent 10. Its roots
// follow the present ones.
void append_tree(ItemTree& tree, ItemTree other) {
  // Both sizes are taken before anything is appended, since the loops below make them grow.
  const NodeIndex n = tree.nodes.size();
  const std::uint64_t e = tree.elements.size();
  auto shift = [n](std::vector<NodeIndex>& v) {
    for (auto& x : v) x += n;
  };
  tree.nodes.reserve(tree.nodes.size() + other.nodes.size());
  for (TreeNode& node : other.nodes) {
    if (node.parent) *node.parent += n;
    shift(node.children);
    shift(node.comments);
    shift(node.footnotes);
    for_each_item_index(node.item, shift);
    if (auto* t = std::get_if<item::Table>(&node.item))
      for (auto& link : t->rich_cells) link.node += n;
    if (node.element) *node.element += e;
    tree.nodes.push_back(std::move(node));
  }
  for (NodeIndex r : other.roots) tree.roots.push_back(r + n);
  for (MarkupElementRecord& rec : other.elements) {
    shift(rec.nodes);
    // The kind decides what target counts: a node for kind 2, an element record for kind 3. For
    // other kinds it is left as it is.
    if (rec.kind == 2)
      rec.target += n;
    else if (rec.kind == 3)
      rec.target += e;
    tree.elements.push_back(std::move(rec));
  }
  for (MarkupTagRecord& tag : other.tags) tree.tags.push_back(std::move(tag));
}

// Unlinks the node and marks it, but leaves it in the arena with its children, so the indexes of
// other nodes stay valid. compact_tree is what drops it for good.
void detach_tree_node(ItemTree& tree, NodeIndex index) {
  check_index(tree, index, "detach_tree_node");
  auto parent = tree.nodes[index].parent;
  if (parent) {
    check_index(tree, *parent, "detach_tree_node");
    erase_all(tree.nodes[*parent].children, index);
  } else {
    erase_all(tree.roots, index);
  }
  tree.nodes[index].removed = true;
}

// Both ends are checked before the first edit. The node becomes the last child of its new parent,
// or the last root, even if the parent is the same as before.
void move_tree_node(ItemTree& tree, NodeIndex index, std::optional<NodeIndex> new_parent) {
  check_index(tree, index, "move_tree_node");
  if (new_parent) check_index(tree, *new_parent, "move_tree_node");
  auto old = tree.nodes[index].parent;
  if (old) {
    check_index(tree, *old, "move_tree_node");
    erase_all(tree.nodes[*old].children, index);
  } else {
    erase_all(tree.roots, index);
  }
  tree.nodes[index].parent = new_parent;
  if (new_parent)
    tree.nodes[*new_parent].children.push_back(index);
  else
    tree.roots.push_back(index);
}

// Renumbers the nodes in document order and drops those that are removed or cannot be reached from
// the roots. The result maps old indexes to new ones, with no value for dropped nodes. If the
// roots are 2 and 0, node 2 has the child 3 and node 1 is removed, then 2, 3, 0 become 0, 1, 2 and
// node 1 maps to nothing.
std::vector<std::optional<NodeIndex>> compact_tree(ItemTree& tree) {
  const std::size_t count = tree.nodes.size();
  std::vector<std::optional<NodeIndex>> map(count);
  std::vector<NodeIndex> order;
  order.reserve(count);
  // Depth first, each node before its children; explicit stack so deep trees cannot
  // overflow the call stack.
  std::vector<NodeIndex> stack;
  for (auto it = tree.roots.rbegin(); it != tree.roots.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    NodeIndex i = stack.back();
    stack.pop_back();
    check_index(tree, i, "compact_tree");
    const TreeNode& node = tree.nodes[i];
    if (node.removed) continue;
    // Reached when a node is listed twice or the child links form a loop. The walk changes nothing
    // in the tree, so it is still whole when this is thrown.
    if (map[i]) throw TreeIndexError("each item visited once");
    map[i] = order.size();
    order.push_back(i);
    for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) stack.push_back(*it);
  }
  // Entries that point at dropped nodes are left out, so a list can get shorter but keeps its
  // order.
  auto remap = [&map, count](std::vector<NodeIndex>& v) {
    std::vector<NodeIndex> out;
    out.reserve(v.size());
    for (NodeIndex x : v)
      if (x < count && map[x]) out.push_back(*map[x]);
    v = std::move(out);
  };
  std::vector<TreeNode> rebuilt;
  rebuilt.reserve(order.size());
  for (NodeIndex old : order) {
    TreeNode node = std::move(tree.nodes[old]);
    // map must be complete before this loop, because a node's lists can point at nodes that come
    // later in the new order.
    if (node.parent) node.parent = (*node.parent < count) ? map[*node.parent] : std::nullopt;
    remap(node.children);
    remap(node.comments);
    remap(node.footnotes);
    for_each_item_index(node.item, remap);
    if (auto* t = std::get_if<item::Table>(&node.item)) {
      std::vector<RichCellLink> kept;
      for (auto& link : t->rich_cells)
        if (link.node < count && map[link.node]) {
          link.node = *map[link.node];
          kept.push_back(link);
        }
      t->rich_cells = std::move(kept);
    }
    rebuilt.push_back(std::move(node));
  }
  tree.nodes = std::move(rebuilt);
  remap(tree.roots);
  // Element records are kept even if their nodes are gone, so element indexes stay valid. A kind 2
  // record whose target node was dropped becomes kind 4 with target 0.
  for (MarkupElementRecord& rec : tree.elements) {
    remap(rec.nodes);
    if (rec.kind == 2) {
      if (rec.target < count && map[rec.target]) {
        rec.target = *map[rec.target];
      } else {
        rec.kind = 4;
        rec.target = 0;
      }
    }
  }
  return map;
}

// Finds, for each character position in source, the node whose text covers it and the offset in
// that text. The texts from `first` on are located in arena order, each searched from the end of
// the last match, and one that is not found is skipped. Positions and offsets count code points,
// not bytes.
std::vector<std::optional<TextSegmentHit>> tree_text_segments(const ItemTree& tree, NodeIndex first,
                                                              std::string_view source,
                                                              const std::vector<std::uint64_t>& positions) {
  struct Seg {
    NodeIndex node;
    std::string_view text;
  };
  struct Located {
    NodeIndex node;
    std::uint64_t start, end;
  };
  std::vector<Seg> segs;
  for (NodeIndex i = first; i < tree.nodes.size(); ++i) {
    const TreeNode& n = tree.nodes[i];
    if (n.removed) continue;
    if (auto* t = std::get_if<item::Text>(&n.item))
      segs.push_back({i, t->text});
    else if (auto* c = std::get_if<item::Code>(&n.item))
      segs.push_back({i, c->text});
  }
  std::vector<Located> located;
  std::size_t cursor = 0;
  std::uint64_t chars_before_cursor = 0;  // characters of source[0, cursor)
  for (const Seg& s : segs) {
    if (s.text.empty()) continue;
    std::size_t p = source.find(s.text, cursor);
    if (p == std::string_view::npos) continue;
    // Counts just the stretch since the last match, so the source is not counted again from its
    // start for each segment.
    std::uint64_t start = chars_before_cursor + base::utf8::count_code_points(source.substr(cursor, p - cursor));
    std::uint64_t len = base::utf8::count_code_points(s.text);
    located.push_back({s.node, start, start + len});
    cursor = p + s.text.size();
    chars_before_cursor = start + len;
  }
  std::vector<std::optional<TextSegmentHit>> out;
  out.reserve(positions.size());
  for (std::uint64_t pos : positions) {
    // With no text located, the answer is the end of the last segment, or no value if there are no
    // segments.
    if (located.empty()) {
      if (segs.empty())
        out.push_back(std::nullopt);
      else
        out.push_back(TextSegmentHit{segs.back().node, base::utf8::count_code_points(segs.back().text)});
      continue;
    }
    // Located segments do not overlap and ascend, so their ends ascend too.
    auto it = std::lower_bound(located.begin(), located.end(), pos,
                               [](const Located& l, std::uint64_t p) { return l.end < p; });
    // An end counts as inside its segment. With "ab" and "cd" in "ab  cd" the segments are 0 to 2
    // and 4 to 6, so position 2 gives offset 2 in "ab" and 4 gives offset 0 in "cd". Position 3
    // lies in the gap and falls back to the end of "ab", as a position past 6 does to the end of
    // "cd".
    if (it != located.end() && it->start <= pos) {
      out.push_back(TextSegmentHit{it->node, pos - it->start});
    } else if (it != located.begin()) {
      const Located& before = *(it - 1);
      out.push_back(TextSegmentHit{before.node, before.end - before.start});
    } else {
      // The position lies before the first located text, so it is moved to that text's start.
      out.push_back(TextSegmentHit{located.front().node, 0});
    }
  }
  return out;
}

// Goes by arena order, so it finds the text or code node with the highest index, which need not be
// the last one in the document. Empty texts count as well.
std::optional<NodeIndex> last_text_node(const ItemTree& tree) {
  for (std::size_t i = tree.nodes.size(); i-- > 0;) {
    const TreeNode& n = tree.nodes[i];
    if (!n.removed && (std::holds_alternative<item::Text>(n.item) || std::holds_alternative<item::Code>(n.item)))
      return i;
  }
  return std::nullopt;
}

}  // namespace vellith

// Joining the report's item tree: the title, each text block's tree and the fact graph, compacted;
// rich-cell references of tables re-targeted by group ordinals (each text block numbers its
// groups afresh) and the flat copies of those tables brought in step.
#include <algorithm>

#include "vellith/backend/xbrl/xbrl.h"

namespace vellith::xbrl {

namespace {

using Ordinal = std::optional<uint64_t>;

// Each node's position among the tree's live groups (as `collection_index` counts them), or none
// for a node that is not a live group; one pass instead of one count per node.
std::vector<Ordinal> group_ordinals(const ItemTree& tree) {
  const size_t n = tree.nodes.size();
  size_t first_removed = n;
  for (size_t i = 0; i < n && first_removed == n; ++i)
    if (tree.nodes[i].removed) first_removed = i;
  std::vector<bool> live(n, true);
  if (first_removed < n) {
    live.assign(n, false);
    std::vector<NodeIndex> stack(tree.roots.begin(), tree.roots.end());
    while (!stack.empty()) {
      NodeIndex i = stack.back();
      stack.pop_back();
      if (i >= n || live[i] || tree.nodes[i].removed) continue;
      live[i] = true;
      for (NodeIndex c : tree.nodes[i].children) stack.push_back(c);
    }
  }
  // Before the first removed node every group counts; after it only those reachable.
  std::vector<Ordinal> out(n);
  uint64_t plain = 0, reachable = 0;
  for (size_t i = 0; i < n; ++i) {
    const TreeNode& node = tree.nodes[i];
    const bool group = std::holds_alternative<item::Group>(node.item) && !node.removed;
    if (group) out[i] = i <= first_removed ? plain : reachable;
    if (group) ++plain;
    if (group && live[i]) ++reachable;
  }
  return out;
}

struct Correction {
  uint64_t table = 0, row = 0, col = 0, old_row = 0, old_col = 0;
};

void collect_flat_tables(std::vector<DocNode>& nodes, std::vector<TableRecord*>& out) {
  for (auto& n : nodes) {
    if (auto* t = n.get<node::Table>())
      out.push_back(&t->table);
    else if (auto* g = n.get<node::Group>())
      collect_flat_tables(g->children, out);
  }
}

}  // namespace

std::vector<NodeIndex> group_node_positions(const ItemTree& tree) {
  std::vector<NodeIndex> out;
  for (NodeIndex i = 0; i < tree.nodes.size(); ++i)
    if (std::holds_alternative<item::Group>(tree.nodes[i].item)) out.push_back(i);
  return out;
}

ItemTree merge_text_blocks(std::string_view title, std::vector<ItemTree> blocks, const FactGraph* graph,
                           std::vector<DocNode>& flat) {
  ItemTree joined;
  std::vector<Ordinal> old;
  item::Text t;
  t.label = "title";
  t.text = std::string(title);
  add_tree_node(joined, std::nullopt, ContentLayer::Body, std::move(t));
  old.emplace_back();
  for (auto& block : blocks) {
    auto ordinals = group_ordinals(block);
    old.insert(old.end(), ordinals.begin(), ordinals.end());
    append_tree(joined, std::move(block));
  }
  if (graph) {
    add_tree_node(joined, std::nullopt, ContentLayer::Body, item::KeyValue{graph->cells, graph->links});
    old.emplace_back();
  }
  auto map = compact_tree(joined);
  std::vector<Ordinal> ordinal_of(joined.nodes.size());
  for (size_t i = 0; i < map.size(); ++i)
    if (map[i] && *map[i] < ordinal_of.size()) ordinal_of[*map[i]] = old[i];
  const auto groups = group_node_positions(joined);

  std::vector<Correction> corrections;
  uint64_t table_ordinal = 0;
  for (NodeIndex i = 0; i < joined.nodes.size(); ++i) {
    auto* table = std::get_if<item::Table>(&joined.nodes[i].item);
    if (!table) continue;
    const uint64_t this_table = table_ordinal++;
    auto& refs = table->rich_cells;
    if (refs.empty()) continue;
    const auto snapshot = refs;
    std::vector<Ordinal> entries(refs.size());
    for (size_t k = 0; k < refs.size(); ++k)
      if (refs[k].node < ordinal_of.size()) entries[k] = ordinal_of[refs[k].node];
    // An entry once re-targeted stays: a later child whose old ordinal equals its new one
    // must not move it again.
    std::vector<bool> set(refs.size(), false);
    for (NodeIndex child : joined.nodes[i].children) {
      auto pos = std::lower_bound(groups.begin(), groups.end(), child);
      if (pos == groups.end() || *pos != child || child >= ordinal_of.size() || !ordinal_of[child]) continue;
      const uint64_t g = *ordinal_of[child];
      for (size_t k = 0; k < entries.size(); ++k)
        if (!set[k] && entries[k] == g) {
          entries[k] = static_cast<uint64_t>(pos - groups.begin());
          set[k] = true;
          break;
        }
    }
    for (size_t k = 0; k < refs.size(); ++k)
      if (entries[k] && *entries[k] < groups.size()) refs[k].node = groups[*entries[k]];
    for (const auto& r : refs)
      for (const auto& s : snapshot)
        if (s.node == r.node && (s.row != r.row || s.col != r.col)) {
          corrections.push_back(Correction{this_table, r.row, r.col, s.row, s.col});
          break;
        }
  }
  if (corrections.empty()) return joined;

  std::vector<TableRecord*> tables;
  collect_flat_tables(flat, tables);
  for (uint64_t ti = 0; ti < tables.size(); ++ti) {
    auto& rows = tables[ti]->rows;
    std::optional<std::vector<std::vector<std::string>>> grid;
    for (const auto& c : corrections) {
      if (c.table != ti) continue;
      if (!grid) grid = rows;
      if (c.old_row >= grid->size() || c.old_col >= (*grid)[c.old_row].size()) continue;
      if (c.row >= rows.size() || c.col >= rows[c.row].size()) continue;
      rows[c.row][c.col] = (*grid)[c.old_row][c.old_col];
    }
  }
  return joined;
}

}  // namespace vellith::xbrl

// Passes run on the writer's copy of the item tree: inline spacing and list grouping.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "vellith-core/hyperlink.h"
#include "vellith-core/json.h"

namespace vellith {
namespace {

const item::Text* as_text(const TreeNode& n) { return std::get_if<item::Text>(&n.item); }

bool is_group_labelled(const TreeNode& n, std::string_view label) {
  const auto* g = std::get_if<item::Group>(&n.item);
  return g && g->label == label;
}

// Brings a node that add_tree_node has appended to its place before a sibling. If `before` is not
// in the list, find gives the end and the node stays last.
void insert_before_first(std::vector<NodeIndex>& list, NodeIndex moved, NodeIndex before) {
  // `moved` was just appended at the end.
  if (!list.empty() && list.back() == moved) list.pop_back();
  auto it = std::find(list.begin(), list.end(), before);
  list.insert(it, moved);
}

}  // namespace

// Tells whether the node or something below it holds non-empty text. Text, code and groups are
// searched, while other kinds, such as tables, are passed over together with their children. The
// depth limit also ends the search if child links form a loop.
bool has_text(const ItemTree& tree, NodeIndex start) {
  // Explicit stack of (node, depth below start); 64 levels as the limit.
  std::vector<std::pair<NodeIndex, int>> stack{{start, 0}};
  while (!stack.empty()) {
    auto [i, depth] = stack.back();
    stack.pop_back();
    if (i >= tree.nodes.size() || depth > 64) continue;
    const TreeNode& n = tree.nodes[i];
    if (n.removed) continue;
    bool container = false;
    if (const auto* t = std::get_if<item::Text>(&n.item)) {
      if (!t->text.empty()) return true;
      container = true;
    } else if (const auto* c = std::get_if<item::Code>(&n.item)) {
      if (!c->text.empty()) return true;
      container = true;
    } else if (std::holds_alternative<item::Group>(n.item)) {
      container = true;
    }
    if (!container) continue;
    // Pushed in reverse so that the first child is looked at first.
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) stack.push_back({*it, depth + 1});
  }
  return false;
}

// Copies the texts of each inline group's children into slots, lets separate_inline_texts work on
// the copies, writes the changed ones back, and adds a node with a single space at each place it
// reports.
void inline_spacing_pass(ItemTree& tree) {
  std::vector<NodeIndex> groups;
  for (NodeIndex i = 0; i < tree.nodes.size(); ++i)
    if (!tree.nodes[i].removed && is_group_labelled(tree.nodes[i], "inline")) groups.push_back(i);

  for (NodeIndex g : groups) {
    std::vector<NodeIndex> kids;
    for (NodeIndex c : tree.nodes[g].children)
      if (c < tree.nodes.size() && !tree.nodes[c].removed) kids.push_back(c);
    // The slots point into texts, so it gets its full size here and must not grow while they are
    // in use.
    std::vector<std::string> texts(kids.size()), before(kids.size());
    std::vector<InlineSlot> slots(kids.size());
    for (std::size_t k = 0; k < kids.size(); ++k) {
      const TreeNode& n = tree.nodes[kids[k]];
      const auto* t = as_text(n);
      if (t)
        texts[k] = t->text;
      else if (const auto* c = std::get_if<item::Code>(&n.item))
        texts[k] = c->text;
      before[k] = texts[k];
      slots[k].text = &texts[k];
      slots[k].carries_text = has_text(tree, kids[k]);
      // For a code item t is null, so it is marked as unable to take a space even though its text
      // is in the slot.
      slots[k].can_take_space = t && t->label != "code" && t->label != "formula";
      slots[k].is_empty_slot = t && t->label == "text" && t->text.empty() && n.children.empty();
    }
    auto missed = separate_inline_texts(slots);
    for (std::size_t k = 0; k < kids.size(); ++k) {
      if (texts[k] == before[k]) continue;
      TreeNode& n = tree.nodes[kids[k]];
      if (auto* t = std::get_if<item::Text>(&n.item)) {
        // orig keeps the text from before the first change, so one that is already set stays.
        if (!t->orig) t->orig = before[k];
        t->text = texts[k];
      } else if (auto* c = std::get_if<item::Code>(&n.item)) {
        if (!c->orig) c->orig = before[k];
        c->text = texts[k];
      }
    }
    for (auto it = missed.rbegin(); it != missed.rend(); ++it) {
      const std::size_t j = *it;
      // An entry j means the gap before kids[j] and has to be at least 1: entry 2 puts a space
      // between kids[1] and kids[2].
      const NodeIndex prev = kids[j - 1], next = kids[j];
      std::optional<ProvenanceItem> prov;
      const auto& pp = tree.nodes[prev].provenance;
      const auto& np = tree.nodes[next].provenance;
      // The space borrows the box of the node before it if both neighbours lie on the same page.
      // This is done ahead of add_tree_node, which may reallocate the nodes and leave pp and np
      // dangling.
      if (provenance_present(pp) && provenance_present(np) && pp->page_no == np->page_no)
        prov = ProvenanceItem{pp->page_no, pp->bbox, 0, 1};
      item::Text space;
      space.label = "text";
      space.text = " ";
      NodeIndex s = add_tree_node(tree, g, tree.nodes[g].content_layer, std::move(space));
      tree.nodes[s].provenance = prov;
      insert_before_first(tree.nodes[g].children, s, next);
    }
  }
}

// Gives list items outside a list group a group of their own. A depth-first walk collects runs,
// then each run gets a group and copies of its items, and last the sibling lists are rewritten.
// The originals stay in place marked removed, so existing indexes do not shift. Roots A, B, P, C
// at 0 to 3, with P a paragraph, give the runs A B and C, group 4 with copy 5 for C, group 6 with
// copies 7 and 8 for A and B, and the roots 6, 2, 4.
void normalize_list_groups(ItemTree& tree) {
  std::vector<std::vector<NodeIndex>> runs;
  std::optional<NodeIndex> prev;
  std::vector<NodeIndex> stack(tree.roots.rbegin(), tree.roots.rend());
  // Sized once, which is enough because the walk adds no nodes.
  std::vector<bool> seen(tree.nodes.size(), false);
  auto is_list_item = [&](NodeIndex i) {
    const auto* t = as_text(tree.nodes[i]);
    return t && t->label == "list_item";
  };
  while (!stack.empty()) {
    NodeIndex a = stack.back();
    stack.pop_back();
    if (a >= tree.nodes.size() || tree.nodes[a].removed || seen[a]) continue;
    seen[a] = true;
    if (is_list_item(a)) {
      const auto& parent = tree.nodes[a].parent;
      if (parent && *parent < tree.nodes.size() && is_group_labelled(tree.nodes[*parent], "list")) {
        // already in a list group
      } else if (!parent && prev && is_list_item(*prev) && !tree.nodes[*prev].parent && !runs.empty()) {
        // Only top-level items join the run of a top-level item before them; a first child of
        // a list item stays below it.
        runs.back().push_back(a);
      } else {
        runs.push_back({a});
      }
    }
    // Set for nodes of every kind, so a paragraph between two items splits the run, and so does a
    // child below the first item.
    prev = a;
    const auto& kids = tree.nodes[a].children;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }

  // Node creation follows the runs from the last to the first; the edits of the sibling lists
  // (group in place of the first item, items out) are made afterwards, one pass per list, so
  // that many runs under one parent cost linear time.
  constexpr NodeIndex kRoots = ~NodeIndex{0};
  // A group still to be placed in its parent's child list, at the position of its run's first
  // item.
  struct Edit {
    NodeIndex group;
    NodeIndex first;
  };
  std::unordered_map<NodeIndex, std::vector<Edit>> edits;  // by parent (kRoots for the roots)
  std::unordered_map<NodeIndex, NodeIndex> copy_of;        // run item -> its re-created node
  std::unordered_set<NodeIndex> members;
  // A nested item is visited after the item above it, so going backwards handles its run first.
  // The parent noted for it is then still the original node, which copy_of translates later.
  for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
    const NodeIndex first = run->front();
    const std::optional<NodeIndex> parent = tree.nodes[first].parent;
    const NodeIndex group = tree.nodes.size();
    {
      TreeNode g;
      g.parent = parent;
      g.item = item::Group{"list", "group"};
      tree.nodes.push_back(std::move(g));
    }
    edits[parent ? *parent : kRoots].push_back({group, first});
    for (NodeIndex m : *run) {
      tree.nodes[m].removed = true;
      members.insert(m);
    }
    for (NodeIndex m : *run) {
      TreeNode copy;
      {
        // src points into the arena and must be finished with before the push_back below, which
        // may reallocate it.
        const TreeNode& src = tree.nodes[m];
        copy.element = src.element;
        copy.item = src.item;
        copy.extra_provenance = src.extra_provenance;
        copy.footnotes = src.footnotes;
        copy.notes = src.notes;
        copy.anchors = src.anchors;
        copy.number = src.number;
        copy.code_annotation = src.code_annotation;
        copy.revision = src.revision;
        copy.provenance = src.provenance;
        copy.note_body = src.note_body;
        copy.content_layer = src.content_layer;
      }
      copy.parent = group;
      copy.children = std::move(tree.nodes[m].children);
      tree.nodes[m].children.clear();
      // The copy will land at this index, so its children can be pointed at it before it is
      // stored.
      const NodeIndex fresh = tree.nodes.size();
      for (NodeIndex c : copy.children)
        if (c < tree.nodes.size()) tree.nodes[c].parent = fresh;
      tree.nodes.push_back(std::move(copy));
      tree.nodes[group].children.push_back(fresh);
      copy_of[m] = fresh;
    }
  }
  for (auto& [parent, list_edits] : edits) {
    // A parent that was itself re-created now keeps its children in its copy.
    NodeIndex owner = parent;
    if (parent != kRoots)
      if (auto c = copy_of.find(parent); c != copy_of.end()) owner = c->second;
    // This loop creates no nodes, so the reference into the arena stays valid while the list is
    // rebuilt.
    std::vector<NodeIndex>& list = owner == kRoots ? tree.roots : tree.nodes[owner].children;
    std::unordered_map<NodeIndex, NodeIndex> group_before;  // first item -> its group
    for (const Edit& e : list_edits) group_before.emplace(e.first, e.group);
    std::vector<NodeIndex> out;
    out.reserve(list.size() + list_edits.size());
    for (NodeIndex x : list) {
      // The group is written before the membership test, because the first item is itself a member
      // and is dropped by that test.
      if (auto g = group_before.find(x); g != group_before.end()) {
        out.push_back(g->second);
        group_before.erase(g);
      }
      if (!members.count(x)) out.push_back(x);
    }
    // Groups whose first item was not listed there stay at the end, newest first as created.
    for (const Edit& e : list_edits)
      if (group_before.count(e.first)) out.push_back(e.group);
    list = std::move(out);
    // Set again because a parent that was re-created has a new index.
    for (const Edit& e : list_edits)
      tree.nodes[e.group].parent = owner == kRoots ? std::nullopt : std::optional<NodeIndex>(owner);
  }
}

}  // namespace vellith

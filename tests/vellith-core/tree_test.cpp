// Item tree building operations on real trees.
#include <gtest/gtest.h>

#include "vellith-core/document.h"

using namespace vellith;

namespace {

item::Text text(std::string t, std::string label = "text") {
  item::Text x;
  x.label = std::move(label);
  x.text = std::move(t);
  return x;
}

}  // namespace

// Nodes refer to each other by their position in one list. A node added without a parent is
// entered in roots; one with a parent goes into that parent's children instead and points back to
// it.
TEST(Tree, AddNodeLinksParentAndRoots) {
  ItemTree t;
  EXPECT_EQ(add_tree_node(t, std::nullopt, ContentLayer::Body, text("a")), 0u);
  EXPECT_EQ(add_tree_node(t, 0, ContentLayer::Body, text("b")), 1u);
  EXPECT_EQ(t.roots, std::vector<NodeIndex>{0});
  EXPECT_EQ(t.nodes[0].children, std::vector<NodeIndex>{1});
  EXPECT_EQ(t.nodes[1].parent, std::optional<NodeIndex>(0));
  EXPECT_THROW(add_tree_node(t, 7, ContentLayer::Body, text("c")), TreeIndexError);
  EXPECT_EQ(t.nodes.size(), 2u);  // nothing appended by the failed call
}

TEST(Tree, AddWithProvenanceStoresIt) {
  ItemTree t;
  ProvenanceItem p{3, {1, 2, 3, 4, CoordOrigin::BottomLeft}, 0, 5};
  auto i = add_tree_node_with_prov(t, std::nullopt, ContentLayer::Notes, text("x"), p);
  ASSERT_TRUE(t.nodes[i].provenance);
  EXPECT_EQ(t.nodes[i].provenance->page_no, 3u);
  EXPECT_EQ(t.nodes[i].content_layer, ContentLayer::Notes);
  std::optional<ProvenanceItem> absent = ProvenanceItem{1, {0, 0, 0, 0, CoordOrigin::None}, 0, 0};
  // Holding a value is not enough to count as present: this one has page 1, an all-zero box with
  // no origin and a zero range, and is treated as absent.
  EXPECT_FALSE(provenance_present(absent));
  EXPECT_TRUE(provenance_present(p));
}

TEST(Tree, CollectionIndexCountsSameCollectionSkippingRemoved) {
  ItemTree t;
  for (int i = 0; i < 10; ++i) add_tree_node(t, std::nullopt, ContentLayer::Body, text("t"));
  auto pic = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Picture{});
  // The ten text nodes before the picture belong to another collection, so they do not move its
  // position.
  EXPECT_EQ(collection_index(t, pic), 0u);

  ItemTree u;
  for (int i = 0; i < 4; ++i) add_tree_node(u, std::nullopt, ContentLayer::Body, text("t"));
  detach_tree_node(u, 2);
  auto code = add_tree_node(u, std::nullopt, ContentLayer::Body, item::Code{"x"});
  // Code shares a collection with text. Four text nodes come before it and one is detached, which
  // leaves position 3.
  EXPECT_EQ(collection_index(u, code), 3u);
  EXPECT_EQ(collection_index(u, 0), 0u);

  // A node below a detached one is not written, so it takes no position.
  ItemTree w;
  auto g = add_tree_node(w, std::nullopt, ContentLayer::Body, item::Group{"section", "s"});
  add_tree_node(w, g, ContentLayer::Body, text("under a detached group"));
  detach_tree_node(w, g);
  auto after = add_tree_node(w, std::nullopt, ContentLayer::Body, text("written"));
  // Counting the text under the detached group would give 1, so a node's ancestors matter as well
  // as its own state.
  EXPECT_EQ(collection_index(w, after), 0u);
  EXPECT_THROW(collection_index(u, 99), TreeIndexError);
}

TEST(Tree, AppendTreeShiftsIndicesAndRecords) {
  ItemTree a;
  for (int i = 0; i < 5; ++i) add_tree_node(a, std::nullopt, ContentLayer::Body, text("a"));
  a.elements.push_back(MarkupElementRecord{});
  ItemTree b;
  item::Picture pic;
  b.nodes.reserve(2);
  auto p0 = add_tree_node(b, std::nullopt, ContentLayer::Body, item::Group{"section", "s"});
  auto p1 = add_tree_node(b, p0, ContentLayer::Body, text("cap", "caption"));
  // The captions are filled in before the picture is passed by copy to the tree; a later change to
  // pic would not reach the stored node.
  pic.captions = {p1};
  add_tree_node(b, p0, ContentLayer::Body, pic);
  b.nodes[p1].element = 0;
  MarkupElementRecord r2;
  r2.kind = 2;
  // What target means depends on kind. For kind 2 it is a node index and shifts by the five nodes
  // already in a, so 1 becomes 6; for kind 3 it is an element index and shifts by the one existing
  // record, so 0 becomes 1.
  r2.target = 1;
  r2.nodes = {1};
  MarkupElementRecord r3;
  r3.kind = 3;
  r3.target = 0;
  b.elements = {r2, r3};
  append_tree(a, std::move(b));
  ASSERT_EQ(a.nodes.size(), 8u);
  // Only the root of b joins the root list, as 0 + 5; its two children stay below it as 6 and 7.
  EXPECT_EQ(a.roots, (std::vector<NodeIndex>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(a.nodes[5].children, (std::vector<NodeIndex>{6, 7}));
  EXPECT_EQ(a.nodes[6].parent, std::optional<NodeIndex>(5));
  EXPECT_EQ(std::get<item::Picture>(a.nodes[7].item).captions, std::vector<NodeIndex>{6});
  // A node's element link shifts by the number of records, not nodes: 0 + 1 = 1.
  EXPECT_EQ(a.nodes[6].element, std::optional<std::uint64_t>(1));
  ASSERT_EQ(a.elements.size(), 3u);
  EXPECT_EQ(a.elements[1].target, 6u);
  EXPECT_EQ(a.elements[1].nodes, std::vector<NodeIndex>{6});
  EXPECT_EQ(a.elements[2].target, 1u);
}

TEST(Tree, DetachRemovesEveryOccurrence) {
  ItemTree t;
  auto g = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"list", "l"});
  auto c = add_tree_node(t, g, ContentLayer::Body, text("x"));
  t.nodes[g].children.push_back(c);  // listed twice
  add_tree_node(t, g, ContentLayer::Body, text("y"));
  detach_tree_node(t, c);
  // Removing just the first match would leave a stale entry for c. The sibling keeps index 2,
  // because detaching does not renumber the nodes.
  EXPECT_EQ(t.nodes[g].children, std::vector<NodeIndex>{2});
  EXPECT_TRUE(t.nodes[c].removed);
  // The detached node still names its old parent, so a parent link alone does not prove that the
  // node is in the tree; check removed or the parent's children.
  EXPECT_EQ(t.nodes[c].parent, std::optional<NodeIndex>(g));
}

TEST(Tree, MoveAppendsAtTheEndOfTheNewPlace) {
  ItemTree t;
  auto g = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "s"});
  auto a = add_tree_node(t, g, ContentLayer::Body, text("a"));
  add_tree_node(t, g, ContentLayer::Body, text("b"));
  move_tree_node(t, a, std::nullopt);
  EXPECT_EQ(t.roots, (std::vector<NodeIndex>{g, a}));
  EXPECT_FALSE(t.nodes[a].parent);
  move_tree_node(t, a, g);
  // Moving back does not restore the old position: a was first in the group and now follows b,
  // whose index is 2.
  EXPECT_EQ(t.nodes[g].children, (std::vector<NodeIndex>{2, a}));
  EXPECT_EQ(t.roots, std::vector<NodeIndex>{g});
  EXPECT_THROW(move_tree_node(t, a, 42), TreeIndexError);
}

TEST(Tree, CompactDropsRemovedSubtreesAndRemaps) {
  ItemTree t;
  auto r0 = add_tree_node(t, std::nullopt, ContentLayer::Body, text("gone"));
  add_tree_node(t, r0, ContentLayer::Body, text("child of gone"));
  auto r1 = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Table{});
  auto cap = add_tree_node(t, r1, ContentLayer::Body, text("cap", "caption"));
  // This reference is good only until the node list grows or is compacted, which is why the table
  // is looked up again after compact_tree.
  auto& tab = std::get<item::Table>(t.nodes[r1].item);
  // Node 1 hangs below r0, which is detached further down, so the captions, the rich cells and the
  // element record each hold one index that survives and one that does not.
  tab.captions = {cap, 1};
  tab.rich_cells = {{0, 0, cap}, {0, 1, 1}};
  MarkupElementRecord rec;
  rec.kind = 2;
  rec.target = 1;
  rec.nodes = {1, cap};
  t.elements.push_back(rec);
  detach_tree_node(t, r0);

  auto map = compact_tree(t);
  ASSERT_EQ(map.size(), 4u);
  EXPECT_FALSE(map[0]);
  // Node 1 was never detached itself; it goes because its parent did.
  EXPECT_FALSE(map[1]);
  // The result maps old indices to new ones, with no value for dropped nodes. Callers that keep
  // node indices have to translate them through it: here 2 becomes 0 and 3 becomes 1.
  EXPECT_EQ(map[2], std::optional<NodeIndex>(0));
  EXPECT_EQ(map[3], std::optional<NodeIndex>(1));
  ASSERT_EQ(t.nodes.size(), 2u);
  EXPECT_EQ(t.roots, std::vector<NodeIndex>{0});
  auto& tab2 = std::get<item::Table>(t.nodes[0].item);
  EXPECT_EQ(tab2.captions, std::vector<NodeIndex>{1});
  // A rich cell whose node is gone is erased, not left pointing at an index that now belongs to
  // another node.
  ASSERT_EQ(tab2.rich_cells.size(), 1u);
  EXPECT_EQ(tab2.rich_cells[0].node, 1u);
  EXPECT_EQ(t.nodes[1].parent, std::optional<NodeIndex>(0));
  // The record outlives its target node: it stays in the list, its kind changes from 2 to 4 and
  // its target is reset to 0. Its node list keeps just the caption, renumbered from 3 to 1.
  EXPECT_EQ(t.elements[0].kind, 4u);
  EXPECT_EQ(t.elements[0].target, 0u);
  EXPECT_EQ(t.elements[0].nodes, std::vector<NodeIndex>{1});
}

TEST(Tree, CompactRefusesANodeReachedTwice) {
  ItemTree t;
  auto a = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "a"});
  auto b = add_tree_node(t, a, ContentLayer::Body, text("b"));
  // Pushing to roots directly makes b reachable both as a root and as a child of a, which leaves
  // no single place for it in the compacted list.
  t.roots.push_back(b);
  EXPECT_THROW(
      {
        try {
          compact_tree(t);
        } catch (const TreeIndexError& e) {
          EXPECT_STREQ(e.what(), "each item visited once");
          // Rethrowing lets the outer EXPECT_THROW check the type after the message has been
          // compared here.
          throw;
        }
      },
      TreeIndexError);
}

TEST(Tree, CompactHandlesVeryDeepTrees) {
  ItemTree t;
  std::optional<NodeIndex> parent;
  // Each group becomes the child of the one before, giving a chain 200000 levels deep. A walk that
  // recursed once per level could exhaust the stack.
  for (int i = 0; i < 200000; ++i) parent = add_tree_node(t, parent, ContentLayer::Body, item::Group{"section", "s"});
  auto map = compact_tree(t);
  EXPECT_EQ(map.back(), std::optional<NodeIndex>(199999));
}

TEST(Tree, TextSegmentsMapPositionsOntoNodes) {
  ItemTree t;
  auto h = add_tree_node(t, std::nullopt, ContentLayer::Body, text("Hello"));
  auto w = add_tree_node(t, std::nullopt, ContentLayer::Body, text("world"));
  // "Hello" covers positions 0 to 5 and "world" 6 to 11. Position 5, just before the space, still
  // maps to the end of the first node, and 6 to the start of the second.
  auto r = tree_text_segments(t, 0, "Hello world", {5, 6, 11, 40});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0]->node, h);
  EXPECT_EQ(r[0]->offset, 5u);
  EXPECT_EQ(r[1]->node, w);
  EXPECT_EQ(r[1]->offset, 0u);
  EXPECT_EQ(r[2]->node, w);
  EXPECT_EQ(r[2]->offset, 5u);
  EXPECT_EQ(r[3]->node, w);  // past every segment: the end of the last one
  EXPECT_EQ(r[3]->offset, 5u);
}

TEST(Tree, TextSegmentsCountCharactersNotBytes) {
  ItemTree t;
  add_tree_node(t, std::nullopt, ContentLayer::Body, text("\xC3\xA9t\xC3\xA9"));  // été
  auto b = add_tree_node(t, std::nullopt, ContentLayer::Body, text("b"));
  // Counted in characters, b is at position 7. Counted in bytes it would be at 9, and 7 would fall
  // inside the second é.
  auto r = tree_text_segments(t, 0, "xx \xC3\xA9t\xC3\xA9 b", {0, 7});
  EXPECT_EQ(r[0]->node, 0u);  // before every segment: start of the first
  EXPECT_EQ(r[0]->offset, 0u);
  EXPECT_EQ(r[1]->node, b);
  EXPECT_EQ(r[1]->offset, 0u);
}

TEST(Tree, TextSegmentsWithoutMatches) {
  ItemTree t;
  add_tree_node(t, std::nullopt, ContentLayer::Body, text("abc"));
  auto r = tree_text_segments(t, 0, "zzz", {1});
  EXPECT_EQ(r[0]->node, 0u);
  // The node's text does not occur in the given string, so the position falls back to the end of
  // the last text node, offset 3 in "abc".
  EXPECT_EQ(r[0]->offset, 3u);
  ItemTree empty;
  // With no node to fall back on, the result still has one entry per position, but that entry is
  // empty.
  EXPECT_FALSE(tree_text_segments(empty, 0, "zzz", {1})[0]);
}

TEST(Tree, LastTextNodeSkipsRemovedAndOtherItems) {
  ItemTree t;
  EXPECT_FALSE(last_text_node(t));
  add_tree_node(t, std::nullopt, ContentLayer::Body, item::Code{"c"});
  add_tree_node(t, std::nullopt, ContentLayer::Body, text("t"));
  add_tree_node(t, std::nullopt, ContentLayer::Body, item::Picture{});
  detach_tree_node(t, 1);
  // The text node at 1 is detached and the picture holds no text, so the search ends at the code
  // node, which counts as text.
  EXPECT_EQ(last_text_node(t), std::optional<NodeIndex>(0));
}

// Members held on the heap read and write as optionals do; copies are deep.
TEST(Tree, HeapHeldMembersActAsOptionals) {
  TableRecord chart;
  chart.rows = {{"k", "v"}, {"a", "1"}};
  item::Picture pic;
  EXPECT_FALSE(pic.chart);
  EXPECT_TRUE(pic.chart == std::nullopt);
  EXPECT_THROW((void)pic.chart.value(), std::bad_optional_access);
  std::optional<TableRecord> given = chart;
  pic.chart = given;
  ASSERT_TRUE(pic.chart.has_value());
  EXPECT_EQ(pic.chart->rows.size(), 2u);

  item::Picture copy = pic;
  copy.chart->rows[1][1] = "2";
  EXPECT_EQ(pic.chart->rows[1][1], "1");
  EXPECT_EQ(copy.chart->rows[1][1], "2");
  // Assigning over a chart that already exists has to replace its contents, so the earlier edit to
  // "2" disappears.
  copy = pic;
  EXPECT_EQ(copy.chart->rows[1][1], "1");

  std::optional<TableRecord> back = pic.chart;
  ASSERT_TRUE(back);
  EXPECT_EQ(back->rows, chart.rows);
  // Assigning an empty optional clears the member instead of storing an empty table.
  pic.chart = std::optional<TableRecord>{};
  EXPECT_FALSE(pic.chart);

  TreeNode n;
  EXPECT_EQ(n.revision.value_or(Revision{std::string("x"), std::nullopt, 1}).author, "x");
  n.revision = Revision{std::string("ann"), std::string("2024-01-01"), 0};
  n.code_annotation.emplace("print(1)", "Python");
  n.track_source = TrackSource{std::nullopt, std::string("Bo"), 1.5, 2};
  TreeNode m = n;
  // The copied node owns its own revision, so this edit must not show in n; clearing track_source
  // below is independent in the same way.
  m.revision->author = "bob";
  EXPECT_EQ(n.revision->author, "ann");
  EXPECT_EQ(m.code_annotation->second, "Python");
  EXPECT_EQ(m.track_source->voice, "Bo");
  m.track_source = std::nullopt;
  EXPECT_TRUE(n.track_source.has_value());
  EXPECT_FALSE(m.track_source.has_value());
  n.revision.reset();
  EXPECT_FALSE(n.revision);
}

// The arena grows by moving its nodes: what a node holds on the heap stays where it was.
TEST(Tree, ArenaGrowthMovesNodesWithoutCopying) {
  ItemTree t;
  item::Picture pic;
  TableRecord chart;
  chart.rows = {{"a"}};
  pic.chart = chart;
  NodeIndex p = add_tree_node(t, std::nullopt, ContentLayer::Body, std::move(pic));
  t.nodes[p].revision = Revision{std::string("ann"), std::nullopt, 0};
  // The addresses of the held objects are recorded, not those of the nodes, since the nodes
  // themselves may move as the list grows.
  const TableRecord* chart_at = &*std::get<item::Picture>(t.nodes[p].item).chart;
  const Revision* revision_at = &*t.nodes[p].revision;
  // Enough nodes are added to force reallocation. A standard vector moves copyable elements only
  // if their move constructor is noexcept; a node type that lost this would be copied, and both
  // addresses would change.
  for (int i = 0; i < 1000; ++i) add_tree_node(t, p, ContentLayer::Body, text("x"));
  EXPECT_EQ(&*std::get<item::Picture>(t.nodes[p].item).chart, chart_at);
  EXPECT_EQ(&*t.nodes[p].revision, revision_at);
  EXPECT_EQ(t.nodes[p].children.size(), 1000u);
}

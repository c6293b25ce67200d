// Structural invariants of the document JSON over many generated documents: every item's
// "self_ref" is its position, every reference names an item, and every item is listed in
// the "children" of the item its "parent" names.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "base/json.h"
#include "vellith-core/json.h"

using namespace vellith;
namespace bj = base::json;

namespace {

// The arrays whose items get the position and parent checks in check_document. resolve looks up
// whatever collection name a path carries, so a collection left out here still has the references
// to it checked, but not its own items.
const char* kCollections[] = {"groups",          "texts",         "pictures",    "tables",
                              "key_value_items", "field_regions", "field_items", "tracks"};

// Returns a pointer into doc, which must outlive it, or null when the path names nothing. For
// "#/texts/3" the last slash is at 7, so the collection is the five characters from offset 2,
// "texts", and the item is its element 3. body and furniture are single members with no index,
// hence the two early returns.
const Json* resolve(const Json& doc, std::string_view path) {
  if (path == "#/body") return doc.find("body");
  if (path == "#/furniture") return doc.find("furniture");
  if (!path.starts_with("#/")) return nullptr;
  auto slash = path.rfind('/');
  std::string coll(path.substr(2, slash - 2));
  auto idx = reference_index(path);
  const Json* c = doc.find(coll);
  if (!idx || !c || !c->is_array() || *idx >= c->size()) return nullptr;
  return &c->as_array()[*idx];
}

// Walks the whole value with its own stack instead of recursion, so nesting depth costs no call
// stack. Only an object whose single member is a string "$ref" counts as a reference. The refs
// come out in no useful order, which is fine because the caller checks them one by one.
void collect_refs(const Json& v, std::vector<std::string>& out) {
  std::vector<const Json*> stack{&v};
  while (!stack.empty()) {
    const Json* j = stack.back();
    stack.pop_back();
    if (const auto* o = j->if_object()) {
      if (o->size() == 1 && o->find("$ref") && o->find("$ref")->is_string())
        out.push_back(o->find("$ref")->as_string());
      for (const auto& m : *o) stack.push_back(&m.value);
    } else if (const auto* a = j->if_array()) {
      for (const auto& e : *a) stack.push_back(&e);
    }
  }
}

// Checks one rendered record in two passes: first that the references resolve, then that each
// collection item agrees with its position and its parent. A failed ASSERT leaves only this
// function, so callers that loop must ask gtest whether it failed.
void check_document(const std::string& text, bool allow_empty_refs) {
  auto parsed = bj::parse(text);
  ASSERT_TRUE(parsed) << parsed.error().text();
  const Json& doc = *parsed;
  std::vector<std::string> refs;
  collect_refs(doc, refs);
  for (const auto& r : refs) {
    // The allowance covers this pass only. An item whose own parent reference is empty still fails
    // below, since resolve gives null for an empty path.
    if (r.empty() && allow_empty_refs) continue;
    EXPECT_NE(resolve(doc, r), nullptr) << "dangling reference " << r;
  }
  for (const char* coll : kCollections) {
    const Json* c = doc.find(coll);
    // A record may leave out a collection; that is not a failure.
    if (!c) continue;
    for (std::size_t i = 0; i < c->size(); ++i) {
      const Json& item = c->as_array()[i];
      const std::string self = std::string("#/") + coll + "/" + std::to_string(i);
      ASSERT_TRUE(item.is_object()) << self;
      EXPECT_EQ(item.find("self_ref")->as_string(), self);
      const Json* parent_ref = item.find("parent");
      ASSERT_NE(parent_ref, nullptr) << self;
      const std::string parent = parent_ref->find("$ref")->as_string();
      const Json* parent_item = resolve(doc, parent);
      // Fatal, unlike the same finding in the first pass, because parent_item is dereferenced
      // next.
      ASSERT_NE(parent_item, nullptr) << self << " has parent " << parent;
      // Stays false when the parent has no "children" at all, so a missing array fails just like a
      // missing entry.
      bool listed = false;
      if (const Json* kids = parent_item->find("children"))
        for (const auto& k : kids->as_array())
          if (k.find("$ref") && k.find("$ref")->as_string() == self) listed = true;
      EXPECT_TRUE(listed) << self << " is not listed by its parent " << parent;
    }
  }
}

// Random document nodes from a seed. Each choice draws from the one rng, so adding, removing or
// reordering a pick changes what the existing seeds generate from that point on.
struct Gen {
  std::mt19937 rng;
  explicit Gen(unsigned seed) : rng(seed) {}
  // Uniform in 0 to n - 1. n must be at least 1, because the distribution requires its lower bound
  // not to exceed its upper one.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  // Brace initialisation evaluates left to right, which fixes the order of the two draws. The box
  // is 0, 1 or 2 times the constant, so an all-zero box turns up too.
  PagePosition pos() { return PagePosition{pick(2) == 0, static_cast<PackedBox>(pick(3)) * 0x0100'0080'0040'0020ull}; }

  // A node built without calling any, which is what ends the recursion there. The sixteen outcomes
  // are equally likely, with 15 landing in the default.
  DocNode leaf() {
    switch (pick(16)) {
      case 0: return node::Heading{"H_" + std::to_string(pick(9)), static_cast<std::uint8_t>(pick(4))};
      // Empty text in one draw out of three.
      case 1: return node::Paragraph{pick(3) ? "p &amp; q" : ""};
      case 2: {
        node::ListItem li;
        li.text = "li";
        li.level = static_cast<std::uint8_t>(pick(3));
        li.enumerated = pick(2);
        li.starts_new_list = pick(4) == 0;
        li.position = pos();
        return li;
      }
      case 3: {
        TableRecord t;
        // Rows of unequal length: two cells, then one.
        t.rows = {{"a", "b"}, {"c"}};
        if (pick(2)) t.caption = "cap";
        t.caption_position.placement = static_cast<CaptionPlacement>(pick(4));
        t.footnotes = {"fn"};
        if (pick(2)) {
          node::Group g;
          g.label = "unspecified";
          g.name = "rich_cell";
          g.children = {node::Paragraph{"in cell"}};
          // One entry per row. The first row has content for its first cell and none for its
          // second; the second row's entry stays empty although that row has a cell.
          std::vector<std::vector<std::vector<DocNode>>> rich(2);
          rich[0] = {{g}, {}};
          t.rich_cells = rich;
        }
        return node::Table{t};
      }
      case 4: {
        node::Picture p;
        if (pick(2)) p.caption = "fig";
        p.caption_placement = static_cast<CaptionPlacement>(pick(4));
        p.position = pos();
        if (pick(2)) p.classes = std::vector<ClassPrediction>{{"c", 0.5f}};
        return p;
      }
      case 5: return node::PictureChildren{{node::Paragraph{"inside picture"}}};
      case 6: return node::Comment{"n" + std::to_string(pick(2)), "comment", pick(2) == 0, pick(2) == 0};
      case 7: {
        node::Commented c;
        // Drawn without regard to how many comments the document holds, so the number may match
        // none of them. The flat test still tolerates no dangling or empty reference.
        c.comments = {static_cast<std::uint64_t>(pick(4))};
        c.inner = node::Paragraph{"commented"};
        return c;
      }
      case 8: return node::PageInfo{static_cast<std::uint64_t>(pick(4)), 612, 792};
      case 9: {
        node::FieldRegion f;
        f.fields = {{std::string("m"), std::nullopt, std::string("v"), std::string("k")}};
        return f;
      }
      case 10: return node::KeyValueRegion{{{"key", "k", "k", 1}}, {}};
      case 11: {
        node::ChartPicture c;
        c.class_name = "pie";
        if (pick(2)) c.caption = "chart";
        return c;
      }
      case 12: {
        node::InlineParagraph ip;
        ip.inner = node::Paragraph{"x"};
        ip.runs = {PositionedRun{"x", {}, std::nullopt, 1}};
        return ip;
      }
      case 13: {
        node::ExtraProvenance x;
        x.coord_origin = static_cast<std::uint8_t>(pick(3));
        x.page_offset = static_cast<std::uint64_t>(pick(3));
        x.box = 0x0100'0080'0040'0020ull;
        return x;
      }
      case 14: return node::CodeBlock{"code", std::string("rust"), std::nullopt, std::nullopt};
      default: return node::Formula{"x", "x", pos()};
    }
  }

  // Six of the nine draws wrap further nodes and the other three fall through to leaf. Each level
  // passes depth - 1, so any(3) puts at most three of these wrappers around a leaf.
  DocNode any(int depth) {
    if (depth > 0) {
      switch (pick(9)) {
        case 0: {
          node::Group g;
          g.label = pick(2) ? "section" : "inline";
          g.content_layer = pick(2) ? 255 : static_cast<std::uint8_t>(pick(4));
          // The count is drawn once, before the children make their own draws. It can be zero, so
          // empty groups are generated as well.
          for (int i = pick(4); i > 0; --i) g.children.push_back(any(depth - 1));
          return g;
        }
        case 1: {
          node::Track t;
          if (pick(2)) t.caption = "track";
          for (int i = pick(3); i > 0; --i) t.children.push_back(any(depth - 1));
          return t;
        }
        case 2: {
          node::Placed p;
          p.inner = any(depth - 1);
          p.page_no = 1;
          return p;
        }
        case 3: {
          node::PagePlaced p;
          p.inner = any(depth - 1);
          return p;
        }
        case 4: {
          node::MediaCue c;
          c.text = "cue";
          c.inner = any(depth - 1);
          return c;
        }
        case 5: {
          node::NotesNode n;
          n.mode = static_cast<std::uint8_t>(pick(2));
          n.inner = any(depth - 1);
          return n;
        }
        default: break;
      }
    }
    return leaf();
  }
};

}  // namespace

TEST(JsonInvariants, GeneratedFlatDocuments) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    Gen g(seed);
    auto d = new_document("gen");
    // Between 5 and 34 top-level nodes.
    for (int i = 5 + g.pick(30); i > 0; --i) push_node(d, g.any(3));
    SCOPED_TRACE("seed " + std::to_string(seed));
    check_document(document_to_json(d), false);
    // Stops at the first failing seed, so the output is about one document, named by the trace.
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

namespace {

// Three of the nine draws give a text, and a third of those texts are empty. Pictures start bare;
// generated_tree links their captions once the node has an index.
NodeItem random_item(Gen& g) {
  switch (g.pick(9)) {
    case 0: return item::Group{g.pick(2) ? "inline" : "section", "g"};
    case 1: {
      item::Table tab;
      tab.table.rows = {{"a"}};
      if (g.pick(2)) tab.table.caption = "record caption";
      return tab;
    }
    case 2: return item::Picture{};
    case 3: return item::Code{"c"};
    case 4: {
      item::FieldRegion f;
      f.fields = {{std::nullopt, std::string("k"), std::string("v"), std::nullopt}};
      return f;
    }
    case 5: return item::Track{};
    default: {
      item::Text x;
      x.label = g.pick(2) ? "list_item" : "text";
      x.text = g.pick(3) ? "word" : "";
      return x;
    }
  }
}

// A document of `seed`'s random item tree, with the page sizes its flat node list gives.
VellithDocument generated_tree(unsigned seed) {
  Gen g(seed);
  auto d = new_document("tree");
  ItemTree t;
  t.inline_spacing_done = g.pick(2);
  const int n = 5 + g.pick(40);
  for (int i = 0; i < n; ++i) {
    std::optional<NodeIndex> parent;
    // A parent is drawn from the nodes already added, so the tree cannot contain a cycle. About a
    // third of the nodes skip the draw and are added with no parent.
    if (!t.nodes.empty() && g.pick(3)) {
      auto p = static_cast<NodeIndex>(g.pick(static_cast<int>(t.nodes.size())));
      // Form regions list their own field items as children; nothing nests below them.
      if (!std::holds_alternative<item::FieldRegion>(t.nodes[p].item)) parent = p;
    }
    auto idx = add_tree_node(t, parent, ContentLayer::Body, random_item(g));
    // The idx > 0 test keeps pick from being called with 0. Targets lie below idx, so a link
    // points at an earlier node, and one target serves as caption, footnote and comment alike.
    if (g.pick(3) == 0 && idx > 0) {
      auto target = static_cast<NodeIndex>(g.pick(static_cast<int>(idx)));
      if (auto* pic = std::get_if<item::Picture>(&t.nodes[idx].item)) pic->captions = {target};
      t.nodes[idx].footnotes = {target};
      t.nodes[idx].comments = {target};
    }
  }
  // Runs after the links are set, so a caption, footnote or comment may name a node that is then
  // detached. The same index can be drawn twice.
  for (int i = g.pick(4); i > 0; --i) detach_tree_node(t, static_cast<NodeIndex>(g.pick(n)));
  if (g.pick(2)) push_node(d, node::PageInfo{1 + static_cast<std::uint64_t>(g.pick(3)), 612, 792});
  d.tree = std::move(t);
  return d;
}

}  // namespace

TEST(JsonInvariants, GeneratedTrees) {
  for (unsigned seed = 1; seed <= 300; ++seed) {
    const VellithDocument d = generated_tree(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Empty references are accepted for trees, unlike for flat documents.
    check_document(document_to_json(d), true);
    if (HasFatalFailure() || HasNonfatalFailure()) break;
  }
}

// A document the caller gives up is streamed from its own tree and freed as soon as its record
// is built: the bytes are those of the same document kept, for the flat route and the tree alike
// (the tree route also reads the page sizes from the flat node list), and short and long texts.
TEST(JsonInvariants, GivenUpDocumentsStreamTheBytesOfTheKeptOnes) {
  std::vector<VellithDocument> docs;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    Gen g(seed);
    auto d = new_document("flat");
    for (int i = 5 + g.pick(30); i > 0; --i) push_node(d, g.any(3));
    // Flat documents land on even indexes and trees on odd ones, so a trace ending in 7 means the
    // tree of seed 4 (7 / 2 + 1).
    docs.push_back(std::move(d));
    docs.push_back(generated_tree(seed));
  }
  auto long_one = new_document("long");
  for (int i = 0; i < 5000; ++i) push_node(long_one, node::Paragraph{"paragraph " + std::to_string(i)});
  docs.push_back(std::move(long_one));
  for (std::size_t k = 0; k < docs.size(); ++k) {
    SCOPED_TRACE(docs[k].name + " " + std::to_string(k));
    const std::string kept = document_to_json(docs[k]);
    // A copy is given up, so the document in docs stays whole. given is not read after the move.
    VellithDocument given = docs[k];
    std::string streamed;
    // Each piece is copied during the call, so nothing relies on the view staying valid
    // afterwards.
    stream_document_json(std::move(given), [&](std::string_view piece) { streamed.append(piece); });
    EXPECT_EQ(streamed, kept);
  }
}

// A long document's texts are written in runs on several threads: the record still holds every
// item at its place, streamed and whole alike, and its layout is the one writer's throughout (a
// fresh writer of the same layout gives the parsed record back byte for byte, so no separator or
// indent was lost or doubled where two runs meet).
TEST(JsonInvariants, LongDocumentsWrittenInRuns) {
  // Below and at the length that takes runs, and past a window of eight runs.
  for (int n : {2047, 2048, 9000}) {
    SCOPED_TRACE(n);
    Gen g(static_cast<unsigned>(n));
    auto d = new_document("long");
    // Two nodes in three are plain paragraphs and every third is generated. The explicit DocNode
    // gives both branches of the conditional one type.
    for (int i = 0; i < n; ++i)
      push_node(d, i % 3 ? DocNode(node::Paragraph{"paragraph " + std::to_string(i)}) : g.any(2));
    const std::string whole = document_to_json(d);
    std::string streamed;
    stream_document_json(d, [&](std::string_view piece) { streamed.append(piece); });
    EXPECT_EQ(streamed, whole);
    // The references' check is quadratic in the body's children: the shorter records take it.
    if (n < 4096) check_document(whole, false);
    auto parsed = bj::parse(whole);
    ASSERT_TRUE(parsed) << parsed.error().text();
    const Json* texts = parsed->find("texts");
    ASSERT_NE(texts, nullptr);
    // The bound is the number of plain paragraphs: for 2048, 683 indexes are multiples of 3, which
    // leaves 1365, and 2048 * 2 / 3 is also 1365. Generated nodes can only add to that.
    EXPECT_GE(texts->size(), size_t(n) * 2 / 3);
    bj::WriterOptions opts;
    // Must be the layout document_to_json writes, or the comparison below fails on whitespace
    // alone.
    opts.layout = bj::Layout::Indented;
    std::string again;
    bj::Writer w(again, opts);
    w.value(*parsed);
    EXPECT_EQ(again, whole);
  }
}

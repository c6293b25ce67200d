// Document JSON from the item tree, the passes before output and the shared item helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "base/json.h"
#include "vellith-core/json.h"

using namespace vellith;
namespace bj = base::json;

namespace {

// Goes through write_document_json with its last argument false, the unindented layout;
// document_to_json gives the indented one that the fixture test compares.
std::string compact(const VellithDocument& d) {
  std::string s;
  write_document_json(d, s, false);
  return s;
}

// Returns the parsed document by value, so a test must hold it in a variable for as long as it
// uses references into it. A temporary works only within a single expression, as in the last check
// of WritingRunsThePassesOnACopy.
Json parsed(const VellithDocument& d) { return bj::parse(compact(d)).value(); }

// The collection must be present in the document: the pointer from find is dereferenced unchecked,
// and find gives nullptr for a missing member. The result is a reference into doc, not a copy.
const JsonArray& coll(const Json& doc, std::string_view name) { return doc.find(name)->as_array(); }

// Leaves orig unset. The writer then repeats the text as "orig", so a test that wants the two to
// differ must set orig itself.
item::Text text(std::string t, std::string label = "text") {
  item::Text x;
  x.label = std::move(label);
  x.text = std::move(t);
  return x;
}

// Takes the box as left, top, right, bottom, while the written JSON lists its members by name as
// b, coord_origin, l, r, t. The character span is fixed at 0 to 3 whatever the text's length,
// hence the "charspan":[0,3] in the expected strings.
ProvenanceItem prov(std::uint64_t page, double l, double t, double r, double b) {
  return ProvenanceItem{page, {l, t, r, b, CoordOrigin::TopLeft}, 0, 3};
}

// Reads in binary so that the comparison is byte for byte, line endings included. A file that
// can't be opened yields an empty string, so the test shows up as a mismatch rather than a read
// error.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(ZELTO_FIXTURES_DIR) + "/vellith-core/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The tests that use this tree rely on its exact order. Texts get their numbers in the order of
// the nodes: heading 0, paragraph 1, table caption 2, code 3, the field region's key 4 and value
// 5, the closing note 6, then the two regrouped list items 7 and 8. A text added or moved here
// shifts the references in those tests and in the fixture.
VellithDocument rich_tree_document() {
  auto d = new_document("paper.html");
  push_node(d, node::PageInfo{1, 612, 792});
  ItemTree t;
  // Turns off the inline spacing pass only; list items are still regrouped when the document is
  // written, which TopLevelListItemsAreGrouped depends on.
  t.inline_spacing_done = true;
  auto sec = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "Intro"});
  item::Text h = text("Introduction", "section_header");
  h.level = 1;
  // The left and top values have three decimals to exercise rounding to hundredths: 72.005 is
  // written as 72.01 and 90.123 as 90.12.
  add_tree_node_with_prov(t, sec, ContentLayer::Body, h, prov(1, 72.005, 90.123, 300, 110));
  item::Text para = text("Body text with a link", "paragraph");
  para.hyperlink = "https://example.org";
  para.formatting = TextFormatting{true, false, false, false, ScriptPosition::Baseline};
  auto p = add_tree_node_with_prov(t, sec, ContentLayer::Body, para, prov(1, 72, 120, 540, 140));
  // Extra boxes follow the node's own box in "prov", so this paragraph is written with an entry
  // for page 1 and then one for page 2.
  t.nodes[p].extra_provenance = {prov(2, 72, 10, 540, 30)};
  item::Text l1 = text("one", "list_item");
  l1.marker = ListMarker{"1.", true};
  // The list items are placed directly under the body with no list group around them, which is the
  // shape the regrouping pass has to repair.
  add_tree_node(t, std::nullopt, ContentLayer::Body, l1);
  item::Text l2 = text("two", "list_item");
  l2.marker = ListMarker{"2.", true};
  add_tree_node(t, std::nullopt, ContentLayer::Body, l2);
  item::Table tab;
  tab.table.rows = {{"h", "v"}, {"x", "1"}};
  auto tbl = add_tree_node(t, std::nullopt, ContentLayer::Body, tab);
  auto cap = add_tree_node(t, tbl, ContentLayer::Body, text("Table 1: values", "caption"));
  // The caption is a child of the table, so its index is known only after the table has been
  // added; the link is therefore set afterwards through the stored node.
  std::get<item::Table>(t.nodes[tbl].item).captions = {cap};
  // Row 1, column 1 of the two-by-two table. Cells are written row by row, so this link appears on
  // cell 1 * 2 + 1 = 3.
  std::get<item::Table>(t.nodes[tbl].item).rich_cells = {{1, 1, cap}};
  item::Picture pic;
  pic.class_name = "chart";
  pic.confidence = 0.75;
  pic.more_classes = {"diagram"};
  // The resolution is set on the picture but is written inside its "image" member, so it needs the
  // image below to show up at all.
  pic.dpi = 144;
  PictureImage img;
  img.mimetype = "image/gif";
  img.data = {'G', 'I', 'F'};
  img.width = 2;
  img.height = 1;
  pic.image = img;
  auto pn = add_tree_node(t, std::nullopt, ContentLayer::Body, pic);
  // The pair holds the code first and its language second; they come out under "code" in the
  // picture's "meta".
  t.nodes[pn].code_annotation = std::pair{std::string("print(1)"), std::string("Python")};
  item::Code code;
  code.text = "x = 1";
  // Upper case on purpose: the writer maps the name to its canonical spelling, "Python".
  code.language = "PYTHON";
  add_tree_node(t, std::nullopt, ContentLayer::Furniture, code);
  item::KeyValue kv;
  kv.cells = {{"key", "k", "k", 0}};
  add_tree_node(t, std::nullopt, ContentLayer::Body, kv);
  item::FieldRegion fr;
  // The first and last parts of the field are absent, so it yields two texts, the key and the
  // value, instead of four.
  fr.fields = {{std::nullopt, std::string("Key"), std::string("Value"), std::nullopt}};
  add_tree_node(t, std::nullopt, ContentLayer::Body, fr);
  // Comes after the field region so that its number shows whether the texts made from the fields
  // were counted.
  add_tree_node(t, std::nullopt, ContentLayer::Notes, text("after the region"));
  d.tree = std::move(t);
  return d;
}

}  // namespace

TEST(TreeJson, RichTreeMatchesFixture) {
  const std::string out = document_to_json(rich_tree_document());
  // With the variable set, the output is also saved to that directory, so that a mismatch can be
  // examined with a diff tool. The temporary stream closes at the end of the statement, before the
  // comparison.
  if (const char* tmp = std::getenv("ZELTO_TEST_TMP"))
    std::ofstream(std::string(tmp) + "/tree_document.indented.json", std::ios::binary) << out;
  EXPECT_EQ(out, read_fixture("tree_document.indented.json"));
  // Builds the tree and writes it a second time, to show that the output depends on nothing but
  // the document's content.
  EXPECT_EQ(out, document_to_json(rich_tree_document()));
}

TEST(TreeJson, TextItemMembers) {
  auto d = rich_tree_document();
  Json v = parsed(d);
  // The whole member set is compared, so this also proves that unset members such as level, marker
  // and source are left out rather than written as null.
  EXPECT_EQ(
      bj::write(coll(v, "texts")[1]),
      R"({"children":[],"content_layer":"body","formatting":{"bold":true,"italic":false,"script":"baseline","strikethrough":false,"underline":false},"hyperlink":"https://example.org","label":"paragraph","orig":"Body text with a link","parent":{"$ref":"#/groups/0"},"prov":[{"bbox":{"b":140.0,"coord_origin":"TOPLEFT","l":72.0,"r":540.0,"t":120.0},"charspan":[0,3],"page_no":1},{"bbox":{"b":30.0,"coord_origin":"TOPLEFT","l":72.0,"r":540.0,"t":10.0},"charspan":[0,3],"page_no":2}],"self_ref":"#/texts/1","text":"Body text with a link"})");
  // Rounded to hundredths in double precision: 72.005 * 100 comes out as 7200.5 exactly.
  EXPECT_EQ(
      bj::write(*coll(v, "texts")[0].find("prov")),
      R"([{"bbox":{"b":110.0,"coord_origin":"TOPLEFT","l":72.01,"r":300.0,"t":90.12},"charspan":[0,3],"page_no":1}])");
  EXPECT_EQ(coll(v, "texts")[0].find("level")->to_u64(), 1u);
}

TEST(TreeJson, TopLevelListItemsAreGrouped) {
  Json v = parsed(rich_tree_document());
  const auto& groups = coll(v, "groups");
  // The section is group 0 and the new list is group 1. Two neighbouring list items at the top
  // level share one list, so there is no third group.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[1].find("label")->as_string(), "list");
  EXPECT_EQ(groups[1].find("name")->as_string(), "group");
  // The new group stands where the first item stood; the re-created items follow all others.
  EXPECT_EQ(
      bj::write(*v.find("body")->find("children")),
      R"([{"$ref":"#/groups/0"},{"$ref":"#/groups/1"},{"$ref":"#/tables/0"},{"$ref":"#/pictures/0"},{"$ref":"#/texts/3"},{"$ref":"#/key_value_items/0"},{"$ref":"#/field_regions/0"},{"$ref":"#/texts/6"}])");
  // The items are re-created at the end of the tree, after the seven texts numbered 0 to 6, and so
  // become 7 and 8.
  EXPECT_EQ(bj::write(*groups[1].find("children")), R"([{"$ref":"#/texts/7"},{"$ref":"#/texts/8"}])");
  // The marker and its enumerated flag have to survive the re-creation of the item.
  EXPECT_EQ(coll(v, "texts")[7].find("marker")->as_string(), "1.");
  EXPECT_TRUE(coll(v, "texts")[7].find("enumerated")->as_bool());
}

TEST(TreeJson, FieldRegionPartsAdvanceTheTextNumbering) {
  Json v = parsed(rich_tree_document());
  const auto& texts = coll(v, "texts");
  // Key and value have no tree nodes of their own; the writer makes texts of them where the region
  // stands, between the code (3) and the note after it (6).
  EXPECT_EQ(texts[4].find("label")->as_string(), "field_key");
  EXPECT_EQ(texts[5].find("label")->as_string(), "field_value");
  // Had the field's two texts not been counted, this node would be numbered 4, and references to
  // it would point at the key.
  EXPECT_EQ(texts[6].find("text")->as_string(), "after the region");
  EXPECT_EQ(texts[6].find("self_ref")->as_string(), "#/texts/6");
  EXPECT_EQ(texts[6].find("content_layer")->as_string(), "notes");
}

TEST(TreeJson, PictureMetaCodeAndDpi) {
  Json v = parsed(rich_tree_document());
  const Json& pic = coll(v, "pictures")[0];
  // The picture's main class comes first with its confidence; the further classes follow without
  // one.
  EXPECT_EQ(
      bj::write(*pic.find("meta")),
      R"j({"classification":{"predictions":[{"class_name":"chart","confidence":0.75},{"class_name":"diagram"}]},"code":{"language":"Python","text":"print(1)"}})j");
  EXPECT_EQ(pic.find("image")->find("dpi")->to_u64(), 144u);
  // Classification and code go to "meta" alone. It is a description that fills "annotations", as
  // PictureDescriptionAndChart shows.
  EXPECT_EQ(bj::write(*pic.find("annotations")), "[]");
  const Json& code = coll(v, "texts")[3];
  EXPECT_EQ(code.find("code_language")->as_string(), "Python");
  EXPECT_EQ(code.find("content_layer")->as_string(), "furniture");
  // The layer does not affect the parent: a furniture item at the top level still hangs below the
  // body.
  EXPECT_EQ(code.find("parent")->find("$ref")->as_string(), "#/body");
}

TEST(TreeJson, TableCaptionsAndRichCellLinks) {
  Json v = parsed(rich_tree_document());
  const Json& table = coll(v, "tables")[0];
  // The caption is both a child of the table and named in its captions, so the same reference is
  // written in both places.
  EXPECT_EQ(bj::write(*table.find("captions")), R"([{"$ref":"#/texts/2"}])");
  EXPECT_EQ(bj::write(*table.find("children")), R"([{"$ref":"#/texts/2"}])");
  const auto& cells = table.find("data")->find("table_cells")->as_array();
  // Index 3 is row 1, column 1 of the two-by-two table. The cell that has no rich content carries
  // no "ref" member at all.
  EXPECT_EQ(bj::write(*cells[3].find("ref")), R"({"$ref":"#/texts/2"})");
  EXPECT_EQ(cells[0].find("ref"), nullptr);
}

TEST(TreeJson, RecordCaptionOfATreeTableKeepsLaterReferencesRight) {
  auto d = new_document("t");
  ItemTree t;
  item::Table tab;
  tab.table.rows = {{"a"}};
  // This caption is a plain string in the table's record, not a tree node, yet it is written as a
  // text of its own and takes a number.
  tab.table.caption = "Record caption";
  add_tree_node(t, std::nullopt, ContentLayer::Body, tab);
  auto later = add_tree_node(t, std::nullopt, ContentLayer::Body, text("later"));
  auto pic_node = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Picture{});
  // The caption is a sibling of the picture, not its child, so the reference must be resolved
  // through the numbering and not through the picture's children.
  std::get<item::Picture>(t.nodes[pic_node].item).captions = {later};
  d.tree = std::move(t);
  Json v = parsed(d);
  const auto& texts = coll(v, "texts");
  // The record's caption takes number 0 as the table is written, which moves "later" from 0 to 1.
  // Numbers handed out from the nodes alone would make the picture point at the table's caption.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].find("text")->as_string(), "Record caption");
  EXPECT_EQ(texts[0].find("parent")->find("$ref")->as_string(), "#/tables/0");
  // The picture's caption reference names the text item that really holds "later".
  EXPECT_EQ(bj::write(*coll(v, "pictures")[0].find("captions")), R"([{"$ref":"#/texts/1"}])");
  EXPECT_EQ(texts[1].find("text")->as_string(), "later");
  EXPECT_EQ(texts[1].find("self_ref")->as_string(), "#/texts/1");
  EXPECT_EQ(bj::write(*coll(v, "tables")[0].find("captions")), R"([{"$ref":"#/texts/0"}])");
}

TEST(TreeJson, DetachedSubtreesAreNotWritten) {
  auto d = new_document("t");
  ItemTree t;
  auto g = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "gone"});
  auto child = add_tree_node(t, g, ContentLayer::Body, text("orphan"));
  auto keep = add_tree_node(t, std::nullopt, ContentLayer::Body, text("kept"));
  auto pic = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Picture{});
  // One link leads into the subtree about to be detached and one to a node that stays, to tell
  // apart how each is written.
  std::get<item::Picture>(t.nodes[pic].item).captions = {child, keep};
  // Detaching the group takes its child out of the output too, although the child is not detached
  // itself.
  detach_tree_node(t, g);
  d.tree = std::move(t);
  Json v = parsed(d);
  const auto& texts = coll(v, "texts");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].find("text")->as_string(), "kept");
  EXPECT_EQ(coll(v, "groups").size(), 0u);
  // A caption whose target is gone keeps its place as an empty reference. The kept text is number
  // 0, since the detached one uses up no number.
  EXPECT_EQ(bj::write(*coll(v, "pictures")[0].find("captions")), R"([{"$ref":""},{"$ref":"#/texts/0"}])");
}

TEST(TreeJson, AllRemovedWritesNothing) {
  auto d = new_document("t");
  ItemTree t;
  add_tree_node(t, std::nullopt, ContentLayer::Body, text("a"));
  // Index 0 is the one node in the tree, so nothing live is left; the collections must still be
  // present, but empty.
  detach_tree_node(t, 0);
  d.tree = std::move(t);
  Json v = parsed(d);
  EXPECT_EQ(coll(v, "texts").size(), 0u);
  EXPECT_EQ(v.find("body")->find("children")->size(), 0u);
}

TEST(TreeJson, PageNodesGivePagesSortedAsText) {
  auto d = new_document("t");
  // Page 0 is given as well and must not appear among the written pages.
  for (std::uint64_t p : {1, 2, 10, 0}) push_node(d, node::PageInfo{p, 100, 200});
  push_node(d, node::Paragraph{"ignored in the tree route"});
  // An empty tree is still a tree: it selects the tree route, so the paragraph node pushed above
  // is not written, while the page nodes still supply the pages.
  d.tree = ItemTree{};
  Json v = parsed(d);
  std::vector<std::string> keys;
  for (const auto& m : v.find("pages")->as_object()) keys.push_back(m.key);
  // Keys are ordered as strings, which puts "10" before "2".
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "10", "2"}));
  EXPECT_EQ(coll(v, "texts").size(), 0u);
}

TEST(TreeJson, TrackAndSource) {
  auto d = new_document("t");
  ItemTree t;
  item::Track tr;
  tr.audio = MediaRef{"audio/ogg", "a.ogg", nullptr};
  PictureImage img;
  img.mimetype = "image/gif";
  img.data = {'G'};
  tr.image = img;
  tr.image_dpi = 300;
  add_tree_node(t, std::nullopt, ContentLayer::Body, tr);
  // Parent index 0 is the track, the first node added.
  auto cue = add_tree_node(t, 0, ContentLayer::Body, text("spoken"));
  // JSON has no infinity, so the end time is written as null, while the start time of 0 stays 0.0.
  // The missing identifier is left out altogether.
  t.nodes[cue].track_source = TrackSource{std::nullopt, std::string("Ann"), 0, INFINITY};
  d.tree = std::move(t);
  Json v = parsed(d);
  EXPECT_EQ(coll(v, "tracks")[0].find("image")->find("dpi")->to_u64(), 300u);
  EXPECT_EQ(bj::write(*coll(v, "texts")[0].find("source")),
            R"([{"end_time":null,"kind":"track","start_time":0.0,"voice":"Ann"}])");
}

TEST(TreePasses, InlineSpacing) {
  ItemTree t;
  // Three groups for three cases: text followed by text, code followed by a formula, and two codes
  // with an empty text between them.
  auto g = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"inline", "group"});
  add_tree_node(t, g, ContentLayer::Body, text("Hello"));
  add_tree_node(t, g, ContentLayer::Body, text("world"));
  auto g2 = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"inline", "group"});
  // The two boxes differ so that the check on the left edge below can tell which neighbour the
  // inserted space took its box from.
  auto c = add_tree_node_with_prov(t, g2, ContentLayer::Body, item::Code{"x"}, prov(1, 1, 2, 3, 4));
  add_tree_node_with_prov(t, g2, ContentLayer::Body, text("y", "formula"), prov(1, 5, 6, 7, 8));
  auto g3 = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"inline", "group"});
  add_tree_node(t, g3, ContentLayer::Body, item::Code{"a"});
  add_tree_node(t, g3, ContentLayer::Body, text(""));
  add_tree_node(t, g3, ContentLayer::Body, item::Code{"b"});
  const std::size_t before = t.nodes.size();
  inline_spacing_pass(t);
  // Between two plain texts the space is appended to the first one, and orig keeps the text as it
  // was. The last text of the group gets no trailing space.
  EXPECT_EQ(std::get<item::Text>(t.nodes[1].item).text, "Hello ");
  EXPECT_EQ(std::get<item::Text>(t.nodes[1].item).orig, std::optional<std::string>("Hello"));
  EXPECT_EQ(std::get<item::Text>(t.nodes[2].item).text, "world");
  ASSERT_EQ(t.nodes.size(), before + 1);  // one space node, for the code/formula pair
  // New nodes are appended, so the size before the pass is the index of the space; its place in
  // reading order comes from the group's child list alone.
  const NodeIndex space = before;
  EXPECT_EQ(std::get<item::Text>(t.nodes[space].item).text, " ");
  // The formula was added right after the code, hence c + 1. The space must stand between the two
  // in the child list even though its index is the highest.
  EXPECT_EQ(t.nodes[g2].children, (std::vector<NodeIndex>{c, space, c + 1}));
  ASSERT_TRUE(t.nodes[space].provenance);
  // The space takes over the box of the code before it (left edge 1, where the formula's is 5),
  // with a span that covers its single character.
  EXPECT_EQ(t.nodes[space].provenance->charspan_end, 1u);
  EXPECT_EQ(t.nodes[space].provenance->bbox.l, 1.0);
  // Index g3 + 2 is the empty text between the two codes. It is turned into the separator, which
  // is why this group adds no node to the count.
  EXPECT_EQ(std::get<item::Text>(t.nodes[g3 + 2].item).text, " ");  // the empty leaf filled
}

TEST(TreePasses, NormalizeListGroups) {
  ItemTree t;
  // The nodes get indices 0 to 6 in the order they are added: section 0 with items 1 and 2,
  // ordered list 3 with item 4, list 5 with item 6. The checks below use these numbers.
  auto sec = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "s"});
  add_tree_node(t, sec, ContentLayer::Body, text("a", "list_item"));
  add_tree_node(t, sec, ContentLayer::Body, text("b", "list_item"));
  auto ol = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"ordered_list", "o"});
  add_tree_node(t, ol, ContentLayer::Body, text("c", "list_item"));
  auto lst = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"list", "l"});
  add_tree_node(t, lst, ContentLayer::Body, text("d", "list_item"));
  normalize_list_groups(t);
  // Items under a section form one group each; "ordered_list" is regrouped, "list" is not.
  int new_groups = 0;
  // Seven nodes existed before the pass, so whatever starts at 7 is new. The label test is needed
  // because the re-created items are appended here as well.
  for (NodeIndex i = 7; i < t.nodes.size(); ++i)
    if (auto* g = std::get_if<item::Group>(&t.nodes[i].item); g && g->label == "list") ++new_groups;
  // One list each for "a" and "b" under the section, and one for "c" from the ordered list.
  EXPECT_EQ(new_groups, 3);
  // A regrouped item is replaced by a new node and its old one is marked removed, not erased, so
  // the indices of other nodes stay valid. Item 6 was already inside a "list" and is left alone.
  EXPECT_TRUE(t.nodes[1].removed);
  EXPECT_FALSE(t.nodes[6].removed);
  const std::size_t size = t.nodes.size();
  normalize_list_groups(t);  // idempotent
  EXPECT_EQ(t.nodes.size(), size);
}

TEST(TreePasses, HasTextLooksThroughGroups) {
  ItemTree t;
  auto g = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"inline", "g"});
  auto inner = add_tree_node(t, g, ContentLayer::Body, item::Group{"inline", "h"});
  // Groups nested in groups do not count as text in themselves; the answer turns true once a text
  // exists at the inner level.
  EXPECT_FALSE(has_text(t, g));
  add_tree_node(t, inner, ContentLayer::Body, text("x"));
  EXPECT_TRUE(has_text(t, g));
  // An index past the end of the tree is answered with false instead of being read.
  EXPECT_FALSE(has_text(t, 99));
}

TEST(ItemHelpers, ReferenceIndex) {
  // The number is what follows the path; a string with no path before it is read whole. A leading
  // plus sign is accepted, a minus sign or a missing number is not.
  EXPECT_EQ(reference_index("#/tables/12"), 12u);
  EXPECT_EQ(reference_index("+7"), 7u);
  EXPECT_FALSE(reference_index("#/tables/"));
  EXPECT_FALSE(reference_index("#/tables/-1"));
  // This is 2 to the 64th, one more than the type can hold: it is refused, not wrapped round to 0.
  // The next check is the largest value that fits.
  EXPECT_FALSE(reference_index("#/tables/18446744073709551616"));
  EXPECT_EQ(reference_index("#/t/18446744073709551615"), UINT64_MAX);
}

TEST(ItemHelpers, CodeLanguage) {
  EXPECT_EQ(code_language_from_name(std::nullopt), "unknown");
  // Case is ignored, but the whole name must match: "python3" below is not taken for "python", nor
  // "c#" for "c".
  for (const char* n : {"python", "PYTHON", "Python"}) EXPECT_EQ(code_language_from_name(std::string(n)), "Python");
  EXPECT_EQ(code_language_from_name(std::string("c")), "C");
  EXPECT_EQ(code_language_from_name(std::string("python3")), "unknown");
  EXPECT_EQ(code_language_from_name(std::string("c#")), "C#");
}

TEST(ItemHelpers, FormattingMergeAndProvenance) {
  EXPECT_EQ(bj::write(formatting_to_json(false, true, false, false, 2)),
            R"({"bold":false,"italic":true,"script":"super","strikethrough":false,"underline":false})");
  // Merging into something that is not an object leaves it unchanged and does not replace it with
  // one.
  Json target = 5;
  merge_json_object(target, JsonObject{{"a", 1}});
  EXPECT_EQ(target, Json(5));
  Json obj = JsonObject{{"a", 1}, {"b", 2}};
  // A key present on both sides takes the new value, and a key only in the source is added: b goes
  // from 2 to 3, c appears.
  merge_json_object(obj, JsonObject{{"b", 3}, {"c", 4}});
  EXPECT_EQ(bj::write(obj), R"({"a":1,"b":3,"c":4})");
  EXPECT_EQ(bj::write(provenance_to_json(std::nullopt)), "[]");
  // NaN has no JSON form, so that coordinate is written as null while the others are kept. The
  // origin is passed on as given; the box is not converted to top-left.
  auto p = prov(4, NAN, 1, 2, 3);
  p.bbox.coord_origin = CoordOrigin::BottomLeft;
  EXPECT_EQ(
      bj::write(provenance_to_json(p)),
      R"([{"bbox":{"b":3.0,"coord_origin":"BOTTOMLEFT","l":null,"r":2.0,"t":1.0},"charspan":[0,3],"page_no":4}])");
  // The value is multiplied by 100 in double precision and then rounded with halves going away
  // from zero. 12.345 gives 1234.5 and so 12.35, and -0.125 gives -12.5 and so -0.13. The product
  // for 1.005 falls just below 100.5, which rounds down to 1.0.
  EXPECT_EQ(round_hundredths(12.345), 12.35);
  EXPECT_EQ(round_hundredths(-0.125), -0.13);
  EXPECT_EQ(round_hundredths(1.005), 1.0);
}

TEST(Metadata, ReadingForms) {
  auto ok = [](const char* text) { return metadata_from_json(bj::parse(text).value()); };
  // Metadata can also come as an array in field order, title first. It may stop early; the fields
  // it doesn't reach stay unset.
  auto t = ok(R"(["T"])");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->title, std::optional<std::string>("T"));
  EXPECT_FALSE(ok(R"([null,[],null,null,[],null,null,null,null,null,null,null,null,null,{},null,{},{},1])"));
  // Keys are matched with their case. An unknown key is ignored, so reading succeeds with nothing
  // set.
  EXPECT_TRUE(ok(R"({"Title":"x"})")->empty());
  // A null list is refused, whereas a null title counts as absent. The distinction lies between
  // list fields and optional ones.
  EXPECT_FALSE(ok(R"({"authors":null})"));
  EXPECT_FALSE(ok(R"({"title":null})")->title);
  // A position too may be an array, latitude before longitude. Altitude can be left off, but a
  // single number is not enough.
  auto g = ok(R"({"gps":[1,2]})");
  ASSERT_TRUE(g && g->gps);
  EXPECT_EQ(g->gps->latitude, 1.0);
  EXPECT_FALSE(g->gps->altitude);
  EXPECT_FALSE(ok(R"({"gps":[1]})"));
  auto missing = ok(R"({"gps":{"latitude":1}})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `longitude`");
  EXPECT_FALSE(ok(R"("text")"));
  EXPECT_FALSE(ok(R"(3)"));
  EXPECT_FALSE(ok(R"({"exif":{"a":1}})"));
}

TEST(Metadata, WriteThenReadBack) {
  DocumentMetadata m;
  // An empty title is not the same as no title: it must be written and come back as an empty
  // string.
  m.title = "";
  m.keywords = {"k"};
  m.properties = {{"b", "2"}, {"a", "1"}};
  m.gps = GpsPosition{1.25, -2.5, 10};
  Json j = metadata_to_json(m);
  // Sorted keys make the expected text independent of the order in which the members were added:
  // the properties are given as b, a and appear as a, b.
  EXPECT_EQ(
      bj::write(
          j, bj::WriterOptions{.layout = bj::Layout::Compact, .floats = bj::FloatStyle::Shortest, .sort_keys = true}),
      R"({"gps":{"altitude":10.0,"latitude":1.25,"longitude":-2.5},"keywords":["k"],"properties":{"a":"1","b":"2"},"title":""})");
  // Reads from the JSON value itself, not from the sorted text above, so sorting has no part in
  // the comparison of the properties.
  auto back = metadata_from_json(j);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->title, std::optional<std::string>(""));
  EXPECT_EQ(back->properties, m.properties);
  EXPECT_EQ(back->gps->altitude, std::optional<double>(10));
  // Fields that are not set leave no member behind, so empty metadata becomes an empty object and
  // not a list of nulls.
  EXPECT_TRUE(metadata_to_json(DocumentMetadata{}).as_object().empty());
}

TEST(StoredRefs, ParseAndHasText) {
  // Both "$ref" and "cref" are accepted as the key, and the number may carry a plus sign.
  EXPECT_EQ(parse_text_group_ref(bj::parse(R"({"$ref":"#/texts/12"})").value()), (ItemRef{ItemRef::Text, 12}));
  EXPECT_EQ(parse_text_group_ref(bj::parse(R"({"$ref":"#/texts/+12"})").value()), (ItemRef{ItemRef::Text, 12}));
  EXPECT_EQ(parse_text_group_ref(bj::parse(R"({"cref":"#/groups/0"})").value()), (ItemRef{ItemRef::Group, 0}));
  // In turn: no number, a negative one, a collection that is neither texts nor groups, a number
  // too large for 64 bits, a reference that is not a string, and a value that is not an object.
  for (const char* bad : {R"({"$ref":"#/texts/"})", R"({"$ref":"#/texts/-1"})", R"({"$ref":"#/pictures/3"})",
                          R"({"$ref":"#/texts/99999999999999999999"})", R"({"$ref":1})", R"([])"})
    EXPECT_FALSE(parse_text_group_ref(bj::parse(bad).value())) << bad;
  // Group 0 reaches the text by way of group 1, while group 2 has itself as its child.
  Json doc =
      bj::parse(
          R"({"groups":[{"children":[{"$ref":"#/groups/1"}]},{"children":[{"$ref":"#/texts/0"}]},{"children":[{"$ref":"#/groups/2"}]}],"texts":[{"text":"x"}]})")
          .value();
  std::vector<ItemRef> visited;
  EXPECT_TRUE(item_has_text(doc, {ItemRef::Group, 0}, visited));
  // The list records the items already looked at and is carried through the search, so it must be
  // emptied before a new question is asked.
  visited.clear();
  // The group that contains itself must end the search with false; the visited list is what stops
  // it from going round forever.
  EXPECT_FALSE(item_has_text(doc, {ItemRef::Group, 2}, visited));
  // A reference to the body is neither a text nor a group, so it is skipped without failing the
  // whole list.
  EXPECT_EQ(collect_item_refs(bj::parse(R"([{"$ref":"#/texts/1"},{"$ref":"#/body"}])").value()).size(), 1u);
}

TEST(TreeJson, WritingRunsThePassesOnACopy) {
  auto d = new_document("t");
  ItemTree t;
  auto g = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"inline", "group"});
  add_tree_node(t, g, ContentLayer::Body, text("Hello"));
  add_tree_node(t, g, ContentLayer::Body, text("world"));
  add_tree_node(t, std::nullopt, ContentLayer::Body, text("item", "list_item"));
  d.tree = t;
  Json v = parsed(d);
  EXPECT_EQ(coll(v, "texts")[0].find("text")->as_string(), "Hello ");
  EXPECT_EQ(coll(v, "texts")[0].find("orig")->as_string(), "Hello");
  // The inline group plus the list that the writer made for the loose list item.
  EXPECT_EQ(coll(v, "groups").size(), 2u);
  // The document's own tree is as the reader left it.
  EXPECT_EQ(d.tree->nodes.size(), 4u);
  EXPECT_EQ(std::get<item::Text>(d.tree->nodes[1].item).text, "Hello");
  EXPECT_FALSE(d.tree->nodes[3].removed);
  // With the flag set the text is taken as already spaced, and "Hello" is written without the
  // added blank.
  d.tree->inline_spacing_done = true;
  EXPECT_EQ(coll(parsed(d), "texts")[0].find("text")->as_string(), "Hello");
}

TEST(TreeJson, PictureDescriptionAndChart) {
  auto d = new_document("t");
  ItemTree t;
  item::Picture pic;
  pic.description = PictureDescription{"A chart", "vlm"};
  // The chart is written for a picture with a class; the second picture below has the same chart
  // but no class, and gets no "meta".
  pic.class_name = "bar_chart";
  TableRecord chart;
  chart.rows = {{"x", "y"}};
  pic.chart = chart;
  add_tree_node(t, std::nullopt, ContentLayer::Body, pic);
  item::Picture no_class;
  no_class.chart = chart;
  no_class.dpi = 96;  // no image: no "dpi" anywhere
  add_tree_node(t, std::nullopt, ContentLayer::Body, no_class);
  d.tree = std::move(t);
  Json v = parsed(d);
  const Json& p0 = coll(v, "pictures")[0];
  // A description is written twice, in two shapes: here with "kind" and "provenance", and under
  // "meta" with "created_by".
  EXPECT_EQ(bj::write(*p0.find("annotations")), R"([{"kind":"description","provenance":"vlm","text":"A chart"}])");
  EXPECT_EQ(p0.find("meta")->find("annotations"), nullptr);
  EXPECT_EQ(bj::write(*p0.find("meta")->find("description")), R"({"created_by":"vlm","text":"A chart"})");
  EXPECT_EQ(p0.find("meta")->find("tabular_chart")->find("chart_data")->find("num_cols")->to_u64(), 2u);
  const Json& p1 = coll(v, "pictures")[1];
  EXPECT_EQ(p1.find("meta"), nullptr);
  EXPECT_EQ(p1.find("image"), nullptr);
}

TEST(TreePasses, ChildListItemsStayBelowTheirItem) {
  ItemTree t;
  // B and C stand between A and D in the tree but are children of A, so A and D are not direct
  // neighbours in node order.
  auto a = add_tree_node(t, std::nullopt, ContentLayer::Body, text("A", "list_item"));
  add_tree_node(t, a, ContentLayer::Body, text("B", "list_item"));
  add_tree_node(t, a, ContentLayer::Body, text("C", "list_item"));
  add_tree_node(t, std::nullopt, ContentLayer::Body, text("D", "list_item"));
  auto d = new_document("t");
  d.tree = t;
  Json v = parsed(d);
  // A and D each get a top-level list (D follows A's last descendant); A keeps B and C below
  // it, each in a list of its own.
  const auto& groups = coll(v, "groups");
  ASSERT_EQ(groups.size(), 4u);
  std::vector<std::string> top_items;
  const Json* a_item = nullptr;
  for (const auto& b : v.find("body")->find("children")->as_array()) {
    // Each child of the body must be a group here, since the number in its reference is used as an
    // index into the groups without a look at the path.
    const Json& g = groups[*reference_index(b.find("$ref")->as_string())];
    for (const auto& c : g.find("children")->as_array()) {
      const Json& item = coll(v, "texts")[*reference_index(c.find("$ref")->as_string())];
      top_items.push_back(item.find("text")->as_string());
      // Keeps the first item met, which is A. The pointer leads into v and stays valid as long as
      // v lives.
      if (!a_item) a_item = &item;
    }
  }
  EXPECT_EQ(top_items, (std::vector<std::string>{"A", "D"}));
  ASSERT_NE(a_item, nullptr);
  // The two children are the lists that hold B and C, not the items themselves.
  EXPECT_EQ(a_item->find("children")->size(), 2u);
}

// Every item of the tree is written straight from its node; the value the same record gives for
// it (which the HTML export and the later passes read) must hold the same members.
TEST(TreeJson, ItemsWrittenStraightAreTheirValues) {
  auto d = new_document("t");
  ItemTree t;
  auto sec = add_tree_node(t, std::nullopt, ContentLayer::Body, item::Group{"section", "S"});
  item::Text a = text("Alpha", "paragraph");
  a.orig = "alpha";
  a.hyperlink = "https://example.org/a";
  a.level = 3;
  a.marker = ListMarker{"-", false};
  // The flags are bold, italic, underline and strikethrough in that order, so everything but bold
  // is set.
  a.formatting = TextFormatting{false, true, true, true, ScriptPosition::Super};
  auto an = add_tree_node_with_prov(t, sec, ContentLayer::Body, a, prov(1, 1.004, 2, 3, 4));
  t.nodes[an].extra_provenance = {prov(2, 5, 6, 7.126, 8)};
  t.nodes[an].track_source = TrackSource{std::string("cue-1"), std::string("Ann"), 1.5, 2};
  auto note = add_tree_node(t, an, ContentLayer::Body, text("A note", "footnote"));
  auto remark = add_tree_node(t, std::nullopt, ContentLayer::Notes, text("A remark"));
  auto gone = add_tree_node(t, sec, ContentLayer::Body, text("gone"));
  // Sets the flag directly, so the section's child list still names the node. The writer has to
  // skip it there and give it no number.
  t.nodes[gone].removed = true;
  // Index 999 lies outside the tree. In comments such a link is kept as an empty reference,
  // whereas the removed footnote in the next statement is dropped from its list.
  t.nodes[an].comments = {remark, 999};
  t.nodes[an].footnotes = {note, gone};
  item::Code c;
  c.text = "int x;";
  c.orig = "int  x;";
  c.language = "c++";
  c.hyperlink = "https://example.org/c";
  c.formatting = TextFormatting{true, false, false, false, ScriptPosition::Sub};
  auto cn = add_tree_node(t, sec, ContentLayer::Furniture, c);
  auto cap = add_tree_node(t, cn, ContentLayer::Body, text("Listing 1", "caption"));
  std::get<item::Code>(t.nodes[cn].item).captions = {cap};
  t.nodes[cn].footnotes = {note};
  // A provenance that is present but has an empty box and no coordinate origin is written as an
  // empty "prov" list, as the expected code item at the end shows.
  t.nodes[cn].provenance = ProvenanceItem{1, {0, 0, 0, 0, CoordOrigin::None}, 0, 0};
  t.nodes[sec].footnotes = {note, gone};
  // Groups have no "prov" member, so this box must leave no trace in the output.
  t.nodes[sec].extra_provenance = {prov(1, 0, 0, 1, 1)};
  // A key-value item keeps only its graph and layer: its node's box, extra boxes, footnotes and
  // children are not written on it.
  item::KeyValue kv;
  // Text and orig differ by one space and contain quotes, to catch swapped members and missing
  // escapes. The second cell's id is 7 although it stands at position 1: links name cells by id,
  // not by position.
  kv.cells = {{"key", "Name \"x\"", "Name  \"x\"", 0}, {"value", "Ann", "Ann", 7}};
  kv.links = {{"to_value", 0, 7}};
  auto kn = add_tree_node_with_prov(t, std::nullopt, ContentLayer::Furniture, kv, prov(1, 1, 2, 3, 4));
  t.nodes[kn].extra_provenance = {prov(2, 5, 6, 7, 8)};
  t.nodes[kn].footnotes = {note};
  // The item's "children" stay empty, yet this text is still written in "texts" and takes number
  // 5, which is why the track's caption below is number 6.
  add_tree_node(t, kn, ContentLayer::Body, text("inside"));
  add_tree_node(t, std::nullopt, ContentLayer::Body, item::KeyValue{});
  // A track takes its node's boxes, live footnotes and children, and its image's dpi.
  item::Track tr;
  tr.audio = MediaRef{"audio/ogg", "a.ogg", nullptr};
  tr.video = MediaRef{"video/webm", "v.webm", nullptr};
  PictureImage img;
  img.mimetype = "image/gif";
  img.data = {'G'};
  tr.image = img;
  tr.image_dpi = 300;
  auto tn = add_tree_node_with_prov(t, std::nullopt, ContentLayer::Notes, tr, prov(3, 1.006, 2, 3, 4));
  t.nodes[tn].extra_provenance = {prov(4, 5, 6, 7, 8.333)};
  t.nodes[tn].footnotes = {note, gone};
  auto tcap = add_tree_node(t, tn, ContentLayer::Body, text("Track 1", "caption"));
  // Once again an index outside the tree; captions keep it as an empty reference, unlike the
  // removed footnote above.
  std::get<item::Track>(t.nodes[tn].item).captions = {tcap, 999};
  add_tree_node(t, std::nullopt, ContentLayer::Body, item::Track{});
  // A picture with every member: boxes on a page of known size are fitted to it, on the picture
  // and on its caption alike.
  push_node(d, node::PageInfo{9, 50, 40});
  item::Picture pic;
  pic.class_name = "bar_chart";
  pic.confidence = 0.5;
  pic.more_classes = {"line_chart"};
  pic.description = PictureDescription{"Bars", "describer"};
  pic.chart = TableRecord{};
  pic.chart->rows = {{"n"}};
  pic.image = img;
  pic.dpi = 96;
  // Sticks out of the page on three sides: left -3 becomes 0, right 80 becomes 50 and bottom 45
  // becomes 40, while top 10 is kept.
  auto pn = add_tree_node_with_prov(t, std::nullopt, ContentLayer::Furniture, pic, prov(9, -3, 10, 80, 45));
  t.nodes[pn].extra_provenance = {prov(10, 70, 1, 2, 3)};
  t.nodes[pn].footnotes = {note, gone};
  t.nodes[pn].code_annotation = std::pair{std::string("plot()"), std::string("R")};
  t.nodes[pn].track_source = TrackSource{std::nullopt, std::nullopt, 3, 4};
  auto pcap = add_tree_node_with_prov(t, pn, ContentLayer::Body, text("Figure 1", "caption"), prov(9, 1, 2, 60, 3));
  std::get<item::Picture>(t.nodes[pn].item).captions = {pcap, 999};
  add_tree_node(t, std::nullopt, ContentLayer::Body, item::Picture{});
  // A table: its record's caption becomes a text of its own, its cell boxes are fitted with its
  // box, a rich cell carries its node's reference.
  item::Table tab;
  tab.table.caption = "Values";
  // Changes the written label from a plain table's to "document_index".
  tab.table.is_document_index = true;
  tab.table.rows = {{"a", "b"}};
  // Each cell gives its text, row, column, spans and an optional box. The first box is cut from
  // right 60 and bottom 50 to the page's 50 and 40. Cells given this way are not marked as column
  // headers, unlike the first row of the picture's chart, which is built from plain rows.
  tab.table.explicit_cells =
      std::vector<ExplicitCell>{{"a", 0, 0, 1, 1, CellBox{1, 2, 60, 50}}, {"b", 0, 1, 1, 1, std::nullopt}};
  auto tb = add_tree_node_with_prov(t, std::nullopt, ContentLayer::Body, tab, prov(9, 1, 2, 3, 4));
  t.nodes[tb].extra_provenance = {prov(9, 5, 6, 7, 80)};
  auto tcell = add_tree_node(t, tb, ContentLayer::Body, text("rich"));
  auto& ti = std::get<item::Table>(t.nodes[tb].item);
  ti.rich_cells = {{0, 1, tcell}};
  ti.captions = {tcell};
  // Set on the table itself, not on its node: here a target outside the tree stays as an empty
  // reference. The next table fills both places.
  ti.footnotes = {note, 999};
  item::Table plain;
  plain.table.rows = {{"x"}};
  auto tb2 = add_tree_node(t, std::nullopt, ContentLayer::Notes, plain);
  std::get<item::Table>(t.nodes[tb2].item).footnotes = {note, gone};
  t.nodes[tb2].footnotes = {gone, note};
  // A field region: a value with a kind is a text with one more member.
  item::FieldRegion fr;
  // The first field has all four parts and gives three texts, as the kind becomes a member of the
  // value's text. The second has a value alone and gives one.
  fr.fields = {{std::string("1."), std::string("Name"), std::string("Ann"), std::string("person")},
               {std::nullopt, std::nullopt, std::string("42"), std::nullopt}};
  add_tree_node(t, std::nullopt, ContentLayer::Furniture, fr);
  t.inline_spacing_done = true;
  d.tree = std::move(t);

  const Json v = parsed(d);
  const auto& texts = coll(v, "texts");
  // Built from the same document as the parsed text, so entry i of a collection on one side must
  // match entry i on the other.
  const DocumentJson record = build_document_json(d);
  ASSERT_EQ(record.texts.size(), texts.size());
  bj::WriterOptions sorted;
  sorted.sort_keys = true;
  // Both sides are sorted here, so this loop compares the members of a text and not their order.
  // The loops for the other kinds sort only the value, and so also check that the written members
  // are already in sorted order.
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(bj::write(texts[i], sorted), bj::write(text_entry_value(record, i), sorted)) << "text " << i;
  const auto& groups = coll(v, "groups");
  ASSERT_EQ(record.groups.size(), groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i)
    EXPECT_EQ(bj::write(groups[i]), bj::write(group_entry_value(record, i), sorted)) << "group " << i;
  const auto& kvs = coll(v, "key_value_items");
  ASSERT_EQ(record.key_value_items.size(), kvs.size());
  ASSERT_EQ(kvs.size(), 2u);
  for (std::size_t i = 0; i < kvs.size(); ++i)
    EXPECT_EQ(bj::write(kvs[i]), bj::write(key_value_entry_value(record, i), sorted)) << "key-value item " << i;
  const auto& tracks = coll(v, "tracks");
  ASSERT_EQ(record.tracks.size(), tracks.size());
  ASSERT_EQ(tracks.size(), 2u);
  for (std::size_t i = 0; i < tracks.size(); ++i)
    EXPECT_EQ(bj::write(tracks[i]), bj::write(track_entry_value(record, i), sorted)) << "track " << i;
  const auto& pictures = coll(v, "pictures");
  ASSERT_EQ(record.pictures.size(), pictures.size());
  ASSERT_EQ(pictures.size(), 2u);
  for (std::size_t i = 0; i < pictures.size(); ++i)
    EXPECT_EQ(bj::write(pictures[i]), bj::write(picture_entry_value(record, i), sorted)) << "picture " << i;
  const auto& tables = coll(v, "tables");
  ASSERT_EQ(record.tables.size(), tables.size());
  ASSERT_EQ(tables.size(), 2u);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The written table's data is the grid's fixed record; the value holds null in its place.
    Json written = tables[i];
    // Works on a copy, because the table's data is still needed for the cell checks further down.
    written.as_object().erase("data");
    Json value = table_item_value(record, i);
    ASSERT_NE(value.find("data"), nullptr);
    EXPECT_TRUE(value.find("data")->is_null());
    value.as_object().erase("data");
    EXPECT_EQ(bj::write(written), bj::write(value, sorted)) << "table " << i;
  }
  const auto& regions = coll(v, "field_regions");
  const auto& field_items = coll(v, "field_items");
  ASSERT_EQ(record.field_regions.size(), regions.size());
  ASSERT_EQ(record.field_items.size(), field_items.size());
  ASSERT_EQ(field_items.size(), 2u);
  for (std::size_t i = 0; i < regions.size(); ++i)
    EXPECT_EQ(bj::write(regions[i]), bj::write(field_region_value(record, i), sorted)) << "field region " << i;
  for (std::size_t i = 0; i < field_items.size(); ++i)
    EXPECT_EQ(bj::write(field_items[i]), bj::write(field_item_value(record, i), sorted)) << "field item " << i;

  // Also a copy. The image is taken out once its resolution has been checked, which keeps the
  // encoded image bytes out of the long expected string.
  Json pic0 = pictures[0];
  ASSERT_NE(pic0.find("image"), nullptr);
  EXPECT_EQ(pic0.find("image")->find("dpi")->to_u64(), 96u);
  pic0.as_object().erase("image");
  EXPECT_EQ(
      bj::write(pic0),
      R"j({"annotations":[{"kind":"description","provenance":"describer","text":"Bars"}],"captions":[{"$ref":"#/texts/7"},{"$ref":""}],"children":[{"$ref":"#/texts/7"}],"content_layer":"furniture","footnotes":[{"$ref":"#/texts/1"}],"label":"picture","meta":{"classification":{"predictions":[{"class_name":"bar_chart","confidence":0.5},{"class_name":"line_chart"}]},"code":{"language":"R","text":"plot()"},"description":{"created_by":"describer","text":"Bars"},"tabular_chart":{"chart_data":{"grid":[[{"col_span":1,"column_header":true,"end_col_offset_idx":1,"end_row_offset_idx":1,"fillable":false,"row_header":false,"row_section":false,"row_span":1,"start_col_offset_idx":0,"start_row_offset_idx":0,"text":"n"}]],"num_cols":1,"num_rows":1,"orientation":"rot_0","table_cells":[{"col_span":1,"column_header":true,"end_col_offset_idx":1,"end_row_offset_idx":1,"fillable":false,"row_header":false,"row_section":false,"row_span":1,"start_col_offset_idx":0,"start_row_offset_idx":0,"text":"n"}]}}},"parent":{"$ref":"#/body"},"prov":[{"bbox":{"b":40.0,"coord_origin":"TOPLEFT","l":0.0,"r":50.0,"t":10.0},"charspan":[0,3],"page_no":9},{"bbox":{"b":3.0,"coord_origin":"TOPLEFT","l":70.0,"r":2.0,"t":1.0},"charspan":[0,3],"page_no":10}],"references":[],"self_ref":"#/pictures/0","source":[{"end_time":4.0,"kind":"track","start_time":3.0}]})j");
  // An empty picture still has its lists, written as [], but no "meta", "image" or "source".
  EXPECT_EQ(
      bj::write(pictures[1]),
      R"({"annotations":[],"captions":[],"children":[],"content_layer":"body","footnotes":[],"label":"picture","parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/pictures/1"})");
  EXPECT_EQ(bj::write(*texts[7].find("prov")),
            R"([{"bbox":{"b":3.0,"coord_origin":"TOPLEFT","l":1.0,"r":50.0,"t":2.0},"charspan":[0,3],"page_no":9}])");
  Json tab0 = tables[0];
  // The cells keep the order of the grid record, row_span first, rather than sorted order. The
  // second cell has no box, so it has no "bbox" member, but it does carry the reference to its
  // rich content.
  EXPECT_EQ(
      bj::write(*tab0.find("data")->find("table_cells")),
      R"([{"row_span":1,"col_span":1,"start_row_offset_idx":0,"end_row_offset_idx":1,"start_col_offset_idx":0,"end_col_offset_idx":1,"text":"a","column_header":false,"row_header":false,"row_section":false,"fillable":false,"bbox":{"l":1.0,"t":2.0,"r":50.0,"b":40.0,"coord_origin":"TOPLEFT"}},{"row_span":1,"col_span":1,"start_row_offset_idx":0,"end_row_offset_idx":1,"start_col_offset_idx":1,"end_col_offset_idx":2,"text":"b","column_header":false,"row_header":false,"row_section":false,"fillable":false,"ref":{"$ref":"#/texts/9"}}])");
  tab0.as_object().erase("data");
  // The table's own caption (text 9) comes before the one made from the record (text 8), while the
  // children list has them in the order of their numbers.
  EXPECT_EQ(
      bj::write(tab0),
      R"({"annotations":[],"captions":[{"$ref":"#/texts/9"},{"$ref":"#/texts/8"}],"children":[{"$ref":"#/texts/8"},{"$ref":"#/texts/9"}],"content_layer":"body","footnotes":[{"$ref":"#/texts/1"},{"$ref":""}],"label":"document_index","parent":{"$ref":"#/body"},"prov":[{"bbox":{"b":4.0,"coord_origin":"TOPLEFT","l":1.0,"r":3.0,"t":2.0},"charspan":[0,3],"page_no":9},{"bbox":{"b":40.0,"coord_origin":"TOPLEFT","l":5.0,"r":7.0,"t":6.0},"charspan":[0,3],"page_no":9}],"references":[],"self_ref":"#/tables/0"})");
  EXPECT_EQ(texts[8].find("text")->as_string(), "Values");
  // Both the table and its node list the live note and the removed one, yet a single reference is
  // written: the two lists are not joined, and the removed target leaves no empty entry.
  EXPECT_EQ(bj::write(*tables[1].find("footnotes")), R"([{"$ref":"#/texts/1"}])");
  EXPECT_EQ(
      bj::write(regions[0]),
      R"({"children":[{"$ref":"#/field_items/0"},{"$ref":"#/field_items/1"}],"content_layer":"furniture","label":"field_region","parent":{"$ref":"#/body"},"prov":[],"self_ref":"#/field_regions/0"})");
  EXPECT_EQ(
      bj::write(field_items[0]),
      R"({"children":[{"$ref":"#/texts/10"},{"$ref":"#/texts/11"},{"$ref":"#/texts/12"}],"content_layer":"body","label":"field_item","parent":{"$ref":"#/field_regions/0"},"prov":[],"self_ref":"#/field_items/0"})");
  EXPECT_EQ(texts[12].find("kind")->as_string(), "person");

  Json full = tracks[0];
  ASSERT_NE(full.find("image"), nullptr);
  EXPECT_EQ(full.find("image")->find("dpi")->to_u64(), 300u);
  full.as_object().erase("image");
  // Coordinates are rounded here too: 1.006 becomes 1.01 and 8.333 becomes 8.33. No page size was
  // given for pages 3 and 4, so nothing is cut.
  EXPECT_EQ(
      bj::write(full),
      R"({"audio":{"mimetype":"audio/ogg","uri":"a.ogg"},"captions":[{"$ref":"#/texts/6"},{"$ref":""}],"children":[{"$ref":"#/texts/6"}],"content_layer":"notes","footnotes":[{"$ref":"#/texts/1"}],"label":"track","parent":{"$ref":"#/body"},"prov":[{"bbox":{"b":4.0,"coord_origin":"TOPLEFT","l":1.01,"r":3.0,"t":2.0},"charspan":[0,3],"page_no":3},{"bbox":{"b":8.33,"coord_origin":"TOPLEFT","l":5.0,"r":7.0,"t":6.0},"charspan":[0,3],"page_no":4}],"references":[],"self_ref":"#/tracks/0","video":{"mimetype":"video/webm","uri":"v.webm"}})");
  EXPECT_EQ(
      bj::write(tracks[1]),
      R"({"captions":[],"children":[],"content_layer":"body","footnotes":[],"label":"track","parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/tracks/1"})");
  EXPECT_EQ(
      bj::write(kvs[0]),
      R"({"captions":[],"children":[],"content_layer":"furniture","footnotes":[],"graph":{"cells":[{"cell_id":0,"label":"key","orig":"Name  \"x\"","text":"Name \"x\""},{"cell_id":7,"label":"value","orig":"Ann","text":"Ann"}],"links":[{"label":"to_value","source_cell_id":0,"target_cell_id":7}]},"label":"key_value_region","parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/key_value_items/0"})");
  EXPECT_EQ(
      bj::write(kvs[1]),
      R"({"captions":[],"children":[],"content_layer":"body","footnotes":[],"graph":{"cells":[],"links":[]},"label":"key_value_region","parent":{"$ref":"#/body"},"prov":[],"references":[],"self_ref":"#/key_value_items/1"})");
  // The children are the paragraph and the code; the removed text between them has disappeared
  // from the child list as well as from the footnotes.
  EXPECT_EQ(
      bj::write(groups[0]),
      R"({"children":[{"$ref":"#/texts/0"},{"$ref":"#/texts/3"}],"content_layer":"body","footnotes":[{"$ref":"#/texts/1"}],"label":"section","name":"S","parent":{"$ref":"#/body"},"self_ref":"#/groups/0"})");

  // The removed footnote is gone and the comment outside the tree is an empty reference, side by
  // side in one item. The right edge 7.126 is rounded to 7.13.
  EXPECT_EQ(
      bj::write(texts[0]),
      R"({"children":[{"$ref":"#/texts/1"}],"comments":[{"$ref":"#/texts/2"},{"$ref":""}],"content_layer":"body","enumerated":false,"footnotes":[{"$ref":"#/texts/1"}],"formatting":{"bold":false,"italic":true,"script":"super","strikethrough":true,"underline":true},"hyperlink":"https://example.org/a","label":"paragraph","level":3,"marker":"-","orig":"alpha","parent":{"$ref":"#/groups/0"},"prov":[{"bbox":{"b":4.0,"coord_origin":"TOPLEFT","l":1.0,"r":3.0,"t":2.0},"charspan":[0,3],"page_no":1},{"bbox":{"b":8.0,"coord_origin":"TOPLEFT","l":5.0,"r":7.13,"t":6.0},"charspan":[0,3],"page_no":2}],"self_ref":"#/texts/0","source":[{"end_time":2.0,"identifier":"cue-1","kind":"track","start_time":1.5,"voice":"Ann"}],"text":"Alpha"})");
  EXPECT_EQ(
      bj::write(texts[3]),
      R"({"captions":[{"$ref":"#/texts/4"}],"children":[{"$ref":"#/texts/4"}],"code_language":"C++","content_layer":"furniture","footnotes":[{"$ref":"#/texts/1"}],"formatting":{"bold":true,"italic":false,"script":"sub","strikethrough":false,"underline":false},"hyperlink":"https://example.org/c","label":"code","orig":"int  x;","parent":{"$ref":"#/groups/0"},"prov":[],"references":[],"self_ref":"#/texts/3","text":"int x;"})");
}

// A long run of texts is written on several threads; the pieces join into the one order.
TEST(TreeJson, ManyTreeTextsKeepTheirOrder) {
  auto d = new_document("t");
  ItemTree t;
  // The number in each text equals its index, so a piece joined in the wrong place would show up
  // as a wrong text.
  for (int i = 0; i < 5000; ++i) add_tree_node(t, std::nullopt, ContentLayer::Body, text("t" + std::to_string(i)));
  t.inline_spacing_done = true;
  d.tree = std::move(t);
  const Json v = bj::parse(document_to_json(d)).value();
  const auto& texts = coll(v, "texts");
  ASSERT_EQ(texts.size(), 5000u);
  // Samples the run at 0, 997, 1994 and so on up to 4985, comparing the text with the reference
  // that was numbered for it; the last text is checked separately because the stride misses it.
  for (std::size_t i = 0; i < texts.size(); i += 997) {
    EXPECT_EQ(texts[i].find("text")->as_string(), "t" + std::to_string(i));
    EXPECT_EQ(texts[i].find("self_ref")->as_string(), "#/texts/" + std::to_string(i));
  }
  EXPECT_EQ(texts[4999].find("text")->as_string(), "t4999");
  // Writing straight from the tree and writing by way of the built record must give the same
  // bytes, not merely equal values.
  EXPECT_EQ(compact(d), [&] {
    std::string s;
    write_document_record(build_document_json(d), s, false);
    return s;
  }());
}

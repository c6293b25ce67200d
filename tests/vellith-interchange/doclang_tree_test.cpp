// The DocLang item tree: the queries over the parsed tree, element metadata, character
// references and CDATA, and what each element becomes in the tree (texts with their runs and
// formatting, threads, headings, lists, tables, floating objects, forms, tracks, provenance).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/corpus.h"
#include "tests/vellith-packages/zip_writer.h"
#include "vellith-core/json.h"
#include "vellith/backend/doclang/doclang.h"
#include "vellith/backend/doclang_tree/tree.h"
#include "vellith/converter.h"

using namespace vellith;
using namespace vellith::doclang;

namespace {

// Wraps the body in a doclang root, except for a package, where the body is already the bytes of a
// zip. Failures are reported with EXPECT rather than ASSERT because ASSERT returns without a
// value, which a function with a result can't do. After a failed conversion the caller gets a
// placeholder document, so a test goes on and shows its own mismatch too.
VellithDocument convert(const std::string& body, InputFormat format = InputFormat::xml_doclang) {
  std::string text = format == InputFormat::dclx ? body : "<doclang>" + body + "</doclang>";
  // The name stays doc.xml for packages as well; the format is passed explicitly beside it.
  auto r = doclang_convert(from_bytes("doc.xml", format, text));
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error())) << body;
  if (!r) return new_document("failed");
  EXPECT_TRUE(r->tree.has_value());
  return std::move(*r);
}

// Absent formatting prints nothing, while formatting that is present with no flag set prints "
// {}", so an expected string tells the two apart. The letters come in a fixed order whatever the
// nesting in the source: bold around italic and italic around bold both give "{bi}".
std::string format_flags(const std::optional<TextFormatting>& f) {
  if (!f) return "";
  std::string out = " {";
  if (f->bold) out += "b";
  if (f->italic) out += "i";
  if (f->underline) out += "u";
  if (f->strikethrough) out += "s";
  if (f->script == ScriptPosition::Sub) out += "_";
  if (f->script == ScriptPosition::Super) out += "^";
  return out + "}";
}

// Prints the item's main box first and then the extra ones, the order in which a threaded item
// shows its parts. %g drops trailing zeros, so a coordinate of 4.0 reads as "4" in the expected
// strings.
std::string box_of(const TreeNode& n) {
  std::string out;
  auto one = [&](const ProvenanceItem& p) {
    char buf[96];
    // The casts make the arguments match %llu whatever integer type the fields have; a variadic
    // call does not convert them.
    std::snprintf(buf, sizeof buf, " @%llu:%g,%g,%g,%g[%llu,%llu]", static_cast<unsigned long long>(p.page_no),
                  p.bbox.l, p.bbox.t, p.bbox.r, p.bbox.b, static_cast<unsigned long long>(p.charspan_start),
                  static_cast<unsigned long long>(p.charspan_end));
    out += buf;
  };
  if (n.provenance) one(*n.provenance);
  for (const ProvenanceItem& p : n.extra_provenance) one(p);
  return out;
}

// The body layer is the ordinary case and prints nothing, so an expected line without angle
// brackets also asserts that the item is in the body.
std::string layer_of(const TreeNode& n) {
  return n.content_layer == ContentLayer::Body ? "" : " <" + std::string(content_layer_word(n.content_layer)) + ">";
}

// Gives a list of node indices such as " captions=1,0" in its stored order, so a test checks the
// order of the references as well as their targets. An empty list leaves no trace in the line.
std::string refs(const char* name, const std::vector<NodeIndex>& v) {
  if (v.empty()) return "";
  std::string out = std::string(" ") + name + "=";
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
  return out;
}

// One line per item, depth first from the roots, indented by depth:
//   index label "text" {formatting} ->link @page:l,t,r,b[charspan] <layer>
void describe(const ItemTree& t, NodeIndex i, int depth, std::string& out) {
  // The printed number is the node's position in t.nodes, not its place in the output. Nodes are
  // printed in child order, so the numbers can run backwards: a picture numbered 2 may be followed
  // by its captions 1 and 0. The expected strings therefore pin down the order in which nodes are
  // created.
  const TreeNode& n = t.nodes[i];
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += std::to_string(i) + " ";
  std::visit(
      [&](const auto& it) {
        using T = std::decay_t<decltype(it)>;
        // One generic lambda serves all alternatives of the variant. The branches must be if
        // constexpr, since each reads fields that the other item types lack and a plain if would
        // not compile.
        if constexpr (std::is_same_v<T, item::Text>) {
          line += it.label;
          if (it.level) line += "/" + std::to_string(*it.level);
          // A missing marker prints no brackets and an empty one prints "[]"; "#" marks an
          // enumerated item. So "[#]" is an enumerated item whose marker has no text, and "[1.#]"
          // one whose marker is "1.".
          if (it.marker) line += " [" + it.marker->marker + (it.marker->enumerated ? "#" : "") + "]";
          line += " \"" + it.text + "\"" + format_flags(it.formatting);
          if (it.hyperlink) line += " ->" + *it.hyperlink;
        } else if constexpr (std::is_same_v<T, item::Code>) {
          line += "code";
          if (it.language) line += "[" + *it.language + "]";
          line += " \"" + it.text + "\"" + refs("captions", it.captions);
          if (it.hyperlink) line += " ->" + *it.hyperlink;
        } else if constexpr (std::is_same_v<T, item::Group>) {
          line += "group " + it.label + "/" + it.name;
        } else if constexpr (std::is_same_v<T, item::Table>) {
          // The column count is the length of the first row, guarded for a table without rows,
          // which prints as 0x0. Rows of other lengths do not show here; the table test compares
          // the rows themselves.
          line += "table " + std::to_string(it.table.rows.size()) + "x" +
                  std::to_string(it.table.rows.empty() ? 0 : it.table.rows[0].size()) + refs("captions", it.captions);
        } else if constexpr (std::is_same_v<T, item::Picture>) {
          line += "picture" + refs("captions", it.captions);
          if (it.class_name) line += " class=" + *it.class_name;
          if (it.image) line += " image=" + it.image->mimetype;
          // Prints the number of chart rows, not their content, so "chart=1" stands for a chart
          // with a single row.
          if (it.chart) line += " chart=" + std::to_string(it.chart->rows.size());
        } else if constexpr (std::is_same_v<T, item::Track>) {
          line += "track" + refs("captions", it.captions);
          if (it.audio) line += " audio=" + it.audio->uri;
          if (it.video) line += " video=" + it.video->uri;
        } else if constexpr (std::is_same_v<T, item::FieldRegion>) {
          line += "fields";
          // An absent key, value or kind prints as "-". A field with a key alone reads "k=-(-)",
          // which differs from one whose value is an empty string.
          for (const FieldItem& f : it.fields)
            line += " " + f.key.value_or("-") + "=" + f.value.value_or("-") + "(" + f.kind.value_or("-") + ")";
        } else {
          line += "other";
        }
      },
      n.item);
  // Footnotes and the track times belong to the node itself and can appear on any kind of item,
  // unlike captions, which are read from the item types that have them.
  line += refs("footnotes", n.footnotes);
  if (n.track_source) {
    char buf[64];
    std::snprintf(buf, sizeof buf, " %g-%g", n.track_source->start_time, n.track_source->end_time);
    line += buf;
    if (n.track_source->voice) line += " by " + *n.track_source->voice;
  }
  // The location and layer come last, after the parts that depend on the item type, and the
  // children follow one level deeper. The expected strings rely on this order to the character.
  line += box_of(n) + layer_of(n);
  out += line + "\n";
  for (NodeIndex c : n.children) describe(t, c, depth + 1, out);
}

// Walks the roots in order. A document without a tree gives the same empty string as a tree
// without roots; convert is what reports the missing tree.
std::string describe(const VellithDocument& doc) {
  std::string out;
  if (!doc.tree) return out;
  for (NodeIndex r : doc.tree->roots) describe(*doc.tree, r, 0, out);
  return out;
}

std::string tree_of(const std::string& body) { return describe(convert(body)); }

// One row of a table-driven test: a name shown on failure, the DocLang body without its root
// element, and the exact output of describe.
struct Case {
  const char* what;
  std::string body;
  std::string tree;
};

// EXPECT lets the remaining cases run after a mismatch, and the name and body in the message show
// which one failed.
void check(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(tree_of(c.body), c.tree) << c.what << "\n" << c.body;
}

// Parses without adding a root element, so node 0 in these tests is the outermost element of the
// text given. On bad input the failure is recorded and an empty document comes back.
detail::XmlDocument parsed(const std::string& text) {
  auto d = detail::parse_xml_document(text);
  EXPECT_TRUE(d.has_value()) << text;
  return d ? std::move(*d) : detail::XmlDocument{};
}

}  // namespace

TEST(DocLangTree, ChildSelectionsAndPositions) {
  auto d = parsed("<r>\n \xC2\xA0<!--c--><location/><location/><text/><location/><ldiv/><b/></r>");
  // Eight children: a blank text, a comment, two locations, a text element, a third location, a
  // divider and an unknown element. The positions passed below are indices into this list, so 0 is
  // the blank text and 2 the first location.
  const Nodes all = d.children(0);
  ASSERT_EQ(all.size(), 8u);
  // The blank text (spaces, a line feed and a no-break space) goes; the comment stays.
  EXPECT_EQ(significant_child_nodes(d, all), Nodes(all.begin() + 1, all.end()));
  // The third argument is where to start and the fourth the most entries to take. From 2 the run
  // is two locations long, although up to 4 are allowed and another location comes after the text
  // element.
  EXPECT_EQ(leading_location_entries(d, all, 2, 4).size(), 2u);  // stops at <text>
  EXPECT_TRUE(leading_location_entries(d, all, 1, 4).empty());   // a comment first
  EXPECT_EQ(leading_location_entries(d, all, 2, 1).size(), 1u);
  // Six of the eight children are elements, and these two calls split them three and three. Text
  // and comments count on neither side.
  EXPECT_EQ(non_meta_element_nodes(d, all).size(), 3u);
  EXPECT_EQ(meta_element_children(d, 0).size(), 3u);
  EXPECT_EQ(block_element_children(d, 0).size(), 3u);

  // The children are divider, "a", text element, divider, "b". The positions returned are indices
  // into the whole list, not offsets from the start argument: starting at 1 still gives 3.
  auto l = parsed("<list><ldiv/>a<text/><ldiv/>b</list>");
  Nodes kids = l.children(0);
  EXPECT_EQ(ldiv_positions(l, kids, 0, kids.size()), (std::vector<std::size_t>{0, 3}));
  EXPECT_EQ(ldiv_positions(l, kids, 1, kids.size()), (std::vector<std::size_t>{3}));

  auto b = parsed("<r><zebra/><bold/><caption/><br/><content/></r>");
  Nodes bk = b.children(0);
  // An element with an unknown name is treated as a block, so that its content is not taken for a
  // run of the text around it. The known inline, caption and cell-content names below are not
  // blocks.
  EXPECT_TRUE(is_doclang_block_element(b, bk[0]));  // outside the vocabulary
  EXPECT_FALSE(is_doclang_block_element(b, bk[1]));
  EXPECT_FALSE(is_doclang_block_element(b, bk[2]));
  EXPECT_FALSE(is_doclang_block_element(b, bk[3]));
  EXPECT_FALSE(is_doclang_block_element(b, bk[4]));
}

TEST(DocLangTree, TextAndFlagHelpers) {
  // A single line feed becomes two spaces and a line feed, the Markdown hard break, while an empty
  // line starts a new paragraph. A trailing empty line therefore leaves an empty last paragraph
  // instead of vanishing.
  EXPECT_EQ(hard_break_paragraphs("a\nb\n\nc"), (std::vector<std::string>{"a  \nb", "c"}));
  EXPECT_EQ(hard_break_paragraphs("a\n\n"), (std::vector<std::string>{"a", ""}));
  // The Markdown emphasis and strikethrough marks are taken off, and the empty cell adds no entry:
  // three cells give two strings.
  EXPECT_EQ(table_cell_plain_texts({{"**x**", ""}, {"~~y~~ *z*"}}), (std::vector<std::string>{"x", "y z"}));

  std::vector<std::vector<std::uint8_t>> rows = {
      {cell_code("fcel"), cell_code("lcel"), cell_code("ucel"), cell_code("xcel")},
      {cell_code("rhed"), cell_code("fcel")},
  };
  using F = std::vector<bool>;
  // A flag is set at the cells that continue the one to their left, here lcel at column 1 and xcel
  // at column 3. The second argument is the table's width, and shorter rows are padded with false
  // up to it, so a row of four codes gives five flags.
  EXPECT_EQ(horizontal_span_flags(rows, 5), (FlagRows{F{false, true, false, true, false}, F(5, false)}));
  // The upward counterpart: ucel at column 2 and xcel at column 3. The cross marker counts in both
  // directions, so it appears in both results.
  EXPECT_EQ(vertical_span_flags(rows, 5), (FlagRows{F{false, false, true, true, false}, F(5, false)}));
  EXPECT_EQ(row_header_flags(rows, 5), (FlagRows{F(5, false), F{true, false, false, false, false}}));
  // A width of zero still gives one entry per row, each empty; the number of rows is kept. Without
  // rows the result is empty whatever the width.
  EXPECT_EQ(row_header_flags(rows, 0), (FlagRows{F{}, F{}}));
  EXPECT_TRUE(row_header_flags({}, 3).empty());
}

TEST(DocLangTree, CharacterReferences) {
  const std::pair<const char*, const char*> cases[] = {
      {"&#65;&#+65;&#x41;", "AAA"},
      {"&#X41;", "&#X41;"},          // upper-case X
      {"&#xD800;", "&#xD800;"},      // a surrogate
      {"&#x110000;", "&#x110000;"},  // past the last scalar value
      {"&#99999999999;", "&#99999999999;"},
      {"&nope;", "&nope;"},
      {"a & b", "a & b"},      // no semicolon after it
      {"&amp;lt;", "&lt;"},    // one level only
      {"&a &lt;", "&a &lt;"},  // the name holds a space and an ampersand
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#;&#x;&#+;", "&#;&#x;&#+;"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
  };
  // A reference that cannot be decoded is left as it was written, not dropped or replaced. Decimal
  // and hexadecimal forms are both read, a plus sign is accepted before the digits, and 1F600
  // comes out as its four UTF-8 bytes.
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_xml_entities(in), out) << in;
}

TEST(DocLangTree, CdataStaysApartFromItsText) {
  const std::string text = "<r><t>x&amp;<![CDATA[<b&amp;]]>y</t><t>plain &lt;</t></r>";
  // The source text is kept beside the parsed document because text_node_pieces takes both.
  auto d = parsed(text);
  std::vector<std::vector<std::string>> pieces;
  for (std::uint32_t i = 0; i < d.nodes.size(); ++i)
    if (d.nodes[i].kind == detail::XmlNodeKind::text) pieces.push_back(text_node_pieces(d, text, i));
  // The first text node gives three pieces. Outside the CDATA section "&amp;" is decoded to "&";
  // inside it the same characters stay as written, so decoding the joined text would give a wrong
  // result. The ASSERT keeps the two index accesses below in range.
  ASSERT_GE(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], (std::vector<std::string>{"x&", "<b&amp;", "y"}));
  EXPECT_EQ(pieces[1], (std::vector<std::string>{"plain <"}));
}

TEST(DocLangTree, CodeTextAndLanguage) {
  const std::pair<const char*, std::optional<std::string>> languages[] = {
      {"TeX", "Latex"},
      {"tex", "tex"},
      {"unknown", std::nullopt},
      {"", std::nullopt},
      {"Shell", "Bash"},
      {"Objective-C", "ObjectiveC"},
      {"Visual Basic .NET", "VisualBasic"},
      {"Python", "Python"},
      {"other", std::nullopt},
  };
  // Names are matched by exact case: "TeX" becomes "Latex" while "tex" passes through unchanged.
  // An empty name, "unknown" and "other" give no language rather than a language with that name.
  for (const auto& [in, out] : languages) EXPECT_EQ(normalized_code_language(in), out) << in;
  auto d = parsed("<code><label value=\"TeX\"/><location value=\"3\"/>  a<br/>b\n</code>");
  CodeText c = code_text_and_language(d, 0);
  // The break element becomes a line feed, and white space is kept exactly, with the two leading
  // spaces and the final line feed. The label and the location in front of the code add nothing to
  // the text.
  EXPECT_EQ(c.text, "  a\nb\n");
  EXPECT_EQ(c.language, "Latex");
}

TEST(DocLangTree, ElementMetadata) {
  auto d = parsed(
      "<r>"
      "<text><href uri=\"https://a.example/x\"/><bold>in</bold></text>"
      "<text><href uri=\"\"/><bold>none</bold></text>"
      "<text><href uri=\"javascript:alert(1)\"/><bold>unsafe</bold></text>"
      "<text><!--c--><layer value=\"notes\"/>x</text>"
      "<text><layer value=\"Notes\"/><layer value=\"notes\"/>x</text>"
      "<text><layer value=\"background\"/>x</text>"
      "<text><thread thread_id=\"\"/><thread thread_id=\"t\"/>x</text>"
      "<text><thread thread_id=\"t1\"/>x</text>"
      "</r>");
  Nodes t = d.child_elements(0);
  ASSERT_EQ(t.size(), 8u);
  // Dereferences the result without a check, so it may be called just for the first three
  // elements, which do hold a bold child.
  auto bold = [&](std::uint32_t e) { return *child_element_named(d, e, "bold"); };
  // The link is declared in the head of the parent element, and the lookup starts at the bold
  // child and works outwards.
  EXPECT_EQ(inherited_hyperlink(d, bold(t[0])), "https://a.example/x");
  EXPECT_EQ(inherited_hyperlink(d, bold(t[1])), std::nullopt);  // an empty uri ends the search
  EXPECT_EQ(inherited_hyperlink(d, bold(t[2])), std::nullopt);  // refused by the allow-list
  // 255 is the answer when no layer applies. It also results from "Notes" with a capital: the
  // value must match exactly, and the valid second layer element is not tried after it.
  EXPECT_EQ(element_content_layer(d, t[3]), 255);               // the comment ends the metadata
  EXPECT_EQ(element_content_layer(d, t[4]), 255);               // only the first counts
  EXPECT_EQ(element_content_layer(d, t[5]), 3);
  // An empty id in the first thread element gives no thread at all; the second element with the id
  // "t" is not used instead.
  EXPECT_EQ(metadata_thread_id(d, t[6]), std::nullopt);
  EXPECT_EQ(metadata_thread_id(d, t[7]), "t1");
  // The head ends at the first child that is not metadata. Here that is the comment, so the layer
  // element after it is counted as content: comment, layer and text make three.
  MetadataSplit s = split_metadata_children(d, t[3]);
  EXPECT_TRUE(s.head.empty());
  EXPECT_EQ(s.content.size(), 3u);
}

TEST(DocLangTree, LocationsGiveBoxes) {
  auto d = parsed(
      "<r><location value=\"10\"/><location value=\"20\"/><location value=\"5\"/><location value=\"2\"/>"
      "<location value=\"7\"/><location value=\"x1\"/><location value=\"+\"/><location/><location value=\"-3\"/>"
      "<location value=\"99999999999999999999\"/></r>");
  // Locations are taken four at a time and the corners are put in order. The first four, 10, 20,
  // 5, 2, become left 5, top 2, right 10, bottom 20. Ten locations give two boxes, and the last
  // two make no third one. The page number is passed in and copied to each box.
  std::vector<ProvenanceItem> p = provenance_from_locations(d, 4, d.children(0));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].page_no, 4u);
  EXPECT_EQ((std::vector<double>{p[0].bbox.l, p[0].bbox.t, p[0].bbox.r, p[0].bbox.b}),
            (std::vector<double>{5, 2, 10, 20}));
  // 7, then a letter, a lone sign and a missing value count as 0; -3 and the overflow (0) are left over.
  EXPECT_EQ((std::vector<double>{p[1].bbox.l, p[1].bbox.t, p[1].bbox.r, p[1].bbox.b}),
            (std::vector<double>{0, 0, 7, 0}));
}

TEST(DocLangTree, DocumentBuildAndDispatch) {
  check({
      {"only text and comments", "text<!-- c -->", ""},
      {"outside the table: transparent", "<wrapper>lost<text>kept</text></wrapper>", "0 text \"kept\"\n"},
      {"title and section with text only", "<title>t</title><section>s</section>", ""},
      {"named group", "<group name=\"g\"><label value=\"chapter\"/><text>a</text></group>",
       "0 group chapter/g\n  1 text \"a\"\n"},
      {"a label outside the list", "<group name=\"g\"><label value=\"unordered_list\"/></group>",
       "0 group unspecified/g\n"},
      {"empty name: unnamed and transparent", "<group name=\"\"><text>a</text></group>", "0 text \"a\"\n"},
      {"two pictures: transparent", "<group><picture/><picture/></group>", "0 picture\n1 picture\n"},
      {"checkbox classes", "<checkbox class=\"selected\"/><checkbox class=\"SELECTED\"/>",
       "0 checkbox_selected \"\"\n1 checkbox_unselected \"\"\n"},
      {"form fields",
       "<field_region><field_item><key>Name</key><value class=\"fillable\">Ann</value></field_item>"
       "<field_item><value class=\"Fillable\">x</value></field_item><field_item><key>k</key></field_item>"
       "<other/></field_region>",
       "0 fields Name=Ann(fillable) -=x(read_only) k=-(-)\n"},
  });
  // Page numbers come from counting breaks, not from content: two breaks make three pages even
  // though nothing stands on them. The tree stays empty, so the pages are looked up in the flat
  // nodes.
  VellithDocument pages = convert("<page_break/><page_break/>");
  EXPECT_EQ(describe(pages), "");
  std::vector<std::uint64_t> numbers;
  for (const DocNode& n : pages.nodes)
    if (auto* p = n.get<node::PageInfo>()) numbers.push_back(p->page_no);
  EXPECT_EQ(numbers, (std::vector<std::uint64_t>{1, 2, 3}));
  // The character span counts characters, not bytes: the heading is five bytes of UTF-8 but three
  // characters, so it ends at 3. The page break in between moves the heading's box to page 2.
  EXPECT_EQ(tree_of("<text><location value=\"1\"/><location value=\"2\"/><location value=\"3\"/>"
                    "<location value=\"4\"/>a</text><page_break/><heading level=\"2\"><location value=\"5\"/>"
                    "<location value=\"6\"/><location value=\"7\"/><location value=\"8\"/>\xC3\xA9t\xC3\xA9</heading>"),
            "0 text \"a\" @1:1,2,3,4[0,1]\n1 section_header/1 \"\xC3\xA9t\xC3\xA9\" @2:5,6,7,8[0,3]\n");
}

TEST(DocLangTree, TextItemsRunsAndFormatting) {
  // A text that comes down to one run stays one item and carries the run's formatting itself. With
  // several runs an inline group takes its place and each run becomes a child; the blank between
  // two bold words is kept as a run of its own. Where the item must keep a label or a box, it
  // stays with empty text and the group goes below it, with a span of [0,0].
  check({
      {"empty text and caption", "<text/><caption/>", "0 text \"\"\n1 caption \"\"\n"},
      {"two bold words: an inline group", "<text><bold>one</bold> <bold>two</bold></text>",
       "0 group inline/group\n  1 text \"one\" {b}\n  2 text \" \"\n  3 text \"two\" {b}\n"},
      {"nested wrappers: one item", "<text><bold><italic>word</italic></bold></text>", "0 text \"word\" {bi}\n"},
      {"block-level bold", "<bold>plain</bold>", "0 text \"plain\" {b}\n"},
      {"sub and superscript", "<subscript>2</subscript><superscript>n</superscript>",
       "0 text \"2\" {_}\n1 text \"n\" {^}\n"},
      {"mixed runs with a link", "<text>see <href uri=\"https://x.example/\"/><underline>here</underline> now</text>",
       "0 group inline/group\n  1 text \"see \"\n  2 text \"here\" {u}\n  3 text \" now\"\n"},
      {"a link on the whole text", "<text><href uri=\"https://x.example/\"/>all</text>",
       "0 text \"all\" ->https://x.example/\n"},
      {"a refused link is dropped", "<text><href uri=\"javascript:x()\"/>all</text>", "0 text \"all\"\n"},
      {"checkbox with its text", "<text><checkbox class=\"selected\"/> done</text>", "0 checkbox_selected \" done\"\n"},
      {"checkbox unselected", "<text><checkbox/>todo</text>", "0 checkbox_unselected \"todo\"\n"},
      {"formula keeps the default layer", "<formula><layer value=\"furniture\"/>x^2</formula>", "0 formula \"x^2\"\n"},
      {"handwriting", "<text><handwriting/>scrawl</text>", "0 handwritten_text \"scrawl\"\n"},
      {"a layer on the text", "<text><layer value=\"furniture\"/>page 3</text>", "0 text \"page 3\" <furniture>\n"},
      {"page header and footnote", "<page_header>Head</page_header><footnote>Note <bold>b</bold></footnote>",
       "0 page_header \"Head\"\n1 footnote \"\"\n  2 group inline/group\n    3 text \"Note \"\n    4 text \"b\" {b}\n"},
      {"text with a box and runs: a labelled item over its group",
       "<text><location value=\"1\"/><location value=\"1\"/><location value=\"2\"/><location value=\"2\"/>"
       "a <bold>b</bold></text>",
       "0 text \"\" @1:1,1,2,2[0,0]\n  1 group inline/group\n    2 text \"a \"\n    3 text \"b\" {b}\n"},
      {"code with lines and a language", "<code><label value=\"Shell\"/>ls<br/>pwd</code>",
       "0 code[Bash] \"ls\npwd\"\n"},
      {"blank code and a divider add nothing", "<code> </code><ldiv>x</ldiv>", ""},
  });
}

TEST(DocLangTree, ThreadsContinueTheirItem) {
  // A later element with the same thread id and kind adds its text to the first item without a
  // separator, and its box with the span it added: "Hello" is 0 to 5, "world" 5 to 10, and the two
  // characters of the last part 10 to 12. The heading shares the id but not the kind, so it
  // becomes its own item and does not break the chain.
  EXPECT_EQ(tree_of("<text><thread thread_id=\"t\"/><location value=\"0\"/><location value=\"0\"/>"
                    "<location value=\"4\"/><location value=\"4\"/>Hello</text>"
                    "<heading><thread thread_id=\"t\"/>Other</heading>"
                    "<text><thread thread_id=\"t\"/><location value=\"5\"/><location value=\"5\"/>"
                    "<location value=\"9\"/><location value=\"9\"/>world</text>"
                    "<text><thread thread_id=\"t\"/><location value=\"1\"/><location value=\"1\"/>"
                    "<location value=\"2\"/><location value=\"2\"/>\xC3\xA9!</text>"),
            "0 text \"Helloworld\xC3\xA9!\" @1:0,0,4,4[0,5] @1:5,5,9,9[5,10] @1:1,1,2,2[10,12]\n1 title \"Other\"\n");
  // Code continues code.
  EXPECT_EQ(tree_of("<code><thread thread_id=\"c\"/>a</code><code><thread thread_id=\"c\"/>b</code>"),
            "0 code \"ab\"\n");
}

TEST(DocLangTree, Headings) {
  const std::pair<const char*, const char*> levels[] = {
      {"3", "section_header/2"},
      {" 2 ", "section_header/1"},
      {"0", "title"},
      {"-4", "title"},
      {"x", "title"},
      {"+", "title"},
      {"9999", "section_header/255"},
      {"99999999999999999999", "title"},
  };
  // The printed level is one less than the attribute: 3 gives section_header/2. Numbers below 1
  // and text that is not a number give a title. 9999 is held at 255, but a number too large to be
  // read at all counts as unreadable and gives a title.
  for (const auto& [level, label] : levels)
    EXPECT_EQ(tree_of(std::string("<heading level=\"") + level + "\">H</heading>"),
              std::string("0 ") + label + " \"H\"\n")
        << level;
  // An empty heading is kept when it has a location, even a single one, which is too few for a
  // box. With a thread or a picture alone no item is made.
  check({
      {"empty with a location only", "<heading><location value=\"1\"/></heading>", "0 title \"\"\n"},
      {"empty in a thread", "<heading><thread thread_id=\"t\"/></heading>", ""},
      {"only a picture", "<heading><picture/></heading>", ""},
      {"a link inside: read as runs",
       "<heading level=\"2\">See <text><href uri=\"https://x.example/\"/>this</text></heading>",
       "0 section_header/1 \"\"\n  1 group inline/group\n    2 text \"See \"\n    3 text \"this\" "
       "->https://x.example/\n"},
  });
}

TEST(DocLangTree, Lists) {
  // Each divider starts an item, and text before the first one is dropped. A single piece of text
  // goes into the item itself, also when a nested list or a picture follows; beside a table it
  // moves to a child and the item's own text stays empty. Runs and locations lead to an inline
  // group below the item.
  check({
      {"enumerated only when exactly ordered", "<list class=\"Ordered\">lost<ldiv/>a</list>",
       "0 group list/group\n  1 list_item [] \"a\"\n"},
      {"without a divider", "<list>text</list>", "0 group list/group\n"},
      {"markers and an empty item", "<list class=\"ordered\"><ldiv><marker> 1. </marker></ldiv><ldiv/>b</list>",
       "0 group list/group\n  1 list_item [1.#] \"\"\n  2 list_item [#] \"b\"\n"},
      {"text and bold: runs under the item", "<list><ldiv/>a <bold>b</bold></list>",
       "0 group list/group\n  1 list_item [] \"\"\n    2 group inline/group\n      3 text \"a \"\n      4 text \"b\" "
       "{b}\n"},
      {"text and a nested list", "<list><ldiv/>outer<list><ldiv/>inner</list></list>",
       "0 group list/group\n  1 list_item [] \"outer\"\n    2 group list/group\n      3 list_item [] \"inner\"\n"},
      {"one text element with a link", "<list><ldiv/><text><href uri=\"https://x.example/\"/>t</text></list>",
       "0 group list/group\n  1 list_item [] \"t\" ->https://x.example/\n"},
      {"text then a picture", "<list><ldiv/><text>t</text><picture/></list>",
       "0 group list/group\n  1 list_item [] \"t\"\n    2 picture\n"},
      {"text then a table", "<list><ldiv/><text>t</text><table><fcel/>c</table></list>",
       "0 group list/group\n  1 list_item [] \"\"\n    2 text \"t\"\n    3 table 1x1\n"},
      {"locations then text: inline with the box",
       "<list><ldiv/><location value=\"1\"/><location value=\"2\"/><location value=\"3\"/>"
       "<location value=\"4\"/><text>t</text></list>",
       "0 group list/group\n  1 list_item [] \"\" @1:1,2,3,4[0,0]\n    2 group inline/group\n      3 text \"t\"\n"},
      {"locations only: an empty group",
       "<list><ldiv/><location value=\"1\"/><location value=\"2\"/><location value=\"3\"/>"
       "<location value=\"4\"/></list>",
       "0 group list/group\n  1 list_item [] \"\" @1:1,2,3,4[0,0]\n    2 group inline/group\n"},
  });
}

TEST(DocLangTree, Tables) {
  // The same table is checked in two forms: the grid, where a merged cell's text is repeated at
  // each position it covers, and the list of explicit cells, where it appears once with its spans.
  struct Grid {
    const char* what;
    std::string body;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> cells;  // text row,col rowspan x colspan flags
  };
  // Turns each explicit cell into a string such as "A 0,0 1x2 C", meaning text, row and column
  // from zero, row span by column span, then the flags. A table without explicit cells gives an
  // empty list instead of an error.
  auto cells_of = [](const TableRecord& t) {
    std::vector<std::string> out;
    for (const ExplicitCell& c : t.explicit_cells.value_or(std::vector<ExplicitCell>{})) {
      std::string s = c.text + " " + std::to_string(c.start_row) + "," + std::to_string(c.start_col) + " " +
                      std::to_string(c.row_span) + "x" + std::to_string(c.col_span);
      if (c.column_header) s += " C";
      if (c.row_header) s += " R";
      if (c.row_section) s += " S";
      if (c.bbox) s += " box";
      out.push_back(s);
    }
    return out;
  };
  // In the cross merge the four markers form one 2x2 cell: lcel extends it to the right, ucel
  // downwards, and xcel fills the corner. The corn kind sets both header flags. An empty row
  // appears in the grid with an empty text but has no explicit cell, so the next row's cell starts
  // at row 2.
  const Grid grids[] = {
      {"left merge",
       "<table><fcel/>A<lcel/><nl/><fcel/>B<fcel/>C<nl/></table>",
       {{"A", "A"}, {"B", "C"}},
       {"A 0,0 1x2", "B 1,0 1x1", "C 1,1 1x1"}},
      {"up merge",
       "<table><fcel/>A<fcel/>B<nl/><ucel/><fcel/>C<nl/></table>",
       {{"A", "B"}, {"A", "C"}},
       {"A 0,0 2x1", "B 0,1 1x1", "C 1,1 1x1"}},
      {"cross merge",
       "<table><fcel/>A<lcel/><nl/><ucel/><xcel/><nl/></table>",
       {{"A", "A"}, {"A", "A"}},
       {"A 0,0 2x2"}},
      {"header kinds",
       "<table><ched/>c<rhed/>r<corn/>k<srow/>s</table>",
       {{"c", "r", "k", "s"}},
       {"c 0,0 1x1 C", "r 0,1 1x1 R", "k 0,2 1x1 C R", "s 0,3 1x1 S"}},
      {"an empty cell takes no text", "<table><ecel/>lost<fcel/>b</table>", {{"", "b"}}, {" 0,0 1x1", "b 0,1 1x1"}},
      {"four locations give a box",
       "<table><fcel/><location value=\"1\"/><location value=\"2\"/><location value=\"3\"/>"
       "<location value=\"4\"/>A</table>",
       {{"A"}},
       {"A 0,0 1x1 box"}},
      {"three locations are content",
       "<table><fcel/><location value=\"1\"/><location value=\"2\"/><location value=\"3\"/>A</table>",
       {{"A"}},
       {"A 0,0 1x1"}},
      {"a row without cells keeps its place",
       "<table><fcel/>a<nl/><nl/><fcel/>b<nl/></table>",
       {{"a"}, {""}, {"b"}},
       {"a 0,0 1x1", "b 2,0 1x1"}},
      {"index reads as a table", "<index><fcel/>i</index>", {{"i"}}, {"i 0,0 1x1"}},
  };
  for (const Grid& g : grids) {
    VellithDocument doc = convert(g.body);
    // Each ASSERT protects the access after it: the tree must have a node before nodes[0] is read,
    // and that node must be a table before it is dereferenced. A failure here ends the whole test,
    // not just this grid.
    ASSERT_TRUE(doc.tree && !doc.tree->nodes.empty()) << g.what;
    const auto* t = std::get_if<item::Table>(&doc.tree->nodes[0].item);
    ASSERT_NE(t, nullptr) << g.what;
    EXPECT_EQ(t->table.rows, g.rows) << g.what;
    EXPECT_EQ(cells_of(t->table), g.cells) << g.what;
  }
  // A merge marker followed by a line break makes a cell: the blank text counts as content.
  {
    auto r = doclang_convert(
        from_bytes("d.xml", InputFormat::xml_doclang, "<doclang><table><fcel/>A<lcel/>\n<nl/></table></doclang>"));
    ASSERT_TRUE(r.has_value());
    const auto* t = std::get_if<item::Table>(&r->tree->nodes[0].item);
    ASSERT_NE(t, nullptr);
    EXPECT_GE(t->table.explicit_cells->size(), 1u);
  }
  // Rich cells: a list in a cell is read under a group; runs in a cell under an inline group.
  EXPECT_EQ(tree_of("<table><fcel/><list><ldiv/>y</list><fcel/>a <bold>b</bold></table>"),
            "0 table 1x2\n  1 group unspecified/group\n    2 group list/group\n      3 list_item [] \"y\"\n"
            "  4 group inline/group\n    5 text \"a \"\n    6 text \"b\" {b}\n");
  VellithDocument rich = convert("<table><fcel/><list><ldiv/>y</list></table>");
  const auto* rt = std::get_if<item::Table>(&rich.tree->nodes[0].item);
  ASSERT_NE(rt, nullptr);
  ASSERT_EQ(rt->rich_cells.size(), 1u);
  // The rich cell points at node 1, the group made for the cell's content, because the table
  // itself is node 0. The grid still holds the cell's plain text, "y", so a reader of the rows
  // alone loses no words.
  EXPECT_EQ(rt->rich_cells[0].node, 1u);
  EXPECT_EQ(rt->table.rows, (std::vector<std::vector<std::string>>{{"y"}}));
}

TEST(DocLangTree, FloatingObjectsOwnTheirCaptionsAndFootnotes) {
  // Captions and footnotes are created before the object that owns them and so get lower indices.
  // In the first case the group's text is node 0, the picture's own caption 1 and the picture 2;
  // the references list the object's own caption first, hence "1,0". The group's text is
  // relabelled as a caption, and the blank text adds none.
  check({
      {"picture in a group",
       "<group><picture><caption>own</caption></picture><text>beside</text><text> </text></group>",
       "2 picture captions=1,0\n  1 caption \"own\"\n  0 caption \"beside\"\n"},
      {"table in a group: caption child first, text second",
       "<group><caption>first</caption><text>second</text><table><fcel/>c</table></group>",
       "2 table 1x1 captions=1,0\n  1 caption \"first\"\n  0 caption \"second\"\n"},
      {"code in a group", "<group><text>cap</text><footnote>fn</footnote><code>x</code></group>",
       "2 code \"x\" captions=0 footnotes=1\n  0 caption \"cap\"\n  1 footnote \"fn\"\n"},
      {"a caption holding a list", "<group><text><list><ldiv/>a</list></text><picture/></group>",
       "3 picture captions=0\n  0 caption \"\"\n    1 group list/group\n      2 list_item [] \"a\"\n"},
      {"picture: label, later elements as children",
       "<picture><label value=\"chart\"/><tabular><fcel/>1<fcel/>2</tabular><text>after</text></picture>"
       "<picture><label value=\"undefined\"/></picture>",
       "0 picture class=chart chart=1\n  1 text \"after\"\n2 picture\n"},
      {"no image without a package, data URI or not", "<picture><src uri=\"images/p.png\"/></picture>", "0 picture\n"},
  });
}

TEST(DocLangTree, TracksAndTheirCues) {
  // The first two numbers are the start, 1 s and 500 ms, or 1.5; the next two the end, 4 s and 250
  // ms, or 4.25. The frame takes the start for both of its times. The second cue has an unreadable
  // time, so its text is left out, while the track without content still gives an item.
  const std::string track =
      "<track><caption>Talk</caption><bdiv/><seconds value=\"1\"/><msecs value=\"500\"/><seconds value=\"4\"/>"
      "<msecs value=\"250\"/><voice>Ann</voice>Hello there<frame><layer value=\"background\"/></frame><bdiv/>"
      "<seconds value=\"x\"/>skipped</track><track/>";
  EXPECT_EQ(tree_of(track),
            "1 track captions=0\n  0 caption \"Talk\"\n  2 picture 1.5-1.5 <background>\n"
            "  3 text \"Hello there\" 1.5-4.25 by Ann\n4 track\n");
  // A frame comes before the line made of the texts around it, as in the flat nodes.
  // In a package the n-th track takes audio/n.* and video/n.*; the flat track nodes take the same.
  const std::string pkg = ptest::make_zip_of({{"document.xml", "<doclang><track/><track/></doclang>"},
                                              {"audio/2.d/a.mp3", "x"},
                                              {"audio/2.mp3", "ID3"},
                                              {"video/1.mp4", "v"}});
  // The first track finds just a video and the second just an audio file. The entry in the folder
  // "audio/2.d" stands before the real "audio/2.mp3", so a match on the beginning of the path
  // alone would pick the wrong file.
  VellithDocument doc = convert(pkg, InputFormat::dclx);
  EXPECT_EQ(describe(doc), "0 track video=video/1.mp4\n1 track audio=audio/2.mp3\n");
  std::vector<std::string> flat;
  // Writes each flat track node as "audio video", with "-" where one is absent, to compare it with
  // the tree's answer above.
  for (const DocNode& n : doc.nodes)
    if (auto* t = n.get<node::Track>())
      flat.push_back((t->audio ? t->audio->uri : "-") + " " + (t->video ? t->video->uri : "-"));
  EXPECT_EQ(flat, (std::vector<std::string>{"- video/1.mp4", "audio/2.mp3 -"}));
}

TEST(DocLangTree, PackagePicturesAreReadOnce) {
  // A 1x1 PNG.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  // The picture's bytes contain zeros, so its length, 33, is given explicitly; a plain C string
  // would end at the first of them. The four pictures name the entry exactly, with a leading
  // slash, followed by a missing source, and by a web address. The first alone is expected to get
  // an image.
  const std::string pkg = ptest::make_zip_of(
      {{"document.xml",
        "<doclang><picture><src uri=\"images/p.png\"/></picture><picture><src uri=\"/images/p.png\"/></picture>"
        "<picture><src uri=\"images/p.png\"/><src uri=\"missing.png\"/></picture>"
        "<picture><src uri=\"https://x.example/p.png\"/></picture></doclang>"},
       {"images/p.png", png}});
  VellithDocument doc = convert(pkg, InputFormat::dclx);
  // A later source replaces an earlier one, even when it finds nothing.
  EXPECT_EQ(describe(doc), "0 picture image=image/png\n1 picture\n2 picture\n3 picture\n");
}

TEST(DocLangTree, TheJsonComesFromTheTree) {
  VellithDocument doc = convert(
      "<heading level=\"2\"><location value=\"10\"/><location value=\"20\"/><location value=\"30\"/>"
      "<location value=\"40\"/>Intro</heading><text>Plain <bold>bold</bold></text>"
      "<field_region><field_item><key>K</key><value>V</value></field_item></field_region>");
  std::string json = document_to_json(doc);
  // These are plain substring searches, so they depend on the writer putting one space after the
  // colon. The left edge of 10 is the smaller of the two horizontal values, 10 and 30.
  EXPECT_NE(json.find("\"section_header\""), std::string::npos);
  EXPECT_NE(json.find("\"bold\": true"), std::string::npos);
  EXPECT_NE(json.find("\"field_regions\""), std::string::npos);
  EXPECT_NE(json.find("\"l\": 10"), std::string::npos);
}

// A paper's document JSON written back as DocLang (by the jq program beside this file) and read
// again gives the same texts in order, the same runs' formatting and links, the same tables and
// the same pictures. The paper comes from the LaTeX reader, or from the JATS reader over the JATS
// that pandoc makes of the same source. DocLang collapses white space, so texts are compared with
// their white space collapsed.
class DocLangRoundTrip : public ::testing::TestWithParam<const char*> {};

TEST_P(DocLangRoundTrip, PaperReadsBackFromDocLang) {
  namespace fs = std::filesystem;
  using vellith::test::run_program;
  using vellith::test::shell_output;
  const std::string from = GetParam();
  // The test needs outside programs and a fetched paper. Where one is missing it is skipped, not
  // failed, and pandoc is asked for just in the run that uses it.
  if (shell_output("command -v jq").empty()) GTEST_SKIP() << "jq is missing";
  if (from == "jats" && shell_output("command -v pandoc").empty()) GTEST_SKIP() << "pandoc is missing";
  const std::string folder = vellith::test::fetched_folder(ZELTO_SOURCE_DIR "/tests/vellith-latex/fetch_sources.sh");
  if (folder.empty()) GTEST_SKIP() << "the LaTeX corpus could not be fetched";
  const std::string probe = ZELTO_BINARY_DIR "/tools/vellith_probe/vellith_probe";
  if (!fs::exists(probe)) GTEST_SKIP() << "vellith_probe is not built";
  // The process id and the parameter are part of the folder name, so the two instances, or two
  // test runs at the same time, do not write over each other's files.
  fs::path dir = fs::temp_directory_path() / ("doclang-rt-" + std::to_string(getpid()) + "-" + from);
  fs::create_directories(dir);
  auto at = [&](const char* name) { return (dir / name).string(); };
  const std::string tex = folder + "/sample-sigconf.tex";
  // Both branches leave the first reading in first.json, and the steps below work from that file
  // alone, whichever reader made it.
  if (from == "jats") {
    ASSERT_TRUE(run_program({"pandoc", "-s", "--mathml", "-t", "jats_archiving", tex, "-o", at("paper.xml")}));
    ASSERT_TRUE(run_program({probe, "convert", at("paper.xml"), "--format", "xml_jats", "--json", at("first.json")}));
  } else {
    ASSERT_TRUE(run_program({probe, "convert", tex, "--format", "latex", "--json", at("first.json")}));
  }
  const std::string here = ZELTO_SOURCE_DIR "/tests/vellith-interchange/";
  // Runs through a shell because the output is redirected to a file. The paths stand in single
  // quotes, so they may contain spaces but not a single quote.
  ASSERT_EQ(
      std::system(
          ("jq -r -f '" + here + "to_doclang.jq' '" + at("first.json") + "' > '" + at("paper.dl.xml") + "'").c_str()),
      0);
  ASSERT_TRUE(
      run_program({probe, "convert", at("paper.dl.xml"), "--format", "xml_doclang", "--json", at("second.json")}));
  // Both JSON files pass through the same filters, and tr then turns each run of white space into
  // one space, so a difference that remains is one of words or their order.
  auto order = [&](const std::string& file) {
    return shell_output("jq -f '" + here + "without_owned_notes.jq' '" + file + "' | jq -r -f '" + here +
                        "reading_order.jq' | tr -s '[:space:]' ' '");
  };
  // The program text must arrive already quoted for the shell, as the entries in checks are. The
  // -c option puts each result on one line, which makes the outputs comparable as strings.
  auto jq = [](const std::string& program, const std::string& file) {
    return shell_output("jq -c " + program + " '" + file + "'");
  };
  const std::string texts = order(at("first.json"));
  // Guards the comparison below: if the jq pipeline printed nothing for either file, two empty
  // strings would compare as equal.
  EXPECT_GT(texts.size(), 1000u);
  EXPECT_EQ(order(at("second.json")), texts);
  // Each program picks out one aspect: the formatting of the texts that have any, the links in
  // order, the tables' dimensions, and the pictures' caption counts with their image type or "-".
  // Leaving out unformatted texts means the first check compares the formatted runs but not their
  // positions.
  const char* checks[] = {
      "'[.texts[] | select(.formatting) | .formatting | [.bold, .italic, .underline, .strikethrough, .script]]'",
      "'[.texts[] | .hyperlink // empty]'",
      "'[.tables[] | [.data.num_rows, .data.num_cols]]'",
      "'[.pictures[] | [(.captions | length), (.image.mimetype // \"-\")]]'",
  };
  for (const char* check : checks) EXPECT_EQ(jq(check, at("second.json")), jq(check, at("first.json"))) << check;
  // Reached when no ASSERT has failed, even if an EXPECT has. After a failed ASSERT the function
  // has already returned and the intermediate files stay in the temporary folder.
  fs::remove_all(dir);
}

// The generator names the two instances after their parameter instead of a number. Such names may
// hold just letters, digits and underscores, which a new value must respect.
INSTANTIATE_TEST_SUITE_P(SigconfPaper, DocLangRoundTrip, ::testing::Values("latex", "jats"),
                         [](const auto& info) { return std::string(info.param); });

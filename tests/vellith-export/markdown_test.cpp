// The Markdown exporter on small built documents: walk, blocks, lists, tables, pictures.
#include <gtest/gtest.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "vellith-core/markdown.h"

namespace vellith {
namespace {

// A call such as doc_of({a, b}) fills the vector from an initializer list, which copies each node.
// The move here spares just the second copy, so a very deeply nested node should be pushed into
// d.nodes directly, as NestingFarPastTheBoundRendersInOrder does.
VellithDocument doc_of(std::vector<DocNode> nodes) {
  VellithDocument d = new_document("t");
  d.nodes = std::move(nodes);
  return d;
}

// Keeps the text and drops the artifacts, so a test that checks artifacts calls
// render_markdown_blocks itself. The options come before tidy here, the reverse of that function's
// order. tidy is passed on as given and is not read from d.markdown_tidy.
std::string md(const VellithDocument& d, MarkdownExportOptions o = markdown_export_defaults(), bool tidy = false) {
  return render_markdown_blocks(d, tidy, o).text;
}

// For tests that need no document settings. Those that set front matter, text_pairs or a page
// break placeholder build the document with doc_of, change it and call md.
std::string md_nodes(std::vector<DocNode> nodes, MarkdownExportOptions o = markdown_export_defaults(),
                     bool tidy = false) {
  return md(doc_of(std::move(nodes)), o, tidy);
}

MarkdownExportOptions plain() {
  auto o = markdown_export_defaults();
  o.plain_text = true;
  return o;
}

// The parameters are positional, so reaching starts means spelling out the ones before it:
// item("b", 0, false, 0, std::nullopt, true) is an unnumbered top-level item that starts a new
// list.
node::ListItem item(std::string text, std::uint8_t level = 0, bool enumerated = false, std::uint64_t number = 0,
                    std::optional<std::string> marker = std::nullopt, bool starts = false) {
  node::ListItem li;
  li.text = std::move(text);
  li.level = level;
  li.enumerated = enumerated;
  li.number = number;
  li.marker = std::move(marker);
  li.starts_new_list = starts;
  return li;
}

// Begins with the PNG signature but holds no image data. That is enough because PNG bytes are
// passed through without decoding: picture_png_bytes(kPngBytes) is expected to return the same
// bytes.
const Bytes kPngBytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 0};

node::Picture png_picture() {
  node::Picture p;
  p.image = PictureImage{"image/png", kPngBytes, 1, 1, 72, std::nullopt};
  return p;
}

// No nodes gives an empty string, not a lone line feed, while rendered text ends in exactly one.
// The empty paragraph between a and b yields no block, so the separator is not doubled.
TEST(MarkdownWalk, EmptyDocumentAndSingleText) {
  auto r = render_markdown_blocks(doc_of({}), false, markdown_export_defaults());
  EXPECT_EQ(r.text, "");
  EXPECT_TRUE(r.artifacts.empty());
  EXPECT_EQ(md_nodes({node::Paragraph{"a"}}), "a\n");
  EXPECT_EQ(md_nodes({node::Paragraph{"a"}, node::Paragraph{""}, node::Paragraph{"b"}}), "a\n\nb\n");
}

// The first PageInfo comes before any rendered block and leaves no placeholder; the second stands
// between a and b and does. With the placeholder unset, the break leaves just the normal blank
// line.
TEST(MarkdownWalk, PageBreakPlaceholderOnlyBetweenRenderedBlocks) {
  auto d = doc_of({node::PageInfo{}, node::Paragraph{"a"}, node::PageInfo{}, node::Paragraph{"b"}});
  d.page_break_placeholder = "<!-- page -->";
  EXPECT_EQ(md(d), "a\n\n<!-- page -->\n\nb\n");
  d.page_break_placeholder.reset();
  EXPECT_EQ(md(d), "a\n\nb\n");
}

// The default options show a picture as a placeholder, which adds nothing next to the Mermaid
// source that follows it, so the placeholder is dropped. Embedded mode carries the real image and
// keeps both.
TEST(MarkdownWalk, PictureGivesWayToMermaidInPlaceholderModeOnly) {
  node::CodeBlock code{"graph TD", std::string("mermaid"), std::nullopt, std::nullopt};
  EXPECT_EQ(md_nodes({png_picture(), code}), "```mermaid\ngraph TD\n```\n");
  auto o = markdown_export_defaults();
  o.image_mode = ImageMode::Embedded;
  const std::string out = md_nodes({png_picture(), code}, o);
  EXPECT_TRUE(out.starts_with("![Image](data:image/png;base64,")) << out;
  EXPECT_NE(out.find("```mermaid"), std::string::npos);
}

// The third field of Group is the layer, and 0 means furniture. The same nodes are rendered three
// times, which works because md_nodes receives a copy of the lvalue vector each time.
TEST(MarkdownWalk, LayerGroupsFollowTheirFlags) {
  node::Group furniture{"page_header", std::nullopt, 0, {}};
  furniture.children.push_back(node::Paragraph{"head"});
  std::vector<DocNode> nodes{furniture, node::Paragraph{"body"}};
  EXPECT_EQ(md_nodes(nodes), "body\n");
  auto o = markdown_export_defaults();
  o.include_furniture = true;
  EXPECT_EQ(md_nodes(nodes, o), "head\n\nbody\n");
  // The layer returns to body after the group.
  o.include_body = false;
  EXPECT_EQ(md_nodes(nodes, o), "head\n");
}

TEST(MarkdownWalk, FrontMatter) {
  auto d = doc_of({node::Paragraph{"a"}});
  d.markdown_front_matter_mode = 2;
  d.metadata.title = "T";
  EXPECT_EQ(md(d), "---\ntitle: T\n---\n\na\n");
  // Bare yes is a boolean to many YAML readers, so the title has to be quoted to stay text.
  d.metadata.title = "yes";
  EXPECT_EQ(md(d), "---\ntitle: \"yes\"\n---\n\na\n");
  // Each value forces a different form. A comma inside a keyword would split a one-line list, so
  // keywords becomes a block list while authors stays in brackets. The colon and tab make the
  // title quoted, with the tab written as an escape, and the key that starts with a digit is
  // quoted too. The unset third GPS value is left out.
  d.metadata.authors = {"Ann", "Bob"};
  d.metadata.keywords = {"a,b", "c"};
  d.metadata.title = "a: b\tc";
  d.metadata.properties = {{"1st key", "v"}};
  d.metadata.gps = GpsPosition{48.5, -2.25, std::nullopt};
  EXPECT_EQ(md(d),
            "---\ntitle: \"a: b\\tc\"\nauthors: [Ann, Bob]\nkeywords:\n  - a,b\n  - c\nproperties:\n"
            "  \"1st key\": v\ngps: {latitude: 48.5, longitude: -2.25}\n---\n\na\n");
  // With no body the text ends right after the closing marker, without the blank line that would
  // lead to the first block.
  auto empty = doc_of({});
  empty.markdown_front_matter_mode = 2;
  empty.metadata.title = "T";
  EXPECT_EQ(md(empty), "---\ntitle: T\n---\n");
  // Plain text never gets front matter.
  EXPECT_EQ(md(d, plain()), "a\n");
}

TEST(MarkdownWalk, InlineMarkers) {
  // The literal is split before the 2 because a hex escape takes every hex digit that follows, and
  // the digit would become part of the byte 0x92. The sequences ending in 90 and 91 enclose the
  // underlined part, those ending in 92 and 93 the subscript. Plain text drops them, and
  // items_to_markdown leaves them in place.
  const std::string t =
      "\xEF\xB7\x90x\xEF\xB7\x91 H\xEF\xB7\x92"
      "2\xEF\xB7\x93";
  EXPECT_EQ(md_nodes({node::Paragraph{t}}), "<u>x</u> H<sub>2</sub>\n");
  EXPECT_EQ(md_nodes({node::Paragraph{t}}, plain()), "x H2\n");
  EXPECT_EQ(items_to_markdown(doc_of({node::Paragraph{t}}), false), t);
}

TEST(MarkdownWalk, HyperlinkSubstitution) {
  auto d = doc_of({node::Paragraph{"see docs and docs again"}});
  // Two pairs share the same text. They are used up in order, the first link on the first
  // occurrence and the second on the next, so neither overwrites the other.
  d.text_pairs = {{"docs", "https://x.org/a"}, {"docs", "https://x.org/b"}};
  EXPECT_EQ(md(d, markdown_export_defaults(), true), "see [docs](https://x.org/a) and [docs](https://x.org/b) again\n");
  // Without tidy nothing changes.
  EXPECT_EQ(md(d), "see docs and docs again\n");
}

TEST(MarkdownWalk, HyperlinkSubstitutionTakesWholeWordsOutsideCode) {
  auto d = doc_of({node::Paragraph{"the cat in `cat x` and category, then cat."}});
  d.text_pairs = {{"cat", "https://c.org"}};
  // "the cat" is first and whole: placed there.
  EXPECT_EQ(md(d, markdown_export_defaults(), true), "the [cat](https://c.org) in `cat x` and category, then cat.\n");
  // Now the first cat is inside a code span and the second is part of category, so the link moves
  // on to the last one, which is a whole word because the full stop ends it.
  d.nodes = {node::Paragraph{"`cat x` and category, then cat."}};
  EXPECT_EQ(md(d, markdown_export_defaults(), true), "`cat x` and category, then [cat](https://c.org).\n");
  // The fenced code and concat both contain the letters, yet neither is a whole word outside code,
  // so the pair stays unused and the text is unchanged.
  d.nodes = {node::CodeBlock{"cat", std::nullopt, std::nullopt, std::nullopt}, node::Paragraph{"concat"}};
  EXPECT_EQ(md(d, markdown_export_defaults(), true), "```\ncat\n```\n\nconcat\n");
  // An unsafe target leaves the text as it is.
  d.nodes = {node::Paragraph{"cat"}};
  d.text_pairs = {{"cat", "javascript:alert(1)"}};
  EXPECT_EQ(md(d, markdown_export_defaults(), true), "cat\n");
}

// The rich-cell form has neither heading marks nor a closing line feed.
// render_markdown_blocks_default gives this form as well but takes tidy from the document's
// markdown_tidy, as the second half shows.
TEST(MarkdownWalk, RichCellFormAndDefaultEntry) {
  auto d = doc_of({node::Heading{"Title", 2}, node::Paragraph{"a"}});
  EXPECT_EQ(items_to_markdown(d, false), "Title\n\na");
  EXPECT_EQ(render_markdown_blocks_default(d), "Title\n\na");
  d.markdown_tidy = true;
  d.nodes = {node::Paragraph{"a , b"}};
  EXPECT_EQ(render_markdown_blocks_default(d), "a, b");
  // A page break never produces a placeholder in the rich-cell form.
  d.page_break_placeholder = "<!-- page -->";
  d.nodes = {node::Paragraph{"a"}, node::PageBreak{}, node::Paragraph{"b"}};
  EXPECT_EQ(render_markdown_blocks_default(d), "a\n\nb");
}

// One node rendered as a document of its own. plain selects the options from plain() instead of
// the defaults, tidy goes to the renderer, and want is the whole output, including the final line
// feed.
struct BlockCase {
  const char* name;
  DocNode node;
  bool plain;
  bool tidy;
  std::string want;
};

TEST(MarkdownBlocks, TableOfNodeKinds) {
  // Some rows show limits. Heading levels are held between 1 and 6, so 0 gives one mark and 9
  // gives six. A code fence must be longer than the longest backtick run inside it, so three
  // backticks in the code call for a fence of four. A single line feed in a paragraph becomes two
  // spaces and a line feed, which is a hard break in Markdown, but a blank line stays as it is.
  const std::vector<BlockCase> cases = {
      {"heading level 0", node::Heading{"h", 0}, false, false, "# h\n"},
      {"heading level 1", node::Heading{"h", 1}, false, false, "# h\n"},
      {"heading level 9", node::Heading{"h", 9}, false, false, "###### h\n"},
      {"heading line feed", node::Heading{"a\nb", 1}, false, false, "# a b\n"},
      {"heading plain", node::Heading{"a", 3}, true, false, "a\n"},
      {"checkbox empty", node::Checkbox{"", false}, false, false, "- [ ] \n"},
      {"checkbox leading space", node::Checkbox{" x", false}, false, false, "- [ ] x\n"},
      {"checkbox selected", node::Checkbox{"x", true}, false, false, "- [x] x\n"},
      {"checkbox tidy", node::Checkbox{"x", false}, false, true, "- [ ] x\n"},
      {"formula", node::Formula{"x^2", "", {}}, false, false, "$$x^2$$\n"},
      {"formula not decoded", node::Formula{"", "src", {}}, false, false, "<!-- formula-not-decoded -->\n"},
      {"formula empty", node::Formula{"", "", {}}, false, false, ""},
      {"code backticks", node::CodeBlock{"a```b", std::nullopt, std::nullopt, std::nullopt}, false, false,
       "````\na```b\n````\n"},
      {"code unknown language", node::CodeBlock{"x", std::string("no-such"), std::nullopt, std::nullopt}, false, false,
       "```\nx\n```\n"},
      {"code plain", node::CodeBlock{"x = 1", std::string("python"), std::nullopt, std::nullopt}, true, false,
       "x = 1\n"},
      {"code tidy alternative", node::CodeBlock{"x", std::string("Zz"), std::nullopt, std::string("y")}, false, true,
       "```Zz\ny\n```\n"},
      {"hard breaks", node::Paragraph{"a\nb\n\nc"}, false, false, "a  \nb\n\nc\n"},
      {"hard breaks not in plain", node::Paragraph{"a\nb"}, true, false, "a\nb\n"},
      {"tidy punctuation", node::Paragraph{"a , b ( d )"}, false, true, "a, b (d)\n"},
      {"tidy keeps box", node::Paragraph{"[ ] task"}, false, true, "[ ] task\n"},
      {"plain bold link code", node::Paragraph{"**bold** [x](x.html) `c`"}, true, false, "bold x c\n"},
      {"plain strike", node::Paragraph{"~~x~~"}, true, false, "x\n"},
      {"plain lone star", node::Paragraph{"a * b"}, true, false, "a * b\n"},
      {"plain math", node::Paragraph{"$x*y$"}, true, false, "$x*y$\n"},
      {"plain image lines", node::Paragraph{"a\n<!-- image -->\n```\nb"}, true, false, "a\nb\n"},
      {"caption unsafe link", node::Caption{"c", std::string("data:text/html,x")}, false, false, "c\n"},
      {"caption link", node::Caption{"c", std::string("https://e.org")}, false, false, "[c](https://e.org)\n"},
      {"linked text", node::LabeledText{"text", "t", std::string("https://e.org")}, false, false,
       "[t](https://e.org)\n"},
      {"missing key value", node::KeyValueRegion{}, false, false, "<!-- missing-key-value-item -->\n"},
      {"raw markdown", node::RawMarkdown{"<b>x</b>"}, false, false, "<b>x</b>\n"},
      {"notes text skipped", node::Comment{"n", "note", false, false}, false, false, ""},
      {"furniture text skipped", node::FurnitureText{"page_footer", "f"}, false, false, ""},
      {"continuation alone", node::AttributedParagraph{"more", false, 0}, false, false, "more\n"},
  };
  // The name is streamed into each check because all rows share one line of code; without it a
  // failure would not tell which row broke.
  for (const auto& c : cases) {
    auto o = c.plain ? plain() : markdown_export_defaults();
    EXPECT_EQ(md_nodes({c.node}, o, c.tidy), c.want) << c.name;
  }
}

// Restoring is a single pass: in the first call the ampersand entity becomes a plain ampersand,
// and the new entity this forms is not read again. With both flags true the text comes back
// unchanged. The last check runs the same text through the whole export.
TEST(MarkdownBlocks, EscapeRestoration) {
  EXPECT_EQ(restore_markdown_escapes(false, true, "&amp;lt;"), "&lt;");
  EXPECT_EQ(restore_markdown_escapes(false, false, "a\\_b &gt;"), "a_b >");
  EXPECT_EQ(restore_markdown_escapes(true, true, "a\\_b &gt;"), "a\\_b &gt;");
  auto o = markdown_export_defaults();
  o.keep_entity_escapes = false;
  EXPECT_EQ(md_nodes({node::Paragraph{"&amp;lt;"}}, o), "&lt;\n");
}

// Texts are stored escaped ("&amp;", "&lt;", "&gt;", "\\_"), but a Markdown reader shows code
// literally: inside fences and code spans the export must give the characters themselves.
TEST(MarkdownBlocks, CodeShowsItsOwnCharacters) {
  struct Case {
    const char* name;
    DocNode node;
    bool keep_entities;
    std::string want;
  };
  // Text inside code loses its escapes even when keep_entities is true, while the same escape
  // outside code stays. A fence within a paragraph still passes through the hard-break step, hence
  // the two spaces after its lines in the expected texts. A code span closes on a backtick run of
  // the same length, so a single backtick inside a double-backtick span is content.
  const std::vector<Case> cases = {
      {"code node",
       node::CodeBlock{"if a &lt; b &amp;&amp; c:\n    x\\_1 = 0", std::string("python"), std::nullopt, std::nullopt},
       true, "```Python\nif a < b && c:\n    x_1 = 0\n```\n"},
      {"code span in a text", node::Paragraph{"use `a &lt; b` for &lt;"}, true, "use `a < b` for &lt;\n"},
      {"double-backtick span holding a backtick", node::Paragraph{"``a ` &amp;`` &amp;"}, true, "``a ` &`` &amp;\n"},
      {"fenced block in a text", node::Paragraph{"see\n\n``` example\n&lt;p&gt;x\\_y&lt;/p&gt;\n```\n\nafter &lt;"},
       true, "see\n\n``` example  \n<p>x_y</p>  \n```\n\nafter &lt;\n"},
      {"tilde fence left open runs to the end", node::Paragraph{"~~~\n&amp;"}, true, "~~~  \n&\n"},
      {"unmatched backtick is no span", node::Paragraph{"a ` &lt; b"}, true, "a ` &lt; b\n"},
      {"escaped backtick opens nothing", node::Paragraph{"\\`a &lt;` b"}, true, "\\`a &lt;` b\n"},
      {"a span ends at a blank line", node::Paragraph{"`a\n\nb &lt;`"}, true, "`a\n\nb &lt;`\n"},
      // Restoring the escapes outside code must not unescape the code a second time.
      {"code stays exact without entity escapes", node::Paragraph{"`&amp;lt;` &amp;lt;"}, false, "`&lt;` &lt;\n"},
  };
  for (const auto& c : cases) {
    auto o = markdown_export_defaults();
    o.keep_entity_escapes = c.keep_entities;
    EXPECT_EQ(md_nodes({c.node}, o), c.want) << c.name;
  }
  // A text of many unmatched backtick runs of growing length is scanned once.
  std::string hostile;
  // The runs have lengths 1 to 1999, each once, so none finds a partner of its own length and no
  // range results. Together they hold 1,999,000 backticks; searching to the end again from every
  // run would cost about two thousand passes over two million characters.
  for (int n = 1; n < 2000; ++n) hostile += std::string(static_cast<std::size_t>(n), '`') + " &lt; ";
  EXPECT_EQ(markdown_code_ranges(hostile).size(), 0u);
}

TEST(MarkdownBlocks, FieldRegionsAndWrappers) {
  node::FieldRegion fr;
  // Each part that is set becomes a block of its own, in order, and unset parts leave nothing
  // behind. The second entry therefore adds just Age.
  fr.fields.push_back(FieldEntry{std::string("1."), std::string("Name"), std::string("Ann"), std::nullopt});
  fr.fields.push_back(FieldEntry{std::nullopt, std::string("Age"), std::nullopt, std::nullopt});
  EXPECT_EQ(md_nodes({fr}), "1.\n\nName\n\nAnn\n\nAge\n");
  // Wrappers add no text of their own: the export goes through Placed and InlineParagraph to the
  // paragraph inside.
  node::Placed placed;
  placed.inner = node::InlineParagraph{{}, node::Paragraph{"deep"}};
  EXPECT_EQ(md_nodes({placed}), "deep\n");
  node::NotesNode notes;
  notes.inner = node::Paragraph{"footnote"};
  // Mode 1 puts the inner node on the notes layer, which the default options leave out, until
  // include_notes is set below.
  notes.mode = 1;
  EXPECT_EQ(md_nodes({notes}), "");
  auto o = markdown_export_defaults();
  o.include_notes = true;
  EXPECT_EQ(md_nodes({notes}, o), "footnote\n");
}

TEST(MarkdownLists, TableOfRuns) {
  struct Case {
    const char* name;
    std::vector<DocNode> nodes;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"numbered", {item("a", 0, true, 1), item("b", 0, true, 2), item("c", 0, true, 3)}, "1. a\n2. b\n3. c\n"},
      {"nested", {item("a"), item("b", 1), item("c", 2)}, "- a\n    - b\n        - c\n"},
      {"second list", {item("a"), item("b", 0, false, 0, std::nullopt, true)}, "- a\n\n- b\n"},
      {"first starts list", {item("a", 0, false, 0, std::nullopt, true)}, "- a\n"},
      {"orphan", {item("x", 2)}, "-   -   - x\n"},
      {"orphan numbered parent", {item("x", 1), item("y", 0, true, 2)}, "1.  - x\n2. y\n"},
      {"markers",
       {item("a", 0, false, 0, "*"), item("b", 0, false, 0, "+"), item("c", 0, false, 0, "12."),
        item("d", 0, false, 0, "a)"), item("e", 0, false, 0, "\xE2\x80\xA2")},
       "* a\n+ b\n12. c\n- a) d\n- e\n"},
      {"continuation", {item("a"), node::AttributedParagraph{"more", false, 1}}, "- a\n    more\n"},
      {"continuation append", {item("a"), node::AttributedParagraph{"more", true, 1}}, "- amore\n"},
      {"image segment", {item("Look\n<!-- image -->")}, "- Look\n\n  <!-- image -->\n"},
      {"empty text between items", {item("a"), node::Paragraph{""}, item("b")}, "- a\n- b\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(md_nodes(c.nodes), c.want) << c.name;
}

// The hidden item must not break the run: a and b remain one list, with no blank line between
// them.
TEST(MarkdownLists, ItemsOfAnExcludedLayerVanish) {
  auto hidden = item("h");
  hidden.mode_override = 0;  // furniture
  EXPECT_EQ(md_nodes({item("a"), hidden, item("b")}), "- a\n- b\n");
}

// Empty lines get no indent, so no trailing spaces appear, and existing indentation is kept: one
// space before b plus 2 gives three. An indent of 0 returns the text unchanged, including the line
// made of spaces.
TEST(MarkdownLists, IndentLines) {
  EXPECT_EQ(indent_lines("a\n\n b", 2), "  a\n\n   b");
  EXPECT_EQ(indent_lines("a\n  \nb", 0), "a\n  \nb");
}

// Sets just the rows and leaves explicit_cells to be filled by the tests that need spans or header
// flags.
TableRecord grid(std::vector<std::vector<std::string>> rows) {
  TableRecord t;
  t.rows = std::move(rows);
  return t;
}

TEST(MarkdownTables, PaddedAndCompact) {
  auto t = grid({{"Name", "Qty"}, {"apple", "3"}, {"kiwi", "12"}});
  // In these tables a column is at least two wider than its header: Name needs 4 + 2 = 6, more
  // than the 5 of apple. The dash line is 8 long because it also covers the space on either side.
  // Qty is aligned to the right since its body cells are numbers.
  EXPECT_EQ(render_markdown_table(t, false),
            "| Name   |   Qty |\n|--------|-------|\n| apple  |     3 |\n| kiwi   |    12 |");
  EXPECT_EQ(render_markdown_table(t, true), "| Name | Qty |\n| - | - |\n| apple | 3 |\n| kiwi | 12 |");
  auto d = doc_of({node::Table{t}});
  d.markdown_compact_tables = true;
  EXPECT_EQ(md(d), "| Name | Qty |\n| - | - |\n| apple | 3 |\n| kiwi | 12 |\n");
}

// A bare pipe would end the cell and a line feed would end the row, so both are replaced. A table
// without rows and one whose rows have no cells both give an empty string, not a bare frame.
TEST(MarkdownTables, CellTextsAndEmptyTables) {
  EXPECT_EQ(table_cell_text("a|b"), "a&#124;b");
  EXPECT_EQ(table_cell_text("x\ny"), "x y");
  EXPECT_EQ(render_markdown_table(grid({}), false), "");
  EXPECT_EQ(render_markdown_table(grid({{}, {}}), false), "");
}

TEST(MarkdownTables, HeaderRows) {
  // No column-header cell at all: the first row is the header.
  TableRecord t = grid({{"a", "b"}, {"c", "d"}});
  // The cell fields are text, row, column, row span and column span; the first of the three flags
  // marks a column header.
  t.explicit_cells = std::vector<ExplicitCell>{{"a", 0, 0, 1, 1, std::nullopt, false, false, false},
                                               {"b", 0, 1, 1, 1, std::nullopt, false, false, false},
                                               {"c", 1, 0, 1, 1, std::nullopt, false, false, false},
                                               {"d", 1, 1, 1, 1, std::nullopt, false, false, false}};
  EXPECT_EQ(header_row_count(t), 1u);
  // Two header rows with "Price" spanning over "Net" and "Gross".
  TableRecord p = grid({{"Item", "Price", "Price"}, {"Item", "Net", "Gross"}, {"tea", "1", "2"}});
  // The rows repeat a spanning text at every position it covers, while the cell list names it
  // once. Item spans two rows and Price two columns, so row 1 still counts as a header row and the
  // count is 2.
  p.explicit_cells = std::vector<ExplicitCell>{
      {"Item", 0, 0, 2, 1, std::nullopt, true, false, false}, {"Price", 0, 1, 1, 2, std::nullopt, true, false, false},
      {"Net", 1, 1, 1, 1, std::nullopt, true, false, false},  {"Gross", 1, 2, 1, 1, std::nullopt, true, false, false},
      {"tea", 2, 0, 1, 1, std::nullopt, false, false, false}, {"1", 2, 1, 1, 1, std::nullopt, false, false, false},
      {"2", 2, 2, 1, 1, std::nullopt, false, false, false}};
  EXPECT_EQ(header_row_count(p), 2u);
  // Markdown has a single header line, so the header rows are joined column by column: Price over
  // Net gives Price - Net. Item stands in both rows of its column and is written once.
  EXPECT_EQ(render_markdown_table(p, true), "| Item | Price - Net | Price - Gross |\n| - | - | - |\n| tea | 1 | 2 |");
}

// Commas must separate groups of exactly three digits, so 1,23 and 1,2345 fail. At least one digit
// is needed, which rules out the lone point, and an exponent needs digits on both sides of the e.
TEST(MarkdownTables, NumericCells) {
  for (const char* yes : {"1,234.5", "-7", ".5", "1e3", "inf", "NaN", "+2.", "12,345,678"})
    EXPECT_TRUE(is_numeric_cell(yes)) << yes;
  for (const char* no : {"1,23", "12a", "", ".", "1e", "1,2345", "e3"}) EXPECT_FALSE(is_numeric_cell(no)) << no;
}

// The caption goes before the table and the footnotes after it, each as a separate block. The
// empty footnote makes no block, so no extra blank lines follow the note.
TEST(MarkdownTables, CaptionAndFootnotesAroundTheTable) {
  node::Table t{grid({{"h"}, {"v"}})};
  t.table.caption = "Cap";
  t.table.footnotes = {"note", ""};
  EXPECT_EQ(md_nodes({t}), "Cap\n\n| h   |\n|-----|\n| v   |\n\nnote\n");
}

TEST(MarkdownPictures, Modes) {
  EXPECT_EQ(md_nodes({png_picture()}), "<!-- image -->\n");
  auto o = markdown_export_defaults();
  // An empty placeholder removes the whole block rather than leaving an empty one.
  o.image_placeholder = "";
  EXPECT_EQ(md_nodes({png_picture()}, o), "");
  o = markdown_export_defaults();
  o.image_mode = ImageMode::Referenced;
  auto jpeg = png_picture();
  // The type alone changes and the bytes stay those of the PNG, which shows that the file
  // extension follows the mimetype. The file number counts on through the document, from 000000 to
  // 000001.
  jpeg.image->mimetype = "image/jpeg";
  auto r = render_markdown_blocks(doc_of({png_picture(), jpeg}), false, o);
  EXPECT_EQ(r.text, "![Image](artifacts/image_000000.png)\n\n![Image](artifacts/image_000001.jpg)\n");
  ASSERT_EQ(r.artifacts.size(), 2u);
  EXPECT_EQ(r.artifacts[0].path, "artifacts/image_000000.png");
  EXPECT_EQ(r.artifacts[0].data, kPngBytes);
  // An absolute directory becomes a file URI with forward slashes, where the default gives a
  // relative path. The options still hold Referenced mode from above.
  o.artifacts_dir = "C:\\out\\art";
  EXPECT_EQ(md_nodes({png_picture()}, o), "![Image](file:///C:/out/art/image_000000.png)\n");
}

// How much is encoded depends on the form. With a scheme, the question mark and hash keep their
// meaning and spaces after the host are encoded, but the host itself is left alone. In a plain
// path parentheses are encoded too, since a closing one could end the Markdown link early.
// percent_encode_path works byte by byte, so a two-byte UTF-8 letter gives two codes.
TEST(MarkdownPictures, PathToUri) {
  EXPECT_EQ(path_to_uri("\\\\server\\share\\a b.png"), "file://server/share/a%20b.png");
  EXPECT_EQ(path_to_uri("x-note:p q?x y#f g"), "x-note:p%20q?x%20y#f%20g");
  EXPECT_EQ(path_to_uri("https://h o/a b?c d"), "https://h o/a%20b?c%20d");
  EXPECT_EQ(path_to_uri("dir/a (1).png"), "dir/a%20%281%29.png");
  EXPECT_EQ(percent_encode_path("\xC3\xA9#"), "%C3%A9%23");
}

TEST(MarkdownPictures, AltTextsAndDescriptions) {
  EXPECT_EQ(picture_alt_text(std::nullopt), "Image");
  // Runs of spaces shrink to one. The closing bracket is escaped because it could end the link
  // label, and a backslash is doubled so that it does not escape what follows.
  EXPECT_EQ(picture_alt_text(std::string("two  words ]")), "two words \\]");
  EXPECT_EQ(picture_alt_text(std::string("a\\b")), "a\\\\b");
  auto o = markdown_export_defaults();
  o.image_mode = ImageMode::Referenced;
  auto p = png_picture();
  p.caption = "Fig 1";
  p.description = PictureDescription{"a cat", "alt_text"};
  // The document holds its own copy of p, so the later changes to p do not reach d.
  auto d = doc_of({p});
  // The alt text is used only when the document asks for it.
  EXPECT_EQ(md(d, o), "Fig 1\n\n![Image](artifacts/image_000000.png)\n");
  d.markdown_alt_text = true;
  EXPECT_EQ(md(d, o), "Fig 1\n\n![a cat](artifacts/image_000000.png)\n");
  // In the placeholder form the alt text comes as a paragraph before the placeholder.
  EXPECT_EQ(md(d), "Fig 1\n\na cat\n\n<!-- image -->\n");
  p.caption.reset();
  // The second field of the description decides its place: text marked ppocr comes before the
  // picture, and with an empty mark it comes after.
  p.description = PictureDescription{"seen", "ppocr"};
  EXPECT_EQ(md_nodes({p}), "seen\n\n<!-- image -->\n");
  p.description = PictureDescription{"after", ""};
  EXPECT_EQ(md_nodes({p}), "<!-- image -->\n\nafter\n");
}

// The order is picture, class name, chart table. Underscores in the class name turn into spaces
// and the first letter is raised. That letter may take more than one byte: the second name starts
// with a two-byte UTF-8 letter, so changing a single byte as ASCII would not do.
TEST(MarkdownPictures, ClassifiedPicture) {
  node::ChartPicture c;
  c.class_name = "pie_chart";
  c.chart = grid({{"k", "v"}, {"a", "1"}});
  EXPECT_EQ(md_nodes({c}), "<!-- image -->\n\nPie chart\n\n| k   |   v |\n|-----|-----|\n| a   |   1 |\n");
  c.class_name = "\xC3\xA9t\xC3\xA9";
  c.chart.reset();
  EXPECT_EQ(md_nodes({c}), "<!-- image -->\n\n\xC3\x89t\xC3\xA9\n");
  c.chart = TableRecord{};  // set but empty: no table either
  EXPECT_EQ(md_nodes({c}), "<!-- image -->\n\n\xC3\x89t\xC3\xA9\n");
}

// Three bytes give four characters. Two bytes leave one padding sign and one byte leaves two, so
// the length stays a multiple of four.
TEST(MarkdownPictures, Base64) {
  EXPECT_EQ(encode_base64(Bytes{'a', 'b', 'c'}), "YWJj");
  EXPECT_EQ(encode_base64(Bytes{'a', 'b'}), "YWI=");
  EXPECT_EQ(encode_base64(Bytes{'a'}), "YQ==");
  EXPECT_FALSE(picture_png_bytes(Bytes{0xFF}));
  EXPECT_FALSE(picture_png_bytes(Bytes{0xFF, 0xD8, 0, 1}));  // not a decodable JPEG
  EXPECT_EQ(picture_png_bytes(kPngBytes), kPngBytes);
}

// A real JPEG of `components` (1 grey, 3 RGB, 4 CMYK) made by libjpeg.
Bytes make_jpeg(int components, int width = 8, int height = 8) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error handler must be set before jpeg_create_compress, which may already report through
  // it. The standard handler ends the process on a fatal error, so no return codes are checked
  // here.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  // As buf starts out null, libjpeg allocates the output with malloc and enlarges it as needed.
  // Pointer and size are final only after jpeg_finish_compress.
  jpeg_mem_dest(&c, &buf, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  // The input colour space has to be set before jpeg_set_defaults, which derives the colour space
  // of the file and the component settings from it.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> row(static_cast<std::size_t>(width * components), 128);
  // jpeg_write_scanlines moves next_scanline forward, which is what ends the loop. The same
  // mid-grey row serves for every line.
  while (c.next_scanline < c.image_height) {
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // The bytes are copied before the buffer is released. It came from malloc, so std::free releases
  // it; destroying the compressor does not.
  Bytes out(buf, buf + size);
  jpeg_destroy_compress(&c);
  std::free(buf);
  return out;
}

TEST(MarkdownPictures, JpegsBecomePngWithinThePixelBudget) {
  const Bytes grey = make_jpeg(1), rgb = make_jpeg(3), cmyk = make_jpeg(4);
  for (const Bytes* j : {&grey, &rgb}) {
    auto png = picture_png_bytes(*j);
    ASSERT_TRUE(png);
    // Index 1 is the second byte of the PNG signature, so this tells the result from the JPEG that
    // went in.
    EXPECT_EQ((*png)[1], 'P');
  }
  EXPECT_FALSE(picture_png_bytes(cmyk));
  node::Picture p;
  p.image = PictureImage{"image/jpeg", grey, 8, 8, 72, std::nullopt};
  auto o = markdown_export_defaults();
  o.image_mode = ImageMode::Embedded;
  EXPECT_TRUE(md_nodes({p}, o).starts_with("![Image](data:image/png;base64,"));
  // The CMYK image could not be turned into a PNG above, so the export embeds the original bytes
  // under their own type instead of dropping the picture.
  p.image->data = cmyk;
  EXPECT_TRUE(md_nodes({p}, o).starts_with("![Image](data:image/jpeg;base64,"));
  // A header that claims 60000 x 60000 pixels is kept as it is, without decoding: the budget
  // is checked on the header before any pixel is allocated.
  Bytes huge = grey;
  // Looks for the baseline frame header, marker FF C0. Two length bytes and one precision byte
  // follow it, which puts the height at i + 5 and the width at i + 7, high byte first. 0xEA60 is
  // 234 * 256 + 96 = 60000. The loop limit keeps i + 8 within the data.
  for (std::size_t i = 0; i + 8 < huge.size(); ++i)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = 0xEA;  // height 60000
      huge[i + 6] = 0x60;
      huge[i + 7] = 0xEA;  // width 60000
      huge[i + 8] = 0x60;
      break;
    }
  EXPECT_FALSE(picture_png_bytes(huge));
  p.image->data = huge;
  EXPECT_TRUE(md_nodes({p}, o).starts_with("![Image](data:image/jpeg;base64,"));
}

TEST(MarkdownWalk, DeeplyNestedGroupsRender) {
  // Built from the inside out so nothing recurses while the document is made.
  DocNode inner = node::Paragraph{"deep"};
  for (int i = 0; i < 2000; ++i) {
    // Layer 255 sets no layer of its own: the group takes that of its surroundings, which here is
    // the body.
    node::Group g{"unspecified", std::nullopt, 255, {}};
    g.children.push_back(std::move(inner));
    inner = std::move(g);
  }
  EXPECT_EQ(md_nodes({inner}), "deep\n");
}

TEST(MarkdownWalk, NestingFarPastTheBoundRendersInOrder) {
  // 100,000 levels of groups, layer wrappers and wrappers, with a paragraph at every level and
  // a furniture group halfway: the bound hands the rest to the flat walk, in document order.
  constexpr int kDepth = 100000;
  // Built in place and never copied: a copy of a node recurses through its nesting.
  auto d = new_document("deep");
  // The innermost paragraph carries the highest number. Each pass puts its own paragraph in front
  // of what has been built so far, so reading the document from the start gives p0, p1 and on to
  // p100000.
  DocNode inner = node::Paragraph{"p" + std::to_string(kDepth)};
  for (int i = kDepth - 1; i >= 0; --i) {
    // The group at i = 50000 is furniture. All others take over the surrounding layer, so
    // everything inside that group counts as furniture too.
    node::Group g{"unspecified", std::nullopt, static_cast<std::uint8_t>(i == kDepth / 2 ? 0 : 255), {}};
    g.children.push_back(node::Paragraph{"p" + std::to_string(i)});
    // The remainder of i by 3 rotates through Placed, NotesNode and no wrapper, so the walk meets
    // each kind at shallow and deep levels. The mode 255 on the notes wrapper keeps it from moving
    // its content to the notes layer.
    if (i % 3 == 0) {
      node::Placed placed;
      placed.inner = std::move(inner);
      g.children.push_back(std::move(placed));
    } else if (i % 3 == 1) {
      node::NotesNode notes;
      notes.mode = 255;
      notes.inner = std::move(inner);
      g.children.push_back(std::move(notes));
    } else {
      g.children.push_back(std::move(inner));
    }
    inner = std::move(g);
  }
  d.nodes.push_back(std::move(inner));
  auto o = markdown_export_defaults();
  o.include_furniture = true;
  const std::string out = md(d, o);
  std::size_t pos = 0, found = 0;
  // Each search starts where the last match ended, so a paragraph out of order counts as missing,
  // and the loop stops at the first gap. The line feed in want keeps p1 from matching the start of
  // p10.
  for (int i = 0; i <= kDepth; ++i) {
    const std::string want = "p" + std::to_string(i) + "\n";
    const auto at = out.find(want, pos);
    if (at == std::string::npos) break;
    pos = at + want.size();
    ++found;
  }
  // Levels 0 to 100000 are both included, which makes 100,001 paragraphs.
  EXPECT_EQ(found, static_cast<std::size_t>(kDepth) + 1);
  // Without furniture the levels from the furniture group down are left out.
  const std::string body = md(d);
  // p49999 belongs to the group just outside the furniture group and is the last one kept. p50000
  // is that group's own first child and goes with it, as does p99999 far below.
  EXPECT_NE(body.find("p49999\n"), std::string::npos);
  EXPECT_EQ(body.find("p50000\n"), std::string::npos);
  EXPECT_EQ(body.find("p99999\n"), std::string::npos);
}

}  // namespace
}  // namespace vellith

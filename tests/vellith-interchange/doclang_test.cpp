// DocLang XML and DCLX packages: the entry's checks and messages, the table cells charged over
// the whole document, and the flat reader's blocks, threads, inline formatting, lists, tables,
// floating groups, code, formulas and page-size nodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/base64.h"
#include "tests/vellith-packages/zip_writer.h"
#include "vellith/backend/doclang/doclang.h"
#include "vellith/converter.h"

using namespace vellith;

namespace {

// Calls the DocLang reader directly, without the converter, so the tests see its flat node list.
// For the dclx format the text argument holds the bytes of a ZIP package.
ReaderOutcome read(const std::string& text, InputFormat format = InputFormat::xml_doclang) {
  ConvertSource s = from_bytes("doc.xml", format, text);
  return doclang::doclang_convert(s);
}

// The reader ends its list with page-size nodes. They are removed here so that the counts and
// comparisons in the tests cover only the content; LayersAndPages calls read itself to look at
// them.
std::vector<DocNode> nodes_of(const std::string& body) {
  auto r = read("<doclang>" + body + "</doclang>");
  EXPECT_TRUE(r.has_value()) << (r ? "" : display(r.error())) << body;
  if (!r) return {};
  std::vector<DocNode> out = r->nodes;
  while (!out.empty() && out.back().get<node::PageInfo>()) out.pop_back();
  return out;
}

// A notes wrapper is looked through to the node inside it. Kinds without text of their own, such
// as tables and pictures, give an empty string, so they still take a place in the result of texts.
std::string text_of(const DocNode& n) {
  if (auto* p = n.get<node::Paragraph>()) return p->text;
  if (auto* h = n.get<node::Heading>()) return h->text;
  if (auto* l = n.get<node::ListItem>()) return l->text;
  if (auto* c = n.get<node::Checkbox>()) return c->text;
  if (auto* c = n.get<node::CodeBlock>()) return c->text;
  if (auto* w = n.get<node::NotesNode>()) return text_of(*w->inner);
  return {};
}

std::vector<std::string> texts(const std::string& body) {
  std::vector<std::string> out;
  for (const DocNode& n : nodes_of(body)) out.push_back(text_of(n));
  return out;
}

}  // namespace

TEST(DocLang, EntryChecksAndMessages) {
  struct Case {
    std::string input;
    InputFormat format;
    std::string error;
  };
  // Names are compared with their case, both for the root element and for the package member:
  // DocLang and Document.xml are not accepted. The declared format decides how the input is read,
  // so plain text given as dclx fails as an archive and not as XML.
  const Case cases[] = {
      {"<body/>", InputFormat::xml_doclang, "doclang: unexpected root element <body>"},
      {"<DocLang/>", InputFormat::xml_doclang, "doclang: unexpected root element <DocLang>"},
      {"plain text", InputFormat::dclx, "dclx: not a zip archive"},
      {ptest::make_zip_of({{"Document.xml", "<doclang/>"}}), InputFormat::dclx, "dclx: no document.xml"},
  };
  for (const Case& c : cases) {
    auto r = read(c.input, c.format);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(display(r.error()), c.error);
  }
  // Any namespace or prefix on the root is accepted.
  EXPECT_TRUE(read(R"(<d:doclang xmlns:d="urn:x"><d:text>a</d:text></d:doclang>)").has_value());
  auto package =
      read(ptest::make_zip_of({{"document.xml", "<doclang><text>in a package</text></doclang>"}}), InputFormat::dclx);
  ASSERT_TRUE(package.has_value());
  EXPECT_EQ(text_of(package->nodes[0]), "in a package");
}

TEST(DocLang, DocumentTypeDeclarationsAreRefused) {
  // An internal entity bomb never reaches the parser.
  std::string bomb = R"(<?xml version="1.0"?><!DOCTYPE doclang [<!ENTITY a "aaaaaaaaaa">)";
  // Each entity refers ten times to the one before it. With ten characters in a, b stands for 100
  // and j for 10 to the power of 10, about ten billion characters from a very short input.
  for (int i = 0; i < 9; ++i) {
    char n = static_cast<char>('b' + i), p = static_cast<char>('a' + i);
    bomb += std::string("<!ENTITY ") + n + " \"&" + p + ";&" + p + ";&" + p + ";&" + p + ";&" + p + ";&" + p + ";&" +
            p + ";&" + p + ";&" + p + ";&" + p + ";\">";
  }
  bomb += "]><doclang><text>&j;</text></doclang>";
  auto r = read(bomb);
  // The normaliser on its own drops a document type declaration without an error, as one of its
  // cases shows. The refusal therefore has to be made elsewhere in the reader, and must not be
  // left to the normaliser.
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("doclang"), std::string::npos);
  // A comment mentioning one is not a declaration.
  EXPECT_TRUE(read("<!-- <!DOCTYPE x> --><doclang/>").has_value());
}

TEST(DocLang, NestingBeyondTheLimitFails) {
  std::string deep;
  // The groups are never closed, yet the error has to be the one about depth. It names the
  // variable that sets the limit, so a user knows what to change.
  for (int i = 0; i < 100000; ++i) deep += "<group>";
  auto r = read("<doclang>" + deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("VELLITH_MAX_XML_DEPTH"), std::string::npos);
}

TEST(DocLang, TableCellsAreChargedOverTheWholeDocument) {
  setenv("VELLITH_MAX_TABLE_CELLS", "5", 1);
  auto r = read("<doclang><table><fcel/>a<fcel/>b<fcel/>c<nl/><fcel/>d<srow/><corn/><nl/></table></doclang>");
  // The variable is cleared before the checks, because a failed ASSERT leaves the test at once and
  // later tests in the same process would then run with a limit of 5.
  unsetenv("VELLITH_MAX_TABLE_CELLS");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("doclang <table> of 2x3: 6 cells exceeds the limit of 5"), std::string::npos)
      << display(r.error());
}

TEST(DocLang, BlocksAndInlineFormatting) {
  struct Case {
    std::string body;
    std::vector<std::string> expected;
  };
  // Text is escaped for Markdown, and so are angle brackets and ampersands, but CDATA is only
  // trimmed and inline code keeps its characters as they are. Underline and subscript leave no
  // marks. A link covers all that follows it, so each run with its own formatting gets a separate
  // link. An empty text element still gives a paragraph, while an empty heading, caption or
  // footnote gives no node. Unknown elements are looked through.
  const Case cases[] = {
      {"<text>Hello <bold>big</bold> world</text>", {"Hello **big** world"}},
      {"<text><italic><bold>a</bold></italic> <strikethrough><bold>b</bold></strikethrough></text>",
       {"***a*** ~~**b**~~"}},
      {"<text><underline>u</underline><subscript>2</subscript></text>", {"u2"}},
      {"<text>a_b &lt;c&gt; &amp;</text>", {"a\\_b &lt;c&gt; &amp;"}},
      // The normaliser collapses the white space of text content, line breaks included.
      {"<text>  line one\n   line two  \n</text>", {"line one line two"}},
      {"<text><![CDATA[  keep *this*  ]]></text>", {"keep *this*"}},
      {"<text>x <code>a&lt;b</code> <formula>y^2</formula></text>", {"x `a<b` $y^2$"}},
      {"<text><href uri=\"https://x.org/\"/>see <bold>here</bold></text>",
       {"[see](https://x.org/) [**here**](https://x.org/)"}},
      {"<text/>", {""}},
      {"<heading/><caption> </caption><footnote/>", {}},
      {"<unknown><text>wrapped</text></unknown>", {"wrapped"}},
      {"<bold>loose</bold><bold/>", {"**loose**"}},
      {"<location value=\"3\"/>", {}},
      {"<formula>E=mc^2</formula><formula><href uri=\"https://x.org/\"/>a</formula>",
       {"$$E=mc^2$$", "[$$a$$](https://x.org/)"}},
      {"<field_region><field_item><key>Name</key><value>Ann</value></field_item></field_region>", {"Name", "Ann"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(c.body), c.expected) << c.body;
}

TEST(DocLang, HeadingLevels) {
  struct Case {
    const char* level;
    std::uint8_t expected;
  };
  // A level that cannot be used becomes 1. That includes 300, which does not fit in eight bits: it
  // is not cut to a maximum. 0 is raised to 1, and a leading plus sign is accepted.
  for (Case c : {Case{"0", 1}, Case{"+2", 2}, Case{"word", 1}, Case{"300", 1}, Case{"3", 3}}) {
    auto n = nodes_of(std::string("<heading level=\"") + c.level + "\">H</heading>");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].get<node::Heading>()->level, c.expected) << c.level;
  }
}

TEST(DocLang, ThreadsContinueTheirElement) {
  // The thread marker is the first child. An element goes on with an earlier one only when both
  // the element name and the thread id are the same.
  auto thread = [](const char* name, const char* id, const char* text) {
    return std::string("<") + name + "><thread thread_id=\"" + id + "\"/>" + text + "</" + name + ">";
  };
  // The normaliser has already dropped the white space at the edges of each part, so the parts
  // of a thread join as they stand.
  EXPECT_EQ(texts(thread("text", "t", "Hello ") + thread("text", "t", "world")),
            (std::vector<std::string>{"Helloworld"}));
  // Formatting is applied to each part before they are joined, so the marks of two neighbouring
  // parts can touch: the bold "lo" and the italic "w" meet as three asterisks in a row.
  EXPECT_EQ(texts(thread("text", "t", "Hel<bold>lo</bold>") + thread("text", "t", "<italic>w</italic>")),
            (std::vector<std::string>{"Hel**lo***w*"}));
  // A heading never continues a text, nor a text another thread.
  EXPECT_EQ(texts(thread("text", "t", "a") + thread("heading", "t", "b")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(texts(thread("text", "t", "a") + thread("text", "u", "b")), (std::vector<std::string>{"a", "b"}));
}

TEST(DocLang, WhiteSpaceNormaliser) {
  struct Case {
    std::string input;
    std::optional<std::string> output;
  };
  // Input with nothing but white space or comments has no result at all, which differs from an
  // empty string. An end tag closes the open elements inside it, and an end tag without a partner
  // is dropped. A reference that is not understood, such as a capital X, an unknown name, a
  // surrogate or an empty number, stays as text with its ampersand escaped. Known references are
  // decoded once, so an escaped ampersand followed by "lt;" does not turn into a bracket.
  const Case cases[] = {
      {"<!-- only a comment -->", std::nullopt},
      {"   ", std::nullopt},
      {R"(<?xml version="1.0"?><!DOCTYPE d [<!ENTITY e "x">]><doclang/>)", "<doclang/>"},
      {"<t>x<!-- c -->y</t>", "<t>xy</t>"},
      {"<t>x<![CDATA[ y ]]>z</t>", "<t>x<![CDATA[ y ]]>z</t>"},
      {"<a><b></a></b>", "<a><b/></a>"},
      {"<t>&#x41;&#65;&#+65;&#X41;&nope;&#xD800;&#;</t>", "<t>AAA&amp;#X41;&amp;nope;&amp;#xD800;&amp;#;</t>"},
      {"<t>& x</t>", "<t>&amp; x</t>"},
      {"<t>&amp;lt;</t>", "<t>&amp;lt;</t>"},
      {R"(<e a='say "hi"' b="x&#10;y"/>)", R"(<e a="say &quot;hi&quot;" b="x y"/>)"},
      {"<p>  Hello   <bold> big </bold>  world  </p>", "<p>Hello <bold>big </bold>world</p>"},
      {"<section>  <text> a  b </text>  </section>", "<section><text>a b</text></section>"},
      {"<p><track>  keep  </track><x><content> as is </content></x></p>",
       "<p><track>  keep  </track><x><content> as is </content></x></p>"},
      {"<text>a <br/> b</text>", "<text>a <br/> b</text>"},
  };
  // White space collapses across element borders: after "big " inside the bold element, the space
  // before "world" is dropped, as one is already there. White space between blocks goes entirely.
  // Inside track and content it is kept as written, and the spaces around a br stay.
  for (const Case& c : cases) EXPECT_EQ(doclang::normalize_doclang_xml(c.input), c.output) << c.input;
}

TEST(DocLang, ListsTablesAndFloats) {
  auto list =
      nodes_of(R"(<list class="ordered"><ldiv><marker>1.</marker></ldiv>one<ldiv/>two<list><ldiv/>inner</list></list>)"
               R"(<list class="Ordered"><ldiv/><checkbox class="selected"/>done</list>)");
  // The four items are one, two, inner and done. An item runs from its ldiv to the next one, and
  // the nested list adds its item right after the item that holds it, at level 1.
  ASSERT_EQ(list.size(), 4u);
  auto* first = list[0].get<node::ListItem>();
  EXPECT_EQ(first->text, "one");
  EXPECT_TRUE(first->enumerated);
  EXPECT_TRUE(first->starts_new_list);
  EXPECT_EQ(list[2].get<node::ListItem>()->level, 1);
  // The class is compared with its case, so "Ordered" gives an unnumbered list. The checkbox in
  // the item becomes part of its text and not a node of its own.
  EXPECT_FALSE(list[3].get<node::ListItem>()->enumerated);
  EXPECT_EQ(list[3].get<node::ListItem>()->text, "- [x] done");

  auto table = nodes_of("<table><ched/>A<ched/>B<nl/><fcel/>1<lcel/><nl/><rhed/>r<ecel/></table>");
  ASSERT_EQ(table.size(), 1u);
  const TableRecord& t = table[0].get<node::Table>()->table;
  // A cell that continues to the left repeats the text of its neighbour in the grid, so a reader
  // of rows alone sees "1" twice. Only the flags in spans tell the second one from a cell with the
  // same text: continues_left for the second row is 0, 1.
  EXPECT_EQ(t.rows, (std::vector<std::vector<std::string>>{{"A", "B"}, {"1", "1"}, {"r", ""}}));
  ASSERT_TRUE(t.spans.has_value());
  EXPECT_EQ(t.spans->continues_left[1], (std::vector<std::uint8_t>{0, 1}));
  EXPECT_EQ(t.spans->column_header[0], (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(t.spans->row_header[2], (std::vector<std::uint8_t>{1, 0}));

  // An unnamed group around one object gives it the group's texts as captions and footnotes; a
  // named group, or one with two objects, is transparent.
  auto floating = nodes_of(
      "<group><picture/><text>Figure 1</text><footnote>note</footnote></group>"
      "<group name=\"g\"><picture/><text>plain</text></group><group><picture/><picture/></group>");
  // The first group gives the picture and its footnote, because its text went into the caption.
  // The named group gives a picture and a separate paragraph, and the last group gives its two
  // pictures: 2 + 2 + 2 = 6.
  ASSERT_EQ(floating.size(), 6u);
  EXPECT_EQ(floating[0].get<node::Picture>()->caption, "Figure 1");
  EXPECT_EQ(text_of(floating[1]), "note");
  EXPECT_FALSE(floating[2].get<node::Picture>()->caption.has_value());
  EXPECT_EQ(text_of(floating[3]), "plain");

  auto code = nodes_of(
      "<code><label value=\"python\"/>x_1 = 1<br/>y = 2</code><code><label value=\"demo\"/>  x = 1  </code>"
      "<code><![CDATA[\n  keep\n]]></code>"
      "<group><caption>Listing</caption><code>c</code><footnote>fn</footnote></group>");
  // Three code blocks stand alone, and the group adds its code, footnote and caption as nodes 3 to
  // 5. Code text is not escaped for Markdown, so x_1 keeps its underscore, and the language is the
  // label's value just as it is written.
  ASSERT_EQ(code.size(), 6u);
  EXPECT_EQ(code[0].get<node::CodeBlock>()->text, "x_1 = 1\ny = 2");
  EXPECT_EQ(code[0].get<node::CodeBlock>()->language, "python");
  EXPECT_EQ(code[1].get<node::CodeBlock>()->text, "x = 1");
  EXPECT_EQ(code[1].get<node::CodeBlock>()->language, "demo");
  // The normaliser collapses white space in code too, CDATA included; lines come from "br".
  EXPECT_EQ(code[2].get<node::CodeBlock>()->text, "keep");
  // A code block's footnotes come first, then its caption as a paragraph.
  EXPECT_EQ(text_of(code[4]), "fn");
  EXPECT_EQ(text_of(code[5]), "Listing");

  auto charts =
      nodes_of(R"(<picture class="chart"><label value="pie_chart"/><tabular><fcel/>a<fcel/>1</tabular></picture>)"
               R"(<picture class="chart"><tabular><fcel/>a</tabular><layer value="notes"/></picture>)"
               R"(<picture class="chart"/><picture><layer value="notes"/><caption>cap</caption></picture>)"
               R"(<table><layer value="furniture"/><fcel/>t</table>)");
  // A picture of class chart counts as a chart only when it holds a tabular part; the third one
  // has none and stays a plain picture. The class name is the label's value, or "chart" without a
  // label. The notes layer wraps the plain picture in a notes node but leaves the chart in the
  // second element unwrapped.
  ASSERT_EQ(charts.size(), 5u);
  EXPECT_EQ(charts[0].get<node::ChartPicture>()->class_name, "pie_chart");
  ASSERT_TRUE(charts[0].get<node::ChartPicture>()->chart);
  EXPECT_EQ(charts[0].get<node::ChartPicture>()->chart->rows, (std::vector<std::vector<std::string>>{{"a", "1"}}));
  EXPECT_EQ(charts[1].get<node::ChartPicture>()->class_name, "chart");
  EXPECT_NE(charts[2].get<node::Picture>(), nullptr);
  ASSERT_NE(charts[3].get<node::NotesNode>(), nullptr);
  EXPECT_EQ(charts[3].get<node::NotesNode>()->inner->get<node::Picture>()->caption, "cap");
  ASSERT_NE(charts[4].get<node::NotesNode>(), nullptr);
  // Mode 0 stands for the furniture layer here, and LayersAndPages expects mode 1 for the notes
  // layer.
  EXPECT_EQ(charts[4].get<node::NotesNode>()->mode, 0);
}

TEST(DocLang, LayersAndPages) {
  auto r = read("<doclang><text><layer value=\"notes\"/>n</text><page_break/><text>b</text><page_break/></doclang>");
  ASSERT_TRUE(r.has_value());
  const auto& n = r->nodes;
  // Two page breaks make three pages, and the break at the very end still opens the last one. The
  // three page-size nodes come after all the content, at indexes 4 to 6, and i - 3 turns these
  // into the page numbers 1 to 3. The document states no size, so the width is the reader's
  // default of 512.
  ASSERT_EQ(n.size(), 7u);
  ASSERT_NE(n[0].get<node::NotesNode>(), nullptr);
  EXPECT_EQ(n[0].get<node::NotesNode>()->mode, 1);
  for (std::size_t i = 4; i < 7; ++i) {
    auto* p = n[i].get<node::PageInfo>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->page_no, i - 3);
    EXPECT_EQ(p->width, 512.0f);
  }
}

TEST(DocLang, PackageMemberPastThePartLimitIsNotRead) {
  setenv("VELLITH_MAX_PART_BYTES", "4096", 1);
  // The recorded size is 1 << 20, which is 1,048,576 bytes against a limit of 4096. Such a member
  // is treated as if it were not in the package, so the error is the same as for one that is
  // absent.
  ptest::ZipMember big{"document.xml", {}, true, std::nullopt, 0, false, ptest::deflate_zeros(1 << 20), std::nullopt};
  big.recorded_size = 1 << 20;
  auto r = read(ptest::make_zip({big}), InputFormat::dclx);
  unsetenv("VELLITH_MAX_PART_BYTES");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(display(r.error()), "dclx: no document.xml");
}

TEST(DocLang, TableGrids) {
  using Grid = std::vector<std::vector<std::string>>;
  struct Case {
    std::string table;
    Grid grid;
  };
  // Short rows are filled up with empty cells to the width of the widest. A cell that continues to
  // the left or upwards copies its neighbour's text, unless it has text of its own. Text in front
  // of the first cell of a row belongs to no cell and is lost. Blocks inside a cell are flattened
  // to one line: a picture becomes the image comment, list items keep their dashes, a link leaves
  // only its text, and a nested table gives its cell texts without marks.
  const Case cases[] = {
      {"<fcel/>A<fcel/>B<nl/><fcel/>C", {{"A", "B"}, {"C", ""}}},
      {"<fcel/>A<lcel/><lcel/><nl/>", {{"A", "A", "A"}}},
      {"<fcel/>A<fcel/>B<nl/><ucel/><fcel/>C<nl/>", {{"A", "B"}, {"A", "C"}}},
      {"<xcel/>own<nl/>", {{"own"}}},
      {"<caption>lost</caption><fcel/>A<nl/>lost too<fcel/>B", {{"A"}, {"B"}}},
      {"<fcel/><text><checkbox class=\"selected\"/>done</text><text>more</text>", {{"- [x] done  more"}}},
      {"<fcel/><table><fcel/><bold>x</bold><fcel/>~~y~~</table>", {{"x y"}}},
      {"<fcel/>a<srow/>b<corn/>c", {{"a", "b", "c"}}},
      // A row without cells keeps its place.
      {"<fcel/>a<nl/><nl/><fcel/>b", {{"a"}, {""}, {"b"}}},
      {"<fcel/><href uri=\"https://x.org/\"/>t", {{"t"}}},
      {"<fcel/><picture/>", {{"<!-- image -->"}}},
      {"<fcel/><list><ldiv/>one<ldiv/>two</list>", {{"- one - two"}}},
  };
  for (const Case& c : cases) {
    auto n = nodes_of("<table>" + c.table + "</table>");
    ASSERT_EQ(n.size(), 1u) << c.table;
    auto* t = n[0].get<node::Table>();
    ASSERT_NE(t, nullptr) << c.table;
    EXPECT_EQ(t->table.rows, c.grid) << c.table;
  }
  // No cell tag: no table at all.
  EXPECT_TRUE(nodes_of("<table>text only</table>").empty());
  // Cell tags inside wrappers are charged too.
  setenv("VELLITH_MAX_TABLE_CELLS", "6", 1);
  // The limit itself is still allowed: 2 rows of 3 are 6 cells. The second table is charged by its
  // grid and not by its tags: seven cell tags in rows of 3, 3 and 1 make a 3x3 grid, which is 9
  // cells.
  EXPECT_TRUE(read("<doclang><table><fcel/><fcel/><fcel/><nl/><fcel/><fcel/><fcel/></table></doclang>").has_value());
  auto r = read("<doclang><index><w><fcel/><fcel/><fcel/></w><nl/><fcel/><fcel/><fcel/><nl/><fcel/></index></doclang>");
  unsetenv("VELLITH_MAX_TABLE_CELLS");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(display(r.error()).find("doclang <index> of 3x3"), std::string::npos) << display(r.error());
}

TEST(DocLang, ListNumbersAndCellLists) {
  auto numbers = [](const std::string& list) {
    std::vector<std::uint64_t> out;
    for (const DocNode& n : nodes_of(list))
      if (auto* li = n.get<node::ListItem>()) out.push_back(li->number);
    return out;
  };
  // An item's number is read from its marker when that works, otherwise it is the item's position.
  // A marker does not move the count for later items: after 3 the next item is 2, its own
  // position. The markers "2.1)" and "iv." below likewise give 1 and 2, and +7 is read as 7.
  EXPECT_EQ(
      numbers(R"(<list class="ordered"><ldiv><marker>3.</marker></ldiv><text>a</text><ldiv/><text>b</text></list>)"),
      (std::vector<std::uint64_t>{3, 2}));
  EXPECT_EQ(numbers(R"(<list class="ordered"><ldiv><marker>2.1)</marker></ldiv>a<ldiv><marker>iv.</marker></ldiv>b)"
                    R"(<ldiv><marker>+7</marker></ldiv>c</list>)"),
            (std::vector<std::uint64_t>{1, 2, 7}));
  // A blank item uses up its number; text before the first divider is lost.
  EXPECT_EQ(numbers(R"(<list class="ordered">lost<ldiv/>a<ldiv/> <ldiv/>c</list>)"),
            (std::vector<std::uint64_t>{1, 3}));
  // Content after a nested list and before the next divider is dropped.
  EXPECT_EQ(texts("<list><ldiv/>a<list><ldiv/>b</list>dropped<ldiv/>c</list>"),
            (std::vector<std::string>{"a", "b", "c"}));
  auto cell = nodes_of(R"(<table><fcel/><list class="ordered"><ldiv/>a<ldiv/>b<list><ldiv/>c</list></list></table>)");
  ASSERT_EQ(cell.size(), 1u);
  // Lists in a cell become one line, with the nested list following its item and each list using
  // its own kind of marker.
  EXPECT_EQ(cell[0].get<node::Table>()->table.rows[0][0], "1. a 2. b - c");
}

TEST(DocLang, TrackCues) {
  struct Line {
    std::string text;
    std::optional<std::string> voice;
    double start, end;
  };
  // Each track has to give exactly one node, and its cues are taken from that node's children in
  // order. Children that are not cues are left out of the result.
  auto cues = [](const std::string& track) {
    std::vector<Line> out;
    auto n = nodes_of("<track>" + track + "</track>");
    EXPECT_EQ(n.size(), 1u) << track;
    const node::Track* t = n.empty() ? nullptr : n[0].get<node::Track>();
    if (!t) return out;
    for (const DocNode& c : t->children)
      if (auto* mc = c.get<node::MediaCue>()) out.push_back({mc->text, mc->voice, mc->start_time, mc->end_time});
    return out;
  };
  // No value means either no cue or more than one, so the ASSERT on the result also checks that
  // one divider gave a single line.
  auto one = [&](const std::string& track) {
    auto c = cues(track);
    return c.size() == 1 ? std::optional<Line>(c[0]) : std::nullopt;
  };
  auto l = one(R"(<bdiv/><minutes value="1"/><seconds value="5"/>Hello)");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->text, "Hello");
  // One minute and 5 seconds are 65 seconds. With a single time given, the cue starts and ends
  // there.
  EXPECT_EQ(l->start, 65.0);
  EXPECT_EQ(l->end, 65.0);
  l = one(R"(<bdiv/><seconds value="1"/><msecs value="500"/><seconds value="3"/>x)");
  ASSERT_TRUE(l);
  // The milliseconds add to the start, 1 + 500/1000 = 1.5, and the second seconds element begins
  // the end time.
  EXPECT_EQ(l->start, 1.5);
  EXPECT_EQ(l->end, 3.0);
  l = one(R"(<bdiv/><seconds value="9"/><seconds value="3"/>x)");
  ASSERT_TRUE(l);
  EXPECT_EQ(l->end, 9.0);  // an end before the start reads as an instant
  l = one(R"(<bdiv/><minutes value="1"/><minutes value="2"/>x)");
  ASSERT_TRUE(l);
  // A repeated minutes element does not begin an end time as repeated seconds do: the later value
  // replaces the earlier one, and the start is 2 x 60 = 120.
  EXPECT_EQ(l->start, 120.0);
  // A time has to be a whole number. A divider without a usable time gives no cue, so its text is
  // lost as well.
  EXPECT_TRUE(cues(R"(<bdiv/><seconds value="1.5"/>x)").empty());
  EXPECT_TRUE(cues("<bdiv/>no time").empty());
  auto voices = cues(R"(<bdiv/><seconds/>A<voice>Bob</voice>B<voice> </voice><voice>Eve</voice>)");
  // A voice element closes the line before it and names the speaker of the text after it, so one
  // divider gives four cues. The blank voice gives a cue without a speaker, and a voice with no
  // text after it still gives a cue with empty text. The seconds element without a value is enough
  // for the times to be accepted.
  ASSERT_EQ(voices.size(), 4u);
  EXPECT_EQ(voices[0].text, "A");
  EXPECT_FALSE(voices[0].voice);
  EXPECT_EQ(voices[1].text, "B");
  EXPECT_EQ(voices[1].voice, "Bob");
  EXPECT_EQ(voices[2].text, "");
  EXPECT_FALSE(voices[2].voice);
  EXPECT_EQ(voices[3].voice, "Eve");
  // A frame comes before the line made of the texts around it; frames take the start as both times.
  auto framed = nodes_of(R"(<track><caption>talk</caption><bdiv/><seconds value="2"/><seconds value="4"/>one )"
                         R"(<frame><caption>slide</caption></frame> two</track>)");
  ASSERT_EQ(framed.size(), 1u);
  const node::Track* t = framed[0].get<node::Track>();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->caption, "talk");
  ASSERT_EQ(t->children.size(), 2u);
  const node::MediaCue* frame = t->children[0].get<node::MediaCue>();
  // The divider runs from 2 to 4, so an end of 4 here would mean that the frame had wrongly taken
  // the end time of the line.
  EXPECT_EQ(frame->end_time, 2.0);
  EXPECT_EQ(frame->inner->get<node::Picture>()->caption, "slide");
  EXPECT_EQ(t->children[1].get<node::MediaCue>()->text, "one two");
}

TEST(DocLang, PackagePicturesAndTrackMedia) {
  // A 1x1 PNG.
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);
  std::string xml =
      "<doclang><picture><src uri=\"img/a.png\"/></picture><picture><src uri=\"missing.png\"/></picture>"
      "<picture><src uri=\"https://x.org/a.png\"/></picture><picture><src uri=\"notes.txt\"/></picture>"
      "<track><bdiv/><seconds value=\"1\"/>one</track><track><bdiv/><seconds value=\"2\"/>two</track></doclang>";
  std::string package = ptest::make_zip_of({{"document.xml", xml},
                                            {"img/a.png", png},
                                            {"notes.txt", "not an image"},
                                            {"audio/2.mp3", "ID3"},
                                            {"video/2.txt", "x"}});
  // The same package is read under different options. The audio check sits inside this helper, so
  // it runs for each call and shows that the image budget does not touch the sound.
  auto pictures = [&](ConvertOptions o) {
    auto r = doclang::doclang_convert(from_bytes("doc.dclx", InputFormat::dclx, package), o);
    EXPECT_TRUE(r.has_value());
    std::vector<bool> images;
    std::vector<bool> audio;
    if (r)
      for (const DocNode& n : r->nodes) {
        if (auto* p = n.get<node::Picture>()) images.push_back(p->image.has_value());
        if (auto* t = n.get<node::Track>()) audio.push_back(t->audio.has_value());
      }
    // The first track has no media member; the second takes audio/2.mp3 (pairing by number).
    EXPECT_EQ(audio, (std::vector<bool>{false, true}));
    return images;
  };
  // Only the first picture gets an image. A missing member, a remote address and a member that is
  // not an image each leave a picture node without one, and none of them fails the conversion.
  EXPECT_EQ(pictures(default_convert_options()), (std::vector<bool>{true, false, false, false}));
  // Package images are charged to the image budget.
  ConvertOptions none = default_convert_options();
  // With no images allowed, the picture nodes stay and only their image data is left out, so the
  // length of the list does not change.
  none.max_images = 0;
  EXPECT_EQ(pictures(none), (std::vector<bool>{false, false, false, false}));
}

TEST(DocLang, JpegDataUriKeepsItsType) {
  // The explicit length keeps the zero bytes inside the data. The element states no size, so the
  // width of 3 and height of 2 expected below have to be read out of the image bytes.
  const std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\x00\x02\x00\x03\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 21);
  auto n = nodes_of("<picture><src uri=\"data:image/jpeg;base64," + base::base64_encode(jpeg) + "\"/></picture>");
  ASSERT_EQ(n.size(), 1u);
  const auto& image = n[0].get<node::Picture>()->image;
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->mimetype, "image/jpeg");
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
}

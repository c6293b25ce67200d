// The JATS reader on small articles written here: front matter, the body walk, inline runs,
// lists, figures, tables, footnotes, citations, sub-articles, and hostile or broken input.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.h"
#include "tests/vellith-jats/support.h"
#include "vellith-core/json.h"
#include "vellith-core/png_write.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/error.h"

namespace {

using jtest::article;
using jtest::convert;
using jtest::flat;
using jtest::outline;
using Lines = std::vector<std::string>;

// --- front matter ---

TEST(JatsFront, DocumentWithoutJatsElementsHoldsAnEmptyTitleItemOnly) {
  // An outline line gives the tree depth, the item's kind and its text, and for headings the level
  // after an @. The title item is there even when its text is empty, which is why the expected
  // line ends in a space, and the word hello is not carried over.
  auto d = convert("<root><x>hello</x></root>");
  EXPECT_EQ(outline(d), (Lines{"0 text:title "}));
  EXPECT_TRUE(d.nodes.empty());
}

// The first case joins a main title and a sub-article's title. In the second, a title that opens
// with a child element contributes an empty string but still takes part in the join, giving " -
// B". In the third, the italic tail is cut while the subtitle follows with its line break turned
// into a space.
TEST(JatsFront, TitleGroupsJoinWithDashAndOnlyLeadingTextCounts) {
  struct Case {
    const char* xml;
    const char* title;
  } cases[] = {
      {"<article><front><article-meta><title-group><article-title>Main</article-title></title-group></article-meta>"
       "</front><sub-article><front-stub><article-meta><title-group><article-title>Reply</article-title>"
       "</title-group></article-meta></front-stub></sub-article></article>",
       "Main - Reply"},
      {"<article><front><article-meta><title-group><article-title><italic>X</italic></article-title></title-group>"
       "</article-meta></front><front><article-meta><title-group><article-title>B</article-title></title-group>"
       "</article-meta></front></article>",
       " - B"},
      {"<article><front><article-meta><title-group><article-title>Word <italic>tail</italic></article-title>"
       "<subtitle>Sub\nline</subtitle></title-group></article-meta></front></article>",
       "Word Sub line"},
  };
  for (const auto& c : cases) {
    auto d = convert(c.xml);
    // The fatal check guards the index on the next line, since reading element 0 of an empty
    // vector is undefined.
    ASSERT_FALSE(outline(d).empty());
    EXPECT_EQ(outline(d)[0], std::string("0 text:title ") + c.title) << c.xml;
  }
}

// Contributors count when contrib-type is exactly "author": the capitalised value, the missing
// attribute and the blank surname all yield no name. Given names come first whichever order the
// source uses.
TEST(JatsFront, AuthorsAndAffiliations) {
  auto d = convert(R"(<article><front><article-meta>
    <contrib-group>
      <contrib contrib-type="author"><name><surname>Smith</surname><given-names>Jane</given-names></name>
        <xref ref-type="aff" rid="a1 a2"/></contrib>
      <contrib contrib-type="author"><name><given-names>Bo</given-names><surname>Li</surname></name>
        <xref ref-type="aff" rid="a1"/></contrib>
      <contrib contrib-type="Author"><name><surname>Not</surname></name></contrib>
      <contrib><name><surname>Nobody</surname></name></contrib>
      <contrib contrib-type="author"><name><surname> </surname></name><xref ref-type="aff" rid="a3"/></contrib>
    </contrib-group>
    <aff id="a1"><label>1</label>Dept of X</aff>
    <aff id="a2"><label> 2 </label>Lab Y</aff>
    <aff id="a3">Unused</aff>
  </article-meta></front></article>)");
  // The affiliation a1 is shared by both authors yet listed once, and a3 is left out because the
  // contributor that refers to it has no name. The unpadded label 1 disappears, while the label
  // written with spaces around it stays as "2, ".
  EXPECT_EQ(outline(d),
            (Lines{"0 text:title ", "1 text:paragraph Jane Smith, Bo Li", "1 text:paragraph Dept of X; 2, Lab Y"}));
}

// The paragraph standing directly in the abstract moves ahead of the section that precedes it in
// the source. An abstract without a title gets the heading Abstract, a section without one adds no
// heading and no depth, and an abstract holding a title but no text is dropped.
TEST(JatsFront, AbstractsParagraphsBeforeSectionsAndDefaultHeading) {
  auto d = convert(R"(<article><front><article-meta><abstract>
      <sec><title>Methods</title><p>m</p></sec>
      <p>first</p>
      <sec><p>untitled</p></sec>
    </abstract><abstract><title>Only a title</title></abstract>
    <abstract><title>Lay summary</title><p>lay</p></abstract></article-meta></front></article>)");
  EXPECT_EQ(outline(d), (Lines{"0 text:title ", "1 text:section_header Abstract @1", "2 text:text first",
                               "2 text:section_header Methods @2", "3 text:text m", "2 text:text untitled",
                               "1 text:section_header Lay summary @1", "2 text:text lay"}));
  // Heading levels in the flat list are one deeper than in the tree: the abstract is @1 there and
  // h2 here.
  EXPECT_EQ(flat(d), (Lines{"h2 Abstract", "p first", "h3 Methods", "p m", "p untitled", "h2 Lay summary", "p lay"}));
}

TEST(JatsFront, FrontNotesAreFurniture) {
  auto d = convert(R"(<article><front><article-meta>
    <author-notes><fn><p>Corresponding author.</p></fn></author-notes>
    <permissions><copyright-statement>(c) 2024</copyright-statement></permissions>
    <copyright-statement>not a note</copyright-statement>
  </article-meta></front><back><fn-group><fn><p>back note</p></fn></fn-group></back></article>)");
  const auto& tree = *d.tree;
  // Text items are collected as label:text keys with their content layer, so one lookup checks the
  // label, the text and the layer together.
  std::vector<std::pair<std::string, vellith::ContentLayer>> texts;
  for (const auto& n : tree.nodes)
    if (auto* t = std::get_if<vellith::item::Text>(&n.item))
      texts.emplace_back(t->label + ":" + t->text, n.content_layer);
  // Gives the layer as a number for the first matching key, or -1 when no text item has that key,
  // which lets a single comparison also prove absence.
  auto find = [&](const std::string& key) {
    for (const auto& [k, layer] : texts)
      if (k == key) return static_cast<int>(layer);
    return -1;
  };
  EXPECT_EQ(find("footnote:Corresponding author."), 0);
  EXPECT_EQ(find("text:(c) 2024"), 0);
  EXPECT_EQ(find("text:not a note"), -1);
  // The same fn markup in the back matter lands in another layer than the author note, so the
  // position in the article decides the layer and not the element.
  EXPECT_EQ(find("footnote:back note"), 255);
  // The notes' flat entries are wrapped, so the Markdown body leaves them out.
  EXPECT_EQ(flat(d).back(), "wrapped");
}

// --- body walker ---

TEST(JatsBody, ParagraphIsSplitAroundNestedBlocks) {
  // The list becomes a sibling of the two text pieces at depth 1, not a child of the paragraph.
  // The text after the list has to open a new item, otherwise it would be read before the list.
  auto d = convert(article("<p>Text<list><list-item><p>one</p></list-item></list>more</p>"));
  EXPECT_EQ(outline(d), (Lines{"0 text:title ", "1 text:text Text", "1 group:list:list", "2 text:list_item one",
                               "1 text:text more"}));
  EXPECT_EQ(flat(d), (Lines{"p Text", "li one", "p more"}));
}

// Builds seven nested sections with the paragraph in the innermost one, then closes them all, so
// the sections that follow must start again at the top level.
TEST(JatsBody, SectionsOpenHeadingsAtTheSharedDepth) {
  std::string nested;
  for (int i = 1; i <= 7; ++i) nested += "<sec><title>S" + std::to_string(i) + "</title>";
  nested += "<p>deep</p>";
  for (int i = 1; i <= 7; ++i) nested += "</sec>";
  auto d = convert(article(nested + "<sec><label>2</label><title>Methods</title></sec><sec><p>bare</p></sec>"
                                    "<ack><p>thanks</p></ack>"));
  Lines f = flat(d);
  // The flat level is the tree level plus one, capped at six: S4 at level 4 is h5, S5 is h6, and
  // S6 and S7 stay h6. A label is put before its title, and an ack without a title gets the
  // heading Acknowledgments.
  EXPECT_EQ(f, (Lines{"h2 S1", "h3 S2", "h4 S3", "h5 S4", "h6 S5", "h6 S6", "h6 S7", "p deep", "h2 2 Methods", "p bare",
                      "h2 Acknowledgments", "p thanks"}));
  Lines o = outline(d);
  // Entry 0 is the document title, so entry n is the heading Sn up to 7 and entry 8 is the deep
  // paragraph. The tree keeps the true level 7 that the flat list caps.
  EXPECT_EQ(o[7], "7 text:section_header S7 @7");
  EXPECT_EQ(o[9], "1 text:section_header 2 Methods @1");
  // A section without a title opens no level, so its text sits at depth 1, where the section's own
  // heading would have been.
  EXPECT_EQ(o[10], "1 text:text bare");
}

// Nested formatting adds up, so italic inside bold gives three asterisks. Neighbouring runs with
// equal formatting merge, so two italics become one *ab*, and the subscript leaves no mark in the
// Markdown.
TEST(JatsBody, InlineRunsMergeAndCarryFormatting) {
  auto d =
      convert(article("<p>plain <bold>bold <italic>both</italic></bold> <italic>a</italic><italic>b</italic>"
                      " H<sub>2</sub>O</p>"));
  EXPECT_EQ(flat(d), (Lines{"p plain **bold** ***both*** *ab* H2O"}));
  Lines o = outline(d);
  EXPECT_EQ(o[1], "1 group:inline:group");
  // A paragraph with mixed formatting turns into an inline group with one child per run. The runs
  // keep their own spaces, as in "bold ", whereas the Markdown puts that space outside the closing
  // asterisks, giving "**bold** ".
  EXPECT_EQ(o[2], "2 text:text plain ");
  EXPECT_EQ(o[3], "2 text:text bold ");
  EXPECT_EQ(o[4], "2 text:text both");
}

// The Markdown of a run escapes underscores (not after a backslash) and "&", "<", ">" wherever
// they stand, eight-byte words included, and the same with formatting and a link around it.
TEST(JatsBody, RunMarkdownEscapesAtEveryPosition) {
  const std::vector<std::string> texts = {
      "",
      "plain words, none escaped here at all",
      "_",
      "a_b&c<d>e",
      "1234567_",     // the last byte of a word
      "12345678_",    // the first byte of the next
      "1234567\\_x",  // a backslash ending one word, its underscore opening the next
      "\\_already escaped",
      "1234567812345678&<>__",
      "tail after the last full word <",
  };
  for (const auto& t : texts) {
    // The expected text is composed from the two general escape functions, underscores first and
    // HTML second, so the run writer must agree with them byte for byte. For example, a_b&c
    // becomes a\_b&amp;c.
    const std::string want = vellith::escape_html_text(vellith::escape_underscores(t));
    vellith::jats::JatsRun plain{t, std::nullopt, false, {}};
    EXPECT_EQ(vellith::jats::runs_markdown({plain}), t.empty() ? "" : want) << t;
    vellith::TextFormatting bold;
    bold.bold = true;
    vellith::jats::JatsRun strong{t, std::nullopt, false, bold};
    // The core function wraps whatever it is given: for the empty text the expected result is four
    // asterisks, while runs_markdown yields nothing for an empty plain run.
    EXPECT_EQ(vellith::jats::run_markdown_core(strong, t), "**" + want + "**") << t;
  }
}

// The parser splits the paragraph's text around the comment. Both pieces are kept with their own
// spaces, hence the two spaces in a row.
TEST(JatsBody, TextAfterACommentStaysInTheParagraph) {
  auto d = convert(article("<p>before <!-- note --> after</p>"));
  EXPECT_EQ(flat(d), (Lines{"p before  after"}));
}

// Covers what an inline walk rewrites and what it leaves out. The supplementary material vanishes
// but the text after it stays, and the TeX form is taken from the alternatives, so the formula
// does not appear twice.
TEST(JatsBody, LinksFormulasCodeAndSkippedMaterial) {
  auto d = convert(
      article("<p>See <ext-link xlink:href=\"HTTP://User@Example.COM/Path?q\">site</ext-link> and "
              "<ext-link xlink:href=\"   \">none</ext-link>.</p>"
              "<p>Mass <inline-formula><alternatives><tex-math>$x^2$</tex-math><mml:math><mml:mi>x</mml:mi></mml:math>"
              "</alternatives></inline-formula> end<supplementary-material>skip</supplementary-material> tail</p>"
              "<disp-formula><tex-math>$$ $$</tex-math></disp-formula>"
              "<code language=\"python\">\n\nprint(1)\n</code><preformat>\n\n  \n</preformat>"));
  Lines f = flat(d);
  ASSERT_GE(f.size(), 3u);
  // The scheme and host are lowercased while the user name, path and query keep their case,
  // because those parts may be case-sensitive. A link whose address is blank falls back to its
  // plain text.
  EXPECT_EQ(f[0], "p See [site](http://User@example.com/Path?q) and none.");
  EXPECT_EQ(f[1], "p Mass $x^2$ end tail");
  EXPECT_EQ(f[2], "code print(1)");
  // Exactly three entries also proves that the display formula with nothing between its delimiters
  // and the blank preformat block produce no entry at all.
  EXPECT_EQ(f.size(), 3u);
}

TEST(JatsBody, TexMathDelimitersAreStripped) {
  // A pair of delimiters is removed when it encloses something, and blanks around the formula are
  // trimmed. A bare $$ or $ is kept as it stands, while $$ $$ has a pair around a blank and so
  // gives no formula.
  struct Case {
    const char* tex;
    const char* out;  // empty: no formula
  } cases[] = {{"$$a+b$$", "a+b"}, {"$x$", "x"}, {" y ", "y"}, {"$$ $$", ""}, {"$$", "$$"}, {"$", "$"}};
  for (const auto& c : cases) {
    // The section title guarantees a last entry to look at: when no formula comes out, the heading
    // itself is last.
    auto d = convert(article(std::string("<sec><title>T</title><tex-math>") + c.tex + "</tex-math></sec>"));
    Lines f = flat(d);
    if (*c.out)
      EXPECT_EQ(f.back(), std::string("formula ") + c.out) << c.tex;
    else
      EXPECT_EQ(f.back(), "h2 T") << c.tex;
  }
}

TEST(JatsBody, ReferenceListsAndCitations) {
  // References use surname before given names, the reverse of the author line in the front matter.
  // The inner list has no title, so it adds neither a heading nor a group, and its reference
  // continues at the depth of the outer ones.
  auto r = convert(R"(<article><back><ref-list><title>Works</title>
    <ref><element-citation><person-group person-group-type="author">
      <name><surname>Smith</surname><given-names>J</given-names></name>
      <name><surname>Doe</surname><given-names>A</given-names></name></person-group>
      <article-title>Deep learning</article-title><source>Nature</source><volume>521</volume>
      <fpage>436</fpage><lpage>444</lpage><year>2015</year><pub-id pub-id-type="doi">10.1000/xyz123</pub-id>
    </element-citation></ref>
    <ref><mixed-citation>A <italic>mixed</italic> one.</mixed-citation></ref>
    <ref-list><ref><mixed-citation>inner</mixed-citation></ref></ref-list>
  </ref-list></back></article>)");
  // The literal is broken after the en dash because a hex escape takes in every hex digit that
  // follows, so 444 written directly behind it would become part of the escape. A reference with
  // mixed formatting leaves the list item's text empty and puts its runs in an inline group below.
  EXPECT_EQ(outline(r), (Lines{"0 text:title ", "1 text:section_header Works @1", "2 group:list:list",
                               "3 text:list_item Smith J, Doe A. Deep learning. Nature 521:436\xE2\x80\x93"
                               "444 "
                               "(2015). DOI: 10.1000/xyz123",
                               "3 text:list_item ", "4 group:inline:group", "5 text:text A ", "5 text:text mixed",
                               "5 text:text  one.", "3 text:list_item inner"}));
  EXPECT_EQ(flat(r)[0], "h2 Works");
  // Entry 0 is the heading and entry 1 the first reference, so the formatted one is entry 2.
  EXPECT_EQ(flat(r)[2], "li A *mixed* one.");
}

TEST(JatsCitation, HouseStyle) {
  // Each case isolates one rule. A year alone keeps its leading space. An assigning authority wins
  // over the identifier's type, and an identifier with neither is skipped. An elocation-id
  // replaces the page range even when it is empty. Nested text counts in the article title but not
  // in the source.
  struct Case {
    const char* inner;
    const char* text;
  } cases[] = {
      {"<etal/>", "et al. "},
      {"<name><given-names>Only</given-names></name><name/>", "Only. "},
      {"<article-title>T</article-title><source>S</source>", "T. S. "},
      {"<year>1999</year>", " (1999)."},
      {"<pub-id assigning-authority=\"pmc\" pub-id-type=\"doi\">1</pub-id><pub-id>2</pub-id>"
       "<pub-id pub-id-type=\"pmid\">3</pub-id><source>S</source>",
       "S. PMC: 1, PMID: 3"},
      {"<elocation-id/><fpage>1</fpage><lpage>2</lpage><source>S</source>", "S. "},
      {"<source><italic>Ital</italic></source><article-title>A <italic>b</italic></article-title>", "A b. "},
      {"<publisher-loc>Oslo</publisher-loc><publisher-name>Pub</publisher-name>", "Oslo: Pub. "},
      {"<publisher-loc>Alone</publisher-loc>", ""},                // a place without a publisher is dropped
      {"Own text<publisher-loc>X</publisher-loc>", "Own text. "},  // the citation's own text is its title
      {"<fpage></fpage><lpage>9</lpage><source>S</source>",
       "S \xE2\x80\x93"
       "9. "},
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string xml = std::string("<element-citation>") + c.inner + "</element-citation>";
    // The citation is the root of its own small document, so it is node 0. The fatal check comes
    // first because the result is dereferenced right after.
    auto doc = vellith::jats::parse_jats_document(xml);
    ASSERT_TRUE(doc) << xml;
    EXPECT_EQ(vellith::jats::jats_citation_text(*doc, 0), c.text) << xml;
  }
}

// Elements are coded by local name in any namespace; other names, text and comments are not.
TEST(JatsTags, ElementsAreCodedByLocalName) {
  auto doc = vellith::jats::parse_jats_document(
      "<article xmlns:m=\"urn:m\"><m:p/><p>t<!-- c --></p><x-p/><table-wrap-foot/><sec/></article>");
  ASSERT_TRUE(doc);
  using vellith::jats::Tag;
  const std::vector<Tag> want = {Tag::other,           Tag::p,  Tag::p, Tag::other, Tag::other, Tag::other,
                                 Tag::table_wrap_foot, Tag::sec};
  // The size has to match before the loop, since both the document and the expected list are
  // indexed with the same counter.
  ASSERT_EQ(doc->nodes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    EXPECT_EQ(vellith::jats::tag_of(*doc, static_cast<uint32_t>(i)), want[i]) << i;
  EXPECT_EQ(vellith::jats::tag_of_name("fn-group"), Tag::fn_group);
  // Name lookup is case-sensitive, as XML names are.
  EXPECT_EQ(vellith::jats::tag_of_name("Sec"), Tag::other);
  // An index past the last node answers false even for Tag::other, so a caller cannot mistake a
  // node that does not exist for an uncoded one.
  EXPECT_FALSE(vellith::jats::has_tag(*doc, 99, Tag::other));
}

// --- lists ---

TEST(JatsLists, EnumerationLabelsAndNesting) {
  // The list type is matched despite its capitals and surrounding spaces. The empty third item
  // checks that an item without text stays in the tree but gives no flat entry.
  auto d = convert(article(R"(<list list-type=" ORDER "><list-item><p>a</p></list-item><list-item><p>b</p><p>c</p>
    </list-item><list-item/></list>
    <list list-type="bullet"><list-item><label>1.</label><p>num</p></list-item>
      <list-item><label>(a)</label><p>word</p></list-item><list-item><label>&#x2022;</label><p>sign</p>
      <list><list-item><p>inner</p></list-item></list></list-item></list>)"));
  // A numbered label and a bullet sign are left out of the flat text, while a label such as (a) is
  // put in front of it. Two paragraphs of one item are joined with a space.
  EXPECT_EQ(flat(d), (Lines{"li a", "li b c", "li num", "li (a) word", "li sign", "li inner"}));
  Lines o = outline(d);
  EXPECT_EQ(o, (Lines{"0 text:title ", "1 group:list:list", "2 text:list_item a", "2 text:list_item b c",
                      "2 text:list_item ", "1 group:list:list", "2 text:list_item num", "2 text:list_item word",
                      "2 text:list_item sign", "3 group:list:list", "4 text:list_item inner"}));
  // These pointers look into d.nodes, so the document must stay alive and unchanged while they are
  // used. The empty item has no node here, which makes index 2 the item with the label 1. from the
  // second list.
  std::vector<const vellith::node::ListItem*> items;
  for (const auto& n : d.nodes)
    if (auto* li = n.get<vellith::node::ListItem>()) items.push_back(li);
  ASSERT_EQ(items.size(), 6u);
  EXPECT_TRUE(items[0]->enumerated);
  EXPECT_TRUE(items[0]->starts_new_list);
  EXPECT_EQ(items[1]->number, 2u);
  // The list is of type bullet, yet the label 1. makes this one item numbered. The label (a) on
  // the next item does not.
  EXPECT_TRUE(items[2]->enumerated);  // a numbered label
  EXPECT_EQ(items[2]->marker.value_or(""), "1.");
  EXPECT_TRUE(items[2]->override_.has_value());
  EXPECT_FALSE(items[3]->enumerated);
  // The level counts from zero, so 1 means one list inside another.
  EXPECT_EQ(items[5]->level, 1);
  // Markers in the tree.
  const auto& tree = *d.tree;
  // The outline comparison above already requires an item with the text word, so this search has
  // something to find. Here the label is the item's marker and stays out of its text, unlike in
  // the flat list.
  for (const auto& n : tree.nodes)
    if (auto* t = std::get_if<vellith::item::Text>(&n.item); t && t->text == "word") {
      ASSERT_TRUE(t->marker);
      EXPECT_EQ(t->marker->marker, "(a)");
    }
}

// --- footnote groups ---

TEST(JatsFootnotes, GroupHeadingsAndItems) {
  // Holds one valid note among several that must not count: a note with blank text, a note that is
  // not a direct child of the group, and a second group whose only note is empty. That second
  // group must not leave a heading behind.
  auto d =
      convert(article("<sec><title>A</title><fn-group><title> </title><fn><p>one <bold>b</bold></p></fn>"
                      "<fn><p> </p></fn><x><fn><p>wrapped</p></fn></x></fn-group>"
                      "<fn-group><fn/></fn-group></sec>"));
  // The blank title is replaced by Footnotes. The note has a bold run, so the list item stays
  // empty and its runs sit in an inline group with the footnote label.
  EXPECT_EQ(outline(d), (Lines{"0 text:title ", "1 text:section_header A @1", "2 text:section_header Footnotes @2",
                               "3 group:list:footnotes", "4 text:list_item ", "5 group:inline:group",
                               "6 text:footnote one ", "6 text:footnote b"}));
  EXPECT_EQ(flat(d), (Lines{"h2 A", "h3 Footnotes", "li one **b**"}));
}

// --- tables ---

TEST(JatsTables, SpanValues) {
  // A span is an optional plus sign followed by digits and nothing else. Zero, a minus sign, a
  // leading space, trailing letters and a missing number all fall back to 1. The largest unsigned
  // 64-bit value is still accepted, and one more overflows and also falls back to 1.
  struct Case {
    const char* value;
    uint64_t span;
  } cases[] = {{"3", 3},
               {"+3", 3},
               {"03", 3},
               {"0", 1},
               {"-2", 1},
               {" 3", 1},
               {"3x", 1},
               {"", 1},
               {"+", 1},
               {"18446744073709551615", 18446744073709551615ull},
               {"18446744073709551616", 1}};
  for (const auto& c : cases) {
    auto doc = vellith::detail::parse_xml_document(std::string("<td colspan=\"") + c.value + "\"/>");
    ASSERT_TRUE(doc);
    EXPECT_EQ(vellith::jats::span_value(*doc, 0, "colspan"), c.span) << c.value;
  }
}

// Returns a pointer into the document, so the document must outlive it, or null when it has no
// table node.
const vellith::TableRecord* first_table(const vellith::VellithDocument& d) {
  for (const auto& n : d.nodes)
    if (auto* t = n.get<vellith::node::Table>()) return &t->table;
  return nullptr;
}

// The grid is three columns wide: the header has a cell spanning two columns plus one more. The
// rowspan of 5 reaches past the end and is cut at the last row, and the cell beyond the third
// column is dropped.
TEST(JatsTables, GridSpansAndHeaders) {
  auto d = convert(article(R"(<table-wrap><label>Table 1</label><caption><p>Results</p></caption><table>
    <thead><tr><td colspan="2">H</td><th>K</th></tr></thead>
    <tbody><tr><td rowspan="5">R</td><td>a</td></tr><tr><td>b</td><td>c</td><td>dropped</td></tr></tbody>
    </table></table-wrap>)"));
  const auto* t = first_table(d);
  ASSERT_TRUE(t);
  // A spanned cell repeats its text in every position it covers, so H appears twice in row 0 and R
  // in rows 1 and 2. The position that row 1 has no cell for is an empty string.
  EXPECT_EQ(t->rows, (std::vector<std::vector<std::string>>{{"H", "H", "K"}, {"R", "a", ""}, {"R", "b", "c"}}));
  ASSERT_TRUE(t->spans);
  // These flags tell a repeated text from a cell of its own: position 1 of row 0 continues the
  // cell to its left, and position 0 of row 2 continues the one above.
  EXPECT_EQ(t->spans->continues_left[0], (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(t->spans->continues_up[2], (std::vector<uint8_t>{1, 0, 0}));
  // A td in the table head counts as a header just like a th. The flag is set where the cell
  // starts and not on the position it spans into.
  EXPECT_EQ(t->spans->column_header[0], (std::vector<uint8_t>{1, 0, 1}));
  EXPECT_EQ(t->caption.value_or(""), "Table 1 Results");
  EXPECT_EQ(outline(d).back(), "2 text:caption Table 1 Results");
}

TEST(JatsTables, PlainTableHasNoSpanBlockAndRichCellsGetGroups) {
  auto d = convert(article(R"(<table-wrap><table><tr><td>x</td><td>y</td></tr></table></table-wrap>
    <table-wrap><table><tr><td>p</td><td>q</td></tr><tr><td>r</td>
      <td><italic>s</italic> <inline-formula><tex-math>z</tex-math></inline-formula></td></tr></table>
      <table-wrap-foot><fn><p> </p></fn><fn><p>note <tex-math>k</tex-math></p></fn></table-wrap-foot></table-wrap>)"));
  std::vector<const vellith::TableRecord*> tables;
  for (const auto& n : d.nodes)
    if (auto* t = n.get<vellith::node::Table>()) tables.push_back(&t->table);
  ASSERT_EQ(tables.size(), 2u);
  // A table without merged or header cells carries no span data, so readers must test for it
  // before use.
  EXPECT_FALSE(tables[0]->spans);
  // The table record holds the cell as Markdown, formatting and formula included. The blank first
  // footnote is dropped and the second keeps its formula between dollar signs.
  EXPECT_EQ(tables[1]->rows[1][1], "*s* $z$");
  EXPECT_EQ(tables[1]->footnotes, (std::vector<std::string>{"note $k$"}));
  Lines o = outline(d);
  Lines want{"0 text:title ",
             "1 table",
             "1 table",
             "2 group:unspecified:rich_cell_group_2_1_1",
             "3 group:inline:group",
             "4 text:text s",
             "4 text:text  ",
             "4 text:formula z",
             "2 text:footnote ",
             "3 group:inline:group",
             "4 text:footnote note ",
             "4 text:formula k"};
  EXPECT_EQ(o, want);
  const auto& tree = *d.tree;
  for (const auto& n : tree.nodes)
    if (auto* t = std::get_if<vellith::item::Table>(&n.item); t && !t->rich_cells.empty()) {
      EXPECT_EQ(t->rich_cells[0].row, 1u);
      EXPECT_EQ(t->rich_cells[0].col, 1u);
      EXPECT_EQ(t->footnotes.size(), 1u);
      EXPECT_EQ(t->table.rows[1][1], "s");  // the item keeps the grid text, where formulas count for nothing
    }
}

TEST(JatsTables, RefusedTablesAndPictureFallback) {
  // A nested table: the caption stays, no table.
  auto d =
      convert(article("<table-wrap><caption><p>Cap</p></caption><table><tr><td><table><tr><td>i</td></tr>"
                      "</table></td></tr></table></table-wrap>"));
  // With the table refused there is no table item to hang the caption on, so the caption stands at
  // depth 1 on its own.
  EXPECT_EQ(outline(d), (Lines{"0 text:title ", "1 text:caption Cap"}));
  EXPECT_EQ(first_table(d), nullptr);
  // A table only in the second alternatives: shown as a picture with the wrap's caption.
  auto p =
      convert(article("<table-wrap><label>Table 2</label><alternatives><graphic xlink:href=\"t.png\"/>"
                      "</alternatives><alternatives><table><tr><td>x</td></tr></table></alternatives>"
                      "</table-wrap>"));
  EXPECT_EQ(outline(p), (Lines{"0 text:title ", "1 picture", "2 text:caption Table 2"}));
  EXPECT_EQ(flat(p), (Lines{"picture Table 2"}));
}

// The span is the largest 32-bit value, so laying out this single row would take more than four
// billion cells. The limit has to be checked on the computed size, and the failure must come back
// as an error that names the setting.
TEST(JatsTables, HugeSpanIsRefusedBeforeTheGridExists) {
  auto d =
      jtest::try_convert(article("<table-wrap><table><tr><td colspan=\"4294967295\">x</td></tr></table>"
                                 "</table-wrap>"));
  ASSERT_FALSE(d);
  std::string text = vellith::display(d.error());
  EXPECT_NE(text.find("exceeds the limit of"), std::string::npos) << text;
  EXPECT_NE(text.find("(VELLITH_MAX_TABLE_CELLS)"), std::string::npos) << text;
}

// --- figures ---

class JatsFigures : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps test processes running side by side from deleting
    // each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("jats-fig-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_ / "sub");
    // The 36 bytes are the product of the three numbers passed to the encoder. The width of 4 is
    // what a later test looks for to know that this image was read.
    std::vector<uint8_t> px(4 * 3 * 3, 200);
    auto png = vellith::encode_png_pixels(4, 3, 3, px);
    ASSERT_TRUE(png);
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before a test opens it.
    std::ofstream(dir_ / "fig1.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
    // The name and extension look like an image but the content is not one, so the lookup succeeds
    // and the decoding fails.
    std::ofstream(dir_ / "broken.png") << "not an image";
  }
  // Removing the tree does not follow symlinks: the link to /etc that one test makes is deleted
  // itself, and its target is left alone.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // The document and what it wrote to standard error, with images looked up beside the file.
  std::pair<vellith::VellithDocument, std::string> run(const std::string& figure) {
    // The article's path is only a name here, as no such file is written. Its folder is what image
    // links are resolved against.
    vellith::ImageLimits limits;
    limits.image_sources = 2;
    testing::internal::CaptureStderr();
    auto d = jtest::try_convert(article(figure), limits, dir_ / "article.xml");
    // The capture must end before the throw below. GoogleTest allows one stderr capture at a time,
    // so leaving it open would break the next test that starts one.
    std::string err = testing::internal::GetCapturedStderr();
    // The fatal assertions need a function returning void, so a failed conversion is reported with
    // an exception, which GoogleTest records as a failure of the running test.
    if (!d) throw std::runtime_error(vellith::display(d.error()));
    return {std::move(*d), err};
  }
  // Returns the first picture item, or null. The pointer refers into the document's tree, so
  // callers keep the document in a named variable while they use it.
  const vellith::item::Picture* picture(const vellith::VellithDocument& d) {
    for (const auto& n : d.tree->nodes)
      if (auto* p = std::get_if<vellith::item::Picture>(&n.item)) return p;
    return nullptr;
  }
  std::filesystem::path dir_;
};

TEST_F(JatsFigures, WithoutBaseFolderNoImageAndNoWarning) {
  // The file fig1.png does exist in the test folder, but the conversion is given no path to look
  // beside. The picture and its caption must appear all the same, with nothing on standard error.
  testing::internal::CaptureStderr();
  auto d = convert(article("<fig><label>Figure 2</label><graphic xlink:href=\"fig1\"/></fig>"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(outline(d), (Lines{"0 text:title ", "1 picture", "2 text:caption Figure 2"}));
}

TEST_F(JatsFigures, LinkWithoutExtensionFindsThePng) {
  auto [d, err] =
      run("<fig><label>Figure 1</label><caption><p>A cat.</p><p>x<supplementary-material/></p>"
          "</caption><graphic xlink:href=\"fig1\"/></fig>");
  EXPECT_EQ(err, "");
  const auto* p = picture(d);
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->image);
  EXPECT_EQ(p->image->width, 4u);
  // The second caption paragraph is missing altogether, including its x: in a caption,
  // supplementary material takes its whole paragraph with it, while in body text just the element
  // is skipped.
  EXPECT_EQ(flat(d), (Lines{"picture Figure 1 A cat."}));
}

TEST_F(JatsFigures, WarningsForEachKindOfLink) {
  // Covers six outcomes. Missing files share one warning. Web, data and SVG links are passed over
  // silently. Absolute paths get one warning each, Windows forms included. A path leading out of
  // the folder ends the search, so fig1.png after it is not used. A path with .. that stays inside
  // is accepted. An undecodable file gives way to the next alternative.
  struct Case {
    std::string graphics;
    std::string stderr_text;
    bool image;
  } cases[] = {
      {"<graphic xlink:href=\"missing\"/><graphic xlink:href=\"gone.png\"/>",
       "vellith: warning: Could not process JATS figure image(s) missing, gone.png: no matching local file exists.\n",
       false},
      {"<graphic xlink:href=\"https://example.org/a.png\"/><graphic xlink:href=\"data:image/png;base64,AAAA\"/>"
       "<graphic xlink:href=\"//host/a.png\"/><graphic xlink:href=\"pic.SVG\"/>",
       "", false},
      {"<graphic xlink:href=\"C:\\x.png\"/><graphic xlink:href=\"/etc/x.png\"/><graphic "
       "xlink:href=\"\\\\srv\\s\\x.png\"/>",
       "vellith: warning: Could not process an image from C:\\x.png: Absolute paths are not allowed with local "
       "base_path.\nvellith: warning: Could not process an image from /etc/x.png: Absolute paths are not allowed "
       "with local base_path.\nvellith: warning: Could not process an image from \\\\srv\\s\\x.png: Absolute paths "
       "are not allowed with local base_path.\n",
       false},
      {"<graphic xlink:href=\"../x.png\"/><graphic xlink:href=\"fig1.png\"/>",
       "vellith: warning: Could not process an image from ../x.png: Path traversal blocked: '../x.png' resolves "
       "outside base directory\n",
       false},
      {"<graphic xlink:href=\"sub/../fig1.png\"/>", "", true},
      {"<alternatives><graphic xlink:href=\"broken.png\"/><graphic xlink:href=\"fig1.png\"/></alternatives>",
       "vellith: warning: Could not process an image from " + (dir_ / "broken.png").string() +
           ": cannot identify image file\n",
       true},
  };
  for (const auto& c : cases) {
    auto [d, err] = run("<fig>" + c.graphics + "</fig>");
    // The whole output is compared, so an extra warning fails the test just as a missing one does.
    EXPECT_EQ(err, c.stderr_text) << c.graphics;
    const auto* p = picture(d);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->image.has_value(), c.image) << c.graphics;
  }
}

TEST_F(JatsFigures, LinkOutOfTheFolderIsRefusedEvenThroughASymlink) {
  // The link text has no .. in it and looks like a path inside the folder. That it leads elsewhere
  // shows when the symlink is followed.
  std::filesystem::create_directory_symlink("/etc", dir_ / "etc");
  auto [d, err] = run("<fig id=\"fig2\"><graphic xlink:href=\"etc/hostname\"/></fig>");
  const auto* p = picture(d);
  ASSERT_TRUE(p);
  // Refusing the file does not remove the figure: the picture item stays, without image data.
  EXPECT_FALSE(p->image);
}

// --- sub-articles ---

TEST(JatsArticles, SubArticlesWalkAfterTheBodyUnderTheirTitles) {
  // The inner sub-article stands before the body of the one around it, yet its text comes after
  // decision. This shows that each body is walked before the sub-articles it belongs with,
  // whatever their order in the source.
  auto d = convert(R"(<article><front><article-meta><title-group><article-title>Main</article-title></title-group>
    </article-meta></front><body><p>main body</p></body>
    <sub-article><front-stub><title-group><article-title>Decision a_b</article-title></title-group></front-stub>
      <sub-article><front><article-meta><title-group><article-title>Inner</article-title></title-group>
      </article-meta></front><body><p>inner</p></body></sub-article>
      <body><p>decision</p></body></sub-article>
    <back><response><body><p>in back</p></body></response></back></article>)");
  // A front-stub's title group is no meta title group, so the document title leaves it out; a
  // response inside back is walked once, as a sub-article.
  EXPECT_EQ(outline(d), (Lines{"0 text:title Main - Inner", "1 text:text main body",
                               "1 text:section_header Decision a_b @1", "2 text:text decision",
                               "2 text:section_header Inner @2", "3 text:text inner", "1 text:text in back"}));
  Lines f = flat(d);
  // The document title and the main paragraph take entries 0 and 1. The underscore is escaped in
  // the flat list, while the tree above keeps the raw title.
  EXPECT_EQ(f[2], "h2 Decision a\\_b");
  EXPECT_EQ(f[4], "h3 Inner");
}

// --- plain XML ---

TEST(PlainXml, LeavesBecomeParagraphsAndTablesTableNodes) {
  // Without the JATS rules a section title is an ordinary paragraph. Text around inline children
  // is joined with spaces, curly quotes and long dashes become plain ASCII ones, and elements
  // without text give nothing. A table inside a paragraph is flattened into its text, whereas a
  // table-wrap becomes a single table node.
  struct Case {
    const char* xml;
    Lines flat;
  } cases[] = {
      {"<note>Hello</note>", {"p Hello"}},  // text directly in the root is kept
      {"<doc><sec><title>T</title>\n<p>one</p>\n<p>two</p></sec></doc>", {"p T", "p one", "p two"}},
      {"<doc><p>Hello<b>world</b></p></doc>", {"p Hello world"}},
      {"<doc><p>a_b &lt; c</p></doc>", {"p a\\_b &lt; c"}},
      {"<doc><p>\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x94 \xE2\x80\x98s\xE2\x80\x99</p></doc>", {"p \"q\" - 's'"}},
      {"<doc><p>a</p><br/><p>b</p></doc>", {"p a", "p b"}},
      {"<doc><table-wrap><caption><p>C</p></caption><table><tr><td>x</td></tr></table>"
       "<table-wrap-foot><fn><p>n</p></fn></table-wrap-foot></table-wrap></doc>",
       {"table"}},
      {"<doc><p>text <table><tr><td>cell</td></tr></table></p></doc>", {"p text cell"}},
  };
  for (const auto& c : cases) {
    auto d = vellith::jats::jats_xml_convert(vellith::from_bytes("x.xml", vellith::InputFormat::md, c.xml));
    ASSERT_TRUE(d) << c.xml;
    EXPECT_EQ(flat(*d), c.flat) << c.xml;
    // This conversion builds no item tree, so code that reads d->tree must check for it first.
    EXPECT_FALSE(d->tree) << c.xml;
  }
  // Converts the wrapped table once more to look at its record, because the flat list shows the
  // bare word table and would hide a lost caption or footnote.
  auto wrapped = vellith::jats::jats_xml_convert(vellith::from_bytes(
      "x.xml", vellith::InputFormat::md,
      "<doc><table-wrap><caption><p>C</p></caption><table><tr><td>x</td></tr></table><table-wrap-foot><fn><p>n</p>"
      "</fn></table-wrap-foot></table-wrap></doc>"));
  ASSERT_TRUE(wrapped);
  const auto* t = wrapped->nodes.at(0).get<vellith::node::Table>();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->table.caption.value_or(""), "C");
  EXPECT_EQ(t->table.footnotes, (std::vector<std::string>{"n"}));
  auto bad = vellith::jats::jats_xml_convert(vellith::from_bytes("x.xml", vellith::InputFormat::md, "<doc>"));
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match at the very start and nowhere else, so this is a
  // prefix test. The prefix names xml here, where the article reader's errors name jats.
  EXPECT_EQ(vellith::display(bad.error()).rfind("parse error: xml: ", 0), 0u) << vellith::display(bad.error());
}

// --- failures and hostile input ---

// Ten levels of entities, each ten of the one below: a billion copies if anything expanded them.
std::string entity_bomb() {
  std::string dtd = "<!DOCTYPE article [<!ENTITY e0 \"boom\">";
  for (int level = 1; level <= 10; ++level) {
    dtd += "<!ENTITY e" + std::to_string(level) + " \"";
    // At level 1 this defines e1 as ten references to e0, at level 2 e2 as ten to e1, and so on.
    // The source grows by one short declaration per level while the expansion grows tenfold.
    for (int k = 0; k < 10; ++k) dtd += "&e" + std::to_string(level - 1) + ";";
    dtd += "\">";
  }
  return dtd + "]><article><body><p>&e10;</p></body></article>";
}

// All three inputs must come back as parse errors and not as documents: crossed tags, nested
// entities, and an entity that points to a file.
TEST(JatsErrors, MalformedAndHostileInput) {
  struct Case {
    std::string xml;
    std::string starts;
  } cases[] = {
      {"<article><p></article>", "parse error: jats: mismatched tag"},
      {entity_bomb(), "parse error: jats: "},
      {"<!DOCTYPE article [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><article><body><p>&e;</p></body></article>",
       "parse error: jats: "},
  };
  for (const auto& c : cases) {
    auto d = jtest::try_convert(c.xml);
    ASSERT_FALSE(d) << c.xml;
    std::string text = vellith::display(d.error());
    EXPECT_EQ(text.rfind(c.starts, 0), 0u) << text;
    // Lines of a passwd file usually include one starting with root:, so its absence shows that
    // the file's content did not leak into the message.
    EXPECT_EQ(text.find("root:"), std::string::npos) << text;
  }
}

TEST(JatsErrors, EntitiesOfAnUnreadDtdResolveThroughTheHtmlTable) {
  auto d = convert(
      "<!DOCTYPE article PUBLIC \"-//NLM//DTD JATS (Z39.96) Journal Publishing DTD v1.2//EN\" "
      "\"JATS-journalpublishing1.dtd\"><article><body><p>a&nbsp;b &unknownthing; &amp;</p></body>"
      "</article>");
  // The named space becomes U+00A0. An entity the table does not know stays as its literal text,
  // and its ampersand is then escaped like any other. The literal is split because the letter b is
  // a hex digit and would be read as part of the escape before it.
  EXPECT_EQ(flat(d), (Lines{"p a\xC2\xA0"
                            "b &amp;unknownthing; &amp;"}));
}

}  // namespace

namespace {

// The texts of the written JSON in reading order: the body's children, depth first.
std::vector<std::string> json_reading_order(const vellith::VellithDocument& d) {
  namespace bj = base::json;
  // Parses the written output instead of walking the tree, so the references in the file itself
  // are tested. Output that does not parse gives an empty list, which matches none of the expected
  // readings.
  auto root = bj::parse(vellith::document_to_json(d));
  std::vector<std::string> out;
  if (!root) return out;
  // Turns a reference into the value it points to. For #/texts/3 the last slash is at 7, so the
  // list name is the five characters from 2, texts, and the index is 3. A missing list or an index
  // past its end gives null, which the walk skips.
  auto resolve = [&](const bj::Value& ref) -> const bj::Value* {
    const bj::Value* r = ref.find("$ref");
    if (!r || !r->is_string()) return nullptr;
    std::string_view p = r->as_string();
    // The body is a single object and not an entry of a list, so its reference has no index to
    // split off.
    if (p == "#/body") return root->find("body");
    auto slash = p.rfind('/');
    const bj::Value* list = root->find(p.substr(2, slash - 2));
    std::size_t n = std::stoul(std::string(p.substr(slash + 1)));
    return list && list->is_array() && n < list->as_array().size() ? &list->as_array()[n] : nullptr;
  };
  // The pointers on the stack refer into the parsed root, which lives until the function returns.
  // No record of visited items is kept, so an item listed under two parents shows up twice in the
  // result and fails the comparison.
  std::vector<const bj::Value*> stack{root->find("body")};
  while (!stack.empty()) {
    const bj::Value* v = stack.back();
    stack.pop_back();
    if (!v) continue;
    if (const bj::Value* t = v->find("text"); t && t->is_string() && !t->as_string().empty())
      out.push_back(t->as_string());
    // Children are pushed last to first so that the first one is popped next. Together with taking
    // an item's text before its children, this gives the reading order.
    if (const bj::Value* kids = v->find("children"); kids && kids->is_array())
      for (auto it = kids->as_array().rbegin(); it != kids->as_array().rend(); ++it) stack.push_back(resolve(*it));
  }
  return out;
}

}  // namespace

TEST(JatsCaptions, StandInTheReadingOrderOfTheirSection) {
  // Each caption is a child of its figure or table, so the written body reaches it exactly once,
  // right where the object stands, and the object still names it as its caption.
  struct Case {
    // The same body is checked in two ways: the outline shows the depth at which the caption
    // hangs, and the reading shows its place in the written JSON. Empty texts are left out of the
    // reading, so the blank document title does not appear there.
    std::string body;
    Lines outline;
    Lines reading;
  } cases[] = {
      {"<sec><title>Results</title><p>before</p><fig><label>Figure 1</label><caption><p>A cat.</p></caption>"
       "<graphic xlink:href=\"fig1\"/></fig><p>after</p></sec>",
       {"0 text:title ", "1 text:section_header Results @1", "2 text:text before", "2 picture",
        "3 text:caption Figure 1 A cat.", "2 text:text after"},
       {"Results", "before", "Figure 1 A cat.", "after"}},
      {"<sec><title>Data</title><table-wrap><label>Table 3</label><caption><p>Counts</p></caption><table><tr>"
       "<td>x</td></tr></table></table-wrap><p>after</p></sec>",
       {"0 text:title ", "1 text:section_header Data @1", "2 table", "3 text:caption Table 3 Counts",
        "2 text:text after"},
       {"Data", "Table 3 Counts", "after"}},
      // A figure without a label or caption has no caption item.
      {"<sec><title>S</title><fig><graphic xlink:href=\"f\"/></fig></sec>",
       {"0 text:title ", "1 text:section_header S @1", "2 picture"},
       {"S"}},
  };
  for (const auto& c : cases) {
    auto d = convert(article(c.body));
    EXPECT_EQ(outline(d), c.outline) << c.body;
    EXPECT_EQ(json_reading_order(d), c.reading) << c.body;
    // The index is needed as well as the item, since it is what a caption's parent has to equal.
    // An item is either a picture or a table, so at most one of the two assignments runs, and for
    // other items the caption list stays empty.
    for (std::size_t i = 0; i < d.tree->nodes.size(); ++i) {
      const auto& item = d.tree->nodes[i].item;
      std::vector<vellith::NodeIndex> caps;
      if (auto* p = std::get_if<vellith::item::Picture>(&item)) caps = p->captions;
      if (auto* t = std::get_if<vellith::item::Table>(&item)) caps = t->captions;
      for (auto cap : caps) EXPECT_EQ(d.tree->nodes[cap].parent, std::optional<vellith::NodeIndex>(i)) << c.body;
    }
  }
}

// Page assembly on the text-layer-only road and the document passes, on small
// made-up pages.
#include <gtest/gtest.h>

#include <functional>

#include "../vellith-pdf/pdf_builder.h"
#include "vellith-pdf/assembly/assemble.h"
#include "vellith-pdf/assembly/document_passes.h"
#include "vellith-pdf/assembly/text_blocks.h"

namespace as = vellith::pdf::assembly;
namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;
using vellith::DocNode;
using vellith::pdf::TextCell;

namespace {

// A line of text in a column: 8 pt tall lines, 11 pt apart.
TextCell line(std::string text, float left, float top, float right = 0, float height = 8) {
  // A right edge of 0 stands for "full column width": a line at left 54 then ends at 294. Tests
  // pass a right edge for short or wide lines, and a height of 9 or more for headings.
  return TextCell{std::move(text), left, top, right == 0 ? left + 240 : right, top + height};
}

// Keeps the block order, so a comparison checks reading order as well as classification.
std::vector<std::string> labels(const std::vector<as::TextBlock>& b) {
  std::vector<std::string> out;
  for (const auto& x : b) out.push_back(x.label);
  return out;
}

// Eighteen lines become thirteen blocks: five wrapped lines join the line before them, two in
// paragraphs of the left column, one in a bullet, one in the right column's paragraph and one in a
// reference.
TEST(TextLayerBlocks, TwoColumnPageGetsHeadersParagraphsCaptionsFootnotesAndLists) {
  // The two left paragraphs have the same 11-point spacing throughout, so the break between them
  // shows just in the short line ending at 200 and the indent from 54 to 64. The wrapped bullet
  // line is indented too, yet has to stay with its item.
  std::vector<TextCell> lines = {
      line("Conference acronym 'XX, Woodstock", 54, 40, 230, 6),
      line("1 INTRODUCTION", 54, 80, 150, 9),
      line("The first paragraph runs over several lines of the", 54, 95),
      line("left column and ends here in a sentence that stops.", 54, 106, 200),
      line("An indented second paragraph starts on this line and", 64, 117),
      line("goes on below it across the whole of the column width", 54, 128),
      line("1.1 Scope of the Work", 54, 150, 160, 9),
      line("Figure 1: A picture of the setting.", 54, 170, 200),
      line("\xE2\x80\xA2 A first point of the list", 54, 190, 200),
      line("that wraps under its text", 62, 201, 200),
      line("\xE2\x80\xA2 A second point", 54, 212, 150),
      line("* Both authors contributed equally to this research.", 54, 600, 280, 6),
      line("2 METHODS", 318, 80, 400, 9),
      line("The right column comes after the left one in the text", 318, 95, 558),
      line("layer, and its lines join into one paragraph as well.", 318, 106, 558),
      line("[1] A. Author. 2020. A referenced paper. Journal 3, 1", 318, 400, 558),
      line("(2020), 1-10.", 330, 411, 400),
      line("[2] B. Author. 2021. Another paper.", 318, 422, 500),
  };
  // The last argument says whether this is the document's first page; the next test shows that a
  // title depends on it.
  auto b = as::text_layer_blocks(lines, 612, 792, false);
  // The footnote precedes the second section header because the left column is read to its foot
  // before the right column begins.
  std::vector<std::string> want = {"page_header", "section_header", "text",      "text",     "section_header",
                                   "caption",     "list_item",      "list_item", "footnote", "section_header",
                                   "text",        "list_item",      "list_item"};
  EXPECT_EQ(labels(b), want);
  // Stops here on a wrong count, since the indexes below would otherwise run past the end.
  ASSERT_EQ(b.size(), want.size());
  // The bullet stays in the block text at this stage; list_item_from_text is what splits markers
  // off.
  EXPECT_EQ(b[6].text, "\xE2\x80\xA2 A first point of the list that wraps under its text");
  EXPECT_EQ(b[11].text, "[1] A. Author. 2020. A referenced paper. Journal 3, 1 (2020), 1-10.");
}

// Six lines become three blocks: a two-line title, a paragraph and a two-line header.
TEST(TextLayerBlocks, TitleOnlyOnTheFirstPageAndWrappedHeadersJoin) {
  // The title lines are 16 points tall against 8 for the body. The two header lines start 11
  // points apart, the same step as body lines, so their join cannot rest on unusually tight
  // spacing.
  std::vector<TextCell> lines = {
      line("The Name of the Title", 150, 84, 420, 16),
      line("Is Hope", 250, 102, 320, 16),
      line("A body line that is long enough to count for the height", 54, 300),
      line("of the page's running text, and another one like it.", 54, 311),
      line("8 CCS CONCEPTS AND USER-DEFINED", 54, 330, 250, 9),
      line("KEYWORDS", 54, 341, 120, 9),
  };
  auto first = as::text_layer_blocks(lines, 612, 792, true);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].label, "title");
  EXPECT_EQ(first[0].text, "The Name of the Title Is Hope");
  EXPECT_EQ(first[2].text, "8 CCS CONCEPTS AND USER-DEFINED KEYWORDS");
  // The same lines with just the first-page flag changed, so the flag alone accounts for the lost
  // title.
  auto later = as::text_layer_blocks(lines, 612, 792, false);
  EXPECT_NE(later[0].label, "title");
}

TEST(TextLayerBlocks, HeadingNumbersAndCaptionStarts) {
  // `number` is the expected prefix, empty where the text is no numbered heading. A closing full
  // stop is dropped ("3. Results" gives "3"), a number with no text after it does not count, and
  // neither does a year. "A" counts before capitals but not as the article in "A clear and".
  struct Case {
    const char* text;
    const char* number;
  } cases[] = {{"1 INTRODUCTION", "1"},
               {"2.1 Template Styles", "2.1"},
               {"11.2 Display Equations", "11.2"},
               {"A RESEARCH METHODS", "A"},
               {"A.1 Part One", "A.1"},
               {"A clear and well-documented", ""},
               {"2018 ACM conference", ""},
               {"1.", ""},
               {"3. Results", "3"}};
  for (const auto& c : cases) EXPECT_EQ(as::heading_number(c.text), c.number) << c.text;
  EXPECT_TRUE(as::starts_like_caption("Figure 2: 1907 Franklin"));
  EXPECT_TRUE(as::starts_like_caption("Table 1. Frequency"));
  EXPECT_FALSE(as::starts_like_caption("Table of contents"));
  EXPECT_FALSE(as::starts_like_caption("Figures show"));
  // Neither this text nor "Table 1 lists" below has punctuation after the number; the caption goes
  // on with a capital, the sentence with a small letter.
  EXPECT_TRUE(as::starts_like_caption("Fig. 3 The survey grid"));
  EXPECT_FALSE(as::starts_like_caption("Table 1 lists the peak speeds; Figure 1 shows the grid."));
  EXPECT_FALSE(as::starts_like_caption("Figure 4 and Table 2 give the results"));
}

TEST(ListItems, MarkersAreSplitOff) {
  // A split marker does not by itself make a numbered item: "[3]" and "a)" are split off but leave
  // `enumerated` false and `number` 0, while "12." sets both. A lone "1." has nothing to label, so
  // it stays whole as the text with an empty marker.
  struct Case {
    const char* text;
    const char* marker;  // of the source record
    const char* rest;
    bool enumerated;  // as a numbered item
    uint64_t number;
  } cases[] = {{"\xE2\x80\xA2 First point", "\xE2\x80\xA2", "First point", false, 0},
               {"12. Results", "12.", "Results", true, 12},
               {"[3] A. Author. 2020.", "[3]", "A. Author. 2020.", false, 0},
               {"a) alpha", "a)", "alpha", false, 0},
               {"1.", "", "1.", false, 0},
               {"plain text", "", "plain text", false, 0}};
  for (const auto& c : cases) {
    DocNode n = as::list_item_from_text(c.text, 7, false);
    const auto* li = n.get<node::ListItem>();
    // Both the node type and its override are checked first, because the lines below dereference
    // them.
    ASSERT_TRUE(li && li->override_) << c.text;
    EXPECT_EQ(li->override_->marker, c.marker) << c.text;
    EXPECT_EQ(li->override_->text, c.rest) << c.text;
    // `orig` keeps the full source text, marker included, whatever was split off.
    EXPECT_EQ(li->override_->orig, c.text) << c.text;
    EXPECT_EQ(li->enumerated, c.enumerated) << c.text;
    EXPECT_EQ(li->number, c.number) << c.text;
    EXPECT_TRUE(li->position.has_box());
  }
}

TEST(ListItems, FloatsBetweenItemsMoveBehindTheList) {
  // The picture starts between the two items and must end at index 2: behind the last item of the
  // run, but still ahead of the paragraph that follows the list.
  std::vector<DocNode> nodes;
  nodes.push_back(as::list_item_from_text("- one", 0, true));
  node::Placed pic;
  pic.inner = DocNode(node::Picture{});
  nodes.push_back(std::move(pic));
  nodes.push_back(as::list_item_from_text("- two", 0, false));
  nodes.push_back(node::Paragraph{"after"});
  as::defer_floats_in_list_runs(nodes);
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_TRUE(nodes[0].get<node::ListItem>());
  EXPECT_TRUE(nodes[1].get<node::ListItem>());
  EXPECT_TRUE(nodes[2].get<node::Placed>());
  EXPECT_TRUE(nodes[3].get<node::Paragraph>());
}

// A paragraph in a fixed column box from 54 to 300, 50 points high; tests vary just the page and
// the top edge.
DocNode para(std::string text, uint64_t page, float top) {
  node::Placed p;
  p.inner = DocNode(node::Paragraph{std::move(text)});
  p.page_no = page;
  p.l = 54, p.t = top, p.r = 300, p.b = top + 50;
  return p;
}

// Unchecked access: the node must be a Placed that holds a Paragraph.
std::string text_at(const DocNode& n) { return n.get<node::Placed>()->inner->get<node::Paragraph>()->text; }

// The running head lies between two parts of the paragraph and must not stop the join. The last
// paragraph starts in lower case like a continuation, but it follows a finished sentence on the
// same page.
TEST(ContinuedTexts, AParagraphOverThreePagesIsOneItemWithThreePlaces) {
  std::vector<DocNode> nodes;
  nodes.push_back(node::PageInfo{1, 612, 792});
  nodes.push_back(para("It begins on the first page and", 1, 600));
  nodes.push_back(node::PageInfo{2, 612, 792});
  nodes.push_back(node::PageHeaderFooter{"Running head", 0, false});
  nodes.push_back(para("goes on over the whole second page and", 2, 80));
  nodes.push_back(node::PageInfo{3, 612, 792});
  nodes.push_back(para("ends on the third.", 3, 80));
  nodes.push_back(para("lower-case start of a paragraph on the same page below.", 3, 200));
  as::join_continued_texts(nodes, false);
  // The count stays at eight because the two absorbed paragraphs are replaced by two
  // ExtraProvenance nodes.
  ASSERT_EQ(nodes.size(), 8u);
  EXPECT_EQ(text_at(nodes[1]),
            "It begins on the first page and goes on over "
            "the whole second page and ends on the third.");
  // The extra places sit directly behind the joined paragraph, ahead of the PageInfo nodes of the
  // pages they refer to.
  const auto* x2 = nodes[2].get<node::ExtraProvenance>();
  const auto* x3 = nodes[3].get<node::ExtraProvenance>();
  ASSERT_TRUE(x2 && x3);
  EXPECT_EQ(x2->page_no, 2u);
  EXPECT_EQ(x3->page_no, 3u);
  // Spans are half-open character offsets into the joined text, with one joining space between
  // parts. The first part has 31 characters, so the second starts at 32 and, being 38 long, ends
  // at 70; the third starts at 71 and ends 18 later at 89.
  EXPECT_EQ(x2->prev_span_end, 31u);
  EXPECT_EQ(x2->charspan_start, 32u);
  EXPECT_EQ(x2->charspan_end, 70u);
  EXPECT_EQ(x3->charspan_start, 71u);
  EXPECT_EQ(x3->charspan_end, 89u);
  EXPECT_TRUE(nodes[4].get<node::PageInfo>());
  EXPECT_TRUE(nodes[5].get<node::PageHeaderFooter>());
  EXPECT_TRUE(nodes[6].get<node::PageInfo>());
  // The paragraph below on the same page stays its own item.
  EXPECT_EQ(text_at(nodes[7]), "lower-case start of a paragraph on the same page below.");
}

TEST(ContinuedTexts, OnOnePageOnlyTheTextLayerRoadJoinsAndKeepsOnePlace) {
  // Each pair of neighbours tests one condition: an open end before a small letter joins, a full
  // stop before a capital does not, and neither does an open end before a capital.
  std::vector<DocNode> nodes;
  nodes.push_back(node::PageInfo{1, 612, 792});
  nodes.push_back(para("The left column ends in the middle of a", 1, 650));
  nodes.push_back(para("sentence that the right column finishes.", 1, 80));
  nodes.push_back(para("A new paragraph, ending open", 1, 200));
  nodes.push_back(para("Capital start, so a paragraph of its own.", 1, 60));
  // With the layout model the column continuation of the page has already joined what belongs
  // together; the document pass joins only across page breaks.
  as::join_continued_texts(nodes, false);
  EXPECT_EQ(nodes.size(), 5u);
  // Runs on the same vector, which the first call left with its five nodes.
  as::join_continued_texts(nodes, true);
  // One paragraph was absorbed and no ExtraProvenance was added, so five nodes become four.
  ASSERT_EQ(nodes.size(), 4u);
  EXPECT_EQ(text_at(nodes[1]),
            "The left column ends in the middle of a "
            "sentence that the right column finishes.");
  EXPECT_EQ(text_at(nodes[3]), "Capital start, so a paragraph of its own.");
}

// A heading without a box that starts at level 2, so a later 2 can mean either "top rank" or "left
// alone".
DocNode heading(std::string text) {
  node::Placed p;
  p.inner = DocNode(node::Heading{std::move(text), 2});
  p.page_no = 1;
  return p;
}
// Needs a Placed around a Heading; a bare Heading has to be read directly.
uint8_t level_at(const DocNode& n) { return n.get<node::Placed>()->inner->get<node::Heading>()->level; }

TEST(HeadingHierarchy, NumberingGivesLevelsAndTheOutlineComesFirst) {
  std::vector<DocNode> nodes;
  for (const char* t : {"1 Introduction", "1.1 Scope", "1.2 Terms", "2 Methods", "2.1.1 Deep", "References",
                        "A Appendix", "A.1 Part One"})
    nodes.push_back(heading(t));
  // With neither outline nor glyphs, the numbering alone can move a level.
  as::build_heading_hierarchy(nodes, {}, {});
  // "1" and "2" run in sequence, so they count as arabic numbers; "A Appendix" has no full stop
  // or terminator after its letter and stays unplaced; the letter style "A.1" comes after
  // arabic in the schemes, so it ranks below every arabic depth.
  std::vector<uint8_t> want = {2, 3, 3, 2, 4, 2, 2, 5};
  // The stored level is the rank plus one: "1" has rank 1 and gives 2, "1.1" gives 3, "2.1.1"
  // gives 4 and "A.1" gives 5. "References" and "A Appendix" show the 2 they started with.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(level_at(nodes[i]), want[i]) << i;

  std::vector<vellith::pdf::OutlineEntry> outline(2);
  // Titles match regardless of case. The shallowest matched depth becomes the top level, so depths
  // 1 and 2 give stored levels 2 and 3.
  outline[0].title = "References", outline[0].depth = 1;
  outline[1].title = "2 Methods", outline[1].depth = 2;
  std::vector<DocNode> more;
  for (const char* t : {"REFERENCES", "2 METHODS"}) more.push_back(heading(t));
  as::build_heading_hierarchy(more, outline, {});
  EXPECT_EQ(level_at(more[0]), 2);
  EXPECT_EQ(level_at(more[1]), 3);

  as::HeadingLevelOptions capped;
  // A cap of 0 still leaves one level. The nodes carry levels up to 5 from the first call, so a 2
  // throughout shows that the cap pulls earlier levels down.
  capped.max_level = 0;
  as::build_heading_hierarchy(nodes, {}, capped);
  for (const auto& n : nodes) EXPECT_EQ(level_at(n), 2);
}

DocNode boxed_heading(std::string text, float top, uint8_t level = 2) {
  node::Placed p;
  p.inner = DocNode(node::Heading{std::move(text), level});
  p.page_no = 1;
  // The box is 20 points high; glyphs_at insets its glyphs by 2 points, so the same `top` puts
  // them inside this heading.
  p.l = 50, p.t = top, p.r = 300, p.b = top + 20;
  return p;
}
// Glyphs of one size along the heading box that starts at `top`.
void glyphs_at(std::vector<as::StyledGlyphBox>& out, float top, float size, bool known = false, uint8_t weight = 0,
               bool italic = false) {
  // Five glyphs, 8 wide and 10 apart, span x from 60 to 108. Their boxes do not grow with `size`,
  // so a ranking by size has to come from the font size field and not from the box height.
  for (int k = 0; k < 5; ++k)
    out.push_back({60.0f + 10 * float(k), top + 2, 68.0f + 10 * float(k), top + 18, size, weight, italic, known});
}

TEST(HeadingHierarchy, FontSizesRankTheHeadingsNothingElsePlaces) {
  std::vector<DocNode> nodes = {node::PageInfo{1, 600, 800}};
  for (auto [t, top] : std::initializer_list<std::pair<const char*, float>>{
           {"Overview", 100}, {"Background", 200}, {"Related Work", 300}, {"Details", 400}, {"3.1 Numbered", 500}})
    nodes.push_back(boxed_heading(t, top));
  nodes.push_back(node::Heading{"Loose", 5});  // no box: no font level
  as::HeadingGlyphs glyphs;
  // Glyphs are keyed by page number, here the page of the headings.
  auto& g = glyphs[1];
  // The distinct sizes 24, 18, 14 and 12 take ranks 1 to 4, which are stored as 2 to 5. The two
  // headings at 14 share a rank, so both get 4.
  glyphs_at(g, 100, 18), glyphs_at(g, 200, 14), glyphs_at(g, 300, 14), glyphs_at(g, 400, 12), glyphs_at(g, 500, 24);
  // The pass edits its nodes in place; working on a copy keeps the starting levels for the runs
  // below.
  auto run = nodes;
  as::build_heading_hierarchy(run, {}, {}, glyphs);
  // The numbered heading keeps its numbering's level, and its larger glyphs still rank first.
  std::vector<uint8_t> want = {3, 4, 4, 5, 2};
  // Shifted by one because the PageInfo node is at index 0.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(level_at(run[i + 1]), want[i]) << i;
  EXPECT_EQ(run[6].get<node::Heading>()->level, 5);
  // Switched off, or without glyphs: only the numbering places.
  as::HeadingLevelOptions off;
  off.use_font_size = false;
  // The two rounds are glyphs with font sizes switched off, then default options with no glyphs;
  // the null pointer stands for the second.
  for (auto* o : {&off, static_cast<as::HeadingLevelOptions*>(nullptr)}) {
    run = nodes;
    as::build_heading_hierarchy(run, {}, o ? *o : as::HeadingLevelOptions{}, o ? glyphs : as::HeadingGlyphs{});
    // Stops before index 5, the numbered heading, which its numbering may still place.
    for (size_t i = 1; i <= 4; ++i) EXPECT_EQ(level_at(run[i]), 2) << i;
  }
}

TEST(HeadingHierarchy, SizeTiersThenWeightSlantAndCapitals) {
  // 12, 11.5, 11 and 10.5 points drop by under 5% each time: one tier, split by capitals only.
  std::vector<DocNode> nodes = {node::PageInfo{1, 600, 800}, boxed_heading("SUMMARY", 100),
                                boxed_heading("Summary", 200), boxed_heading("Notes", 300), boxed_heading("More", 400)};
  as::HeadingGlyphs glyphs;
  // Each size is compared with its neighbour and not with the largest: 12 to 10.5 is a drop of
  // 12.5%, yet the steps are about 4.2%, 4.3% and 4.5%, so the chain holds together as one tier.
  glyphs_at(glyphs[1], 100, 12), glyphs_at(glyphs[1], 200, 11.5f), glyphs_at(glyphs[1], 300, 11),
      glyphs_at(glyphs[1], 400, 10.5f);
  auto run = nodes;
  as::build_heading_hierarchy(run, {}, {}, glyphs);
  EXPECT_EQ(level_at(run[1]), 2);
  for (size_t i = 2; i <= 4; ++i) EXPECT_EQ(level_at(run[i]), 3) << i;
  // Known styles, one size: bold, then medium, then regular; upright before italic.
  glyphs.clear();
  // Weight class 2 is bold, 1 medium and 0 regular; the flag before it marks the style as known.
  glyphs_at(glyphs[1], 100, 12, true, 0), glyphs_at(glyphs[1], 200, 12, true, 2),
      glyphs_at(glyphs[1], 300, 12, true, 2, true), glyphs_at(glyphs[1], 400, 12, true, 1);
  std::vector<DocNode> styled = {node::PageInfo{1, 600, 800}, boxed_heading("Regular", 100), boxed_heading("Bold", 200),
                                 boxed_heading("Bold italic", 300), boxed_heading("Medium", 400)};
  as::build_heading_hierarchy(styled, {}, {}, glyphs);
  // Weight is compared before slant: bold italic gets 3, ahead of upright medium at 4.
  std::vector<uint8_t> want = {5, 2, 3, 4};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(level_at(styled[i + 1]), want[i]) << i;
  // Nine distinct keys under a cap of 6: the smallest come out as 6.
  std::vector<DocNode> many = {node::PageInfo{1, 600, 800}};
  glyphs.clear();
  // Sizes run from 30 down to 14 in steps of 2. Even the smallest relative drop, 30 to 28, is
  // about 6.7%, so no two of them fall into one tier.
  for (int k = 0; k < 9; ++k) {
    many.push_back(boxed_heading("Heading", 20.0f + 80 * float(k)));
    glyphs_at(glyphs[1], 20.0f + 80 * float(k), 30.0f - 2 * float(k));
  }
  as::build_heading_hierarchy(many, {}, {}, glyphs);
  // The cap applies to the rank before one is added: k = 5 has rank 6 and is stored as 7, and so
  // are the three smaller sizes after it.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(level_at(many[size_t(k) + 1]), std::min(k + 1, 6) + 1) << k;
}

TEST(HeadingHierarchy, NumberingStylesRankByTheirPlaceInTheSchemes) {
  // Ranks are given to the numbering depths that occur, without gaps. In the parts case "Part",
  // "Chapter" and "§" take 2, 3 and 4, and "4.1" follows at 5 although no single-number heading is
  // present; in the case without the family, "2.1" alone is therefore 2.
  struct Case {
    const char* what;
    std::vector<const char*> texts;
    std::vector<uint8_t> want;
    // Left null where the default options apply.
    std::function<void(as::HeadingLevelOptions&)> options;
  } cases[] = {
      // A keyword family comes before the dotted numbers whatever the font sizes say.
      {"chapter over dotted", {"3.1 Background", "Chapter 3", "3.2 Aims"}, {3, 2, 3}, nullptr},
      {"parts, chapters, sections",
       {"Part II", "Chapter 4", "4.1 Data", "4.1.1 Sources", "§ 12 Scope"},
       {2, 3, 5, 6, 4},
       nullptr},
      // A lone "I." takes the Roman style its neighbours use; "C." the letter style.
      {"ambiguous letters", {"I. Introduction", "II. Methods", "A. Proofs", "C. Notes"}, {2, 2, 3, 3}, nullptr},
      // Bare numbers count only when they run from 1; 7 breaks the run.
      {"bare sequences", {"1 One", "2 Two", "7 Seven", "1 Again", "2 More"}, {2, 2, 9, 2, 2}, nullptr},
      {"a family of the caller's, listed first",
       {"Abschnitt 2 Daten", "2.1 Mehr"},
       {2, 3},
       [](as::HeadingLevelOptions& o) {
         // The family needs both steps: the keyword defines it, and its place in the scheme list
         // sets its rank, here ahead of the dotted numbers.
         o.numbering_keywords = {{"abschnitt", {"Abschnitt"}}};
         o.numbering_schemes = std::vector<std::string>{"abschnitt", "arabic"};
       }},
      {"without the family the keyword is no numbering", {"Abschnitt 2 Daten", "2.1 Mehr"}, {9, 2}, nullptr},
      {"numbering off",
       {"Chapter 1", "1.1 Scope"},
       {9, 9},
       [](as::HeadingLevelOptions& o) { o.use_numbering = false; }},
  };
  for (const auto& c : cases) {
    std::vector<DocNode> nodes;
    for (const char* t : c.texts) {
      nodes.push_back(heading(t));
      // A starting level of 9 marks headings that nothing placed, since the default of 2 would
      // look like a top rank.
      nodes.back().get<node::Placed>()->inner->get<node::Heading>()->level = 9;
    }
    // Fresh options for each case, so one case's settings cannot leak into the next.
    as::HeadingLevelOptions o;
    if (c.options) c.options(o);
    as::build_heading_hierarchy(nodes, {}, o);
    for (size_t i = 0; i < c.want.size(); ++i) EXPECT_EQ(level_at(nodes[i]), c.want[i]) << c.what << ": " << c.texts[i];
  }
}

TEST(HeadingHierarchy, OutlineLevelsComeFirstAndTheirNumberingStillRanks) {
  std::vector<DocNode> nodes = {node::PageInfo{1, 600, 800}, boxed_heading("1. Intro", 100),
                                boxed_heading("1.1 Terms", 200)};
  std::vector<vellith::pdf::OutlineEntry> outline(1);
  // The entry's title lacks the "1." of the heading and must match all the same. Its depth of 3 is
  // the shallowest one matched, so it counts as the top level.
  outline[0].title = "Intro", outline[0].depth = 3, outline[0].page_known = true, outline[0].page = 1;
  as::build_heading_hierarchy(nodes, outline, {});
  // The outline gives "1. Intro" level 1 (its shallowest matched depth); its arabic depth-1 key
  // still takes rank 1, so the dotted heading is level 2.
  EXPECT_EQ(level_at(nodes[1]), 2);
  EXPECT_EQ(level_at(nodes[2]), 3);
}

TEST(HeadingHierarchy, OutlineEntriesPickByPageThenByTheNearestTop) {
  // A missing page becomes page_known = false with page 0, so the flag tells whether the number
  // means anything.
  auto entry = [](const char* title, uint64_t depth, std::optional<uint64_t> page, std::optional<float> top) {
    vellith::pdf::OutlineEntry e;
    e.title = title, e.depth = depth, e.page_known = page.has_value(), e.page = page.value_or(0), e.top = top;
    return e;
  };
  std::vector<DocNode> nodes = {node::PageInfo{1, 600, 800},   boxed_heading("Overview", 50),
                                boxed_heading("Results", 100), boxed_heading("Results", 500),
                                node::PageInfo{2, 600, 800},   boxed_heading("Discussion", 100)};
  // boxed_heading puts its node on page 1; this one has to agree with the second PageInfo.
  nodes[5].get<node::Placed>()->page_no = 2;
  // "Discussion" is on page 2, not the entry's page 1: no match there.
  std::vector<vellith::pdf::OutlineEntry> outline = {entry("Overview", 0, 1, std::nullopt),
                                                     entry("Results", 1, 1, 480.0f), entry("Discussion", 2, 1, 0.0f)};
  // Preset to 9 so that a heading the outline does not match can be told from one placed at the
  // top.
  for (auto* n : {&nodes[1], &nodes[2], &nodes[3], &nodes[5]})
    n->get<node::Placed>()->inner->get<node::Heading>()->level = 9;
  as::HeadingLevelOptions o;
  // With numbering off and no glyphs passed, the outline is the one source of levels left.
  o.use_numbering = false;
  as::build_heading_hierarchy(nodes, outline, o);
  EXPECT_EQ(level_at(nodes[1]), 2);
  EXPECT_EQ(level_at(nodes[2]), 9) << "the farther Results stays unplaced";
  // The entry's top of 480 is 20 away from the heading at 500 and 380 from the one at 100. One
  // entry places one heading; the other keeps its 9.
  EXPECT_EQ(level_at(nodes[3]), 3) << "the Results nearer the destination takes the entry";
  EXPECT_EQ(level_at(nodes[5]), 9);
}

TEST(HeadingHierarchy, AListItemTheOutlineNamesBecomesAHeading) {
  std::vector<DocNode> nodes = {node::PageInfo{1, 600, 800}, boxed_heading("1 Introduction", 100)};
  node::ListItem li;
  // The number is held apart from the text, so the outline's "2. Methods" has to be matched
  // against the two together.
  li.text = "Methods";
  li.enumerated = true;
  li.number = 2;
  // This flag has to move on when the item turns into a heading, or the list behind it would lose
  // its start; `next` leaves its own flag unset for that reason.
  li.starts_new_list = true;
  li.position = {true, vellith::pack_box(60, 300, 300, 320, 600, 800)};
  nodes.push_back(li);
  node::ListItem next;
  next.text = "a real item";
  nodes.push_back(next);
  std::vector<vellith::pdf::OutlineEntry> outline(2);
  outline[0].title = "Introduction", outline[1].title = "2. Methods";
  for (auto& e : outline) e.page_known = true, e.page = 1;
  as::build_heading_hierarchy(nodes, outline, {});
  // The new heading is wrapped in a Placed, which takes its page and box from the list item.
  const auto* pl = nodes[2].get<node::Placed>();
  ASSERT_NE(pl, nullptr);
  const auto* h = pl->inner->get<node::Heading>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->text, "2. Methods");
  EXPECT_EQ(h->level, 2);
  EXPECT_EQ(pl->page_no, 1u);
  // The box has been through pack_box, so it is compared to within a point instead of exactly.
  EXPECT_NEAR(pl->t, 300, 1);
  EXPECT_NEAR(pl->r, 300, 1);
  EXPECT_EQ(level_at(nodes[1]), 2);
  // The list still starts at the item after it.
  ASSERT_NE(nodes[3].get<node::ListItem>(), nullptr);
  EXPECT_TRUE(nodes[3].get<node::ListItem>()->starts_new_list);
  // Without an outline a list item stays a list item.
  std::vector<DocNode> plain = {node::PageInfo{1, 600, 800}, li};
  as::build_heading_hierarchy(plain, {}, {});
  EXPECT_NE(plain[1].get<node::ListItem>(), nullptr);
}

TEST(HeadingHierarchy, GlyphsOfTheHeadingPagesOfARealPdf) {
  // A page with a 24-point heading and 10-point body text, written by hand.
  std::string content = "BT /F1 24 Tf 72 700 Td (Overview) Tj ET BT /F1 10 Tf 72 650 Td (Body text here) Tj ET";
  // Object numbers are the positions in this vector plus one, and references such as "4 0 R" rely
  // on that order. /Length is computed from the content, so the text can change without breaking
  // the stream.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R "
      ">>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset is recorded before the object is appended, because the cross-reference table must
    // point at its first byte.
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  // Taken before the table is written, since startxref must give the position of the word "xref".
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    // PDF requires cross-reference entries of exactly 20 bytes: ten digits, the generation number,
    // the letter n, the separators and a two-byte line end. The trailing space before the newline
    // is part of that.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  std::vector<DocNode> nodes = {node::PageInfo{1, 612, 792}, boxed_heading("Overview", 70)};
  EXPECT_EQ(as::heading_pages(nodes), std::vector<uint64_t>{1});
  std::vector<uint64_t> pages = {1, 2};  // page 2 does not exist
  auto glyphs = as::heading_page_glyphs(pdf, std::nullopt, pages);
  // The missing page 2 is left out of the result and does not make the call fail for page 1.
  ASSERT_EQ(glyphs.size(), 1u);
  const auto& g = glyphs.at(1);
  ASSERT_EQ(g.size(), std::string("OverviewBodytexthere").size());  // spaces left out
  // Top-left origin: the heading stands above the body; its glyphs are the larger ones.
  EXPECT_LT(g[0].top, g.back().top);
  // 24 against 10 points is a ratio of 2.4, which leaves some margin over the factor of 2.
  EXPECT_GT(g[0].font_size, 2 * g.back().font_size);
  // The font has no descriptor to state weight or slant, so its style is reported as unknown.
  EXPECT_FALSE(g[0].style_known);
  // Input that cannot be read as a PDF gives an empty map.
  EXPECT_TRUE(as::heading_page_glyphs("not a pdf", std::nullopt, pages).empty());
}

// Three headings of one size in a bold, a regular and a slanted font: the text layer's font
// styles rank them bold, then upright, then italic; without styles they stay equal.
TEST(HeadingHierarchy, TheFontsWeightAndSlantRankHeadingsOfOneSize) {
  pdftest::PdfBuilder b;
  std::string widths;
  // One width for each of the 95 codes from 32 to 126, matching FirstChar and LastChar below.
  for (int i = 32; i <= 126; ++i) widths += "500 ";
  // One face in three styles, told apart only by the descriptor (so their glyph boxes agree).
  auto font = [&](const std::string& name, const std::string& style) {
    int d = b.add("<< /Type /FontDescriptor /FontName /" + name + " /Flags 32 " + style +
                  " /FontBBox [0 -200 1000 900] /Ascent 700 /Descent -200 /CapHeight 700 /StemV 80 >>");
    return b.add("<< /Type /Font /Subtype /TrueType /BaseFont /" + name + " /FirstChar 32 /LastChar 126 /Widths [" +
                 widths + "] /FontDescriptor " + std::to_string(d) + " 0 R /Encoding /WinAnsiEncoding >>");
  };
  int bold = font("FaceA", "/FontWeight 700 /ItalicAngle 0");
  int plain = font("FaceB", "/FontWeight 400 /ItalicAngle 0");
  int oblique = font("FaceC", "/FontWeight 400 /ItalicAngle -12");
  b.add_page(
      "BT /F1 14 Tf 72 700 Td (Methods) Tj ET BT /F2 14 Tf 72 600 Td (Details) Tj ET "
      "BT /F3 14 Tf 72 500 Td (Aside) Tj ET",
      "<< /Font << /F1 " + std::to_string(bold) + " 0 R /F2 " + std::to_string(plain) + " 0 R /F3 " +
          std::to_string(oblique) + " 0 R >> >>");
  const std::string pdf = b.build();
  // PDF text is placed from the bottom and boxes from the top: on a 792-point page the baseline at
  // 700 is 92 from the top, inside the box from 78 to 98. The other two lines follow at 100-point
  // steps.
  std::vector<DocNode> nodes = {node::PageInfo{1, 612, 792}, boxed_heading("Methods", 78),
                                boxed_heading("Details", 178), boxed_heading("Aside", 278)};
  auto glyphs = as::heading_page_glyphs(pdf, std::nullopt, as::heading_pages(nodes));
  ASSERT_EQ(glyphs.size(), 1u);
  const auto& g = glyphs.at(1);
  ASSERT_EQ(g.size(), std::string("MethodsDetailsAside").size());
  EXPECT_TRUE(g.front().style_known);
  // /FontWeight 700 comes out as class 2. The front glyph belongs to the bold heading and the back
  // glyph to the slanted one, so the two ends cover both styles.
  EXPECT_EQ(g.front().weight_class, 2);
  EXPECT_TRUE(g.back().style_known);
  EXPECT_TRUE(g.back().italic);
  auto run = nodes;
  as::build_heading_hierarchy(run, {}, {}, glyphs);
  EXPECT_EQ(level_at(run[1]), 2);
  EXPECT_EQ(level_at(run[2]), 3);
  EXPECT_EQ(level_at(run[3]), 4);
  as::HeadingLevelOptions sizes_only;
  sizes_only.use_font_style = false;
  run = nodes;
  as::build_heading_hierarchy(run, {}, sizes_only, glyphs);
  // Without styles the three headings agree in size and capitals, so they share the top rank.
  for (size_t i = 1; i <= 3; ++i) EXPECT_EQ(level_at(run[i]), 2) << i;
}

// Blocks are 10 points high, which fixes the bottom edges expected below.
as::TextBlock block(std::string label, std::string text, float l, float t, float r) {
  return {std::move(label), std::move(text), l, t, r, t + 10};
}

TEST(TextLayerFloats, TableRowsBelowTheirCaptionAndNumberedDisplays) {
  std::vector<TextCell> lines = {line("x", 0, 0, 10, 10)};
  // The bracketed numbers are the hard part: "(1)" and "(2)" are cells under a table header, "(3)"
  // numbers a display, and "(4)" stands beside unindented text. Just the third may produce a
  // formula.
  std::vector<as::TextBlock> blocks = {
      block("text", "Running text before the table, long enough to be prose on its own line here.", 72, 50, 540),
      block("caption", "Table 2. Sizes", 250, 80, 350), block("text", "Name", 100, 100, 140),
      block("text", "Size", 300, 100, 330), block("text", "(1)", 110, 115, 125),
      block("text", "(2)", 305, 115, 320),  // column numbers
      block("text", "alpha", 100, 130, 140), block("text", "12", 300, 130, 315),
      block("text", "Running text after the table goes on for a good many words in one line.", 72, 160, 540),
      // A display: indented fragments, then its number at the right.
      block("text", "E = mc", 250, 200, 290), block("text", "2", 290, 195, 295), block("text", "(3)", 520, 200, 540),
      // Prose whose caption-like start is a sentence: no table.
      block("caption", "Table 2 shows the sizes.", 72, 300, 200), block("text", "a", 100, 320, 110),
      block("text", "b", 300, 320, 310), block("text", "c", 100, 335, 110), block("text", "d", 300, 335, 310),
      // A number with nothing indented before it stays text.
      block("text", "Lemma 1.", 72, 400, 120), block("text", "(4)", 520, 400, 540)};
  // Works in place and turns nineteen blocks into eleven: the caption and six cells fold into one
  // table, and three fragments fold into one formula.
  as::find_text_layer_floats(blocks, lines, 612);
  std::vector<std::string> labels;
  for (const auto& b : blocks) labels.push_back(b.label);
  std::vector<std::string> want = {"text", "table", "text", "formula", "caption", "text",
                                   "text", "text",  "text", "text",    "text"};
  ASSERT_EQ(labels, want);
  EXPECT_EQ(blocks[1].caption, "Table 2. Sizes");
  // The caption at 80 moves into its own field and does not widen the box, which runs from the
  // first cell row at 100 to the last row's bottom, 130 + 10.
  EXPECT_EQ(blocks[1].top, 100);
  EXPECT_EQ(blocks[1].bottom, 140);
  // The raised "2" has the smaller top, 195 against 200, yet comes after "E = mc", so the text
  // follows the line from left to right.
  EXPECT_EQ(blocks[3].text, "E = mc 2 (3)");
  EXPECT_EQ(blocks[3].left, 250);
  // The number is part of the formula, so the box reaches its right edge.
  EXPECT_EQ(blocks[3].right, 540);
}

TEST(AssemblePage, TextOnlyPageLedByThePageNode) {
  vellith::pdf::render::PipelinePage page;
  page.width = 612, page.height = 792;
  page.text_cells = {line("1 INTRODUCTION", 54, 80, 150, 9),
                     line("Body text of the page, long enough to count.", 54, 95),
                     line("Table 1: Numbers", 54, 130, 150)};
  pl::AssembleInput in;
  // The input holds a pointer, so the page must stay alive until assemble_page returns.
  in.page = &page;
  // The index counts from zero, while the page node below reports page 5.
  in.page_index = 4;
  in.text_only = true;
  auto out = as::assemble_page(in);
  // The page node plus one node for each of the three text cells.
  ASSERT_EQ(out.nodes.size(), 4u);
  const auto* pi = out.nodes[0].get<node::PageInfo>();
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->page_no, 5u);
  EXPECT_EQ(out.nodes[1].get<node::Placed>()->inner->get<node::Heading>()->level, 2);
  EXPECT_TRUE(out.nodes[2].get<node::Placed>()->inner->get<node::Paragraph>());
  EXPECT_TRUE(out.nodes[3].get<node::Placed>()->inner->get<node::Caption>());

  pl::AssembleInput empty;
  vellith::pdf::render::PipelinePage blank;
  blank.width = 100, blank.height = 200;
  empty.page = &blank;
  // A page with no text cells still yields its page node, so blank pages keep their place in the
  // document.
  EXPECT_EQ(as::assemble_page(empty).nodes.size(), 1u);
}

}  // namespace

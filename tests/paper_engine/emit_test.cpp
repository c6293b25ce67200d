/*
 * Checks how a parsed document becomes the reader's HTML page. The path under test runs from JSON
 * through parse_vellith_json to body items, then to analyse_layout, which finds title,
 * bibliography, notes and figure ids, and on to emit_paper_html, which writes markup, text blocks,
 * assets and warnings. Helpers build small documents from labelled texts; tests needing pictures,
 * tables or groups write the JSON themselves. Table rendering is tested apart, on cell data alone.
 * Ids are compared literally because links in the page point at them.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "paper_engine/emit/emit.h"

namespace json = base::json;

using namespace zelto::paper_engine;

namespace {

// One text of a test document. When level is empty the JSON has no level member at all.
struct Item {
  std::string label;
  std::string text;
  std::optional<uint32_t> level = std::nullopt;
};

// A document whose body lists the given texts in order.
VellithDoc doc_of(const std::vector<Item>& items) {
  // Goes through the real parser and not by filling records, so the tests see the same defaults as
  // a converted file.
  std::string texts, body;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) {
      texts += ',';
      body += ',';
    }
    texts += "{\"label\":" + json::quoted(items[i].label) + ",\"text\":" + json::quoted(items[i].text);
    if (items[i].level) texts += ",\"level\":" + std::to_string(*items[i].level);
    texts += "}";
    // Text i is also body item i, so the positions expected by the layout tests can be read
    // straight off the list given here.
    body += "{\"$ref\":\"#/texts/" + std::to_string(i) + "\"}";
  }
  auto d = parse_vellith_json("{\"texts\":[" + texts + "],\"body\":{\"children\":[" + body + "]}}");
  EXPECT_TRUE(d) << d.error();
  return *d;
}

// Some tests pass a temporary document that is gone when they read the result, so the layout must
// own the strings and indexes they check.
PaperLayout layout_of(const VellithDoc& d) {
  std::vector<BodyItem> items;
  collect_body_items(d, d.body.children, items, 0);
  return analyse_layout(d, items);
}

Item H(std::string t) { return {"section_header", std::move(t)}; }
Item P(std::string t) { return {"text", std::move(t)}; }

// A crop that never yields an image, so formulas take the text form with their number.
const CropFn kNoCrop = [](const CropRequest&) -> std::optional<CropResult> { return std::nullopt; };

TEST(Layout, TitleDetection) {
  struct Case {
    std::vector<std::string> headings;
    bool title;
    size_t body_start;
  };
  // The first heading is the title when a section heading follows soon enough. An author line in
  // between is stepped over, so in the second case the body starts at "Abstract", index 2. Three
  // other headings in between are too many, and a lone "Introduction" is a section name, not a
  // title.
  const Case cases[] = {
      {{"Deep Nets for X", "1 Introduction"}, true, 1},
      {{"Deep Nets for X", "A. Smith, B. Jones, C. Lee", "Abstract", "1 Introduction"}, true, 2},
      {{"Deep Nets for X", "Some Words", "More Words", "Other Words", "1 Introduction"}, false, 0},
      {{"Deep Nets for X", "Some Words", "References"}, false, 0},
      {{"Deep Nets for X"}, true, 1},
      {{"Introduction"}, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<Item> items;
    for (const auto& h : c.headings) items.push_back(H(h));
    auto d = doc_of(items);
    auto l = layout_of(d);
    // The number of headings labels a failing case.
    SCOPED_TRACE(c.headings.size());
    EXPECT_EQ(l.title.has_value(), c.title);
    EXPECT_EQ(l.body_start, c.body_start);
  }
  auto d = doc_of({H("Deep Nets for X"),
                   H("A. Smith, B. Jones, C. Lee"),
                   {"footnote", "∗ Equal contribution"},
                   H("Abstract"),
                   {"footnote", "† Intern"},
                   H("1 Introduction"),
                   {"footnote", "12 See the appendix"}});
  auto l = layout_of(d);
  // The author line at index 1 was marked as a heading and loses that rank.
  EXPECT_EQ(l.demoted_headings, (std::set<size_t>{1}));
  // Symbol notes before the first section belong to the front matter, even the one after
  // "Abstract" at index 4. The note starting with 12 is a numbered footnote and is kept apart.
  EXPECT_EQ(l.front_matter_notes, (std::vector<size_t>{2, 4}));
  EXPECT_EQ(l.footnote_numbers, (std::vector<std::string>{"12"}));
}

TEST(Layout, BibliographyIdsAndCitationKeys) {
  // Two entries claim number 2 and one has no number, which tests both ways an id could clash.
  auto d = doc_of({H("Introduction"), H("2 Methods"), H("References"), P("[2] A"), P("B"), P("[2] C")});
  auto l = layout_of(d);
  ASSERT_EQ(l.bibliography.size(), 3u);
  EXPECT_EQ(l.bibliography[0].id, "bib.bib2");
  // The unnumbered entry takes 1 although it stands second in the list; the second "[2]" gets a
  // suffix to keep its id unique.
  EXPECT_EQ(l.bibliography[1].id, "bib.bib1");
  EXPECT_EQ(l.bibliography[2].id, "bib.bib2-2");
  // For a repeated number the last entry wins. "B" gets no key, because the list has numbers of
  // its own and a citation could not name it.
  EXPECT_EQ(citation_keys(l.bibliography), (std::map<std::string, std::string>{{"2", "bib.bib2-2"}}));
  // When no entry has a number, citations go by position.
  auto plain = layout_of(doc_of({H("Intro"), H("References"), P("A"), P("B")}));
  EXPECT_EQ(citation_keys(plain.bibliography),
            (std::map<std::string, std::string>{{"1", "bib.bib1"}, {"2", "bib.bib2"}}));
}

TEST(Layout, DuplicateHeadingsWithinFourEntries) {
  // "3 Results" is item 1 and "Results" is item 3; they match once the number is dropped, and the
  // later one is the duplicate.
  auto near = layout_of(doc_of({H("Intro"), H("3 Results"), P("x"), H("Results")}));
  EXPECT_EQ(near.duplicate_headings, (std::set<size_t>{3}));
  // Five paragraphs put the same two headings six items apart, too far to be taken for a repeat.
  auto far = layout_of(doc_of({H("Intro"), H("3 Results"), P("a"), P("b"), P("c"), P("d"), P("e"), H("Results")}));
  EXPECT_TRUE(far.duplicate_headings.empty());
}

TEST(Layout, FigureIdsCountEveryPicture) {
  auto d = parse_vellith_json(R"J({
    "texts": [{"text": "Figure 1: a"}, {"text": "Figure 2: b"}, {"text": "Figure 1: c"}],
    "pictures": [{"captions": [{"$ref": "#/texts/0"}]}, {}, {"captions": [{"$ref": "#/texts/1"}]},
                 {"captions": [{"$ref": "#/texts/2"}]}],
    "body": {"children": [{"$ref": "#/pictures/0"}, {"$ref": "#/pictures/1"}, {"$ref": "#/pictures/2"},
                          {"$ref": "#/pictures/3"}]}})J");
  ASSERT_TRUE(d) << d.error();
  auto l = layout_of(*d);
  // The second picture has no caption yet uses up F2, so "Figure 2" leads to F3. The fourth
  // picture also says "Figure 1", but the first one keeps that number, unlike citations, where the
  // last wins.
  EXPECT_EQ(l.figure_ids, (std::map<std::string, std::string>{{"1", "F1"}, {"2", "F3"}}));
}

TEST(Emitter, SectionNumberingAndTheSkeleton) {
  // The list mixes numbered headings of three depths, a heading that is just a number, and a
  // paragraph that opens with a section name.
  auto d = doc_of({H("Intro"), H("1 Introduction"), H("2 Method"), H("2.1 Setup"), H("2.1.3 Details"), H("3 Results"),
                   H("3."), P("Acknowledgments. We thank X.")});
  auto out = emit_paper_html(d, std::nullopt, kNoCrop);
  std::vector<std::string> ids;
  for (const auto& t : out.structure.toc) ids.push_back(t.id);
  // "Intro" is taken as the title: a numbered heading follows it.
  EXPECT_EQ(out.title, "Intro");
  // Ids count the sections met, not the printed numbers: "2.1.3 Details" is the first at its depth
  // and becomes SSS1, and "3." after "3 Results" becomes S4.
  EXPECT_EQ(ids, (std::vector<std::string>{"S1", "S2", "S2.SS1", "S2.SS1.SSS1", "S3", "S4", "S5"}));
  // The heading "3." has no words, so its number serves both as the tag and as the title.
  EXPECT_NE(out.html.find(
                "<h2 class=\"ltx_title ltx_title_section\"><span class=\"ltx_tag ltx_tag_section\">3 </span>3</h2>"),
            std::string::npos);
  EXPECT_NE(out.html.find("<html lang=\"en\">"), std::string::npos);
  // The paragraph is split: "Acknowledgments" becomes heading S5, and the rest is that section's
  // first paragraph.
  EXPECT_EQ(out.blocks.back().id, "S5.p1");
  EXPECT_EQ(out.blocks.back().text, "We thank X.");
  EXPECT_EQ(out.structure.toc.back().title, "Acknowledgments");
}

TEST(Emitter, CitationAndFloatLinks) {
  // The bibliography has 2, 4, 5 and 7 but neither 1 nor 50, and the document has no figure or
  // table, so some of these mentions have no target.
  auto d = doc_of({H("Intro"), P("See [2; 5], [4–7], [1-50] and [12345] in Fig.3 and Table2 or Table 2b."),
                   H("References"), P("[2] a"), P("[4] b"), P("[5] c"), P("[7] d")});
  auto out = emit_paper_html(d, "zh", kNoCrop);
  auto link = [](int n) {
    return "<a class=\"ltx_ref\" href=\"#bib.bib" + std::to_string(n) + "\">" + std::to_string(n) + "</a>";
  };
  // The semicolon comes out as a comma, and a range links its two ends. Mentions without a target
  // stay as plain text, so the page gets no dead links.
  EXPECT_NE(out.html.find("See [" + link(2) + ", " + link(5) + "], [" + link(4) + "–" + link(7) +
                          "], [1-50] and [12345] in Fig.3 and Table2 or Table 2b."),
            std::string::npos)
      << out.html;
  // The given language goes into the page; without one the page says "en", as the previous test
  // shows.
  EXPECT_NE(out.html.find("<html lang=\"zh\">"), std::string::npos);
}

TEST(Emitter, EquationsFiguresTablesAndWarnings) {
  auto d = parse_vellith_json(R"J({
    "texts": [{"label": "formula", "text": "x=y", "orig": "x = y (3)",
               "prov": [{"page_no": 7, "bbox": {"l": 1, "t": 1, "r": 2, "b": 2}}]},
              {"label": "caption", "text": "Table IV: Scores"}],
    "pictures": [{"image": {"uri": "https://example.org/a.png"}}, {"image": {"uri": "data:image/jpeg;base64,aGk=",
                 "size": {"width": 640.7, "height": -3}}}],
    "tables": [{"captions": [{"$ref": "#/texts/1"}]}],
    "pages": {"1": {"page_no": 5}},
    "body": {"children": [{"$ref": "#/texts/0"}, {"$ref": "#/pictures/0"}, {"$ref": "#/pictures/1"},
                          {"$ref": "#/tables/0"}]}})J");
  ASSERT_TRUE(d) << d.error();
  auto out = emit_paper_html(*d, std::nullopt, kNoCrop);
  // The number comes from the "(3)" at the end of orig, while the formula itself is taken from
  // text.
  EXPECT_EQ(out.structure.equations.at("E1").number, "3");
  EXPECT_EQ(out.structure.equations.at("E1").tex, "x=y");
  // The plain-text block puts the number in front and drops it from the end.
  EXPECT_EQ(out.blocks[0].text, "(3) x = y");
  // The first picture has a web address, not embedded data. It yields a warning that counts
  // pictures from 1, and the rest of the page is still written.
  EXPECT_EQ(out.warnings, (std::vector<std::string>{"第 1 张图片的数据无法解码"}));
  ASSERT_EQ(out.assets.size(), 1u);
  // The name keeps the picture's place in the document, so the failed first picture leaves a gap
  // and not a shifted number.
  EXPECT_EQ(out.assets[0].name, "figure_2.jpg");
  // 640.7 is cut to 640 and -3 is raised to 0, since the attributes need whole numbers that are
  // not negative.
  EXPECT_NE(out.html.find("width=\"640\" height=\"0\""), std::string::npos);
  EXPECT_EQ(out.blocks.back().text, "Table IV: Scores");
  EXPECT_EQ(out.pages, 7u);  // the provenance page beyond the document's pages

  // With a crop the formula becomes an image and loses its number cell.
  int calls = 0;
  CropFn crop = [&](const CropRequest& r) -> std::optional<CropResult> {
    ++calls;
    EXPECT_EQ(r.page_no, 7u);
    return CropResult{"PNG", 4, 2};
  };
  auto d2 = parse_vellith_json(R"J({"texts": [{"label": "formula", "text": "x=y", "orig": "x = y (3)",
      "prov": [{"page_no": 1, "bbox": {"l": 1, "t": 1, "r": 2, "b": 2}}]}],
      "pages": {"1": {"page_no": 1, "size": {"width": 612, "height": 792}}},
      "body": {"children": [{"$ref": "#/texts/0"}]}})J");
  auto out2 = emit_paper_html(*d2, std::nullopt, [&](const CropRequest& r) -> std::optional<CropResult> {
    ++calls;
    EXPECT_EQ(r.page_no, 1u);
    return CropResult{"PNG", 4, 2};
  });
  (void)crop;
  // One formula must ask for one crop.
  EXPECT_EQ(calls, 1);
  ASSERT_EQ(out2.assets.size(), 1u);
  EXPECT_EQ(out2.assets[0].name, "formula_1.png");
  // The alternative text is orig without its "(3)", and the size is the one the crop returned. The
  // row closing right after the image shows that no number cell follows.
  EXPECT_NE(out2.html.find("alt=\"x = y\" width=\"4\" height=\"2\"/></td></tr>"), std::string::npos);
}

TEST(Emitter, ListsAndFootnotes) {
  auto d = parse_vellith_json(R"J({
    "texts": [{"label": "list_item", "text": "one", "marker": "a)"}, {"label": "list_item", "text": "two", "marker": "b)"},
              {"label": "list_item", "text": "dash", "marker": "–"}, {"label": "list_item", "text": "plain"},
              {"label": "footnote", "text": "12 See the appendix."}, {"label": "footnote", "text": "† Equal contribution."}],
    "groups": [{"label": "list", "children": [{"$ref": "#/texts/0"}, {"$ref": "#/texts/1"}]},
               {"label": "list", "children": [{"$ref": "#/texts/2"}, {"$ref": "#/texts/3"}]}],
    "body": {"children": [{"$ref": "#/groups/0"}, {"$ref": "#/groups/1"}, {"$ref": "#/texts/4"}, {"$ref": "#/texts/5"}]}})J");
  ASSERT_TRUE(d) << d.error();
  auto out = emit_paper_html(*d, std::nullopt, kNoCrop);
  // Markers "a)" and "b)" make the group an ordered list.
  EXPECT_NE(out.html.find("<ol class=\"ltx_enumerate\" id=\"I1\">"), std::string::npos);
  // The second item reads "2." because items are numbered by position; the original "b)" is not
  // kept.
  EXPECT_NE(out.html.find("<span class=\"ltx_tag ltx_tag_item\">2.</span>"), std::string::npos);
  // Both kinds of list share one count, so the bulleted list is I2 and not I1.
  EXPECT_NE(out.html.find("<ul class=\"ltx_itemize\" id=\"I2\">"), std::string::npos);
  EXPECT_NE(out.html.find("<span class=\"ltx_tag ltx_tag_item\">–</span>"), std::string::npos);
  // An item without a marker gets a bullet, while the dash in the item before it is kept.
  EXPECT_NE(out.html.find("<span class=\"ltx_tag ltx_tag_item\">•</span>"), std::string::npos);
  EXPECT_NE(out.html.find("<sup class=\"ltx_tag ltx_tag_note\">12</sup> See the appendix."), std::string::npos);
  // Without headings every symbol footnote belongs to the front matter and is written first.
  EXPECT_EQ(out.blocks.front().text, "† Equal contribution.");
  // In plain text the footnote number stands in brackets, where the HTML uses a raised tag.
  EXPECT_EQ(out.blocks.back().text, "[12] See the appendix.");
}

TEST(TableRendering, GridCases) {
  // Wraps cells in a one-table document. Offsets and spans left out of a cell arrive as 0, so most
  // cases state just what differs.
  auto table = [](const char* cells, std::optional<uint64_t> rows = std::nullopt) {
    std::string j = std::string("{\"tables\": [{\"data\": {") +
                    (rows ? "\"num_rows\": " + std::to_string(*rows) + "," : "") + "\"table_cells\": [" + cells +
                    "]}}]}";
    auto d = parse_vellith_json(j);
    EXPECT_TRUE(d) << d.error();
    return render_table_html(&*d->tables[0].data);
  };
  // A leading row made of header cells goes into thead, and the rest goes into tbody.
  auto head =
      table(R"J({"text": "A", "column_header": true}, {"text": "B", "column_header": true, "start_col_offset_idx": 1},
                       {"text": "a < b\nc & d", "start_row_offset_idx": 1}, {"text": "d", "start_row_offset_idx": 1, "start_col_offset_idx": 1})J");
  EXPECT_EQ(
      head.markup,
      "<thead class=\"ltx_thead\">\n<tr class=\"ltx_tr\"><th class=\"ltx_td ltx_align_left\">A</th><th class=\"ltx_td "
      "ltx_align_left\">B</th></tr>\n</thead>\n<tbody class=\"ltx_tbody\">\n<tr class=\"ltx_tr\"><td class=\"ltx_td "
      "ltx_align_left\">a &lt; b<br/>c &amp; d</td><td class=\"ltx_td ltx_align_left\">d</td></tr>\n</tbody>\n");
  // Row texts keep the line break and the raw "<" and "&"; escaping and br belong to the markup
  // alone.
  EXPECT_EQ(head.row_texts, (std::vector<std::string>{"A | B", "a < b\nc & d | d"}));

  // "tall" sits in column 0 and "x" in column 2, so column 1 needs an empty cell to keep "x" in
  // place. The col_span of 0 acts as 1, and the second row that "tall" reaches into has no cells,
  // so no row is written for it.
  auto spans = table(R"J({"text": "tall", "row_span": 2}, {"text": "x", "start_col_offset_idx": 2, "col_span": 0})J");
  EXPECT_EQ(spans.markup,
            "<tbody class=\"ltx_tbody\">\n<tr class=\"ltx_tr\"><td class=\"ltx_td ltx_align_left\" "
            "rowspan=\"2\">tall</td><td "
            "class=\"ltx_td ltx_align_left\"></td><td class=\"ltx_td ltx_align_left\">x</td></tr>\n</tbody>\n");
  // Five rows are declared but one has cells. Empty rows give no text, and the empty middle cell
  // leaves no separator, so the result is "A | B".
  auto sparse =
      table(R"J({"text": "A"}, {"text": "", "start_col_offset_idx": 1}, {"text": "B", "start_col_offset_idx": 2})J", 5);
  EXPECT_EQ(sparse.row_texts, (std::vector<std::string>{"A | B"}));
  // The 3000 blank rows before the cell must not show up as row texts.
  auto far = table(R"J({"text": "end", "start_row_offset_idx": 3000})J");
  EXPECT_EQ(far.row_texts, (std::vector<std::string>{"end"}));
  // Both cells default to row 0, column 0; the later one takes the place.
  auto overlap = table(R"J({"text": "first"}, {"text": "second"})J");
  EXPECT_EQ(overlap.row_texts, (std::vector<std::string>{"second"}));
  // A table without cell data is allowed and renders as nothing.
  EXPECT_EQ(render_table_html(nullptr).markup, "");
}

}  // namespace

// Captions of floats, table content and link anchors on hand-made clusters and cells.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/captions.h"
#include "vellith-pdf/assembly/links.h"
#include "vellith-pdf/assembly/tables.h"

namespace as = vellith::pdf::assembly;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;
using vellith::pdf::pipeline::TableStructure;
using vellith::pdf::render::PageLink;

namespace {

LayoutCluster cl(std::string label, float l, float t, float r, float b) {
  return LayoutCluster{std::move(label), 0.9f, l, t, r, b};
}
TextCell cell(std::string text, float l, float t, float r, float b) { return TextCell{std::move(text), l, t, r, b}; }

TEST(CaptionLabels, NumberedLabelsBesideAFloatBecomeCaptions) {
  struct Case {
    const char* text;
    bool caption;
  } cases[] = {
      {"Table 1: Results", true},  {"Table 1 shows the results", false},
      {"Table 1", false},          {"Table 1.", true},
      {"Table 3.2. Sizes", true},  {"Table 3.2 lists", false},
      {"Figure 2a: A plot", true}, {"Tables 1.", false},
      {"Fig.3: x", true},          {"FIG.3: x", false},
      {"  Listing 4. code", true},
  };
  for (const auto& c : cases) {
    std::vector<LayoutCluster> clusters = {cl("table", 50, 100, 300, 200), cl("text", 50, 212, 300, 222)};
    std::vector<TextCell> cells = {cell(c.text, 55, 213, 295, 221)};
    as::relabel_captions(clusters, cells);
    EXPECT_EQ(clusters[1].label, c.caption ? "caption" : "text") << c.text;
  }
  // 26 points away, or overlapping the table vertically: stays text; a section header never.
  std::vector<TextCell> cells = {cell("Table 1: Results", 55, 227, 295, 235)};
  std::vector<LayoutCluster> far = {cl("table", 50, 100, 300, 200), cl("text", 50, 226, 300, 236)};
  as::relabel_captions(far, cells);
  EXPECT_EQ(far[1].label, "text");
  std::vector<TextCell> inside_cells = {cell("Table 1: Results", 55, 181, 295, 189)};
  std::vector<LayoutCluster> inside = {cl("table", 50, 100, 300, 200), cl("text", 50, 180, 300, 190)};
  as::relabel_captions(inside, inside_cells);
  EXPECT_EQ(inside[1].label, "text");
  // The previous neighbour (a picture far above) fails, the next one (a table just below) holds.
  std::vector<TextCell> mid = {cell("Table 2: Sizes", 55, 401, 295, 409)};
  std::vector<LayoutCluster> both = {cl("picture", 50, 100, 300, 200), cl("text", 50, 400, 300, 410),
                                     cl("table", 50, 415, 300, 500)};
  as::relabel_captions(both, mid);
  EXPECT_EQ(both[1].label, "caption");
}

TEST(CaptionLabels, LanguageNamesAboveCodeBlocksAreConsumed) {
  struct Case {
    const char* text;
    float top;  // of the label, 10 high; the code block starts at 120
    bool consumed;
  } cases[] = {{"Python", 104, true}, {"Python 3", 104, false}, {"JavaScript", 104, true}, {"Prose", 104, false}};
  for (const auto& c : cases) {
    std::vector<LayoutCluster> clusters = {cl("text", 50, c.top, 120, c.top + 10), cl("code", 50, 120, 300, 200)};
    std::vector<TextCell> cells = {cell(c.text, 52, c.top + 1, 118, c.top + 9)};
    std::vector<bool> consumed(2);
    as::consume_code_labels(clusters, cells, consumed);
    EXPECT_EQ(consumed[0], c.consumed) << c.text;
  }
  // 8 high and 35 above: reach is max(32, 28).
  std::vector<LayoutCluster> high = {cl("text", 50, 77, 120, 85), cl("code", 50, 120, 300, 200)};
  std::vector<TextCell> cells = {cell("python", 52, 78, 118, 84)};
  std::vector<bool> consumed(2);
  as::consume_code_labels(high, cells, consumed);
  EXPECT_FALSE(consumed[0]);
  // Beside the block without horizontal overlap.
  std::vector<LayoutCluster> aside = {cl("text", 310, 110, 360, 120), cl("code", 50, 120, 300, 200)};
  std::vector<TextCell> aside_cells = {cell("python", 312, 111, 358, 119)};
  as::consume_code_labels(aside, aside_cells, consumed);
  EXPECT_FALSE(consumed[0]);
}

TEST(CaptionMatching, NearestNeighbourContestedTargetsAndTheFallback) {
  using O = std::vector<std::optional<size_t>>;
  // A caption between two pictures: the nearer one; at equal distance the one before.
  std::vector<LayoutCluster> between = {cl("picture", 50, 100, 300, 200), cl("caption", 50, 205, 300, 215),
                                        cl("picture", 50, 230, 300, 330)};
  EXPECT_EQ(as::match_captions(between), (O{1, std::nullopt, std::nullopt}));
  between[2].top = 220;
  EXPECT_EQ(as::match_captions(between), (O{1, std::nullopt, std::nullopt}));
  // P1, P2, C1, C2: C1's candidates are P2 (nearer) and P1; C2 has none. C1 takes P2; in the
  // fallback C2 skips C1, passes over the taken P2 and takes P1 just below it.
  std::vector<LayoutCluster> run = {cl("picture", 50, 335, 300, 400), cl("picture", 50, 210, 300, 300),
                                    cl("caption", 50, 305, 300, 315), cl("caption", 50, 320, 300, 330)};
  EXPECT_EQ(as::match_captions(run), (O{3, 2, std::nullopt, std::nullopt}));
  // Contested: in the order P2, C1, P1, C2, C1's candidates are [P1, P2] (P1 nearer) and C2's
  // [P1]: the matching ends with P1 <- C2 and P2 <- C1.
  std::vector<LayoutCluster> contested = {cl("picture", 50, 100, 300, 200), cl("caption", 50, 300, 300, 310),
                                          cl("picture", 50, 312, 300, 400), cl("caption", 50, 405, 300, 415)};
  EXPECT_EQ(as::match_captions(contested), (O{1, std::nullopt, 3, std::nullopt}));
  // A page footer between a picture and its caption does not separate them.
  std::vector<LayoutCluster> furniture = {cl("picture", 50, 100, 300, 200), cl("page_footer", 50, 760, 300, 770),
                                          cl("caption", 50, 205, 300, 215)};
  EXPECT_EQ(as::match_captions(furniture)[0], std::optional<size_t>(2));
  // Only a text beside the caption: no candidates, and the fallback ends at once.
  std::vector<LayoutCluster> lone = {cl("text", 50, 100, 300, 200), cl("caption", 50, 205, 300, 215)};
  EXPECT_EQ(as::match_captions(lone), (O{std::nullopt, std::nullopt}));
}

TEST(CaptionMatching, FallbackBandIsThreeCaptionHeights) {
  // As above, with P1 placed against C2 (10 high): below it by g, or overlapping it by -g.
  for (auto [top, taken] :
       std::initializer_list<std::pair<float, bool>>{{330 + 29, true}, {330 + 30, false}, {321, true}, {320, false}}) {
    std::vector<LayoutCluster> c = {cl("picture", 50, top, 300, 500), cl("picture", 50, 210, 300, 304),
                                    cl("caption", 50, 305, 300, 315), cl("caption", 50, 320, 300, 330)};
    auto m = as::match_captions(c);
    EXPECT_EQ(m[1], std::optional<size_t>(2)) << top;
    EXPECT_EQ(m[0].has_value(), taken) << top;
  }
}

TEST(TableContent, StructureWithSpansFlagsOverTheLongestRow) {
  TableStructure t;
  t.rows = 2, t.cols = 3;
  t.cells = {{0, 0, 1, 2, true, false, false, "Head \xE2\x80\x9Cq\xE2\x80\x9D", 0, 0, 10, 10},
             {0, 2, 1, 1, true, false, false, "x_y", 0, 0, 10, 10},
             {1, 0, 1, 1, false, true, false, "\xEF\xAC\x81rst", 0, 0, 10, 10},
             {1, 1, 1, 2, false, false, false, "wide", 0, 0, 10, 10}};
  auto rec = as::table_record(&t, cl("table", 0, 0, 100, 100), "", {});
  ASSERT_EQ(rec.rows.size(), 2u);
  EXPECT_EQ(rec.rows[0][0], "Head \"q\"");
  EXPECT_EQ(rec.rows[0][2], "x\\_y");
  EXPECT_EQ(rec.rows[1][0], "first");
  ASSERT_TRUE(rec.spans.has_value());
  const auto& s = *rec.spans;
  EXPECT_EQ(s.continues_left[0], (std::vector<uint8_t>{0, 1, 0}));
  EXPECT_EQ(s.continues_left[1], (std::vector<uint8_t>{0, 0, 1}));
  EXPECT_EQ(s.column_header[0], (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(s.row_header[1], (std::vector<uint8_t>{1, 0, 0}));
  ASSERT_TRUE(rec.explicit_cells.has_value());
  EXPECT_EQ((*rec.explicit_cells)[1].text, "x_y");  // cells unescaped
  // Flags never reach past the grid, whatever the spans claim.
  TableStructure over = t;
  over.cells.push_back({1, 2, 5, 5, false, false, false, "", 0, 0, 1, 1});
  auto flags = as::table_grid_flags(over, 2, 3);
  for (const auto& row : flags.continues_up) EXPECT_EQ(row.size(), 3u);
  EXPECT_EQ(flags.continues_up.size(), 2u);
  // A structure with no text and a cluster without text: a table without rows.
  TableStructure blank;
  blank.rows = 1, blank.cols = 1;
  blank.cells = {{0, 0, 1, 1, false, false, false, "  ", 0, 0, 1, 1}};
  EXPECT_TRUE(as::table_record(&blank, cl("table", 0, 0, 1, 1), "", {}).rows.empty());
  EXPECT_TRUE(as::table_record(nullptr, cl("table", 0, 0, 1, 1), "", {}).rows.empty());
}

TEST(TableContent, GeometricGridFromTheCells) {
  // Two columns of 8-pt words (gap 1.5 x 8 = 12): "Name Size" over "alpha 12" over two cells
  // starting 8 apart (one column, joined) and no size.
  std::vector<TextCell> cells = {cell("Name", 50, 100, 80, 108),  cell("Size", 150, 100, 170, 108),
                                 cell("alpha", 50, 112, 75, 120), cell("12", 150, 112, 160, 120),
                                 cell("be", 50, 124, 57, 132),    cell("ta", 58, 124, 66, 132)};
  auto grid = as::cluster_text_grid(cl("table", 40, 90, 200, 140), cells);
  std::vector<std::vector<std::string>> want = {{"Name", "Size"}, {"alpha", "12"}, {"be ta", ""}};
  EXPECT_EQ(grid, want);
  // One cell: one row, one column; no cell: empty.
  EXPECT_EQ(as::cluster_text_grid(cl("table", 40, 90, 100, 110), cells),
            (std::vector<std::vector<std::string>>{{"Name"}}));
  EXPECT_TRUE(as::cluster_text_grid(cl("table", 400, 400, 500, 500), cells).empty());
  // Without structure, a grid without any row of two entries becomes one cell holding the text.
  auto one = as::table_record(nullptr, cl("table", 40, 90, 100, 110), "Name & co", cells);
  EXPECT_EQ(one.rows, (std::vector<std::vector<std::string>>{{"Name &amp; co"}}));
  auto rec = as::table_record(nullptr, cl("table", 40, 90, 200, 140), "x", cells);
  EXPECT_EQ(rec.rows, want);
  // A tall box around a short word is measured by its characters.
  EXPECT_FLOAT_EQ(as::effective_line_height(cell("Total", 0, 0, 20, 60)), 10);
  EXPECT_FLOAT_EQ(as::effective_line_height(cell("Total", 0, 0, 20, 8)), 8);
}

PageLink link(std::string uri, float l, float t, float r, float b) { return PageLink{std::move(uri), {l, t, r, b}}; }

TEST(LinkTargets, OnlyHttpHttpsAndMailtoAfterWhatBrowsersStrip) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  } cases[] = {
      {"https://example.org/a", "https://example.org/a"},
      {"  HTTP://example.org", "HTTP://example.org"},
      {"mailto:a@b.c", "mailto:a@b.c"},
      {"java\tscript:alert(1)", std::nullopt},
      {"\x01 javascript:alert(1)", std::nullopt},
      {"ht\ntps://example.org", "https://example.org"},
      {"file:///etc/passwd", std::nullopt},
      {"tel:123", std::nullopt},
      {"https://", std::nullopt},
      {"data:text/html,x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(as::safe_link_target(c.in), c.out) << c.in;
}

TEST(LinkAnchors, ClippedWordsRowsRepeatsAndUnsafeTargets) {
  // Four words of 5 characters each ("aaaa bbbb cccc dddd" is 19 characters, 190 wide): the
  // rectangle over the third word takes only that word.
  std::vector<TextCell> line = {cell("aaaa bbbb cccc dddd", 0, 100, 190, 110)};
  auto a = as::page_link_anchors(std::vector<PageLink>{link("https://x.org/3", 100, 98, 150, 112)}, line);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].text, "cccc");
  // A cell overhanging by less than a quarter of its width, centre inside: the whole cell.
  std::vector<TextCell> word = {cell(" whole ", 95, 100, 125, 110)};
  a = as::page_link_anchors(std::vector<PageLink>{link("https://x.org", 100, 98, 120, 112)}, word);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].text, "whole");
  // Over two lines: by row, then left to right.
  std::vector<TextCell> two = {cell("second", 10, 120, 60, 130), cell("first", 10, 100, 60, 110)};
  a = as::page_link_anchors(std::vector<PageLink>{link("https://x.org", 0, 95, 100, 135)}, two);
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].text, "first second");
  // Consecutive repeats collapse; a different text stays; unsafe targets give no anchor.
  std::vector<TextCell> words = {cell("one", 0, 100, 30, 110), cell("two", 50, 100, 80, 110)};
  std::vector<PageLink> links = {link("https://x.org", 0, 98, 30, 112), link("https://x.org", 0, 98, 30, 112),
                                 link("https://x.org", 50, 98, 80, 112), link("javascript:x()", 0, 98, 30, 112)};
  a = as::page_link_anchors(links, words);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].text, "one");
  EXPECT_EQ(a[1].text, "two");
}

TEST(LinkAnchors, FootnoteHyperlinksAndTheirAnchors) {
  // 30% + 30% of one target: 0.6, linked; 40% to each of two: none.
  std::vector<PageLink> same = {link("https://x.org/p", 0, 0, 30, 10), link("https://x.org/p", 30, 0, 60, 10)};
  EXPECT_EQ(as::footnote_hyperlink(0, 0, 100, 10, same), std::optional<std::string>("https://x.org/p"));
  std::vector<PageLink> split = {link("https://a.org/p", 0, 0, 40, 10), link("https://b.org/p", 40, 0, 80, 10)};
  EXPECT_EQ(as::footnote_hyperlink(0, 0, 100, 10, split), std::nullopt);
  // A bare host gets its "/"; paths, queries, fragments and "mailto:" stay; unsafe targets none.
  for (auto [uri, want] :
       std::initializer_list<std::pair<const char*, std::optional<std::string>>>{{"https://x.org", "https://x.org/"},
                                                                                 {"https://x.org/a", "https://x.org/a"},
                                                                                 {"https://x.org?q", "https://x.org?q"},
                                                                                 {"https://x.org#f", "https://x.org#f"},
                                                                                 {"mailto:a@b.c", "mailto:a@b.c"},
                                                                                 {"javascript:alert(1)", std::nullopt}})
    EXPECT_EQ(as::footnote_hyperlink(0, 0, 100, 10, std::vector<PageLink>{link(uri, 0, 0, 100, 10)}), want) << uri;
  EXPECT_EQ(as::footnote_hyperlink(0, 0, 0, 10, same), std::nullopt);  // no area
  // The footnote's anchors go; the bare host's anchor matches the target with its "/".
  std::vector<as::LinkAnchor> anchors = {
      {"x.org", "https://x.org"}, {"other", "https://x.org"}, {"x.org", "https://y.org"}, {"site", "https://x.org/a"}};
  as::drop_used_link_anchors(anchors, "https://x.org/", "See x.org for more.");
  ASSERT_EQ(anchors.size(), 3u);
  EXPECT_EQ(anchors[0].text, "other");
  EXPECT_EQ(anchors[1].uri, "https://y.org");
  as::drop_used_link_anchors(anchors, "https://x.org/a", "the site");
  EXPECT_EQ(anchors.size(), 2u);
}

}  // namespace

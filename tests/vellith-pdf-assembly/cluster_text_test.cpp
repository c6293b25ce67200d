// Cell membership, the joining of cell texts, the normalisation of typeset text and the
// per-cluster flags of page assembly, on hand-made cells and clusters.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/cluster_text.h"
#include "vellith-pdf/assembly/element_texts.h"

namespace as = vellith::pdf::assembly;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

// Boxes are given as left, top, right, bottom. The default confidence of 0.9 is non-zero on
// purpose: zero marks a cluster made from text cells, which wins ties in the assignment test
// below.
LayoutCluster cluster(std::string label, float l, float t, float r, float b, float conf = 0.9f) {
  return LayoutCluster{std::move(label), conf, l, t, r, b};
}

// Gives each text the same box, so the result depends on the texts and their order alone.
std::string join(std::vector<std::string> texts) {
  std::vector<TextCell> cells;
  for (auto& t : texts) cells.push_back({t, 0, 0, 10, 10});
  // Pointers are taken in a second pass, once cells has stopped growing; a push_back that
  // reallocates would leave earlier pointers dangling.
  std::vector<const TextCell*> refs;
  for (auto& c : cells) refs.push_back(&c);
  return as::join_cell_texts(refs);
}

TEST(CellAssignment, MostOfTheCellWinsTiesGoToTheEarlierOrTheTextMadeCluster) {
  // Cell 0 half in each of two clusters; cell 1 only 15% inside; cell 2 25% inside; cell 3 in a
  // table only; cell 4 blank; cell 5 a point.
  std::vector<TextCell> cells = {{"half", 90, 0, 110, 10},         {"edge", 0, 20, 100, 30},
                                 {"more", 0, 40, 100, 50},         {"tab", 300, 300, 310, 310},
                                 {" \xE3\x80\x80 ", 10, 5, 20, 8}, {"pt", 50, 5, 50, 5}};
  // Clusters 0 and 1 meet at x = 100, so cell 0 (90 to 110) has 10 of its 20 units of width in
  // each. Clusters 2 and 3 start at 85 and 75, which leaves 15 and 25 of the 100 units of cells 1
  // and 2 inside.
  std::vector<LayoutCluster> cl = {cluster("text", 0, 0, 100, 10), cluster("text", 100, 0, 200, 10),
                                   cluster("text", 85, 20, 200, 30), cluster("text", 75, 40, 200, 50),
                                   cluster("table", 290, 290, 320, 320)};
  auto a = as::assign_cells_to_clusters(cl, cells);
  ASSERT_EQ(a.size(), 5u);
  // The blank cell 4 and the point cell 5 also lie within cluster 0, yet they are missing from its
  // list: a cell needs visible text and an area to be assigned.
  EXPECT_EQ(a[0], (std::vector<size_t>{0}));
  EXPECT_TRUE(a[1].empty());
  EXPECT_TRUE(a[2].empty());  // 15% is not enough
  // A quarter of the cell is enough here because no other cluster competes for it. This is looser
  // than cells_in_cluster, which asks for more than half.
  EXPECT_EQ(a[3], (std::vector<size_t>{2}));
  EXPECT_TRUE(a[4].empty());  // tables receive no cells
  cl[1].confidence = 0;       // a cluster made from text cells takes the tie
  a = as::assign_cells_to_clusters(cl, cells);
  EXPECT_TRUE(a[0].empty());
  EXPECT_EQ(a[1], (std::vector<size_t>{0}));
  // The result has one list per cluster, so without clusters it is empty however many cells there
  // are.
  EXPECT_TRUE(as::assign_cells_to_clusters({}, cells).empty());
}

TEST(CellAssignment, MembershipNeedsMoreThanHalfTheCell) {
  std::vector<TextCell> cells = {{"half", 0, 0, 10, 10}, {"more", 0, 20, 10, 30}, {"flat", 5, 40, 5, 40}};
  auto c = cluster("text", 5, 0, 100, 40);
  c.left = 5.0f;
  auto m = as::cells_in_cluster(c, cells);
  EXPECT_TRUE(m.empty());  // exactly half, and a zero-area cell touching the box
  // Moving the edge by 0.001 puts 5.001 of each cell's 10 units of width inside, just over half,
  // so both cells with an area now belong. The flat cell stays out because it has no area to
  // share.
  c.left = 4.999f;
  m = as::cells_in_cluster(c, cells);
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0]->text, "half");
  EXPECT_EQ(m[1]->text, "more");
  EXPECT_EQ(as::cluster_text(cluster("text", 500, 500, 600, 600), cells), "");
}

// A trailing hyphen goes when it merely splits a word, even before a capital (Jean-, Paul). It
// stays after a single letter, after capitals and between digits. Before a conjunction it stays
// and a space follows, as in "pre- and". A blank cell adds no second space, and a hyphen standing
// alone is kept as a word of its own.
TEST(CellTexts, HyphenatedWordsJoinUnlessTheHyphenBelongsToThem) {
  struct Case {
    std::vector<std::string> cells;
    std::string want;
  } cases[] = {
      {{"exam-", "ple"}, "example"},
      {{"COVID-", "related"}, "COVID-related"},
      {{"COVID-", "19"}, "COVID-19"},
      {{"x-", "ray"}, "x-ray"},
      {{"pre-", "and post-processing"}, "pre- and post-processing"},
      {{"Ein-", "und Ausgang"}, "Ein- und Ausgang"},
      {{"Jean-", "Paul"}, "JeanPaul"},
      {{"well-", "known"}, "wellknown"},
      {{"3-", "4"}, "3-4"},
      {{"A-", "b"}, "A-b"},
      {{"-", "x"}, "- x"},
      {{"a", "  ", "b"}, "a b"},
      {{"1990\xE2\x80\x93", "1995"}, "1990-1995"},
      {{"exam\xC2\xAD", "ple"}, "example"},
      {{"snake_", "case"}, "snake_ case"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.cells), c.want) << c.cells[0];
  // The trailing soft hyphen stays in the joined text and leaves the cluster text.
  std::vector<TextCell> cells = {{"inter\xC2\xAD", 0, 0, 10, 10}};
  // In the table above the soft hyphen went because a following cell completed the word. Here
  // nothing follows, so it survives the join and can still tell a later step that the word is
  // unfinished.
  EXPECT_EQ(join({"inter\xC2\xAD"}), "inter\xC2\xAD");
  EXPECT_EQ(as::cluster_text(cluster("text", 0, 0, 20, 20), cells), "inter");
}

// The whole leading run of letters is compared, ignoring case: "and," and "or2" match because the
// word ends at the comma or the digit, while "andere" is a longer word and does not.
TEST(CellTexts, ConjunctionsAndDigits) {
  for (auto [t, want] : std::initializer_list<std::pair<const char*, bool>>{
           {"and,", true}, {"Und", true}, {"andere", false}, {"or2", true}, {"", false}, {"BZW.", true}, {"y", true}})
    EXPECT_EQ(as::starts_with_conjunction(t), want) << t;
  EXPECT_EQ(as::digits_prefix("12. Title"), "12");
  EXPECT_EQ(as::digits_prefix("IV."), "");
  EXPECT_EQ(as::digits_prefix(""), "");
  // Just the ASCII digits 0 to 9 count, so digits of other scripts give an empty prefix.
  EXPECT_EQ(as::digits_prefix("\xD9\xA1\xD9\xA2"), "");  // Arabic-Indic digits
}

// A soft hyphen inside a text goes together with the space after it, and \x02 is treated the same
// way. At the end of a text it stays, unless it is all there is. Line breaks become one space each
// and runs are not collapsed, so three breaks between a and b give three spaces.
TEST(Normalisation, SoftHyphensMarksTypographyLigaturesAndArabic) {
  // Some literals below are split after a hex escape because \x takes in all the hex digits that
  // follow: \x94 directly before b would be read as one longer escape.
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"exam\xC2\xAD  ", "exam\xC2\xAD"},
      {"exam\xC2\xAD ple", "example"},
      {"exam\xC2\xADple", "example"},
      {"exam\x02 ple", "example"},
      {"\xC2\xAD", ""},
      {" \t \t ", ""},
      {"a\n\n\nb", "a   b"},
      {"\xEF\xAC\x81nal", "final"},
      {"\xC5\x92 \xC5\x93", "\xC5\x92 \xC5\x93"},
      {"\xE2\x80\x9Cq\xE2\x80\x9D \xE2\x80\x98s\xE2\x80\x99 \xE2\x80\x9Alow", "\"q\" 's' ,low"},
      {"a\xE2\x80\x94"
       "b\xE2\x88\x92"
       "c 1\xE2\x81\x84"
       "2",
       "a-b-c 1/2"},
      {"\xE2\x80\xA2 item\xE2\x80\xA6", "\xC2\xB7 item..."},
      {"x\xEF\x82\xA0y", "xy"},
      {"\xC4\xB2\xC4\xB3", "IJij"},
      // Presentation forms become the nominal letters (NFKC).
      {"\xEF\xBA\x8D", "\xD8\xA7"},
      // An Arabic letter next to a Latin one gets a space; next to a digit it does not.
      {"\xD8\xA8"
       "ABC \xD8\xA8"
       "1",
       "\xD8\xA8 ABC \xD8\xA8"
       "1"},
      // Alef with hamza before lam after another Arabic letter swaps; at the start it does not.
      {"\xD8\xA8\xD8\xA3\xD9\x84", "\xD8\xA8\xD9\x84\xD8\xA3"},
      {"\xD8\xA3\xD9\x84", "\xD8\xA3\xD9\x84"},
  };
  for (const auto& c : cases) EXPECT_EQ(as::normalize_text(c.in), c.want) << c.in;
  // The same input keeps its soft hyphen in the first case of the table; the item variant removes
  // it as well.
  EXPECT_EQ(as::normalize_item_text("exam\xC2\xAD"), "exam");
}

TEST(Normalisation, KeptTypographyHoldsForThePageAndComesBack) {
  const char* curly = "\xE2\x80\x9Cq\xE2\x80\x9D \xEF\xAC\x81";
  // normalize_text takes no typography argument and reads this shared setting, so the test first
  // checks that it starts switched off.
  EXPECT_FALSE(as::keep_typography());
  {
    as::KeepTypography keep(true);
    EXPECT_EQ(as::normalize_text(curly), "\xE2\x80\x9Cq\xE2\x80\x9D fi");  // ligatures still expand
    {
      // The inner object overrides the outer one for its own scope, in this case from on to off.
      as::KeepTypography inner(false);
      EXPECT_EQ(as::normalize_text(curly), "\"q\" fi");
    }
    // Ending the inner scope brings back true, not the default, so each object has to restore the
    // value it found. Objects must therefore end in the reverse order of their creation, as nested
    // scopes ensure.
    EXPECT_TRUE(as::keep_typography());
  }
  EXPECT_FALSE(as::keep_typography());
}

TEST(ElementTexts, ContainersGatherEveryCellAndSoftHyphensAreFlagged) {
  std::vector<TextCell> cells = {{"in", 10, 10, 20, 20}, {"table", 30, 10, 50, 20}};
  std::vector<LayoutCluster> cl = {cluster("table", 0, 0, 100, 100), cluster("text", 0, 0, 60, 30),
                                   cluster("text", 200, 200, 300, 300)};
  // The table's list is empty here, since tables receive no cells. cluster_texts gathers the
  // table's cells itself, which is why "in table" appears both for the table and for the text
  // cluster lying over it.
  auto lists = as::assign_cells_to_clusters(cl, cells);
  auto texts = as::cluster_texts(cl, lists, cells);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], "in table");
  EXPECT_EQ(texts[1], "in table");
  EXPECT_EQ(texts[2], "");
  std::vector<std::string> t = {"inter\xC2\xAD", "inter", "x\xC2\xAD\xC2\xAD"};
  // The texts are changed in place and the flags match them by index. One soft hyphen is removed
  // per text, so the third entry, which ends in two, keeps one and is still flagged.
  auto soft = as::strip_soft_hyphens(t);
  EXPECT_EQ(soft, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(t[0], "inter");
  EXPECT_EQ(t[2], "x\xC2\xAD");
}

TEST(ElementTexts, FlagsByLabel) {
  std::vector<LayoutCluster> cl;
  for (const char* l : {"text", "text", "table", "picture", "caption", "footnote", "page_header", "page_footer",
                        "section_header", "code"})
    cl.push_back(cluster(l, 0, 0, 1, 1));
  std::vector<bool> consumed(cl.size());
  // Clusters 0 and 1 have the same label, so any difference between their flags comes from being
  // consumed: cluster 1 stops being eligible and is passed over instead.
  consumed[1] = true;
  EXPECT_EQ(as::continuation_eligible(cl, consumed),
            (std::vector<bool>{true, false, false, false, false, false, false, false, false, false}));
  // The section header and the code block, the last two entries, are neither eligible nor passed
  // over.
  EXPECT_EQ(as::continuation_passover(cl, consumed),
            (std::vector<bool>{false, true, true, true, true, true, true, true, false, false}));
  EXPECT_EQ(as::block_flags(cl),
            (std::vector<bool>{false, false, true, true, false, false, false, false, false, true}));
}

TEST(ElementTexts, PageNumbersAndLines) {
  std::vector<TextCell> cells = {{"12", 100, 20, 110, 30}, {"12a", 100, 400, 120, 410}, {"7", 100, 760, 110, 770}};
  EXPECT_TRUE(as::is_page_number_like(cluster("text", 90, 20, 130, 30), cells, 800));
  EXPECT_FALSE(as::is_page_number_like(cluster("text", 90, 400, 130, 410), cells, 800));
  EXPECT_TRUE(as::is_page_number_like(cluster("text", 90, 755, 130, 775), cells, 800));
  EXPECT_FALSE(as::is_page_number_like(cluster("text", 90, 740, 130, 775), cells, 800));  // 35 high
  // The cell is all digits but sits at 400 on a page 800 high, so it is the position that rules it
  // out. "12a" above lies at the same height and has a letter too.
  std::vector<TextCell> middle = {{"12", 100, 400, 110, 410}};
  EXPECT_FALSE(as::is_page_number_like(cluster("text", 90, 400, 130, 410), middle, 800));
  // A carriage return counts as blank space at the line's end, so the \r\n ending leaves "a" and
  // the empty line is dropped.
  auto lines = as::nonblank_lines("a\r\n\n  b  \n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "a");
  EXPECT_EQ(lines[1], "b");
}

TEST(TextLayerRanks, FirstCellThenTopThenLeftAndContainersByWhatTheyHold) {
  // Cells in text-layer order: the right column's line came first.
  std::vector<TextCell> cells = {{"right", 320, 100, 500, 110},
                                 {"left", 50, 100, 250, 110},
                                 {"cell", 60, 300, 100, 310},
                                 {"caption", 60, 420, 200, 430}};
  std::vector<LayoutCluster> cl = {
      cluster("text", 40, 95, 260, 115),      // left: cell 1
      cluster("text", 310, 95, 510, 115),     // right: cell 0
      cluster("table", 40, 290, 260, 400),    // holds cell 2
      cluster("picture", 40, 500, 260, 600),  // holds nothing; the caption below is not its own
      cluster("caption", 40, 415, 260, 435), cluster("text", 40, 700, 100, 710),  // no cell
  };
  auto r = as::cluster_text_order(cl, cells);
  // Cluster 1 goes before cluster 0 because it holds cell 0. The caption holds cell 3 and so
  // precedes the picture, which has no cell; the picture (top 500) then precedes the last text
  // (top 700).
  EXPECT_EQ(r, (std::vector<uint64_t>{1, 0, 2, 4, 3, 5}));
  EXPECT_TRUE(as::cluster_text_order({}, cells).empty());
  // Without cells, top then left.
  EXPECT_EQ(as::cluster_text_order(cl, {}), (std::vector<uint64_t>{0, 1, 2, 4, 3, 5}));
}

}  // namespace

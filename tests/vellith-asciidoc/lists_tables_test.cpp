// Lists (nesting by depth and marker, numbering, continuation) and tables (cell specifiers,
// continuation lines, spans, duplication, captions, the cell budget).
#include <gtest/gtest.h>

#include <chrono>

#include "adoc_test_util.h"

using adoctest::flat;
using adoctest::parse;
using adoctest::tree;

namespace {

struct Case {
  std::string_view in, flat;
};

TEST(AsciidocLists, NestingNumberingAndEnds) {
  Case cases[] = {
      {"* a\n** b\n* c", "li0^:a\nli1:b\nli0:c"},
      {"* a\n- b\n* c", "li0^:a\nli1:b\nli0:c"},
      {". a\n. b", "li0#1^:a\nli0#2:b"},
      {"1. a\n5. b", "li0#1(1.)^:a\nli0#5(5.):b"},
      {"[start=4]\n. a\n. b", "li0#4(4.)^:a\nli0#5(5.):b"},
      {"[start=4]\ntext\n. a", "li0#1^:a\nlp0:text"},
      {"a. x\nb. y", "li0#1^:x\nli0#2:y"},
      {"*x", "p:*x"},
      {"* a\nb", "li0^:a\np:b"},
      {"* a\n\n* b\n\nc", "li0^:a\nli0:b\np:c"},
      {"  * a\n* b", "li0^:a\nli0:b"},
      {"* a_b", "li0^:a\\_b"},
      {"* a\n+\n----\nx\n----", "li0^:a\n```\nx\n```"},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(parse(c.in)), c.flat) << c.in;
  EXPECT_EQ(tree(parse("* a\n** b\n* c")),
            "group:list\n  list_item():a\n    group:list\n      list_item():b\n  list_item():c\n");
  EXPECT_EQ(tree(parse("1. a")), "group:list\n  list_item(1.#):a\n");
  // Paragraph lines right before a list are placed under the list group.
  EXPECT_EQ(tree(parse("text\n* a")), "group:list\n  list_item():a\n  paragraph:text\n");
  // A pending block title becomes a bold paragraph before the list.
  EXPECT_EQ(flat(parse(".Steps\n* a")), "p:**Steps**\nli0^:a");
}

TEST(AsciidocTables, RowsAndCells) {
  using vellith::adoc::parse_table_cell;
  using vellith::adoc::split_table_row;
  auto cells = split_table_row("|a|b|c");
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].text, "a");
  EXPECT_EQ(cells[2].text, "c");
  struct Spec {
    std::string_view spec;
    std::uint64_t col, row, dup;
  } specs[] = {
      {"2+", 2, 1, 1},       {".3+", 1, 3, 1},      {"2.3+", 2, 3, 1},        {"3*", 1, 1, 3}, {"2*.3+", 1, 1, 1},
      {"5000+", 1000, 1, 1}, {"5000*", 1, 1, 1000}, {".70000+", 1, 65534, 1}, {"0+", 1, 1, 1}, {"^.>s", 1, 1, 1},
  };
  for (const auto& s : specs) {
    auto c = parse_table_cell(s.spec, " x ");
    EXPECT_EQ(c.col_span, s.col) << s.spec;
    EXPECT_EQ(c.row_span, s.row) << s.spec;
    EXPECT_EQ(c.dup, s.dup) << s.spec;
    EXPECT_EQ(c.text, "x");
  }
  auto escaped = split_table_row("|a\\|b|c");
  ASSERT_EQ(escaped.size(), 2u);
  EXPECT_EQ(escaped[0].text, "a|b");
  // A style letter after white space right before "|" is the next cell's specifier.
  auto styled = split_table_row("|a h|b");
  ASSERT_EQ(styled.size(), 2u);
  EXPECT_EQ(styled[0].text, "a");
  auto word = split_table_row("|ah|b");
  EXPECT_EQ(word[0].text, "ah");
}

TEST(AsciidocTables, Assembly) {
  Case cases[] = {
      {"|a|b\n|c|d", "table:a|b/c|d"},
      {"[cols=2]\n|===\n|a\n|b\n|c\n|d\n|===", "table:a|b/c|d"},
      {"[cols=\"1,2,3\"]\n|===\n|a\n|b\n|c\n|d\n|e\n|f\n|===", "table:a|b|c/d|e|f"},
      // A line that reaches the width alone is one row, however wide.
      {"[cols=\"1,2,3\"]\n|===\n|a|b|c|d|e|f\n|===", "table:a|b|c|d|e|f"},
      {"[cols=\"3*\"]\n\n|===\n|a\n|b\n|c\n|===", "table:a|b|c"},
      {"[cols=\"3*\"]\ntext\n|===\n|a\n|b\n|===", "table:a/b\np:text"},
      {"[cols=\"a,a\"]\n|===\n|x\n|y\n|===", "table:x|y"},
      {"[cols=1;2]\n|===\n|x\n|y\n|===", "table:x|y"},
      {"|===\n2+|a|b\n|c|d|e\n|===", "table:a|a|b/c|d|e"},
      {"|===\n.2+|a|b\n|c\n|d|e\n|===", "table:a|b/a|c/d|e"},
      {"[cols=2]\n|===\n3*|x\n|===", "table:x|x"},
      {"|===\n|a|b\nmore text|c\n|===", "table:a|b more text|c"},
      // A text line before the first row is paragraph text, flushed after the table.
      {"|===\nbefore\n|a\n|===", "table:a\np:before"},
      // A line that starts a row and reaches the width alone is that row, even when wider.
      {"|===\n3+|a\n|b|c|d|e\n|===", "table:a|a|a|/b|c|d|e"},
      {"|===\n|===\n", ""},
      {".T\n|===\n|===\ntext", "p:**T**\np:text"},
      {".Cap\n|a|b", "p:Cap\ntable:a|b"},
      // A paragraph line right after an undelimited table is kept.
      {"|a|b\nnext line", "table:a|b\np:next line"},
  };
  for (const auto& c : cases) EXPECT_EQ(flat(parse(c.in)), c.flat) << c.in;
  auto d = parse(".Cap\n|a|b\n|c|d");
  EXPECT_EQ(tree(d), "caption:Cap\ntable 2x2 captions=1\n");
  const auto& t = std::get<vellith::node::Table>(d.nodes.back().kind).table;
  ASSERT_TRUE(t.explicit_cells.has_value());
  EXPECT_TRUE((*t.explicit_cells)[0].column_header);
  EXPECT_FALSE((*t.explicit_cells)[2].column_header);
}

TEST(AsciidocTables, DuplicationBudget) {
  // 200 cells of 1000 copies each would be 200,000 copies; the budget of 100,000 extra copies
  // stops the duplication after 100 cells, the rest come once.
  std::string text = "[cols=1000]\n|===\n";
  for (int i = 0; i < 200; ++i) text += "1000*|x\n";
  text += "|===\n";
  auto d = parse(text);
  const auto& t = std::get<vellith::node::Table>(d.nodes.back().kind).table;
  EXPECT_EQ(t.explicit_cells->size(), 100u * 1000u + 100u);
}

// 100 lines of 1,000 cells that each span 1,000 columns: a grid of 100 x 1,000,000, cut at the
// table-cell budget with one warning, quickly and in bounded memory.
TEST(AsciidocHostile, WideSpansAreCutAtTheCellBudget) {
  std::string text = "|===\n";
  for (int l = 0; l < 100; ++l) {
    for (int c = 0; c < 1000; ++c) text += c ? " 1000+|x" : "1000+|x";
    text += "\n";
  }
  text += "|===\n";
  auto d = parse(text);
  ASSERT_EQ(d.warnings.size(), 1u);
  EXPECT_NE(d.warnings[0].message.find("VELLITH_MAX_TABLE_CELLS"), std::string::npos) << d.warnings[0].message;
  const auto& t = std::get<vellith::node::Table>(d.nodes.back().kind).table;
  std::uint64_t cells = 0;
  for (const auto& r : t.rows) cells += r.size();
  EXPECT_LE(cells, 1'000'000u);
  EXPECT_EQ(t.rows.size(), 100u);
}

TEST(AsciidocHostile, DeepListsAndManyDelimiters) {
  std::string deep;
  for (int i = 1; i <= 2000; ++i) deep += std::string(static_cast<std::size_t>(i % 40 + 1), '*') + " x\n";
  auto d = parse(deep);
  EXPECT_EQ(d.nodes.size(), 2000u);
  std::string delims;
  for (int i = 0; i < 50000; ++i) delims += "====\ntext\n";
  EXPECT_FALSE(parse(delims).nodes.empty());
}

}  // namespace

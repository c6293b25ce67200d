// Code blocks rebuilt from the page's text lines: rows, indentation and punctuation.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/code_blocks.h"

namespace as = vellith::pdf::assembly;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

TEST(CodeBlocks, PunctuationTightened) {
  EXPECT_EQ(as::tighten_code_punctuation("print ( x )"), "print( x)");
  EXPECT_EQ(as::tighten_code_punctuation("a . b"), "a. b");
  EXPECT_EQ(as::tighten_code_punctuation("f(a , b) ;"), "f(a, b);");
}

TEST(CodeBlocks, LinesRowsAndIndentationFromTheirPlaces) {
  LayoutCluster code{"code", 0.9f, 40, 90, 400, 200};
  // 5 pt per character; the second line starts 8 characters right of the first; the last row
  // holds two pieces with a gap; a blank line and a line outside the block are left out.
  std::vector<TextCell> lines = {
      {"def f ( x ) :", 50, 100, 115, 110}, {"return x", 90, 112, 130, 122}, {"   ", 50, 124, 60, 134},
      {"y = 1", 50, 136, 75, 146},          {"# one", 150, 136, 175, 146},   {"elsewhere", 50, 500, 95, 510}};
  std::string text = as::rebuild_code_text(code, "unused", lines);
  EXPECT_EQ(text, "def f( x) :\n        return x\ny = 1 # one");
  // Without enrichment: one line as the text, the rebuilt lines kept beside it.
  auto node = as::code_block_node(text, std::nullopt, std::nullopt);
  EXPECT_EQ(node.text, "def f( x) : return x y = 1 # one");
  EXPECT_FALSE(node.language.has_value());
  EXPECT_FALSE(node.orig.has_value());
  EXPECT_EQ(node.alt_text, std::optional<std::string>(text));
  // With recognised code: its text and language, the rebuilt text in one line as orig.
  auto rec = as::code_block_node(text, "def f(x):\n    return x", "python");
  EXPECT_EQ(rec.text, "def f(x):\n    return x");
  EXPECT_EQ(rec.language, std::optional<std::string>("python"));
  EXPECT_EQ(rec.orig, std::optional<std::string>("def f( x) : return x y = 1 # one"));
  // No line in the block: the cluster's own text, tightened.
  EXPECT_EQ(as::rebuild_code_text(code, "x = f ( 1 )", {}), "x = f( 1)");
}

}  // namespace

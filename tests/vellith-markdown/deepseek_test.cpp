// OCR-model output: grounding lines, block collection, headings, captions and tables.
#include <gtest/gtest.h>

#include "md_test_util.h"
#include "vellith/backend/deepseek/deepseek.h"

using namespace vellith;

namespace {

// Gives short OCR transcripts to deepseek_text_document and compares the returned nodes, printed
// one per line by the shared outline helper, with literal strings. Block cases pin which node each
// label gives and which lines are dropped; table cases pin where tables and captions land in the
// order. The recognition test calls its predicate directly and the header check walks the table
// nodes, so only the other expectations depend on the outline format.
std::string out(std::string_view text) { return mdtest::flat_outline(deepseek_text_document("o", text).nodes); }

TEST(OcrMarkdown, GroundingLines) {
  EXPECT_TRUE(is_grounded_ocr_markdown("<|ref|>text<|/ref|><|det|>[[1, 2, 3, 4]]<|/det|>\nHello"));
  // The marked line need not be the first one, and trailing spaces and a carriage return after the
  // box do no harm.
  EXPECT_TRUE(is_grounded_ocr_markdown("x\ntext<|det|>[[1,2,3,4]]<|/det|>  \r\nHello"));
  EXPECT_TRUE(is_grounded_ocr_markdown("text[[10.5, 20, 30, 40]]\nHello"));
  // Here prose follows the brackets on the same line, and in the next case no label stands before
  // them; neither makes a text grounded.
  EXPECT_FALSE(is_grounded_ocr_markdown("text[[1, 2]] and more\nHello"));
  EXPECT_FALSE(is_grounded_ocr_markdown("[[wiki link]]"));
}

TEST(OcrMarkdown, Blocks) {
  struct Case {
    const char* name;
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"one line per text block", "text[[1,2,3,4]]\nfirst\nsecond", "p:first\n"},
      {"title marks", "title[[1,2,3,4]]\n# Results", "h1:Results\n"},
      {"sub_title levels", "sub_title[[1,2,3,4]]\n### Methods\nsub_title[[1,2,3,4]]\nPlain\nsub_title[[1]]\n#### Four",
       "h3:Methods\nh2:Plain\nh4:Four\n"},
      {"image with caption", "image[[1,2,3,4]]\n\nimage_caption[[1,2,3,4]]\nFig_1", "pic[Fig\\_1]\n"},
      {"caption after text", "text[[1]]\nx\nimage_caption[[1]]\ncap", "p:x\np:cap\n"},
      {"caption before its image", "image_caption[[1]]\ncap\nimage[[1]]", "p:cap\npic[]\n"},
      {"figure drops its lines", "figure[[1]]\na\nb\n\ntext[[1]]\nafter", "pic[]\np:after\n"},
      {"empty block", "text[[1]]\ntitle[[2]]\n", "p:\nh1:\n"},
      {"capitalised label is text", "Table[[1]]\n<table><tr><td>x</td></tr></table>",
       "p:&lt;table&gt;&lt;tr&gt;&lt;td&gt;x&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;\n"},
      {"escaped text", "text[[1]]\na_b <c>", "p:a\\_b &lt;c&gt;\n"},
      {"unannounced text dropped", "stray\ntext[[1]]\nkept", "p:kept\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(out(c.in), c.want) << c.name;
}

TEST(OcrMarkdown, Tables) {
  // The table markup arrives only after another block has been announced, yet its node still comes
  // first, in the place of its own label.
  std::string t =
      "table[[1,2,3,4]]\n\ntext[[5]]\nbetween\n<TABLE><tr><th>h</th></tr>\n<tr><td>v</td></tr></table>\n"
      "table_caption[[1]]\nCap";
  // The grounding line between announces its own block, so the caption follows that block
  // and is read as text.
  EXPECT_EQ(out(t), "table:h/v\np:between\np:Cap\n");
  // A caption right after the table comes out as a paragraph before it, escaped like other text.
  EXPECT_EQ(out("table[[1]]\n<table><tr><td>v</td></tr></table>\ntable_caption[[1]]\nCap_1"), "p:Cap\\_1\ntable:v\n");
  // Both rows consist of th cells, but only row 0 may be marked as column header.
  auto doc = deepseek_text_document("o", "table[[1]]\n<table><tr><th>a</th></tr><tr><th>b</th></tr></table>");
  for (const auto& n : doc.nodes) {
    const auto* tab = n.get<node::Table>();
    if (!tab) continue;
    if (tab->table.explicit_cells) {
      for (const auto& c : *tab->table.explicit_cells) {
        if (c.start_row != 0) {
          EXPECT_FALSE(c.column_header);
        }
      }
    }
    if (tab->table.spans) {
      // Starts at 1 because the flags of row 0 are free to be set.
      for (std::size_t r = 1; r < tab->table.spans->column_header.size(); ++r) {
        for (auto f : tab->table.spans->column_header[r]) EXPECT_EQ(f, 0);
      }
    }
  }
  // No closing tag: every line to the end belongs to the table.
  EXPECT_EQ(out("table[[1]]\n<table><tr><td>x</td></tr>\ntext[[1]]\nlost"), "p:text[[1]] lost\ntable:x\n");
}

}  // namespace

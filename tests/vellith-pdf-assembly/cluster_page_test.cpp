// Page assembly on the layout-cluster road: clusters and word cells of a made-up page become
// the page's nodes in reading order, with a paragraph cut by the column break joined again.
#include <gtest/gtest.h>

#include <cstdlib>

#include "vellith-pdf/assembly/assemble.h"

namespace as = vellith::pdf::assembly;
namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;
using vellith::DocNode;
using vellith::pdf::TextCell;

namespace {

struct Page {
  pl::PipelinePage page;
  std::vector<pl::LayoutCluster> clusters;
  std::vector<std::optional<pl::TableStructure>> tables;
  std::vector<pl::ClusterEnrichment> enrich;

  Page() {
    page.width = 612;
    page.height = 792;
  }
  // One word cell per word, 5 pt per character, on one line.
  void words(const std::string& text, float left, float top) {
    size_t at = 0;
    float x = left;
    while (at < text.size()) {
      size_t sp = text.find(' ', at);
      std::string w = text.substr(at, sp == std::string::npos ? std::string::npos : sp - at);
      float r = x + 5.0f * static_cast<float>(w.size());
      page.word_cells.push_back({w, x, top, r, top + 8});
      x = r + 3;
      if (sp == std::string::npos) break;
      at = sp + 1;
    }
  }
  void add(std::string label, float l, float t, float r, float b) {
    clusters.push_back({std::move(label), 0.9f, l, t, r, b});
  }
  pl::AssembledPage run() {
    pl::AssembleInput in{&page, 0, clusters, tables, enrich, false, std::nullopt};
    return as::assemble_page(in);
  }
};

const DocNode& inner(const DocNode& n) {
  if (auto* p = n.get<node::Placed>()) return *p->inner;
  return n;
}
std::string kind_and_text(const DocNode& n) {
  const DocNode& k = inner(n);
  if (auto* h = k.get<node::Heading>()) return "heading:" + h->text;
  if (auto* p = k.get<node::Paragraph>()) return "text:" + p->text;
  if (auto* c = k.get<node::Caption>()) return "caption:" + c->text;
  if (auto* l = k.get<node::ListItem>()) return "item:" + l->text;
  if (auto* f = k.get<node::PageHeaderFooter>()) return (f->footer ? "footer:" : "header:") + f->text;
  if (auto* t = k.get<node::LabeledText>()) return t->label + ":" + t->text;
  if (auto* c = k.get<node::Checkbox>()) return std::string(c->checked ? "on:" : "off:") + c->text;
  if (k.get<node::Picture>()) return "picture";
  if (k.get<node::Table>()) return "table";
  if (k.get<node::PageInfo>()) return "page";
  return "other";
}
std::vector<std::string> kinds(const pl::AssembledPage& p) {
  std::vector<std::string> out;
  for (const auto& n : p.nodes) out.push_back(kind_and_text(n));
  return out;
}

TEST(ClusterPage, TwoColumnsInReadingOrderWithTheColumnBreakJoined) {
  Page p;
  // Text-layer order: page number, title, left column, right column, footnote. The footnote
  // stands at the foot of the left column, so it is read with that column.
  p.words("7", 300, 770);
  p.words("A Title", 200, 40);
  p.words("1 Introduction", 50, 100);
  p.words("The left column ends in the", 50, 120);
  p.words("middle of a sentence that", 320, 120);
  p.words("goes on here.", 320, 132);
  p.words("2 Methods", 320, 200);
  p.words("A note_b & <c>.", 50, 700);
  // Clusters in a scrambled order.
  p.add("text", 315, 115, 560, 145);          // right column paragraph
  p.add("section_header", 45, 95, 200, 110);  // 1 Introduction
  p.add("page_footer", 290, 765, 320, 780);   // 7
  p.add("footnote", 45, 695, 300, 710);
  p.add("title", 195, 35, 300, 50);
  p.add("text", 45, 115, 290, 130);  // left column paragraph
  p.add("section_header", 315, 195, 400, 210);
  p.add("page_header", 45, 10, 100, 20);  // no text: no node
  auto out = p.run();
  std::vector<std::string> want = {"page",
                                   "footer:7",
                                   "heading:A Title",
                                   "heading:1 Introduction",
                                   "text:The left column ends in the middle of a sentence that goes on here.",
                                   "footnote:A note\\_b &amp; &lt;c&gt;.",
                                   "heading:2 Methods"};
  EXPECT_EQ(kinds(out), want);
  // Titles and section headers alike are level byte 2 until the heading pass.
  for (const auto& n : out.nodes) {
    if (auto* h = inner(n).get<node::Heading>()) {
      EXPECT_EQ(h->level, 2);
    }
  }
}

TEST(ClusterPage, EmptyPageRotationListsFloatsCheckBoxesAndSoftHyphens) {
  Page empty;
  empty.page.rotation = 90;
  auto e = empty.run();
  ASSERT_EQ(e.nodes.size(), 1u);
  auto* info = e.nodes[0].get<node::PageInfo>();
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->width, 792);
  EXPECT_EQ(info->height, 612);

  Page p;
  p.words("\xE2\x80\xA2 first point", 50, 100);
  p.words("\xE2\x80\xA2 second point", 50, 200);
  p.words("\xE2\x98\x91 agreed", 50, 300);
  p.words("hyphen\xC2\xAD", 50, 400);
  p.add("list_item", 45, 95, 300, 110);
  p.add("picture", 45, 120, 300, 190);
  p.add("list_item", 45, 195, 300, 210);
  p.add("checkbox_selected", 45, 295, 300, 310);
  p.add("text", 45, 395, 300, 410);
  auto out = p.run();
  std::vector<std::string> want = {"page",    "item:first point", "item:second point",
                                   "picture", "on:agreed",        "text:hyphen\xC2\xAD"};
  EXPECT_EQ(kinds(out), want);
}

// A scanned page has no text under its code and formula regions; what the CodeFormula model read
// from the picture still makes their items, and a region nothing was read from makes none.
TEST(ClusterPage, RecognisedCodeAndFormulasStandWithoutPageText) {
  Page p;
  p.add("code", 50, 100, 300, 200);
  p.add("formula", 50, 300, 300, 340);
  p.add("code", 50, 400, 300, 480);
  p.add("formula", 50, 500, 300, 540);
  p.enrich.resize(4);
  p.enrich[0].code = "print(1)\nprint(2)";
  p.enrich[0].code_language = "python";
  p.enrich[1].formula = "x^2 + y^2";
  p.enrich[3].formula = "  ";  // nothing but blanks: nothing read
  auto out = p.run();
  std::vector<const node::CodeBlock*> code;
  std::vector<const node::Formula*> formulas;
  for (const auto& n : out.nodes) {
    if (auto* c = inner(n).get<node::CodeBlock>()) code.push_back(c);
    if (auto* f = inner(n).get<node::Formula>()) formulas.push_back(f);
  }
  ASSERT_EQ(code.size(), 1u);
  EXPECT_EQ(code[0]->text, "print(1)\nprint(2)");
  EXPECT_EQ(code[0]->language, std::optional<std::string>("python"));
  ASSERT_EQ(formulas.size(), 1u);
  EXPECT_EQ(formulas[0]->text, "x^2 + y^2");
  EXPECT_EQ(formulas[0]->orig, "");
}

TEST(ClusterPage, CaptionsGoIntoTheirFloatsAndFootnotesTakeTheirLinks) {
  Page p;
  p.words("Figure 1: A plot of x.", 50, 212);
  p.words("Table 2: Sizes", 50, 312);
  p.words("Python", 50, 404);
  p.words("print(1)", 55, 416);
  p.words("1 See the site.", 50, 700);
  p.add("picture", 45, 100, 300, 200);
  p.add("text", 45, 210, 300, 222);  // read as a caption: it starts like one, under the picture
  p.add("caption", 45, 310, 300, 322);
  p.add("table", 45, 330, 300, 390);
  p.add("text", 45, 402, 100, 412);  // a language label over the code block
  p.add("code", 45, 414, 300, 430);
  p.add("footnote", 45, 695, 300, 710);
  pl::TableStructure t;
  t.rows = 1, t.cols = 2;
  t.cells = {{0, 0, 1, 1, true, false, false, "a", 50, 335, 100, 345},
             {0, 1, 1, 1, true, false, false, "b", 150, 335, 200, 345}};
  p.tables.resize(4);
  p.tables[3] = t;
  p.page.links = {{"https://example.org", {45, 695, 300, 710}}, {"javascript:alert(1)", {45, 100, 300, 200}}};
  auto out = p.run();
  ASSERT_EQ(kinds(out), (std::vector<std::string>{"page", "picture", "table", "other", "footnote:1 See the site."}));
  const auto* pic = inner(out.nodes[1]).get<node::Picture>();
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->caption, std::optional<std::string>("Figure 1: A plot of x."));
  EXPECT_EQ(pic->caption_placement, vellith::CaptionPlacement::Child);
  EXPECT_TRUE(pic->position.has_box());
  const auto* table = inner(out.nodes[2]).get<node::Table>();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->table.caption, std::optional<std::string>("Table 2: Sizes"));
  EXPECT_EQ(table->table.rows, (std::vector<std::vector<std::string>>{{"a", "b"}}));
  ASSERT_TRUE(table->table.spans.has_value());
  const auto* code = inner(out.nodes[3]).get<node::CodeBlock>();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(code->text, "print(1)");
  const auto* note = inner(out.nodes[4]).get<node::LabeledText>();
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->hyperlink, std::optional<std::string>("https://example.org/"));
}

TEST(ClusterPage, QuarterTurnsMoveTheBoxes) {
  Page p;
  p.page.rotation = 90;
  p.words("word", 100, 200);
  p.add("text", 100, 200, 200, 220);
  auto out = p.run();
  ASSERT_EQ(out.nodes.size(), 2u);
  auto* pl = out.nodes[1].get<node::Placed>();
  ASSERT_NE(pl, nullptr);
  // (l, t, r, b) -> (H - b, l, H - t, r) on the 612 x 792 page.
  EXPECT_FLOAT_EQ(pl->l, 792 - 220);
  EXPECT_FLOAT_EQ(pl->t, 100);
  EXPECT_FLOAT_EQ(pl->r, 792 - 200);
  EXPECT_FLOAT_EQ(pl->b, 200);
  std::vector<DocNode> nodes = {node::PageHeaderFooter{"x", vellith::pack_box(0, 0, 612, 79.2, 612, 792), false}};
  as::rotate_node_boxes(nodes, 270, 612, 792);
  as::rotate_node_boxes(nodes, 90, 612, 792);
  EXPECT_EQ(nodes[0].get<node::PageHeaderFooter>()->box, vellith::pack_box(0, 0, 612, 79.2, 612, 792));
}

TEST(ClusterPage, PageLinkListKeepsTheAnchorsNoFootnoteTook) {
  Page p;
  p.words("Read the manual online.", 50, 100);  // "manual" spans 91..121
  p.words("2 https://x.org/doc", 50, 700);
  p.add("text", 45, 95, 300, 110);
  p.add("footnote", 45, 695, 300, 710);
  p.page.links = {{"https://x.org/manual", {90, 98, 122, 110}},
                  {"https://x.org/manual", {90, 98, 122, 110}},
                  {"https://x.org/doc", {45, 695, 300, 710}},
                  {"javascript:x()", {50, 98, 70, 110}}};
  auto out = p.run();
  // The repeat collapses, the footnote's own link leaves the list, the script link never enters.
  ASSERT_EQ(out.links.size(), 1u);
  EXPECT_EQ(out.links[0].text, "manual");
  EXPECT_EQ(out.links[0].uri, "https://x.org/manual");
  const auto* note = inner(out.nodes.back()).get<node::LabeledText>();
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->hyperlink, std::optional<std::string>("https://x.org/doc"));
  // A page without clusters still has its links.
  Page bare;
  bare.words("alone", 50, 100);
  bare.page.links = {{"https://x.org", {45, 95, 100, 110}}};
  auto b = bare.run();
  EXPECT_EQ(b.nodes.size(), 1u);
  ASSERT_EQ(b.links.size(), 1u);
  EXPECT_EQ(b.links[0].text, "alone");
}

TEST(ClusterPage, MergeDebugLinePerCluster) {
  Page p;
  p.words("Some \"quoted\" text", 50, 100);
  p.add("text", 45, 95, 300, 110);
  setenv("VELLITH_DEBUG_MERGES", "1", 1);
  testing::internal::CaptureStderr();
  p.run();
  std::string err = testing::internal::GetCapturedStderr();
  unsetenv("VELLITH_DEBUG_MERGES");
  EXPECT_EQ(err, "MRG  0 text text=true skip=false [45,95,300,110] \"Some \\\"quoted\\\" text\"\n");
}

}  // namespace

// Check boxes from drawn marks and ballot-box characters, and form and key-value regions, on
// hand-made clusters and cells.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/assemble.h"
#include "vellith-pdf/assembly/forms.h"

namespace as = vellith::pdf::assembly;
namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;
using vellith::DocNode;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;
using vellith::pdf::render::CheckboxMark;

namespace {

const char* kOff = "\xE2\x98\x90";    // U+2610
const char* kOn = "\xE2\x98\x91";     // U+2611
const char* kCross = "\xE2\x98\x92";  // U+2612

LayoutCluster cl(std::string label, float l, float t, float r, float b, float conf = 0.9f) {
  return LayoutCluster{std::move(label), conf, l, t, r, b};
}
TextCell cell(std::string text, float l, float t, float r, float b) { return TextCell{std::move(text), l, t, r, b}; }

std::vector<std::string> labels(const std::vector<LayoutCluster>& c) {
  std::vector<std::string> out;
  for (const auto& x : c) out.push_back(x.label);
  return out;
}
using L = std::vector<std::string>;

TEST(Checkboxes, CharactersSplitTextAndListClusters) {
  // Nothing to find: unchanged.
  std::vector<LayoutCluster> plain = {cl("text", 0, 0, 300, 30)};
  std::vector<TextCell> words = {cell("plain", 10, 10, 40, 20)};
  as::detect_page_checkboxes(plain, words, {});
  EXPECT_EQ(labels(plain), L{"text"});
  // A box with a label wrapped onto a second line: one unselected check box over both lines.
  std::vector<LayoutCluster> wrapped = {cl("text", 0, 0, 300, 40)};
  std::vector<TextCell> w = {cell(kOff, 10, 10, 18, 18), cell("I", 22, 10, 26, 18), cell("agree", 30, 10, 60, 18),
                             cell("to", 22, 22, 32, 30)};
  as::detect_page_checkboxes(wrapped, w, {});
  ASSERT_EQ(labels(wrapped), L{"checkbox_unselected"});
  EXPECT_FLOAT_EQ(wrapped[0].bottom, 30);
  // Three list lines: selected, unselected, selected; the first in place, the rest appended.
  std::vector<LayoutCluster> list = {cl("list_item", 0, 0, 300, 40), cl("text", 0, 100, 300, 110)};
  std::vector<TextCell> l = {cell(std::string(kOn) + "a", 10, 0, 30, 8), cell(std::string(kOff) + "b", 10, 12, 30, 20),
                             cell(std::string(kCross) + "c", 10, 24, 30, 32), cell("after", 10, 101, 40, 109)};
  as::detect_page_checkboxes(list, l, {});
  EXPECT_EQ(labels(list), (L{"checkbox_selected", "text", "checkbox_unselected", "checkbox_selected"}));
  // A plain first line stays text; a line with two boxes is mixed and stays with the label.
  std::vector<LayoutCluster> mixed = {cl("text", 0, 0, 300, 40)};
  std::vector<TextCell> m = {cell("Question", 10, 0, 60, 8), cell(kOff, 10, 12, 18, 20), cell("yes", 20, 12, 40, 20),
                             cell(kOff, 50, 24, 58, 32),     cell("no", 60, 24, 70, 32), cell(kOff, 80, 24, 88, 32)};
  as::detect_page_checkboxes(mixed, m, {});
  EXPECT_EQ(labels(mixed), (L{"text", "checkbox_unselected", "text"}));
  EXPECT_FLOAT_EQ(mixed[0].bottom, 8);
}

TEST(Checkboxes, DrawnMarksNearestOnTheLeftNeverAroundAWord) {
  std::vector<TextCell> words = {cell("Yes", 20, 10, 40, 18), cell("12", 102, 10, 108, 18), cell("X", 201, 10, 207, 18),
                                 cell("Label", 220, 10, 250, 18)};
  // Marks left of "Yes" with gaps 3 and 1: the nearer one is taken (its state gives the label).
  std::vector<CheckboxMark> marks = {{9, 10, 17, 18, 0}, {11, 10, 19, 18, 1}};
  std::vector<LayoutCluster> c = {cl("text", 15, 5, 60, 22)};
  as::detect_page_checkboxes(c, words, marks);
  EXPECT_EQ(labels(c), L{"checkbox_selected"});
  EXPECT_FLOAT_EQ(c[0].left, 11);  // the box grows over the mark
  // Gap -1.5 does not fit, -1 does; a 2-wide mark fits up to a gap of 6.
  for (auto [right, fits] :
       std::initializer_list<std::pair<float, bool>>{{21.5f, false}, {21, true}, {14, true}, {13.5f, false}}) {
    std::vector<CheckboxMark> one = {{right - 2, 10, right, 18, 0}};
    std::vector<LayoutCluster> k = {cl("text", 15, 5, 60, 22)};
    as::detect_page_checkboxes(k, words, one);
    EXPECT_EQ(k[0].label, fits ? "checkbox_unselected" : "text") << right;
  }
  // A mark framing the number "12" is a frame, not a box; one holding only "X" is a box.
  std::vector<LayoutCluster> framed = {cl("text", 110, 5, 160, 22)};
  std::vector<TextCell> after12 = {words[1], cell("units", 112, 10, 140, 18)};
  std::vector<CheckboxMark> frame = {{100, 8, 110, 20, 0}};
  as::detect_page_checkboxes(framed, after12, frame);
  EXPECT_EQ(labels(framed), L{"text"});
  std::vector<LayoutCluster> ticked = {cl("text", 215, 5, 260, 22)};
  std::vector<CheckboxMark> tick = {{199, 8, 210, 20, 1}};
  as::detect_page_checkboxes(ticked, words, tick);
  EXPECT_EQ(labels(ticked), L{"checkbox_selected"});
  // A cluster already labelled a check box takes its first line's state, box unchanged.
  std::vector<LayoutCluster> labelled = {cl("checkbox_unselected", 15, 5, 60, 22)};
  as::detect_page_checkboxes(labelled, words, std::vector<CheckboxMark>{{11, 10, 19, 18, 1}});
  EXPECT_EQ(labels(labelled), L{"checkbox_selected"});
  EXPECT_FLOAT_EQ(labelled[0].left, 15);
}

TEST(FormRegions, MembershipSmallestRegionAndInsideFlags) {
  std::vector<LayoutCluster> c = {
      cl("form", 0, 0, 100, 100, 0.5f),  cl("key_value_region", 0, 0, 50, 50, 0.5f),
      cl("text", 10, 10, 30, 30),         // inside both: the smaller one
      cl("text", 60, 0, 80, 100),         // 100% inside the form only
      cl("text", 90, 0, 110, 10),         // half inside: none
      cl("page_footer", 10, 90, 20, 95),  // never a member, but inside
  };
  auto r = as::region_of_clusters(c);
  EXPECT_EQ(r[2], std::optional<size_t>(1));
  EXPECT_EQ(r[3], std::optional<size_t>(0));
  EXPECT_EQ(r[4], std::nullopt);
  EXPECT_EQ(r[5], std::nullopt);
  EXPECT_EQ(r[1], std::nullopt);  // regions never belong to a region
  auto f = as::inside_region_flags(c);
  EXPECT_EQ(f, (std::vector<bool>{false, false, true, true, false, true}));
  // 85% inside: a member; exactly 80%: not.
  std::vector<LayoutCluster> share = {cl("form", 0, 0, 100, 100), cl("text", 85, 0, 185, 1), cl("text", 15, 0, 115, 1)};
  share[1].left = 80, share[1].right = 180;  // 20% inside
  auto s = as::region_of_clusters(share);
  EXPECT_EQ(s[1], std::nullopt);
  EXPECT_EQ(s[2], std::optional<size_t>(0));  // 85%
  std::vector<LayoutCluster> exact = {cl("form", 0, 0, 100, 100), cl("text", 20, 0, 120, 1)};
  EXPECT_EQ(as::region_of_clusters(exact)[1], std::nullopt);
  // Equal areas: the higher confidence, else the earlier region.
  std::vector<LayoutCluster> tie = {cl("form", 0, 0, 100, 100, 0.5f), cl("form", 0, 0, 100, 100, 0.7f),
                                    cl("text", 10, 10, 20, 20)};
  EXPECT_EQ(as::region_of_clusters(tie)[2], std::optional<size_t>(1));
  tie[1].confidence = 0.5f;
  EXPECT_EQ(as::region_of_clusters(tie)[2], std::optional<size_t>(0));
  // An empty region: an empty group at its place.
  std::vector<DocNode> nodes = {node::Paragraph{"a"}};
  as::wrap_region_group(nodes, "key_value_region", 5);
  ASSERT_EQ(nodes.size(), 2u);
  auto* g = nodes[1].get<node::Group>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->label, "key_value_area");
  EXPECT_EQ(g->name, std::optional<std::string>("group"));
  EXPECT_TRUE(g->children.empty());
}

TEST(FormRegions, PageGroupsTheRegionsMembersWithTheirCheckBoxes) {
  pl::PipelinePage page;
  page.width = 612, page.height = 792;
  page.word_cells = {cell("Before", 50, 50, 90, 58),      cell(kOn, 60, 110, 68, 118),
                     cell("Agreed", 72, 110, 110, 118),   cell(kOff, 60, 130, 68, 138),
                     cell("Declined", 72, 130, 120, 138), cell("After", 50, 300, 80, 308)};
  std::vector<LayoutCluster> clusters = {cl("text", 45, 45, 200, 62), cl("form", 40, 100, 300, 150),
                                         cl("text", 55, 105, 200, 122), cl("text", 55, 125, 200, 142),
                                         cl("text", 45, 295, 200, 312)};
  std::vector<std::optional<pl::TableStructure>> tables;
  std::vector<pl::ClusterEnrichment> enrich;
  pl::AssembleInput in{&page, 0, clusters, tables, enrich, false, std::nullopt};
  auto out = as::assemble_page(in);
  ASSERT_EQ(out.nodes.size(), 4u);  // page, "Before", the group, "After"
  auto* g = out.nodes[2].get<node::Group>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->label, "form_area");
  ASSERT_EQ(g->children.size(), 2u);
  auto box = [](const DocNode& n) { return n.get<node::Placed>()->inner->get<node::Checkbox>(); };
  ASSERT_NE(box(g->children[0]), nullptr);
  EXPECT_TRUE(box(g->children[0])->checked);
  EXPECT_EQ(box(g->children[0])->text, "Agreed");
  EXPECT_FALSE(box(g->children[1])->checked);
  EXPECT_EQ(box(g->children[1])->text, "Declined");
}

}  // namespace

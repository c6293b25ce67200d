// Clusters inside a figure: which picture they belong to, and the nodes they become after it.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/assemble.h"
#include "vellith-pdf/assembly/pictures.h"

namespace as = vellith::pdf::assembly;
namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;
using vellith::DocNode;
using vellith::pdf::TextCell;
using vellith::pdf::pipeline::LayoutCluster;

namespace {

LayoutCluster cl(std::string label, float l, float t, float r, float b) {
  return LayoutCluster{std::move(label), 0.9f, l, t, r, b};
}

TEST(PictureMembership, SmallestPictureHoldingMoreThanFourFifths) {
  std::vector<LayoutCluster> c = {
      cl("picture", 0, 0, 200, 200), cl("picture", 0, 0, 100, 100),  // nested: the smaller wins
      cl("text", 10, 10, 20, 20),    cl("text", 150, 10, 250, 11),   // 50% inside: body
      cl("text", 120, 20, 220, 21),  cl("table", 10, 110, 50, 150),  // 80% exactly: body; tables stay
      cl("text", 110, 30, 210, 31),                                  // 90%: the big picture
  };
  auto p = as::picture_of_clusters(c);
  EXPECT_EQ(p[0], std::nullopt);
  EXPECT_EQ(p[1], std::nullopt);  // pictures are never children
  EXPECT_EQ(p[2], std::optional<size_t>(1));
  EXPECT_EQ(p[3], std::nullopt);
  EXPECT_EQ(p[4], std::nullopt);
  EXPECT_EQ(p[5], std::nullopt);
  EXPECT_EQ(p[6], std::optional<size_t>(0));
}

TEST(PictureMembership, ChildNodesByLabelWithTheirBoxes) {
  std::vector<LayoutCluster> kids = {cl("section_header", 300, 10, 400, 20), cl("text", 599.9f, 10, 600, 20),
                                     cl("list_item", -5, 30, 100, 40), cl("text", 10, 50, 20, 60)};
  std::vector<std::string> texts = {"Axis_x", "y", "\xE2\x80\xA2 point", ""};
  auto nodes = as::picture_child_nodes(kids, texts, 3, 600, 800);
  ASSERT_EQ(nodes.size(), 3u);  // the empty text gives none
  auto* h = nodes[0].get<node::Placed>()->inner->get<node::Heading>();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->text, "Axis\\_x");
  EXPECT_EQ(h->level, 2);
  auto* li = nodes[2].get<node::ListItem>();
  ASSERT_NE(li, nullptr);
  EXPECT_EQ(li->text, "point");
  EXPECT_TRUE(li->starts_new_list);
  EXPECT_EQ(li->position.box & 0xFFFF, 0u);  // left -5 clamps to 0
}

TEST(PictureMembership, PageWritesThePictureThenItsChildren) {
  pl::PipelinePage page;
  page.width = 600, page.height = 800;
  page.word_cells = {{"Axis", 60, 150, 80, 158}, {"Body", 50, 300, 80, 308}, {"legend", 100, 110, 130, 118}};
  std::vector<LayoutCluster> clusters = {cl("text", 45, 295, 300, 312), cl("picture", 40, 100, 300, 200),
                                         cl("text", 55, 145, 100, 160), cl("text", 95, 105, 140, 120)};
  std::vector<std::optional<pl::TableStructure>> tables;
  std::vector<pl::ClusterEnrichment> enrich;
  pl::AssembleInput in{&page, 0, clusters, tables, enrich, false, std::nullopt};
  auto out = as::assemble_page(in);
  ASSERT_EQ(out.nodes.size(), 4u);  // page, picture, its children, body text
  ASSERT_NE(out.nodes[1].get<node::Placed>()->inner->get<node::Picture>(), nullptr);
  auto* kids = out.nodes[2].get<node::PictureChildren>();
  ASSERT_NE(kids, nullptr);
  ASSERT_EQ(kids->nodes.size(), 2u);
  // In text-layer order: "Axis" was drawn before "legend".
  EXPECT_EQ(kids->nodes[0].get<node::Placed>()->inner->get<node::Paragraph>()->text, "Axis");
  EXPECT_EQ(kids->nodes[1].get<node::Placed>()->inner->get<node::Paragraph>()->text, "legend");
  EXPECT_EQ(out.nodes[3].get<node::Placed>()->inner->get<node::Paragraph>()->text, "Body");
}

}  // namespace

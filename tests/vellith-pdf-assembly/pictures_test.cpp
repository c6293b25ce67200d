// Clusters inside a figure: which picture they belong to, and the nodes they become after it.
#include <gtest/gtest.h>

#include "vellith-pdf/assembly/assemble.h"
#include "vellith-pdf/assembly/pictures.h"
#include "vellith-pdf/assembly/tables.h"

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

// The width and height a PNG's header gives.
std::pair<uint32_t, uint32_t> png_size(const vellith::PictureImage& img) {
  auto be = [&](size_t at) {
    return uint32_t(img.data[at]) << 24 | uint32_t(img.data[at + 1]) << 16 | uint32_t(img.data[at + 2]) << 8 |
           uint32_t(img.data[at + 3]);
  };
  if (img.data.size() < 24) return {0, 0};
  return {be(16), be(20)};
}

vellith::pdf::render::PageImage gradient(uint32_t w, uint32_t h) {
  vellith::pdf::render::PageImage img;
  img.width = w, img.height = h;
  img.rgb.resize(size_t{w} * h * 3);
  for (size_t i = 0; i < img.rgb.size(); ++i) img.rgb[i] = uint8_t(i * 7);
  return img;
}

TEST(PictureCrops, ScaleRescaleAndEmbeddedImages) {
  pl::PipelinePage page;
  page.width = 200, page.height = 100;
  page.page_image = gradient(200, 100);
  page.render_scale = 1.0f;
  // Rescaled from 1 to 2 pixels a point: 100 x 50 becomes 200 x 100 at 144 dpi.
  auto img = as::crop_picture_image(page, 10, 20, 110, 70, 2.0f);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->mimetype, "image/png");
  EXPECT_EQ(img->width, 200u);
  EXPECT_EQ(img->height, 100u);
  EXPECT_EQ(png_size(*img), std::make_pair(200u, 100u));
  EXPECT_EQ(img->dpi, 144u);
  // The target equal to the render scale: no resize, 72 dpi.
  img = as::crop_picture_image(page, 10, 20, 110, 70, 1.0f);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->width, img->height), std::make_pair(100u, 50u));
  EXPECT_EQ(img->dpi, 72u);
  // A crop running past the image is cut at its edge; one starting beyond it is none.
  img = as::crop_picture_image(page, 150, 60, 260, 140, std::nullopt);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->width, img->height), std::make_pair(50u, 40u));
  EXPECT_FALSE(as::crop_picture_image(page, 201, 10, 250, 20, std::nullopt));
  EXPECT_FALSE(as::crop_picture_image(page, 10, 10, 10, 20, std::nullopt));  // no width
  // Without rescaling the render scale holds: 1.5 pixels a point is 108 dpi.
  page.page_image = gradient(300, 150);
  page.render_scale = 1.5f;
  img = as::crop_picture_image(page, 10, 20, 110, 70, std::nullopt);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->width, img->height), std::make_pair(150u, 75u));
  EXPECT_EQ(img->dpi, 108u);
  // An embedded image that stands for the picture is taken whole, at 72 dpi.
  vellith::pdf::render::EmbeddedPageImage e;
  e.pixels = gradient(40, 30);
  e.box = {10, 20, 110, 70};
  page.embedded_images = {e};
  img = as::crop_picture_image(page, 10, 20, 110, 70, 2.0f);
  ASSERT_TRUE(img);
  EXPECT_EQ(std::make_pair(img->width, img->height), std::make_pair(40u, 30u));
  EXPECT_EQ(img->dpi, 72u);
}

pl::TableCellStructure tcell(uint32_t row, uint32_t col, std::string text, float l, float t, float r, float b) {
  pl::TableCellStructure c;
  c.row = row, c.col = col;
  c.text = std::move(text);
  c.left = l, c.top = t, c.right = r, c.bottom = b;
  return c;
}

TEST(PicturesInTableCells, LookupsByBandAndOverlap) {
  pl::TableStructure t;
  t.rows = 2, t.cols = 2;
  t.cells = {tcell(0, 0, "a", 0, 0, 100, 50), tcell(0, 1, "b", 100, 0, 200, 50), tcell(1, 0, "c", 0, 50, 100, 100),
             tcell(1, 1, "", 100, 50, 200, 100)};
  // Exactly 80% of the box inside a cell counts; 60% and 40% in two cells gives none.
  auto pairs = as::table_cells_holding_box(t, 110, 45, 160, 70, 50 * 25);
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].second, 3u);
  EXPECT_FLOAT_EQ(pairs[0].first, 0.8f);
  EXPECT_TRUE(as::table_cells_holding_box(t, 110, 40, 160, 65, 50 * 25).empty());
  // No row or column given: nothing passes, so the caller falls back to all pairs.
  std::vector<std::pair<float, size_t>> all = {{0.9f, 1}, {0.9f, 3}, {0.85f, 2}};
  EXPECT_TRUE(as::cells_at_row_column(all, t, std::nullopt, size_t{1}).empty());
  EXPECT_EQ(as::cells_at_row_column(all, t, size_t{1}, size_t{1}).size(), 1u);
  // Equal shares: the greater cell index.
  EXPECT_EQ(as::best_cell_by_overlap(all).first, 3u);
  // Bands: medians (mean of the middle two for an even count); ties to the lower band.
  std::map<size_t, std::vector<float>> bands = {{0, {10, 30}}, {1, {50, 40, 70}}};
  EXPECT_EQ(as::nearest_band(bands, 21), std::optional<size_t>(0));
  EXPECT_EQ(as::nearest_band(bands, 35), std::optional<size_t>(0));  // 15 from both
  EXPECT_EQ(as::nearest_band(bands, 48), std::optional<size_t>(1));
  EXPECT_EQ(as::nearest_band({}, 48), std::nullopt);
}

TEST(PicturesInTableCells, PicturesGoIntoTheirCellsAndLeaveTheFlow) {
  pl::PipelinePage page;
  page.width = 600, page.height = 800;
  pl::TableStructure t;
  t.rows = 2, t.cols = 2;
  t.cells = {tcell(0, 0, "Name", 100, 100, 200, 150), tcell(0, 1, "Logo", 200, 100, 300, 150),
             tcell(1, 0, "Acme", 100, 150, 200, 200), tcell(1, 1, "", 200, 150, 300, 200)};
  std::vector<LayoutCluster> clusters = {
      cl("table", 100, 100, 300, 200),
      cl("picture", 210, 160, 290, 190),  // the empty cell
      cl("picture", 205, 105, 245, 145),  // two in the "Logo" cell
      cl("picture", 250, 105, 295, 145),
      cl("picture", 100, 192, 200, 232),  // 20% inside the table's box only: stays in the flow
  };
  std::vector<std::optional<pl::TableStructure>> tables = {t};
  std::vector<pl::ClusterEnrichment> enrich(clusters.size());
  enrich[1].classes = {{"logo", 0.9f}};
  pl::AssembleInput in{&page, 0, clusters, tables, enrich, false, std::nullopt};
  auto out = as::assemble_page(in);
  ASSERT_EQ(out.nodes.size(), 3u);  // page, the table and the picture below it
  const node::Table* table = nullptr;
  size_t pictures = 0;
  for (const auto& n : out.nodes) {
    const auto* p = n.get<node::Placed>();
    if (!p) continue;
    if (p->inner->get<node::Table>()) table = p->inner->get<node::Table>();
    if (p->inner->get<node::Picture>()) ++pictures;
  }
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(pictures, 1u);
  EXPECT_EQ(table->table.rows[0][1], "Logo  <!-- image -->  <!-- image -->");
  EXPECT_EQ(table->table.rows[1][1], "<!-- image -->");
  EXPECT_EQ(table->table.rows[1][0], "Acme");
  ASSERT_TRUE(table->table.rich_cells);
  const auto& rich = *table->table.rich_cells;
  ASSERT_EQ(rich.size(), 2u);
  ASSERT_EQ(rich[0][1].size(), 3u);
  EXPECT_EQ(rich[0][1][0].get<node::Paragraph>()->text, "Logo");
  ASSERT_EQ(rich[1][1].size(), 1u);
  const auto* pic = rich[1][1][0].get<node::Placed>()->inner->get<node::Picture>();
  ASSERT_NE(pic, nullptr);
  EXPECT_EQ(pic->caption_placement, vellith::CaptionPlacement::Body);
  ASSERT_TRUE(pic->classes);
  EXPECT_EQ((*pic->classes)[0].class_name, "logo");
  EXPECT_TRUE(rich[0][0].empty());
}

TEST(PicturesInTableCells, AFourFifthsShareOfTheTableDecides) {
  pl::PipelinePage page;
  page.width = 600, page.height = 800;
  pl::TableStructure t;
  t.rows = 1, t.cols = 1;
  t.cells = {tcell(0, 0, "x", 0, 100, 300, 400)};  // the cell itself holds the whole picture
  for (auto [bottom, attached] : {std::pair{310.0f, true}, std::pair{311.0f, false}}) {
    // A picture 200 wide from 260: 40 / (bottom - 260) of its height lies in the table.
    std::vector<LayoutCluster> clusters = {cl("table", 0, 100, 300, 300), cl("picture", 50, 260, 250, bottom)};
    std::vector<std::optional<pl::TableStructure>> tables = {t};
    std::vector<pl::ClusterEnrichment> enrich(2);
    pl::AssembleInput in{&page, 0, clusters, tables, enrich, false, std::nullopt};
    auto out = as::assemble_page(in);
    EXPECT_EQ(out.nodes.size(), attached ? 2u : 3u) << bottom;
  }
}

}  // namespace

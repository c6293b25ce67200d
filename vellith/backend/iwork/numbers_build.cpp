// The Numbers builder: one page per sheet, the sheet's tables, charts and pictures by position
// (top edge, then left edge), image cells as rich cell content, comments in the notes layer.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "base/utf8.h"
#include "vellith/backend/images.h"
#include "vellith/backend/iwork/model.h"

namespace vellith::iwork {

namespace {

// Turns parsed sheets into two parallel results: an item tree with provenance, and nodes pushed to
// the output document one after another. numbers_build_document measures a sheet from the right
// and bottom edges of its frames, sorts its tables, charts and pictures together by position, and
// hands them to a SheetBuilder. That builder adds items to the tree at once and gathers the
// matching nodes for the sheet's group. Measuring has to come first, because placing a node on the
// grid needs the final width and height. The tree moves into the document only after the last
// sheet.
uint64_t chars(std::string_view s) { return base::utf8::count_code_points(s); }

// A frame's (top, left) ordering; a missing frame is (0, 0), a NaN is never the smaller.
bool before(const std::optional<FrameRect>& a, const std::optional<FrameRect>& b) {
  double ay = a ? a->y : 0, ax = a ? a->x : 0, by = b ? b->y : 0, bx = b ? b->x : 0;
  if (ay < by) return true;
  if (ay == by) return ax < bx;
  return false;
}

// Serves a single sheet. The tree is the caller's and outlives the builder; `nodes` holds only
// this sheet's content until the caller moves it into the sheet's group.
struct SheetBuilder {
  ItemTree& tree;
  NodeIndex group;
  uint64_t page;
  double width, height;
  // A reference, so the numbers in rich cell group names run on from sheet to sheet instead of
  // restarting.
  uint64_t& table_number;
  std::vector<DocNode> nodes;

  // The box holds edges, not sizes: x 10, y 20, width 100, height 50 gives 10, 20, 110, 70.
  // Without a frame the box keeps its default. `span` is a text length in code points, not bytes.
  ProvenanceItem prov(const std::optional<FrameRect>& f, uint64_t span = 0) const {
    ProvenanceItem p;
    p.page_no = page;
    if (f) p.bbox = {f->x, f->y, f->x + f->width, f->y + f->height, CoordOrigin::TopLeft};
    p.charspan_end = span;
    return p;
  }

  void collect(DocNode node, const std::optional<FrameRect>& frame) {
    if (frame)
      nodes.push_back(node::PagePlaced{Box<DocNode>(std::move(node)), grid_location(*frame, width, height)});
    else
      nodes.push_back(std::move(node));
  }

  void table(const NumbersTable& t) {
    std::vector<NodeIndex> captions;
    const bool named = t.name && !t.name->empty();
    // The caption goes into the tree before its table, because the table item needs the caption's
    // index.
    if (named)
      captions.push_back(add_tree_node_with_prov(tree, group, ContentLayer::Body, text_item("caption", *t.name),
                                                 prov(t.frame, chars(*t.name))));
    TableRecord record;
    // Allocates the full declared grid, so positions without a cell stay empty. Both Numbers
    // readers refuse tables above kMaxTableCells, which bounds this allocation.
    record.rows.assign(t.rows, std::vector<std::string>(t.columns));
    std::vector<ExplicitCell> cells;
    for (const auto& c : t.cells) {
      if (c.row >= t.rows || c.column >= t.columns) continue;
      // Keeps the span between 1 and the columns left: in a 5-column table a cell at column 3
      // asking for 4 gets 2, and a span of 0 becomes 1. The check above keeps the subtraction from
      // wrapping, and the clamp keeps the next loop inside the row.
      uint64_t span = std::min(std::max<uint64_t>(1, c.column_span), t.columns - c.column);
      for (uint64_t k = 0; k < span; ++k) record.rows[c.row][c.column + k] = c.text;
      ExplicitCell e;
      e.text = c.text;
      e.start_row = c.row;
      e.start_col = c.column;
      e.col_span = span;
      e.column_header = c.row < t.header_rows;
      // A cell in the corner where header rows and header columns meet counts as a column header
      // only.
      e.row_header = c.row >= t.header_rows && c.column < t.header_columns;
      cells.push_back(std::move(e));
    }
    // A second pass, so no spanning cell's text can overwrite a marker. Only the first column of a
    // spanned image cell gets the marker.
    for (const auto& c : t.cells)
      if (c.image && c.row < t.rows && c.column < t.columns)
        record.rows[c.row][c.column] = c.text.empty() ? "<!-- image -->" : c.text + "  <!-- image -->";
    record.explicit_cells = std::move(cells);

    item::Table item;
    // Copied before rich cells and caption are set: the tree's table later gets links to groups,
    // while the node's record gets the cell nodes themselves.
    item.table = record;
    item.captions = captions;
    NodeIndex table_index = add_tree_node_with_prov(tree, group, ContentLayer::Body, std::move(item), prov(t.frame));

    std::vector<RichCellLink> links;
    std::vector<std::vector<std::vector<DocNode>>> rich;
    for (const auto& c : t.cells) {
      if (!c.image || c.row >= t.rows || c.column >= t.columns) continue;
      // The group hangs below the table, so the table must already be in the tree. Table 2, column
      // 1, row 3 gives "rich_cell_group_2_1_3", column before row.
      NodeIndex g = add_tree_node(
          tree, table_index, ContentLayer::Body,
          item::Group{"unspecified", fmt::format("rich_cell_group_{}_{}_{}", table_number, c.column, c.row)});
      std::vector<DocNode> cell_nodes;
      if (!c.text.empty()) {
        add_tree_node_with_prov(tree, g, ContentLayer::Body, text_item("text", c.text), prov(t.frame, chars(c.text)));
        cell_nodes.push_back(node::Paragraph{escape_text(c.text)});
      }
      std::optional<PictureImage> image;
      if (c.image->data) image = normalize_embedded_image(c.image->path, *c.image->data);
      item::Picture p;
      p.image = image;
      add_tree_node_with_prov(tree, g, ContentLayer::Body, std::move(p), prov(t.frame));
      node::Picture pic;
      pic.image = std::move(image);
      cell_nodes.push_back(std::move(pic));
      links.push_back({c.row, c.column, g});
      if (rich.empty()) rich.assign(t.rows, std::vector<std::vector<DocNode>>(t.columns));
      rich[c.row][c.column] = std::move(cell_nodes);
    }
    if (!links.empty()) {
      // Fetched by index again, since a reference taken before the groups were added need not
      // still be valid.
      std::get<item::Table>(tree.nodes[table_index].item).rich_cells = std::move(links);
      record.rich_cells = std::move(rich);
    }
    if (named) record.caption = escape_text(*t.name);
    collect(node::Table{std::move(record)}, t.frame);
    ++table_number;
  }

  void chart(const IworkChart& c) {
    item::Picture p;
    if (c.title)
      p.captions.push_back(add_tree_node_with_prov(tree, group, ContentLayer::Body, text_item("caption", *c.title),
                                                   prov(c.frame, chars(*c.title))));
    // When no table can be made from the chart, the picture is still emitted with its class name,
    // just without data.
    auto data = chart_to_table(c);
    p.class_name = c.kind;
    p.chart = data;
    add_tree_node_with_prov(tree, group, ContentLayer::Body, std::move(p), prov(c.frame));
    node::ChartPicture n;
    n.class_name = c.kind;
    if (data) n.chart = std::move(*data);
    n.caption = c.title;
    collect(std::move(n), c.frame);
  }

  void picture(const NumbersPicture& pic) {
    std::optional<PictureImage> image;
    if (pic.data) image = normalize_embedded_image(pic.path, *pic.data);
    item::Picture p;
    p.image = image;
    add_tree_node_with_prov(tree, group, ContentLayer::Body, std::move(p), prov(pic.frame));
    node::Picture n;
    n.image = std::move(image);
    collect(std::move(n), pic.frame);
  }
};

}  // namespace

std::string numbers_comment_text(const NumbersComment& c) {
  std::vector<std::string> parts;
  if (!c.author.empty()) parts.push_back("author: " + c.author);
  // With author "Ann", no time and text "Check", the result is "[author: Ann]: Check".
  if (c.time) parts.push_back("time: " + *c.time);
  if (parts.empty()) return c.text;
  return fmt::format("[{}]: {}", fmt::join(parts, ", "), c.text);
}

void numbers_build_document(std::vector<NumbersSheet> workbook, const PageSelection& selection, VellithDocument& doc) {
  ItemTree tree;
  uint64_t table_number = 1;
  bool built_one = false;
  for (size_t s = 0; s < workbook.size(); ++s) {
    const auto& sheet = workbook[s];
    const uint64_t number = s + 1;
    // Skipped sheets still use up their number, so selecting 2 to 3 yields pages 2 and 3.
    if (selection.active && (number < selection.first || number > selection.last)) continue;

    double width = 0, height = 0;
    // Grows the page to cover a frame. Starting from 0, edges at negative positions change
    // nothing, and a NaN edge is ignored.
    auto extend = [&](const std::optional<FrameRect>& f) {
      if (!f) return;
      double r = f->x + f->width, b = f->y + f->height;
      if (!std::isnan(r)) width = std::max(width, r);
      if (!std::isnan(b)) height = std::max(height, b);
    };
    for (const auto& t : sheet.tables) extend(t.frame);
    for (const auto& c : sheet.charts) extend(c.frame);
    for (const auto& p : sheet.pictures) extend(p.frame);
    for (const auto& c : sheet.comments) extend(c.frame);

    // Breaks go between the sheets built: none before the first, none after the last.
    if (built_one) push_node(doc, node::PageBreak{});
    built_one = true;
    push_node(doc, node::PageInfo{number, static_cast<float>(width), static_cast<float>(height)});
    const std::string display = sheet.name.empty() ? fmt::format("Sheet {}", number) : sheet.name;
    NodeIndex group = add_tree_node(tree, std::nullopt, ContentLayer::Body, item::Group{"sheet", display});

    struct Entry {
      const std::optional<FrameRect>* frame;
      int kind;
      size_t index;
    };
    std::vector<Entry> merged;
    for (size_t i = 0; i < sheet.tables.size(); ++i) merged.push_back({&sheet.tables[i].frame, 0, i});
    for (size_t i = 0; i < sheet.charts.size(); ++i) merged.push_back({&sheet.charts[i].frame, 1, i});
    for (size_t i = 0; i < sheet.pictures.size(); ++i) merged.push_back({&sheet.pictures[i].frame, 2, i});
    // Stability matters for equal positions: tables come before charts and charts before pictures,
    // each in the sheet's own order.
    std::stable_sort(merged.begin(), merged.end(),
                     [](const Entry& a, const Entry& b) { return before(*a.frame, *b.frame); });

    SheetBuilder b{tree, group, number, width, height, table_number, {}};
    for (const auto& e : merged) {
      if (e.kind == 0)
        b.table(sheet.tables[e.index]);
      else if (e.kind == 1)
        b.chart(sheet.charts[e.index]);
      else
        b.picture(sheet.pictures[e.index]);
    }
    node::Group g;
    g.label = "sheet";
    g.name = display;
    g.children = std::move(b.nodes);
    push_node(doc, std::move(g));

    for (size_t n = 0; n < sheet.comments.size(); ++n) {
      std::string text = numbers_comment_text(sheet.comments[n]);
      std::string name = fmt::format("comment-{}-{}", sheet.name, n + 1);
      NodeIndex cg = add_tree_node(tree, std::nullopt, ContentLayer::Notes, item::Group{"comment_section", name});
      add_tree_node(tree, cg, ContentLayer::Notes, text_item("text", text));
      push_node(doc, node::Comment{std::move(name), escape_text(text), true, true});
    }
  }
  doc.tree = std::move(tree);
}

}  // namespace vellith::iwork

// The document settings step every conversion ends with: cell lists built from a table's rows
// and marks, and the output switches copied from the options, checked on the step itself and
// through the real converter and document JSON writer.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "base/json.h"
#include "vellith-core/document.h"
#include "vellith-core/json.h"
#include "vellith-pdf/pipeline/backend.h"
#include "vellith-pdf/pipeline/document_settings.h"
#include "vellith/converter.h"
#include "vellith/registered.h"

namespace pl = vellith::pdf::pipeline;
namespace node = vellith::node;
using vellith::ExplicitCell;
using vellith::SpanRecord;
using vellith::TableRecord;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Flags = std::vector<std::vector<std::uint8_t>>;

// text, start row, start column, row span, column span, column header, row header
struct Want {
  std::string text;
  std::uint64_t row, col, rows, cols;
  bool column_header, row_header;
};

std::vector<Want> wants(const std::vector<ExplicitCell>& cells) {
  std::vector<Want> out;
  for (const auto& c : cells)
    out.push_back({c.text, c.start_row, c.start_col, c.row_span, c.col_span, c.column_header, c.row_header});
  return out;
}

bool operator==(const Want& a, const Want& b) {
  return a.text == b.text && a.row == b.row && a.col == b.col && a.rows == b.rows && a.cols == b.cols &&
         a.column_header == b.column_header && a.row_header == b.row_header;
}

void PrintTo(const Want& w, std::ostream* os) {
  *os << "{\"" << w.text << "\" at " << w.row << "," << w.col << " span " << w.rows << "x" << w.cols
      << (w.column_header ? " col-header" : "") << (w.row_header ? " row-header" : "") << "}";
}

struct Case {
  const char* name;
  Rows rows;
  std::optional<SpanRecord> spans;
  std::vector<Want> cells;
};

SpanRecord marks(Flags left, Flags up, Flags column_header = {}, std::vector<std::uint8_t> row_flags = {},
                 Flags row_header = {}) {
  SpanRecord s;
  s.continues_left = std::move(left);
  s.continues_up = std::move(up);
  s.column_header = std::move(column_header);
  s.row_flags = std::move(row_flags);
  s.row_header = std::move(row_header);
  return s;
}

TEST(DocumentSettings, CellsFromRowsAndMarks) {
  const std::vector<Case> cases = {
      {"no marks: one cell per text, the first row heads the columns",
       {{"a", "b"}, {"c", "d"}},
       std::nullopt,
       {{"a", 0, 0, 1, 1, true, false},
        {"b", 0, 1, 1, 1, true, false},
        {"c", 1, 0, 1, 1, false, false},
        {"d", 1, 1, 1, 1, false, false}}},
      {"no marks on ragged rows: only the texts there are become cells",
       {{"a", "b", "c"}, {"d"}},
       std::nullopt,
       {{"a", 0, 0, 1, 1, true, false},
        {"b", 0, 1, 1, 1, true, false},
        {"c", 0, 2, 1, 1, true, false},
        {"d", 1, 0, 1, 1, false, false}}},
      {"a horizontal mark joins the second cell of the first row to the first",
       {{"ab", "ab"}, {"c", "d"}},
       marks({{0, 1}, {0, 0}}, {{0, 0}, {0, 0}}),
       {{"ab", 0, 0, 1, 2, true, false}, {"c", 1, 0, 1, 1, false, false}, {"d", 1, 1, 1, 1, false, false}}},
      {"vertical marks run to the table's end; a row without a mark there ends them",
       {{"x", "y"}, {"x", "z"}, {"x", "w"}, {"v", "u"}},
       marks({}, {{0, 0}, {1, 0}, {1, 0}, {0, 0}}),
       {{"x", 0, 0, 3, 1, true, false},
        {"y", 0, 1, 1, 1, true, false},
        {"z", 1, 1, 1, 1, false, false},
        {"w", 2, 1, 1, 1, false, false},
        {"v", 3, 0, 1, 1, false, false},
        {"u", 3, 1, 1, 1, false, false}}},
      {"a block over two rows and two columns",
       {{"m", "m", "p"}, {"m", "m", "q"}},
       marks({{0, 1, 0}, {0, 1, 0}}, {{0, 0, 0}, {1, 1, 0}}),
       {{"m", 0, 0, 2, 2, true, false}, {"p", 0, 2, 1, 1, true, false}, {"q", 1, 2, 1, 1, false, false}}},
      {"marks shorter than the row stop the span where they end",
       {{"a", "a", "a"}},
       marks({{0, 1}}, {}),
       {{"a", 0, 0, 1, 2, true, false}, {"a", 0, 2, 1, 1, true, false}}},
      {"per-cell column-header marks win over the first row",
       {{"a", "b"}, {"c", "d"}},
       marks({}, {}, {{0, 1}, {1, 0}}),
       {{"a", 0, 0, 1, 1, false, false},
        {"b", 0, 1, 1, 1, true, false},
        {"c", 1, 0, 1, 1, true, false},
        {"d", 1, 1, 1, 1, false, false}}},
      {"per-row header flags head their rows; rows past the list are not headers",
       {{"a"}, {"b"}, {"c"}},
       marks({}, {}, {}, {0, 1}),
       {{"a", 0, 0, 1, 1, false, false}, {"b", 1, 0, 1, 1, true, false}, {"c", 2, 0, 1, 1, false, false}}},
      {"row-header marks are the cells' own",
       {{"h", "1"}, {"k", "2"}},
       marks({}, {}, {}, {}, {{1, 0}, {1}}),
       {{"h", 0, 0, 1, 1, true, true},
        {"1", 0, 1, 1, 1, true, false},
        {"k", 1, 0, 1, 1, false, true},
        {"2", 1, 1, 1, 1, false, false}}},
  };
  for (const auto& c : cases) {
    TableRecord t;
    t.rows = c.rows;
    t.spans = c.spans;
    EXPECT_EQ(wants(pl::table_cells_from_rows(t)), c.cells) << c.name;
  }
}

vellith::VellithDocument document_with_tables() {
  auto doc = vellith::new_document("tables");
  TableRecord plain;
  plain.rows = {{"a", "b", "c"}, {"d"}};
  vellith::push_node(doc, node::Table{plain});
  TableRecord kept = plain;
  kept.explicit_cells = std::vector<ExplicitCell>{{"whole", 0, 0, 2, 3}};
  vellith::push_node(doc, node::Table{kept});
  node::Placed placed;
  placed.inner = vellith::DocNode(node::Table{plain});
  vellith::push_node(doc, std::move(placed));
  node::Group group;
  group.label = "section";
  group.children.push_back(node::Table{plain});
  vellith::push_node(doc, std::move(group));
  return doc;
}

const TableRecord& table_at(const vellith::DocNode& n) {
  if (const auto* t = n.get<node::Table>()) return t->table;
  if (const auto* p = n.get<node::Placed>()) return p->inner->get<node::Table>()->table;
  return n.get<node::Group>()->children[0].get<node::Table>()->table;
}

TEST(DocumentSettings, TopLevelTablesAndOneWrapperGetCellsOthersStay) {
  auto doc = document_with_tables();
  pl::apply_document_settings(vellith::ConvertOptions{}, doc);
  ASSERT_TRUE(table_at(doc.nodes[0]).explicit_cells);
  EXPECT_EQ(table_at(doc.nodes[0]).explicit_cells->size(), 4u);
  // A reader's own cell list is left as it is.
  ASSERT_EQ(table_at(doc.nodes[1]).explicit_cells->size(), 1u);
  EXPECT_EQ((*table_at(doc.nodes[1]).explicit_cells)[0].text, "whole");
  ASSERT_TRUE(table_at(doc.nodes[2]).explicit_cells);
  EXPECT_EQ(table_at(doc.nodes[2]).explicit_cells->size(), 4u);
  // Deeper than one wrapper the rows stay the writer's to read.
  EXPECT_FALSE(table_at(doc.nodes[3]).explicit_cells);
}

TEST(DocumentSettings, OutputSwitchesFollowTheOptions) {
  auto doc = vellith::new_document("switches");
  doc.markdown.include_images = true;
  doc.markdown.text = "reader's";
  vellith::ConvertOptions o;
  pl::apply_document_settings(o, doc);
  // Off switches and a zero metadata value leave what the reader set.
  EXPECT_FALSE(doc.markdown.enabled);
  EXPECT_TRUE(doc.markdown.include_images);
  EXPECT_FALSE(doc.markdown.include_furniture);
  EXPECT_FALSE(doc.include_metadata);
  EXPECT_EQ(doc.markdown.text, "reader's");
  o.reader_switches.markdown = true;
  o.reader_switches.markdown_export_b = true;
  o.reader_switches.metadata_in_json = 1;
  o.markdown_export_text = "caller's";
  pl::apply_document_settings(o, doc);
  EXPECT_TRUE(doc.markdown.enabled);
  EXPECT_TRUE(doc.markdown.include_images);
  EXPECT_TRUE(doc.markdown.include_furniture);
  EXPECT_TRUE(doc.include_metadata);
  EXPECT_EQ(doc.markdown.text, "caller's");
}

// The converter the programs make: the step runs after the passes and the writer shows its cells.
TEST(DocumentSettings, TheConverterWritesTheCellsOfRaggedAndSpannedRows) {
  vellith::ConverterStages stages;
  pl::add_pdf_stages(stages);
  ASSERT_TRUE(static_cast<bool>(stages.apply_document_settings));
  const vellith::Converter converter(std::move(stages));

  vellith::RegisteredBackend b;
  b.extensions = {"tables"};
  b.convert = std::make_shared<const std::function<std::expected<vellith::VellithDocument, vellith::ConvertError>(
      const vellith::ConvertSource&)>>([](const vellith::ConvertSource&) {
    auto doc = vellith::new_document("t");
    TableRecord ragged;
    ragged.rows = {{"a", "b", "c"}, {"d"}};
    vellith::push_node(doc, node::Table{ragged});
    TableRecord spanned;
    spanned.rows = {{"ab", "ab"}, {"c", "d"}};
    spanned.spans = marks({{0, 1}, {0, 0}}, {{0, 0}, {0, 0}}, {}, {0, 1});
    vellith::push_node(doc, node::Table{spanned});
    return std::expected<vellith::VellithDocument, vellith::ConvertError>(std::move(doc));
  });
  vellith::ConvertOptions o;
  o.registered_backends = std::make_shared<std::vector<vellith::RegisteredBackend>>();
  o.registered_backends->push_back(b);
  auto r = vellith::convert_file(converter, vellith::file_bytes("x.tables", "rows", vellith::InputFormat::text), o);
  ASSERT_TRUE(r) << vellith::display(r.error());
  auto json = base::json::parse(vellith::document_to_json(r->document));
  ASSERT_TRUE(json);
  const auto& tables = json->find("tables")->as_array();
  ASSERT_EQ(tables.size(), 2u);

  // The ragged table lists its four texts; the grid still fills the missing places.
  const auto* data = tables[0].find("data");
  const auto& cells = data->find("table_cells")->as_array();
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[3].find("text")->as_string(), "d");
  EXPECT_FALSE(cells[3].find("column_header")->as_bool());
  EXPECT_EQ(data->find("num_cols")->to_u64().value_or(0), 3u);
  const auto& grid = data->find("grid")->as_array();
  ASSERT_EQ(grid.size(), 2u);
  ASSERT_EQ(grid[1].as_array().size(), 3u);
  EXPECT_EQ(grid[1].as_array()[2].find("text")->as_string(), "");

  // The spanned table: one cell over two columns, and the second row's header flag heads it.
  const auto& spanned = tables[1].find("data")->find("table_cells")->as_array();
  ASSERT_EQ(spanned.size(), 3u);
  EXPECT_EQ(spanned[0].find("col_span")->to_u64().value_or(0), 2u);
  EXPECT_FALSE(spanned[0].find("column_header")->as_bool());
  EXPECT_TRUE(spanned[1].find("column_header")->as_bool());
  EXPECT_TRUE(spanned[2].find("column_header")->as_bool());
}

}  // namespace

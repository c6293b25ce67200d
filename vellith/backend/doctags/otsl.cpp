// OTSL tables: one cell tag per grid position and a row break after each row; spans are the
// continuation flags the document model resolves into cells.
#include <algorithm>

#include "base/unicode_space.h"
#include "vellith/backend/doctags/doctags.h"
#include "vellith/backend/escapes.h"

namespace vellith::doctags {

namespace {

bool is_cell_tag(std::string_view n) {
  return n == "fcel" || n == "ecel" || n == "ched" || n == "rhed" || n == "lcel" || n == "ucel" || n == "xcel";
}

}  // namespace

// A cell is closed by whatever comes next, the following cell tag, a row break or the table's end,
// so "<fcel>a<fcel>b<nl>" gives the row a, b. A table that is never closed keeps the rows read so
// far.
void parse_otsl_table(const std::vector<Token>& tokens, std::size_t& pos, std::vector<DocNode>& nodes, Budget& budget) {
  std::vector<std::uint16_t> loc;
  std::optional<std::string_view> open_kind;
  std::string cell_text;
  std::vector<std::string> row_texts;
  std::vector<std::string_view> row_kinds;
  std::vector<std::vector<std::string>> texts;
  std::vector<std::vector<std::string_view>> kinds;
  std::optional<std::string> caption;

  auto finish_cell = [&] {
    if (!open_kind) return;
    row_texts.emplace_back(base::trim_unicode_space(cell_text));
    row_kinds.push_back(*open_kind);
    open_kind.reset();
    cell_text.clear();
  };
  auto finish_row = [&] {
    finish_cell();
    // A row break with no cells before it adds no row.
    if (row_texts.empty()) return;
    texts.push_back(std::move(row_texts));
    kinds.push_back(std::move(row_kinds));
    row_texts.clear();
    row_kinds.clear();
  };

  while (pos < tokens.size()) {
    const Token& t = tokens[pos];
    if (t.kind == Token::Kind::location) {
      // Locations inside an open cell are ignored, so they cannot end up in the table's box.
      if (!open_kind && loc.size() < 4) loc.push_back(t.value);
    } else if (t.kind == Token::Kind::text) {
      if (open_kind) {
        if (!cell_text.empty()) cell_text += ' ';
        cell_text += t.text;
      }
    } else if (t.kind == Token::Kind::open && is_cell_tag(t.name)) {
      finish_cell();
      open_kind = t.name;
    } else if (t.kind == Token::Kind::open && t.name == "nl") {
      finish_row();
    } else if (t.kind == Token::Kind::open && t.name == "caption") {
      // Has to come before the block-tag test, since "caption" is a block tag. The collector has
      // already moved the index, hence the `continue` past the step below.
      ++pos;
      caption = collect_doctags_element_text(tokens, pos, "caption").text;
      continue;
    } else if (t.kind == Token::Kind::close && t.name == "otsl") {
      ++pos;
      break;
    } else if (t.kind == Token::Kind::open && is_doctags_block_tag(t.name)) {
      break;
    }
    ++pos;
  }
  finish_row();
  // The caption goes in front of the table and is kept even when the table has no rows.
  if (caption) nodes.push_back(DocNode(node::Paragraph{escape_html_text(escape_underscores(*caption))}));
  if (texts.empty()) return;

  std::uint64_t rows = texts.size(), cols = 0;
  // Rows may differ in length; the longest one sets the width that is charged.
  for (const auto& r : texts) cols = std::max<std::uint64_t>(cols, r.size());
  auto charged = charge_table_cells(budget.cells, "doctags <otsl> table", rows, cols);
  if (!charged) {
    // Only the first error is kept. The table is dropped here, and parse_doctags turns the error
    // into a failure.
    if (!budget.error) budget.error = std::move(charged.error());
    return;
  }

  SpanRecord spans;
  for (std::size_t r = 0; r < kinds.size(); ++r) {
    bool content = false, all_headers = true;
    std::vector<std::uint8_t> left, up, row_header, column_header;
    for (std::string_view k : kinds[r]) {
      bool is_content = k == "fcel" || k == "ched" || k == "rhed";
      content = content || is_content;
      if (is_content && k != "ched") all_headers = false;
      // "lcel" carries on the cell to its left, "ucel" the one above, and "xcel" both.
      left.push_back(k == "lcel" || k == "xcel");
      up.push_back(k == "ucel" || k == "xcel");
      row_header.push_back(k == "rhed");
      column_header.push_back(k == "ched");
    }
    // A header row has at least one cell with content, and each of those is "ched". Empty and
    // continuation cells do not count either way: ched, lcel, ched is a header row, a row of only
    // "ecel" is not.
    spans.row_flags.push_back(content && all_headers);
    spans.continues_left.push_back(std::move(left));
    spans.continues_up.push_back(std::move(up));
    spans.row_header.push_back(std::move(row_header));
    spans.column_header.push_back(std::move(column_header));
  }
  node::Table table;
  table.table.rows = std::move(texts);
  table.table.spans = std::move(spans);
  // The same layout as `pack` in the main parser, with the first value in the lowest bits.
  if (loc.size() == 4)
    table.table.position = PagePosition{true, std::uint64_t(loc[0]) | (std::uint64_t(loc[1]) << 16) |
                                                  (std::uint64_t(loc[2]) << 32) | (std::uint64_t(loc[3]) << 48)};
  nodes.push_back(DocNode(std::move(table)));
}

}  // namespace vellith::doctags

/*
 * Copies the caller's output switches onto a document, then gives each table it reaches a cell
 * list if the table has none. The walk covers the top-level nodes and one wrapped node below each.
 * Cells are derived from the rows of text and, when present, the span marks kept beside them, so a
 * table that already carries cells passes through unchanged.
 */
#include "vellith-pdf/pipeline/document_settings.h"

#include <cstdint>
#include <type_traits>
#include <variant>

#include "vellith/converter.h"

namespace vellith::pdf::pipeline {

namespace {

using Flags = std::vector<std::vector<std::uint8_t>>;

// The mark grids may be shorter than the rows or ragged; a position outside them reads as
// unmarked.
bool set_at(const Flags& flags, std::size_t r, std::size_t c) {
  return r < flags.size() && c < flags[r].size() && flags[r][c] == 1;
}

void fill_cells(TableRecord& t) {
  // Cells the reader supplied win. An empty list counts as none and is built again from the rows.
  if (t.explicit_cells && !t.explicit_cells->empty()) return;
  t.explicit_cells = table_cells_from_rows(t);
}

}  // namespace

std::vector<ExplicitCell> table_cells_from_rows(const TableRecord& t) {
  std::vector<ExplicitCell> cells;
  const SpanRecord* marks = t.spans ? &*t.spans : nullptr;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    for (std::size_t c = 0; c < row.size(); ++c) {
      ExplicitCell cell;
      cell.text = row[c];
      cell.start_row = r;
      cell.start_col = c;
      if (!marks) {
        cell.column_header = r == 0;
        cells.push_back(std::move(cell));
        continue;
      }
      // A continuing cell lies inside the span of a neighbour, so a cell of its own would cover
      // the same place twice.
      if (set_at(marks->continues_left, r, c) || set_at(marks->continues_up, r, c)) continue;
      // Spans run over the marked cells that follow, to the end of the marks at the latest.
      std::size_t right = c + 1;
      // With the left marks 0 1 1 0, the cell at column 0 stops at right = 3 and gets a column
      // span of 3.
      if (r < marks->continues_left.size())
        while (right < marks->continues_left[r].size() && marks->continues_left[r][right] == 1) ++right;
      std::size_t down = r + 1;
      while (set_at(marks->continues_up, down, c)) ++down;
      cell.col_span = right - c;
      cell.row_span = down - r;
      // The most detailed header source present decides: marks per cell, then flags per row, then
      // the first row.
      if (!marks->column_header.empty())
        cell.column_header = set_at(marks->column_header, r, c);
      else if (!marks->row_flags.empty())
        cell.column_header = r < marks->row_flags.size() && marks->row_flags[r] == 1;
      else
        cell.column_header = r == 0;
      cell.row_header = set_at(marks->row_header, r, c);
      cells.push_back(std::move(cell));
    }
  }
  return cells;
}

void apply_document_settings(const ConvertOptions& options, VellithDocument& document) {
  apply_basic_document_settings(options, document);
  // Only the top-level list and one wrapper deep: nested tables keep the writers' own reading.
  for (DocNode& n : document.nodes) {
    if (auto* t = n.get<node::Table>()) {
      fill_cells(t->table);
      continue;
    }
    std::visit(
        [](auto& k) {
          if constexpr (requires { k.inner; })
            if (DocNode* inner = k.inner.get())
              if (auto* t = inner->template get<node::Table>()) fill_cells(t->table);
        },
        n.kind);
  }
}

}  // namespace vellith::pdf::pipeline

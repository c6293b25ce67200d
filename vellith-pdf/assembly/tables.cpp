#include "vellith-pdf/assembly/tables.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

int32_t total_key(float f) {
  auto i = std::bit_cast<int32_t>(f);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

float effective_top(const TextCell& c) {
  float h = std::fabs(c.bottom - c.top), eh = effective_line_height(c);
  return eh < h ? (c.top + c.bottom) / 2 - eh / 2 : c.top;
}

std::string cell_text(std::string_view text) {
  std::string out(base::trim_unicode_space(text));
  size_t at;
  while ((at = out.find('\x02')) != std::string::npos) out.erase(at, 1);
  while ((at = out.find("\xC2\xAD")) != std::string::npos) out.erase(at, 2);
  return out;
}

std::string plain(const std::string& text) {
  std::string t = keep_typography() ? text : normalize_typography(text);
  return expand_ligatures(t);
}

}  // namespace

float effective_line_height(const TextCell& cell) {
  float h = std::fabs(cell.bottom - cell.top);
  size_t chars = base::utf8::count_code_points(base::trim_unicode_space(cell.text));
  if (chars == 0) chars = 1;
  float cw = 2.5f * std::fabs(cell.right - cell.left) / static_cast<float>(chars);
  float eh = 2 * cw < h ? cw : h;
  return std::fmax(eh, 1.0f);
}

std::vector<std::vector<std::string>> cluster_text_grid(const LayoutCluster& cluster, std::span<const TextCell> cells) {
  auto members = cells_in_cluster(cluster, cells);
  if (members.empty()) return {};
  std::stable_sort(members.begin(), members.end(), [](const TextCell* a, const TextCell* b) {
    return total_key(effective_top(*a)) < total_key(effective_top(*b));
  });
  struct Row {
    float centre;
    std::vector<const TextCell*> cells;
  };
  std::vector<Row> rows;
  for (const TextCell* c : members) {
    float centre = (c->top + c->bottom) / 2;
    if (!rows.empty() && std::fabs(centre - rows.back().centre) < 0.7f * effective_line_height(*c))
      rows.back().cells.push_back(c);
    else
      rows.push_back({centre, {c}});
  }
  std::vector<float> heights, lefts;
  for (const TextCell* c : members) heights.push_back(effective_line_height(*c)), lefts.push_back(c->left);
  auto by_total = [](float a, float b) { return total_key(a) < total_key(b); };
  std::sort(heights.begin(), heights.end(), by_total);
  std::sort(lefts.begin(), lefts.end(), by_total);
  const float g = std::fmax(heights[heights.size() / 2], 4.0f) * 1.5f;
  std::vector<float> starts;
  for (float x : lefts)
    if (starts.empty() || x - starts.back() > g) starts.push_back(x);
  const size_t ncols = std::max<size_t>(starts.size(), 1);
  std::vector<std::vector<std::string>> grid;
  for (auto& row : rows) {
    std::stable_sort(row.cells.begin(), row.cells.end(),
                     [](const TextCell* a, const TextCell* b) { return total_key(a->left) < total_key(b->left); });
    std::vector<std::string> out(ncols);
    for (const TextCell* c : row.cells) {
      size_t col = 0;
      for (size_t k = starts.size(); k-- > 0;)
        if (starts[k] <= c->left + g / 2) {
          col = k;
          break;
        }
      std::string t = cell_text(c->text);
      if (out[col].empty())
        out[col] = std::move(t);
      else
        out[col] += " " + t;
    }
    grid.push_back(std::move(out));
  }
  return grid;
}

SpanRecord table_grid_flags(const TableStructure& t, size_t rows, size_t cols) {
  SpanRecord s;
  auto grid = [&] { return std::vector<std::vector<uint8_t>>(rows, std::vector<uint8_t>(cols, 0)); };
  s.continues_left = grid(), s.continues_up = grid(), s.row_header = grid(), s.column_header = grid();
  for (const auto& c : t.cells) {
    size_t r_end = std::min<size_t>(size_t{c.row} + std::max<uint32_t>(c.row_span, 1), rows);
    size_t k_end = std::min<size_t>(size_t{c.col} + std::max<uint32_t>(c.col_span, 1), cols);
    for (size_t r = c.row; r < r_end; ++r)
      for (size_t k = c.col; k < k_end; ++k) {
        s.continues_left[r][k] = k > c.col;
        s.continues_up[r][k] = r > c.row;
        s.row_header[r][k] = c.row_header;
        s.column_header[r][k] = c.column_header;
      }
  }
  return s;
}

TableRecord table_record(const TableStructure* structure, const LayoutCluster& cluster, std::string_view text,
                         std::span<const TextCell> cells) {
  TableRecord rec;
  bool structure_text = false;
  if (structure)
    for (const auto& c : structure->cells)
      if (base::has_non_space(c.text)) structure_text = true;
  if (structure && (structure_text || !text.empty())) {
    // The grid of the structure: a spanning cell's text stands at its first position.
    rec.rows.assign(structure->rows, std::vector<std::string>(structure->cols));
    std::vector<ExplicitCell> explicit_cells;
    for (const auto& c : structure->cells) {
      std::string t = plain(c.text);
      if (c.row < structure->rows && c.col < structure->cols) rec.rows[c.row][c.col] = escape_markdown_text(t);
      ExplicitCell e;
      e.text = t;
      e.start_row = c.row, e.start_col = c.col;
      e.row_span = std::max<uint32_t>(c.row_span, 1), e.col_span = std::max<uint32_t>(c.col_span, 1);
      e.bbox = CellBox{c.left, c.top, c.right, c.bottom};
      e.column_header = c.column_header, e.row_header = c.row_header;
      explicit_cells.push_back(std::move(e));
    }
    size_t cols = 0;
    for (const auto& r : rec.rows) cols = std::max(cols, r.size());
    rec.spans = table_grid_flags(*structure, rec.rows.size(), cols);
    rec.explicit_cells = std::move(explicit_cells);
  } else if (!structure && !text.empty()) {
    auto grid = cluster_text_grid(cluster, cells);
    bool wide = std::any_of(grid.begin(), grid.end(), [](const auto& r) { return r.size() >= 2; });
    if (!wide) grid.assign(1, std::vector<std::string>{std::string(text)});
    for (auto& r : grid)
      for (auto& c : r) c = escape_markdown_text(c);
    rec.rows = std::move(grid);
  }
  return rec;
}

}  // namespace vellith::pdf::assembly

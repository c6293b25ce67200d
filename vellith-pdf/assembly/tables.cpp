/*
 * Turns table clusters into table records and places pictures inside table cells. table_record
 * prefers a predicted structure and falls back to cluster_text_grid, which works from cell
 * positions alone. Pictures take a separate path: pictures_in_table_cells chooses a cell by
 * overlap and by row and column band, returning indexes into the structure's cells, and
 * attach_cell_pictures writes the result into a record. That last call needs the record's rows
 * already filled and the same structure the indexes came from.
 */
#include "vellith-pdf/assembly/tables.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/unicode_space.h"
#include "base/utf8.h"

namespace vellith::pdf::assembly {

namespace {

// Gives floats a total order as integers, so that sorting stays well defined even with a NaN
// coordinate. Negatives have their lower 31 bits flipped because their bit patterns grow as the
// value falls.
int32_t total_key(float f) {
  auto i = std::bit_cast<int32_t>(f);
  return i < 0 ? static_cast<int32_t>(static_cast<uint32_t>(i) ^ 0x7FFFFFFFu) : i;
}

// For a box taller than its line, takes the top of a line centred in it: a box from 0 to 40 with
// line height 10 gives 20 - 5 = 15. A tall box thus sorts with the cells at its middle.
float effective_top(const TextCell& c) {
  float h = std::fabs(c.bottom - c.top), eh = effective_line_height(c);
  return eh < h ? (c.top + c.bottom) / 2 - eh / 2 : c.top;
}

// Besides trimming, deletes the 0x02 byte and the soft hyphen (U+00AD, two bytes in UTF-8)
// wherever they occur, so words broken by them close up.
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
  // Allows 2.5 times the average character width as line height, used only if the box is more than
  // twice as tall. A box 50 wide and 60 tall with 10 characters gives 12.5; at 20 tall it keeps
  // 20. Blank text counts as one character, which avoids dividing by zero.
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
    // The row keeps the centre of its first cell, so it does not drift as cells join. With a line
    // height of 10, a centre less than 7 away joins.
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
  // The column gap follows the median line height, with a floor of 4: a median of 10 gives 15. A
  // left edge opens a column when it lies more than g past the last column's start, so 50, 60 and
  // 66 give starts 50 and 66.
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
      // Takes the rightmost column that starts no more than half a gap to the right of the cell:
      // with starts 50 and 66 and g 15, a cell at 60 goes to the second, as 66 <= 67.5.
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

std::vector<TextCell> join_words_into_phrases(std::span<const TextCell> words) {
  std::vector<TextCell> out;
  // Each word is compared with the last phrase only, so words have to arrive in reading order.
  for (const auto& w : words) {
    if (!out.empty()) {
      TextCell& p = out.back();
      const float h = std::fmax(std::fmin(p.bottom - p.top, w.bottom - w.top), 1.0f);
      const float gap = w.left - p.right;
      const bool same_line = std::fabs((p.top + p.bottom) / 2 - (w.top + w.bottom) / 2) < 0.5f * h;
      // The limits scale with the smaller height h: at 10, centres less than 5 apart and a gap of
      // 3 join, while a gap of 5 starts a new phrase. An overlap of up to half of h is tolerated.
      if (same_line && gap >= -0.5f * h && gap < 0.4f * h) {
        p.text += " " + std::string(base::trim_unicode_space(w.text));
        p.left = std::fmin(p.left, w.left), p.top = std::fmin(p.top, w.top);
        p.right = std::fmax(p.right, w.right), p.bottom = std::fmax(p.bottom, w.bottom);
        continue;
      }
    }
    TextCell c = w;
    c.text = std::string(base::trim_unicode_space(w.text));
    out.push_back(std::move(c));
  }
  return out;
}

SpanRecord table_grid_flags(const TableStructure& t, size_t rows, size_t cols) {
  SpanRecord s;
  auto grid = [&] { return std::vector<std::vector<uint8_t>>(rows, std::vector<uint8_t>(cols, 0)); };
  s.continues_left = grid(), s.continues_up = grid(), s.row_header = grid(), s.column_header = grid();
  for (const auto& c : t.cells) {
    // A span of 0 counts as 1, and the end is cut at the grid, so a cell reaching past it writes
    // only inside.
    size_t r_end = std::min<size_t>(size_t{c.row} + std::max<uint32_t>(c.row_span, 1), rows);
    size_t k_end = std::min<size_t>(size_t{c.col} + std::max<uint32_t>(c.col_span, 1), cols);
    for (size_t r = c.row; r < r_end; ++r)
      for (size_t k = c.col; k < k_end; ++k) {
        // A cell at column 2 with col_span 2 leaves column 2 unset and marks column 3 as
        // continuing left; the header flags go to both.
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
  // A structure without any text is still used when the cluster has text; with neither, the record
  // stays empty.
  if (structure && (structure_text || !text.empty())) {
    // The grid of the structure: a spanning cell's text stands at its first position.
    rec.rows.assign(structure->rows, std::vector<std::string>(structure->cols));
    std::vector<ExplicitCell> explicit_cells;
    for (const auto& c : structure->cells) {
      std::string t = plain(c.text);
      // A cell starting outside the grid gets no row entry but still goes into explicit_cells.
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
    // Also covers an empty grid, so a cluster with text yields at least one cell.
    if (!wide) grid.assign(1, std::vector<std::string>{std::string(text)});
    for (auto& r : grid)
      for (auto& c : r) c = escape_markdown_text(c);
    rec.rows = std::move(grid);
  }
  return rec;
}

namespace {

bool has_box(const pipeline::TableCellStructure& c) { return c.right > c.left || c.bottom > c.top; }

// Each side is clamped before multiplying, since two negative sides, from boxes apart both ways,
// would give a positive area.
float overlap_area(float l, float t, float r, float b, float L, float T, float R, float B) {
  float w = std::fmin(r, R) - std::fmax(l, L), h = std::fmin(b, B) - std::fmax(t, T);
  return (w > 0 ? w : 0) * (h > 0 ? h : 0);
}

bool has_grid_text(const TableStructure& t) {
  return std::any_of(t.cells.begin(), t.cells.end(), [](const auto& c) { return base::has_non_space(c.text); });
}

}  // namespace

std::vector<std::pair<float, size_t>> table_cells_holding_box(const TableStructure& t, float l, float tp, float r,
                                                              float b, float box_area) {
  std::vector<std::pair<float, size_t>> out;
  for (size_t i = 0; i < t.cells.size(); ++i) {
    const auto& c = t.cells[i];
    if (!has_box(c)) continue;
    float ratio = overlap_area(c.left, c.top, c.right, c.bottom, l, tp, r, b) / box_area;
    if (ratio >= 0.8f) out.push_back({ratio, i});
  }
  return out;
}

std::vector<std::pair<float, size_t>> cells_at_row_column(std::span<const std::pair<float, size_t>> pairs,
                                                          const TableStructure& t, std::optional<size_t> row,
                                                          std::optional<size_t> col) {
  std::vector<std::pair<float, size_t>> out;
  if (!row || !col) return out;
  for (const auto& p : pairs) {
    const auto& c = t.cells[p.second];
    size_t rs = std::max<uint32_t>(c.row_span, 1), cs = std::max<uint32_t>(c.col_span, 1);
    if (c.row <= *row && *row < c.row + rs && c.col <= *col && *col < c.col + cs) out.push_back(p);
  }
  return out;
}

std::optional<size_t> nearest_band(const std::map<size_t, std::vector<float>>& bands, float value) {
  std::optional<size_t> best;
  float best_d = 0;
  for (const auto& [band, centres] : bands) {
    if (centres.empty()) continue;
    std::vector<float> v = centres;
    std::sort(v.begin(), v.end(), [](float a, float b) { return total_key(a) < total_key(b); });
    size_t n = v.size();
    // The median keeps a spanning cell's off-centre value from pulling the band: 10, 12 and 30
    // give 12. An even count takes the mean of the middle two.
    float median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    float d = std::fabs(median - value);
    if (!best || d < best_d) best = band, best_d = d;
  }
  return best;
}

// No pairs give cell 0 with share 0, which reads like a real cell, so the caller must pass at
// least one.
std::pair<size_t, float> best_cell_by_overlap(std::span<const std::pair<float, size_t>> pairs) {
  std::pair<size_t, float> best{0, 0};
  bool any = false;
  for (const auto& [ratio, cell] : pairs) {
    if (!any || total_key(ratio) > total_key(best.second) ||
        (total_key(ratio) == total_key(best.second) && cell > best.first))
      best = {cell, ratio};
    any = true;
  }
  return best;
}

std::vector<CellPictures> pictures_in_table_cells(std::span<const LayoutCluster> clusters,
                                                  std::span<const TableStructure* const> tables,
                                                  std::span<const std::optional<size_t>> caption_of,
                                                  std::vector<bool>& consumed) {
  std::vector<CellPictures> out(clusters.size());
  for (size_t p = 0; p < clusters.size(); ++p) {
    const auto& P = clusters[p];
    // caption_of may be shorter than clusters; positions past its end count as uncaptioned.
    if (P.label != "picture" || (p < caption_of.size() && caption_of[p])) continue;
    float w = P.right - P.left, h = P.bottom - P.top;
    float area = std::fmax((w > 0 ? w : 0) * (h > 0 ? h : 0), 1.0f);
    std::optional<size_t> chosen_table, chosen_cell;
    float chosen_ratio = 0;
    for (size_t k = 0; k < clusters.size(); ++k) {
      const auto& T = clusters[k];
      if (T.label != "table" && T.label != "document_index") continue;
      const TableStructure* st = k < tables.size() ? tables[k] : nullptr;
      if (!st || !has_grid_text(*st)) continue;
      if (!(overlap_area(P.left, P.top, P.right, P.bottom, T.left, T.top, T.right, T.bottom) / area >= 0.8f)) continue;
      auto pairs = table_cells_holding_box(*st, P.left, P.top, P.right, P.bottom, area);
      if (pairs.empty()) continue;
      std::map<size_t, std::vector<float>> rows, cols;
      for (const auto& c : st->cells) {
        if (!has_box(c)) continue;
        // A spanning cell adds its centre to each row it covers, and likewise to each column
        // below.
        for (size_t r = c.row; r < size_t{c.row} + std::max<uint32_t>(c.row_span, 1); ++r)
          rows[r].push_back((c.top + c.bottom) / 2);
        for (size_t q = c.col; q < size_t{c.col} + std::max<uint32_t>(c.col_span, 1); ++q)
          cols[q].push_back((c.left + c.right) / 2);
      }
      auto row = nearest_band(rows, (P.top + P.bottom) / 2), col = nearest_band(cols, (P.left + P.right) / 2);
      auto filtered = cells_at_row_column(pairs, *st, row, col);
      // A holding cell at the picture's row and column wins over a larger overlap elsewhere; if
      // there is none, all the holding cells compete.
      auto [cell, ratio] = best_cell_by_overlap(filtered.empty() ? pairs : filtered);
      if (!chosen_table || ratio > chosen_ratio) chosen_table = k, chosen_cell = cell, chosen_ratio = ratio;
    }
    if (!chosen_table) continue;
    auto& entries = out[*chosen_table];
    // Pictures sharing a cell go into one entry, because attach_cell_pictures overwrites the
    // cell's content for each entry.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == *chosen_cell; });
    if (it == entries.end())
      entries.push_back({*chosen_cell, {p}});
    else
      it->second.push_back(p);
    // Set only for a placed picture; consumed must have an element for every cluster.
    consumed[p] = true;
  }
  return out;
}

void attach_cell_pictures(TableRecord& rec, const TableStructure& t, const CellPictures& entries,
                          const std::function<DocNode(size_t picture)>& picture_node) {
  if (entries.empty()) return;
  const size_t nrows = rec.rows.size();
  size_t ncols = 0;
  for (const auto& r : rec.rows) ncols = std::max(ncols, r.size());
  std::vector<std::vector<std::vector<DocNode>>> rich(nrows, std::vector<std::vector<DocNode>>(ncols));
  for (const auto& [cell, pictures] : entries) {
    if (cell >= t.cells.size()) continue;
    const auto& c = t.cells[cell];
    if (c.row >= nrows || c.col >= ncols) continue;
    std::vector<std::string> texts;
    std::vector<DocNode> nodes;
    // The paragraph node takes this plain text, while the grid takes its escaped form.
    const std::string own = plain(c.text);
    if (base::has_non_space(own)) {
      texts.push_back(escape_markdown_text(own));
      nodes.push_back(node::Paragraph{own});
    }
    for (size_t p : pictures) {
      texts.push_back("<!-- image -->");
      nodes.push_back(picture_node(p));
    }
    std::string joined;
    for (size_t k = 0; k < texts.size(); ++k) joined += (k ? "  " : "") + texts[k];
    size_t r_end = std::min<size_t>(size_t{c.row} + std::max<uint32_t>(c.row_span, 1), nrows);
    for (size_t r = c.row; r < r_end; ++r) {
      size_t k_end = std::min<size_t>(size_t{c.col} + std::max<uint32_t>(c.col_span, 1), rec.rows[r].size());
      for (size_t k = c.col; k < k_end; ++k) rec.rows[r][k] = joined;
    }
    // The nodes go to the first position only, while the joined text above fills the whole span.
    rich[c.row][c.col] = std::move(nodes);
  }
  rec.rich_cells = std::move(rich);
}

}  // namespace vellith::pdf::assembly

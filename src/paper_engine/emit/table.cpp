/*
 * Lays table cells out on a grid and turns the grid into HTML markup plus one plain text line for
 * each emitted row. The cells first fix the table size, which is then capped, and each cell stamps
 * its index on the slots it covers. The row pass reads the grid back to decide which cell to write
 * at which column. Null data or an empty cell list gives an empty result.
 */
#include <algorithm>

#include "paper_engine/emit/emit.h"
#include "paper_engine/text.h"

namespace zelto::paper_engine {

namespace {
constexpr uint64_t kMaxRows = 2000, kMaxCols = 500, kMaxSlots = 100000;
constexpr uint32_t kEmpty = UINT32_MAX;

struct Placement {
  uint32_t cell;
  uint64_t r0, c0, rs, cs;
};

std::string replace_line_feeds(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "<br/>";
    else
      out += c;
  }
  return out;
}
}  // namespace

TableHtml render_table_html(const TableData* data) {
  TableHtml out;
  if (!data || data->table_cells.empty()) return out;
  const auto& cells = data->table_cells;
  uint64_t R = 0, C = 0;
  for (const auto& c : cells) {
    // Widening to 64 bits before adding keeps a huge offset plus span from wrapping. A span of 0
    // counts as 1, so R and C are at least 1 from here on.
    R = std::max<uint64_t>(R, uint64_t(std::max<uint32_t>(c.row_span, 1)) + c.start_row_offset_idx);
    C = std::max<uint64_t>(C, uint64_t(std::max<uint32_t>(c.col_span, 1)) + c.start_col_offset_idx);
  }
  // A declared size can only enlarge the table, for instance to add empty trailing rows; a smaller
  // one is ignored.
  if (data->num_rows && *data->num_rows > R) R = *data->num_rows;
  if (data->num_cols && *data->num_cols > C) C = *data->num_cols;
  R = std::min(R, kMaxRows);
  // The caps bound the grid allocation. With 2000 rows and 500 columns the loop below halves C to
  // 250, 125, 62 and then 31, where 62000 slots fit.
  C = std::min(C, kMaxCols);
  while (R * C > kMaxSlots) C /= 2;

  std::vector<uint32_t> grid(R * C, kEmpty);
  std::vector<Placement> placements;
  placements.reserve(cells.size());
  for (uint32_t i = 0; i < cells.size(); ++i) {
    const auto& c = cells[i];
    uint64_t rs = std::min<uint64_t>(R, std::max<uint32_t>(c.row_span, 1));
    // Since rs is at most R, the subtraction can't underflow. An offset past the cap is pulled
    // back: with R = 2000, offset 2500 and span 1 land on row 1999.
    uint64_t r0 = std::min<uint64_t>(R - rs, c.start_row_offset_idx);
    uint64_t cs = std::min<uint64_t>(C, std::max<uint32_t>(c.col_span, 1));
    uint64_t c0 = std::min<uint64_t>(C - cs, c.start_col_offset_idx);
    for (uint64_t r = r0; r < r0 + rs; ++r)
      for (uint64_t col = c0; col < c0 + cs; ++col) grid[r * C + col] = i;
    // One push per cell keeps placements[i] in step with cells[i], which lets a grid value index
    // both. Where cells overlap, the later one owns the slot.
    placements.push_back({i, r0, c0, rs, cs});
  }

  bool body = false;
  std::string& m = out.markup;
  for (uint64_t j = 0; j < R; ++j) {
    size_t visible = 0, headers = 0;
    for (const auto& p : placements) {
      if (p.r0 != j || grid[j * C + p.c0] != p.cell) continue;
      ++visible;
      if (cells[p.cell].column_header.value_or(false)) ++headers;
    }
    if (visible == 0) continue;
    // Half is enough: 1 header of 2 cells passes, 1 of 3 doesn't. Once a body row has been
    // written, no later row can be a header.
    bool header_row = !body && 2 * headers >= visible;
    if (!body && !header_row) {
      m += "<tbody class=\"ltx_tbody\">\n";
      body = true;
    }
    if (header_row) m += "<thead class=\"ltx_thead\">\n";
    m += "<tr class=\"ltx_tr\">";
    const char* tag = header_row ? "th" : "td";
    std::vector<std::string> texts;
    uint64_t col = 0;
    while (col < C) {
      uint32_t owner = grid[j * C + col];
      if (owner == kEmpty) {
        m += "<td class=\"ltx_td ltx_align_left\"></td>";
        ++col;
        continue;
      }
      const Placement& p = placements[owner];
      // The slot belongs to a cell that starts elsewhere, such as one spanning down from an
      // earlier row, so nothing is written for it here.
      if (p.r0 != j || p.c0 != col) {
        ++col;
        continue;
      }
      std::string spans;
      if (p.rs > 1) spans += " rowspan=\"" + std::to_string(p.rs) + "\"";
      if (p.cs > 1) spans += " colspan=\"" + std::to_string(p.cs) + "\"";
      std::string text = trim(cells[owner].text);
      m += "<";
      m += tag;
      // Escaping runs before line feeds are replaced; the other order would escape the inserted
      // break tags too.
      m += " class=\"ltx_td ltx_align_left\"" + spans + ">" + replace_line_feeds(html_escape(text)) + "</" + tag + ">";
      if (!text.empty()) texts.push_back(text);
      col = p.c0 + p.cs;
    }
    m += "</tr>\n";
    if (header_row) m += "</thead>\n";
    std::string row;
    for (size_t k = 0; k < texts.size(); ++k) {
      if (k) row += " | ";
      row += texts[k];
    }
    out.row_texts.push_back(std::move(row));
  }
  if (body) m += "</tbody>\n";
  return out;
}

}  // namespace zelto::paper_engine

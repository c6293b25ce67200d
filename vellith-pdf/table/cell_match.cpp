#include "vellith-pdf/table/cell_match.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <string_view>

#include "vellith/env.h"

namespace vellith::pdf::table {

namespace {

constexpr double kCandidateInside = 0.8;

std::string_view trimmed(const std::string& s) { return vellith::trim_unicode_space(s); }

// The texts in ascending id order joined by single spaces; "@ " closes up to "@".
std::string join_cell_text(const std::vector<uint64_t>& ids, const std::vector<TextCell>& cells) {
  std::string joined;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) joined += ' ';
    joined += trimmed(cells[ids[i]].text);
  }
  std::string out;
  out.reserve(joined.size());
  for (size_t i = 0; i < joined.size(); ++i) {
    out += joined[i];
    if (joined[i] == '@' && i + 1 < joined.size() && joined[i + 1] == ' ') ++i;
  }
  return out;
}

void set_flags(MatchedCell& cell, uint64_t tag) {
  cell.column_header = tag == otsl::kChed;
  cell.row_header = tag == otsl::kRhed;
  cell.row_section = tag == otsl::kSrow;
}

void fill_grid(MatchedTable& t, uint64_t row, uint64_t row_span, uint64_t col, uint64_t col_span,
               const std::string& text) {
  for (uint64_t r = row; r < row + row_span && r < t.rows; ++r)
    for (uint64_t c = col; c < col + col_span && c < t.columns; ++c) t.grid[r][c] = text;
}

std::optional<MatchedTable> simple_match(const TableStructure& structure, const TableBox& box,
                                         const std::vector<TextCell>& text_cells) {
  const float w = box[2] - box[0], h = box[3] - box[1];
  std::vector<std::array<float, 4>> boxes;
  boxes.reserve(structure.size());
  for (const auto& c : structure) {
    float cx = c.box[0], cy = c.box[1], cw = c.box[2], ch = c.box[3];
    boxes.push_back({(cx - cw / 2) * w + box[0], (cy - ch / 2) * h + box[1], (cx + cw / 2) * w + box[0],
                     (cy + ch / 2) * h + box[1]});
  }
  std::vector<std::vector<uint64_t>> assigned(structure.size());
  for (size_t t = 0; t < text_cells.size(); ++t) {
    const TextCell& tc = text_cells[t];
    float area = std::max((tc.right - tc.left) * (tc.bottom - tc.top), 1.0f);
    std::optional<size_t> best;
    float best_score = 0;
    for (size_t i = 0; i < boxes.size(); ++i) {
      float iw = std::min(tc.right, boxes[i][2]) - std::max(tc.left, boxes[i][0]);
      float ih = std::min(tc.bottom, boxes[i][3]) - std::max(tc.top, boxes[i][1]);
      if (iw <= 0 || ih <= 0) continue;
      float score = iw * ih / area;
      if (score > best_score) best_score = score, best = i;
    }
    if (best) assigned[*best].push_back(t);
  }
  uint64_t rows = 0, columns = 0;
  for (const auto& c : structure) {
    rows = std::max(rows, c.row + c.rowspan);
    columns = std::max(columns, c.column + c.colspan);
  }
  if (structure.empty() || rows == 0 || columns == 0) return std::nullopt;
  MatchedTable t;
  t.rows = rows;
  t.columns = columns;
  t.grid.assign(rows, std::vector<std::string>(columns));
  for (size_t i = 0; i < structure.size(); ++i) {
    const auto& c = structure[i];
    MatchedCell m;
    m.text = join_cell_text(assigned[i], text_cells);
    m.start_row = c.row;
    m.start_column = c.column;
    m.row_span = std::max<uint64_t>(c.rowspan, 1);
    m.column_span = std::max<uint64_t>(c.colspan, 1);
    m.left = boxes[i][0], m.top = boxes[i][1], m.right = boxes[i][2], m.bottom = boxes[i][3];
    set_flags(m, c.tag);
    fill_grid(t, c.row, c.rowspan, c.column, c.colspan, m.text);
    t.cells.push_back(std::move(m));
  }
  return t;
}

void append_number(std::string& out, double v) {
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void append_dump_text(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          static const char* hex = "0123456789abcdef";
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

void append_box(std::string& out, const Bbox& b) {
  out += '[';
  for (int i = 0; i < 4; ++i) {
    if (i) out += ',';
    append_number(out, b[i]);
  }
  out += ']';
}

void write_dump(const std::string& dir, const std::vector<GridCell>& cells, const std::vector<PdfCell>& pdf) {
  std::string line = match_dump_line(cells, pdf);
  line += '\n';
  std::string path = dir + "/tf_match_dump.jsonl";
  if (FILE* f = std::fopen(path.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
  }
}

struct Merged {
  std::vector<uint64_t> text_ids;
  uint64_t row = 0, column = 0, row_span = 1, column_span = 1;
  float left = 0, top = 0, right = 0, bottom = 0;
  uint64_t tag = otsl::kFcel;
};

std::optional<MatchedTable> grid_match(const TableStructure& structure, const TableBox& box,
                                       const std::vector<TextCell>& text_cells, std::vector<PdfCell> pdf) {
  const double l = std::nearbyint(box[0]), t = std::nearbyint(box[1]), r = std::nearbyint(box[2]),
               b = std::nearbyint(box[3]);
  const double x0 = 2 * l, y0 = 2 * t, w = 2 * r - 2 * l, h = 2 * b - 2 * t;
  std::vector<GridCell> cells;
  cells.reserve(structure.size());
  for (size_t i = 0; i < structure.size(); ++i) {
    const auto& c = structure[i];
    double cx = c.box[0], cy = c.box[1], hw = static_cast<double>(c.box[2]) / 2, hh = static_cast<double>(c.box[3]) / 2;
    GridCell g;
    g.bbox = {(cx - hw) * w + x0, (cy - hh) * h + y0, (cx + hw) * w + x0, (cy + hh) * h + y0};
    g.cell_id = i;
    g.row_id = c.row;
    g.column_id = c.column;
    g.cell_class = static_cast<int64_t>(c.cell_class);
    g.colspan_val = c.colspan < 2 ? 0 : c.colspan;
    g.rowspan_val = c.rowspan < 2 ? 0 : c.rowspan;
    cells.push_back(g);
  }
  for (PdfCell& p : pdf)
    for (double& v : p.bbox) v *= 2;
  if (auto dir = vellith::env_string("VELLITH_TF_MATCH_DUMP")) write_dump(*dir, cells, pdf);

  auto [grid_cells, matches] = match_cells_to_grid(std::move(cells), pdf);

  std::vector<Merged> merged;
  std::map<std::pair<uint64_t, uint64_t>, size_t> by_slot;
  for (const auto& [pid, list] : matches) {
    if (list.empty()) continue;
    uint64_t id = list.front().cell_id;
    auto g = std::find_if(grid_cells.begin(), grid_cells.end(), [&](const GridCell& c) { return c.cell_id == id; });
    if (g == grid_cells.end()) continue;
    auto key = std::pair{g->row_id, g->column_id};
    auto it = by_slot.find(key);
    if (it != by_slot.end()) {
      merged[it->second].text_ids.push_back(pid);
      continue;
    }
    Merged m;
    m.text_ids.push_back(pid);
    m.row = g->row_id;
    m.column = g->column_id;
    m.row_span = std::max<uint64_t>(g->rowspan_val, 1);
    m.column_span = std::max<uint64_t>(g->colspan_val, 1);
    m.left = static_cast<float>(g->bbox[0] / 2), m.top = static_cast<float>(g->bbox[1] / 2);
    m.right = static_cast<float>(g->bbox[2] / 2), m.bottom = static_cast<float>(g->bbox[3] / 2);
    m.tag = id < structure.size() ? structure[id].tag : otsl::kFcel;
    by_slot.emplace(key, merged.size());
    merged.push_back(std::move(m));
  }
  if (merged.empty()) return std::nullopt;

  // Dense rows and columns: the distinct starts, in order.
  std::vector<uint64_t> col_starts, row_starts;
  for (const Merged& m : merged) col_starts.push_back(m.column), row_starts.push_back(m.row);
  for (auto* v : {&col_starts, &row_starts}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
  }
  auto rank = [](const std::vector<uint64_t>& starts, uint64_t v) {
    return static_cast<uint64_t>(std::lower_bound(starts.begin(), starts.end(), v) - starts.begin());
  };
  uint64_t rows = 0, columns = 0;
  for (Merged& m : merged) {
    uint64_t nc = rank(col_starts, m.column), nr = rank(row_starts, m.row);
    uint64_t ncs = rank(col_starts, m.column + m.column_span) - nc, nrs = rank(row_starts, m.row + m.row_span) - nr;
    m.column = nc, m.column_span = ncs, m.row = nr, m.row_span = nrs;
    columns = std::max(columns, nc + ncs);
    rows = std::max(rows, nr + nrs);
  }
  if (rows == 0 || columns == 0) return std::nullopt;
  MatchedTable out;
  out.rows = rows;
  out.columns = columns;
  out.grid.assign(rows, std::vector<std::string>(columns));
  for (const Merged& m : merged) {
    MatchedCell c;
    c.text = join_cell_text(m.text_ids, text_cells);
    c.start_row = m.row;
    c.start_column = m.column;
    c.row_span = m.row_span;
    c.column_span = m.column_span;
    c.left = m.left, c.top = m.top, c.right = m.right, c.bottom = m.bottom;
    set_flags(c, m.tag);
    fill_grid(out, m.row, m.row_span, m.column, m.column_span, c.text);
    out.cells.push_back(std::move(c));
  }
  return out;
}

}  // namespace

std::string match_dump_line(const std::vector<GridCell>& cells, const std::vector<PdfCell>& pdf) {
  std::vector<const GridCell*> order;
  for (const GridCell& c : cells) order.push_back(&c);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->cell_id < b->cell_id; });
  std::string out = "{\"table_cells\":[";
  for (size_t i = 0; i < order.size(); ++i) {
    const GridCell& c = *order[i];
    if (i) out += ',';
    out += "{\"bbox\":";
    append_box(out, c.bbox);
    out += ",\"cell_id\":" + std::to_string(c.cell_id) + ",\"row_id\":" + std::to_string(c.row_id) +
           ",\"column_id\":" + std::to_string(c.column_id) + ",\"cell_class\":" + std::to_string(c.cell_class) +
           ",\"colspan_val\":" + std::to_string(c.colspan_val) + ",\"rowspan_val\":" + std::to_string(c.rowspan_val) +
           "}";
  }
  out += "],\"pdf_cells\":[";
  for (size_t i = 0; i < pdf.size(); ++i) {
    if (i) out += ',';
    out += "{\"id\":" + std::to_string(pdf[i].id) + ",\"bbox\":";
    append_box(out, pdf[i].bbox);
    out += ",\"text\":";
    append_dump_text(out, pdf[i].text);
    out += '}';
  }
  out += "]}";
  return out;
}

std::optional<MatchedTable> match_table_cells(const TableStructure& structure, const TableBox& box,
                                              const std::vector<TextCell>& text_cells) {
  std::vector<PdfCell> candidates;
  for (size_t i = 0; i < text_cells.size(); ++i) {
    const TextCell& c = text_cells[i];
    std::string_view text = trimmed(c.text);
    if (text.empty()) continue;
    double area = (static_cast<double>(c.right) - c.left) * (static_cast<double>(c.bottom) - c.top);
    if (!(area > 0)) continue;
    double iw = std::min<double>(c.right, box[2]) - std::max<double>(c.left, box[0]);
    double ih = std::min<double>(c.bottom, box[3]) - std::max<double>(c.top, box[1]);
    double inside = (iw > 0 && ih > 0) ? iw * ih : 0;
    if (!(inside / area > kCandidateInside)) continue;
    candidates.push_back(PdfCell{std::string(text), i, {c.left, c.top, c.right, c.bottom}});
  }
  if (candidates.empty() || vellith::env_flag("VELLITH_TF_SIMPLE_MATCH"))
    return simple_match(structure, box, text_cells);
  return grid_match(structure, box, text_cells, std::move(candidates));
}

}  // namespace vellith::pdf::table

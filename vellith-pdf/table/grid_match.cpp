/*
 * Matches predicted table cells to the page's text cells by overlap, repairs the grid with what
 * that shows, and gives each text cell at most one grid cell. match_cells_to_grid drives it all:
 * overlap_matches runs on the input boxes and again after columns are realigned, duplicate columns
 * are dropped, boxes are fitted to their text, and place_orphan_cell takes in text that matched
 * nothing. The order matters, since bands and centres are taken from the grid before any orphan
 * changes it.
 */
#include "vellith-pdf/table/grid_match.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "vellith/env.h"

namespace vellith::pdf::table {

namespace {

enum class Align { Left, Middle, Right };

double left(const Bbox& b) { return b[0]; }
double top(const Bbox& b) { return b[1]; }
double right(const Bbox& b) { return b[2]; }
double bottom(const Bbox& b) { return b[3]; }

int64_t total_order_key(double v) {
  auto i = std::bit_cast<int64_t>(v);
  return i ^ static_cast<int64_t>(static_cast<uint64_t>(i >> 63) >> 1);
}

// Nearest integer, halves to even, saturating; NaN gives 0.
int64_t round_even_i64(double v) {
  if (std::isnan(v)) return 0;
  double r = std::nearbyint(v);
  // The literal rounds up to 2^63 as a double, the first value the cast could not hold, so the
  // test must include equality.
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

// Cells of class 0 and 1 count as bad in the column repair and take no part in medians or bands.
bool shapes_layout(const GridCell& c) { return c.cell_class >= 2; }

Bbox union_box(const Bbox& a, const Bbox& b) {
  return {std::min(a[0], b[0]), std::min(a[1], b[1]), std::max(a[2], b[2]), std::max(a[3], b[3])};
}

struct Band {
  double lo = -1, hi = -1;
  bool has_cells = false;
};

struct BandEntry {
  uint64_t index = 0;  // row or column
  int64_t d = 0;
  Bbox bbox{};
};

}  // namespace

// The score is the share of the text box that the grid cell covers: a 10 x 10 text box covered
// over 4 of its width and its full height scores 0.4. Text of no area scores 0 and gets no entry.
CellMatches overlap_matches(const std::vector<GridCell>& cells, const std::vector<PdfCell>& pdf) {
  CellMatches out;
  for (const GridCell& cell : cells) {
    const Bbox& c = cell.bbox;
    for (const PdfCell& p : pdf) {
      const Bbox& b = p.bbox;
      // A text box that starts beyond the cell's bottom edge passes this test, but its overlap
      // height is negative, so the score check drops it.
      if (left(b) > right(c) || left(c) > right(b) || top(c) > bottom(b)) continue;
      double area = (right(b) - left(b)) * (bottom(b) - top(b));
      double score = 0;
      if (area > 0)
        score = (std::min(right(c), right(b)) - std::max(left(c), left(b))) *
                (std::min(bottom(c), bottom(b)) - std::max(top(c), top(b))) / area;
      if (!(score > 0)) continue;
      auto& list = out[p.id];
      // Repaired cells can occur several times with the same id and box, so an equal pair is added
      // just once.
      bool seen = std::any_of(list.begin(), list.end(),
                              [&](const CellMatch& m) { return m.cell_id == cell.cell_id && m.score == score; });
      if (!seen) list.push_back({cell.cell_id, score});
    }
  }
  return out;
}

// A cell already at this row and column grows to take the text in; otherwise a new one gets the
// next free id. The caller must keep the returned maximum, or two new cells would share an id.
uint64_t place_orphan_cell(std::vector<GridCell>& cells, CellMatches& matches, uint64_t max_cell_id, uint64_t pdf_id,
                           uint64_t row, uint64_t column, double score, const Bbox& box) {
  uint64_t id = 0;
  auto it = std::find_if(cells.begin(), cells.end(),
                         [&](const GridCell& c) { return c.row_id == row && c.column_id == column; });
  if (it != cells.end()) {
    it->bbox = union_box(it->bbox, box);
    id = it->cell_id;
  } else {
    id = ++max_cell_id;
    GridCell c;
    c.bbox = box;
    c.cell_id = id;
    c.row_id = row;
    c.column_id = column;
    c.cell_class = 2;
    cells.push_back(c);
  }
  matches[pdf_id] = {CellMatch{id, score}};
  return max_cell_id;
}

std::pair<std::vector<GridCell>, CellMatches> match_cells_to_grid(std::vector<GridCell> input,
                                                                  const std::vector<PdfCell>& pdf) {
  // 1. Grid size; a single column or row still counts two.
  uint64_t max_row = 0, max_col = 0, max_cell_id = 0;
  for (const GridCell& c : input) {
    max_row = std::max(max_row, c.row_id);
    max_col = std::max(max_col, c.column_id);
    max_cell_id = std::max(max_cell_id, c.cell_id);
  }
  const uint64_t rows = std::max<uint64_t>(1, max_row) + 1;
  const uint64_t columns = std::max<uint64_t>(1, max_col) + 1;

  // 2. Initial matches.
  const CellMatches m0 = overlap_matches(input, pdf);
  std::unordered_map<uint64_t, size_t> m0_count;
  for (const auto& [id, list] : m0)
    for (const CellMatch& m : list) ++m0_count[m.cell_id];

  // 3. Column repair: bad cells move onto the column's median edge.
  std::vector<std::vector<size_t>> by_column(columns);
  for (size_t i = 0; i < input.size(); ++i) by_column[input[i].column_id].push_back(i);
  std::vector<GridCell> repaired;
  repaired.reserve(input.size());
  for (uint64_t col = 0; col < columns; ++col) {
    std::vector<const GridCell*> good, bad;
    for (size_t i : by_column[col]) {
      const GridCell& c = input[i];
      // A cell enters `good` once for each text cell it matched, so one with three matches weighs
      // three times in the median and is also copied three times into `repaired`.
      size_t n = shapes_layout(c) ? (m0_count.count(c.cell_id) ? m0_count[c.cell_id] : 0) : 0;
      if (n == 0) bad.push_back(&c);
      for (size_t k = 0; k < n; ++k) good.push_back(&c);
    }
    Align align = Align::Left;
    if (!good.empty()) {
      double min_l = INFINITY, max_l = -INFINITY, min_m = INFINITY, max_m = -INFINITY, min_r = INFINITY,
             max_r = -INFINITY;
      for (const GridCell* g : good) {
        double l = left(g->bbox), r = right(g->bbox), m = (l + r) * 0.5;
        min_l = std::min(min_l, l), max_l = std::max(max_l, l);
        min_m = std::min(min_m, m), max_m = std::max(max_m, m);
        min_r = std::min(min_r, r), max_r = std::max(max_r, r);
      }
      double dl = max_l - min_l, dm = max_m - min_m, dr = max_r - min_r;
      // The edge that varies least among the good cells wins, and ties go to the left, then the
      // middle. Spreads of 5 for left, 3 for middle and 4 for right pick the middle: 3 is not
      // above 4, and 5 is above 3.
      if (std::min(dl, dm) > dr)
        align = Align::Right;
      else if (dl > dm)
        align = Align::Middle;
    }
    std::vector<double> edges;
    for (const GridCell* g : good) {
      // The edges of a spanning cell can reach beyond one column or row, so they are kept out of
      // the median.
      if (g->colspan_val != 0 || g->rowspan_val != 0 || !shapes_layout(*g)) continue;
      double l = left(g->bbox), r = right(g->bbox);
      edges.push_back(align == Align::Left ? l : align == Align::Right ? r : (l + r) * 0.5);
    }
    std::sort(edges.begin(), edges.end(), [](double a, double b) { return total_order_key(a) < total_order_key(b); });
    double median = 0;
    if (!edges.empty()) {
      size_t n = edges.size();
      median = n % 2 ? edges[n / 2] : (edges[n / 2 - 1] + edges[n / 2]) / 2;
    }
    for (const GridCell* g : good) repaired.push_back(*g);
    for (const GridCell* b : bad) {
      GridCell c = *b;
      double w = right(c.bbox) - left(c.bbox);
      // The width is kept and only the x position moves. For a median of 100 and a width of 40 the
      // box becomes 100 to 140, 80 to 120 or 60 to 100 for left, middle and right.
      if (align == Align::Left)
        c.bbox[0] = median, c.bbox[2] = median + w;
      else if (align == Align::Middle)
        c.bbox[0] = median - w * 0.5, c.bbox[2] = c.bbox[0] + w;
      else
        c.bbox[0] = median - w, c.bbox[2] = median;
      repaired.push_back(c);
    }
  }

  // 4. Matches against the repaired boxes.
  std::stable_sort(repaired.begin(), repaired.end(),
                   [](const GridCell& a, const GridCell& b) { return a.cell_id < b.cell_id; });
  // Because the cells now come in id order, each match list does too, which makes the lowest id
  // win a tie in step 7.
  CellMatches m1 = overlap_matches(repaired, pdf);

  // 5. A column that mostly holds the text of the column before it is a duplicate.
  std::vector<std::set<uint64_t>> column_ids(columns);
  for (const GridCell& c : repaired) column_ids[c.column_id].insert(c.cell_id);
  std::vector<double> col_score(columns, 0.0);
  std::vector<std::set<uint64_t>> col_text(columns);
  for (const CellMatches* mm : {&m0, static_cast<const CellMatches*>(&m1)})
    for (const auto& [pid, list] : *mm)
      for (const CellMatch& m : list)
        for (uint64_t col = 0; col < columns; ++col)
          if (column_ids[col].count(m.cell_id)) {
            col_score[col] += m.score;
            col_text[col].insert(pid);
          }
  std::vector<bool> marked(columns, false);
  for (uint64_t i = 0; i + 1 < columns; ++i) {
    if (col_text[i].empty()) continue;
    size_t shared = 0;
    for (uint64_t id : col_text[i]) shared += col_text[i + 1].count(id);
    // The share is measured against the left column's text: with 5 ids, 3 in common give 0.6 and
    // mark nothing, while 4 give 0.8 and do. The lower score loses, and an even score drops the
    // right column.
    if (static_cast<double>(shared) / static_cast<double>(col_text[i].size()) > 0.6) {
      if (col_score[i] >= col_score[i + 1])
        marked[i + 1] = true;
      else
        marked[i] = true;
    }
  }

  // 6. Kept cells and the matches to them.
  std::vector<GridCell> kept;
  std::set<uint64_t> removed;
  for (const GridCell& c : repaired) {
    if (marked[c.column_id])
      removed.insert(c.cell_id);
    else
      kept.push_back(c);
  }
  CellMatches m2;
  for (auto& [pid, list] : m1) {
    std::vector<CellMatch> rest;
    for (const CellMatch& m : list)
      if (!removed.count(m.cell_id)) rest.push_back(m);
    // Text whose matches were all in dropped columns gets no entry, so every list in step 7 has a
    // front element and that text goes on to the orphan steps.
    if (!rest.empty()) m2.emplace(pid, std::move(rest));
  }

  // 7. One best match per text cell; the earlier wins a tie.
  CellMatches final_matches;
  for (const auto& [pid, list] : m2) {
    const CellMatch* best = &list.front();
    for (const CellMatch& m : list)
      if (m.score > best->score) best = &m;
    final_matches[pid] = {*best};
  }

  // 8. Boxes fitted to the text they received.
  std::vector<GridCell> grid;
  if (pdf.size() <= kFitBoxesMaxCells) {
    std::unordered_map<uint64_t, const Bbox*> pdf_box;
    for (const PdfCell& p : pdf) pdf_box.emplace(p.id, &p.bbox);
    // `unions` has no fixed iteration order, so `order` records first appearance and the grid
    // follows it.
    std::vector<uint64_t> order;
    std::unordered_map<uint64_t, Bbox> unions;
    for (const auto& [pid, list] : final_matches) {
      const Bbox& b = *pdf_box.at(pid);
      auto [it, fresh] = unions.try_emplace(list.front().cell_id, b);
      if (fresh)
        order.push_back(list.front().cell_id);
      else
        it->second = union_box(it->second, b);
    }
    std::unordered_map<uint64_t, const GridCell*> kept_by_id;
    for (const GridCell& c : kept) kept_by_id.try_emplace(c.cell_id, &c);
    for (uint64_t id : order) {
      auto it = kept_by_id.find(id);
      if (it == kept_by_id.end()) continue;
      GridCell c = *it->second;
      // The predicted box is replaced by the union of its texts, and kept cells without text do
      // not reach the grid on this path. The other path takes all of `kept`, with predicted boxes
      // and any repeated copies.
      c.bbox = unions.at(id);
      grid.push_back(c);
    }
  } else {
    grid = kept;
  }

  // 9. Text cells without a match so far.
  std::vector<uint64_t> unmatched;
  for (const PdfCell& p : pdf)
    if (!final_matches.count(p.id)) unmatched.push_back(p.id);

  // 10. Row and column bands for the left-over text cells.
  auto bands_of = [&](bool by_row, uint64_t count) {
    std::vector<Band> bands(count);
    for (const GridCell& c : grid) {
      uint64_t idx = by_row ? c.row_id : c.column_id;
      uint64_t span = by_row ? c.rowspan_val : c.colspan_val;
      // Only the span along the band's own axis is tested, so a cell that spans rows may still
      // shape a column band.
      if (idx >= count || span != 0 || !shapes_layout(c)) continue;
      double lo = by_row ? top(c.bbox) : left(c.bbox), hi = by_row ? bottom(c.bbox) : right(c.bbox);
      Band& b = bands[idx];
      if (!b.has_cells)
        b = {lo, hi, true};
      else
        b.lo = std::min(b.lo, lo), b.hi = std::max(b.hi, hi);
    }
    return bands;
  };
  const std::vector<Band> row_bands = bands_of(true, rows), col_bands = bands_of(false, columns);
  auto assign = [&](const std::vector<Band>& bands, bool by_row) {
    std::map<uint64_t, BandEntry> assigned;  // pdf id -> band
    for (uint64_t i = 0; i < bands.size(); ++i) {
      const Band& band = bands[i];
      for (const PdfCell& p : pdf) {
        if (final_matches.count(p.id)) continue;
        double lo = by_row ? top(p.bbox) : left(p.bbox), hi = by_row ? bottom(p.bbox) : right(p.bbox);
        bool touches =
            (band.lo <= lo && lo <= band.hi) || (band.lo <= hi && hi <= band.hi) || (lo <= band.lo && band.hi <= hi);
        if (!touches) continue;
        // Text from 10 to 20 touches both a band of 0 to 12 and one of 14 to 30; the centres lie 9
        // and 7 away, so the second wins. Distances are compared after rounding, and an equal one
        // keeps the lower index.
        int64_t d = round_even_i64(std::abs((band.lo + band.hi) * 0.5 - (lo + hi) * 0.5));
        auto it = assigned.find(p.id);
        if (it == assigned.end())
          assigned.emplace(p.id, BandEntry{i, d, p.bbox});
        else if (d < it->second.d)
          it->second = BandEntry{i, d, p.bbox};
      }
    }
    return assigned;
  };
  const auto row_map = assign(row_bands, true);
  const auto col_map = assign(col_bands, false);

  // 11. Band centres.
  auto centres_of = [](const std::vector<Band>& bands) {
    std::vector<std::optional<double>> out(bands.size());
    for (size_t i = 0; i < bands.size(); ++i)
      if (bands[i].has_cells && bands[i].lo >= 0 && bands[i].hi >= 0) out[i] = (bands[i].lo + bands[i].hi) * 0.5;
    return out;
  };
  const auto row_centres = centres_of(row_bands), col_centres = centres_of(col_bands);
  auto nearest = [](const std::vector<std::optional<double>>& centres,
                    double at) -> std::optional<std::pair<uint64_t, int64_t>> {
    std::optional<std::pair<uint64_t, double>> best;
    for (uint64_t i = 0; i < centres.size(); ++i) {
      if (!centres[i]) continue;
      double d = std::abs(at - *centres[i]);
      // Here the exact distances decide and rounding comes last; a tie keeps the lower index. With
      // no centre at all the text stays unplaced.
      if (!best || d < best->second) best = std::pair{i, d};
    }
    if (!best) return std::nullopt;
    return std::pair{best->first, round_even_i64(best->second)};
  };

  // 12. Placement.
  for (const auto& [pid, row] : row_map) {
    auto col = col_map.find(pid);
    if (col != col_map.end()) {
      // The score of text that has both bands is its rounded column distance, not an overlap
      // share.
      max_cell_id = place_orphan_cell(grid, final_matches, max_cell_id, pid, row.index, col->second.index,
                                      static_cast<double>(col->second.d), row.bbox);
      continue;
    }
    auto near = nearest(col_centres, (left(row.bbox) + right(row.bbox)) * 0.5);
    if (!near) continue;
    // A guessed column is marked by a negative score: distance 0 gives -1 and 7 gives -8, the
    // added 1 keeping an exact hit below zero.
    max_cell_id = place_orphan_cell(grid, final_matches, max_cell_id, pid, row.index, near->first,
                                    -static_cast<double>(near->second + 1), row.bbox);
  }
  for (const auto& [pid, col] : col_map) {
    if (row_map.count(pid) || final_matches.count(pid)) continue;
    auto near = nearest(row_centres, (top(col.bbox) + bottom(col.bbox)) * 0.5);
    if (!near) continue;
    max_cell_id = place_orphan_cell(grid, final_matches, max_cell_id, pid, near->first, col.index,
                                    -static_cast<double>(near->second + 1), col.bbox);
  }

  // 13. Text cells that fit no band are dropped from the table.
  size_t dropped = 0;
  // `unmatched` was taken before placement, so the ids still absent from the matches here are the
  // ones no step could place.
  for (uint64_t id : unmatched) dropped += final_matches.count(id) ? 0 : 1;
  if (dropped > 0 && vellith::debug_enabled()) {
    std::string line = fmt::format(
        "vellith-pdf: tableformer: {} of {} pdf cells matched neither a row nor a column band of the {}x{} grid "
        "and were dropped from the table\n",
        dropped, pdf.size(), rows, columns);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
  return {std::move(grid), std::move(final_matches)};
}

}  // namespace vellith::pdf::table

/*
 * Turns chart points held in sparse index-to-text maps into a table of limited size. Points are
 * laid out by index under a per-series limit, multi-level labels are reordered and filled down
 * into category columns, and the columns are then trimmed to the last row with text, cut to the
 * cell budget and transposed into rows. Both table builders finish in header_markup, which flags
 * the header row and the leading category cells. workbook_chart_data_table takes this path for a
 * chart already read, picking the categories and series names to use.
 */
#include "vellith/backend/charts/chart_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "vellith/backend/charts/workbook_chart.h"
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith {

namespace {

using namespace vellith::sheets;

// fputs adds no newline, so each message has to end with its own.
void warn_line(const std::string& text) { std::fputs(text.c_str(), stderr); }

// The data rows a table keeps under the cell budget, header row included in the count.
uint64_t budget_rows(uint64_t columns, uint64_t rows) {
  // The guard on rows keeps rows + 1 from wrapping, and a product that overflows counts as over
  // budget. With 3 columns and 40,000 rows the table would need 120,003 cells, so q is 33,333 and
  // 33,332 rows stay: 99,999 cells with the header. One data row is kept however many columns
  // there are. columns is a divisor and must not be 0.
  uint64_t cells = 0;
  if (rows < UINT64_MAX && !__builtin_mul_overflow(columns, rows + 1, &cells) && cells <= kChartTableCells) return rows;
  uint64_t q = kChartTableCells / columns;
  return q >= 2 ? q - 1 : 1;
}

// Cells of row 0 are column headers even above the category columns; row headers start at row 1.
// The flag grids take their sizes from rows, so rows may be moved out only after they are built.
TableRecord header_markup(std::vector<std::vector<std::string>> rows, std::size_t row_header_cells) {
  TableRecord t;
  SpanRecord spans;
  spans.row_flags.assign(rows.size(), 0);
  if (!rows.empty()) spans.row_flags[0] = 1;
  spans.column_header.resize(rows.size());
  spans.row_header.resize(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    spans.column_header[r].assign(rows[r].size(), r == 0 ? 1 : 0);
    spans.row_header[r].assign(rows[r].size(), 0);
    if (r > 0)
      for (std::size_t c = 0; c < row_header_cells && c < rows[r].size(); ++c) spans.row_header[r][c] = 1;
  }
  t.rows = std::move(rows);
  t.spans = std::move(spans);
  return t;
}

}  // namespace

// The added one is the category column; at UINT64_MAX it is left out so that the divisor cannot
// wrap to 0. Three series give 100,000 / 4 = 25,000 and a limit of 24,999, which with the header
// row fills the budget exactly.
uint64_t chart_point_limit(uint64_t series_count) {
  uint64_t d = series_count == UINT64_MAX ? series_count : series_count + 1;
  uint64_t q = d > kChartTableCells ? 0 : kChartTableCells / d;
  return q >= 2 ? q - 1 : 1;
}

std::vector<std::string> dense_chart_points(const ChartPoints& points, uint64_t limit, bool warn) {
  uint64_t kept = 0;
  // Follows kept indexes only, so a single huge index cannot make the list longer than limit.
  uint64_t last = 0;
  for (const auto& [idx, text] : points)
    if (idx < limit) {
      ++kept;
      last = std::max(last, idx);
    }
  if (warn && kept < points.size())
    warn_line(
        fmt::format("vellith: dropping {} chart points with an index of {} or more\n", points.size() - kept, limit));
  std::vector<std::string> out;
  // With nothing kept, last is still 0 and the resize below would produce one empty cell. For
  // points 0, 3 and 9 under a limit of 5, last is 3 and the result has four texts, the middle two
  // empty.
  if (kept == 0) return out;
  out.resize(last + 1);
  for (const auto& [idx, text] : points)
    if (idx < limit) out[idx] = text;
  return out;
}

// A cache without lvl children gives an empty list, which callers can tell from none.
std::optional<std::vector<ChartPoints>> read_multilevel_categories(const detail::XmlDocument& doc, uint32_t cat) {
  uint32_t ref = first_child(doc, cat, "multiLvlStrRef");
  uint32_t cache = first_child(doc, ref, "multiLvlStrCache");
  if (cache == kNoNode) return std::nullopt;
  std::vector<ChartPoints> levels;
  for (uint32_t lvl : doc.child_elements(cache)) {
    if (doc.nodes[lvl].local != "lvl") continue;
    ChartPoints map;
    for (uint32_t pt : doc.child_elements(lvl)) {
      if (doc.nodes[pt].local != "pt") continue;
      // A point without idx takes index 0, one whose idx does not parse is skipped, and a repeated
      // idx keeps the later text.
      uint64_t idx = 0;
      if (const detail::XmlAttrValue* a = plain_attr(doc, pt, "idx")) {
        auto parsed = parse_strict_u64(*a);
        if (!parsed) continue;
        idx = *parsed;
      }
      std::string text;
      if (auto t = node_text(doc, first_child(doc, pt, "v"))) text = std::string(*t);
      map[idx] = std::move(text);
    }
    levels.push_back(std::move(map));
  }
  return levels;
}

std::vector<std::vector<std::string>> chart_category_levels(std::vector<ChartPoints> levels, uint64_t limit) {
  if (levels.size() > kChartCategoryLevels) {
    warn_line(fmt::format("vellith: dropping {} chart category levels beyond the first {}\n",
                          levels.size() - kChartCategoryLevels, kChartCategoryLevels));
    // The cut comes before the reversal below, so the levels lost are those that would have become
    // the leftmost columns.
    levels.resize(kChartCategoryLevels);
  }
  std::vector<std::vector<std::string>> columns;
  columns.reserve(levels.size());
  for (auto it = levels.rbegin(); it != levels.rend(); ++it) columns.push_back(dense_chart_points(*it, limit, true));
  return fill_category_levels(std::move(columns));
}

std::vector<std::vector<std::string>> fill_category_levels(std::vector<std::vector<std::string>> columns) {
  std::size_t n = 0;
  for (const auto& c : columns) n = std::max(n, c.size());
  for (auto& c : columns) c.resize(n);
  // Rows go top down so that a label copied into one row can be copied again into the next. With
  // columns {2023, "", 2024} and {Q1, Q2, Q1}, row 1 has its first label in column 1 and takes
  // 2023 from row 0, while row 2 starts in column 0 and copies nothing. A row without labels stays
  // blank, and no label is carried across it.
  for (std::size_t r = 1; r < n; ++r) {
    std::size_t first = columns.size();
    for (std::size_t i = 0; i < columns.size(); ++i)
      if (!columns[i][r].empty()) {
        first = i;
        break;
      }
    if (first == columns.size()) continue;
    for (std::size_t i = 0; i < first; ++i) columns[i][r] = columns[i][r - 1];
  }
  return columns;
}

std::vector<ChartSeries> category_columns(std::vector<std::vector<std::string>> columns, const std::string& header) {
  std::vector<ChartSeries> out;
  out.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i)
    out.push_back(ChartSeries{i == 0 ? header : std::string(), std::move(columns[i])});
  return out;
}

std::optional<TableRecord> chart_data_table(std::vector<ChartSeries> categories, std::vector<ChartSeries> series) {
  std::size_t category_count = categories.size();
  std::vector<ChartSeries> columns = std::move(categories);
  for (auto& s : series) columns.push_back(std::move(s));
  if (columns.empty()) return std::nullopt;
  uint64_t rows = 0;
  // Finds the last row with text in any column; stopping at k > rows means a column is searched
  // only beyond what earlier ones reached. Values {a, b, ""} give 2, then {1, "", 3, ""} raises it
  // to 3.
  for (const auto& c : columns)
    for (std::size_t k = c.values.size(); k > rows; --k)
      if (!c.values[k - 1].empty()) {
        rows = k;
        break;
      }
  if (rows == 0) return std::nullopt;
  rows = budget_rows(columns.size(), rows);
  std::vector<std::vector<std::string>> grid(rows + 1);
  grid[0].reserve(columns.size());
  for (auto& c : columns) grid[0].push_back(std::move(c.name));
  for (uint64_t k = 0; k < rows; ++k) {
    auto& row = grid[k + 1];
    row.reserve(columns.size());
    for (auto& c : columns) row.push_back(k < c.values.size() ? std::move(c.values[k]) : std::string());
  }
  return header_markup(std::move(grid), category_count);
}

std::optional<TableRecord> chart_data_table_single(std::vector<std::string> categories, std::vector<ChartSeries> series,
                                                   const std::string& header) {
  uint64_t rows = 0;
  for (std::size_t k = categories.size(); k > rows; --k)
    if (!categories[k - 1].empty()) {
      rows = k;
      break;
    }
  for (const auto& s : series)
    for (std::size_t k = s.values.size(); k > rows; --k)
      if (!s.values[k - 1].empty()) {
        rows = k;
        break;
      }
  if (rows == 0) return std::nullopt;
  rows = budget_rows(series.size() + 1, rows);
  // Cuts or pads the categories to the row count, so the loop below can index them without a
  // bounds check.
  categories.resize(rows);
  std::vector<std::vector<std::string>> grid(rows + 1);
  grid[0].reserve(series.size() + 1);
  grid[0].push_back(header);
  for (auto& s : series) grid[0].push_back(std::move(s.name));
  for (uint64_t k = 0; k < rows; ++k) {
    auto& row = grid[k + 1];
    row.reserve(series.size() + 1);
    row.push_back(std::move(categories[k]));
    for (auto& s : series) row.push_back(k < s.values.size() ? std::move(s.values[k]) : std::string());
  }
  return header_markup(std::move(grid), 1);
}

std::optional<TableRecord> workbook_chart_data_table(const WorkbookChart& chart) {
  if (chart.series.empty()) return std::nullopt;
  uint64_t limit = chart_point_limit(chart.series.size());
  std::vector<std::vector<std::string>> levels;
  std::vector<std::string> categories;
  // The first series with categories supplies them for the whole table. Within a series,
  // multi-level labels win over flat ones, and an empty level list falls through to the flat ones.
  for (const auto& s : chart.series) {
    if (s.category_levels) {
      levels = chart_category_levels(*s.category_levels, limit);
      if (!levels.empty()) break;
    }
    if (!s.categories.empty()) {
      categories = s.categories;
      break;
    }
  }
  std::vector<ChartSeries> columns;
  columns.reserve(chart.series.size());
  for (const auto& s : chart.series) {
    std::string name = s.cached_name ? *s.cached_name : s.name_text ? *s.name_text : std::string();
    columns.push_back(ChartSeries{std::move(name), s.values});
  }
  if (!levels.empty()) return chart_data_table(category_columns(std::move(levels), std::string()), std::move(columns));
  return chart_data_table_single(std::move(categories), std::move(columns), std::string());
}

}  // namespace vellith

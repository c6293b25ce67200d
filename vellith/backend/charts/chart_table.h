// The data table that goes with a chart picture, shared by every reader that meets charts
// (workbook drawings, slides, charts embedded in word-processing documents): cached points as
// lists of texts under a per-series limit, multi-level category labels laid out as columns, and
// the table itself (one header row, category columns first, then one column per series) within
// 100,000 cells.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vellith-core/document.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {

struct WorkbookChart;

// Point index -> point text, as a chart cache holds them (gaps allowed).
using ChartPoints = std::unordered_map<uint64_t, std::string>;

// One column of a chart table: its header cell and its cells from the first data row down.
struct ChartSeries {
  std::string name;
  std::vector<std::string> values;
};

inline constexpr uint64_t kChartTableCells = 100'000;
inline constexpr std::size_t kChartCategoryLevels = 16;

// max(100,000 / (series + 1) - 1, 1): the points one series may keep.
uint64_t chart_point_limit(uint64_t series_count);

// The points below `limit` laid out by index, empty texts in the gaps; with `warn`, one
// "vellith: dropping {} chart points with an index of {} or more" line when any were dropped.
std::vector<std::string> dense_chart_points(const ChartPoints& points, uint64_t limit, bool warn);

// The `lvl` maps of a cat element's multiLvlStrRef/multiLvlStrCache; none without such a cache.
std::optional<std::vector<ChartPoints>> read_multilevel_categories(const detail::XmlDocument& doc, uint32_t cat);

// At most 16 levels (a warning line names the rest), last level first, each laid out under
// `limit`, then `fill_category_levels`.
std::vector<std::vector<std::string>> chart_category_levels(std::vector<ChartPoints> levels, uint64_t limit);

// Pads every level to the longest one and repeats a group label of an outer level on every row
// of its group (a row whose first label sits in level i takes the labels of levels before i
// from the row above).
std::vector<std::vector<std::string>> fill_category_levels(std::vector<std::vector<std::string>> columns);
// The name other readers know the same operation by.
inline std::vector<std::vector<std::string>> longest_series_len(std::vector<std::vector<std::string>> columns) {
  return fill_category_levels(std::move(columns));
}

// Each level a column; the first carries the header text.
std::vector<ChartSeries> category_columns(std::vector<std::vector<std::string>> columns, const std::string& header);

// Category columns then series columns; none when there is no column or no non-empty cell.
std::optional<TableRecord> chart_data_table(std::vector<ChartSeries> categories, std::vector<ChartSeries> series);
// One category column (always present, even when empty) headed by `header`, then the series.
std::optional<TableRecord> chart_data_table_single(std::vector<std::string> categories, std::vector<ChartSeries> series,
                                                   const std::string& header);

// The table of a chart read by `read_workbook_chart` from what the chart part itself caches.
std::optional<TableRecord> workbook_chart_data_table(const WorkbookChart& chart);

}  // namespace vellith

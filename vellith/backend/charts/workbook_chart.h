// The chart part (DrawingML `chartSpace`) behind a workbook drawing or a word-processing
// document's chart: picture classes, title, and per series the cached points, the name in each
// form the part carries, the cell references and multi-level category labels. No workbook cell
// is read here; the workbook reader resolves the references itself, other readers use the
// caches alone (`workbook_chart_data_table`).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellith/backend/charts/chart_table.h"
#include "vellith/detail/xml_tree.h"

namespace vellith {

struct WorkbookChartSeries {
  std::vector<std::string> categories;  // by point index, gaps empty
  std::vector<std::string> values;
  std::string axis_title;                // of the axis the series' chart group names first
  std::optional<std::string> name_text;  // literal `tx/v`
  std::optional<std::string> cached_name;
  std::optional<std::string> name_ref;
  std::optional<std::string> categories_ref;
  std::optional<std::string> values_ref;
  std::optional<std::vector<ChartPoints>> category_levels;
};

struct WorkbookChart {
  std::vector<std::string> kinds;  // distinct picture classes, in order of first appearance
  std::string kind = "other_chart";
  std::optional<std::string> title;
  std::vector<WorkbookChartSeries> series;
};

// None for text that is not well-formed, carries a DOCTYPE, or has no plotArea with a chart group.
std::optional<WorkbookChart> read_workbook_chart(std::string_view text);

// "bar_chart", "line_chart", "pie_chart", "scatter_chart", "other_chart" or none.
std::optional<std::string_view> chart_kind_class(std::string_view local_name);
// Children of plotArea whose local name ends in "Chart", in order.
std::vector<uint32_t> chart_group_elements(const detail::XmlDocument& doc, uint32_t plot_area);
// The first numCache, strCache, numLit or strLit under (or at) the element, laid out by index.
std::vector<std::string> read_cached_points(const detail::XmlDocument& doc, uint32_t element, uint64_t limit,
                                            bool warn);
std::optional<std::string> chart_title_text(const detail::XmlDocument& doc, uint32_t title);
// The trimmed formula of the element's first numRef/strRef child.
std::optional<std::string> series_reference(const detail::XmlDocument& doc, uint32_t element);

// A number of a numeric chart cache as a cell shows it: integers below 1e15 plainly, others in
// the shortest decimal form without exponent ("NaN", "inf", "-inf" for the rest).
std::string chart_cache_number_text(double x);

// A picture class word and the chart's data table as a chart picture node (no box, no caption
// when the chart has no title).
DocNode workbook_chart_node(const WorkbookChart& chart, std::optional<TableRecord> table);

}  // namespace vellith

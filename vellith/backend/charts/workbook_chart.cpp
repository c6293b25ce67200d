/*
 * Reads a chart part into a WorkbookChart and turns that into a picture node. The plot area's
 * chart groups are found first and give the picture classes; all their series are then counted,
 * because the point limit depends on the total, and only after that are points, names and
 * references read series by series. Points go through dense_chart_points, so position in a list is
 * the point index. References are kept as text and not resolved. The node builder uses only the
 * classes and title, with a table supplied by the caller.
 */
#include "vellith/backend/charts/workbook_chart.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/unicode_space.h"
#include "vellith/backend/sheets/xml_nav.h"

namespace vellith {

namespace {

using namespace vellith::sheets;

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test must come first, or the unsigned subtraction would wrap.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Decimal syntax with an optional sign, or inf / infinity / nan in any case; the whole text.
std::optional<double> parse_chart_double(std::string_view t) {
  // from_chars takes no leading plus, so it is removed here; a minus after it is refused, or "+-5"
  // would read as -5.
  bool plus = !t.empty() && t.front() == '+';
  if (plus) t.remove_prefix(1);
  if (t.empty() || (plus && t.front() == '-')) return std::nullopt;
  double v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // Trailing characters or a value out of range give none, and read_cached_points then keeps the
  // text as written.
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string first_v_text(const XmlDocument& doc, uint32_t pt) {
  if (auto t = node_text(doc, first_child(doc, pt, "v"))) return std::string(*t);
  return {};
}

// Matches the group's first axId with the axes of the plot area, comparing ids as text. The first
// axis that matches settles the result, even when it has no title. The pie and doughnut kinds
// return early with an empty title.
std::string axis_title_of_group(const XmlDocument& doc, uint32_t plot_area, uint32_t group) {
  const std::string& name = doc.nodes[group].local;
  if (name == "pieChart" || name == "pie3DChart" || name == "ofPieChart" || name == "doughnutChart") return {};
  const detail::XmlAttrValue* wanted = plain_attr(doc, first_child(doc, group, "axId"), "val");
  if (!wanted) return {};
  for (uint32_t ax : doc.child_elements(plot_area)) {
    const std::string& an = doc.nodes[ax].local;
    if (an != "dateAx" && an != "catAx" && an != "valAx" && an != "serAx") continue;
    const detail::XmlAttrValue* id = plain_attr(doc, first_child(doc, ax, "axId"), "val");
    if (!id || *id != *wanted) continue;
    uint32_t title = first_child(doc, ax, "title");
    if (title == kNoNode) return {};
    return chart_title_text(doc, title).value_or(std::string());
  }
  return {};
}

}  // namespace

// Area charts return "other_chart" while unlisted kinds return none, and read_workbook_chart
// depends on the difference: only a listed kind can set the chart's main kind.
std::optional<std::string_view> chart_kind_class(std::string_view n) {
  if (n == "barChart" || n == "bar3DChart") return "bar_chart";
  if (n == "lineChart" || n == "line3DChart") return "line_chart";
  if (n == "pieChart" || n == "pie3DChart" || n == "doughnutChart") return "pie_chart";
  if (n == "scatterChart") return "scatter_chart";
  if (n == "areaChart" || n == "area3DChart") return "other_chart";
  return std::nullopt;
}

std::vector<uint32_t> chart_group_elements(const XmlDocument& doc, uint32_t plot_area) {
  std::vector<uint32_t> out;
  for (uint32_t c : doc.child_elements(plot_area))
    if (ends_with(doc.nodes[c].local, "Chart")) out.push_back(c);
  return out;
}

std::string chart_cache_number_text(double x) {
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  // Below 1e15 a whole number fits int64_t exactly, so the cast loses nothing and 12.0 becomes
  // "12".
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    if (x == 0) return "0";
    return std::to_string(static_cast<int64_t>(x));
  }
  // The longest fixed form of a double needs fewer than 400 characters, so the conversion cannot
  // run out of room. 1e-7 becomes "0.0000001".
  std::array<char, 400> buf{};
  auto r = std::to_chars(buf.data(), buf.data() + buf.size(), x, std::chars_format::fixed);
  return std::string(buf.data(), r.ptr);
}

std::vector<std::string> read_cached_points(const XmlDocument& doc, uint32_t element, uint64_t limit, bool warn) {
  if (element == kNoNode) return {};
  uint32_t cache = kNoNode;
  bool numeric = false;
  // The names are tried in order of preference over the whole subtree, so a numCache wins even if
  // a strCache stands before it.
  for (std::string_view name : {"numCache", "strCache", "numLit", "strLit"}) {
    cache = first_in_subtree(doc, element, name);
    if (cache != kNoNode) {
      numeric = name == "numCache" || name == "numLit";
      break;
    }
  }
  if (cache == kNoNode) return {};
  ChartPoints points;
  for (uint32_t pt : doc.child_elements(cache)) {
    if (doc.nodes[pt].local != "pt") continue;
    const detail::XmlAttrValue* idx_text = plain_attr(doc, pt, "idx");
    // A missing idx means point 0, an unreadable one drops the point, and a repeated one keeps the
    // later text.
    auto idx = idx_text ? parse_strict_u64(*idx_text) : std::optional<uint64_t>(0);
    if (!idx) continue;
    std::string text = first_v_text(doc, pt);
    // Numeric texts are rewritten in plain form, so "1.50" becomes "1.5" and "1E3" becomes "1000";
    // text that is no number passes unchanged.
    if (numeric)
      if (auto v = parse_chart_double(base::trim_unicode_space(text))) text = chart_cache_number_text(*v);
    points[*idx] = std::move(text);
  }
  return dense_chart_points(points, limit, warn);
}

std::optional<std::string> chart_title_text(const XmlDocument& doc, uint32_t title) {
  if (title == kNoNode) return std::nullopt;
  std::string runs;
  // Runs are joined without a separator, so spacing between words must come from the runs
  // themselves. Only when they are blank are the cached points used, joined in index order.
  for (uint32_t n = title; n < doc.nodes[title].subtree_end; ++n)
    if (is_element(doc, n, "t"))
      if (auto t = node_text(doc, n)) runs += *t;
  std::string_view trimmed = base::trim_unicode_space(runs);
  if (!trimmed.empty()) return std::string(trimmed);
  std::string cached;
  for (auto& p : read_cached_points(doc, title, kChartTableCells, false)) cached += p;
  trimmed = base::trim_unicode_space(cached);
  if (!trimmed.empty()) return std::string(trimmed);
  return std::nullopt;
}

std::optional<std::string> series_reference(const XmlDocument& doc, uint32_t element) {
  if (element == kNoNode) return std::nullopt;
  for (uint32_t c : doc.child_elements(element)) {
    const std::string& n = doc.nodes[c].local;
    if (n != "numRef" && n != "strRef") continue;
    auto t = node_text(doc, first_child(doc, c, "f"));
    // The first numRef or strRef decides: if its formula is missing or blank, later children are
    // not tried.
    if (!t) return std::nullopt;
    std::string_view trimmed = base::trim_unicode_space(*t);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }
  return std::nullopt;
}

std::optional<WorkbookChart> read_workbook_chart(std::string_view text) {
  auto parsed = detail::parse_xml_document(text);
  if (!parsed || parsed->nodes.empty()) return std::nullopt;
  const XmlDocument& doc = *parsed;
  uint32_t plot_area = first_in_subtree(doc, 0, "plotArea");
  if (plot_area == kNoNode) return std::nullopt;
  std::vector<uint32_t> groups = chart_group_elements(doc, plot_area);
  if (groups.empty()) return std::nullopt;

  WorkbookChart chart;
  bool have_kind = false;
  for (uint32_t g : groups) {
    auto cls = chart_kind_class(doc.nodes[g].local);
    std::string word(cls.value_or("other_chart"));
    // kinds records each class once, while kind takes the first listed group. A radarChart
    // followed by a barChart gives kinds {other_chart, bar_chart} and kind bar_chart.
    if (cls && !have_kind) {
      chart.kind = word;
      have_kind = true;
    }
    bool seen = false;
    for (const auto& k : chart.kinds) seen = seen || k == word;
    if (!seen) chart.kinds.push_back(std::move(word));
  }
  uint32_t chart_el = first_in_subtree(doc, 0, "chart");
  if (chart_el != kNoNode) {
    // Only a direct child counts, which keeps axis titles deeper in the tree from being taken as
    // the chart title.
    uint32_t title = first_child(doc, chart_el, "title");
    if (title != kNoNode) chart.title = chart_title_text(doc, title);
  }

  // Series of all groups share one table, so they are counted together before any points are read.
  // Two bar series and one line series give a limit of 24,999 points each.
  uint64_t series_count = 0;
  for (uint32_t g : groups)
    for (uint32_t c : doc.child_elements(g))
      if (doc.nodes[c].local == "ser") ++series_count;
  uint64_t limit = chart_point_limit(series_count);

  for (uint32_t g : groups) {
    std::string axis_title = axis_title_of_group(doc, plot_area, g);
    for (uint32_t ser : doc.child_elements(g)) {
      if (doc.nodes[ser].local != "ser") continue;
      WorkbookChartSeries s;
      uint32_t tx = first_child(doc, ser, "tx");
      uint32_t cat = first_child(doc, ser, "cat");
      uint32_t xval = first_child(doc, ser, "xVal");
      uint32_t val = first_child(doc, ser, "val");
      uint32_t yval = first_child(doc, ser, "yVal");
      s.name_ref = series_reference(doc, tx);
      if (tx != kNoNode)
        if (auto t = node_text(doc, first_child(doc, tx, "v"))) s.name_text = std::string(*t);
      // A reference falls back to xVal or yVal when cat or val yields none, but the cached points
      // below fall back only when the cat or val element itself is absent.
      s.categories_ref = series_reference(doc, cat);
      if (!s.categories_ref) s.categories_ref = series_reference(doc, xval);
      s.values_ref = series_reference(doc, val);
      if (!s.values_ref) s.values_ref = series_reference(doc, yval);
      s.categories = read_cached_points(doc, cat != kNoNode ? cat : xval, limit, true);
      s.values = read_cached_points(doc, val != kNoNode ? val : yval, limit, true);
      // A limit of 1 keeps only point 0 of the name cache, and no warning is printed for the rest.
      if (auto names = read_cached_points(doc, tx, 1, false); !names.empty()) s.cached_name = std::move(names[0]);
      if (cat != kNoNode) s.category_levels = read_multilevel_categories(doc, cat);
      s.axis_title = axis_title;
      chart.series.push_back(std::move(s));
    }
  }
  return chart;
}

DocNode workbook_chart_node(const WorkbookChart& chart, std::optional<TableRecord> table) {
  node::ChartPicture pic;
  // Takes the first class in group order, which can differ from kind when an unlisted group comes
  // first.
  pic.class_name = chart.kinds.empty() ? chart.kind : chart.kinds.front();
  if (table) pic.chart = std::move(*table);
  pic.caption = chart.title;
  return DocNode(std::move(pic));
}

}  // namespace vellith

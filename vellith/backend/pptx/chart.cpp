// The chart part behind a slide's graphic frame: picture classes, the title, and categories
// and series as a data table (category dates written as dates, values in their shortest form).
// Office 2016 charts (chartex) give the same record from their own markup.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "vellith/backend/charts/chart_table.h"
#include "vellith/backend/charts/workbook_chart.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/pptx/model.h"
#include "vellith/backend/sheets/numfmt.h"

namespace vellith::pptx {

namespace {

// Doubles as the filter for plot area children: axes, layout and other elements get no class, so
// read_slide_chart_part passes over them. An ofPieChart counts as other_chart, not as a pie.
std::optional<std::string_view> kind_class(std::string_view n) {
  if (n == "barChart" || n == "bar3DChart") return "bar_chart";
  if (n == "lineChart" || n == "line3DChart") return "line_chart";
  if (n == "pieChart" || n == "pie3DChart" || n == "doughnutChart") return "pie_chart";
  if (n == "scatterChart") return "scatter_chart";
  if (n == "areaChart" || n == "area3DChart" || n == "bubbleChart" || n == "ofPieChart" || n == "radarChart" ||
      n == "stockChart" || n == "surfaceChart" || n == "surface3DChart")
    return "other_chart";
  return std::nullopt;
}

std::string text_of(const XmlDocument& d, uint32_t e) { return std::string(first_text(d, e)); }

// Walks the whole subtree, which lies between e and its subtree_end, and joins the v texts with no
// separator.
std::string descendant_v_texts(const XmlDocument& d, uint32_t e) {
  std::string s;
  for (uint32_t i = e + 1; i < d.nodes[e].subtree_end; ++i)
    if (is_element(d, i, "v")) s += first_text(d, i);
  return s;
}

// Rich text is tried first and the cached strRef text only if that comes out blank. Paragraphs are
// joined with a newline and a br becomes a vertical tab, so the two kinds of break stay distinct.
// A title with no visible text gives nullopt, not an empty string.
std::optional<std::string> chart_title(const XmlDocument& d, uint32_t chart) {
  auto title = first_child(d, chart, "title");
  if (!title) return std::nullopt;
  auto tx = first_child(d, *title, "tx");
  if (!tx) return std::nullopt;
  std::string text;
  if (auto rich = first_child(d, *tx, "rich")) {
    std::string joined;
    bool first = true;
    for (uint32_t p : children_named(d, *rich, "p")) {
      if (!first) joined += '\n';
      first = false;
      for (uint32_t c : d.child_elements(p)) {
        if (is_element(d, c, "r") || is_element(d, c, "fld")) {
          if (auto t = first_child(d, c, "t")) joined += first_text(d, *t);
        } else if (is_element(d, c, "br")) {
          joined += '\x0B';
        }
      }
    }
    text = trim_white(joined);
  }
  if (text.empty())
    if (auto ref = first_child(d, *tx, "strRef")) text = descendant_v_texts(d, *ref);
  text = trim_white(text);
  if (text.empty()) return std::nullopt;
  return text;
}

// Unlike chart_title this must fit a column header, so paragraphs are joined with a space, blank
// ones are dropped, and a missing title is an empty string.
std::string axis_title(const XmlDocument& d, uint32_t axis) {
  auto title = first_child(d, axis, "title");
  if (!title) return {};
  auto tx = first_child(d, *title, "tx");
  if (!tx) return {};
  std::string text;
  if (auto rich = first_child(d, *tx, "rich")) {
    for (uint32_t p : children_named(d, *rich, "p")) {
      std::string para;
      for (uint32_t i = p + 1; i < d.nodes[p].subtree_end; ++i)
        if (is_element(d, i, "t")) para += first_text(d, i);
      para = trim_white(para);
      if (para.empty()) continue;
      if (!text.empty()) text += ' ';
      text += para;
    }
  }
  if (text.empty())
    if (auto ref = first_child(d, *tx, "strRef")) text = descendant_v_texts(d, *ref);
  return trim_white(text);
}

bool is_date_code(std::string_view code) {
  std::string reduced;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      auto end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '*' || c == '\\' || c == '_') {
      ++i;
    } else if (c == '[') {
      auto end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else {
      reduced += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
  }
  // The letter m means month or minute: mmm alone is a date, while h:mm and mm:ss are times
  // because an h or s stands beside it.
  const bool h = reduced.find('h') != std::string::npos, s = reduced.find('s') != std::string::npos;
  return reduced.find('d') != std::string::npos || reduced.find('y') != std::string::npos ||
         (reduced.find('m') != std::string::npos && !h && !s);
}

// The whole text must be a number, so 12% or an empty string gives nullopt. strtod also takes nan
// and inf, which is why callers needing a finite value check for it themselves.
std::optional<double> parse_double(std::string_view t) {
  std::string s(t);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  // strtod reads hexadecimal forms, which the decimal syntax does not know.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  return v;
}

// Turns a date serial into ISO form and returns the label untouched whenever it is not a usable
// serial, so ordinary category texts can be passed through it. For example 45292.5 in the 1900
// system becomes 2024-01-01T12:00:00.
std::string date_label(const std::string& label, bool date1904) {
  auto v = parse_double(trim_white(label));
  if (!v || !std::isfinite(*v) || *v < 0) return label;
  // Rounding to whole seconds comes before the split into day and time, so a fraction just short
  // of midnight carries into the next day: 1.999999 gives 172800 seconds, which is day 2 at
  // 00:00:00.
  const double secs = std::nearbyint(*v * 86400.0);
  // Must stay ahead of the cast, since converting a double beyond the int64_t range is undefined.
  if (secs > 1e15) return label;
  const auto s = static_cast<int64_t>(secs);
  // The 1900 system counts a 29 February 1900 that never existed as serial 60, so serials below 60
  // need an epoch one day later. Serial 59 gives 1900-02-28 and 61 gives 1900-03-01.
  const int64_t day = s / 86400, sod = s - 86400 * day;
  // Epochs as days since 1970-01-01: 1899-12-30, 1899-12-31 and 1904-01-01.
  int64_t epoch = date1904 ? -24107 : (*v < 60 ? -25568 : -25569);
  int64_t y;
  unsigned m, dd;
  sheets::civil_from_days(epoch + day, y, m, dd);
  // Later years would not fit the four-digit form.
  if (y >= 10000) return label;
  std::string out = fmt::format("{:04}-{:02}-{:02}", y, m, dd);
  if (sod != 0) out += fmt::format("T{:02}:{:02}:{:02}", sod / 3600, (sod / 60) % 60, sod % 60);
  return out;
}

std::string value_text(double x) {
  if (std::isnan(x)) return "nan";
  if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
  if (x == std::floor(x)) {
    // Catches negative zero too, which would otherwise print as -0.
    if (x == 0) return "0";
    return fmt::format("{:.0f}", x);
  }
  char buf[64];
  // Without a precision to_chars gives the fewest digits that read back as the same double. This
  // pass serves to learn the decimal exponent, which picks the final form: 0.0001 stays fixed,
  // 0.00001 becomes 1e-05.
  auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
  std::string sci(buf, r.ptr);
  const auto e = sci.find('e');
  const int exponent = std::atoi(sci.c_str() + e + 1);
  if (exponent < -4) {
    std::string mant = sci.substr(0, e);
    return fmt::format("{}e-{:02}", mant, -exponent);
  }
  // Only fractional values with an exponent of -4 or more get here. Doubles with a fraction are
  // below 2^52 in size and need at most 17 digits, so the fixed form fits the buffer.
  r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// A missing or unreadable count is 0, and as callers keep only points with idx below the count,
// such a cache yields no points at all.
uint64_t count_attr(const XmlDocument& d, std::optional<uint32_t> e) {
  if (!e) return 0;
  const detail::XmlAttrValue* v = attr(d, *e, "val");
  return v ? parse_u64(*v).value_or(0) : 0;
}

// Categories come from the first chart kind that has some, then series are gathered from every
// kind. A series without a readable order, or a value that is not a number, gives up the whole
// table; the caller still keeps the classes and title.
std::optional<TableRecord> read_chart_series(const XmlDocument& d, uint32_t plot, const std::vector<uint32_t>& kinds,
                                             bool date1904) {
  uint64_t n = 0;
  for (uint32_t k : kinds) n += children_named(d, k, "ser").size();
  uint64_t limit = 99'999;
  if (!kinds.empty()) {
    // Shares 100,000 cells among the series columns plus one for categories, less one row. Three
    // series give 100,000 / 4 = 25,000 and a limit of 24,999. The limit never falls below 1,
    // however many series there are.
    const uint64_t dd = n + 1;
    const uint64_t q = dd > 100'000 ? 0 : 100'000 / dd;
    limit = q > 1 ? q - 1 : 1;
  }

  std::vector<std::vector<std::string>> levels;
  std::vector<std::string> categories;
  std::string header;
  for (uint32_t kind : kinds) {
    if (!levels.empty() || !categories.empty()) break;
    // A chart kind and its axes are linked only by equal axId values. Value axes are not
    // considered, so a kind that has nothing but those ends up with no axis, hence no header and
    // no date conversion.
    std::vector<std::string> ax_ids;
    for (uint32_t a : children_named(d, kind, "axId"))
      if (const detail::XmlAttrValue* v = attr(d, a, "val")) ax_ids.push_back(*v);
    std::optional<uint32_t> axis;
    for (uint32_t c : d.child_elements(plot)) {
      if (!is_element(d, c, "dateAx") && !is_element(d, c, "catAx")) continue;
      for (uint32_t a : children_named(d, c, "axId"))
        if (const detail::XmlAttrValue* v = attr(d, a, "val");
            v && std::find(ax_ids.begin(), ax_ids.end(), *v) != ax_ids.end())
          axis = c;
      if (axis) break;
    }
    // Only the first series of a kind is asked for categories; the other series are taken to share
    // them.
    auto ser = first_child(d, kind, "ser");
    auto cat = ser ? first_child(d, *ser, "cat") : std::nullopt;
    if (cat)
      if (auto maps = read_multilevel_categories(d, *cat)) levels = chart_category_levels(std::move(*maps), limit);
    if (levels.empty() && cat) {
      const uint64_t count = count_attr(d, first_descendant(d, *cat, "ptCount"));
      // If the cache has levels, only the first lvl is read, since points of different levels
      // reuse the same idx values and would overwrite each other in the map.
      std::vector<uint32_t> pts;
      if (auto lvl = first_descendant(d, *cat, "lvl"))
        pts = children_named(d, *lvl, "pt");
      else
        for (uint32_t i = *cat + 1; i < d.nodes[*cat].subtree_end; ++i)
          if (is_element(d, i, "pt")) pts.push_back(i);
      ChartPoints map;
      for (uint32_t pt : pts) {
        const detail::XmlAttrValue* idx = attr(d, pt, "idx");
        auto i = idx ? parse_u64(*idx) : std::nullopt;
        // Points outside the declared count are dropped. A repeated idx overwrites the earlier
        // text here, whereas the series values further down keep the first one.
        if (!i || *i >= count) continue;
        auto v = first_child(d, pt, "v");
        map[*i] = v ? text_of(d, *v) : std::string();
      }
      categories = dense_chart_points(map, limit, true);
      if (axis) {
        // A date axis always converts. A category axis converts only if its number format is a
        // date code: the format of the cached numbers when the axis has no numFmt or is linked to
        // the source, otherwise the axis's own formatCode.
        bool convert = is_element(d, *axis, "dateAx");
        if (!convert) {
          std::string code;
          auto nf = first_child(d, *axis, "numFmt");
          const detail::XmlAttrValue* linked = nf ? attr(d, *nf, "sourceLinked") : nullptr;
          if (!nf || (linked && (*linked == "true" || *linked == "1"))) {
            for (uint32_t i = *cat + 1; i < d.nodes[*cat].subtree_end; ++i)
              if (is_element(d, i, "numCache"))
                if (auto fc = first_child(d, i, "formatCode")) code += first_text(d, *fc);
          } else if (const detail::XmlAttrValue* fc = attr(d, *nf, "formatCode")) {
            code = *fc;
          }
          convert = is_date_code(code);
        }
        if (convert)
          for (auto& c : categories) c = date_label(c, date1904);
      }
    }
    // Set on every pass, so the header belongs to the kind that supplied the categories, or to the
    // last kind if none did.
    header = axis ? axis_title(d, *axis) : std::string();
  }

  std::vector<ChartSeries> series;
  for (uint32_t kind : kinds) {
    std::vector<std::pair<int64_t, uint32_t>> ordered;
    for (uint32_t ser : children_named(d, kind, "ser")) {
      auto order = first_child(d, ser, "order");
      const detail::XmlAttrValue* v = order ? attr(d, *order, "val") : nullptr;
      auto o = v ? parse_i64(*v) : std::nullopt;
      if (!o) return std::nullopt;
      ordered.emplace_back(*o, ser);
    }
    // Sorting is done within one kind, so in a combined chart all series of the first kind precede
    // those of the next. Equal order values keep their document order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const bool xy = d.nodes[kind].local == "scatterChart" || d.nodes[kind].local == "bubbleChart";
    for (const auto& [o, ser] : ordered) {
      ChartSeries s;
      if (auto tx = first_child(d, ser, "tx"))
        for (uint32_t c : d.child_elements(*tx)) {
          if (is_element(d, c, "strRef")) {
            if (auto v = first_descendant(d, c, "v")) {
              s.name = text_of(d, *v);
              break;
            }
          } else if (is_element(d, c, "v")) {
            s.name = text_of(d, c);
            break;
          }
        }
      if (auto val = first_child(d, ser, xy ? "yVal" : "val")) {
        const uint64_t count = count_attr(d, first_descendant(d, *val, "ptCount"));
        ChartPoints map;
        for (uint32_t i = *val + 1; i < d.nodes[*val].subtree_end; ++i) {
          if (!is_element(d, i, "pt")) continue;
          const detail::XmlAttrValue* idx = attr(d, i, "idx");
          auto k = idx ? parse_u64(*idx) : std::nullopt;
          // The first point with a given idx wins, and a later duplicate is skipped before its
          // value is parsed, so it cannot fail the table.
          if (!k || *k >= count || map.contains(*k)) continue;
          auto v = first_child(d, i, "v");
          auto x = parse_double(trim_white(v ? first_text(d, *v) : std::string_view()));
          // An empty or missing v also ends here, as parse_double rejects empty text.
          if (!x) return std::nullopt;
          map[*k] = value_text(*x);
        }
        s.values = dense_chart_points(map, limit, true);
      }
      // A series without values is still added, so its name keeps a column.
      series.push_back(std::move(s));
    }
  }
  if (series.empty()) return std::nullopt;
  if (!levels.empty()) return chart_data_table(category_columns(std::move(levels), header), std::move(series));
  return chart_data_table_single(std::move(categories), std::move(series), header);
}

}  // namespace

// Gives nullopt only if the XML cannot be parsed or has no chart or plotArea. A table that cannot
// be read leaves rec.table empty without losing the record.
std::optional<ChartRecord> read_slide_chart_part(std::string_view xml) {
  auto doc = detail::parse_xml_document(xml);
  if (!doc || doc->nodes.empty()) return std::nullopt;
  const XmlDocument& d = *doc;
  auto chart = first_child(d, 0, "chart");
  if (!chart) return std::nullopt;
  auto plot = first_child(d, *chart, "plotArea");
  if (!plot) return std::nullopt;
  bool date1904 = false;
  if (auto e = first_child(d, 0, "date1904"))
    if (const detail::XmlAttrValue* v = attr(d, *e, "val")) date1904 = *v == "true" || *v == "1";
  std::vector<uint32_t> kinds;
  ChartRecord rec;
  for (uint32_t c : d.child_elements(*plot))
    if (auto cls = kind_class(d.nodes[c].local)) {
      // Every plot is kept in kinds, while classes holds each class once in order of appearance: a
      // barChart and a bar3DChart are two kinds but one bar_chart.
      kinds.push_back(c);
      if (std::find(rec.classes.begin(), rec.classes.end(), *cls) == rec.classes.end()) rec.classes.emplace_back(*cls);
    }
  if (rec.classes.empty()) rec.classes = {"other_chart"};
  rec.title = chart_title(d, *chart);
  rec.table = read_chart_series(d, *plot, kinds, date1904);
  return rec;
}

namespace {

bool is_chartex(const XmlDocument& d, uint32_t i, std::string_view local) { return d.nodes[i].is(kChartexNs, local); }

// Steps from sibling to sibling by jumping to each child's subtree_end, so deeper elements never
// match. Taking an optional node lets lookups be nested, with a missing step carried through to
// the result.
std::optional<uint32_t> cx_child(const XmlDocument& d, std::optional<uint32_t> node, std::string_view local) {
  if (!node) return std::nullopt;
  for (uint32_t c = *node + 1; c < d.nodes[*node].subtree_end; c = d.nodes[c].subtree_end)
    if (is_chartex(d, c, local)) return c;
  return std::nullopt;
}

std::vector<uint32_t> cx_children(const XmlDocument& d, std::optional<uint32_t> node, std::string_view local) {
  std::vector<uint32_t> out;
  if (!node) return out;
  for (uint32_t c = *node + 1; c < d.nodes[*node].subtree_end; c = d.nodes[c].subtree_end)
    if (is_chartex(d, c, local)) out.push_back(c);
  return out;
}

// A txData value takes precedence, and once it exists the paragraphs are not consulted, even if it
// is blank. Otherwise paragraphs at any depth are joined with newlines.
std::optional<std::string> read_chartex_text(const XmlDocument& d, std::optional<uint32_t> tx) {
  if (!tx) return std::nullopt;
  std::string text;
  if (auto v = cx_child(d, cx_child(d, tx, "txData"), "v")) {
    text = first_text(d, *v);
  } else {
    bool first = true;
    for (uint32_t p = *tx + 1; p < d.nodes[*tx].subtree_end; ++p) {
      if (!is_element(d, p, "p")) continue;
      if (!first) text += '\n';
      first = false;
      for (uint32_t t = p + 1; t < d.nodes[p].subtree_end; ++t)
        if (is_element(d, t, "t")) text += first_text(d, t);
    }
  }
  text = trim_white(text);
  if (text.empty()) return std::nullopt;
  return text;
}

// Places each text at its idx and fills gaps with empty strings: points 0 and 3 give four entries.
// For numeric levels finite numbers are rewritten, while other text stays as it was. A repeated
// idx keeps the last text.
std::vector<std::string> read_chartex_points(const XmlDocument& d, std::optional<uint32_t> lvl, bool numeric) {
  std::map<uint64_t, std::string> points;
  for (uint32_t pt : cx_children(d, lvl, "pt")) {
    const detail::XmlAttrValue* idx = attr(d, pt, "idx");
    if (!idx || idx->empty() || !std::all_of(idx->begin(), idx->end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    auto index = parse_u64(*idx);
    // The output is sized by the highest idx, so this bound keeps a single stray index from
    // allocating more than 100,000 strings.
    if (!index || *index > 99'999) continue;
    std::string text(first_text(d, pt));
    if (numeric)
      if (auto x = parse_double(trim_white(text)); x && std::isfinite(*x)) text = chart_cache_number_text(*x);
    points[*index] = std::move(text);
  }
  std::vector<std::string> out;
  if (points.empty()) return out;
  out.resize(points.rbegin()->first + 1);
  for (auto& [k, v] : points) out[k] = std::move(v);
  return out;
}

std::string_view layout_class(const detail::XmlAttrValue* id) {
  if (!id) return "other_chart";
  if (*id == "funnel" || *id == "waterfall" || *id == "clusteredColumn") return "bar_chart";
  if (*id == "sunburst") return "pie_chart";
  if (*id == "regionMap") return "geographical_map";
  if (*id == "paretoLine") return "line_chart";
  if (*id == "boxWhisker") return "box_plot";
  return "other_chart";
}

}  // namespace

// Unlike read_slide_chart_part this always returns a record, falling back to other_chart when
// there is no chart element or no series.
ChartRecord read_chartex_part(const XmlDocument& d) {
  ChartRecord rec{{}, std::nullopt, std::nullopt};
  auto chart = d.nodes.empty() ? std::nullopt : cx_child(d, 0, "chart");
  if (!chart) return ChartRecord{{"other_chart"}, std::nullopt, std::nullopt};
  auto plot = cx_child(d, chart, "plotArea");
  const auto series = cx_children(d, cx_child(d, plot, "plotAreaRegion"), "series");
  for (uint32_t s : series) {
    std::string cls(layout_class(attr(d, s, "layoutId")));
    if (std::find(rec.classes.begin(), rec.classes.end(), cls) == rec.classes.end()) rec.classes.push_back(cls);
  }
  if (rec.classes.empty()) rec.classes = {"other_chart"};
  rec.title = read_chartex_text(d, cx_child(d, cx_child(d, chart, "title"), "tx"));
  std::optional<std::string> axis_title;
  // The category axis is recognised by its catScaling child; the first such axis ends the search,
  // even if it has no title.
  if (plot)
    for (uint32_t c : d.child_elements(*plot))
      if (is_chartex(d, c, "axis") && cx_child(d, c, "catScaling")) {
        axis_title = read_chartex_text(d, cx_child(d, cx_child(d, c, "title"), "tx"));
        break;
      }
  // Series do not hold their data but name it by id, so the data blocks are indexed first. Series
  // whose id is absent here are left out of the table but have already counted towards the
  // classes.
  std::unordered_map<std::string, uint32_t> data;
  for (uint32_t e : cx_children(d, cx_child(d, 0, "chartData"), "data"))
    if (const detail::XmlAttrValue* id = attr(d, e, "id")) data[*id] = e;

  std::vector<ChartSeries> categories, values;
  bool categories_decided = false;
  for (uint32_t s : series) {
    auto data_id = cx_child(d, s, "dataId");
    const detail::XmlAttrValue* val = data_id ? attr(d, *data_id, "val") : nullptr;
    if (!val) continue;
    auto it = data.find(*val);
    if (it == data.end()) continue;
    const uint32_t de = it->second;
    if (!categories_decided) {
      // Set before looking for the dimension, so the first series with resolvable data settles the
      // matter even when it has no categories, and later series cannot add the same columns again.
      categories_decided = true;
      for (uint32_t c : d.child_elements(de)) {
        const bool str = is_chartex(d, c, "strDim"), num = is_chartex(d, c, "numDim");
        const detail::XmlAttrValue* type = attr(d, c, "type");
        if ((!str && !num) || !type || *type != "cat") continue;
        std::vector<std::vector<std::string>> levels;
        for (uint32_t l : cx_children(d, c, "lvl")) levels.push_back(read_chartex_points(d, l, num));
        // The last lvl in the markup becomes the first column, which is also the only one to carry
        // the axis title. The order must be settled before fill_category_levels runs.
        std::reverse(levels.begin(), levels.end());
        levels = fill_category_levels(std::move(levels));
        for (size_t k = 0; k < levels.size(); ++k)
          categories.push_back(ChartSeries{k == 0 ? axis_title.value_or("") : std::string(), std::move(levels[k])});
        break;
      }
    }
    const std::string name = read_chartex_text(d, cx_child(d, s, "tx")).value_or("");
    std::vector<uint32_t> dims;
    // A numeric dimension of type cat was meant for the category columns, so it is kept out of the
    // values; one without a type counts as values.
    for (uint32_t c : cx_children(d, de, "numDim"))
      if (const detail::XmlAttrValue* type = attr(d, c, "type"); !type || *type != "cat") dims.push_back(c);
    for (uint32_t dim : dims) {
      const detail::XmlAttrValue* type = attr(d, dim, "type");
      ChartSeries col;
      // Several dimensions need distinct headers: a series Sales with types val and size gives
      // Sales (val) and Sales (size), while a single dimension is just Sales.
      col.name = dims.size() == 1 ? name : fmt::format("{} ({})", name, type ? *type : std::string());
      col.values = read_chartex_points(d, cx_child(d, dim, "lvl"), true);
      values.push_back(std::move(col));
    }
  }
  rec.table = chart_data_table(std::move(categories), std::move(values));
  return rec;
}

}  // namespace vellith::pptx

// Numbers spreadsheets in the XML form: one sheet per workspace with its tables (grid rows of
// cell elements, spans and covered placeholders), charts (described in the index, their numbers
// in the package's chart-share property lists), pictures and sticky notes.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "base/unicode_space.h"
#include "vellith/backend/iwork/xml.h"
#include "vellith/backend/size_guards.h"
#include "vellith/detail/utf8.h"

namespace vellith::iwork {

namespace {

// Walks the parsed XML index and builds one sheet per workspace. numbers_xml_convert loads the
// chart-share files first, because read_chart_info prefers their names and takes its numbers only
// from them. It then searches the whole workspace for tables, charts and sticky notes, but reaches
// pictures only through the fixed chain from page to drawables. The helpers rely on nodes lying in
// document order: a node's descendants follow it directly and end at subtree_end. An element that
// cannot be read is left out and the rest of the sheet is kept.
constexpr uint64_t kShareTextLimit = 104'857'600;

std::optional<FrameRect> frame_of(const XmlDocument& d, NodeId i) {
  auto g = sf_geometry(d, i);
  if (!g) return std::nullopt;
  return FrameRect{g->x, g->y, g->w, g->h};
}

std::vector<NodeId> element_children(const XmlDocument& d, NodeId i) {
  std::vector<NodeId> out;
  // Jumping from one subtree_end to the next visits direct children only. Stepping by one would
  // also return deeper descendants.
  for (NodeId c = i + 1; c < d.nodes[i].subtree_end; c = d.nodes[c].subtree_end)
    if (d.nodes[c].kind == detail::XmlNodeKind::element) out.push_back(c);
  return out;
}

bool named(const XmlDocument& d, NodeId i, std::string_view local) {
  return d.nodes[i].kind == detail::XmlNodeKind::element && d.nodes[i].local == local;
}

// Looks only at the first child, so text that follows a nested element is not found and the result
// is empty.
std::string first_text(const XmlDocument& d, NodeId i) {
  NodeId c = i + 1;
  if (c < d.nodes[i].subtree_end && d.nodes[c].kind == detail::XmlNodeKind::text) return d.nodes[c].text;
  return {};
}

// A missing, malformed, zero or negative attribute gives 0, which makes the cast to unsigned
// harmless for callers that add these counts up.
uint64_t count_at_least_1(const XmlDocument& d, NodeId i, std::string_view local) {
  auto v = sf_attr_i64(d, i, local);
  return v && *v >= 1 ? static_cast<uint64_t>(*v) : 0;
}

// Stable by (top, left), a missing frame as (0, 0); a NaN is never the smaller.
template <class T>
void sort_by_frame(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    double ay = a.frame ? a.frame->y : 0, ax = a.frame ? a.frame->x : 0;
    double by = b.frame ? b.frame->y : 0, bx = b.frame ? b.frame->x : 0;
    return ay < by || (ay == by && ax < bx);
  });
}

std::optional<NumbersTable> read_table(const XmlDocument& d, NodeId info) {
  auto model = find_sf_child(d, info, "tabular-model");
  if (!model) return std::nullopt;
  auto grid = find_sf_child(d, *model, "grid");
  if (!grid) return std::nullopt;
  int64_t rows = sf_attr_i64(d, *grid, "numrows").value_or(0), cols = sf_attr_i64(d, *grid, "numcols").value_or(0);
  if (rows < 1 || cols < 1) return std::nullopt;
  const uint64_t R = static_cast<uint64_t>(rows), C = static_cast<uint64_t>(cols);
  // The division cannot overflow as R times C could. With 500 columns, 8,000 rows pass and 8,001
  // are refused.
  if (R > kMaxTableCells / C) {
    std::fputs(fmt::format("warning: iwork: skipping a Numbers table declaring {} rows by {} columns\n", R, C).c_str(),
               stderr);
    return std::nullopt;
  }
  NumbersTable t;
  t.rows = R;
  t.columns = C;
  const auto* name = sf_attr(d, *model, "name");
  t.name = name ? *name : std::string();
  t.header_rows = count_at_least_1(d, *model, "num-header-rows");
  t.header_columns = count_at_least_1(d, *model, "num-header-columns");
  t.frame = frame_of(d, info);

  auto source = find_sf_child(d, *grid, "datasource");
  auto row_list = find_sf_child(d, *grid, "rows");
  // Without cells or a row list the table is still returned, with its size, name and headers but
  // no cells.
  if (!source || !row_list) return t;
  // The cells of the whole table form one flat list. Rows carry no cells themselves, only a count
  // "nc" of how many entries they take from it.
  const std::vector<NodeId> cells = element_children(d, *source);
  // Per column, how many cells are still to come. This lets the row loop skip columns that have
  // none left.
  std::optional<std::vector<uint64_t>> counts;
  if (auto columns = find_sf_child(d, *grid, "columns")) {
    std::vector<uint64_t> found;
    uint64_t sum = 0;
    for (NodeId k = *columns; k < d.nodes[*columns].subtree_end; ++k)
      if (d.nodes[k].is(kSf, "grid-column")) {
        found.push_back(count_at_least_1(d, k, "nc"));
        // Saturates instead of wrapping, so an absurd total cannot come out small and pass the
        // check below.
        sum = found.back() > UINT64_MAX - sum ? UINT64_MAX : sum + found.back();
      }
    // The counts are used only when there is one for each declared column and they claim no more
    // cells than exist. Otherwise cells are simply placed from left to right.
    if (found.size() == C && sum <= cells.size()) counts = std::move(found);
  }
  // `r` is the row being filled and `s` the index of its first entry in the flat list. With "nc"
  // values of 3 and 2, row 0 takes entries 0 to 2 and row 1 takes 3 and 4.
  uint64_t r = 0, s = 0;
  for (NodeId g = *row_list; g < d.nodes[*row_list].subtree_end && r < R; ++g) {
    if (!d.nodes[g].is(kSf, "grid-row")) continue;
    uint64_t n = count_at_least_1(d, g, "nc");
    // The end is capped at the list's size, so a row declaring too many cells gets what is there.
    // If `s` already lies past the end, the min in the loop below leaves the row empty.
    uint64_t e = std::min<uint64_t>(n > UINT64_MAX - s ? UINT64_MAX : s + n, cells.size());
    uint64_t c = 0;
    for (uint64_t k = std::min(s, e); k < e; ++k) {
      NodeId x = cells[k];
      if (is_sf(d, x, "s")) {
        ++c;
        continue;
      }
      if (counts)
        while (c < C && (*counts)[c] == 0) ++c;
      if (c >= C) break;
      auto requested = sf_attr_i64(d, x, "col-span");
      uint64_t span = requested && *requested >= 2 ? static_cast<uint64_t>(*requested) : 1;
      // A span reaching past the last column is cut: at column 2 of 4, a "col-span" of 5 becomes
      // 2. It also bounds the loop over the counts below.
      span = std::min(span, C - c);
      // A spanning cell uses up one count in each column it covers. The guard against zero keeps
      // the unsigned counter from wrapping.
      if (counts)
        for (uint64_t j = c; j < c + span; ++j)
          if ((*counts)[j] > 0) --(*counts)[j];
      // Blank cells are not stored, yet the column still moves on below, so later cells keep their
      // place.
      if (auto text = sf_cell_text(d, x); text && !text->empty())
        t.cells.push_back({std::move(*text), std::nullopt, r, c, span});
      c += span;
    }
    ++r;
    // Moves on by the declared count even if the cell loop stopped early, so the next row still
    // starts at its own first entry.
    s = n > UINT64_MAX - s ? UINT64_MAX : s + n;
  }
  return t;
}

// Paragraphs are trimmed, blank ones dropped and the rest joined by line breaks; a note with no
// text left gives no comment. Author and time stay unset, so numbers_comment_text returns the bare
// text.
std::optional<NumbersComment> read_sticky_note(const XmlDocument& d, NodeId note) {
  std::vector<std::string> texts;
  for (NodeId k = note; k < d.nodes[note].subtree_end; ++k) {
    if (!d.nodes[k].is(kSf, "p")) continue;
    const std::string whole = descendant_text(d, k);
    std::string_view t = base::trim_unicode_space(whole);
    if (!t.empty()) texts.emplace_back(t);
  }
  if (texts.empty()) return std::nullopt;
  std::string text;
  for (size_t i = 0; i < texts.size(); ++i) text += (i ? "\n" : "") + texts[i];
  return NumbersComment{frame_of(d, note), std::move(text), "", std::nullopt};
}

}  // namespace

// Accepts white space around the number and one leading sign: " +12 " gives 12, while "", "-" and
// "1.5" give nothing.
std::optional<int64_t> sf_attr_i64(const XmlDocument& d, NodeId i, std::string_view local) {
  const auto* v = sf_attr(d, i, local);
  if (!v) return std::nullopt;
  std::string_view t = base::trim_unicode_space(*v);
  bool negative = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  unsigned __int128 magnitude = 0;
  for (char c : t) {
    if (c < '0' || c > '9') return std::nullopt;
    magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 128-bit value cannot overflow however long the input is.
    // The limit is one above INT64_MAX because -9223372036854775808 is valid; the same magnitude
    // without the minus is refused after the loop.
    if (magnitude > (static_cast<unsigned __int128>(INT64_MAX) + 1)) return std::nullopt;
  }
  if (!negative && magnitude > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  return negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude)) : static_cast<int64_t>(magnitude);
}

// Keys and values are siblings in a property list, so the value is the element right after the
// matching key. The first match decides, and a key with nothing after it gives nothing.
std::optional<NodeId> plist_dict_value(const XmlDocument& d, NodeId dict, std::string_view key) {
  auto kids = element_children(d, dict);
  for (size_t i = 0; i < kids.size(); ++i)
    if (named(d, kids[i], "key") && first_text(d, kids[i]) == key)
      return i + 1 < kids.size() ? std::optional(kids[i + 1]) : std::nullopt;
  return std::nullopt;
}

// Property lists write booleans as empty elements, so the element's name is the value and there is
// no text to read.
std::string text_or_bool(const XmlDocument& d, NodeId i) {
  if (named(d, i, "true")) return "True";
  if (named(d, i, "false")) return "False";
  return first_text(d, i);
}

// A share that is unreadable, too large, not valid UTF-8 or not well formed is skipped. Its chart
// can still be built from the index, without numbers.
ChartShares load_chart_shares(const OoxmlPackage& package) {
  ChartShares shares;
  for (const auto& member : *package.member_names) {
    if (!member.ends_with(".chrtshr")) continue;
    auto bytes = read_package_member(package, member, max_part_bytes());
    if (!bytes || bytes->size() > kShareTextLimit || !detail::valid_utf8(*bytes)) continue;
    auto doc = detail::parse_xml_document_checked(*bytes, true);
    if (!doc || doc->nodes.empty()) continue;
    const XmlDocument& d = *doc;
    std::optional<NodeId> dict;
    for (NodeId c : element_children(d, 0))
      if (named(d, c, "dict")) {
        dict = c;
        break;
      }
    if (!dict) continue;
    ChartShare share;
    if (auto columns = plist_dict_value(d, *dict, "columns"))
      for (NodeId c : element_children(d, *columns)) share.columns.push_back(text_or_bool(d, c));
    if (auto rows = plist_dict_value(d, *dict, "rows"))
      for (NodeId row : element_children(d, *rows)) {
        if (!named(d, row, "dict")) continue;
        ChartShareRow r;
        if (auto name = plist_dict_value(d, row, "rowName")) r.name = text_or_bool(d, *name);
        if (auto values = plist_dict_value(d, row, "rowValues"))
          for (NodeId v : element_children(d, *values)) {
            std::optional<double> number;
            // Anything but a number becomes an empty value rather than being dropped, so later
            // values stay under their own columns.
            if (named(d, v, "integer") || named(d, v, "real")) number = parse_f64(first_text(d, v));
            r.values.push_back(number);
          }
        share.rows.push_back(std::move(r));
      }
    // The 8 characters cut off are the ".chrtshr" suffix: "sales.chrtshr" is stored as "sales",
    // which a chart's entity identifier must equal to find it.
    shares[member.substr(0, member.size() - 8)] = std::move(share);
  }
  return shares;
}

std::optional<IworkChart> read_chart_info(const XmlDocument& d, NodeId info, const ChartShares& shares) {
  auto names_of = [&](std::string_view local) {
    std::vector<std::string> names;
    if (auto list = find_sf_in_subtree(d, info, local))
      for (NodeId c : element_children(d, *list)) {
        const auto* s = sfa_attr(d, c, "string");
        names.push_back(s ? *s : std::string());
      }
    return names;
  };
  std::vector<std::string> row_names = names_of("chart-row_names"), column_names = names_of("chart-column_names");
  std::vector<std::vector<std::optional<double>>> values;
  std::string key;
  if (auto entity = find_sf_in_subtree(d, info, "entity-id"))
    if (const auto* s = sfa_attr(d, *entity, "string")) key = *s;
  // Share names replace those from the index, but only where the share has some. Rows and their
  // values are replaced together, so their indexes keep matching.
  if (auto it = shares.find(key); it != shares.end()) {
    if (!it->second.columns.empty()) column_names = it->second.columns;
    if (!it->second.rows.empty()) {
      row_names.clear();
      for (const auto& r : it->second.rows) {
        row_names.push_back(r.name);
        values.push_back(r.values);
      }
    }
  }
  if (row_names.empty() && column_names.empty()) return std::nullopt;
  // Rows may be shorter than the list of columns, or have no values at all when no share was
  // found. Such positions become empty values.
  auto value_at = [&](size_t row, size_t column) -> std::optional<double> {
    if (row < values.size() && column < values[row].size()) return values[row][column];
    return std::nullopt;
  };
  IworkChart chart;
  bool by_rows = false;
  if (auto model = find_sf_in_subtree(d, info, "formula-chart-model"))
    by_rows = sf_attr_i64(d, *model, "chart-direction") == 0;
  // With 2 rows and 3 columns, this branch gives 2 series of 3 values and the other gives 3 series
  // of 2.
  if (by_rows) {
    chart.categories = column_names;
    for (size_t i = 0; i < row_names.size(); ++i) {
      IworkChartSeries s{row_names[i], {}};
      for (size_t j = 0; j < column_names.size(); ++j) s.values.push_back(value_at(i, j));
      chart.series.push_back(std::move(s));
    }
  } else {
    chart.categories = row_names;
    for (size_t j = 0; j < column_names.size(); ++j) {
      IworkChartSeries s{column_names[j], {}};
      for (size_t i = 0; i < row_names.size(); ++i) s.values.push_back(value_at(i, j));
      chart.series.push_back(std::move(s));
    }
  }
  if (auto name = find_sf_in_subtree(d, info, "chart-name"))
    if (const auto* s = sfa_attr(d, *name, "string"))
      if (auto t = base::trim_unicode_space(*s); !t.empty()) chart.title = std::string(t);
  int64_t type = sf_attr_i64(d, info, "chart-type").value_or(0);
  static constexpr const char* kKinds[18] = {"other_chart", "pie_chart",   "bar_chart",    "bar_chart",  "bar_chart",
                                             "bar_chart",   "pie_chart",   "bar_chart",    "bar_chart",  "bar_chart",
                                             "bar_chart",   "other_chart", "other_chart",  "line_chart", "line_chart",
                                             "other_chart", "other_chart", "scatter_chart"};
  // The range test protects the table lookup. A missing type reads as 0 and so ends up as
  // "other_chart".
  chart.kind = type >= 0 && type <= 17 ? kKinds[type] : "other_chart";
  chart.frame = frame_of(d, info);
  return chart;
}

std::expected<std::vector<NumbersSheet>, ConvertError> numbers_xml_convert(const OoxmlPackage& package,
                                                                           std::string_view member) {
  auto text = read_iwork_xml_part(package, member, "Numbers");
  if (!text) return std::unexpected(text.error());
  auto parsed = parse_iwork_index(*text, member);
  if (!parsed) return std::unexpected(parsed.error());
  const XmlDocument& d = *parsed;
  ChartShares shares = load_chart_shares(package);
  std::vector<NumbersSheet> sheets;
  for (NodeId w = 0; w < d.nodes.size(); ++w) {
    if (!d.nodes[w].is(kLs, "workspace")) continue;
    NumbersSheet sheet;
    const auto* name = d.nodes[w].attr(kLs, "workspace-name");
    sheet.name = name ? name->value : std::string();
    for (NodeId k = w; k < d.nodes[w].subtree_end; ++k) {
      if (is_sf(d, k, "tabular-info")) {
        if (auto t = read_table(d, k)) sheet.tables.push_back(std::move(*t));
      } else if (is_sf(d, k, "chart-info")) {
        if (auto c = read_chart_info(d, k, shares)) sheet.charts.push_back(std::move(*c));
      } else if (is_sf(d, k, "sticky-note")) {
        if (auto c = read_sticky_note(d, k)) sheet.comments.push_back(std::move(*c));
      }
    }
    // Each level must be a direct child of the one before, so media elements nested elsewhere in
    // the workspace are not taken as sheet pictures.
    for (NodeId page : element_children(d, w)) {
      if (!d.nodes[page].is(kLs, "page-info")) continue;
      for (NodeId layers : element_children(d, page)) {
        if (!is_sf(d, layers, "layers")) continue;
        for (NodeId layer : element_children(d, layers)) {
          if (!is_sf(d, layer, "layer")) continue;
          for (NodeId group : element_children(d, layer)) {
            if (!is_sf(d, group, "drawables")) continue;
            for (NodeId item : element_children(d, group)) {
              if (!is_sf_media_element(d, item)) continue;
              if (auto m = read_sf_data_member(d, item, package))
                sheet.pictures.push_back({m->path, std::move(m->data), frame_of(d, item)});
            }
          }
        }
      }
    }
    sort_by_frame(sheet.tables);
    sort_by_frame(sheet.charts);
    sort_by_frame(sheet.pictures);
    sort_by_frame(sheet.comments);
    sheets.push_back(std::move(sheet));
  }
  return sheets;
}

}  // namespace vellith::iwork

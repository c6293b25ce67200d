// The HTML exporter's tables, key-value and form regions, metadata blocks, and the
// document value it walks.

#include <algorithm>
#include <map>
#include <string>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/detail/export_text.h"
#include "vellith-core/html_export.h"

namespace vellith {
namespace {

// Gives an empty view for a null pointer or a value that is not a string, so a missing member and
// an empty text look alike to callers. The view borrows from the JSON value, which must outlive
// it.
std::string_view text_of(const Json* v) {
  if (v && v->is_string()) return v->as_string();
  return {};
}
std::string_view text_member(const Json& item, std::string_view key) { return text_of(item.find(key)); }

// A member that is missing, not an integer or outside the unsigned 64-bit range reads as 0. That
// suits sizes and offsets; where 0 must differ from "absent", use `id_member`.
std::uint64_t u64_member(const Json& item, std::string_view key) {
  const Json* v = item.find(key);
  if (v && v->is_integer())
    if (auto n = v->to_u64()) return *n;
  return 0;
}
// Only a JSON `true` counts: a missing member, a number or a string reads as false.
bool bool_member(const Json& item, std::string_view key) {
  const Json* v = item.find(key);
  return v && v->is_bool() && v->as_bool();
}
// Keeps "absent" apart from 0, because 0 is a usable cell id in the graph maps.
std::optional<std::uint64_t> id_member(const Json& item, std::string_view key) {
  const Json* v = item.find(key);
  if (v && v->is_integer()) return v->to_u64();
  return std::nullopt;
}

// One shape for cells from a typed grid and cells from JSON, so the layout code below is written
// once. The views borrow from whichever source filled them. Row and column ends are exclusive.
struct CellView {
  // When set, the cell shows the item it refers to, and `text` is not used.
  std::optional<std::string_view> ref;
  std::string_view text;
  std::uint64_t start_row = 0, end_row = 0, start_col = 0, end_col = 0, row_span = 0, col_span = 0;
  bool column_header = false, row_header = false, row_section = false;
};

// Grids beyond this many positions render no rows (the document writer never makes one).
constexpr std::uint64_t kMaxGridPositions = 1ull << 26;

// The search resumes after the inserted text, so a replacement is not itself scanned again:
// "a___b" with "__" to "_" gives "a__b". `from` must not be empty, since an empty match is found
// at every position and the loop would not end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

// ---- graph regions

struct GraphMaps {
  std::map<std::uint64_t, std::string> cells;  // id -> text (escaped with quotes)
  // Cell ids in the order of the document's array; the map above sorts by id and would lose that
  // order.
  std::vector<std::uint64_t> order;
  // Both map a link's source id to its target ids, in link order.
  std::map<std::uint64_t, std::vector<std::uint64_t>> children, values;
  // Targets of "to_child" links; a cell that is not in here is a root of the tree.
  std::unordered_set<std::uint64_t> child_set;
  // Sources of "to_value" links in the order first seen, read only when the region is written as a
  // definition list.
  std::vector<std::uint64_t> key_order;
};

// The stored text is already escaped, so callers put it into markup as it is. An unknown id gives
// an empty string.
std::string cell_text(const GraphMaps& m, std::uint64_t id) {
  auto it = m.cells.find(id);
  return it == m.cells.end() ? std::string() : it->second;
}

// Renders a cell and, by recursion, the cells below it. `placed` is shared by the whole region, so
// a child reachable from two parents appears under the one rendered first.
std::string render_graph_node(std::uint64_t id, const GraphMaps& m, std::unordered_set<std::uint64_t>& placed,
                              std::size_t depth) {
  // Marked before the children are looked at, which ends cycles: with links 1 to 2 and 2 to 1,
  // cell 2 finds 1 already placed and does not descend again.
  placed.insert(id);
  std::string label = cell_text(m, id);
  auto vals = m.values.find(id);
  if (vals != m.values.end()) {
    std::string joined;
    // A key "Size" with the values "10" and "20" becomes "<strong>Size</strong>: 10, 20".
    for (std::size_t i = 0; i < vals->second.size(); ++i) joined += (i ? ", " : "") + cell_text(m, vals->second[i]);
    label = "<strong>" + label + "</strong>: " + joined;
  }
  auto kids = m.children.find(id);
  std::vector<std::uint64_t> fresh;
  if (kids != m.children.end())
    for (auto c : kids->second)
      if (!placed.contains(c)) fresh.push_back(c);
  // Chains deeper than the nesting bound are listed flat under their last ancestor.
  if (!fresh.empty()) {
    std::string out = "<li>" + label + "</li>\n<ul>";
    // `placed` is tested again here because rendering one child can place a later one further
    // down, and because a repeated link puts the same id into `fresh` twice.
    for (auto c : fresh)
      if (!placed.contains(c))
        out += "\n" + (depth < kMaxHtmlNesting ? render_graph_node(c, m, placed, depth + 1) : [&] {
                 placed.insert(c);
                 return "<li>" + cell_text(m, c) + "</li>";
               }());
    return out + "\n</ul>";
  }
  // Reached when the cell has values but no children, or when its children have all been placed
  // elsewhere; its own label is still shown.
  if (vals != m.values.end() || kids != m.children.end()) return "<li>" + label + "</li>";
  // A cell that is only the value of another is no one's child, so it comes up as a root too.
  // Returning nothing keeps its text from appearing a second time, after it was written beside its
  // key.
  return {};
}

// ---- metadata

std::string meta_field(std::string_view name, std::string_view value) {
  // Only the name is escaped here. The value is inserted as markup, so callers must escape plain
  // text first; the chart and code fields rely on passing tags through.
  const std::string n = escape_html(name, true);
  return "<div class=\"vellith-meta-field\" data-meta-name=\"" + n + "\"><span class=\"vellith-meta-field-label\">" +
         n + ":</span> <span class=\"vellith-meta-field-value\">" + std::string(value) + "</span></div>";
}

// Entries that are not strings are skipped, which is why a flag and not the index decides on the
// separator: ["a", 3, "b"] gives "a, b". The result is not escaped.
std::string joined_texts(const Json& obj, std::string_view key) {
  const Json* arr = obj.find(key);
  std::string out;
  if (!arr || !arr->is_array()) return out;
  bool first = true;
  for (const Json& v : arr->as_array()) {
    if (!v.is_string()) continue;
    if (!first) out += ", ";
    out += v.as_string();
    first = false;
  }
  return out;
}

// Picks the prediction with the highest confidence and turns its class name into words. An absent
// or empty prediction list gives an empty string.
std::string best_class_name(const Json& obj) {
  const Json* preds = obj.find("predictions");
  if (!preds || !preds->is_array() || preds->as_array().empty()) return {};
  const Json* best = nullptr;
  double best_conf = 0;
  for (const Json& p : preds->as_array()) {
    const Json* c = p.find("confidence");
    if (!c || !c->is_number()) continue;
    const double v = *c->to_f64();
    // The strict comparison leaves a tie with the earlier prediction. `!best` lets the first
    // number in whatever its size, so a confidence of 0 or below can still win.
    if (!best || v > best_conf) {
      best = &p;
      best_conf = v;
    }
  }
  // No prediction carries a numeric confidence, so the first in the list stands in.
  if (!best) best = &preds->as_array()[0];
  std::string name(text_member(*best, "class_name"));
  // Double underscores are reduced before single ones become spaces; in the other order
  // "bar__chart" would end up with two spaces instead of "bar chart".
  replace_all(name, "__", "_");
  std::replace(name.begin(), name.end(), '_', ' ');
  return detail::upper_first(name);
}

// `index` must be the item's position in the texts array, because "self_ref" is built from it and
// references are resolved by that text.
Json plain_text_value(const PlainTextItem& p, std::uint64_t index, bool page) {
  if (page)
    return JsonObject{{"self_ref", "#/texts/" + std::to_string(index)},
                      {"children", JsonArray{}},
                      {"content_layer", "body"},
                      {"label", p.label},
                      {"text", p.text}};
  // Stays an empty array when the item has no provenance, so the "prov" member is present either
  // way.
  JsonArray prov;
  if (p.has_provenance)
    prov.push_back(JsonObject{
        {"page_no", p.page_no},
        {"bbox", JsonObject{{"l", p.l},
                            {"t", p.t},
                            {"r", p.r},
                            {"b", p.b},
                            {"coord_origin", p.coord_origin == CoordOrigin::BottomLeft ? "BOTTOMLEFT" : "TOPLEFT"}}},
        {"charspan", JsonArray{p.charspan_start, p.charspan_end}}});
  return JsonObject{{"self_ref", "#/texts/" + std::to_string(index)},
                    {"parent", ref_object(p.parent)},
                    {"children", JsonArray{}},
                    {"content_layer", "body"},
                    {"label", p.label},
                    {"prov", std::move(prov)},
                    {"orig", p.text},
                    {"text", p.text}};
}

}  // namespace

// Formats each mention by what it has: "Ann (person, [3,6])", "Ann ([3,6])", "Ann (person)" or
// plain "Ann". The texts are not escaped; `render_meta_block` escapes the joined list once.
std::vector<std::string> format_mentions(const Json& mentions) {
  std::vector<std::string> out;
  if (!mentions.is_array()) return out;
  for (const Json& m : mentions.as_array()) {
    std::string text(text_member(m, "text"));
    const Json* label = m.find("label");
    const bool has_label = label && label->is_string();
    std::optional<std::pair<std::uint64_t, std::uint64_t>> span;
    // The span counts only if its first two entries are both integers that fit an unsigned 64-bit
    // value; otherwise it is dropped whole and the mention is shown without it.
    if (const Json* cs = m.find("charspan"); cs && cs->is_array() && cs->as_array().size() >= 2) {
      const Json& a = cs->as_array()[0];
      const Json& b = cs->as_array()[1];
      if (a.is_integer() && b.is_integer() && a.to_u64() && b.to_u64()) span = std::pair{*a.to_u64(), *b.to_u64()};
    }
    const std::string sp =
        span ? "[" + std::to_string(span->first) + "," + std::to_string(span->second) + "]" : std::string();
    if (has_label && span)
      out.push_back(text + " (" + label->as_string() + ", " + sp + ")");
    else if (span)
      out.push_back(text + " (" + sp + ")");
    else if (has_label)
      out.push_back(text + " (" + label->as_string() + ")");
    else
      out.push_back(text);
  }
  return out;
}

// Returns only the "<tr>" elements, and the caller supplies the table around them. The cells are
// first laid out on a full grid of positions, then written row by row, so their order in the
// source does not matter for the output unless they overlap.
std::string render_table_rows(HtmlSerializer& s, const Json& data) {
  std::vector<CellView> cells;
  std::uint64_t rows = 0, cols = 0;
  const Json* typed = data.find("_typed_table");
  // The index is checked against the side list before use. If it does not fit, or no list was
  // given, the value is read as plain JSON table data instead.
  if (typed && typed->is_integer() && typed->to_u64() && s.typed_tables && *typed->to_u64() < s.typed_tables->size()) {
    const TableGrid& g = (*s.typed_tables)[*typed->to_u64()];
    rows = g.num_rows;
    cols = g.num_cols;
    for (const auto& c : g.cells) {
      CellView v;
      if (c.ref)
        if (const Json* r = c.ref->find("$ref"); r && r->is_string()) v.ref = std::string_view(r->as_string());
      v.text = c.text;
      v.start_row = c.start_row_offset_idx;
      v.end_row = c.end_row_offset_idx;
      v.start_col = c.start_col_offset_idx;
      v.end_col = c.end_col_offset_idx;
      v.row_span = c.row_span;
      v.col_span = c.col_span;
      v.column_header = c.column_header;
      v.row_header = c.row_header;
      v.row_section = c.row_section;
      cells.push_back(v);
    }
  } else {
    // Missing sizes read as 0 and end in the empty result below.
    rows = u64_member(data, "num_rows");
    cols = u64_member(data, "num_cols");
    if (const Json* arr = data.find("table_cells"); arr && arr->is_array())
      for (const Json& c : arr->as_array()) {
        CellView v;
        if (const Json* r = c.find("ref"); r && r->is_object())
          if (const Json* t = r->find("$ref"); t && t->is_string()) v.ref = std::string_view(t->as_string());
        v.text = text_member(c, "text");
        v.start_row = u64_member(c, "start_row_offset_idx");
        v.end_row = u64_member(c, "end_row_offset_idx");
        v.start_col = u64_member(c, "start_col_offset_idx");
        v.end_col = u64_member(c, "end_col_offset_idx");
        v.row_span = u64_member(c, "row_span");
        v.col_span = u64_member(c, "col_span");
        v.column_header = bool_member(c, "column_header");
        v.row_header = bool_member(c, "row_header");
        v.row_section = bool_member(c, "row_section");
        cells.push_back(v);
      }
  }
  // Must come before the limit check, which divides by `cols`.
  if (rows == 0 || cols == 0) return {};
  // Dividing the limit avoids the product `rows * cols`, which could wrap around and pass. With
  // 2^20 columns the quotient is 64, so 64 rows are accepted and 65 are refused.
  if (rows > kMaxGridPositions / cols) {
    std::fprintf(stderr, "vellith: html table of %llu x %llu positions is over the limit; its rows are left out\n",
                 static_cast<unsigned long long>(rows), static_cast<unsigned long long>(cols));
    return {};
  }
  // One grid position: the index of the cell covering it, that cell's starting row and column
  // (`ar`, `ac`) and its spans.
  struct Slot {
    bool filled = false;
    std::size_t cell = 0;
    std::uint64_t ar = 0, ac = 0, rs = 1, cs = 1;
  };
  std::vector<Slot> grid(rows * cols);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const CellView& c = cells[i];
    // A span of 0, which is also what a missing member reads as, counts as 1.
    const std::uint64_t rs = std::max<std::uint64_t>(c.row_span, 1), cs = std::max<std::uint64_t>(c.col_span, 1);
    // Ends are cut to the grid so that no write goes outside it. A cell that starts beyond the
    // grid, or whose end is not past its start, fills nothing.
    const std::uint64_t r_end = std::min(c.end_row, rows), c_end = std::min(c.end_col, cols);
    // In a grid of 3 columns, a cell over rows 0 to 2 and columns 1 to 3 (ends exclusive) fills
    // slots 1, 2, 4 and 5, all with the starting position (0, 1). Where cells overlap, the later
    // one takes the slot.
    for (std::uint64_t r = c.start_row; r < r_end; ++r)
      for (std::uint64_t col = c.start_col; col < c_end; ++col)
        grid[r * cols + col] = Slot{true, i, c.start_row, c.start_col, rs, cs};
  }
  std::string out;
  for (std::uint64_t r = 0; r < rows; ++r) {
    out += "<tr>";
    for (std::uint64_t c = 0; c < cols; ++c) {
      const Slot& slot = grid[r * cols + c];
      // Positions without a cell still need an empty "<td>", or the cells after them would shift
      // left.
      if (!slot.filled) {
        out += "<td></td>";
        continue;
      }
      // A spanning cell is written once, at its starting position; the other slots it fills are
      // already covered by its rowspan and colspan.
      if (slot.ar != r || slot.ac != c) continue;
      const CellView& cell = cells[slot.cell];
      std::string content;
      if (cell.ref) {
        if (const Json* item = resolve_item_ref(*s.root, *cell.ref)) {
          // Marking the item as visited is how the rest of the walk knows not to render it again.
          // The set keeps a view of the reference text, so the grids and the document value must
          // outlive the serialiser's use of it.
          s.visited.insert(*cell.ref);
          content = render_html_item(s, *item, false);
        }
      } else {
        // Escaping comes before the line breaks are turned into tags, since the other order would
        // escape the tags as well.
        content = detail::newlines_to_br(escape_html(base::trim_unicode_space(cell.text), true));
      }
      const char* tag = cell.column_header || cell.row_header || cell.row_section ? "th" : "td";
      std::string attrs;
      if (slot.rs > 1) attrs += " rowspan=\"" + std::to_string(slot.rs) + "\"";
      if (slot.cs > 1) attrs += " colspan=\"" + std::to_string(slot.cs) + "\"";
      if (text_direction(content) == "rtl") attrs += " dir=\"rtl\"";
      out += "<" + std::string(tag) + attrs + ">" + content + "</" + tag + ">";
    }
    out += "</tr>";
  }
  return out;
}

// Writes the key-value graph as nested lists when it has at least one root, otherwise as a
// definition list, followed by the captions. The layer check covers only the graph; captions are
// asked for in either case.
std::string render_graph_region(HtmlSerializer& s, const Json& item, std::string_view css_class) {
  std::vector<std::string> parts;
  const Json* graph = item.find("graph");
  if (graph && !is_excluded_by_layer(s, item)) {
    GraphMaps m;
    if (const Json* cells = graph->find("cells"); cells && cells->is_array())
      for (const Json& c : cells->as_array()) {
        auto id = id_member(c, "cell_id");
        if (!id) continue;
        // Escaped once on entry, so everything that later reads the map can insert the text
        // directly. If an id repeats, the later text replaces the earlier.
        m.cells[*id] = escape_html(text_member(c, "text"), true);
        m.order.push_back(*id);
      }
    if (const Json* links = graph->find("links"); links && links->is_array())
      for (const Json& l : links->as_array()) {
        auto src = id_member(l, "source_cell_id"), dst = id_member(l, "target_cell_id");
        // Links with an unknown end are dropped here, so the child and value maps hold only ids
        // that have a cell.
        if (!src || !dst || !m.cells.contains(*src) || !m.cells.contains(*dst)) continue;
        std::string_view label = text_member(l, "label");
        if (label == "to_child") {
          m.children[*src].push_back(*dst);
          m.child_set.insert(*dst);
        } else if (label == "to_value") {
          // Must be tested before the next line, whose `operator[]` creates the entry; afterwards
          // the key would look known and never enter `key_order`.
          if (!m.values.contains(*src)) m.key_order.push_back(*src);
          m.values[*src].push_back(*dst);
        }
      }
    std::vector<std::uint64_t> roots;
    for (auto id : m.order)
      if (!m.child_set.contains(id)) roots.push_back(id);
    const std::string cls(css_class);
    std::string lines = "<div class=\"" + cls + "\">";
    // There are no roots when the graph has no cells or when every cell is some cell's child, as
    // in a closed cycle. The key and value links are then the only order left to follow.
    if (!roots.empty()) {
      lines += "\n<ul class=\"" + cls + "\">";
      // One set for all roots, so a cell shown below one root is not repeated as a child under the
      // next.
      std::unordered_set<std::uint64_t> placed;
      for (auto r : roots) lines += "\n" + render_graph_node(r, m, placed, 0);
      lines += "\n</ul>";
    } else {
      lines += "\n<dl class=\"" + cls + "\">";
      for (auto k : m.key_order) {
        lines += "\n<dt>" + cell_text(m, k) + "</dt>";
        for (auto v : m.values[k]) lines += "\n<dd>" + cell_text(m, v) + "</dd>";
      }
      lines += "\n</dl>";
    }
    lines += "\n</div>";
    parts.push_back(std::move(lines));
  }
  std::string caps = render_captions(s, item, "figcaption");
  if (!caps.empty()) parts.push_back(std::move(caps));
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\n" : "") + parts[i];
  return out;
}

// Writes the known members in the fixed order of `kKnown`, then the others in sorted order, which
// keeps the output independent of the member order in the input. Returns an empty string if no
// field results.
std::string render_meta_block(HtmlSerializer& s, const Json& item) {
  const Json* meta = item.find("meta");
  if (!meta || !meta->is_object() || is_excluded_by_layer(s, item)) return {};
  // The description is left out when the item already yields an alternative text and descriptions
  // were not asked for.
  const bool hide_description = !s.picture_descriptions && picture_alt_description(item).has_value();
  static constexpr std::string_view kKnown[] = {"summary",     "language",       "entities", "keywords",      "topics",
                                                "description", "classification", "molecule", "tabular_chart", "code"};
  std::string fields;
  static const Json kEmpty = Json::object();
  for (std::string_view key : kKnown) {
    const Json* v = meta->find(key);
    if (!v) continue;
    // A known member that is not an object is read as an empty one, so the lookups below need no
    // type checks of their own. `kEmpty` is static to give the reference something lasting to bind
    // to.
    const Json& o = v->is_object() ? *v : kEmpty;
    if (key == "summary" || key == "description") {
      if (key == "description" && hide_description) continue;
      fields += meta_field(key, escape_html(text_member(o, "text"), false));
    } else if (key == "language") {
      fields += meta_field(key, escape_html(text_member(o, "code"), false));
    } else if (key == "entities") {
      const Json* mentions = o.find("mentions");
      std::string joined;
      if (mentions) {
        // Joined first and escaped afterwards as one text, because `format_mentions` returns plain
        // text.
        auto list = format_mentions(*mentions);
        for (std::size_t i = 0; i < list.size(); ++i) joined += (i ? ", " : "") + list[i];
      }
      fields += meta_field(key, escape_html(joined, false));
    } else if (key == "keywords" || key == "topics") {
      fields += meta_field(key, escape_html(joined_texts(o, "values"), false));
    } else if (key == "classification") {
      fields += meta_field(key, escape_html(best_class_name(o), false));
    } else if (key == "molecule") {
      fields += meta_field(key, escape_html(text_member(o, "smi"), false));
    } else if (key == "tabular_chart") {
      const Json* chart = o.find("chart_data");
      if (!chart) continue;
      // The chart's data has the shape of a table, so it goes through the same renderer; a chart
      // that gives no rows writes no field.
      std::string rows = render_table_rows(s, *chart);
      if (rows.empty()) continue;
      fields += meta_field(key, "<table><tbody>" + rows + "</tbody></table>");
    } else if (key == "code") {
      std::string_view lang = text_member(o, "language");
      // The language ends up inside an attribute, so quotes are escaped too.
      std::string cls = lang.empty() ? std::string() : " class=\"language-" + escape_html(lang, true) + "\"";
      fields += meta_field(key, "<pre class=\"vellith-meta-code\"><code" + cls + ">" +
                                    escape_html(text_member(o, "text"), true) + "</code></pre>");
    }
  }
  // The known keys are skipped because the loop above has dealt with them, including those it
  // chose to hide.
  for (const auto* member : meta->as_object().sorted_members()) {
    if (std::find(std::begin(kKnown), std::end(kKnown), member->key) != std::end(kKnown)) continue;
    const Json& v = member->value;
    if (v.is_null()) continue;
    // Strings are shown without JSON quotes; numbers, arrays and objects are shown as their JSON
    // text, escaped below like the rest.
    std::string value = v.is_string() ? v.as_string() : base::json::write(v);
    if (value.empty()) continue;
    fields += meta_field(member->key, escape_html(value, false));
  }
  if (fields.empty()) return {};
  return "<details class=\"vellith-meta\"><summary>Meta</summary>" + fields + "</details>";
}

namespace {

// With `live_only`, nodes that are not live or have no path are left out. Without it there is one
// reference per index, in the same order, and an index without a path refers to an empty one.
JsonArray tree_refs(const TreeItems& t, const std::vector<NodeIndex>& idx, bool live_only) {
  const std::size_t count = t.paths.size();
  JsonArray out;
  out.reserve(idx.size());
  for (NodeIndex i : idx) {
    // The range test comes first, as it guards the read of `t.live`.
    if (live_only && !(i < count && t.live[i])) continue;
    out.push_back(ref_object(i < count ? std::string_view(t.paths[i]) : std::string_view()));
  }
  return out;
}

// A text, code item or group of the item tree with the members the page reads, with the values
// the full value holds; the members the walk looks up most come first (lookups are linear).
// Nothing for other kinds of node.
std::optional<Json> page_tree_value(const TreeItems& t, NodeIndex i) {
  // `i` must be a valid node index; it is not checked here.
  const TreeNode& node = t.tree->nodes[i];
  if (const auto* group = std::get_if<item::Group>(&node.item)) {
    JsonObject o;
    o.reserve(5);
    o.append("self_ref", t.paths[i]);
    o.append("label", group->label);
    o.append("content_layer", content_layer_word(node.content_layer));
    o.append("children", tree_refs(t, node.children, true));
    if (!node.footnotes.empty()) o.append("footnotes", tree_refs(t, node.footnotes, true));
    return Json(std::move(o));
  }
  const item::Text* text = std::get_if<item::Text>(&node.item);
  const item::Code* code = std::get_if<item::Code>(&node.item);
  // From here on exactly one of `text` and `code` is set, which the conditional reads below depend
  // on.
  if (!text && !code) return std::nullopt;
  const std::optional<std::string>& hyperlink = text ? text->hyperlink : code->hyperlink;
  const std::optional<TextFormatting>& formatting = text ? text->formatting : code->formatting;
  JsonObject o;
  o.reserve(12);
  o.append("self_ref", t.paths[i]);
  o.append("label", text ? std::string_view(text->label) : std::string_view("code"));
  o.append("content_layer", content_layer_word(node.content_layer));
  o.append("text", text ? text->text : code->text);
  o.append("children", tree_refs(t, node.children, true));
  if (code) o.append("captions", tree_refs(t, code->captions, false));
  if (code) o.append("code_language", code_language_from_name(code->language));
  if (text && text->marker) o.append("enumerated", text->marker->enumerated);
  // Code items have a "footnotes" member even when it is empty; texts have it only when there are
  // some.
  if (!node.footnotes.empty())
    o.append("footnotes", tree_refs(t, node.footnotes, true));
  else if (code)
    o.append("footnotes", JsonArray{});
  if (formatting) {
    // The word is chosen by the enumerator's number, 1 for "sub" and 2 for "super", so reordering
    // that enum would change the output without a compile error.
    const auto script = static_cast<std::uint8_t>(formatting->script);
    o.append("formatting", JsonObject{{"bold", formatting->bold},
                                      {"italic", formatting->italic},
                                      {"script", script == 1   ? "sub"
                                                 : script == 2 ? "super"
                                                               : "baseline"},
                                      {"strikethrough", formatting->strikethrough},
                                      {"underline", formatting->underline}});
  }
  if (hyperlink) o.append("hyperlink", *hyperlink);
  if (text && text->level) o.append("level", static_cast<std::uint64_t>(*text->level));
  if (text && text->marker) o.append("marker", text->marker->marker);
  return Json(std::move(o));
}

// The document value; with `owned` (the same record, given up by the caller) its values are
// moved out, and the item tree's texts and groups carry only what the page reads.
Json document_value(const DocumentJson& d, DocumentJson* owned, std::vector<TableGrid>* typed_tables) {
  // When `owned` is set it is the same object as `d`, so values moved out through it are gone from
  // `d` as well. Each entry is therefore read once, by its own index.
  JsonObject root;
  root.append("schema_name", kSchemaName);
  root.append("version", kSchemaVersion);
  root.append("name", d.name);
  root.append("origin", d.origin);
  if (d.metadata) root.append("metadata", *d.metadata);
  root.append("furniture", d.furniture);
  JsonArray body_children;
  // A child stored as a path becomes a reference object; one stored as JSON is copied unchanged.
  for (const auto& c : d.body_children) {
    if (const auto* path = std::get_if<std::string>(&c))
      body_children.push_back(ref_object(*path));
    else
      body_children.push_back(std::get<Json>(c));
  }
  root.append("body", JsonObject{{"self_ref", "#/body"},
                                 {"children", std::move(body_children)},
                                 {"content_layer", "body"},
                                 {"name", "_root_"},
                                 {"label", "unspecified"}});
  // An entry of the record as the page's value: moved or slimmed when the record is given up.
  auto page_entry = [&](auto entries, std::size_t i, auto&& full) -> Json {
    // `entries` is a pointer to member, so one lambda serves both groups and texts. JSON entries
    // are moved whole and tree nodes are slimmed; a node kind that `page_tree_value` does not
    // handle falls through to the full form.
    if (owned) {
      if (auto* v = std::get_if<Json>(&(owned->*entries)[i])) return std::move(*v);
      if (auto* t = std::get_if<TreeNodeItem>(&(owned->*entries)[i]))
        if (auto slim = page_tree_value(*d.tree, t->node)) return std::move(*slim);
    }
    return full(d, i);
  };
  JsonArray groups;
  groups.reserve(d.groups.size());
  for (std::size_t i = 0; i < d.groups.size(); ++i)
    groups.push_back(page_entry(&DocumentJson::groups, i, group_entry_value));
  root.append("groups", std::move(groups));
  JsonArray texts;
  texts.reserve(d.texts.size());
  for (std::size_t i = 0; i < d.texts.size(); ++i) {
    // Plain texts are handled apart from the other entries because their reference comes from the
    // index alone, and the flag selects the short form.
    if (const auto* p = std::get_if<PlainTextItem>(&d.texts[i]))
      texts.push_back(plain_text_value(*p, i, owned != nullptr));
    else
      texts.push_back(page_entry(&DocumentJson::texts, i, text_entry_value));
  }
  root.append("texts", std::move(texts));
  JsonArray pictures;
  pictures.reserve(d.pictures.size());
  // Pictures are built in full in both modes; nothing is moved out of the record for them.
  for (std::size_t i = 0; i < d.pictures.size(); ++i) pictures.push_back(picture_entry_value(d, i));
  root.append("pictures", std::move(pictures));
  JsonArray tables;
  for (std::size_t i = 0; i < d.tables.size(); ++i) {
    Json item = table_item_value(d, i);
    const bool data = item.is_object() && item.as_object().contains("data");
    if (!typed_tables) {
      if (data) item.as_object().set("data", table_data_to_json(d.tables[i].grid));
    } else {
      // The index is the list's size before the push below, so the two lines must stay in this
      // order. It also holds for a list that already has entries: with 2 in it, this table gets
      // index 2.
      if (data) item.as_object().set("data", JsonObject{{"_typed_table", typed_tables->size()}});
      typed_tables->push_back(d.tables[i].grid);
    }
    tables.push_back(std::move(item));
  }
  root.append("tables", std::move(tables));
  JsonArray key_values;
  key_values.reserve(d.key_value_items.size());
  for (std::size_t i = 0; i < d.key_value_items.size(); ++i) key_values.push_back(key_value_entry_value(d, i));
  root.append("key_value_items", std::move(key_values));
  root.append("form_items", JsonArray{});
  // The field items are written together with the regions, so a record without regions has neither
  // member.
  if (!d.field_regions.empty()) {
    JsonArray regions, items;
    for (std::size_t i = 0; i < d.field_regions.size(); ++i) regions.push_back(field_region_value(d, i));
    for (std::size_t i = 0; i < d.field_items.size(); ++i) items.push_back(field_item_value(d, i));
    root.append("field_regions", std::move(regions));
    root.append("field_items", std::move(items));
  }
  if (!d.tracks.empty()) {
    JsonArray tracks;
    tracks.reserve(d.tracks.size());
    for (std::size_t i = 0; i < d.tracks.size(); ++i) tracks.push_back(track_entry_value(d, i));
    root.append("tracks", std::move(tracks));
  }
  root.append("pages", d.pages);
  return Json(std::move(root));
}

}  // namespace

// Without an owner nothing is moved, and the record stays usable.
Json build_document_value(const DocumentJson& d, std::vector<TableGrid>* typed_tables) {
  return document_value(d, nullptr, typed_tables);
}

// Passes the record both as the source and as the owner. Its JSON groups and texts are left
// moved-from, so the caller must not read them afterwards.
Json build_page_value(DocumentJson&& d, std::vector<TableGrid>* typed_tables) {
  return document_value(d, &d, typed_tables);
}

}  // namespace vellith

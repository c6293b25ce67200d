// The flat reader's block rules: paragraphs, headings, code, tables, inputs and labels,
// figures, footers and containers; then lists, tables, forms, and the walk's entry.
#include "vellith/backend/html_flat.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <map>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/html_flat_walk.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/links.h"
#include "vellith/backend/table_grid.h"

namespace vellith::html {

namespace {

// Upper limits handed to the span parser for `colspan` and `rowspan`. Code that fills a grid still
// has to clip to the grid's edges, because a span within these limits can reach far past the
// table.
constexpr std::uint64_t kMaxColSpan = 1000;
constexpr std::uint64_t kMaxRowSpan = 65534;

// Accepts exactly "h1" to "h6". The heading rule later turns the second character into the level
// by subtracting '0', so the digit test here is what keeps that level between 1 and 6.
bool is_heading_name(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

// An input with no `type` attribute is not a box. The type is compared in lower case, so
// `type="CheckBox"` counts as well.
bool is_checkbox_or_radio_input(const Dom& dom, std::uint32_t e) {
  if (!dom[e].is("input")) return false;
  const std::string_view* t = dom[e].attr("type");
  if (!t) return false;
  std::string v = base::ascii_lower(*t);
  return v == "radio" || v == "checkbox";
}

bool has_class_in(const Dom& dom, std::uint32_t e, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (dom.has_class(e, n)) return true;
  return false;
}

bool is_checkbox_like(const Dom& dom, std::uint32_t e) {
  return is_choice_input(dom, e) || has_class_in(dom, e, {"checkbox", "checkbox-box", "checkbox-input"});
}

// Takes the language from the first class token with a known prefix, so "hljs language-cpp" gives
// "cpp" and "lang-py" gives "py". The prefixes are matched as written, without folding case.
std::optional<std::string> code_language_from_class(const std::string_view* value) {
  if (!value) return std::nullopt;
  std::string_view rest = *value;
  while (true) {
    rest = base::trim_unicode_space_start(rest);
    if (rest.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < rest.size()) {
      std::string_view tail = rest.substr(end);
      // A token ends at the first byte where trimming the rest of the string would remove
      // something. This way the split uses the same Unicode white-space rule as the trim at the
      // top of the loop, not just ASCII blanks.
      if (base::trim_unicode_space_start(tail).size() != tail.size()) break;
      ++end;
    }
    std::string_view token = rest.substr(0, end);
    if (token.size() > 8 && token.starts_with("language-")) return std::string(token.substr(9));
    if (token.size() >= 5 && token.starts_with("lang-")) return std::string(token.substr(5));
    rest.remove_prefix(end);
  }
}

// Rows come back in display order: those of a `tfoot` are collected apart and appended last, even
// when the foot is written before the body. Only direct children of the table and of its sections
// are looked at, so rows of a table nested in a cell stay with that nested table.
std::vector<std::uint32_t> table_rows_in_order(const Dom& dom, std::uint32_t table) {
  std::vector<std::uint32_t> rows, foot;
  for (std::uint32_t c : dom[table].children) {
    const Node& n = dom[c];
    if (n.is("tr")) {
      rows.push_back(c);
    } else if (n.is("thead") || n.is("tbody") || n.is("tfoot")) {
      auto& to = n.is("tfoot") ? foot : rows;
      for (std::uint32_t r : n.children)
        if (dom[r].is("tr")) to.push_back(r);
    }
  }
  rows.insert(rows.end(), foot.begin(), foot.end());
  return rows;
}

std::vector<std::uint32_t> row_cells(const Dom& dom, std::uint32_t row) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : dom[row].children)
    if (dom[c].is("td") || dom[c].is("th")) out.push_back(c);
  return out;
}

std::uint64_t col_span_of(const Dom& dom, std::uint32_t cell) {
  return parse_span_attribute(dom[cell].attr("colspan"), kMaxColSpan);
}
std::uint64_t row_span_of(const Dom& dom, std::uint32_t cell) {
  return parse_span_attribute(dom[cell].attr("rowspan"), kMaxRowSpan);
}

// True for a row made up of nothing but `th` cells that each span at least two rows. Such a row
// gets no grid row of its own: the table builders lay it over the rows that follow and take one
// off each span, which stays at least 1 thanks to the test for 2 here. A row without cells does
// not qualify.
bool all_spanning_header_cells(const Dom& dom, const std::vector<std::uint32_t>& cells) {
  if (cells.empty()) return false;
  for (std::uint32_t c : cells)
    if (!dom[c].is("th") || row_span_of(dom, c) < 2) return false;
  return true;
}

// Returns the pair (column header, row header). A recognised `scope` on a `th` decides first.
// Otherwise a row made up of `th` gives column headers, or row headers when it is a spanning row,
// and in a mixed row a `th` heads its row. So in `<tr><th>Name</th><td>x</td></tr>` the first cell
// yields {false, true}.
std::pair<bool, bool> header_cell_kind(const Dom& dom, std::uint32_t cell, bool header_row, bool spanning_row) {
  if (dom[cell].is("th"))
    if (const std::string_view* scope = dom[cell].attr("scope")) {
      std::string s = base::ascii_lower(trim(*scope));
      if (s == "col" || s == "colgroup") return {true, false};
      if (s == "row" || s == "rowgroup") return {false, true};
    }
  if (header_row) return {!spanning_row, spanning_row};
  return {false, spanning_row || dom[cell].is("th")};
}

// The cell's text without white-space collapsing.
void append_cell_text(const Dom& dom, std::uint32_t e, std::string& out) {
  for (std::uint32_t k : dom[e].children) {
    const Node& n = dom[k];
    if (n.is_element()) {
      // Skipping the element here also drops its whole subtree, since the recursion below is the
      // way into it.
      if (is_skipped_element(n.name) || is_hidden_element(dom, k)) continue;
      if (n.name == "br") {
        out += '\n';
        continue;
      }
      append_cell_text(dom, k, out);
      // The space keeps neighbouring blocks apart: `<p>a</p><p>b</p>` gives "a b " rather than
      // "ab". Surplus blanks do no harm because `table_text` collapses the result afterwards.
      if (n.name == "li" || n.name == "th" || n.name == "td" || n.name == "p") out += ' ';
    } else if (n.kind == NodeKind::Text) {
      // A text of white space alone is reduced to one character, a newline if it holds one, so
      // that it still separates the words around it.
      if (n.text.find_first_not_of("\t\n\f\r ") == std::string::npos) {
        out += n.text.find('\n') != std::string::npos ? "\n" : " ";
        continue;
      }
      out += normalize_typography(n.text);
    }
  }
}

std::string collapse_ascii_free(std::string_view text) { return collapse_whitespace(text); }

// needs_rich_cell: what a plain cell text would lose.
bool inside_format_element(const Dom& dom, std::uint32_t node, std::uint32_t cell) {
  static constexpr std::string_view names[] = {"a",   "b",   "i",   "s",   "u",    "em",   "var",    "del",
                                               "ins", "sub", "sup", "kbd", "code", "samp", "strong", "strike"};
  for (std::int64_t p = dom[node].parent; p >= 0 && static_cast<std::uint32_t>(p) != cell; p = dom[p].parent)
    if (dom[p].is_element() && std::find(std::begin(names), std::end(names), dom[p].name) != std::end(names))
      return true;
  return false;
}

// Decides whether a cell is rendered through the block rules or as plain inline text. A line
// break, two or more block children, or two or more non-blank texts make it rich. With exactly one
// text, formatting around it decides: `<td>x</td>` is plain and `<td><b>x</b></td>` is rich.
// Images and inputs are consulted only when the cell has no visible text.
bool needs_rich_cell(const Dom& dom, std::uint32_t cell) {
  for (std::uint32_t k = cell + 1; k < dom[cell].subtree_end; ++k)
    if (dom[k].is("br")) return true;
  int blocks = 0;
  for (std::uint32_t c : dom[cell].children)
    if (dom[c].is("div") || dom[c].is("li") || dom[c].is("p")) ++blocks;
  if (blocks > 1) return true;
  int texts = 0;
  bool formatted = false;
  for (std::uint32_t k = cell + 1; k < dom[cell].subtree_end; ++k)
    if (dom[k].kind == NodeKind::Text && !normalize_inline_text(dom[k].text).empty()) {
      ++texts;
      if (texts >= 2) return true;
      formatted = inside_format_element(dom, k, cell);
    }
  if (texts == 1) return formatted;
  return selector_img().any_below(dom, cell) || selector_input().any_below(dom, cell);
}

// The flat document holding a rich cell's nodes, rendered as Markdown.
std::string cell_markdown(std::vector<DocNode> nodes) {
  VellithDocument doc = new_document("");
  doc.nodes = std::move(nodes);
  return std::string(trim(render_markdown_blocks_default(doc)));
}

// Tells whether the string is a decimal number that fits 32 bits, without returning it:
// "4294967295" passes, while "4294967296" and the empty string fail. The plus sign is removed by
// hand because `std::from_chars` does not accept one.
bool parse_u32(std::string_view s, bool allow_plus) {
  if (allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char ch : s)
    if (ch < '0' || ch > '9') return false;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

std::optional<std::uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char ch : s)
    if (ch < '0' || ch > '9') return std::nullopt;
  std::uint32_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// Looks for a class token that marks an input field: one of the listed names exactly, or a name
// with one of the suffixes below, such as "name-input". Tokens are split as in
// `code_language_from_class`, and the comparison is case-sensitive.
bool fillable_class(const Dom& dom, std::uint32_t e) {
  const std::string_view* cls = dom[e].attr("class");
  if (!cls) return false;
  std::string_view rest = *cls;
  static constexpr std::string_view exact[] = {"input",      "textbox",     "text-box",    "input-box",
                                               "text-input", "input-field", "input_field", "form-control"};
  while (true) {
    rest = base::trim_unicode_space_start(rest);
    if (rest.empty()) return false;
    std::size_t end = 0;
    while (end < rest.size()) {
      std::string_view tail = rest.substr(end);
      if (base::trim_unicode_space_start(tail).size() != tail.size()) break;
      ++end;
    }
    std::string_view t = rest.substr(0, end);
    if (std::find(std::begin(exact), std::end(exact), t) != std::end(exact)) return true;
    if (t.ends_with("-input") || t.ends_with("_input")) return true;
    if (t.size() > 9 && t.ends_with("-input-box")) return true;
    rest.remove_prefix(end);
  }
}

// The scan starts at `e` itself, so a value that is itself an input counts as well as one that
// contains one. The class test applies to `e` alone and is the last resort for pages that draw
// their fields with plain elements.
bool value_is_fillable(const Dom& dom, std::uint32_t e) {
  for (std::uint32_t k = e; k < dom[e].subtree_end; ++k) {
    const Node& n = dom[k];
    if (!n.is_element()) continue;
    if (is_checkbox_like(dom, k)) return true;
    if (n.name == "textarea" || n.name == "select" || n.name == "input") return true;
  }
  return fillable_class(dom, e);
}

// Marks a block as belonging to mode 0. A list item carries the mode in its own field and so
// remains a bare list item. A node already wrapped in that mode is returned unchanged, which
// avoids a second wrapper, and other nodes are wrapped once.
DocNode furniture_of(DocNode n) {
  if (auto* li = n.get<node::ListItem>()) {
    li->mode_override = 0;
    return n;
  }
  if (const auto* w = n.get<node::NotesNode>(); w && w->mode == 0) return n;
  node::NotesNode w;
  w.inner = std::move(n);
  w.mode = 0;
  return w;
}

}  // namespace

// Reads a form region from ids of the shape "key7", "key7_marker" and "key7_value1", which all
// feed field 7. The digits after "value" are required but not kept. Returns none when the class is
// absent or no part has text, and the caller then treats the element as an ordinary container.
std::optional<std::vector<FieldEntry>> form_region_fields(const Dom& dom, std::uint32_t element) {
  if (!dom.has_class(element, "form_region")) return std::nullopt;
  // Ordered by number, so the fields come out as 2 then 10 whatever their order in the page.
  std::map<std::uint32_t, FieldEntry> fields;
  for (std::uint32_t k = element + 1; k < dom[element].subtree_end; ++k) {
    const Node& n = dom[k];
    if (!n.is_element()) continue;
    const std::string_view* id = n.attr("id");
    if (!id || !std::string_view(*id).starts_with("key")) continue;
    std::string_view rest = std::string_view(*id).substr(3);
    enum { Key, Marker, Value } kind;
    std::uint32_t number = 0;
    if (auto v = read_u32(rest)) {
      kind = Key;
      number = *v;
    } else {
      std::size_t u = rest.find('_');
      if (u == std::string_view::npos) continue;
      auto v2 = read_u32(rest.substr(0, u));
      if (!v2) continue;
      number = *v2;
      std::string_view suffix = rest.substr(u + 1);
      if (suffix == "marker") {
        kind = Marker;
      } else if (suffix.starts_with("value") && parse_u32(suffix.substr(5), true)) {
        kind = Value;
      } else {
        continue;
      }
    }
    std::string text = normalize_inline_text(dom.concat_text(k));
    // This test comes before the map is touched, so an element without text does not create an
    // empty field.
    if (text.empty()) continue;
    FieldEntry& f = fields[number];
    // The first non-empty text for a part wins; a repeated id does not replace it.
    if (kind == Marker && !f.marker) f.marker = std::move(text);
    if (kind == Key && !f.key) f.key = std::move(text);
    if (kind == Value && !f.value) {
      f.value = std::move(text);
      f.kind = value_is_fillable(dom, k) ? "fillable" : "read_only";
    }
  }
  if (fields.empty()) return std::nullopt;
  std::vector<FieldEntry> out;
  out.reserve(fields.size());
  for (auto& [n, f] : fields) out.push_back(std::move(f));
  return out;
}

// Flattens a table to one line of text for places where a table cannot be nested, such as inside a
// cell. It fills the same kind of grid as `build_table_record` and joins the non-empty positions
// row by row. A spanning cell's text is written to every position it covers, so a `colspan` of 2
// over "A" yields "A A".
std::string table_text(const Dom& dom, std::uint32_t table) {
  std::vector<std::uint32_t> rows = table_rows_in_order(dom, table);
  std::vector<std::vector<std::uint32_t>> cells;
  std::vector<bool> spanning;
  std::vector<std::vector<SpannedCell>> spans;
  std::uint64_t b = 0;
  for (std::uint32_t r : rows) {
    cells.push_back(row_cells(dom, r));
    spanning.push_back(all_spanning_header_cells(dom, cells.back()));
    if (!spanning.back()) ++b;
    auto& s = spans.emplace_back();
    for (std::uint32_t c : cells.back()) s.push_back({col_span_of(dom, c), row_span_of(dom, c)});
  }
  const std::uint64_t columns = count_table_columns(spans);
  // Spanning header rows add no grid rows, unless the table has no other rows. In that case each
  // row keeps its own place and is treated as a normal one.
  const std::uint64_t grid_rows = b == 0 ? rows.size() : b;
  if (columns == 0 || grid_rows == 0) return {};
  const bool all_header = !rows.empty() && b == 0;
  std::vector<std::optional<std::string>> grid(grid_rows * columns);
  std::int64_t row_index = -1;
  std::uint64_t header_counter = 0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    bool marked = false;
    // Example: a row with one `th` of rowspan 3, then two normal rows. The grid has 2 rows. The
    // header row leaves `row_index` at -1 and sets the counter to 1; its span drops to 2, so
    // offsets 1 and 2 land on grid rows 0 and 1. The first normal row then also starts at grid row
    // 0, to the right of the header.
    if (!all_header && spanning[r]) {
      ++header_counter;
      marked = true;
    } else {
      ++row_index;
      header_counter = 0;
    }
    const std::int64_t grid_row = std::max<std::int64_t>(0, row_index + static_cast<std::int64_t>(header_counter));
    std::uint64_t cursor = 0;
    for (std::uint32_t c : cells[r]) {
      const std::uint64_t cs = col_span_of(dom, c);
      std::uint64_t rs = row_span_of(dom, c);
      if (marked) rs -= 1;
      // Steps past positions already taken by spans from earlier rows. Only the starting column is
      // searched for; the rest of the span is written without looking.
      if (static_cast<std::uint64_t>(grid_row) < grid_rows && cursor < columns)
        while (cursor < columns && grid[static_cast<std::uint64_t>(grid_row) * columns + cursor]) ++cursor;
      std::string raw;
      append_cell_text(dom, c, raw);
      std::string text = collapse_ascii_free(raw);
      // Bounded by the grid, not by the spans: a span of 65534 x 1000 costs only what it covers.
      for (std::uint64_t off = header_counter; off < header_counter + rs; ++off) {
        const std::int64_t gr = std::max<std::int64_t>(0, static_cast<std::int64_t>(off) + row_index);
        if (static_cast<std::uint64_t>(gr) >= grid_rows) break;
        for (std::uint64_t k = 0; k < cs && cursor + k < columns; ++k)
          grid[static_cast<std::uint64_t>(gr) * columns + cursor + k] = text;
      }
      cursor += cs;
    }
  }
  std::string out;
  for (const auto& g : grid)
    if (g && !g->empty()) {
      if (!out.empty()) out += ' ';
      out += *g;
    }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Blocks

std::optional<std::string> FlatReader::element_text_with_breaks(std::uint32_t e) const {
  // White space at the edge of a text node is remembered in `pending` and becomes one space before
  // the next piece. So "a " followed by "b" gives "a b", while "a" followed by "b" gives "ab".
  // Nothing is added before the first piece. The flat scan over the subtree's index range reaches
  // nested texts in document order.
  std::string joined;
  bool pending = false, first = true;
  auto piece = [&](std::string_view p) {
    if (!first && pending) joined += ' ';
    joined += p;
    first = false;
    pending = false;
  };
  for (std::uint32_t k = e + 1; k < dom_[e].subtree_end; ++k) {
    const Node& n = dom_[k];
    if (n.kind == NodeKind::Text) {
      std::string_view t = n.text;
      if (!t.empty() && base::trim_unicode_space_start(t).size() != t.size()) pending = true;
      std::string norm = normalize_inline_text(t);
      if (!norm.empty()) piece(norm);
      if (!t.empty() && base::trim_unicode_space_end(t).size() != t.size()) pending = true;
    } else if (n.is("br")) {
      piece(kLineBreak);
    }
  }
  std::string out(trim(resolve_line_breaks(joined)));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> FlatReader::figure_caption_text(std::uint32_t e) const {
  for (std::uint32_t k = e + 1; k < dom_[e].subtree_end; ++k)
    if (dom_[k].is("figcaption")) return element_text_with_breaks(k);
  return std::nullopt;
}

void FlatReader::emit_html_block(std::uint32_t e, Sink& out, std::uint8_t depth, InlineStyle style) {
  const Node& n = dom_[e];
  std::string_view name = n.name;
  if (name == "p") {
    // A paragraph whose only content, apart from blanks and comments, is a single `kbd`, `code` or
    // `samp` becomes a code block. A second such element, any other element or any visible text
    // makes it an ordinary paragraph.
    std::optional<std::uint32_t> only;
    bool code_only = true;
    for (std::uint32_t k : n.children) {
      const Node& c = dom_[k];
      if (c.kind == NodeKind::Text) {
        if (!trim(c.text).empty()) {
          code_only = false;
          break;
        }
      } else if (c.is("kbd") || c.is("code") || c.is("samp")) {
        if (only) {
          code_only = false;
          break;
        }
        only = k;
      } else if (c.is_element()) {
        code_only = false;
        break;
      }
    }
    if (code_only && only) {
      out.push(node::CodeBlock{dom_.concat_text(*only), std::nullopt, {}, {}});
    } else {
      TextCollector c;
      collect_inline_text(e, style, std::nullopt, {}, c);
      push_paragraph(out, join_collected_text(c), std::move(c.spans));
    }
    // Images are not part of the collected text; they follow the paragraph as blocks of their own,
    // in document order.
    for (std::uint32_t img : selector_img().select(dom_, e)) {
      // The link is that of the nearest `a` ancestor with a non-empty `href`, and it is looked up
      // only for images with a non-empty `alt`.
      std::optional<std::string> link;
      const std::string_view* alt = dom_[img].attr("alt");
      if (alt && !alt->empty())
        for (std::int64_t p = dom_[img].parent; p >= 0; p = dom_[p].parent)
          if (dom_[p].is("a"))
            if (const std::string_view* href = dom_[p].attr("href"); href && !href->empty()) {
              link = normalize_url(*href);
              break;
            }
      picture_block(img, out, std::move(link));
    }
    return;
  }
  if (is_heading_name(name)) {
    TextCollector c;
    collect_inline_text(e, style, std::nullopt, {}, c);
    std::string text;
    if (c.runs.empty()) {
      text = join_collected_text(c);
    } else {
      std::string joined;
      const CollectedRun* lead = nullptr;
      bool shared = true, code = false;
      // Joins the runs into one string and checks whether all non-blank runs share the first one's
      // formatting. `<b>A</b> <b>B</b>` keeps its bold, applied once around "A B"; `<b>A</b> B`
      // loses it, because one format is applied to the whole heading. Code is left out of the
      // comparison and tracked on its own: a single code run marks the entire heading.
      for (const auto& r : c.runs) {
        code = code || r.style.code;
        std::string_view t = trim(r.text);
        if (t.empty()) continue;
        if (r.space_before && !joined.empty()) joined += ' ';
        joined += t;
        if (!lead) {
          lead = &r;
          continue;
        }
        const InlineStyle& a = lead->style;
        const InlineStyle& b = r.style;
        if (a.bold != b.bold || a.italic != b.italic || a.strikethrough != b.strikethrough ||
            a.underline != b.underline || a.script != b.script)
          shared = false;
      }
      InlineStyle s;
      s.verbatim = style.verbatim;
      if (lead) {
        const InlineStyle& a = lead->style;
        const bool any = a.bold || a.italic || a.strikethrough || a.underline || a.script;
        if (any && shared) {
          s = a;
          s.code = 0;
        }
      }
      s.code = code;
      text = format_inline_run(joined, s, common_run_link(c.runs));
    }
    // The level is the digit of the tag name, so "h3" gives 3. A heading without text produces no
    // block.
    if (!text.empty()) out.push(node::Heading{std::move(text), static_cast<std::uint8_t>(name[1] - '0')});
    return;
  }
  if (name == "ul" || name == "ol") {
    emit_html_list(e, name == "ol", out, depth, style);
    return;
  }
  if (name == "dl") {
    emit_description_list(e, out, depth, style);
    return;
  }
  // A rule leaves nothing in the output.
  if (name == "hr") return;
  if (name == "pre") {
    InlineStyle code_style = style;
    code_style.code = 1;
    TextCollector c;
    collect_inline_text(e, code_style, std::nullopt, {}, c);
    // More than one piece means the content is broken up by formatting, links or line breaks,
    // which a plain code block cannot hold. The first collection serves for this test and for the
    // spans; the text is gathered again below from the raw nodes so that its line breaks and
    // indentation survive.
    if (c.pieces.size() > 1) {
      // Formatted or interrupted content: a paragraph of code spans.
      struct StyleRun {
        std::string text;
        InlineStyle style;
        std::optional<std::string> link;
      };
      std::vector<StyleRun> runs;
      auto append_run = [&](std::string_view t, const InlineStyle& st, const std::optional<std::string>& link) {
        // Neighbours with the same style and link are merged, so that they share one pair of code
        // marks instead of getting one each.
        if (!runs.empty() && runs.back().style == st && runs.back().link == link) {
          runs.back().text += t;
        } else {
          runs.push_back({std::string(t), st, link});
        }
      };
      auto collect_runs = [&](auto& self, std::uint32_t el, InlineStyle st, std::optional<std::string> link) -> void {
        for (std::uint32_t k : dom_[el].children) {
          const Node& ch = dom_[k];
          if (ch.kind == NodeKind::Text) {
            append_run(ch.text, st, link);
            continue;
          }
          if (!ch.is_element() || is_hidden_element(dom_, k)) continue;
          if (ch.name == "img" || ch.name == "style" || ch.name == "script") continue;
          if (ch.name == "a") {
            const std::string_view* href = ch.attr("href");
            if (href && !href->empty()) {
              // An `a` whose address is not kept also clears a link inherited from outside,
              // whereas one without an address passes the inherited link on.
              if (!href_kept(*href)) {
                self(self, k, st, std::nullopt);
              } else {
                self(self, k, st, normalize_url(*href));
              }
            } else {
              self(self, k, st, link);
            }
          } else if (ch.name == "br") {
            append_run(kLineBreak, st, link);
          } else {
            self(self, k, style_for_tag(ch.name, st), link);
          }
        }
      };
      collect_runs(collect_runs, e, code_style, std::nullopt);
      if (!runs.empty()) {
        std::string& f = runs.front().text;
        // Leading newlines are removed from the first run and trailing white space from the last,
        // as the plain code block below does for its whole text. Indentation on the first line is
        // kept.
        f.erase(0, f.find_first_not_of('\n') == std::string::npos ? f.size() : f.find_first_not_of('\n'));
        std::string& l = runs.back().text;
        l.resize(base::trim_unicode_space_end(l).size());
      }
      std::string text;
      for (std::size_t i = 0; i < runs.size(); ++i) {
        std::string r = runs[i].text;
        for (std::size_t p = r.find(kLineBreak); p != std::string::npos; p = r.find(kLineBreak, p + 1))
          r.replace(p, kLineBreak.size(), "\n");
        if (r.empty()) continue;
        const bool blank = trim(r).empty();
        // A blank run that holds a newline is not formatted, which would put code marks around
        // nothing. Between other runs it shrinks to one newline; at either end it is dropped.
        if (blank && r.find('\n') != std::string::npos) {
          if (i > 0 && i + 1 < runs.size()) text += '\n';
          continue;
        }
        text += format_inline_run(r, runs[i].style, runs[i].link);
      }
      push_paragraph(out, std::move(text), std::move(c.spans));
      return;
    }
    // The language is sought in the first nested `code` element's class, then in the class of the
    // `pre`, and is guessed from the text only when neither names one.
    std::optional<std::string> language;
    for (std::uint32_t k = e + 1; k < n.subtree_end; ++k)
      if (dom_[k].is("code")) {
        language = code_language_from_class(dom_[k].attr("class"));
        break;
      }
    if (!language) language = code_language_from_class(n.attr("class"));
    std::string text;
    for (std::uint32_t k = e + 1; k < n.subtree_end; ++k) {
      if (dom_[k].kind == NodeKind::Text) text += dom_[k].text;
      if (dom_[k].is("br")) text += '\n';
    }
    // `find_first_not_of` returns npos for a text that is empty or all newlines; the `min` turns
    // that into erasing the whole text.
    text.erase(0, std::min(text.size(), text.find_first_not_of('\n')));
    text.resize(base::trim_unicode_space_end(text).size());
    if (!language) language = guess_code_language(text, std::nullopt);
    out.push(node::CodeBlock{std::move(text), std::move(language), {}, {}});
    return;
  }
  if (name == "table") {
    if (style.verbatim) {
      std::string text = table_text(dom_, e);
      if (!text.empty()) out.push(node::RawMarkdown{std::move(text)});
      return;
    }
    // A table without rows or columns gives no record, and its caption is then dropped with it.
    auto record = build_table_record(e);
    if (!record) return;
    for (std::uint32_t c : n.children)
      if (dom_[c].is("caption")) {
        if (auto t = element_text_with_breaks(c)) record->caption = std::move(*t);
        break;
      }
    out.push(node::Table{std::move(*record)});
    return;
  }
  if (name == "input") {
    const std::string_view* type = n.attr("type");
    std::string t = type ? base::ascii_lower(*type) : std::string();
    // A box without any label text is left out entirely. The mere presence of `checked` ticks it,
    // whatever its value.
    if (t == "radio" || t == "checkbox") {
      std::string label = control_label_text(e);
      if (!label.empty()) out.push(node::Checkbox{std::move(label), n.attr("checked") != nullptr});
      return;
    }
    if (t == "hidden") return;
    // The first of these attributes with visible text stands for the field, so what has been
    // filled in is preferred to the hint, and the hint to the field's name.
    for (std::string_view a : {"value", "placeholder", "name"})
      if (const std::string_view* v = n.attr(a); v && !trim(*v).empty()) {
        out.push(node::Paragraph{escape_html_text(escape_underscores(normalize_inline_text(trim(*v))))});
        return;
      }
    return;
  }
  if (name == "label") {
    const std::string_view* f = n.attr("for");
    if (f && !f->empty()) {
      auto [it, end] = inputs_by_id().equal_range(*f);
      // A label that points at a box is skipped, since the box fetches this text through
      // `control_label_text` and it would otherwise appear twice. If several inputs share the id,
      // the first in document order decides. A label for any other control falls through to a
      // paragraph.
      if (it != end && is_checkbox_or_radio_input(dom_, it->second)) return;
    } else {
      // The check boxes inside carry the label's text; they are met nowhere else.
      bool boxes = false;
      for (std::uint32_t k = e + 1; k < n.subtree_end; ++k)
        if (is_checkbox_or_radio_input(dom_, k) && !has_hidden_ancestor(dom_, k, e)) {
          boxes = true;
          emit_html_block(k, out, depth, style);
        }
      if (boxes) return;
    }
    TextCollector c;
    collect_inline_text(e, style, std::nullopt, {}, c);
    push_paragraph(out, join_collected_text(c), std::move(c.spans));
    return;
  }
  if (name == "figure") {
    // Remembers where this figure's blocks begin, so that the caption below cannot attach to a
    // picture emitted before the figure.
    const std::size_t start = out.size();
    std::optional<std::string> caption = figure_caption_text(e);
    std::optional<std::string> caption_link;
    for (std::uint32_t k = e + 1; k < n.subtree_end; ++k)
      if (dom_[k].is("figcaption")) {
        TextCollector c;
        collect_inline_text(k, InlineStyle{}, std::nullopt, {}, c);
        if (auto l = common_run_link(c.runs); l && !l->empty()) caption_link = normalize_url(*l);
        break;
      }
    TextCollector c;
    // Inline content gathers in `c` until a block, an image or the end of the figure is met. It
    // must be written out before that block to keep the page's order, and the collector is then
    // replaced because its spans have been moved away.
    auto flush = [&] {
      if (c.pieces.empty()) return;
      push_paragraph(out, join_collected_text(c), std::move(c.spans));
      c = TextCollector{};
    };
    for (std::uint32_t k : n.children) {
      const Node& ch = dom_[k];
      if (ch.kind == NodeKind::Text) {
        collector_append_text(c, ch.text, style);
        continue;
      }
      if (!ch.is_element()) continue;
      if (ch.name == "figcaption" || is_skipped_element(ch.name) || is_hidden_element(dom_, k)) continue;
      if (ch.name == "img") {
        flush();
        picture_block(k, out, std::nullopt);
      } else if (is_block_tag(ch.name)) {
        flush();
        // Children with block tags go through the block rules. The next branch handles inline
        // wrappers that contain an image or a block: they are opened up, with the wrapper's style
        // passed down to what is inside.
        emit_html_block(k, out, depth, style);
      } else if (selector_img().any_below(dom_, k) || has_block_descendant(dom_, k)) {
        flush();
        emit_html_children(k, out, depth, style_for_tag(ch.name, style));
      } else {
        collect_inline_element(k, style, std::nullopt, c);
      }
    }
    flush();
    if (!caption) return;
    // The caption goes to the first picture of the figure. Failing that, it goes to the figure's
    // first block if that is a table without a caption of its own, and otherwise it becomes a
    // separate block after the content.
    for (std::size_t i = start; i < out.size(); ++i)
      if (auto* p = out.nodes[i].get<node::Picture>()) {
        p->caption = *caption;
        p->caption_hyperlink = caption_link;
        return;
      }
    if (start < out.size())
      if (auto* t = out.nodes[start].get<node::Table>(); t && !t->table.caption) {
        t->table.caption = *caption;
        return;
      }
    out.push(node::Caption{*caption, caption_link});
    return;
  }
  if (name == "footer") {
    // The footer's blocks are collected apart first, because each must be marked by `furniture_of`
    // before it joins the output.
    std::vector<DocNode> inner;
    Sink sub(inner);
    emit_html_children(e, sub, depth, style);
    for (auto& d : inner) out.push(furniture_of(std::move(d)));
    return;
  }
  // Containers: div, nav, main, body, html, aside, header, button, section, article, details,
  // blockquote.
  if (!style.verbatim)
    if (auto fields = form_region_fields(dom_, e)) {
      out.push(node::FieldRegion{std::move(*fields)});
      return;
    }
  emit_html_children(e, out, depth, style);
}

// ---------------------------------------------------------------------------------------------
// Forms

const std::multimap<std::string_view, std::uint32_t, std::less<>>& FlatReader::labels_by_for() {
  // Built on first use by one scan of the whole tree and kept for the reader's lifetime. The keys
  // are views into the tree's attribute values and the values are node indices, so the tree must
  // not change while the reader is in use. Equal keys stay in document order.
  if (!labels_) {
    labels_ = std::make_unique<std::multimap<std::string_view, std::uint32_t, std::less<>>>();
    for (std::uint32_t k = 0; k < dom_.nodes.size(); ++k)
      if (dom_[k].is("label"))
        if (const std::string_view* f = dom_[k].attr("for")) labels_->emplace(*f, k);
  }
  return *labels_;
}

const std::multimap<std::string_view, std::uint32_t, std::less<>>& FlatReader::inputs_by_id() {
  if (!inputs_) {
    inputs_ = std::make_unique<std::multimap<std::string_view, std::uint32_t, std::less<>>>();
    for (std::uint32_t k = 0; k < dom_.nodes.size(); ++k)
      if (dom_[k].is("input"))
        if (const std::string_view* id = dom_[k].attr("id")) inputs_->emplace(*id, k);
  }
  return *inputs_;
}

// Tries three sources in turn: labels whose `for` names the control's id, then the nearest
// enclosing `label`, then `aria-label`. A source with only blank text counts as missing. Several
// labels for the same id are joined with spaces, so "Yes" and "(default)" give "Yes (default)".
std::string FlatReader::control_label_text(std::uint32_t e) {
  std::vector<std::string> parts;
  if (const std::string_view* id = dom_[e].attr("id"); id && !id->empty()) {
    auto [it, end] = labels_by_for().equal_range(*id);
    for (; it != end; ++it)
      if (auto t = normalize_inline_text(raw_element_text(dom_, it->second)); !t.empty()) parts.push_back(std::move(t));
  }
  if (parts.empty())
    if (auto l = dom_.closest_ancestor_named(e, "label"))
      if (auto t = normalize_inline_text(raw_element_text(dom_, *l)); !t.empty()) parts.push_back(std::move(t));
  if (parts.empty())
    if (const std::string_view* a = dom_[e].attr("aria-label"))
      if (auto t = normalize_inline_text(*a); !t.empty()) parts.push_back(std::move(t));
  std::string out;
  for (auto& p : parts) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Tables

std::optional<TableRecord> FlatReader::build_table_record(std::uint32_t table) {
  // Lays the cells out on a grid of normal rows by counted columns, and records for each position
  // its text, header flags and whether it continues a cell to its left or above. Rows of spanning
  // header cells are laid over the normal rows after them, as in `table_text`; the two functions
  // must keep the same placement.
  std::vector<std::uint32_t> rows = table_rows_in_order(dom_, table);
  std::vector<std::vector<std::uint32_t>> cells;
  std::vector<bool> header_run;
  std::vector<std::vector<SpannedCell>> spans;
  std::uint64_t normal = 0;
  for (std::uint32_t r : rows) {
    cells.push_back(row_cells(dom_, r));
    header_run.push_back(all_spanning_header_cells(dom_, cells.back()));
    if (!header_run.back()) ++normal;
    auto& s = spans.emplace_back();
    for (std::uint32_t c : cells.back()) s.push_back({col_span_of(dom_, c), row_span_of(dom_, c)});
  }
  const bool runs_on = normal > 0;
  const std::uint64_t nrows = runs_on ? normal : rows.size();
  const std::uint64_t ncols = count_table_columns(spans);
  if (nrows == 0 || ncols == 0) return std::nullopt;

  TableRecord rec;
  rec.rows.assign(nrows, std::vector<std::string>(ncols));
  SpanRecord flags;
  auto grid = [&] { return std::vector<std::vector<std::uint8_t>>(nrows, std::vector<std::uint8_t>(ncols, 0)); };
  flags.continues_left = grid();
  flags.continues_up = grid();
  flags.row_header = grid();
  flags.column_header = grid();
  std::vector<std::vector<std::vector<DocNode>>> items(nrows, std::vector<std::vector<DocNode>>(ncols));
  std::vector<std::vector<std::uint8_t>> filled = grid();
  bool any_items = false;

  std::int64_t last_normal = -1;
  std::int64_t run = 0;
  EmptyImageResolver none;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const bool hr = runs_on && header_run[r];
    std::int64_t grid_row;
    if (hr) {
      ++run;
      // The row is placed relative to the last normal row: with none seen yet, `last_normal` is -1
      // and the first header row goes to grid row 0, a second directly after it to row 1.
      grid_row = std::max<std::int64_t>(0, last_normal + run);
    } else {
      ++last_normal;
      run = 0;
      grid_row = last_normal;
    }
    bool all_th = true;
    for (std::uint32_t c : cells[r]) all_th = all_th && dom_[c].is("th");
    const std::uint64_t gr = static_cast<std::uint64_t>(grid_row);
    std::uint64_t cursor = 0;
    for (std::uint32_t c : cells[r]) {
      const std::uint64_t cs = col_span_of(dom_, c);
      std::uint64_t rs = row_span_of(dom_, c);
      // The header row itself has no grid row, so its share of the span is taken off.
      if (hr) rs -= 1;
      if (cursor < ncols && gr < nrows)
        while (cursor < ncols && filled[gr][cursor]) ++cursor;
      std::string text;
      std::vector<DocNode> cell_items;
      if (needs_rich_cell(dom_, c)) {
        // A rich cell is walked twice, and for both walks `resolver_` points at the local `none`
        // instead of the caller's resolver. It has to be put back before the next cell, as `none`
        // ends with this function.
        ImageResolver* saved = resolver_;
        resolver_ = &none;
        std::vector<DocNode> rendered;
        {
          Sink s(rendered);
          InlineStyle cell_mode;
          // The first walk is verbatim, so a nested table becomes flat text inside the cell's
          // Markdown. The second walk, with the default style, yields the structured nodes kept in
          // `rich_cells`.
          cell_mode.verbatim = 1;
          emit_html_children(c, s, 0, cell_mode);
        }
        text = cell_markdown(std::move(rendered));
        Sink s2(cell_items);
        emit_html_children(c, s2, 0, InlineStyle{});
        resolver_ = saved;
      } else {
        TextCollector tc;
        collect_inline_text(c, InlineStyle{}, std::nullopt, {}, tc);
        text = join_collected_text(tc);
      }
      auto [col_header, row_header] = header_cell_kind(dom_, c, all_th, hr);
      bool first_position = true;
      // Only the positions inside the grid are visited: huge spans cost what they cover.
      for (std::uint64_t i = 0; i < rs && gr + i < nrows; ++i)
        for (std::uint64_t j = 0; j < cs && cursor + j < ncols; ++j) {
          // A cell with rowspan 2 and colspan 2 at (0, 0) sets `continues_left` at (0, 1) and (1,
          // 1), and `continues_up` at (1, 0) and (1, 1). Only its origin has neither flag.
          const std::uint64_t y = gr + i, x = cursor + j;
          rec.rows[y][x] = text;
          flags.column_header[y][x] = col_header;
          flags.row_header[y][x] = row_header;
          flags.continues_left[y][x] = j > 0;
          flags.continues_up[y][x] = i > 0;
          filled[y][x] = 1;
          if (first_position && !cell_items.empty()) {
            // The nodes are moved, not copied, so they belong to the cell's first position alone,
            // while its text is repeated at every position it covers.
            items[y][x] = std::move(cell_items);
            any_items = true;
          }
          first_position = false;
        }
      cursor += cs;
    }
  }
  rec.spans = std::move(flags);
  // Left unset when no cell produced nodes, so a table of plain cells does not carry an empty
  // grid.
  if (any_items) rec.rich_cells = std::move(items);
  return rec;
}

// ---------------------------------------------------------------------------------------------
// Entry

namespace {

struct FlatJob {
  FlatReader* reader;
  std::uint32_t body;
  Sink* out;
  bool markers;
  std::exception_ptr error;
};

extern "C" void* run_flat_walk(void* arg) {
  auto* job = static_cast<FlatJob*>(arg);
  // An exception must not leave a thread's start function, which would end the process. It is
  // stored in the job and thrown again on the caller's thread.
  try {
    // The inline-marker switch is per thread: the walk's thread takes the caller's.
    set_inline_markers_enabled(job->markers);
    job->reader->emit_html_children(job->body, *job->out, 0, InlineStyle{});
  } catch (...) {
    job->error = std::current_exception();
  }
  return nullptr;
}

// The walk recurses once per element, and pages reach it nested up to the depth limit (2000 by
// default, more when raised): it runs on a thread whose stack holds that, as the exporter's does.
constexpr std::size_t kFlatWalkStack = std::size_t{256} << 20;

}  // namespace

// Walks `body` and appends its blocks to `nodes`. If the walk throws, the exception reaches the
// caller, and blocks added before that point remain in `nodes`. At the default depth limit of
// 2000, the 256 MiB stack leaves roughly 134 KB for each level of nesting.
void emit_html_flat_blocks(const Dom& dom, std::uint32_t body, std::vector<DocNode>& nodes, ImageResolver& resolver) {
  FlatReader reader(dom, resolver);
  Sink out(nodes);
  const bool markers = inline_markers_enabled();
  FlatJob job{&reader, body, &out, markers, nullptr};
  pthread_attr_t attr;
  bool spawned = false;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0) {
    // Both steps must succeed. If the stack size is refused, no thread is started, since one with
    // a default stack would defeat the purpose.
    spawned = pthread_attr_setstacksize(&attr, kFlatWalkStack) == 0 &&
              pthread_create(&thread, &attr, run_flat_walk, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (spawned) {
    // The job, the reader and the sink live on this function's stack and the walk uses them
    // through pointers, so the thread must be joined before returning. The join also makes
    // `job.error` ready to read.
    pthread_join(thread, nullptr);
  } else {
    run_flat_walk(&job);  // no thread to be had: walk here
  }
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace vellith::html

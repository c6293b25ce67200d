// Tables of the item-tree walk: rows in order, spans, header runs, rich cells, captions.
#include <fmt/format.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/unicode_space.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/state.h"
#include "vellith/backend/table_grid.h"

namespace vellith::html {

namespace {

// Ceilings that cell_spans hands to parse_span_attribute. walk_html_table still cuts the resulting
// spans down to the grid.
constexpr std::uint64_t kMaxColSpan = 1000;
constexpr std::uint64_t kMaxRowSpan = 65534;

// Looks at direct children and one section level down, so rows of a table nested in a cell stay
// out. Footer rows are held back and put last wherever tfoot stands: a tfoot with F, then a tbody
// with A and B, gives A, B, F.
std::vector<std::uint32_t> table_rows(const Dom& dom, std::uint32_t table) {
  std::vector<std::uint32_t> rows, foot;
  for (std::uint32_t c : dom.child_elements(table)) {
    if (dom[c].is("tr")) {
      rows.push_back(c);
    } else if (dom[c].is("thead") || dom[c].is("tbody")) {
      for (std::uint32_t r : dom.child_elements(c))
        if (dom[r].is("tr")) rows.push_back(r);
    } else if (dom[c].is("tfoot")) {
      for (std::uint32_t r : dom.child_elements(c))
        if (dom[r].is("tr")) foot.push_back(r);
    }
  }
  rows.insert(rows.end(), foot.begin(), foot.end());
  return rows;
}

std::vector<std::uint32_t> row_cells(const Dom& dom, std::uint32_t row) {
  std::vector<std::uint32_t> out;
  for (std::uint32_t c : dom.child_elements(row))
    if (dom[c].is("td") || dom[c].is("th")) out.push_back(c);
  return out;
}

struct Spans {
  std::uint64_t col = 1, row = 1;
};

Spans cell_spans(const Dom& dom, std::uint32_t cell) {
  return {parse_span_attribute(dom[cell].attr("colspan"), kMaxColSpan),
          parse_span_attribute(dom[cell].attr("rowspan"), kMaxRowSpan)};
}

// True when the row has cells and each is a th spanning two rows or more. An empty row is no run;
// walk_html_table tests for it separately when it places rows.
bool is_header_run_row(const Dom& dom, const std::vector<std::uint32_t>& cells) {
  if (cells.empty()) return false;
  for (std::uint32_t c : cells)
    if (!dom[c].is("th") || cell_spans(dom, c).row < 2) return false;
  return true;
}

// Returns the column flag first, the row flag second. A recognised scope on a th wins. Otherwise a
// row of th alone gives column headers, or row headers when it is a header run, and in a mixed row
// a th heads its row: beside a td it yields {false, true}.
std::pair<bool, bool> header_flags(const Dom& dom, std::uint32_t cell, bool all_th, bool header_run) {
  if (dom[cell].is("th"))
    if (const std::string_view* scope = dom[cell].attr("scope")) {
      std::string s = base::ascii_lower(trim(*scope));
      if (s == "col" || s == "colgroup") return {true, false};
      if (s == "row" || s == "rowgroup") return {false, true};
    }
  if (all_th) return {!header_run, header_run};
  return {false, dom[cell].is("th")};
}

bool formatted_ancestor_in_cell(const Dom& dom, std::uint32_t node, std::uint32_t cell) {
  static constexpr std::string_view names[] = {"a",   "b",   "i",   "s",   "u",    "em",   "var",    "del",
                                               "ins", "sub", "sup", "kbd", "code", "samp", "strong", "strike"};
  // The index is signed because a negative parent marks the top of the tree. The cell itself ends
  // the climb, so formatting around the table has no say.
  for (std::int64_t p = dom[node].parent; p >= 0 && static_cast<std::uint32_t>(p) != cell; p = dom[p].parent)
    for (std::string_view n : names)
      if (dom[p].is(n)) return true;
  return false;
}

}  // namespace

// Decides whether walk_html_table walks the cell into tree nodes besides keeping its plain text.
// Two block children, a br or two non-blank texts are enough; a single text counts when formatting
// or a link encloses it, and media decide when there is no text.
bool cell_is_rich(const Dom& dom, std::uint32_t cell) {
  int block_children = 0;
  for (std::uint32_t c : dom.child_elements(cell))
    if (dom[c].is("div") || dom[c].is("li") || dom[c].is("p")) ++block_children;
  if (block_children > 1) return true;
  int texts = 0;
  std::optional<std::uint32_t> only;
  bool media = false;
  for (std::uint32_t k = cell + 1; k < dom[cell].subtree_end; ++k) {
    const Node& n = dom[k];
    if (n.is("br")) return true;
    if (n.is("img") || n.is("input")) media = true;
    if (n.kind == NodeKind::Text && base::has_non_space(n.text)) {
      ++texts;
      only = k;
    }
  }
  if (texts >= 2) return true;
  if (texts == 1) return formatted_ancestor_in_cell(dom, *only, cell);
  return media;
}

std::optional<NodeIndex> add_caption_item(HtmlWalkState& st, std::uint32_t e) {
  std::size_t first = st.tree.nodes.size();
  FlatRuns flat = flatten_inline_runs(normalize_inline_runs(collect_inline_runs(st, e, false, true, false)));
  // Returning before the item is made keeps blank captions out of the tree.
  if (flat.text.empty()) return std::nullopt;
  std::string text = normalize_typography(flat.text);
  std::optional<std::string> orig;
  if (text != flat.text) orig = flat.text;
  NodeIndex i = add_labelled_text_item(st, "caption", std::move(text), std::move(orig), flat.formatting, flat.hyperlink,
                                       st.parent());
  st.record(first, e);
  return i;
}

NodeIndex walk_html_table(HtmlWalkState& st, std::uint32_t table) {
  const Dom& dom = st.dom;
  std::size_t first = st.tree.nodes.size();
  // The caption enters the tree before the table, because the table item is built with the
  // caption's index already in its list.
  std::optional<NodeIndex> caption;
  for (std::uint32_t c : dom.child_elements(table))
    if (dom[c].is("caption")) {
      caption = add_caption_item(st, c);
      break;
    }
  item::Table t;
  if (caption) t.captions.push_back(*caption);
  NodeIndex ti = add_tree_node(st.tree, st.parent(), st.layer, std::move(t));

  std::vector<std::uint32_t> rows = table_rows(dom, table);
  std::vector<std::vector<std::uint32_t>> cells;
  std::vector<std::vector<SpannedCell>> span_rows;
  std::vector<bool> header_run;
  std::uint64_t normal_rows = 0;
  for (std::uint32_t r : rows) {
    cells.push_back(row_cells(dom, r));
    std::vector<SpannedCell> sp;
    for (std::uint32_t c : cells.back()) {
      Spans s = cell_spans(dom, c);
      sp.push_back({s.col, s.row});
    }
    span_rows.push_back(std::move(sp));
    bool run = is_header_run_row(dom, cells.back());
    header_run.push_back(run);
    if (!run && !cells.back().empty()) ++normal_rows;
  }
  // Run rows and empty rows give up their own grid rows only if some other row exists. In a table
  // without such a row, each source row keeps a grid row.
  bool run_rule = normal_rows > 0;
  std::uint64_t n_rows = run_rule ? normal_rows : rows.size();
  std::uint64_t n_cols = count_table_columns(span_rows);
  std::vector<std::vector<std::string>> grid(n_rows, std::vector<std::string>(n_cols));
  std::vector<std::vector<bool>> filled(n_rows, std::vector<bool>(n_cols, false));
  std::vector<ExplicitCell> out_cells;
  std::vector<RichCellLink> rich_links;

  // A run shares the grid row of the row after it. Let a first row hold th A with rowspan 2 and a
  // second row hold B and C: the run gets -1 + 1 = 0, then the second row raises last_normal to 0,
  // so A, B and C meet in grid row 0.
  std::int64_t last_normal = -1, run_count = 0;
  for (std::size_t ri = 0; ri < rows.size(); ++ri) {
    const auto& rc = cells[ri];
    bool is_run = run_rule && (header_run[ri] || rc.empty());
    std::uint64_t grid_row;
    if (!is_run) {
      ++last_normal;
      run_count = 0;
      grid_row = static_cast<std::uint64_t>(last_normal);
    } else {
      ++run_count;
      std::int64_t g = last_normal + run_count;
      grid_row = g < 0 ? 0 : static_cast<std::uint64_t>(g);
    }
    bool reduce = run_rule && header_run[ri];
    std::uint64_t max_row_span = std::max<std::uint64_t>(1, n_rows > grid_row ? n_rows - grid_row : 0);
    bool all_th = true;
    for (std::uint32_t c : rc) all_th &= dom[c].is("th");
    bool row_section = dom.has_class(rows[ri], "row_section");
    std::uint64_t cursor = 0;
    for (std::uint32_t cell : rc) {
      ExplicitCell ec;
      ec.row_section = row_section || dom.has_class(cell, "row_section");
      // Nothing else advances the cursor: a placed cell marks its slots as filled and this loop
      // steps over them, as it does over spans from rows above. A run at the end of the table can
      // lie past the grid, hence the row test before filled is read.
      if (cursor < n_cols && grid_row < n_rows) {
        while (cursor < n_cols && filled[grid_row][cursor]) ++cursor;
      }
      std::uint64_t start_col = cursor;
      std::optional<NodeIndex> rich_group;
      if (cell_is_rich(dom, cell)) {
        // Headings inside the cell rewrite parents and level, so both are put back before the
        // table goes on.
        auto saved_parents = st.parents;
        std::size_t saved_level = st.level;
        Indices made = walk_html_children(st, cell, dom[cell].children);
        st.parents = std::move(saved_parents);
        st.level = saved_level;
        if (!made.empty()) {
          std::uint64_t tables = st.tables_in_tree();
          // The cell's own column: the cursor's earlier value could name two cells alike.
          std::string name = fmt::format("rich_cell_group_{}_{}_{}", tables, start_col, grid_row);
          // The walk hung its nodes under the current parent; they are moved below a group that
          // belongs to the table. A walk that made nothing gets no group.
          rich_group = add_tree_node(st.tree, ti, ContentLayer::Body, item::Group{"unspecified", std::move(name)});
          for (NodeIndex m : made) move_tree_node(st.tree, m, *rich_group);
        }
      }
      ec.text = normalize_typography(trim(html_cell_text(dom, cell)));
      Spans s = cell_spans(dom, cell);
      // The run was folded into the row below, so its span loses one row: rowspan 3 becomes 2.
      if (reduce) s.row = s.row > 1 ? s.row - 1 : 1;
      std::uint64_t row_span = std::min(max_row_span, s.row);
      // At least one column, at most those left: colspan 5 at column 3 of 4 gives 1.
      std::uint64_t col_span = std::min(s.col, std::max<std::uint64_t>(1, n_cols > start_col ? n_cols - start_col : 0));
      // Filling is bounded by the grid, never by the spans as written.
      std::uint64_t r_end = std::min<std::uint64_t>(n_rows, grid_row + row_span);
      std::uint64_t c_end = std::min<std::uint64_t>(n_cols, start_col + col_span);
      for (std::uint64_t r = grid_row; r < r_end; ++r)
        for (std::uint64_t c = start_col; c < c_end; ++c) {
          // A spanning cell repeats its text in each slot it covers, while explicit_cells holds it
          // once with its spans.
          grid[r][c] = ec.text;
          filled[r][c] = true;
        }
      auto [col_header, row_header] = header_flags(dom, cell, all_th, reduce);
      ec.column_header = col_header;
      ec.row_header = row_header;
      ec.start_row = grid_row;
      ec.start_col = start_col;
      ec.row_span = row_span;
      ec.col_span = col_span;
      if (rich_group) rich_links.push_back(RichCellLink{grid_row, start_col, *rich_group});
      out_cells.push_back(std::move(ec));
    }
  }
  // Looked up by index again, because walking rich cells can grow the node vector and would leave
  // an earlier reference dangling.
  auto& tab = std::get<item::Table>(st.tree.nodes[ti].item);
  tab.table.rows = std::move(grid);
  tab.table.explicit_cells = std::move(out_cells);
  tab.rich_cells = std::move(rich_links);
  st.record(first, table);
  return ti;
}

}  // namespace vellith::html

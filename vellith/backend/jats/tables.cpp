// JATS (XHTML-style) tables: the grid with spans and header cells, rich cells, and the
// table-wrap with its caption and footnotes.
#include <fmt/format.h>

#include "base/unicode_space.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/jats/jats.h"
#include "vellith/backend/styled_text.h"

namespace vellith::jats {

namespace {
// Addition that stops at UINT64_MAX instead of wrapping. A span may be as large as UINT64_MAX, and
// a wrapped sum would come out small and spoil the column count and the cell bounds computed from
// it.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

bool is_cell(const XmlDocument& x, Node n) { return has_tag(x, n, Tag::td) || has_tag(x, n, Tag::th); }

bool is_rich(const Runs& runs) {
  for (const auto& r : runs) {
    const auto& f = r.formatting;
    if (r.formula || r.link || f.bold || f.italic || f.underline || f.strikethrough ||
        f.script != ScriptPosition::Baseline)
      return true;
  }
  return false;
}

// The climb starts at the cell itself and goes up to the root, so a plain `td` anywhere inside a
// `thead` counts as a header too.
bool header_cell(const XmlDocument& x, Node cell) {
  if (has_tag(x, cell, Tag::th)) return true;
  for (std::optional<Node> p = cell; p; p = parent_element(x, *p))
    if (has_tag(x, *p, Tag::thead)) return true;
  return false;
}
}  // namespace

// Any value that is not a positive decimal number falls back to a span of 1: missing, empty, "+",
// "2x", "-3", "0" or too large for 64 bits. One leading plus is accepted, so "+3" gives 3.
uint64_t span_value(const XmlDocument& x, Node cell, std::string_view attr) {
  const auto* a = x.nodes[cell].attr(attr);
  if (!a) return 1;
  std::string_view v = a->value;
  if (v.starts_with("+")) v.remove_prefix(1);
  if (v.empty()) return 1;
  uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return 1;
    uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tested before the multiplication, because n * 10 + d fits in 64 bits exactly when n is at
    // most (UINT64_MAX - d) / 10.
    if (n > (UINT64_MAX - d) / 10) return 1;
    n = n * 10 + d;
  }
  return n == 0 ? 1 : n;
}

// Gives nothing when there are no rows, when a row holds another table, when no row holds a cell,
// or when the cell budget refuses the grid. Only the last case leaves an error in the state.
std::optional<JatsTable> jats_read_table(JatsBuildState& s, Node table) {
  const XmlDocument& x = s.xml;
  std::vector<Node> rows;
  // Rows are taken from the whole subtree in document order, so `thead` and `tbody` wrappers need
  // no handling of their own.
  for (Node i = table + 1; i < x.nodes[table].subtree_end; ++i)
    if (has_tag(x, i, Tag::tr)) rows.push_back(i);
  if (rows.empty()) return std::nullopt;
  for (Node r : rows)
    for (Node d = r + 1; d < x.nodes[r].subtree_end; ++d)
      if (has_tag(x, d, Tag::table)) return std::nullopt;
  // The width is the largest sum of column spans in one row: a cell spanning 2 beside a plain cell
  // gives 3. Row spans reaching down from above are not counted.
  uint64_t columns = 0;
  for (Node r : rows) {
    uint64_t w = 0;
    for (Node c : x.child_elements(r))
      if (is_cell(x, c)) w = sat_add(w, span_value(x, c, "colspan"));
    columns = std::max(columns, w);
  }
  if (columns == 0) return std::nullopt;
  // The grid is charged before it is made: a hostile span cannot allocate it.
  if (auto ok = charge_table_cells(s.cells, "jats table", rows.size(), columns); !ok) {
    // The first refusal is kept; a later refused table does not overwrite it.
    if (!s.cell_error) s.cell_error = std::move(ok.error());
    return std::nullopt;
  }
  const uint64_t nrows = rows.size();
  JatsTable out;
  auto& grid = out.record.rows;
  grid.assign(nrows, std::vector<std::string>(columns));
  // Marks slots already covered, including those claimed by a row span from above, so that the
  // cursor can step over them.
  std::vector<std::vector<uint8_t>> occupied(nrows, std::vector<uint8_t>(columns, 0));
  SpanRecord spans;
  spans.continues_left.assign(nrows, std::vector<uint8_t>(columns, 0));
  spans.continues_up = spans.continues_left;
  spans.row_header = spans.continues_left;
  spans.column_header = spans.continues_left;
  bool any_flag = false;
  for (uint64_t r = 0; r < nrows; ++r) {
    uint64_t cursor = 0;
    for (Node cell : x.child_elements(rows[r])) {
      if (!is_cell(x, cell)) continue;
      // After a wide span the cursor may stand past the last column, so it is checked before it is
      // used as an index.
      if (cursor >= columns) break;
      while (cursor < columns && occupied[r][cursor]) ++cursor;
      if (cursor >= columns) break;
      uint64_t cs = span_value(x, cell, "colspan"), rs = span_value(x, cell, "rowspan");
      std::string text = collapse_ascii_whitespace(jats_node_text(x, cell));
      bool header = header_cell(x, cell);
      // Both ends are clipped to the grid: a row span of 5 starting at row 1 of a 3-row table ends
      // at 3.
      uint64_t r_end = std::min(sat_add(r, rs), nrows), c_end = std::min(sat_add(cursor, cs), columns);
      for (uint64_t rr = r; rr < r_end; ++rr)
        for (uint64_t cc = cursor; cc < c_end; ++cc) {
          // The text is repeated in every covered slot, and the flags tell copies from the origin.
          // For a 2 by 2 cell at (0,0), slot (0,1) continues left, (1,0) continues up and (1,1)
          // does both.
          grid[rr][cc] = text;
          occupied[rr][cc] = 1;
          if (cc > cursor) spans.continues_left[rr][cc] = 1, any_flag = true;
          if (rr > r) spans.continues_up[rr][cc] = 1, any_flag = true;
        }
      // Only the origin slot carries the header flag; the slots its span covers stay 0.
      spans.column_header[r][cursor] = header ? 1 : 0;
      any_flag = any_flag || header;
      // Runs are kept only if one has a formula, a link or formatting; for other cells the grid
      // text is enough. The spans stored with them are clipped to the grid.
      Runs runs = trim_runs(collect_inline_runs(x, cell, {}, std::nullopt));
      if (is_rich(runs))
        out.rich.push_back(
            JatsRichCell{std::move(runs), r, cursor, std::min(nrows - r, rs), std::min(columns - cursor, cs)});
      cursor = sat_add(cursor, cs);
    }
  }
  // A grid without spans or headers gets no span record.
  if (any_flag) out.record.spans = std::move(spans);
  return out;
}

// False means only that no table was found, which lets the body walker try the wrap as a picture.
// A table that was found but refused still returns true.
bool jats_add_table_wrap(JatsBuildState& s, std::optional<NodeIndex> parent, Node wrap) {
  const XmlDocument& x = s.xml;
  auto table = first_child_tagged(x, wrap, Tag::table);
  if (!table)
    if (auto alt = first_child_tagged(x, wrap, Tag::alternatives)) table = first_child_tagged(x, *alt, Tag::table);
  if (!table) return false;
  std::string label;
  if (auto l = first_child_tagged(x, wrap, Tag::label))
    if (const std::string* t = leading_text(x, *l)) label = base::trim_unicode_space(*t);
  std::string caption;
  if (auto c = first_child_tagged(x, wrap, Tag::caption)) caption = jats_caption_text(x, *c);
  std::string line = label;
  if (!label.empty() && !caption.empty()) line.push_back(' ');
  line += caption;
  auto built = jats_read_table(s, *table);
  if (!built) {
    // A refused table keeps its caption where the table would have stood.
    if (!line.empty()) jats_add_text(s, parent, "caption", line);
    return true;
  }
  TableRecord& record = built->record;
  item::Table titem;
  // Set before `record` changes further. The markdown, footnotes and caption written to `record`
  // below are for the flat table pushed at the end; the tree item gets its links and footnotes
  // separately.
  titem.table = record;
  NodeIndex tindex = add_tree_node(s.tree, parent, ContentLayer::Body, std::move(titem));
  ++s.table_items;
  // The caption stands under its table, first among the table's children.
  if (!line.empty()) {
    NodeIndex cap = jats_add_text(s, tindex, "caption", line);
    // The table is looked up again by index, since adding the caption may grow the node storage
    // and invalidate references into it.
    std::get<item::Table>(s.tree.nodes[tindex].item).captions.push_back(cap);
  }

  std::vector<RichCellLink> links;
  if (!built->rich.empty()) {
    const uint64_t n = s.table_items;
    const uint64_t nrows = record.rows.size(), ncols = nrows ? record.rows[0].size() : 0;
    std::vector<std::vector<std::vector<DocNode>>> rich_grid(nrows, std::vector<std::vector<DocNode>>(ncols));
    for (auto& cell : built->rich) {
      // The column comes before the row in the name: table 1, row 2, column 0 gives
      // "rich_cell_group_1_0_2".
      NodeIndex g =
          jats_add_group(s, tindex, "unspecified", fmt::format("rich_cell_group_{}_{}_{}", n, cell.col, cell.row));
      NodeIndex container = cell.runs.size() > 1 ? jats_add_group(s, g, "inline", "group") : g;
      add_run_items(s, container, cell.runs, "text");
      links.push_back(RichCellLink{cell.row, cell.col, g});
      std::string md = runs_markdown(cell.runs);
      std::vector<StyledSpan> pieces;
      for (const auto& r : cell.runs) {
        std::string_view t = base::trim_unicode_space(r.text);
        if (t.empty()) continue;
        StyledSpan sp;
        sp.text = std::string(t);
        if (r.formula) {
          sp.formula = true;
        } else {
          sp.bold = r.formatting.bold;
          sp.italic = r.formatting.italic;
          sp.underline = r.formatting.underline;
          sp.strikethrough = r.formatting.strikethrough;
          sp.script = static_cast<uint8_t>(r.formatting.script);
        }
        pieces.push_back(std::move(sp));
      }
      if (cell.row < nrows && cell.col < ncols) {
        rich_grid[cell.row][cell.col].clear();
        rich_grid[cell.row][cell.col].push_back(styled_text_fragment(md, std::move(pieces), false));
      }
      // Every slot the cell covers gets the same markdown, so copies keep matching their origin.
      // The sums cannot overflow because the spans were clipped when the grid was read.
      for (uint64_t rr = cell.row; rr < std::min(nrows, cell.row + cell.row_span); ++rr)
        for (uint64_t cc = cell.col; cc < std::min(ncols, cell.col + cell.col_span); ++cc) record.rows[rr][cc] = md;
    }
    record.rich_cells = std::move(rich_grid);
  }

  std::vector<NodeIndex> footnotes;
  for (Node foot : x.child_elements(wrap)) {
    if (!has_tag(x, foot, Tag::table_wrap_foot)) continue;
    for (Node fn : x.child_elements(foot)) {
      if (!has_tag(x, fn, Tag::fn)) continue;
      Runs runs;
      append_runs(runs, jats_walk_inline(x, fn, {}, std::nullopt, true));
      runs = trim_runs(std::move(runs));
      // An empty note is skipped before any node is made for it, so the tree and the record list
      // the same notes.
      if (runs.empty()) continue;
      NodeIndex item = jats_add_text(s, tindex, "footnote", "");
      footnotes.push_back(item);
      NodeIndex g = jats_add_group(s, item, "inline", "group");
      add_run_items(s, g, runs, "footnote");
      record.footnotes.push_back(runs_markdown(runs));
    }
  }
  if (auto* t = std::get_if<item::Table>(&s.tree.nodes[tindex].item)) {
    t->rich_cells = std::move(links);
    t->footnotes = std::move(footnotes);
  }
  if (!line.empty()) record.caption = escape_html_text(escape_underscores(line));
  // Comes last because it moves `record` away; everything written to it must be in place by now.
  push_node(s.doc, node::Table{std::move(record)});
  return true;
}

}  // namespace vellith::jats

// CALS tables of patent XML (tgroup, colspec widths, namest/nameend spans, thead rows) and the
// description walker that places them among headings and paragraphs.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "base/unicode_space.h"
#include "vellith-core/document.h"
#include "vellith/backend/table_grid.h"
#include "vellith/backend/uspto/uspto.h"

namespace vellith::uspto {

using detail::XmlNodeKind;

namespace {

// An index past the node array answers false instead of being read, so a caller may pass one
// without testing it first.
bool named(const XmlDocument& x, Node n, std::string_view local) {
  return n < x.nodes.size() && x.nodes[n].kind == XmlNodeKind::element && x.nodes[n].local == local;
}

// Nodes lie in document order and subtree_end is one past the last node under n, so a flat scan
// replaces recursion. Matches at every depth are listed, one inside another included. The node n
// itself is not tested, and it must be a valid index.
template <class Pred>
std::vector<Node> descendants(const XmlDocument& x, Node n, Pred pred) {
  std::vector<Node> out;
  for (Node i = n + 1; i < x.nodes[n].subtree_end; ++i)
    if (x.nodes[i].kind == XmlNodeKind::element && pred(x.nodes[i].local)) out.push_back(i);
  return out;
}

// Units are dropped, not converted: "42pt" gives 42 and "1.5in" gives 1.5. A missing or unreadable
// width counts as 0, which cals_column_grid treats as a column of its own kind rather than as an
// error.
double colspec_width(const XmlDocument& x, Node colspec) {
  const auto* a = x.nodes[colspec].attr("colwidth");
  if (!a) return 0;
  std::string kept;
  for (char ch : a->value)
    if ((ch >= '0' && ch <= '9') || ch == '-' || ch == '.') kept.push_back(ch);
  double v = 0;
  auto [end, ec] = std::from_chars(kept.data(), kept.data() + kept.size(), v);
  // The kept characters must form one whole number: "1-2" stops after the 1 and gives 0. A
  // negative width does pass here and makes cals_column_grid refuse the table.
  if (ec != std::errc() || end != kept.data() + kept.size() || !std::isfinite(v)) return 0;
  return v;
}

// Only plain digits count. A value such as "col3" gives none, like a missing attribute, and
// build_table then falls back to the entry's position in the row.
std::optional<uint64_t> digits_attr(const XmlDocument& x, Node n, std::string_view name) {
  const auto* a = x.nodes[n].attr(name);
  if (!a || a->value.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char ch : a->value) {
    if (ch < '0' || ch > '9') return std::nullopt;
    uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tested before the multiplication, because unsigned arithmetic would wrap silently and could
    // turn a huge number into a valid column.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// The text runs of an entry by script, outer blank runs dropped; none without any script.
std::vector<TextRun> entry_runs(const XmlDocument& x, Node entry) {
  std::vector<TextRun> runs;
  for (Node i = entry + 1; i < x.nodes[entry].subtree_end; ++i) {
    if (x.nodes[i].kind != XmlNodeKind::text) continue;
    ScriptPosition script = ScriptPosition::Baseline;
    // Climbs from the text node towards the entry, and the nearest script element decides. Text
    // with no such ancestor below the entry stays on the baseline.
    for (int64_t p = x.nodes[i].parent; p >= 0 && static_cast<Node>(p) != entry;
         p = x.nodes[static_cast<Node>(p)].parent) {
      const std::string& l = x.nodes[static_cast<Node>(p)].local;
      if (l == "SP" || l == "sup" || l == "superscript") {
        script = ScriptPosition::Super;
        break;
      }
      if (l == "SB" || l == "sub" || l == "subscript") {
        script = ScriptPosition::Sub;
        break;
      }
    }
    // Neighbours of the same script are joined, so a run ends only where the script changes:
    // H<sub>2</sub>O gives three runs, "H", "2" and "O".
    if (!runs.empty() && runs.back().script == script)
      runs.back().text += x.nodes[i].text;
    else
      runs.push_back({x.nodes[i].text, script});
  }
  while (!runs.empty() && !base::has_non_space(runs.front().text)) runs.erase(runs.begin());
  while (!runs.empty() && !base::has_non_space(runs.back().text)) runs.pop_back();
  bool any =
      std::any_of(runs.begin(), runs.end(), [](const TextRun& r) { return r.script != ScriptPosition::Baseline; });
  // Returning here also covers the case where every run was blank and removed, so front() and
  // back() below have a run to work on.
  if (!any) return {};
  runs.front().text = std::string(base::trim_unicode_space_start(runs.front().text));
  runs.back().text = std::string(base::trim_unicode_space_end(runs.back().text));
  return runs;
}

// A row is held twice under the same row number: as explicit cells for the item tree, and as one
// string per column for the table node. node_rows, header_rows and continues_left grow together,
// so their sizes equal rows.
struct BuiltTable {
  std::vector<ExplicitCell> cells;
  uint64_t rows = 0, columns = 0;
  std::vector<RichCell> rich;
  // The table node's rows, header flags and column continuation flags.
  std::vector<std::vector<std::string>> node_rows;
  std::vector<uint8_t> header_rows;
  std::vector<std::vector<uint8_t>> continues_left;
};

// None when the table has no tgroup or no grid.
std::optional<BuiltTable> build_table(const XmlDocument& x, Node table, UsptoBuilder& b, bool& refused) {
  // An empty result has two meanings, told apart by refused: false means there is no usable grid
  // and the caller still records an empty table, true means the cell budget turned the table down.
  auto tgroups = descendants(x, table, [](const std::string& l) { return l == "tgroup"; });
  if (tgroups.empty()) return std::nullopt;
  std::vector<std::vector<double>> widths;
  uint64_t columns = 0;
  for (Node g : tgroups) {
    std::vector<double> w;
    for (Node c : descendants(x, g, [](const std::string& l) { return l == "colspec"; }))
      w.push_back(colspec_width(x, c));
    columns = std::max<uint64_t>(columns, w.size());
    widths.push_back(std::move(w));
  }
  auto grid = cals_column_grid(widths);
  if (!grid) return std::nullopt;
  uint64_t row_total = 0;
  for (Node g : tgroups)
    row_total += descendants(x, g, [](const std::string& l) { return l == "row" || l == "tr"; }).size();
  // Charged before any row is made: the cells a table can take are bounded up front.
  if (auto ok = charge_table_cells(b.cells, "uspto table", row_total, columns); !ok) {
    // Only the first refusal is kept, so a later table does not overwrite the error.
    if (!b.cell_error) b.cell_error = std::move(ok.error());
    refused = true;
    return std::nullopt;
  }
  BuiltTable t;
  t.columns = columns;
  for (size_t gi = 0; gi < tgroups.size(); ++gi) {
    // p holds the group's column boundaries as grid positions. Entry columns s to e cover grid
    // columns p[s-1] up to p[e]-1: with p = {0, 2}, the group's single column covers grid columns
    // 0 and 1.
    const auto& p = (*grid)[gi];
    const uint64_t m = p.size() - 1;
    for (Node row : descendants(x, tgroups[gi], [](const std::string& l) { return l == "row" || l == "tr"; })) {
      auto parent = x.nodes[row].parent;
      bool header = parent >= 0 && named(x, static_cast<Node>(parent), "thead");
      std::vector<ExplicitCell> cells;
      std::vector<std::pair<uint64_t, std::vector<TextRun>>> remembered;  // start column, runs
      std::vector<std::string> texts(columns);
      std::vector<uint8_t> flags(columns, 0);
      uint64_t c = 0, k = 0;
      bool empty = true;
      for (Node entry : descendants(x, row, [](const std::string& l) { return l == "entry" || l == "td"; })) {
        std::string text = uspto_cell_text(x, entry);
        uint64_t s = digits_attr(x, entry, "namest").value_or(k + 1);
        uint64_t e = digits_attr(x, entry, "nameend").value_or(s);
        // One entry outside the group's columns 1 to m blanks the whole row, earlier cells
        // included. With c back at 0, fillers then cover every column. The row survives only if an
        // earlier entry had text, since empty is not reset here.
        if (s < 1 || e < 1 || s > m || e > m) {
          cells.clear();
          remembered.clear();
          c = 0;
          std::fill(texts.begin(), texts.end(), std::string());
          std::fill(flags.begin(), flags.end(), 0);
          break;
        }
        if (!text.empty()) empty = false;
        int64_t first = static_cast<int64_t>(p[s - 1]), last = static_cast<int64_t>(p[e]) - 1;
        // False when nameend lies before namest. Such an entry makes no cell, yet its text still
        // keeps the row and it still counts in k.
        if (last >= first) {
          ExplicitCell cell;
          cell.text = text;
          cell.start_row = t.rows;
          cell.start_col = static_cast<uint64_t>(first);
          cell.col_span = static_cast<uint64_t>(last - first + 1);
          cell.column_header = header;
          c += cell.col_span;
          cells.push_back(std::move(cell));
          auto runs = entry_runs(x, entry);
          if (!runs.empty()) remembered.emplace_back(static_cast<uint64_t>(first), std::move(runs));
          // Positions in p can pass columns: widths {10, 20} and {20, 10} give boundaries 0, 10,
          // 20 and 30, so three grid columns, while columns is 2. The second test keeps the writes
          // inside texts and flags. A spanning text is repeated in each column, flagged from the
          // second on.
          for (int64_t j = first; j <= last && static_cast<uint64_t>(j) < columns; ++j) {
            texts[static_cast<size_t>(j)] = text;
            flags[static_cast<size_t>(j)] = j != first;
          }
        }
        ++k;
      }
      // Fillers go only where no cell of the row stands: an entry placed by its column name
      // (namest) keeps its text.
      std::vector<uint8_t> covered(columns, 0);
      for (const auto& cell : cells)
        for (uint64_t j = cell.start_col; j < std::min(columns, cell.start_col + cell.col_span); ++j) covered[j] = 1;
      for (uint64_t col = c; col < columns; ++col) {
        if (covered[col]) continue;
        ExplicitCell filler;
        filler.start_row = t.rows;
        filler.start_col = col;
        filler.column_header = header;
        cells.push_back(std::move(filler));
      }
      // A row without text is dropped before t.rows moves on, so the next kept row takes its
      // number and numbering has no gaps.
      if (empty) continue;
      for (auto& cell : cells) t.cells.push_back(std::move(cell));
      for (auto& [col, runs] : remembered) t.rich.push_back(RichCell{t.rows, col, std::move(runs)});
      t.node_rows.push_back(std::move(texts));
      t.header_rows.push_back(header ? 1 : 0);
      t.continues_left.push_back(std::move(flags));
      ++t.rows;
    }
  }
  return t;
}

}  // namespace

// Text nodes of every depth are joined with nothing between them, and only the outer white space
// goes. Scripts are not mapped to Unicode forms here; entry_runs keeps them apart instead.
std::string uspto_cell_text(const XmlDocument& x, Node entry) {
  std::string s;
  for (Node i = entry + 1; i < x.nodes[entry].subtree_end; ++i)
    if (x.nodes[i].kind == XmlNodeKind::text) s += x.nodes[i].text;
  return std::string(base::trim_unicode_space(s));
}

// Lays the running width sums of all groups on one shared grid and gives each group its boundaries
// as positions in it. Widths {10, 20} and {30} share the grid 0, 10, 30 and give {0, 1, 2} and {0,
// 2}. Sums are compared exactly, as doubles.
std::optional<std::vector<std::vector<uint64_t>>> cals_column_grid(const std::vector<std::vector<double>>& widths) {
  if (widths.empty()) return std::nullopt;
  std::vector<std::vector<double>> bounds;
  for (const auto& w : widths) {
    std::vector<double> b{0};
    for (double v : w) {
      if (v < 0) return std::nullopt;  // boundaries must not run backwards
      b.push_back(b.back() + v);
    }
    bounds.push_back(std::move(b));
  }
  std::vector<double> u;
  for (const auto& b : bounds) u.insert(u.end(), b.begin(), b.end());
  std::sort(u.begin(), u.end());
  u.erase(std::unique(u.begin(), u.end()), u.end());
  // A zero-width column starts and ends at the same sum, which the merged list holds once. Adding
  // that sum again gives the column its own place: {10, 0, 5} yields 0, 10, 10, 15.
  std::vector<double> z;
  for (size_t i = 0; i < widths.size(); ++i)
    for (size_t j = 0; j < widths[i].size(); ++j)
      if (widths[i][j] == 0) z.push_back(bounds[i][j]);
  std::sort(z.begin(), z.end());
  z.erase(std::unique(z.begin(), z.end()), z.end());
  std::vector<double> g = u;
  g.insert(g.end(), z.begin(), z.end());
  std::sort(g.begin(), g.end());
  std::vector<std::vector<uint64_t>> out;
  for (size_t i = 0; i < widths.size(); ++i) {
    const auto& b = bounds[i];
    const size_t n = widths[i].size();
    std::vector<uint64_t> p{0};
    size_t search = 1;
    for (size_t j = 1;; ++j) {
      if (search >= g.size()) break;
      // Grid positions remain but the group has no boundary left, so another group is wider and
      // the two cannot be aligned.
      if (j > n) return std::nullopt;
      while (search < g.size() && g[search] < b[j]) ++search;
      if (search >= g.size()) break;
      // Happens when zero-width columns outnumber the copies of their sum: {10, 0, 0, 5} has only
      // two places for three boundaries at 10.
      if (g[search] > b[j]) return std::nullopt;
      size_t q = search;
      // The last column also takes the remaining copies of its sum. Beside {10, 0}, the group {10}
      // gets {0, 2} and so reaches the end of the grid.
      if (j == n)
        while (q + 1 < g.size() && g[q + 1] == b[j]) ++q;
      p.push_back(q);
      search = q + 1;
    }
    out.push_back(std::move(p));
  }
  return out;
}

void uspto_convert_tables(const XmlDocument& x, Node n, VellithDocument& doc, UsptoBuilder& b) {
  std::vector<Node> tables;
  if (named(x, n, "table"))
    tables.push_back(n);
  else
    tables = descendants(x, n, [](const std::string& l) { return l == "table"; });
  for (Node t : tables) {
    bool refused = false;
    auto built = build_table(x, t, b, refused);
    // A refused table leaves no trace in the tree or the document, whereas one without a grid
    // still gets an empty tree item.
    if (refused) continue;
    item::Table titem;
    if (built) titem.table = fill_table_grid(built->cells, built->rows, built->columns);
    NodeIndex index = add_tree_node(b.tree, b.current_parent(), ContentLayer::Body, std::move(titem));
    if (!built) continue;
    if (!built->rich.empty()) b.rich_tables.emplace_back(index, std::move(built->rich));
    // The tree item already stands at this point; a table with no columns or no kept rows just
    // gets no table node in doc.
    if (built->columns == 0 || built->node_rows.empty()) continue;
    TableRecord record;
    record.rows = std::move(built->node_rows);
    SpanRecord spans;
    spans.row_flags = std::move(built->header_rows);
    spans.continues_left = std::move(built->continues_left);
    record.spans = std::move(spans);
    push_node(doc, node::Table{std::move(record)});
  }
}

}  // namespace vellith::uspto

// What each \begin{name}...\end{name} becomes: display formulas, theorem-like blocks, proofs,
// the abstract, floats with their captions, code, Tikz pictures, lists, tables, bibliography.
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "base/regex.h"
#include "base/utf8.h"
#include "vellith/backend/latex/reader.h"

namespace vellith::latex {

namespace {

// Built on first use and then shared. It allows spaces around the braces, so "\end { tikzpicture
// }" matches too.
const base::Regex& tikz_end_regex() {
  static const base::Regex re = base::Regex::builtin(R"(\\end\s*\{\s*tikzpicture\s*\})");
  return re;
}

// Beyond this depth tikz_pictures_closed gives up and answers false, so the picture is converted
// as ordinary content.
constexpr int kTikzNestingLimit = 50;

// Upper-cases the first character as a whole UTF-8 sequence and leaves the rest alone: "lemma"
// gives "Lemma". The root locale keeps the result independent of the machine's language settings.
std::string capitalised(std::string_view name) {
  if (name.empty()) return {};
  auto d = base::utf8::decode(name, 0);
  // Full upper-casing of the first character (it may become more than one).
  icu::UnicodeString first(static_cast<UChar32>(d.code_point));
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out += name.substr(d.length);
  return out;
}

// Looks at the tree nodes from `first` up to but not including `end`. Callers pass the tree's size
// from before and after a conversion, which limits the search to the nodes that conversion added.
std::vector<NodeIndex> collect_caption_items(const LatexReader& r, std::size_t first, std::size_t end) {
  std::vector<NodeIndex> out;
  for (std::size_t i = first; i < end && i < r.tree.nodes.size(); ++i)
    if (const auto* t = std::get_if<item::Text>(&r.tree.nodes[i].item); t && t->label == "caption") out.push_back(i);
  return out;
}

// Cuts the code out from between \begin and \end, without the options and leading blank lines, and
// without trailing white space. If either marker is missing, the whole source comes back, so no
// code is lost.
std::string extract_code_body(std::string_view source, std::string_view name) {
  const std::string begin = "\\begin{" + std::string(name) + "}";
  const std::string end = "\\end{" + std::string(name) + "}";
  std::size_t b = source.find(begin);
  if (b == std::string_view::npos) return std::string(source);
  std::size_t p = b + begin.size();
  // Skips an optional [..] block. A bracket inside braces does not close it, so in
  // "[caption={a]b}]" the last one counts. If it never closes, `p` stays put and the text is kept
  // as code.
  if (source.size() - p >= 2 && source[p] == '[') {
    int depth = 0;
    for (std::size_t q = p + 1; q < source.size(); ++q) {
      if (source[q] == '{')
        ++depth;
      else if (source[q] == '}' && depth > 0)
        --depth;
      else if (source[q] == ']' && depth == 0) {
        p = q + 1;
        break;
      }
    }
  }
  // This environment has one more group before its body, as in "{python}". When the group is
  // absent or never closes, the whole source is returned.
  if (name == "minted") {
    if (p >= source.size() || source[p] != '{') return std::string(source);
    int depth = 0;
    std::size_t q = p;
    for (; q < source.size(); ++q) {
      if (source[q] == '{')
        ++depth;
      else if (source[q] == '}' && --depth == 0)
        break;
    }
    if (q >= source.size()) return std::string(source);
    p = q + 1;
  }
  // The search starts behind the options, so an end marker quoted inside them is not taken for the
  // real one.
  std::size_t e = source.find(end, p);
  if (e == std::string_view::npos) return std::string(source);
  std::string_view body = source.substr(p, e - p);
  for (;;) {
    // Each pass removes one line of spaces and tabs together with its line break. The first line
    // with content ends the loop and keeps its indentation, since `k` is dropped without being
    // applied.
    std::size_t k = 0;
    while (k < body.size() && (body[k] == ' ' || body[k] == '\t')) ++k;
    if (k < body.size() && body[k] == '\n') {
      body.remove_prefix(k + 1);
    } else if (k + 1 < body.size() && body[k] == '\r' && body[k + 1] == '\n') {
      body.remove_prefix(k + 2);
    } else {
      if (k == body.size()) body = {};
      break;
    }
  }
  return std::string(base::trim_unicode_space_end(body));
}

// Checks that every tikzpicture in these nodes, at whatever level, has its \end in its own source
// text. One without it, or nesting beyond the limit, gives false.
bool tikz_pictures_closed(const NodeList& nodes, int depth) {
  if (depth > kTikzNestingLimit) return false;
  for (const LatexNode& n : nodes) {
    if (n.is_environment("tikzpicture") && !tikz_end_regex().search(node_source(n))) return false;
    for (const NodeList* list : child_node_lists(n))
      if (!tikz_pictures_closed(*list, depth + 1)) return false;
  }
  return true;
}

// A properly closed picture becomes one picture item with its LaTeX source attached as a "Tikz"
// annotation. Otherwise the children are converted as ordinary blocks, so text that an unclosed
// picture has swallowed still reaches the document.
void convert_tikzpicture(LatexReader& r, const LatexNode& env, const BlockTarget& target) {
  std::string_view src = node_source(env);
  if (tikz_end_regex().search(src) && tikz_pictures_closed(env.children, 0)) {
    NodeIndex p = add_tree_node(r.tree, target.parent, ContentLayer::Body, item::Picture{});
    r.tree.nodes[p].code_annotation = std::make_pair(std::string(src), std::string("Tikz"));
    return;
  }
  BlockTarget t = target;
  t.heading = false;
  convert_block_nodes(r, env.children, t);
}

// ---------------------------------------------------------------------------------------------
// Tables

constexpr std::int64_t kMulticolumnSpanLimit = 1000;
// parse_span cuts larger values down to these limits. The column limit also bounds the placeholder
// records that finish_table_cell adds for one cell.
constexpr std::int64_t kMultirowSpanLimit = 65534;

// One entry of a row. A cell with math carries its nodes and leaves `text` empty; other cells have
// only text. Placeholders stand behind a cell that spans columns, so an entry's index in its row
// is also its column.
struct CellRecord {
  std::string text;
  std::optional<NodeList> nodes;
  std::size_t col_span = 1, row_span = 1;
  bool placeholder = false;
};
using Row = std::vector<CellRecord>;

// Commands that add nothing to a cell. Captions are listed too, because convert_environment picks
// up those of a longtable by itself.
const std::unordered_set<std::string_view>& table_ignored() {
  static const std::unordered_set<std::string_view> names = {
      "hline",   "cline",        "toprule",     "midrule",  "bottomrule", "cmidrule",  "specialrule",
      "rule",    "vspace",       "hspace",      "vskip",    "hskip",      "smallskip", "medskip",
      "bigskip", "strut",        "phantom",     "hphantom", "vphantom",   "noalign",   "endhead",
      "endfoot", "endfirsthead", "endlastfoot", "caption"};
  return names;
}

// Closes the cell collected in `pending` and leaves `pending` empty for the next one. With a
// col_span of 3 the row grows by three entries: the cell and two placeholders.
void finish_table_cell(LatexReader& r, NodeList& pending, Row& row, std::size_t col_span, std::size_t row_span) {
  CellRecord rec;
  // Nodes with math are kept whole so that add_rich_table_cells can convert them later; flattening
  // them here would lose the formula items.
  if (contains_math(r, pending))
    rec.nodes = std::move(pending);
  else
    rec.text = trim_ws(nodes_to_text(r, pending));
  rec.col_span = col_span;
  rec.row_span = row_span;
  row.push_back(std::move(rec));
  // Needed on both paths: after the move the list's content is unspecified, and after the text
  // path it still holds the old nodes.
  pending.clear();
  for (std::size_t k = 1; k < col_span; ++k) {
    CellRecord ph;
    ph.placeholder = true;
    row.push_back(std::move(ph));
  }
}

// White space alone does not start a row, so blank source lines around the rows add nothing. Once
// the row has a cell, even a blank remainder counts as one more: "a & \\" gives two cells.
void finish_table_row(LatexReader& r, NodeList& pending, Row& row, std::vector<Row>& rows) {
  if (!pending.empty()) {
    if (!row.empty() || contains_math(r, pending) || base::has_non_space(nodes_to_text(r, pending)))
      finish_table_cell(r, pending, row, 1, 1);
    pending.clear();
  }
  if (!row.empty()) {
    rows.push_back(std::move(row));
    row.clear();
  }
}

// Reads a span count and always returns a value from 1 to `limit`. " +3 " gives 3; "0", "-2", "*"
// and an empty text give 1.
std::int64_t parse_span(std::string_view t, std::int64_t limit) {
  t = base::trim_unicode_space(t);
  std::string_view digits = t;
  bool neg = false;
  std::size_t signs = 0;
  while (signs < digits.size() && (digits[signs] == '+' || digits[signs] == '-')) ++signs;
  if (signs > 0) neg = digits[0] == '-';
  digits.remove_prefix(signs);
  bool all_digits =
      !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  // Eighteen digits always fit in 64 bits, so the sum below cannot overflow. Longer numbers are
  // settled by their sign alone.
  if (signs <= 1 && all_digits && digits.size() <= 18) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    if (neg) v = -v;
    if (v < 1) return 1;
    return std::min(v, limit);
  }
  if (all_digits && digits.size() > 18) return neg ? 1 : limit;
  return 1;
}

// Texts of the top-level brace groups in `s`.
std::vector<std::string_view> brace_groups(std::string_view s, std::size_t want) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size() && out.size() < want) {
    // Whatever stands between the groups is passed over, so "{2} {c}{x {y}}" gives "2", "c" and "x
    // {y}".
    if (s[i] != '{') {
      ++i;
      continue;
    }
    int depth = 0;
    std::size_t j = i;
    for (; j < s.size(); ++j) {
      if (s[j] == '{')
        ++depth;
      else if (s[j] == '}' && --depth == 0)
        break;
    }
    // For a group that never closes, `j` is the end of the text, and the group takes everything up
    // to there.
    out.push_back(s.substr(i + 1, std::min(j, s.size()) - i - 1));
    i = j + 1;
  }
  return out;
}

}  // namespace

// Works in two steps: the body is split into rows of records, then the column count is settled and
// the records become explicit cells. Returns nullopt for a node that is not an environment or when
// no row results.
std::optional<ParsedTable> parse_latex_table(LatexReader& r, const LatexNode& env) {
  if (env.kind != NodeKind::Environment) return std::nullopt;
  NodeList pending;
  Row row;
  std::vector<Row> rows;
  // A span command's own cell is closed by the alignment tab or row end that follows it, so a
  // span cell counts once (no empty cell after it).
  bool span_open = false;
  const NodeList& body = env.children;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const LatexNode& n = body[i];
    r.walk_depth = n.depth;
    // The alignment tabs may sit inside a text node. In "a & b" the piece "a " closes a cell,
    // while " b" stays pending, since following nodes may belong to the same cell.
    if (n.kind == NodeKind::Text && n.text.find('&') != std::string::npos) {
      std::string_view t = n.text;
      std::size_t p = 0;
      for (;;) {
        std::size_t q = t.find('&', p);
        std::string_view piece = t.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p);
        if (!piece.empty()) {
          LatexNode tn;
          tn.kind = NodeKind::Text;
          // The piece gets a source string of its own, and this has to be set first because the
          // text and the length are taken from it.
          tn.source = std::make_shared<const std::string>(piece);
          tn.text = *tn.source;
          tn.length = tn.text.size();
          pending.push_back(std::move(tn));
        }
        if (q == std::string_view::npos) break;
        // After a span command, the tab only ends the cell that the command has already written,
        // so blank text before it is dropped. In "\multicolumn{2}{c}{A} & B", B is the next cell.
        // Text with content after the command becomes a cell of its own.
        if (span_open && !base::has_non_space(nodes_to_text(r, pending)) && !contains_math(r, pending))
          pending.clear();
        else
          finish_table_cell(r, pending, row, 1, 1);
        span_open = false;
        p = q + 1;
      }
      continue;
    }
    if ((n.kind == NodeKind::Special && n.text == "&") || n.is_command("&")) {
      if (span_open && !base::has_non_space(nodes_to_text(r, pending)) && !contains_math(r, pending))
        pending.clear();
      else
        finish_table_cell(r, pending, row, 1, 1);
      span_open = false;
      continue;
    }
    // Blank text after a span command is dropped first; otherwise finish_table_row would add it as
    // an extra cell, because the row is no longer empty.
    if (n.is_command("\\") || n.is_command("tabularnewline")) {
      if (span_open && !base::has_non_space(nodes_to_text(r, pending)) && !contains_math(r, pending)) pending.clear();
      span_open = false;
      finish_table_row(r, pending, row, rows);
      continue;
    }
    if (n.is_command("multicolumn") || n.is_command("multirow")) {
      const std::string& src = *n.source;
      // The groups are read from the source text behind the command. The minimum keeps the offset
      // within the string, as substr throws when it starts past the end.
      std::string_view rest = std::string_view(src).substr(std::min(src.size(), n.start + n.length));
      auto groups = brace_groups(rest, 3);
      // With fewer than three groups the command cannot be read as a span and stays in the cell as
      // ordinary content.
      if (groups.size() < 3) {
        pending.push_back(n);
        continue;
      }
      bool mc = n.text == "multicolumn";
      // The first group is the span count and the third the content; the second is not used.
      std::int64_t span = parse_span(groups[0], mc ? kMulticolumnSpanLimit : kMultirowSpanLimit);
      if (!groups[2].empty()) {
        // Parsing the content again turns its math and commands into nodes. They are added behind
        // anything already pending, so text standing before the command ends up in the same cell.
        NodeList inner = reparse(r, groups[2]);
        pending.insert(pending.end(), inner.begin(), inner.end());
      }
      finish_table_cell(r, pending, row, mc ? static_cast<std::size_t>(span) : 1,
                        mc ? 1 : static_cast<std::size_t>(span));
      span_open = true;
      // The three groups belong to the span command: skip the nodes they were read into.
      std::size_t group_end = n.start + n.length;
      {
        // Finds the offset just behind the third closing brace. For "{2}{c}{AB}" that is 10
        // characters after the command.
        std::size_t seen = 0, k = group_end;
        int depth = 0;
        for (; k < src.size() && seen < 3; ++k) {
          if (src[k] == '{')
            ++depth;
          else if (src[k] == '}' && depth > 0 && --depth == 0)
            ++seen;
        }
        // The loop below skips only nodes that end at or before this offset. A node reaching past
        // it is kept, so content after the last brace is not lost.
        group_end = k;
      }
      while (i + 1 < body.size() && body[i + 1].start + body[i + 1].length <= group_end) ++i;
      continue;
    }
    if (n.kind == NodeKind::Command && table_ignored().contains(n.text)) {
      // Rules such as \cmidrule{1-2} and \cline{2-3} take no arguments in the walk: their
      // groups follow them as nodes and would otherwise land in the next cell.
      if (n.args.empty())
        while (i + 1 < body.size() && body[i + 1].kind == NodeKind::Group) ++i;
      continue;
    }
    pending.push_back(n);
  }
  if (span_open && !base::has_non_space(nodes_to_text(r, pending)) && !contains_math(r, pending)) pending.clear();
  finish_table_row(r, pending, row, rows);
  if (rows.empty()) return std::nullopt;

  // Column count.
  std::size_t widest = 0, last_start = 0, most_records = 0;
  // `widest` is the largest sum of column spans in a row and `last_start` the rightmost column in
  // which a cell begins. Row spans are not yet taken into account.
  for (const Row& rw : rows) {
    std::size_t pos = 0, sum = 0;
    for (const CellRecord& c : rw) {
      if (c.placeholder) continue;
      last_start = std::max(last_start, pos);
      pos += c.col_span;
      sum += c.col_span;
    }
    widest = std::max(widest, sum);
    most_records = std::max(most_records, rw.size());
  }
  // Trailing columns in which no cell begins do not count. If the only row is "A" followed by a
  // cell spanning 3, the starts are 0 and 1 and `widest` is 4, so the bound is 2.
  std::size_t bound = std::min(last_start + 1, widest);
  // Maps a column to the first row in which it is free again. A cell in row 0 with a row_span of 2
  // stores 2, which makes row 1 step over that column.
  std::unordered_map<std::size_t, std::size_t> occupied;
  std::size_t largest_placed = 0;
  bool placed_any = false;
  for (std::size_t ri = 0; ri < rows.size(); ++ri) {
    std::size_t cursor = 0;
    for (const CellRecord& c : rows[ri]) {
      if (c.placeholder) continue;
      for (;;) {
        auto it = occupied.find(cursor);
        if (it == occupied.end() || it->second <= ri) break;
        ++cursor;
      }
      largest_placed = std::max(largest_placed, cursor);
      placed_any = true;
      for (std::size_t col = cursor; col < std::min(bound, cursor + c.col_span); ++col) {
        auto& v = occupied[col];
        // The larger value is kept so that a shorter cell cannot free a column which a longer span
        // still covers.
        v = std::max(v, ri + c.row_span);
      }
      cursor += c.col_span;
    }
  }
  // Cells pushed right by row spans may need more columns than the bound, so the rightmost placed
  // start counts as well.
  std::size_t placed = std::max(bound, placed_any ? largest_placed + 1 : 0);
  const std::size_t num_cols = std::min(placed, most_records);
  const std::size_t num_rows = rows.size();

  ParsedTable out;
  for (std::size_t ri = 0; ri < num_rows; ++ri) {
    const Row& rw = rows[ri];
    for (std::size_t ci = 0; ci < num_cols; ++ci) {
      if (ci < rw.size()) {
        const CellRecord& c = rw[ci];
        // The cell before it already covers this column through its col_span, so a cell of its own
        // would overlap.
        if (c.placeholder) continue;
        ExplicitCell cell;
        cell.text = c.text;
        cell.start_row = ri;
        cell.start_col = ci;
        // Spans are cut at the table's edge: in a table of 3 rows, a row_span of 5 starting in row
        // 2 becomes min(3, 7) - 2 = 1.
        cell.row_span = std::min(num_rows, ri + c.row_span) - ri;
        cell.col_span = std::min(num_cols, ci + c.col_span) - ci;
        // Records the index the cell is about to get, so this must come before the push below.
        if (c.nodes) out.rich.push_back({out.cells.size(), *c.nodes});
        out.cells.push_back(std::move(cell));
      } else {
        // Rows shorter than the table are filled up with empty cells, so every position belongs to
        // some cell.
        ExplicitCell cell;
        cell.start_row = ri;
        cell.start_col = ci;
        out.cells.push_back(std::move(cell));
      }
    }
  }
  std::vector<std::vector<std::string>> grid(num_rows, std::vector<std::string>(num_cols));
  out.data.rows = refill_table_grid(out.cells, grid);
  return out;
}

// Converts the nodes of each rich cell into a group below the table and links that group to the
// cell's row and column. The table item must already hold its explicit cells, because `rc.cell` is
// an index into them.
void add_rich_table_cells(LatexReader& r, NodeIndex table, const ParsedTable& parsed) {
  for (const RichTableCell& rc : parsed.rich) {
    NodeIndex g = add_group_item(r, table, "group", "unspecified");
    convert_block_nodes(r, rc.nodes, BlockTarget{g, std::nullopt, false, 0});
    // Looked up again for each cell, after the conversion: adding nodes may move the tree's
    // storage, and a reference taken earlier would then dangle.
    auto& t = std::get<item::Table>(r.tree.nodes[table].item);
    if (t.table.explicit_cells && rc.cell < t.table.explicit_cells->size()) {
      const ExplicitCell& c = (*t.table.explicit_cells)[rc.cell];
      t.rich_cells.push_back({c.start_row, c.start_col, g});
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Lists and bibliography

namespace {

// Returns the nodes with each \input and \include replaced by the nodes of its file, at any depth
// of inclusion, so that \item commands in included files are seen. An include that cannot be
// loaded is dropped.
NodeList expand_includes(LatexReader& r, const NodeList& nodes) {
  NodeList out;
  for (const LatexNode& n : nodes) {
    if (!(n.is_command("input") || n.is_command("include"))) {
      out.push_back(n);
      continue;
    }
    r.walk_depth = n.depth;
    auto loaded = load_include(r, last_argument_text(r, n));
    if (!loaded) continue;
    // The file is listed only while its own nodes are expanded. It is taken out afterwards, so a
    // second include of it further on is not held back by this entry.
    r.include_set.insert(loaded->first);
    NodeList inner = expand_includes(r, loaded->second);
    r.include_set.erase(loaded->first);
    out.insert(out.end(), std::make_move_iterator(inner.begin()), std::make_move_iterator(inner.end()));
  }
  return out;
}

}  // namespace

void convert_list_environment(LatexReader& r, const NodeList& body, std::optional<NodeIndex> parent, bool ordered) {
  NodeIndex group = add_group_item(r, parent, "list", "list");
  // Items are read in place as ranges of the body: copying each level's items would copy nested
  // lists once per level. Only a body with included files is rebuilt.
  NodeList expanded;
  const NodeList* source = &body;
  if (std::any_of(body.begin(), body.end(),
                  [](const LatexNode& n) { return n.is_command("input") || n.is_command("include"); })) {
    expanded = expand_includes(r, body);
    source = &expanded;
  }
  const NodeList& nodes = *source;
  std::vector<std::size_t> items;
  // Only items on this level split the list; those of a nested list sit inside that list's own
  // environment node.
  for (std::size_t i = 0; i < nodes.size(); ++i)
    if (nodes[i].is_command("item")) items.push_back(i);
  const std::size_t lead_end = items.empty() ? nodes.size() : items[0];
  // Content before the first \item is not thrown away: it is converted with the label "list_item"
  // directly under the group.
  convert_block_nodes(r, nodes.data(), lead_end, BlockTarget{group, std::string("list_item"), false, 0});
  // The group holds only that leading content so far. The real items are added below and set their
  // own marker.
  for (NodeIndex c : r.tree.nodes[group].children)
    if (auto* t = std::get_if<item::Text>(&r.tree.nodes[c].item); t && t->marker) t->marker->enumerated = ordered;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const LatexNode& cmd = nodes[items[k]];
    // An \item with arguments stays in its range, so that convert_block_nodes is handed the label
    // along with the content. A bare one is left out.
    std::size_t begin = cmd.has_args && !cmd.args.empty() ? items[k] : items[k] + 1;
    const std::size_t end = k + 1 < items.size() ? items[k + 1] : nodes.size();
    // Line breaks before the item's first content are dropped.
    bool removal = false;
    // Looks no further than the first real content. The \item command and blank text do not count
    // as content, so a \newline after them is still found.
    for (std::size_t i = begin; i < end; ++i) {
      const LatexNode& n = nodes[i];
      if (n.is_command("newline")) {
        removal = true;
        continue;
      }
      bool blank = n.kind == NodeKind::Text && !base::has_non_space(n.text);
      if (!blank && !n.is_command("item")) break;
    }
    // The item is created with an empty text and its content becomes its children. The next line
    // relies on a list item having a marker.
    NodeIndex li = add_text_item(r, group, "list_item", "");
    std::get<item::Text>(r.tree.nodes[li].item).marker->enumerated = ordered;
    const BlockTarget target{li, std::nullopt, false, 0};
    if (!removal) {
      convert_block_nodes(r, nodes.data() + begin, end - begin, target);
      continue;
    }
    // Only an item with such a line break needs a copy of its nodes. Blank text and the \item
    // command are kept in it; a \newline after the first content stays too.
    NodeList kept;
    bool leading = true;
    for (std::size_t i = begin; i < end; ++i) {
      const LatexNode& n = nodes[i];
      if (leading) {
        if (n.is_command("newline")) continue;
        bool blank = n.kind == NodeKind::Text && !base::has_non_space(n.text);
        if (!blank && !n.is_command("item")) leading = false;
      }
      kept.push_back(n);
    }
    convert_block_nodes(r, kept, target);
  }
}

// Everything from one \bibitem to the next forms an entry, written as a list item such as "[ref1]
// Some title". Entries whose text is blank are left out.
void convert_bibliography(LatexReader& r, const NodeList& body, std::optional<NodeIndex> parent) {
  NodeIndex group = add_group_item(r, parent, "bibliography", "list");
  struct Entry {
    std::string key;
    NodeList nodes;
  };
  std::vector<Entry> entries;
  Entry current;
  for (const LatexNode& n : body) {
    if (n.is_command("bibitem")) {
      // Nodes before the first \bibitem form an entry without a key, which is later written
      // without brackets. A \bibitem with nothing behind it adds no entry.
      if (!current.nodes.empty()) entries.push_back(std::move(current));
      current = Entry{last_argument_text(r, n), {}};
      continue;
    }
    current.nodes.push_back(n);
  }
  if (!current.nodes.empty()) entries.push_back(std::move(current));
  for (Entry& e : entries) {
    std::string text = trim_ws(nodes_to_text(r, e.nodes));
    if (text.empty()) continue;
    add_text_item(r, group, "list_item", e.key.empty() ? text : "[" + e.key + "] " + text);
  }
}

// Picks the conversion by name and adds the results under target.parent. An environment for which
// the depth guard gives no leave is skipped with all its content.
void convert_environment(LatexReader& r, const LatexNode& env, const BlockTarget& target) {
  if (env.kind != NodeKind::Environment) return;
  Descend guard(r);
  if (!guard.ok()) return;
  std::string_view raw = env.text;
  std::string name(raw);
  // The starred forms of formulas and theorems match through `name`, so "align*" is found as
  // "align". The other branches compare `raw` and list the starred names they accept.
  std::erase(name, '*');
  BlockTarget inner = target;
  inner.heading = false;
  static const std::unordered_set<std::string_view> display = {"align",    "dmath",    "gather",     "dgroup",
                                                               "darray",   "flalign",  "alignat",    "equation",
                                                               "multline", "eqnarray", "displaymath"};
  static const std::unordered_set<std::string_view> theorems = {"theorem",    "lemma",  "corollary", "proposition",
                                                                "definition", "remark", "example",   "conjecture"};
  if (raw == "document") {
    convert_block_nodes(r, env.children, inner);
  } else if (raw == "abstract") {
    add_section_header(r, target.parent, "Abstract", 1);
    convert_block_nodes(r, env.children, inner);
  } else if (display.contains(name) || raw == "math") {
    add_formula_item(r, target.parent, formula_text(r, node_source(env), raw));
  } else if (raw == "subequations") {
    convert_block_nodes(r, env.children, inner);
  } else if (theorems.contains(name)) {
    add_text_item(r, target.parent, "text", "**" + capitalised(name) + ".**");
    convert_block_nodes(r, env.children, inner);
  } else if (raw == "proof") {
    add_text_item(r, target.parent, "text", "*Proof.*");
    convert_block_nodes(r, env.children, inner);
    std::string_view src = node_source(env);
    // The closing square is added only when the source does not mention \qed. This is a plain text
    // search, so \qedhere counts as well.
    if (src.find("\\qed") == std::string_view::npos) add_text_item(r, target.parent, "text", "\u25FB");
  } else if (raw == "quote" || raw == "verse" || raw == "quotation") {
    convert_block_nodes(r, env.children, inner);
  } else if (raw == "table" || raw == "table*") {
    // Nodes are appended to the tree, so this size marks where the nodes of this environment
    // begin.
    std::size_t before = r.tree.nodes.size();
    convert_block_nodes(r, env.children, inner);
    for (std::size_t i = before; i < r.tree.nodes.size(); ++i)
      if (std::holds_alternative<item::Table>(r.tree.nodes[i].item)) {
        // The first table takes all captions of the environment, whether they stand before or
        // after it, and the search ends there.
        attach_captions(r, i, collect_caption_items(r, before, r.tree.nodes.size()));
        break;
      }
  } else if (raw == "figure" || raw == "figure*") {
    NodeIndex g = add_group_item(r, target.parent, "figure", "section");
    std::size_t after = r.tree.nodes.size();
    // Restoring the old value, not false, keeps the flag set for the rest of an outer figure when
    // figures are nested.
    bool saved = r.in_figure;
    r.in_figure = true;
    convert_block_nodes(r, env.children, BlockTarget{g, target.label, false, 0});
    r.in_figure = saved;
    for (std::size_t i = after; i < r.tree.nodes.size(); ++i)
      if (std::holds_alternative<item::Picture>(r.tree.nodes[i].item)) {
        // As with tables, only the first picture gets the captions; further pictures in the same
        // figure have none from here.
        attach_captions(r, i, collect_caption_items(r, after, r.tree.nodes.size()));
        break;
      }
  } else if (raw == "minted" || raw == "verbatim" || raw == "lstlisting") {
    add_code_item(r, target.parent, extract_code_body(node_source(env), raw));
  } else if (raw == "itemize" || raw == "description") {
    convert_list_environment(r, env.children, target.parent, false);
  } else if (raw == "enumerate") {
    convert_list_environment(r, env.children, target.parent, true);
  } else if (raw == "tabular" || raw == "tabular*" || raw == "tabularx" || raw == "longtable") {
    auto parsed = parse_latex_table(r, env);
    if (!parsed) return;
    item::Table t;
    t.table = parsed->data;
    // Set before the table enters the tree, because add_rich_table_cells finds its cells through
    // this list.
    t.table.explicit_cells = parsed->cells;
    NodeIndex ti = add_tree_node(r.tree, target.parent, ContentLayer::Body, std::move(t));
    add_rich_table_cells(r, ti, *parsed);
    if (raw == "longtable") {
      // parse_latex_table passes over the captions of a longtable, so they are converted here,
      // after the table exists, and then attached to it. Taking the size now leaves out the nodes
      // made for the rich cells.
      std::size_t before = r.tree.nodes.size();
      for (const LatexNode& n : env.children)
        if (n.is_command("caption")) convert_block_command(r, n, target);
      attach_captions(r, ti, collect_caption_items(r, before, r.tree.nodes.size()));
    }
  } else if (raw == "tikzpicture") {
    convert_tikzpicture(r, env, target);
  } else if (raw == "filecontents" || raw == "filecontents*") {
  } else if (raw == "thebibliography") {
    add_section_header(r, target.parent, "References", 1);
    convert_bibliography(r, env.children, target.parent);
  } else {
    // An environment with another name is treated as if its \begin and \end were not there, so its
    // content is kept.
    convert_block_nodes(r, env.children, inner);
  }
}

}  // namespace vellith::latex

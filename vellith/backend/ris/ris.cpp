// The RIS entry, the element walker (headings, paragraphs, bullet lists, page furniture), inline
// runs and tables.
#include "vellith/backend/ris/ris.h"

#include <fmt/format.h>

#include <set>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/styled_text.h"
#include "vellith/backend/table_grid.h"
#include "vellith/converter.h"
#include "vellith/source.h"

namespace vellith::ris {

using detail::XmlNodeKind;

namespace {

// Walks a parsed RIS document once and builds two results side by side in RisState: the item tree
// (`tree`) and the flat node list (`nodes`). ris_convert drives the walk through
// ris_walk_container and ris_walk_element, which hand blocks to the heading, paragraph, page
// furniture and table readers. Inline text passes through ris_collect_runs and then
// ris_normalize_runs before either form is written. A reader notes the tree size before it adds
// nodes and calls record afterwards, so that ris_read_document can later link the nodes to their
// elements. `open_list` and `cell_error` carry state from one block to the next.
bool named(const XmlDocument& x, Node n, std::string_view local) {
  return n < x.nodes.size() && x.nodes[n].kind == XmlNodeKind::element && x.nodes[n].local == local;
}

bool same_format(const RisRun& a, const RisRun& b) {
  return a.bold == b.bold && a.italic == b.italic && a.underline == b.underline && a.script == b.script;
}

bool formatted(const RisRun& r) { return r.bold || r.italic || r.underline || r.script != ScriptPosition::Baseline; }

std::optional<TextFormatting> item_formatting(const RisRun& r) {
  if (!formatted(r)) return std::nullopt;
  TextFormatting f;
  f.bold = r.bold;
  f.italic = r.italic;
  f.underline = r.underline;
  f.script = r.script;
  return f;
}

// Adds to the formatting it is given, so `b` inside `i` yields both, while an inner `sub` replaces
// an outer `sup`. An unlisted name changes nothing. The text is cleared because the result is only
// a template for the runs below.
RisRun ris_inline_formatting(RisRun f, std::string_view name) {
  f.text.clear();
  if (name == "b" || name == "fett" || name == "strong")
    f.bold = true;
  else if (name == "i" || name == "em" || name == "kursiv")
    f.italic = true;
  else if (name == "u")
    f.underline = true;
  else if (name == "sup")
    f.script = ScriptPosition::Super;
  else if (name == "sub")
    f.script = ScriptPosition::Sub;
  return f;
}

std::string heading_escape(std::string_view text) {
  std::string e = escape_markdown_text(text), out;
  for (char ch : e) {
    if (ch == '*') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

// Escapes the text of a run before ris_runs_to_markdown puts emphasis markers around it, so a
// literal star stays distinct from a marker.
std::string md_escape(std::string_view text) {
  std::string e = escape_html_text(escape_underscores(text)), out;
  for (char ch : e) {
    if (ch == '*') out.push_back('\\');
    out.push_back(ch);
  }
  return out;
}

// Starts from an unformatted run and reads only what is inside `n`. The name of `n` itself adds no
// formatting, so calling this on a `b` element gives plain runs.
Runs element_runs(const XmlDocument& x, Node n) {
  Runs raw;
  ris_collect_runs(x, n, RisRun{}, raw);
  return ris_normalize_runs(raw);
}

// Decides in ris_walk_container whether children are walked one by one or the whole element
// becomes one paragraph.
bool is_block_name(std::string_view n) {
  return n == "table" || n == "absatz" || n == "kzinhalt" || n == "fzinhalt" || n == "abschnitt" || n == "ueberschrift";
}

bool is_bullet_marker(std::string_view m) {
  static const std::set<std::string_view> kMarkers = {"-",
                                                      "*",
                                                      "o",
                                                      "\xC2\xB7",
                                                      "\xE2\x80\x93",
                                                      "\xE2\x80\x94",
                                                      "\xE2\x80\xA2",
                                                      "\xE2\x96\xAA",
                                                      "\xE2\x96\xA0",
                                                      "\xE2\x97\x8B",
                                                      "\xE2\x97\x8F",
                                                      "\xE2\x96\xBA"};
  if (kMarkers.contains(m)) return true;
  if (m.empty()) return false;
  // Besides the listed signs, a single code point in the private use range U+F000 to U+F0FF
  // counts, where symbol fonts keep their bullets. The length test demands that it is the whole
  // marker: the three bytes of U+F0B7 pass, the same bytes followed by a letter do not.
  auto d = base::utf8::decode(m, 0);
  return d.valid && d.length == m.size() && d.code_point >= 0xF000 && d.code_point <= 0xF0FF;
}

std::string subtree_text(const XmlDocument& x, Node n) {
  if (x.nodes[n].kind == XmlNodeKind::text) return x.nodes[n].text;
  std::string s;
  // Nodes are stored in document order, so the descendants of `n` are exactly the indices from n +
  // 1 up to subtree_end.
  for (Node i = n + 1; i < x.nodes[n].subtree_end; ++i)
    if (x.nodes[i].kind == XmlNodeKind::text) s += x.nodes[i].text;
  return s;
}

void add_run_items(RisState& s, NodeIndex parent, const Runs& runs) {
  for (const auto& r : runs) {
    item::Text t;
    t.label = "text";
    t.text = r.text;
    t.formatting = item_formatting(r);
    add_tree_node(s.tree, parent, ContentLayer::Body, std::move(t));
  }
}

std::vector<StyledSpan> spans_of(const Runs& runs) {
  std::vector<StyledSpan> out;
  for (const auto& r : runs) {
    StyledSpan sp;
    sp.text = r.text;
    sp.bold = r.bold;
    sp.italic = r.italic;
    sp.underline = r.underline;
    sp.script = static_cast<uint8_t>(r.script);
    out.push_back(std::move(sp));
  }
  return out;
}

void ris_add_paragraph(RisState& s, Node e, std::optional<NodeIndex> parent) {
  Runs runs = element_runs(s.xml, e);
  if (runs.empty()) return;
  // Taken before anything is added, so that record covers the inline group as well as the run
  // items below it.
  const size_t first = s.tree.nodes.size();
  // A single run becomes one text item that carries its own formatting. Several runs need an
  // inline group with one text item each, because an item holds only one formatting. The flat form
  // gets one fragment in both cases.
  if (runs.size() == 1) {
    item::Text t;
    t.label = "text";
    t.text = runs[0].text;
    t.formatting = item_formatting(runs[0]);
    add_tree_node(s.tree, parent, ContentLayer::Body, std::move(t));
  } else {
    NodeIndex g = add_tree_node(s.tree, parent, ContentLayer::Body, item::Group{"inline", "group"});
    add_run_items(s, g, runs);
  }
  s.nodes.push_back(styled_text_fragment(ris_runs_to_markdown(runs), spans_of(runs), false));
  s.record(first, e);
}

void ris_add_page_furniture(RisState& s, Node e, std::optional<NodeIndex> parent, const std::string& label) {
  const XmlDocument& x = s.xml;
  // Steps through every descendant, not just the children, and includes `e` itself, so an `absatz`
  // at any depth gives its own furniture item.
  for (Node i = e; i < x.nodes[e].subtree_end; ++i) {
    if (!named(x, i, "absatz")) continue;
    std::string text = ris_plain_text(element_runs(x, i));
    if (text.empty()) continue;
    item::Text t;
    t.label = label;
    t.text = text;
    const size_t first = s.tree.nodes.size();
    add_tree_node(s.tree, parent, ContentLayer::Furniture, std::move(t));
    s.record(first, i);
    s.nodes.push_back(node::LabeledText{label, heading_escape(text), std::nullopt});
  }
}

void heading(RisState& s, Node e, std::optional<NodeIndex> parent) {
  std::string text = ris_plain_text(element_runs(s.xml, e));
  if (text.empty()) return;
  uint8_t level = 1;
  if (const auto* typ = s.xml.nodes[e].attr("typ")) {
    if (typ->value == "g2")
      level = 2;
    else if (typ->value == "g3")
      level = 3;
    else if (typ->value == "g4" || typ->value == "g5")
      level = 4;
  }
  item::Text t;
  t.label = "section_header";
  t.text = text;
  t.level = level;
  const size_t first = s.tree.nodes.size();
  add_tree_node(s.tree, parent, ContentLayer::Body, std::move(t));
  s.record(first, e);
  // The flat heading sits one level below the tree's: `typ` "g2" gives level 2 in the tree and 3
  // here, and a missing or unlisted `typ` gives 1 and 2.
  s.nodes.push_back(node::Heading{heading_escape(text), static_cast<uint8_t>(level + 1)});
}

// Reads an `absatz` as a list item if it has a `tab` child with a bullet sign before it, or with
// nothing before it and a hanging indent. In all other cases it is a plain paragraph with its
// whole text, so "1." before a tab stays in the text.
void paragraph(RisState& s, Node e, std::optional<NodeIndex> parent) {
  const XmlDocument& x = s.xml;
  std::optional<Node> tab;
  // Jumping to subtree_end moves to the next sibling, so only a `tab` that is a direct child is
  // found.
  for (Node c = e + 1; c < x.nodes[e].subtree_end; c = x.nodes[c].subtree_end)
    if (named(x, c, "tab")) {
      tab = c;
      break;
    }
  auto plain = [&] {
    // A plain paragraph ends the list, so a bullet after it opens a new one.
    s.open_list.reset();
    ris_add_paragraph(s, e, parent);
  };
  if (!tab) return plain();
  std::string marker;
  for (Node c = e + 1; c < *tab; c = x.nodes[c].subtree_end) marker += subtree_text(x, c);
  marker = std::string(base::trim_unicode_space(marker));
  bool hanging = false;
  if (const auto* st = x.nodes[e].attr("style")) {
    // Spaces are dropped so that "text-indent: -10pt" and "text-indent:-10pt" both match the
    // search below.
    std::string v;
    for (char ch : st->value)
      if (ch != ' ') v.push_back(ch);
    hanging = v.find("text-indent:-") != std::string::npos;
  }
  if (!(is_bullet_marker(marker) || (marker.empty() && hanging))) return plain();
  Runs raw;
  // Collects only the siblings after the tab. ris_collect_runs reads the inside of a whole
  // element, so its rules for `br`, `tab`, `amp` and `aw` are applied here to the top level, and
  // each child's own name has to be turned into formatting before the call.
  for (Node c = x.nodes[*tab].subtree_end; c < x.nodes[e].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& n = x.nodes[c];
    if (n.kind == XmlNodeKind::text) {
      raw.push_back(RisRun{n.text});
    } else if (n.kind == XmlNodeKind::element) {
      if (n.local == "br" || n.local == "tab")
        raw.push_back(RisRun{" "});
      else if (n.local == "amp")
        raw.push_back(RisRun{"&"});
      else if (n.local != "aw")
        ris_collect_runs(x, c, ris_inline_formatting(RisRun{}, n.local), raw);
    }
  }
  Runs runs = ris_normalize_runs(raw);
  // A marker with no text after it is no list item. The element is read again as a plain
  // paragraph, which keeps the marker as text and closes the list.
  if (runs.empty()) return plain();
  bool fresh = false;
  const size_t first = s.tree.nodes.size();
  // A list goes on only under the same parent. `first` was taken before this step, so a new list
  // group is recorded as made by its first paragraph.
  if (!s.open_list || s.open_list->parent != parent) {
    NodeIndex g = add_tree_node(s.tree, parent, ContentLayer::Body, item::Group{"list", "list"});
    s.open_list = OpenList{g, parent};
    fresh = true;
  }
  item::Text li;
  li.label = "list_item";
  li.text = ris_plain_text(runs);
  li.marker = ListMarker{"", false};
  // One unformatted run is stored as the item's own text. Otherwise that text is left empty and
  // the runs go into an inline group below the item, so the words are not held twice. runs[0]
  // exists because empty runs returned above.
  bool inline_group = runs.size() > 1 || formatted(runs[0]);
  if (inline_group) li.text.clear();
  NodeIndex item = add_tree_node(s.tree, s.open_list->group, ContentLayer::Body, std::move(li));
  if (inline_group)
    add_run_items(s, add_tree_node(s.tree, item, ContentLayer::Body, item::Group{"inline", "group"}), runs);
  node::ListItem flat;
  flat.text = ris_runs_to_markdown(runs);
  // The flat form has no list group, so this flag marks where one list ends and the next begins.
  flat.starts_new_list = fresh;
  s.nodes.push_back(std::move(flat));
  s.record(first, e);
}

// Only the nearest `table` ancestor counts, which keeps the rows of a nested table out of the
// outer one. The index is signed because a negative parent ends the climb.
bool row_in_table(const XmlDocument& x, Node row, Node table) {
  for (int64_t p = x.nodes[row].parent; p >= 0; p = x.nodes[static_cast<Node>(p)].parent)
    if (named(x, static_cast<Node>(p), "table")) return static_cast<Node>(p) == table;
  return false;
}

}  // namespace

void RisState::record(size_t first, Node element) {
  if (origin.size() < tree.nodes.size()) origin.resize(tree.nodes.size());
  // Entries already set are kept, so a later call with a lower `first` cannot take nodes away from
  // the element that made them.
  for (size_t i = first; i < tree.nodes.size(); ++i)
    if (!origin[i]) origin[i] = element;
}

// Recurses through inline children and hands the formatting gathered so far downwards. `br` and
// `tab` become a space and `amp` an ampersand, all in the current formatting; `aw` is dropped with
// everything in it.
void ris_collect_runs(const XmlDocument& x, Node n, const RisRun& f, Runs& runs) {
  for (Node c = n + 1; c < x.nodes[n].subtree_end; c = x.nodes[c].subtree_end) {
    const auto& node = x.nodes[c];
    if (node.kind == XmlNodeKind::text) {
      RisRun r = f;
      r.text = node.text;
      runs.push_back(std::move(r));
    } else if (node.kind == XmlNodeKind::element) {
      if (node.local == "br" || node.local == "tab" || node.local == "amp") {
        RisRun r = f;
        r.text = node.local == "amp" ? "&" : " ";
        runs.push_back(std::move(r));
      } else if (node.local != "aw") {
        ris_collect_runs(x, c, ris_inline_formatting(f, node.local), runs);
      }
    }
  }
}

// Collapses white space across run borders, not just within a run. `after_space` outlives each run
// and starts as true, so leading space goes: plain "a " followed by bold " b" gives "a " and bold
// "b".
Runs ris_normalize_runs(const Runs& runs) {
  Runs out;
  bool after_space = true;
  for (const auto& r : runs) {
    std::string t;
    for (size_t i = 0; i < r.text.size();) {
      auto d = base::utf8::decode(r.text, i);
      // A decode that reports length 0 still advances by one byte, without which the loop would
      // not end. Invalid bytes are copied as they are.
      size_t len = d.length ? d.length : 1;
      if (d.valid && base::is_unicode_space(d.code_point)) {
        if (!after_space) t.push_back(' ');
        after_space = true;
      } else {
        t.append(r.text, i, len);
        after_space = false;
      }
      i += len;
    }
    if (t.empty()) continue;
    // A run that shrinks to one space joins the run before it whatever its formatting, so no item
    // consists of a formatted space alone.
    if (!out.empty() && (same_format(out.back(), r) || t == " ")) {
      out.back().text += t;
    } else {
      RisRun n = r;
      n.text = std::move(t);
      out.push_back(std::move(n));
    }
  }
  // Collapsing leaves at most one space at the end, and it is in the last run, so trimming that
  // run is enough.
  if (!out.empty()) out.back().text = std::string(base::trim_unicode_space_end(out.back().text));
  std::erase_if(out, [](const RisRun& r) { return r.text.empty(); });
  return out;
}

std::string ris_plain_text(const Runs& runs) {
  std::string s;
  for (const auto& r : runs) s += r.text;
  return s;
}

std::string ris_runs_to_markdown(const Runs& runs) {
  Runs merged;
  for (const auto& r : runs) {
    // Only bold and italic have a marker here, so runs that differ just in underline or script are
    // merged. Bold "a" and bold underlined "b" give "**ab**" instead of two pairs of markers that
    // touch.
    if (!merged.empty() && merged.back().bold == r.bold && merged.back().italic == r.italic)
      merged.back().text += r.text;
    else
      merged.push_back(r);
  }
  std::string out;
  for (const auto& r : merged) {
    std::string_view marker = r.bold && r.italic ? "***" : r.bold ? "**" : r.italic ? "*" : "";
    std::string_view core = base::trim_unicode_space(r.text);
    if (marker.empty() || core.empty()) {
      out += md_escape(r.text);
      continue;
    }
    // Markdown emphasis must touch the text it encloses, so outer space moves outside the markers:
    // bold "a " becomes "**a** ". `core` is a view into r.text, which makes the pointer difference
    // the length of the leading space.
    std::string_view lead = std::string_view(r.text).substr(0, static_cast<size_t>(core.data() - r.text.data()));
    std::string_view tail = std::string_view(r.text).substr(lead.size() + core.size());
    out += std::string(lead) + std::string(marker) + md_escape(core) + std::string(marker) + std::string(tail);
  }
  return out;
}

uint64_t ris_span(const XmlDocument& x, Node cell, std::string_view attr) {
  const auto* a = x.nodes[cell].attr(attr);
  if (!a) return 1;
  std::string_view v = base::trim_unicode_space(a->value);
  if (v.starts_with("+")) v.remove_prefix(1);
  if (v.empty()) return 1;
  uint64_t n = 0;
  for (char ch : v) {
    if (ch < '0' || ch > '9') return 1;
    uint64_t d = static_cast<uint64_t>(ch - '0');
    // Tests for overflow before multiplying. A number too large for 64 bits counts as 1, while one
    // that fits, such as 5000, is cut to 1000 below.
    if (n > (UINT64_MAX - d) / 10) return 1;
    n = n * 10 + d;
  }
  return n == 0 ? 1 : std::min<uint64_t>(n, 1000);
}

std::string ris_cell_text(const XmlDocument& x, Node cell) {
  std::vector<std::string> texts;
  bool any = false;
  for (Node i = cell; i < x.nodes[cell].subtree_end; ++i) {
    // Once a cell has an `absatz`, its text comes from those elements alone; the cell as a whole
    // is read only when there is none.
    if (!named(x, i, "absatz")) continue;
    any = true;
    texts.push_back(ris_plain_text(element_runs(x, i)));
  }
  if (!any) texts.push_back(ris_plain_text(element_runs(x, cell)));
  std::string out;
  for (const auto& t : texts) {
    if (t.empty()) continue;
    if (!out.empty()) out.push_back(' ');
    out += t;
  }
  return out;
}

// Places the cells on a grid first, then builds the table twice: with plain text for the tree and
// with escaped text for the flat form. On a limit error or without cells it adds nothing to
// either.
void ris_read_table(RisState& s, Node table, std::optional<NodeIndex> parent) {
  const XmlDocument& x = s.xml;
  std::vector<ExplicitCell> cells;
  std::set<std::pair<uint64_t, uint64_t>> occupied;
  // `r` counts kept rows only, so a skipped `tr` leaves no gap in the grid.
  uint64_t r = 0, rows = 0, cols = 0;
  // The positions marked while placing cells stay within one table's cell limit.
  uint64_t marked = 0;
  // Visits every descendant, so rows inside wrapper elements are found too.
  for (Node row = table + 1; row < x.nodes[table].subtree_end; ++row) {
    if (!named(x, row, "tr") || !row_in_table(x, row, table)) continue;
    std::vector<Node> row_cells;
    for (Node c : x.child_elements(row))
      if (named(x, c, "td") || named(x, c, "th")) row_cells.push_back(c);
    std::vector<std::string> texts;
    bool all_empty = true, any_child = false;
    for (Node c : row_cells) {
      texts.push_back(ris_cell_text(x, c));
      all_empty = all_empty && texts.back().empty();
      any_child = any_child || x.nodes[c].subtree_end > c + 1;
    }
    if (all_empty) {
      const auto* h = x.nodes[row].attr("height");
      // A row without text is dropped if its height is "0" or no cell has any child node. One
      // whose cells hold, say, an empty `absatz` is kept as a blank row.
      if ((h && h->value == "0") || !any_child) continue;
    }
    uint64_t col = 0;
    // A cell moves right past positions that spans from earlier rows cover. If the first cell of
    // row 0 has rowspan 2, it marks (0,0) and (1,0), and the first cell of row 1 lands in column
    // 1.
    for (size_t k = 0; k < row_cells.size(); ++k) {
      while (occupied.contains({r, col})) ++col;
      uint64_t rs = ris_span(x, row_cells[k], "rowspan"), cs = ris_span(x, row_cells[k], "colspan");
      // Each placed cell is charged for the positions it covers before they are marked.
      marked += rs * cs;  // both at most 1000
      if (marked > s.cells.per_table) {
        if (!s.cell_error)
          s.cell_error = LimitExceeded{"ris table", "VELLITH_MAX_TABLE_CELLS", s.cells.per_table, marked};
        return;
      }
      for (uint64_t i = 0; i < rs; ++i)
        for (uint64_t j = 0; j < cs; ++j) occupied.insert({r + i, col + j});
      ExplicitCell cell;
      cell.text = texts[k];
      cell.start_row = r;
      cell.start_col = col;
      cell.row_span = rs;
      cell.col_span = cs;
      cell.column_header = named(x, row_cells[k], "th");
      // Spans may reach past the last `tr` and still enlarge the grid: row 1 with rowspan 3 makes
      // at least 4 rows.
      rows = std::max(rows, r + rs);
      cols = std::max(cols, col + cs);
      cells.push_back(std::move(cell));
      col += cs;
    }
    ++r;
  }
  if (cells.empty()) return;
  // The full extent is charged separately because gaps make it larger than the marked positions. A
  // colspan of 1000 in row 0 and a rowspan of 1000 in row 1 mark 2000 positions but span 1001 by
  // 1000.
  if (auto ok = charge_table_cells(s.cells, "ris table", rows, cols); !ok) {
    if (!s.cell_error) s.cell_error = std::move(ok.error());
    return;
  }
  item::Table t;
  t.table = fill_table_grid(cells, rows, cols);
  const size_t first = s.tree.nodes.size();
  add_tree_node(s.tree, parent, ContentLayer::Body, std::move(t));
  s.record(first, table);
  // Escaped only after the tree's table was built from the same cells, so the tree keeps the raw
  // text.
  for (auto& c : cells) c.text = escape_html_text(escape_underscores(c.text));
  s.nodes.push_back(node::Table{fill_table_grid(std::move(cells), rows, cols)});
}

void ris_walk_element(RisState& s, Node n, std::optional<NodeIndex> parent) {
  const XmlDocument& x = s.xml;
  if (x.nodes[n].kind != XmlNodeKind::element) {
    s.open_list.reset();
    return;
  }
  const std::string& name = x.nodes[n].local;
  // Only `absatz` can continue a list, and paragraph decides that itself. Any other element closes
  // it, even an `abstand`, which adds nothing else.
  if (name != "absatz") s.open_list.reset();
  if (name == "table")
    ris_read_table(s, n, parent);
  else if (name == "absatz")
    paragraph(s, n, parent);
  else if (name == "abstand")
    return;
  else if (name == "kzinhalt")
    ris_add_page_furniture(s, n, parent, "page_header");
  else if (name == "fzinhalt")
    ris_add_page_furniture(s, n, parent, "page_footer");
  else if (name == "ueberschrift")
    heading(s, n, parent);
  else
    ris_walk_container(s, n, parent);
}

void ris_walk_container(RisState& s, Node n, std::optional<NodeIndex> parent) {
  const XmlDocument& x = s.xml;
  if (x.nodes[n].kind != XmlNodeKind::element) return;
  auto kids = x.child_elements(n);
  bool has_block = std::any_of(kids.begin(), kids.end(), [&](Node c) { return is_block_name(x.nodes[c].local); });
  if (has_block) {
    for (Node c : kids) ris_walk_element(s, c, parent);
    s.open_list.reset();
    return;
  }
  s.open_list.reset();
  ris_add_paragraph(s, n, parent);
}

ReaderOutcome ris_convert(const ConvertSource& source) {
  auto decoded = decode_source_for_reader(source);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  std::string_view text = decoded->text();
  // Checked before parsing, because the walk and the run collection recurse once per nesting
  // level.
  if (auto g = xml_depth_guard(text, "ris"); !g) return std::unexpected(std::move(g.error()));
  auto parsed = detail::parse_xml_document_checked(text, true);
  if (!parsed)
    return std::unexpected(ConvertError::message(fmt::format("ris: not well-formed XML ({})", parsed.error())));
  const XmlDocument& x = *parsed;
  if (x.nodes[0].local != "risdok") return xml_fallback_code_block(source);
  // The state refers to the parsed document without owning it, so `parsed` has to outlive `s`.
  RisState s{x, ItemTree{}, {}, std::nullopt};
  for (Node c : x.child_elements(0)) {
    const std::string& name = x.nodes[c].local;
    if (name == "metadaten" || name == "layoutdaten") continue;
    if (name != "nutzdaten") {
      ris_walk_container(s, c, std::nullopt);
      continue;
    }
    for (Node e : x.child_elements(c)) {
      if (!named(x, e, "abschnitt")) {
        ris_walk_container(s, e, std::nullopt);
        continue;
      }
      const auto* nr = x.nodes[e].attr("nr");
      std::string gname = nr ? fmt::format("abschnitt {}", nr->value) : "abschnitt";
      const size_t first = s.tree.nodes.size();
      NodeIndex g = add_tree_node(s.tree, std::nullopt, ContentLayer::Body, item::Group{"section", gname});
      s.record(first, e);
      for (Node k : x.child_elements(e)) ris_walk_element(s, k, g);
      s.open_list.reset();
    }
  }
  // The walk functions return nothing, so a table over its limit is noted in the state and fails
  // the whole conversion here.
  if (s.cell_error) return std::unexpected(ConvertError::message(limit_exceeded_text(*s.cell_error)));
  VellithDocument doc = new_document(source.name);
  doc.nodes = std::move(s.nodes);
  // Needs the finished tree with its final indices, so it runs after the walk and before the tree
  // is moved into the document.
  ris_read_document(x, s.origin, s.tree);
  s.tree.inline_spacing_done = true;
  doc.tree = std::move(s.tree);
  return doc;
}

}  // namespace vellith::ris

namespace vellith {
ReaderOutcome route_ris(ReaderContext& c) { return ris::ris_convert(c.source); }
}  // namespace vellith

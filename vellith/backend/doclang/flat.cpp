// The flat DocLang reader: blocks, threads, inline formatting as Markdown, lists, OTSL-style
// tables, code, pictures and floating groups. Text is stored escaped like every other reader's.
#include <algorithm>
#include <cstdio>

#include "base/base64.h"
#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith/backend/doclang/doclang.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/images.h"
#include "vellith/backend/size_guards.h"
#include "vellith/media.h"
#include "vellith/zip_archive.h"

namespace vellith::doclang {

namespace {

using detail::XmlNodeKind;

// Names that count as metadata rather than content. thread_key, read_track and split_cue_blocks
// skip them at the head of an element, and the heading and formula branches of
// doclang_read_element test against them too, so adding a name here changes where the content of
// all these elements is taken to begin.
constexpr std::string_view kMeta[] = {"href",    "xref",        "label",    "layer",   "custom", "caption",
                                      "summary", "description", "location", "thread",  "hour",   "hours",
                                      "minute",  "minutes",     "second",   "seconds", "msecs",  "centisecond"};

bool is_meta(std::string_view n) { return std::find(std::begin(kMeta), std::end(kMeta), n) != std::end(kMeta); }

bool xml_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Only the four XML white space characters go. A no-break space at an edge survives, unlike with
// base::trim_unicode_space, so the two trims are not interchangeable.
std::string trim_xml(std::string_view s) {
  std::size_t a = 0, b = s.size();
  while (a < b && xml_space(s[a])) ++a;
  while (b > a && xml_space(s[b - 1])) --b;
  return std::string(s.substr(a, b - a));
}

// Applied to source text before any Markdown mark or link is put around it, so that the marks
// themselves are not escaped. Code spans, formulas and code blocks take their text without it.
std::string escaped(std::string_view s) { return escape_html_text(escape_underscores(s)); }

// Null means the attribute is absent; an attribute written with an empty value gives a pointer to
// an empty value. The pointer refers into the document and needs no freeing.
const detail::XmlAttrValue* attribute(const XmlDocument& d, std::uint32_t e, std::string_view name) {
  const detail::XmlAttr* a = d.nodes[e].attr(name);
  return a ? &a->value : nullptr;
}

// 255 stands for "no layer" throughout this reader. A missing value and a name not listed here
// both give it, and append_with_layer then adds the node without a wrapper.
std::uint8_t layer_of(const XmlDocument& d, std::uint32_t e) {
  const detail::XmlAttrValue* v = attribute(d, e, "value");
  if (!v) return 255;
  if (*v == "furniture") return 0;
  if (*v == "notes") return 1;
  if (*v == "invisible") return 2;
  if (*v == "background") return 3;
  return 255;
}

// An empty "uri" counts as no link, so callers need to test only the optional.
std::optional<std::string> link_of(const XmlDocument& d, std::uint32_t e) {
  const detail::XmlAttrValue* uri = attribute(d, e, "uri");
  if (!uri || uri->empty()) return std::nullopt;
  return *uri;
}

// White space at a run's edge is held as one space, and the seam keeps just one of two: "a " and "
// b" give "a b". Only the seam is looked at; spaces inside either side stay as they are.
void join_into(std::string& out, std::string_view run) {
  if (run.empty()) return;
  if (!out.empty() && out.back() == ' ' && run.front() == ' ') run.remove_prefix(1);
  out += run;
}

// The tree holds CDATA as ordinary text nodes, so the source at the node's offset decides; 9 is
// the length of the opening mark. This needs cx.source to be the very text the offsets were taken
// from. The size test comes before substr, which throws for a start beyond the end.
bool is_cdata(const FlatContext& cx, std::uint32_t i) {
  const auto& n = cx.doc.nodes[i];
  return n.end >= n.begin + 9 && n.begin < cx.source.size() && cx.source.substr(n.begin).starts_with("<![CDATA[");
}

bool ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// A text node's run: lines trimmed, blank lines dropped, one space kept at each edge.
std::string text_run(const FlatContext& cx, std::uint32_t i) {
  const std::string& t = cx.doc.nodes[i].text;
  // CDATA keeps its lines and spaces as written and is only escaped.
  if (is_cdata(cx, i)) return escaped(t);
  std::string out;
  std::size_t start = 0;
  // The bound includes size(), where substr still gives an empty line. An empty text and one
  // ending in a newline therefore pass through the loop once more without adding anything.
  while (start <= t.size()) {
    std::size_t nl = t.find('\n', start);
    std::string_view line = std::string_view(t).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    std::string_view trimmed = base::trim_unicode_space(line);
    if (!trimmed.empty()) {
      if (!out.empty()) out += '\n';
      out += trimmed;
    }
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // White space alone still separates its neighbours: dropping the blank between two bold elements
  // would run their words together. A text with no characters at all gives no run.
  if (out.empty()) return t.empty() ? std::string() : " ";
  std::string run = escaped(out);
  // The edges are read from the untrimmed text, which cannot be empty here because something was
  // kept. For example " a\n\n  b " becomes " a\nb ": inner lines are trimmed and the blank one
  // dropped, while each outer edge keeps one space.
  if (ascii_space(t.front())) run.insert(0, 1, ' ');
  if (ascii_space(t.back())) run += ' ';
  return run;
}

// Turns each stretch of Unicode white space, line ends included, into one space, where text_run
// would keep the line ends. Bytes that do not decode are copied unchanged. The loop moves on by
// d.length, so decode must report at least one byte even for invalid input.
std::string collapse(std::string_view s) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    bool space = d.valid && base::is_unicode_space(d.code_point);
    if (space) {
      gap = true;
    } else {
      // A gap is written only when a further character follows, so the loop itself leaves no space
      // at either end; the lines after it put the edges back.
      if (gap && !out.empty()) out += ' ';
      gap = false;
      out.append(s.substr(i, d.length));
    }
    i += d.length;
  }
  if (out.empty()) return s.empty() ? std::string() : " ";
  std::string_view t = base::trim_unicode_space(s);
  // The trimmed view points into s, so a moved start means there was leading white space. The next
  // line finds trailing white space the same way: for "  a b " the view starts at 2 with length 3,
  // and 5 differs from the full size 6.
  if (t.data() != s.data()) out.insert(0, 1, ' ');
  if (t.size() + static_cast<std::size_t>(t.data() - s.data()) != s.size()) out += ' ';
  return out;
}

// The nodes lie in document order, so the range up to subtree_end covers all descendants without
// recursion. The result is neither escaped nor marked up; a caller that needs escaped text has to
// do that itself.
std::string descendant_text(const FlatContext& cx, std::uint32_t e) {
  std::string out;
  for (std::uint32_t i = e + 1; i < cx.doc.nodes[e].subtree_end; ++i)
    if (cx.doc.nodes[i].kind == XmlNodeKind::text)
      join_into(out, is_cdata(cx, i) ? cx.doc.nodes[i].text : collapse(cx.doc.nodes[i].text));
  return trim_xml(out);
}

// Takes direct text and the text of nested "content" elements, in order, and passes over other
// elements. White space is left as it is, which formulas and verbatim cue text rely on.
void append_content_text(const XmlDocument& d, std::uint32_t e, std::string& out) {
  for (std::uint32_t c : d.children(e)) {
    if (d.nodes[c].kind == XmlNodeKind::text) out += d.nodes[c].text;
    if (d.nodes[c].kind == XmlNodeKind::element && d.nodes[c].local == "content") append_content_text(d, c, out);
  }
}

std::string raw_text(const XmlDocument& d, std::uint32_t e) {
  std::string out;
  append_content_text(d, e, out);
  return trim_xml(out);
}

// What reading the children of one element gathers. The runs stay separate until the end because
// an "href" may come after text it applies to. "linked" holds the indexes of runs that already
// carry a link of their own, so that inline_content does not wrap them again.
struct InlineState {
  std::vector<std::string> runs;
  std::vector<std::size_t> linked;
  std::optional<std::string> link;
  std::optional<bool> checkbox;
  std::uint8_t layer = 255;
};

void read_inline_children(FlatContext& cx, std::uint32_t e, InlineState& st);

std::string joined(const std::vector<std::string>& runs) {
  std::string out;
  for (const std::string& r : runs) join_into(out, r);
  return out;
}

// The same, taking over the one run of a wrapper instead of copying it.
std::string joined(std::vector<std::string>&& runs) {
  // With one run there is no seam, so handing it over gives the same text as joining would.
  if (runs.size() == 1) return std::move(runs[0]);
  return joined(static_cast<const std::vector<std::string>&>(runs));
}

// Only the text leaves this function. A link, checkbox or layer found inside the wrapper ends with
// the local state and does not reach the enclosing element.
std::string plain_inline(FlatContext& cx, std::uint32_t e) {
  InlineState st;
  read_inline_children(cx, e, st);
  return joined(std::move(st.runs));
}

// Marks go into the inner text where it stands: wrappers nested hundreds deep around a long
// text must not copy it twice per level.
std::string wrap_mark(FlatContext& cx, std::uint32_t e, std::string_view mark) {
  std::string inner = plain_inline(cx, e);
  if (inner.empty()) return inner;
  // Marks must touch the words to work as Markdown emphasis, so outer white space stays outside
  // them: " a " becomes " **a** ". Text made of white space alone is returned without marks.
  OuterSplit parts = split_outer_whitespace(inner);
  if (parts.core.empty()) return inner;
  // Offsets are taken before the inserts change the string. The closing mark goes in first because
  // it leaves the opening position valid; the other way round, core_end would be off by the length
  // of the mark. For " a " they are 1 and 2.
  const std::size_t lead = parts.leading.size(), core_end = lead + parts.core.size();
  inner.insert(core_end, mark);
  inner.insert(lead, mark);
  return inner;
}

InlineState inline_content(FlatContext& cx, std::uint32_t e, bool apply_links);

// Adds the run of one inline element, or records its metadata in the state. nested_text_special is
// true when reading the children of an inline element. Table cells, list items and emphasis at
// block level pass false, and a checkbox then becomes literal "- [x] " or "- [ ] " text instead of
// setting the state.
void read_inline_element(FlatContext& cx, std::uint32_t c, InlineState& st, bool nested_text_special) {
  const std::string& name = cx.doc.nodes[c].local;
  if (name == "bold") {
    st.runs.push_back(wrap_mark(cx, c, "**"));
  } else if (name == "italic") {
    st.runs.push_back(wrap_mark(cx, c, "*"));
  } else if (name == "strikethrough") {
    st.runs.push_back(wrap_mark(cx, c, "~~"));
  } else if (name == "code") {
    // The span's text is passed on unescaped, with white space outside CDATA collapsed.
    st.runs.push_back(markdown_code_span(descendant_text(cx, c)));
  } else if (name == "formula") {
    st.runs.push_back("$" + raw_text(cx.doc, c) + "$");
  } else if (name == "content") {
    std::string t;
    // Direct text is joined without collapsing or trimming, so "content" keeps spaces that
    // ordinary text would lose.
    for (std::uint32_t k : cx.doc.children(c))
      if (cx.doc.nodes[k].kind == XmlNodeKind::text) t += cx.doc.nodes[k].text;
    st.runs.push_back(escaped(t));
  } else if (name == "text" && nested_text_special) {
    InlineState nested = inline_content(cx, c, true);
    // The index is noted before the push, so it names the run added on the next line. That run was
    // built with its own link applied.
    if (nested.link) st.linked.push_back(st.runs.size());
    st.runs.push_back(joined(nested.runs));
  } else if (name == "href") {
    // The last "href" decides, and one with an empty "uri" clears a link set before it.
    st.link = link_of(cx.doc, c);
  } else if (name == "layer") {
    st.layer = layer_of(cx.doc, c);
  } else if (name == "checkbox") {
    const detail::XmlAttrValue* cls = attribute(cx.doc, c, "class");
    if (nested_text_special) {
      st.checkbox = cls && *cls == "selected";
    } else {
      st.runs.push_back(cls && *cls == "selected" ? "- [x] " : "- [ ] ");
    }
  } else if (name == "location") {
  } else {
    // Elements without a mark here, such as "underline" and "subscript", as well as unknown ones,
    // contribute their inner text alone.
    st.runs.push_back(plain_inline(cx, c));
  }
}

// Text and elements become runs in document order; other node kinds are passed over. Together with
// read_inline_element this recurses once per nesting level, so stack use follows the depth of the
// document.
void read_inline_children(FlatContext& cx, std::uint32_t e, InlineState& st) {
  for (std::uint32_t c : cx.doc.children(e)) {
    const auto& n = cx.doc.nodes[c];
    if (n.kind == XmlNodeKind::text) {
      std::string run = text_run(cx, c);
      if (!run.empty()) st.runs.push_back(std::move(run));
    } else if (n.kind == XmlNodeKind::element) {
      read_inline_element(cx, c, st, true);
    }
  }
}

InlineState inline_content(FlatContext& cx, std::uint32_t e, bool apply_links) {
  InlineState st;
  read_inline_children(cx, e, st);
  // Links are applied only after all children are read, since the "href" may stand anywhere among
  // them. Each run gets its own link, with its outer spaces left outside, and runs that brought a
  // link of their own are skipped.
  if (apply_links && st.link)
    for (std::size_t i = 0; i < st.runs.size(); ++i)
      if (std::find(st.linked.begin(), st.linked.end(), i) == st.linked.end() && !st.runs[i].empty()) {
        OuterSplit parts = split_outer_whitespace(st.runs[i]);
        if (parts.core.empty()) continue;
        // The new string is complete before it is assigned, as its parts are taken from the run
        // being replaced.
        st.runs[i] = std::string(parts.leading) + markdown_link(parts.core, st.link) + std::string(parts.trailing);
      }
  return st;
}

// Layer 255 adds the node as it is; any other value wraps it in a NotesNode. Code that later wants
// the node's own type must go through unlayered.
void append_with_layer(std::vector<DocNode>& nodes, std::uint8_t layer, DocNode node) {
  if (layer == 255) {
    nodes.push_back(std::move(node));
    return;
  }
  // The JSON writer keeps only the notes layer (1) of a wrapped node.
  nodes.push_back(DocNode(node::NotesNode{Box<DocNode>(std::move(node)), layer}));
}

// The pointer leads into n itself, so it holds only until the vector that owns the node changes.
DocNode* unlayered(DocNode& n) {
  if (auto* l = n.get<node::NotesNode>()) return unlayered(*l->inner);
  return &n;
}

std::optional<std::string> thread_key(const XmlDocument& d, std::uint32_t e) {
  for (std::uint32_t c : d.children(e)) {
    const auto& n = d.nodes[c];
    if (n.kind == XmlNodeKind::text && trim_xml(n.text).empty()) continue;
    if (n.kind != XmlNodeKind::element || !is_meta(n.local)) break;
    if (n.local == "thread") {
      const detail::XmlAttrValue* id = attribute(d, c, "thread_id");
      if (!id || id->empty()) return std::nullopt;
      return std::string(*id) + '\x1f' + d.nodes[e].local;
    }
  }
  return std::nullopt;
}

// Null for nodes that cannot take a thread's further text, such as tables and checkboxes. Callers
// then treat the element as a new one.
std::string* node_text(DocNode& n) {
  DocNode* u = unlayered(n);
  if (auto* p = u->get<node::Paragraph>()) return &p->text;
  if (auto* h = u->get<node::Heading>()) return &h->text;
  return nullptr;
}

// Call this right after the element's node was appended, as it takes nodes.back() to be that node.
// The stored value is an index, so nodes must not be removed or reordered afterwards.
void register_thread(FlatContext& cx, std::uint32_t e, std::vector<DocNode>& nodes) {
  std::optional<std::string> key = thread_key(cx.doc, e);
  if (!key || nodes.empty()) return;
  // The node's text was trimmed, but the white space at its end separates it from the
  // continuation. The element is therefore read again untrimmed and the lost tail put back: "Hello
  // " is stored as "Hello", then gets its space again before "world" is added.
  std::string t = joined(inline_content(cx, e, true).runs);
  std::size_t last = t.find_last_not_of(" \t\r\n");
  std::string tail = last == std::string::npos ? t : t.substr(last + 1);
  if (!tail.empty())
    if (std::string* text = node_text(nodes.back())) *text += tail;
  cx.threads[*key] = nodes.size() - 1;
}

InlineText finish(InlineState st) {
  InlineText out;
  out.text = trim_xml(joined(st.runs));
  out.link = std::move(st.link);
  out.checkbox = st.checkbox;
  out.layer = st.layer;
  return out;
}

// Accepts up to three characters after an optional "+", so the sum stays at or below 999 and
// cannot overflow; values above 255 are refused as they do not fit the result. "+2" and "002" both
// give 2. The caller reads none and 0 as level 1.
std::optional<std::uint8_t> heading_level(const XmlDocument& d, std::uint32_t e) {
  const detail::XmlAttrValue* v = attribute(d, e, "level");
  if (!v) return std::nullopt;
  std::string_view s = *v;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.size() > 3) return std::nullopt;
  unsigned n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 255) return std::nullopt;
  return static_cast<std::uint8_t>(n);
}

// ---- tables

// Section-row and corner cells are cells here as in the budget count, so that the grid and
// the charge agree on a table's shape.
bool is_cell_tag(std::string_view n) {
  return n == "fcel" || n == "ched" || n == "rhed" || n == "ecel" || n == "lcel" || n == "ucel" || n == "xcel" ||
         n == "srow" || n == "corn";
}

// Works on characters, not on paired marks, so a lone "*" goes as well. Each erase shortens the
// text, which ends the loop.
std::string strip_emphasis(std::string_view s) {
  std::string out(s);
  for (std::string_view mark : {"**", "*", "~~"})
    for (std::size_t at; (at = out.find(mark)) != std::string::npos;) out.erase(at, mark.size());
  return out;
}

// A block text inside a cell: after the cell's text with two spaces between.
void append_cell_block(std::string& cell, std::string_view block) {
  std::string t = trim_xml(block);
  if (t.empty()) return;
  std::string_view kept = base::trim_unicode_space(cell);
  // Cuts white space at the end of the cell while keeping any at its start. "a " and the block "b"
  // give "a  b". A blank cell is reset to nothing, so the block then stands without the two
  // spaces.
  cell.resize(kept.empty() ? 0 : static_cast<std::size_t>(kept.data() - cell.data()) + kept.size());
  cell = cell.empty() ? t : cell + "  " + t;
}

// A single newline becomes a Markdown hard break, two spaces before the line end, while a double
// newline stays a paragraph break: "a\nb\n\nc" gives "a  \nb\n\nc".
std::string hard_break_paragraphs(std::string_view t) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t sep = t.find("\n\n", start);
    std::string_view part = t.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start);
    for (char c : part) out += c == '\n' ? std::string("  \n") : std::string(1, c);
    if (sep == std::string_view::npos) break;
    out += "\n\n";
    start = sep + 2;
  }
  return out;
}

std::string cell_list_text(FlatContext& cx, std::uint32_t list);

// Cell tags are markers, not containers: a cell's content is the siblings after its tag, up to the
// next cell tag, "nl" or the end of the table. The first pass collects texts and tag names in two
// grids of the same shape; the second pads the rows, fills spanned cells and sets the flags. None
// is returned when no cell was found.
std::optional<TableRecord> read_table(FlatContext& cx, std::uint32_t e) {
  std::vector<std::vector<std::string>> grid;
  std::vector<std::vector<std::string>> kinds;
  std::vector<std::string> row_texts, row_kinds;
  // Set while a cell is open. Content that comes before the first cell tag of a row belongs to no
  // cell and is skipped.
  std::optional<std::string> open_kind;
  std::string cell;
  InlineState cell_state;
  auto finish_cell = [&] {
    if (!open_kind) return;
    row_texts.push_back(trim_xml(cell));
    row_kinds.push_back(*open_kind);
    open_kind.reset();
    cell.clear();
  };
  bool any_cell = false;
  // A row without cells is kept (empty), so the rows after it keep their numbers.
  auto finish_row = [&] {
    finish_cell();
    any_cell = any_cell || !row_texts.empty();
    grid.push_back(std::move(row_texts));
    kinds.push_back(std::move(row_kinds));
    // The vectors were moved from, which leaves their content unspecified; clearing them makes the
    // next row start empty.
    row_texts.clear();
    row_kinds.clear();
  };
  for (std::uint32_t c : cx.doc.children(e)) {
    const auto& n = cx.doc.nodes[c];
    if (n.kind == XmlNodeKind::element && is_cell_tag(n.local)) {
      finish_cell();
      open_kind = n.local;
      cell_state = InlineState{};
      continue;
    }
    if (n.kind == XmlNodeKind::element && n.local == "nl") {
      finish_row();
      continue;
    }
    if (!open_kind) continue;
    if (n.kind == XmlNodeKind::text) {
      join_into(cell, is_cdata(cx, c) ? escaped(n.text) : escaped(collapse(n.text)));
      continue;
    }
    if (n.kind != XmlNodeKind::element) continue;
    const std::string& name = n.local;
    if (name == "location") continue;
    if (name == "picture") {
      append_cell_block(cell, "<!-- image -->");
    } else if (name == "table") {
      // A nested table is flattened to one line: its non-empty cells, joined by spaces and without
      // emphasis marks. As spanned cells are already filled, their text appears once per cell
      // covered.
      if (std::optional<TableRecord> nested = read_table(cx, c)) {
        std::string flat;
        for (const auto& row : nested->rows)
          for (const auto& t : row)
            if (!t.empty()) flat += (flat.empty() ? "" : " ") + strip_emphasis(t);
        append_cell_block(cell, flat);
      }
    } else if (name == "text") {
      InlineText t = doclang_inline_text(cx, c, true);
      std::string text = t.text;
      if (t.checkbox) text = (*t.checkbox ? "- [x] " : "- [ ] ") + text;
      // Line breaks inside a cell's text block are made explicit as hard breaks.
      if (text.find('\n') != std::string::npos) text = hard_break_paragraphs(text);
      append_cell_block(cell, text);
    } else if (name == "list") {
      append_cell_block(cell, cell_list_text(cx, c));
    } else {
      InlineState st = cell_state;
      st.runs.clear();
      read_inline_element(cx, c, st, false);
      cell_state.link = st.link;
      cell_state.layer = st.layer;
      join_into(cell, joined(st.runs));
    }
  }
  // Closes a last row that has no "nl" after it. When the table does end in "nl" nothing is open,
  // so no extra empty row is added.
  if (open_kind || !row_texts.empty()) finish_row();
  if (!any_cell) return std::nullopt;
  // Empty rows at the end are dropped; those between other rows stay, so row numbers hold.
  while (!grid.empty() && grid.back().empty()) {
    grid.pop_back();
    kinds.pop_back();
  }
  std::size_t width = 0;
  for (const auto& r : grid) width = std::max(width, r.size());
  TableRecord t;
  SpanRecord spans;
  bool any = false;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    // The row's own cell count is kept before padding, so the padded places at its end take no
    // text from their neighbours. Padding counts as "ecel" and sets no continuation flag.
    std::size_t own = grid[r].size();
    grid[r].resize(width);
    kinds[r].resize(width, "ecel");
    std::vector<std::uint8_t> left(width), up(width), rowh(width), colh(width);
    // One "ched" cell makes the whole row a header row: the column header flag is then set for all
    // its cells, whatever their own tags.
    bool header_row = std::find(kinds[r].begin(), kinds[r].end(), "ched") != kinds[r].end();
    for (std::size_t c = 0; c < width; ++c) {
      const std::string& k = kinds[r][c];
      left[c] = k == "lcel" || k == "xcel";
      up[c] = k == "ucel" || k == "xcel";
      rowh[c] = k == "rhed";
      colh[c] = header_row;
      any = any || left[c] || up[c] || rowh[c] || colh[c];
      if (c >= own) continue;
      // Filling runs left to right and top to bottom, so a neighbour is complete when it is copied
      // and spans of any length work. A row "fcel" with text A and "lcel", above a row "ucel" and
      // "xcel", ends with A in all four places. The row above was already widened, so index c
      // exists there. A continuation at the edge with no neighbour keeps its own text.
      if (k == "lcel" && c > 0) grid[r][c] = grid[r][c - 1];
      if (k == "ucel" && r > 0) grid[r][c] = grid[r - 1][c];
      if (k == "xcel" && r > 0 && c > 0) grid[r][c] = grid[r - 1][c];
    }
    spans.row_flags.push_back(header_row);
    spans.continues_left.push_back(std::move(left));
    spans.continues_up.push_back(std::move(up));
    spans.row_header.push_back(std::move(rowh));
    spans.column_header.push_back(std::move(colh));
  }
  t.rows = std::move(grid);
  // A table with no header and no spanned cell carries no span record.
  if (any) t.spans = std::move(spans);
  return t;
}

// Only captions that are direct children count. Links are not applied, and captions without text
// are left out, so a result with entries means there is something to show.
std::vector<std::string> caption_texts(FlatContext& cx, std::uint32_t e) {
  std::vector<std::string> out;
  for (std::uint32_t c : cx.doc.child_elements(e))
    if (cx.doc.nodes[c].local == "caption")
      if (std::string t = doclang_inline_text(cx, c, false).text; !t.empty()) out.push_back(std::move(t));
  return out;
}

std::optional<std::string> joined_caption(const std::vector<std::string>& parts) {
  if (parts.empty()) return std::nullopt;
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " ") + p;
  return out;
}

// A label with an empty value gives an empty string, not none, so a caller's default applies only
// when the label or its attribute is missing.
std::optional<std::string> label_value(const XmlDocument& d, std::uint32_t e) {
  if (auto label = detail::xml::first_child(d, e, "label"))
    if (const detail::XmlAttrValue* v = attribute(d, *label, "value")) return *v;
  return std::nullopt;
}

// The first "layer" child decides here, while inline reading lets the last one win.
std::uint8_t first_layer(const XmlDocument& d, std::uint32_t e) {
  auto layer = detail::xml::first_child(d, e, "layer");
  return layer ? layer_of(d, *layer) : std::uint8_t{255};
}

// Direct text: CDATA as written, other text trimmed and dropped when blank; a "br" is a line
// break (the vocabulary's line break in code), since no other reader gives the lines back here.
std::string code_text(FlatContext& cx, std::uint32_t e) {
  // The text stays unescaped, as it goes into a CodeBlock and not into Markdown prose.
  std::string out;
  for (std::uint32_t c : cx.doc.children(e)) {
    const auto& n = cx.doc.nodes[c];
    if (n.kind == XmlNodeKind::element && n.local == "br") out += '\n';
    if (n.kind != XmlNodeKind::text) continue;
    if (is_cdata(cx, c)) {
      out += n.text;
    } else if (std::string_view t = base::trim_unicode_space(n.text); !t.empty()) {
      out += t;
    }
  }
  return out;
}

// A picture of class "chart" becomes a chart only if its "tabular" child yields at least one cell.
// Without that it falls through to an ordinary picture, so the caption is not lost. The caption is
// moved only in the branch that returns.
DocNode read_picture(FlatContext& cx, std::uint32_t picture, std::optional<std::string> caption) {
  const detail::XmlAttrValue* cls = attribute(cx.doc, picture, "class");
  if (cls && *cls == "chart")
    if (auto tabular = detail::xml::first_child(cx.doc, picture, "tabular"))
      if (std::optional<TableRecord> data = read_table(cx, *tabular)) {
        node::ChartPicture chart;
        chart.class_name = label_value(cx.doc, picture).value_or("chart");
        chart.chart = std::move(*data);
        chart.caption = std::move(caption);
        return DocNode(std::move(chart));
      }
  node::Picture pic;
  pic.caption = std::move(caption);
  // With several "src" children the last one that has a "uri" decides. A source that does not
  // resolve leaves the picture node in place without image data.
  for (std::uint32_t c : cx.doc.child_elements(picture))
    if (cx.doc.nodes[c].local == "src")
      if (const detail::XmlAttrValue* uri = attribute(cx.doc, c, "uri"))
        pic.image = resolve_image_source(cx, trim_xml(*uri));
  std::uint8_t layer = first_layer(cx.doc, picture);
  if (layer == 255) return DocNode(std::move(pic));
  return DocNode(node::NotesNode{Box<DocNode>(DocNode(std::move(pic))), layer});
}

// "object" is the code, picture or table itself; "holder" is the group around it, or the same
// element when there is no group. "extra" and "footnotes" are texts the caller found beside the
// object.
void read_float(FlatContext& cx, std::uint32_t holder, std::uint32_t object, const std::vector<std::string>& extra,
                const std::vector<std::string>& footnotes, std::vector<DocNode>& nodes) {
  std::vector<std::string> parts = caption_texts(cx, holder);
  // The holder's captions win, and the object's own are used only when the holder has none. The
  // extra texts follow in either case, and all parts end up in one caption separated by spaces.
  if (parts.empty() && holder != object) parts = caption_texts(cx, object);
  parts.insert(parts.end(), extra.begin(), extra.end());
  std::optional<std::string> caption = joined_caption(parts);
  auto push_footnotes = [&] {
    for (const std::string& f : footnotes) nodes.push_back(DocNode(node::Paragraph{f}));
  };
  const std::string& name = cx.doc.nodes[object].local;
  if (name == "picture") {
    nodes.push_back(read_picture(cx, object, std::move(caption)));
    push_footnotes();
  } else if (name == "code") {
    node::CodeBlock code;
    code.text = code_text(cx, object);
    code.language = label_value(cx.doc, object);
    nodes.push_back(DocNode(std::move(code)));
    push_footnotes();
    // A code block is followed by its footnotes and then its caption as plain paragraphs, whereas
    // pictures and tables carry the caption in the node.
    if (caption) nodes.push_back(DocNode(node::Paragraph{*caption}));
  } else {
    std::uint8_t layer = first_layer(cx.doc, object);
    std::optional<TableRecord> t = read_table(cx, object);
    // No node is added for a table without cells, but its footnotes are still kept as paragraphs.
    if (!t) {
      push_footnotes();
      return;
    }
    t->caption = std::move(caption);
    // Tables hold their footnotes in the record, so push_footnotes must not run here as well, or
    // they would appear twice.
    t->footnotes = footnotes;
    append_with_layer(nodes, layer, DocNode(node::Table{std::move(*t)}));
  }
}

// Judged by the extension alone, ignoring case: "scan.JPG" gives "image/jpeg". A source without a
// dot is compared as a whole, and anything unknown is taken as PNG.
std::string image_type_for(std::string_view source) {
  std::size_t dot = source.rfind('.');
  std::string ext(dot == std::string_view::npos ? source : source.substr(dot + 1));
  // The cast matters because tolower is undefined for negative values, which a plain char above
  // 127 can have.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "bmp") return "image/bmp";
  if (ext == "tif" || ext == "tiff") return "image/tiff";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "webp") return "image/webp";
  return "image/png";
}

// ---- tracks

std::optional<MediaRef> find_track_media(FlatContext& cx, std::string_view kind, std::uint64_t n);

// Expects digits only; the caller checks that. The limit is tested before multiplying, so the sum
// cannot wrap, and a number beyond 64 bits gives none.
std::optional<std::uint64_t> decimal_u64(std::string_view digits) {
  std::uint64_t n = 0;
  for (char c : digits) {
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Milliseconds per unit. 0 doubles as "not a time element", which parse_cue_block uses to tell
// where a block's times end.
std::uint64_t unit_factor(std::string_view n) {
  if (n == "hours") return 3'600'000;
  if (n == "minutes") return 60'000;
  if (n == "seconds") return 1'000;
  if (n == "msecs") return 1;
  return 0;
}

// Sums and products of cue times stop at the largest value instead of wrapping, so a huge time
// cannot turn into a small one. In the product, b is tested first because it is the divisor.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) { return b && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

bool cue_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// A space is written at the first character of each gap, so one space remains at the edges too: "
// a  b " gives " a b ". flush_cue_line removes those at the ends of the line once the pieces are
// in order.
std::string collapse_cue(std::string_view s) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < s.size();) {
    base::utf8::Decoded d = base::utf8::decode(s, i);
    if (d.valid && cue_space(d.code_point)) {
      if (!gap) out += ' ';
      gap = true;
    } else {
      out.append(s.substr(i, d.length));
      gap = false;
    }
    i += d.length;
  }
  return out;
}

// Joins the siblings gathered in "pending" into one text entry under the given speaker, and
// empties "pending" whether or not an entry results. With "must" an entry is added even without
// text; "pushed" is set when one was added and is otherwise left alone.
void flush_cue_line(FlatContext& cx, std::vector<std::uint32_t>& pending, bool must,
                    const std::optional<std::string>& speaker, std::vector<CueEntry>& entries, bool& pushed) {
  struct Piece {
    std::string text;
    bool verbatim = false;
  };
  std::vector<Piece> pieces;
  for (std::uint32_t h : pending) {
    const auto& n = cx.doc.nodes[h];
    if (n.kind == XmlNodeKind::element)
      pieces.push_back({n.local == "content" ? raw_text(cx.doc, h) : descendant_text(cx, h), n.local == "content"});
    else if (n.kind == XmlNodeKind::text)
      pieces.push_back({collapse_cue(n.text), false});
  }
  pending.clear();
  // Trims the start of the line across pieces: those that are only spaces become empty, and the
  // loop stops at the first with text left. A "content" piece stops it untouched, as its text is
  // verbatim. The loop below does the same from the end, testing i before lowering it so that the
  // unsigned index never passes zero in the body.
  for (std::size_t i = 0; i < pieces.size() && !pieces[i].verbatim; ++i) {
    std::size_t k = pieces[i].text.find_first_not_of(' ');
    pieces[i].text.erase(0, k == std::string::npos ? pieces[i].text.size() : k);
    if (!pieces[i].text.empty()) break;
  }
  for (std::size_t i = pieces.size(); i-- > 0 && !pieces[i].verbatim;) {
    std::size_t k = pieces[i].text.find_last_not_of(' ');
    pieces[i].text.erase(k == std::string::npos ? 0 : k + 1);
    if (!pieces[i].text.empty()) break;
  }
  std::string text;
  for (const Piece& p : pieces) join_into(text, p.text);
  if (!must && text.empty()) return;
  entries.push_back(CueEntry{false, 0, escaped(text), text, speaker});
  pushed = true;
}

// Reads one block in two steps: the time elements at its head become time stamps, then everything
// after them becomes lines and frames. None is returned, so the whole block is skipped, for an
// invalid time value or when there is no time at all.
std::optional<Cue> parse_cue_block(FlatContext& cx, const std::vector<std::uint32_t>& block) {
  std::vector<std::pair<std::string, std::uint64_t>> fields;
  std::vector<std::uint64_t> stamps;
  std::vector<std::uint32_t> body;
  auto flush_fields = [&] {
    if (fields.empty()) return;
    std::uint64_t sum = 0;
    // The fields of one stamp are added in milliseconds: minutes 1, seconds 2 and msecs 500 give
    // 60000 + 2000 + 500 = 62500.
    for (const auto& [unit, value] : fields) sum = saturating_add(sum, saturating_mul(value, unit_factor(unit)));
    stamps.push_back(sum);
    fields.clear();
  };
  // Entry 0 is the "bdiv" that opened the block.
  for (std::size_t i = 1; i < block.size(); ++i) {
    const auto& n = cx.doc.nodes[block[i]];
    if (n.kind != XmlNodeKind::element && n.kind != XmlNodeKind::text) continue;
    // Once the body has begun, the rest goes to it unchanged, even elements named like time units.
    if (!body.empty()) {
      body.push_back(block[i]);
      continue;
    }
    if (n.kind == XmlNodeKind::text) {
      if (trim_xml(n.text).empty()) continue;
      flush_fields();
      body.push_back(block[i]);
      continue;
    }
    if (unit_factor(n.local) == 0) {
      flush_fields();
      body.push_back(block[i]);
      continue;
    }
    bool has_seconds = std::any_of(fields.begin(), fields.end(), [](const auto& f) { return f.first == "seconds"; });
    // Nothing marks the border between start and end time. After "seconds" only "msecs" can still
    // belong to the same stamp, so any other unit begins a new one: seconds 1, msecs 500, seconds
    // 3 give the stamps 1500 and 3000.
    if (has_seconds && n.local != "msecs") flush_fields();
    const detail::XmlAttrValue* v = attribute(cx.doc, block[i], "value");
    // A missing or empty value counts as zero; signs, spaces and fractions fail the digit test
    // below.
    std::string value = v && !v->empty() ? std::string(*v) : "0";
    std::optional<std::uint64_t> number;
    if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      number = decimal_u64(value);
    if (!number) {
      if (!cx.quiet)
        std::fprintf(stderr, "warning: doclang: <track> cue block with an invalid <%s> value \"%s\"; skipped\n",
                     n.local.c_str(), value.c_str());
      return std::nullopt;
    }
    // A unit repeated within one stamp replaces the earlier value and is not added to it.
    auto same = std::find_if(fields.begin(), fields.end(), [&](const auto& f) { return f.first == n.local; });
    if (same != fields.end())
      same->second = *number;
    else
      fields.emplace_back(n.local, *number);
  }
  flush_fields();
  if (stamps.empty()) {
    if (!cx.quiet) std::fputs("warning: doclang: <track> cue block without a start time; skipped\n", stderr);
    return std::nullopt;
  }
  Cue cue;
  cue.start = stamps[0];
  // One stamp alone makes an instant, with end equal to start. Stamps after the second are not
  // used.
  cue.end = stamps.size() > 1 ? stamps[1] : stamps[0];
  if (cue.end < cue.start) {
    if (!cx.quiet)
      std::fputs("warning: doclang: <track> cue block ends before it starts; read as an instant\n", stderr);
    cue.end = cue.start;
  }
  std::vector<std::uint32_t> pending;
  std::optional<std::string> speaker;
  // speaker_seen makes a "voice" without words still give an entry, so the speaker is not lost.
  // pushed tells the last flush whether the block has any entry yet.
  bool speaker_seen = false, pushed = false;
  for (std::uint32_t h : body) {
    const auto& n = cx.doc.nodes[h];
    if (n.kind == XmlNodeKind::element && (n.local == "chapter" || n.local == "audio")) {
      if (!cx.quiet)
        std::fprintf(stderr, "warning: doclang: <%s> in <track> is not supported yet; skipped\n", n.local.c_str());
    } else if (n.kind == XmlNodeKind::element && n.local == "frame") {
      // A frame is added at once and does not end the current line. Text before and after it is
      // joined into one entry, which therefore comes after the frame.
      cue.entries.push_back(CueEntry{true, h, {}, {}, std::nullopt});
      pushed = true;
    } else if (n.kind == XmlNodeKind::element && n.local == "voice") {
      // The text gathered so far belongs to the previous speaker, so it must be flushed before the
      // name changes. The "voice" element holds only the name; the words are the siblings after
      // it, and an empty name means no speaker.
      flush_cue_line(cx, pending, speaker_seen, speaker, cue.entries, pushed);
      std::string name = descendant_text(cx, h);
      speaker = name.empty() ? std::nullopt : std::optional<std::string>(name);
      speaker_seen = true;
    } else {
      pending.push_back(h);
    }
  }
  // Flushes the last line. It is forced when nothing was added before, so a block with valid times
  // always gives at least one entry.
  flush_cue_line(cx, pending, speaker_seen || !pushed, speaker, cue.entries, pushed);
  return cue;
}

// Skips the metadata at the track's head, taking the first usable layer from it, then cuts the
// rest into blocks at each "bdiv". Content before the first "bdiv" belongs to no block and is left
// out. split_cue_blocks cuts a track in the same way, so the two have to change together.
DocNode read_track(FlatContext& cx, std::uint32_t track) {
  std::uint8_t layer = 255;
  std::vector<std::uint32_t> content;
  bool head = true;
  for (std::uint32_t c : cx.doc.children(track)) {
    const auto& n = cx.doc.nodes[c];
    if (head && n.kind == XmlNodeKind::text && trim_xml(n.text).empty()) continue;
    if (head && n.kind == XmlNodeKind::element && is_meta(n.local)) {
      if (n.local == "layer" && layer == 255) layer = layer_of(cx.doc, c);
      continue;
    }
    head = false;
    content.push_back(c);
  }
  std::vector<std::vector<std::uint32_t>> blocks;
  for (std::uint32_t c : content) {
    const auto& n = cx.doc.nodes[c];
    if (n.kind == XmlNodeKind::element && n.local == "bdiv")
      blocks.push_back({c});
    else if (!blocks.empty())
      blocks.back().push_back(c);
  }
  node::Track out;
  // Counted for each track, with or without media, as the number picks the package members: the
  // first track looks for "audio/1." and "video/1.". Skipping the count for one track would shift
  // the media of those after it.
  std::uint64_t number = ++cx.tracks;
  out.audio = find_track_media(cx, "audio", number);
  out.video = find_track_media(cx, "video", number);
  for (const auto& block : blocks) {
    std::optional<Cue> cue = parse_cue_block(cx, block);
    if (!cue) continue;
    // Cue times are whole milliseconds up to here and become seconds in the node: 1500 gives 1.5.
    double start = static_cast<double>(cue->start) / 1000.0, end = static_cast<double>(cue->end) / 1000.0;
    for (CueEntry& e : cue->entries) {
      node::MediaCue mc;
      if (e.frame) {
        mc.inner = read_picture(cx, e.element, joined_caption(caption_texts(cx, e.element)));
        // A frame is a single moment, so it takes the cue's start for both times.
        mc.start_time = mc.end_time = start;
      } else {
        mc.text = e.text;
        mc.voice = e.speaker;
        mc.inner = DocNode(node::Paragraph{e.text});
        mc.start_time = start;
        mc.end_time = end;
      }
      out.children.push_back(DocNode(std::move(mc)));
    }
  }
  out.caption = joined_caption(caption_texts(cx, track));
  if (layer == 255) return DocNode(std::move(out));
  return DocNode(node::NotesNode{Box<DocNode>(DocNode(std::move(out))), layer});
}

// A group is a floating one only if it holds exactly one code, table, index or picture element
// and, beside it, nothing but texts, captions and footnotes. Any other child element, or a second
// object, gives none, and the group is then read as a plain container.
std::optional<std::uint32_t> floating_object(const XmlDocument& d, std::uint32_t group) {
  std::optional<std::uint32_t> found;
  int count = 0;
  for (std::uint32_t c : d.child_elements(group)) {
    const std::string& n = d.nodes[c].local;
    if (n == "text" || n == "caption" || n == "footnote") continue;
    if (n == "code" || n == "table" || n == "index" || n == "picture") {
      found = c;
      ++count;
      continue;
    }
    return std::nullopt;
  }
  return count == 1 ? found : std::nullopt;
}

// ---- lists

bool is_emphasis(std::string_view n) {
  return n == "bold" || n == "italic" || n == "underline" || n == "subscript" || n == "superscript" ||
         n == "strikethrough";
}

// Exactly one emphasis element, beside nothing but metadata, blank text and comments.
bool simply_emphasised(const XmlDocument& d, std::uint32_t e) {
  int emphasis = 0;
  for (std::uint32_t c : d.children(e)) {
    const auto& n = d.nodes[c];
    if (n.kind == XmlNodeKind::element) {
      if (is_emphasis(n.local)) {
        ++emphasis;
      } else if (n.local != "href" && n.local != "layer" && n.local != "location") {
        return false;
      }
    } else if (n.kind == XmlNodeKind::text && !base::trim_unicode_space(n.text).empty()) {
      return false;
    }
  }
  return emphasis == 1;
}

// Takes the last number of a marker: "1.2." loses its final dot, then everything up to the last
// "." or ")", and gives 2. Markers whose last part is not a number, such as "a)", or does not fit
// 64 bits give none, and the caller keeps its own count.
std::optional<std::uint64_t> marker_number(std::string_view m) {
  while (!m.empty() && (m.back() == '.' || m.back() == ')')) m.remove_suffix(1);
  std::size_t cut = m.find_last_of(".)");
  if (cut != std::string_view::npos) m.remove_prefix(cut + 1);
  m = base::trim_unicode_space(m);
  if (m.starts_with('+')) m.remove_prefix(1);
  if (m.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : m) {
    if (c < '0' || c > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// The item opened by the latest "ldiv". Its content arrives as siblings, so text and layer build
// up here until the next "ldiv", a nested list or the end of the list.
struct PendingItem {
  std::string text;
  InlineState state;
  std::optional<std::string> marker;
};

void read_list(FlatContext& cx, std::uint32_t list, std::uint8_t level, std::vector<DocNode>& nodes) {
  const detail::XmlAttrValue* cls = attribute(cx.doc, list, "class");
  bool ordered = cls && *cls == "ordered";
  std::uint64_t counter = 0;
  bool first = true;
  std::optional<PendingItem> pending;
  auto flush = [&] {
    if (!pending) return;
    PendingItem item = std::move(*pending);
    pending.reset();
    // The count goes up for each item, blank ones included, and a numeric marker replaces the
    // number of its own item only. With the marker "5." on the first item and none on the second,
    // the numbers are 5 and 2.
    std::uint64_t number = ++counter;
    if (item.marker)
      if (std::optional<std::uint64_t> m = marker_number(*item.marker)) number = *m;
    if (trim_xml(item.text).empty()) return;
    node::ListItem li;
    li.text = std::move(item.text);
    li.number = number;
    li.enumerated = ordered;
    if (ordered) li.marker = item.marker;
    // Stays true until an item is really added, so a blank item at the start does not take the
    // mark of a new list with it.
    li.starts_new_list = first;
    li.level = level;
    first = false;
    append_with_layer(nodes, item.state.layer, DocNode(std::move(li)));
  };
  for (std::uint32_t c : cx.doc.children(list)) {
    const auto& n = cx.doc.nodes[c];
    if (n.kind == XmlNodeKind::element && n.local == "ldiv") {
      flush();
      pending.emplace();
      if (auto m = detail::xml::first_child(cx.doc, c, "marker")) pending->marker = descendant_text(cx, *m);
      continue;
    }
    if (n.kind == XmlNodeKind::element && n.local == "list") {
      // The open item must be added before the nested list is read, so that it stands before its
      // sub-items. This also closes it: content after the nested list is skipped until the next
      // "ldiv". The level stops at 255 instead of wrapping to 0.
      flush();
      read_list(cx, c, level == 255 ? level : static_cast<std::uint8_t>(level + 1), nodes);
      continue;
    }
    if (!pending) continue;
    if (n.kind == XmlNodeKind::text) {
      std::string run = is_cdata(cx, c) ? escaped(n.text) : escaped(collapse(n.text));
      join_into(pending->text, run);
    } else if (n.kind == XmlNodeKind::element && n.local == "text") {
      InlineText t = doclang_inline_text(cx, c, true);
      if (pending->state.layer == 255) pending->state.layer = t.layer;
      // An item text that is one emphasis element is put on one line by collapsing its white
      // space; other texts keep their line breaks.
      join_into(pending->text, simply_emphasised(cx.doc, c) ? collapse(t.text) : t.text);
    } else if (n.kind == XmlNodeKind::element) {
      InlineState st = pending->state;
      st.runs.clear();
      read_inline_element(cx, c, st, false);
      pending->state.link = st.link;
      pending->state.layer = st.layer;
      join_into(pending->text, joined(st.runs));
    }
  }
  flush();
}

// A list inside a table cell: its items on one line, "1. a" in ordered lists, "- a" otherwise.
std::string cell_list_text(FlatContext& cx, std::uint32_t list) {
  const detail::XmlAttrValue* cls = attribute(cx.doc, list, "class");
  bool ordered = cls && *cls == "ordered";
  std::vector<std::string> lines;
  std::uint64_t counter = 0;
  std::optional<std::string> pending;
  auto flush = [&] {
    if (!pending) return;
    std::string t = trim_xml(*pending);
    pending.reset();
    // Unlike read_list, blank items are not counted and markers are ignored, so the numbers shown
    // run on without gaps: items a, blank and b give "1. a 2. b".
    if (t.empty()) return;
    ++counter;
    lines.push_back(ordered ? std::to_string(counter) + ". " + t : "- " + t);
  };
  for (std::uint32_t c : cx.doc.children(list)) {
    const auto& n = cx.doc.nodes[c];
    if (n.kind == XmlNodeKind::element && n.local == "ldiv") {
      flush();
      pending.emplace();
      continue;
    }
    if (n.kind == XmlNodeKind::element && n.local == "list") {
      flush();
      // A nested list is flattened into the same line, after the item before it, with numbering of
      // its own.
      if (std::string nested = cell_list_text(cx, c); !nested.empty()) lines.push_back(std::move(nested));
      continue;
    }
    if (n.kind == XmlNodeKind::element && n.local == "marker") continue;
    if (!pending) continue;
    if (n.kind == XmlNodeKind::text) {
      join_into(*pending, is_cdata(cx, c) ? escaped(n.text) : escaped(collapse(n.text)));
    } else if (n.kind == XmlNodeKind::element && n.local == "text") {
      join_into(*pending, doclang_inline_text(cx, c, true).text);
    } else if (n.kind == XmlNodeKind::element) {
      InlineState st;
      read_inline_element(cx, c, st, false);
      join_into(*pending, joined(st.runs));
    }
  }
  flush();
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

std::optional<MediaRef> find_track_media(FlatContext& cx, std::string_view kind, std::uint64_t n) {
  if (!cx.package) return std::nullopt;
  // The dot belongs to the prefix, so track 1 does not pick up "audio/10.mp3". Names with a
  // further "/" lie in a subfolder and are passed over. Among several matches the first in the
  // order of names() is taken.
  std::string prefix = std::string(kind) + "/" + std::to_string(n) + ".";
  std::vector<std::string> names = cx.package->names();
  auto hit = std::find_if(names.begin(), names.end(), [&](const std::string& name) {
    return name.starts_with(prefix) && name.find('/', prefix.size()) == std::string::npos;
  });
  if (hit == names.end()) return std::nullopt;
  std::optional<std::string> type = mime_type_for_extension(*hit);
  if (!type) return std::nullopt;
  // The type derived from the name must agree with the folder, so a member under "audio/" that is
  // not an audio type is refused.
  if (!type->starts_with(std::string(kind) + "/")) {
    if (!cx.quiet) std::fprintf(stderr, "warning: doclang: ignoring %s: unsupported media type\n", hit->c_str());
    return std::nullopt;
  }
  std::optional<std::string> bytes = cx.package->read(*hit, max_part_bytes());
  if (!bytes) return std::nullopt;
  return MediaRef{*type, *hit, std::make_shared<const Bytes>(bytes->begin(), bytes->end())};
}

}  // namespace

// Opens the file-local lookup to other readers. The caller supplies the track number; cx.tracks is
// neither read nor advanced.
std::optional<MediaRef> doclang_track_media(FlatContext& cx, std::string_view kind, std::uint64_t n) {
  return find_track_media(cx, kind, n);
}

// Cuts a track as read_track does but returns the parsed cues instead of nodes, and leaves
// cx.tracks alone. The first "cover" is taken only if it stands before the first "bdiv"; inside a
// block it is part of that block's content.
TrackCues split_cue_blocks(FlatContext& cx, std::uint32_t track) {
  TrackCues out;
  std::vector<std::vector<std::uint32_t>> blocks;
  bool head = true;
  for (std::uint32_t c : cx.doc.children(track)) {
    const auto& n = cx.doc.nodes[c];
    if (head && n.kind == XmlNodeKind::text && trim_xml(n.text).empty()) continue;
    if (head && n.kind == XmlNodeKind::element && is_meta(n.local)) continue;
    head = false;
    if (n.kind == XmlNodeKind::element && n.local == "bdiv")
      blocks.push_back({c});
    else if (!blocks.empty())
      blocks.back().push_back(c);
    else if (n.kind == XmlNodeKind::element && n.local == "cover" && !out.cover)
      out.cover = c;
  }
  for (const auto& block : blocks)
    if (std::optional<Cue> cue = parse_cue_block(cx, block)) out.cues.push_back(std::move(*cue));
  return out;
}

std::optional<PictureImage> resolve_image_source(FlatContext& cx, std::string_view source) {
  if (source.empty()) return std::nullopt;
  // Both readers ask for the same sources: each is read and charged to the budget once.
  std::string key(source);
  // Failures are remembered as well, so a source that gave no image is not tried again.
  if (auto hit = cx.images.find(key); hit != cx.images.end()) return hit->second;
  std::optional<PictureImage> image = read_image_source(cx, source);
  cx.images.emplace(std::move(key), image);
  return image;
}

// Does the reading without the cache: calling it directly for a package member reads and charges
// that member again, so use resolve_image_source.
std::optional<PictureImage> read_image_source(FlatContext& cx, std::string_view source) {
  if (source.empty()) return std::nullopt;
  PictureImage image;
  std::string bytes;
  if (source.starts_with("data:")) {
    std::size_t at = source.find(";base64,");
    if (at == std::string_view::npos) return std::nullopt;
    std::optional<std::string> decoded = base::base64_decode_lenient(trim_xml(source.substr(at + 8)));
    if (!decoded) return std::nullopt;
    // A JPEG keeps its media type; every other data URI is read as PNG.
    std::string_view declared = source.substr(5, std::min(at, source.find(';', 5)) - 5);
    // The declared type ends at the first ";" after "data:", which may lie before the base64 mark
    // if there are other parameters. For "data:image/jpeg;base64," that is position 15, and 15 - 5
    // = 10 characters give "image/jpeg".
    image.mimetype = declared == "image/jpeg" ? "image/jpeg" : "image/png";
    bytes = std::move(*decoded);
  } else {
    // A source with a scheme is not fetched, and other names can only be package members, so
    // without a package there is nothing to read.
    if (source.find("://") != std::string_view::npos || !cx.package) return std::nullopt;
    image.mimetype = image_type_for(source);
    std::optional<std::string> member = cx.package->read(source, max_part_bytes());
    if (!member) return std::nullopt;
    // Package images count against the conversion's image budget like every other reader's.
    if (cx.budget && !admit_image(*cx.budget, member->size())) return std::nullopt;
    bytes = std::move(*member);
  }
  // The size comes from the bytes themselves, read as the type chosen above; when none can be
  // found the image is dropped.
  std::optional<std::pair<uint32_t, uint32_t>> size = sniff_image_size(image.mimetype, bytes);
  if (!size) return std::nullopt;
  image.width = size->first;
  image.height = size->second;
  image.dpi = 72;
  image.data.assign(bytes.begin(), bytes.end());
  return image;
}

InlineText doclang_inline_text(FlatContext& cx, std::uint32_t element, bool apply_links) {
  return finish(inline_content(cx, element, apply_links));
}

void doclang_read_element(FlatContext& cx, std::uint32_t element, std::vector<DocNode>& nodes) {
  const XmlDocument& d = cx.doc;
  for (std::uint32_t c : d.child_elements(element)) {
    const std::string& name = d.nodes[c].local;
    if (name == "text" || name == "heading") {
      if (std::optional<std::string> key = thread_key(d, c); key && !cx.threads.empty()) {
        // A continuation adds its text to the node that started the thread and makes no node of
        // its own. If that node cannot take text, for instance a checkbox, the element is read
        // below as a new one and becomes the thread's node.
        if (auto it = cx.threads.find(*key); it != cx.threads.end() && it->second < nodes.size()) {
          if (std::string* text = node_text(nodes[it->second])) {
            std::string t = joined(inline_content(cx, c, true).runs);
            std::size_t last = t.find_last_not_of(" \t\r\n");
            *text += last == std::string::npos ? std::string() : t.substr(0, last + 1);
            continue;
          }
        }
      }
    }
    if (name == "text") {
      InlineText t = doclang_inline_text(cx, c, true);
      DocNode node = t.checkbox ? DocNode(node::Checkbox{t.text, *t.checkbox}) : DocNode(node::Paragraph{t.text});
      append_with_layer(nodes, t.layer, std::move(node));
      register_thread(cx, c, nodes);
    } else if (name == "heading") {
      std::uint8_t level = heading_level(d, c).value_or(1);
      if (level == 0) level = 1;
      // A link inside a child element is applied run by run while reading. With only the heading's
      // own "href", the whole text is wrapped once instead, so marks and plain words share one
      // link.
      bool nested_link = false;
      for (std::uint32_t k : d.child_elements(c))
        if (!is_meta(d.nodes[k].local) && detail::xml::first_descendant(d, k, "href")) nested_link = true;
      InlineText t = doclang_inline_text(cx, c, nested_link);
      if (!nested_link && t.link) t.text = markdown_link(t.text, t.link);
      // Must come before register_thread, which would otherwise tie the thread to whatever node
      // was added last.
      if (t.text.empty()) continue;
      append_with_layer(nodes, t.layer, DocNode(node::Heading{t.text, level}));
      register_thread(cx, c, nodes);
    } else if (name == "caption" || name == "footnote" || name == "page_header" || name == "page_footer") {
      InlineText t = doclang_inline_text(cx, c, true);
      if (!t.text.empty()) append_with_layer(nodes, t.layer, DocNode(node::Paragraph{t.text}));
    } else if (name == "formula") {
      std::string text = "$$" + raw_text(d, c) + "$$";
      // Only an "href" before the formula's content counts: blank text and other metadata are
      // passed over, and the first child of any other kind ends the search.
      for (std::uint32_t k : d.children(c)) {
        const auto& n = d.nodes[k];
        if (n.kind == XmlNodeKind::text && trim_xml(n.text).empty()) continue;
        if (n.kind == XmlNodeKind::element && is_meta(n.local) && n.local != "href") continue;
        if (n.kind == XmlNodeKind::element && n.local == "href")
          if (std::optional<std::string> target = link_of(d, k)) text = markdown_link(text, target);
        break;
      }
      nodes.push_back(DocNode(node::Paragraph{std::move(text)}));
    } else if (name == "code" || name == "picture" || name == "table") {
      read_float(cx, c, c, {}, {}, nodes);
    } else if (name == "list") {
      read_list(cx, c, 0, nodes);
    } else if (name == "bold" || name == "italic" || name == "underline" || name == "strikethrough" ||
               name == "subscript" || name == "superscript") {
      InlineState st;
      read_inline_element(cx, c, st, false);
      std::string text = joined(st.runs);
      if (!text.empty()) nodes.push_back(DocNode(node::Paragraph{std::move(text)}));
    } else if (name == "page_break") {
      nodes.push_back(DocNode(node::PageBreak{}));
    } else if (name == "group") {
      const detail::XmlAttrValue* gname = attribute(d, c, "name");
      // A group with a name is treated as a container even if it holds a single object.
      std::optional<std::uint32_t> object = gname && !gname->empty() ? std::nullopt : floating_object(d, c);
      if (!object) {
        doclang_read_element(cx, c, nodes);
        continue;
      }
      std::vector<std::string> captions, footnotes;
      for (std::uint32_t k : d.child_elements(c)) {
        const std::string& kn = d.nodes[k].local;
        if (kn != "text" && kn != "footnote") continue;
        std::string t = doclang_inline_text(cx, k, false).text;
        // Beside a floating object, "text" children count as further caption parts and "footnote"
        // children as footnotes. "caption" children are not collected here, since read_float reads
        // them from the group itself.
        if (!t.empty()) (kn == "text" ? captions : footnotes).push_back(std::move(t));
      }
      read_float(cx, c, *object, captions, footnotes, nodes);
    } else if (name == "field_region") {
      for (std::uint32_t item : detail::xml::children_named(d, c, "field_item")) {
        // The key's paragraph comes before the value's, whatever their order in the source, and an
        // empty one is left out.
        for (std::string_view part : {"key", "value"})
          if (auto k = detail::xml::first_child(d, item, part)) {
            std::string t = descendant_text(cx, *k);
            if (!t.empty()) nodes.push_back(DocNode(node::Paragraph{std::move(t)}));
          }
      }
    } else if (name == "track") {
      nodes.push_back(read_track(cx, c));
    } else {
      // Elements without a rule of their own are containers: their children are read as if they
      // stood here.
      doclang_read_element(cx, c, nodes);
    }
  }
}

}  // namespace vellith::doclang

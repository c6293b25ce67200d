// The flat block renderer of a Word part. Each block element pushes its nodes in document
// order: paragraphs by role (math, checkbox, heading, code, list item, text), tables as grids
// with their rich cells rendered twice (Markdown text for the grid, nodes for the cell), and
// content controls by their content.
#include "vellith/backend/docx/blocks.h"

#include <unicode/uchar.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/hyperlink.h"
#include "vellith-core/markdown.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/docx/routines.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/styled_text.h"
#include "vellith/detail/utf8.h"

namespace vellith::docx {

namespace {

// The 65th table inside one another is left out, which bounds the recursion between
// docx_table_grid and the cell renderers.
constexpr uint32_t kMaxTableDepth = 64;

std::string escape_text(std::string_view text) { return escape_html_text(escape_underscores(text)); }

bool is_ws(char32_t c) { return base::is_unicode_space(c) || (c >= 0x1C && c <= 0x1F); }

// Stops at a byte that does not decode, so such a byte counts as content.
std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t at = i;
    auto c = detail::next_scalar(s, at);
    if (!c || !is_ws(*c)) break;
    i = at;
  }
  return s.substr(i);
}

// Uses the same split as render_inline_run, so both agree on what is trailing white space.
std::string_view trim_end(std::string_view s) {
  return split_outer_whitespace(s).trailing.empty() ? s
                                                    : s.substr(0, s.size() - split_outer_whitespace(s).trailing.size());
}

std::string_view trim_both(std::string_view s) { return trim_end(trim_start(s)); }

bool all_ws(std::string_view s) { return trim_start(s).empty(); }

bool same_format(const InlineRun& a, const InlineRun& b) {
  const auto& x = a.format;
  const auto& y = b.format;
  // A link is one run already and stands alone, even beside another link to the same target.
  return !a.formula && !b.formula && !a.link && !b.link && x.bold == y.bold && x.italic == y.italic &&
         x.underline == y.underline && x.strikethrough == y.strikethrough && x.script == y.script;
}

bool any_format(const TextFormatting& f) {
  return f.bold || f.italic || f.underline || f.strikethrough || f.script != ScriptPosition::Baseline;
}

// Drops blank runs at both ends and the white space at the ends of the first and last runs with
// content; empty runs in the middle go, blank ones stay.
std::vector<InlineRun> trim_inline_runs(std::vector<InlineRun> runs) {
  size_t first = 0;
  while (first < runs.size() && !runs[first].formula && all_ws(runs[first].text)) ++first;
  // Covers a list that is empty or wholly blank, and keeps the subtraction below from running
  // under zero. A formula is never taken for blank, so trimming stops at it.
  if (first == runs.size()) return {};
  size_t last = runs.size() - 1;
  while (last > first && !runs[last].formula && all_ws(runs[last].text)) --last;
  if (!runs[first].formula) runs[first].text = std::string(trim_start(runs[first].text));
  if (!runs[last].formula) runs[last].text = std::string(trim_end(runs[last].text));
  std::vector<InlineRun> out;
  out.reserve(last - first + 1);
  for (size_t k = first; k <= last; ++k)
    if (!runs[k].text.empty()) out.push_back(std::move(runs[k]));
  return out;
}

std::vector<InlineRun> merge_inline_runs(std::vector<InlineRun> runs, bool trim) {
  std::vector<InlineRun> out;
  for (auto& r : runs) {
    // Empty runs go first so that they cannot keep equal neighbours apart. Joining those
    // neighbours matters for the Markdown: bold "a" and bold "b" must give "**ab**" and not
    // "**a****b**".
    if (r.text.empty()) continue;
    if (!out.empty() && same_format(out.back(), r))
      out.back().text += r.text;
    else
      out.push_back(std::move(r));
  }
  return trim ? trim_inline_runs(std::move(out)) : out;
}

std::string render_inline_run(const InlineRun& r) {
  if (r.formula) return "$" + r.text + "$";
  // Outer white space is moved outside the marks, because Markdown emphasis does not work with a
  // space just inside them: a bold " word " becomes " **word** ".
  OuterSplit s = split_outer_whitespace(r.text);
  if (s.core.empty()) return r.text;
  return fmt::format("{}{}{}", s.leading, format_run_markdown(s.core, r.format, r.link), s.trailing);
}

std::vector<StyledSpan> inline_runs_to_spans(std::vector<InlineRun> runs) {
  std::vector<StyledSpan> out;
  out.reserve(runs.size());
  for (auto& r : runs) {
    if (r.text.empty()) continue;
    StyledSpan s;
    s.text = std::move(r.text);
    s.bold = r.format.bold;
    s.italic = r.format.italic;
    s.underline = r.format.underline;
    s.strikethrough = r.format.strikethrough;
    s.formula = r.formula;
    // The same numbers that format_run_markdown passes to mark_script: 1 for subscript, 2 for
    // superscript, 0 for neither.
    s.script = r.format.script == ScriptPosition::Sub ? 1 : r.format.script == ScriptPosition::Super ? 2 : 0;
    out.push_back(std::move(s));
  }
  return out;
}

// ----- Office math pieces

struct Piece {
  bool formula = false;
  std::string text;
};

bool math_namespace(const XmlNode& n) { return n.ns.find("math") != std::string::npos; }

// Nodes lie in document order and subtree_end is one past the last descendant, so the range from p
// + 1 up to it holds exactly what is inside p. The other scans here rely on this too.
bool holds_math(const XmlDocument& d, uint32_t p) {
  for (uint32_t i = p + 1; i < d.nodes[p].subtree_end; i = next_scanned(d, i))
    if (is_element(d, i, "oMath")) return true;
  return false;
}

std::vector<Piece> math_pieces(const ParagraphFacts& f, uint32_t p) {
  const XmlDocument& d = f.doc();
  std::vector<Piece> out;
  uint32_t math_paragraph_end = 0;
  for (uint32_t i = p + 1; i < d.nodes[p].subtree_end; ++i) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    if (n.local == "oMath") {
      std::string latex = trim_ws(omml_math_to_latex(d, i));
      if (!latex.empty()) out.push_back(Piece{true, std::move(latex)});
      // Jumps to the formula's last node, and the loop's step then leaves it. Otherwise the text
      // inside the formula would be collected a second time as plain text.
      i = n.subtree_end - 1;
      continue;
    }
    // A math paragraph's formulas are met one by one; nothing else in it is text.
    if (n.local == "oMathPara") math_paragraph_end = std::max(math_paragraph_end, n.subtree_end);
    if (i < math_paragraph_end) continue;
    if (auto t = f.node_text_piece(i)) out.push_back(Piece{false, std::move(*t)});
  }
  return out;
}

// Joins neighbouring texts, so that trimming the first and last piece acts on the whole stretch of
// text and not on a fragment of it.
std::vector<Piece> merge_pieces(const std::vector<Piece>& pieces) {
  std::vector<Piece> merged;
  for (const auto& x : pieces) {
    if (!x.formula && !merged.empty() && !merged.back().formula)
      merged.back().text += x.text;
    else
      merged.push_back(x);
  }
  return merged;
}

// The paragraph text of mixed text and formulas: text escaped, formulas between dollars.
std::string mixed_math_text(const std::vector<Piece>& pieces) {
  std::vector<Piece> merged = merge_pieces(pieces);
  std::string out;
  for (size_t k = 0; k < merged.size(); ++k) {
    if (merged[k].formula) {
      out += "$" + merged[k].text + "$";
      continue;
    }
    // Only the outer ends are trimmed, which keeps the spaces beside a formula: " a ", x, " b "
    // gives "a $x$ b".
    std::string_view t = merged[k].text;
    if (k == 0) t = trim_start(t);
    if (k + 1 == merged.size()) t = trim_end(t);
    if (!t.empty()) out += escape_text(t);
  }
  return out;
}

std::vector<StyledSpan> math_pieces_to_runs(const std::vector<Piece>& pieces) {
  std::vector<Piece> merged = merge_pieces(pieces);
  std::vector<StyledSpan> out;
  for (size_t k = 0; k < merged.size(); ++k) {
    StyledSpan s;
    if (merged[k].formula) {
      s.text = merged[k].text;
      s.formula = true;
      out.push_back(std::move(s));
      continue;
    }
    // The text is left unescaped here, unlike in mixed_math_text.
    std::string_view t = merged[k].text;
    if (k + 1 == merged.size())
      t = trim_both(t);
    else if (k == 0)
      t = trim_start(t);
    if (t.empty()) continue;
    s.text = std::string(t);
    out.push_back(std::move(s));
  }
  return out;
}

// ----- List run

// Every role but a list item ends the run; an empty plain paragraph keeps the list it sits in.
void end_list_run(BlockRenderState& s, bool keep_last) {
  if (keep_last) {
    // Goes back to the outermost open list, so that after a blank paragraph an item with that
    // number id continues the list. In the other branch the id is forgotten and the next item
    // starts a new one.
    if (!s.open_lists.empty() && s.last_num_id) s.last_num_id = s.open_lists.front().num_id;
  } else {
    s.last_num_id.reset();
  }
  s.list_active = false;
  s.open_lists.clear();
}

bool has_letter(std::string_view text) {
  bool any = false;
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) {
    if ((c < 0x80 && std::isalpha(static_cast<int>(c))) ||
        (c > 0xA9 && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)))
      any = true;
  });
  return any;
}

bool plain_number_marker(std::string_view m) {
  // "3." and "12)" pass; "1.2.", "iv." and a lone "." do not.
  if (m.size() < 2 || (m.back() != '.' && m.back() != ')')) return false;
  return std::all_of(m.begin(), m.end() - 1, [](char c) { return c >= '0' && c <= '9'; });
}

// Takes the last part of a compound marker: "2.3." is stripped to "2.3" and gives 3. A part that
// is not all digits, as in "iv.", gives 1.
uint64_t marker_number(std::string_view m) {
  while (!m.empty() && (m.back() == '.' || m.back() == ')')) m.remove_suffix(1);
  size_t cut = m.find_last_of(".)");
  if (cut != std::string_view::npos) m = m.substr(cut + 1);
  if (m.empty() || !std::all_of(m.begin(), m.end(), [](char c) { return c >= '0' && c <= '9'; })) return 1;
  uint64_t v = 0;
  for (char c : m) {
    // Tested before the multiplication, so that v * 10 + 9 still fits into 64 bits.
    if (v > (UINT64_MAX - 9) / 10) return 1;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

// Works out an item's depth from two sources: its numbering level within the list, and the stack
// of open lists it is indented under. The context's numbering table must be set, since it is
// dereferenced at once.
void push_list_item(const ParagraphFacts& f, uint32_t p, BlockRenderState& s, std::vector<DocNode>& nodes,
                    const NumberingRef& ref, const std::string& text, const std::vector<InlineRun>& merged,
                    const std::optional<std::vector<Piece>>& pieces) {
  const NumberingTable& table = *f.context().numbering;
  auto level_info = table.level(ref.num_id, ref.ilvl);
  bool numbered = level_info && level_info->not_bullet;
  bool was_active = s.list_active;
  if (!s.list_active) {
    s.list_active = true;
    // Levels are counted from the first item of the run, so a run that begins at numbering level 2
    // still starts at depth 0.
    s.base_level = ref.ilvl;
  }
  // An empty item opens the run but changes no counter and no remembered indent, so it takes no
  // number.
  if (text.empty()) return;
  int64_t indent = f.indent(p, ref);
  // Copied now because last_num_id is overwritten before the item's start flag is worked out.
  std::optional<std::string> compare = s.last_num_id;
  if (was_active && s.last_num_id && *s.last_num_id != ref.num_id) {
    if (!s.open_lists.empty() && s.open_lists.back().indent >= indent) {
      std::optional<std::string> popped;
      // Coming back out of a nested list: with list 5 open at indent 360 and items of list 7 under
      // it, an item of list 5 at 360 pops that entry. The popped id equals its own, so it
      // continues list 5 instead of starting a new one.
      while (!s.open_lists.empty() && indent <= s.open_lists.back().indent) {
        popped = s.open_lists.back().num_id;
        s.open_lists.pop_back();
      }
      compare = popped;
    } else if (s.last_indent < indent) {
      // A different list with a deeper indent nests under the previous item. The entry keeps that
      // item's list and indent for the way back, and a level one deeper: after an item at level 0,
      // the new list's first item gets 0 + 1 = 1.
      s.open_lists.push_back(OpenListLevel{*s.last_num_id, ref.ilvl, s.last_indent,
                                           static_cast<uint8_t>(std::min<unsigned>(s.last_level + 1u, 255u))});
    }
  }
  auto clamp_level = [](int64_t x) { return static_cast<uint8_t>(std::clamp<int64_t>(x, 0, 255)); };
  uint8_t level = 0;
  if (s.open_lists.empty()) {
    // An item above the level the run began at would come out negative and is held at 0.
    level = clamp_level(sat_add(ref.ilvl, -s.base_level));
  } else {
    const OpenListLevel& top = s.open_lists.back();
    int64_t diff = std::max<int64_t>(sat_add(ref.ilvl, -top.ilvl), 0);
    level = clamp_level(sat_add(diff, top.level));
  }
  // Stored only after the comparisons above, which need the values of the previous item.
  s.last_indent = indent;
  s.last_level = level;
  s.last_num_id = ref.num_id;

  node::ListItem li;
  li.text = text;
  li.level = level;
  li.starts_new_list = !(compare && *compare == ref.num_id);
  if (numbered) {
    // The counter moves before the marker is built from it, so the marker shows this item's
    // number.
    advance_list_counter(s.list_counters, table, ref.num_id, ref.ilvl);
    std::string marker = list_level_text(s.list_counters, table, ref.num_id, ref.ilvl);
    li.number = marker_number(marker);
    if (plain_number_marker(marker)) {
      li.marker = marker;
      li.enumerated = true;
    } else {
      // A marker of symbols only is dropped, any other goes in front of the text; the formatted
      // value keeps the text as it was and names the marker.
      li.extra_text = marker;
      li.formatted = node::ListItemFormatted{text, {}, marker, true};
      if (has_alphanumeric(marker)) li.text = fmt::format("{} {}", marker, text);
    }
  } else if (pieces) {
    li.formatted = node::ListItemFormatted{text, math_pieces_to_runs(*pieces), std::nullopt, false};
  } else {
    // Bold, italic and links alone ask for no spans; the item's text already carries their
    // Markdown.
    bool needs_spans = std::any_of(merged.begin(), merged.end(), [](const InlineRun& r) {
      return r.format.strikethrough || r.format.underline || r.format.script != ScriptPosition::Baseline;
    });
    if (needs_spans) li.formatted = node::ListItemFormatted{text, inline_runs_to_spans(merged), std::nullopt, false};
  }
  nodes.push_back(std::move(li));
}

// ----- Paragraphs

std::string checkbox_glyph_prefix(std::string_view text) {
  static constexpr std::string_view kGlyphs[] = {"\xE2\x98\x90", "\xE2\x98\x91", "\xE2\x98\x92", "\xE2\x96\xA1",
                                                 "\xE2\x96\xA0", "\xE2\x96\xAA", "\xE2\x96\xAB"};
  // Returns what follows the glyph, not the glyph. At most one is removed, and text without one is
  // only trimmed at the front.
  std::string_view s = trim_start(text);
  for (auto g : kGlyphs)
    if (s.starts_with(g)) {
      s = trim_start(s.substr(g.size()));
      break;
    }
  return std::string(s);
}

bool holds_element(const XmlDocument& d, uint32_t p, std::initializer_list<std::string_view> names) {
  for (uint32_t i = p + 1; i < d.nodes[p].subtree_end; i = next_scanned(d, i))
    if (d.nodes[i].kind == XmlNodeKind::element &&
        std::find(names.begin(), names.end(), d.nodes[i].local) != names.end())
      return true;
  return false;
}

bool last_is_code(const std::vector<DocNode>& nodes) {
  if (nodes.empty()) return false;
  // Looks through the wrappers that mark hidden content, so a code line still joins a block that
  // was hidden.
  const DocNode* n = &nodes.back();
  while (const auto* w = n->get<node::NotesNode>()) n = w->inner.get();
  return n->get<node::CodeBlock>() != nullptr;
}

node::CodeBlock* last_code(std::vector<DocNode>& nodes) {
  if (nodes.empty()) return nullptr;
  DocNode* n = &nodes.back();
  while (auto* w = n->get<node::NotesNode>()) n = w->inner.get();
  return n->get<node::CodeBlock>();
}

// Moves the pictures (or the charts) out of `graphics`; each kind is taken once.
void push_graphics(std::vector<DocNode>& graphics, std::vector<DocNode>& nodes, bool charts) {
  for (auto& g : graphics)
    if ((g.get<node::ChartPicture>() != nullptr) == charts) nodes.push_back(std::move(g));
}

void block_renderer(const ParagraphFacts& f, uint32_t p, BlockRenderState& s, std::vector<DocNode>& nodes, bool in_cell,
                    bool nested);

// Hidden paragraphs are rendered like any other. Afterwards the nodes they added, found by
// comparing the list's size before and after, are wrapped as invisible content.
void render_hidden_aware(const ParagraphFacts& f, uint32_t p, BlockRenderState& s, std::vector<DocNode>& nodes,
                         bool in_cell, bool nested) {
  const XmlDocument& d = f.doc();
  if (!attr_value(d, p, "vellith-hidden")) {
    block_renderer(f, p, s, nodes, in_cell, nested);
    return;
  }
  size_t before = nodes.size();
  block_renderer(f, p, s, nodes, in_cell, nested);
  for (size_t k = before; k < nodes.size(); ++k) {
    // Nodes from a hidden paragraph in a text box are wrapped already and must not be wrapped
    // twice.
    if (nodes[k].get<node::NotesNode>()) continue;
    node::NotesNode w;
    w.inner = std::move(nodes[k]);
    w.mode = static_cast<uint8_t>(ContentLayer::Invisible);
    nodes[k] = std::move(w);
  }
}

void text_boxes(const ParagraphFacts& f, uint32_t p, BlockRenderState& s, std::vector<DocNode>& nodes) {
  const XmlDocument& d = f.doc();
  for (uint32_t box = p + 1; box < d.nodes[p].subtree_end; box = next_scanned(d, box)) {
    if (!is_element(d, box, "txbxContent")) continue;
    for (uint32_t q = box + 1; q < d.nodes[box].subtree_end; ++q) {
      if (!is_element(d, q, "p")) continue;
      // Only the paragraphs whose nearest text box is this one.
      int64_t up = d.nodes[q].parent;
      while (up >= 0 && !is_element(d, static_cast<uint32_t>(up), "txbxContent"))
        up = d.nodes[static_cast<size_t>(up)].parent;
      if (up != static_cast<int64_t>(box)) continue;
      std::string text(trim_both(paragraph_markdown_text(f.runs(q))));
      // The nested flag keeps block_renderer from searching this paragraph for text boxes again.
      if (!text.empty())
        render_hidden_aware(f, q, s, nodes, false, true);
      else
        nodes.push_back(node::Paragraph{});
      std::vector<DocNode> graphics = f.graphics(q, false);
      push_graphics(graphics, nodes, false);
    }
    box = d.nodes[box].subtree_end - 1;
  }
}

// The first matching role wins and returns: formulas only, checkbox, title or heading, code,
// numbered item, plain text. The order matters, since a numbered heading also has a numbering
// reference and would otherwise become a list item. The state carries lists, counters and the
// heading flag from one paragraph to the next.
void block_renderer(const ParagraphFacts& f, uint32_t p, BlockRenderState& s, std::vector<DocNode>& nodes, bool in_cell,
                    bool nested) {
  const XmlDocument& d = f.doc();
  DocxReadingContext& c = f.context();
  if (!nested) text_boxes(f, p, s, nodes);
  bool drawings = holds_element(d, p, {"drawing", "pict", "object"});
  std::vector<DocNode> graphics;
  if (drawings) graphics = f.graphics(p, true);
  // Pictures come first, then charts, both ahead of the paragraph's own text.
  push_graphics(graphics, nodes, false);
  push_graphics(graphics, nodes, true);

  std::optional<std::vector<Piece>> pieces;
  std::string text;
  if (holds_math(d, p)) {
    std::vector<Piece> all = math_pieces(f, p);
    bool formulas = std::any_of(all.begin(), all.end(), [](const Piece& x) { return x.formula; });
    if (formulas) {
      std::string plain;
      for (const auto& x : all)
        if (!x.formula) plain += x.text;
      // With nothing but blanks around them, the formulas are displayed, each in a paragraph of
      // its own.
      if (all_ws(plain)) {
        for (const auto& x : all)
          if (x.formula) nodes.push_back(node::Paragraph{"$$" + x.text + "$$"});
        end_list_run(s, false);
        return;
      }
      text = mixed_math_text(all);
      // Set only when text and formulas are mixed; the branches below use it to tell such
      // paragraphs apart.
      pieces = std::move(all);
    }
  }

  std::vector<InlineRun> runs = f.runs(p);
  if (!pieces) {
    // Formula runs of a paragraph that holds no oMath element cannot occur; drop any left.
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const InlineRun& r) { return r.formula; }), runs.end());
  } else {
    runs.erase(std::remove_if(runs.begin(), runs.end(), [](const InlineRun& r) { return r.formula; }), runs.end());
  }

  if (auto cb = first_descendant(d, p, "checkbox")) {
    (void)cb;
    bool checked = false;
    if (auto ch = first_descendant(d, p, "checked"))
      if (const auto* v = attr_value(d, *ch, "val")) checked = *v == "1";
    std::string t(trim_end(checkbox_glyph_prefix(paragraph_markdown_text(runs))));
    nodes.push_back(node::Checkbox{std::move(t), checked});
    end_list_run(s, false);
    return;
  }

  if (!pieces) text = paragraph_markdown_text(runs);
  std::optional<NumberingRef> ref = f.numbering(p);
  ParagraphRole role = f.role(p, last_is_code(nodes));
  // Code blocks are a body form: inside a table cell a code paragraph is plain text.
  if (role.kind == ParagraphRole::Kind::Code && inside_table_cell(d, p)) role.kind = ParagraphRole::Kind::Plain;

  if (role.kind == ParagraphRole::Kind::Title || role.kind == ParagraphRole::Kind::Heading) {
    std::string heading;
    if (pieces) {
      heading = text;
    } else {
      // Headings join the raw run texts, so bold and other run marks do not show in them.
      std::string joined;
      for (const auto& r : runs) joined += r.text;
      heading = escape_text(trim_both(joined));
    }
    // Only a title gets 1. Heading levels move down by one, so level 1 gives 2, and a level below
    // 1 counts as 1.
    uint8_t code =
        role.kind == ParagraphRole::Kind::Title ? 1 : static_cast<uint8_t>(std::max<int64_t>(role.level, 1) + 1);
    if (heading.empty()) {
      // An empty title ends the list run, while an empty heading leaves it open.
      if (role.kind == ParagraphRole::Kind::Title) end_list_run(s, false);
      return;
    }
    if (ref && role.kind == ParagraphRole::Kind::Heading) {
      const NumberingTable& table = *c.numbering;
      if (auto lv = table.level(ref->num_id, ref->ilvl); lv && lv->supported_format) {
        // Undoes the shift above to get back the heading's own level, used as the index of its
        // counter.
        auto h = static_cast<uint8_t>(std::max<int>(code - 1, 1));
        std::string numbered = heading_number_text(s.heading_counters, h, heading);
        int64_t value = s.heading_counters[h];
        // Copies the heading's count into the list counters, so that deeper items whose marker
        // shows this level number on from the heading.
        set_list_counter(s.list_counters, table, value, ref->num_id, ref->ilvl);
        if (auto marker = list_marker_for_paragraph(s.marker_counters, table, value, ref->num_id, ref->ilvl))
          heading = trim_ws(fmt::format("{} {}", *marker, heading));
        else
          heading = std::move(numbered);
      }
    }
    nodes.push_back(node::Heading{std::move(heading), code});
    s.heading_seen = true;
    end_list_run(s, false);
    return;
  }

  if (role.kind == ParagraphRole::Kind::Code) {
    end_list_run(s, false);
    std::string code_text(trim_end(f.text_with_math(p)));
    if (code_text.empty()) return;
    // Code paragraphs in a row grow one block, a line each. The language is guessed once, from the
    // paragraph that opened it.
    if (auto* last = last_code(nodes)) {
      last->text += "\n" + code_text;
      return;
    }
    node::CodeBlock cb;
    cb.language = guess_code_language(code_text, std::nullopt);
    cb.text = std::move(code_text);
    nodes.push_back(std::move(cb));
    return;
  }

  if (ref) {
    std::string style = f.style_id(p);
    // A marker means a numbered paragraph that is not a list item; without one it goes to
    // push_list_item. A missing style id counts as "Normal", which gives no marker, so such
    // paragraphs become list items.
    auto marker = numbered_paragraph_marker(s.list_counters, *c.numbering, ref->num_id, ref->ilvl,
                                            style.empty() ? std::string_view("Normal") : std::string_view(style));
    if (!marker) {
      push_list_item(f, p, s, nodes, *ref, trim_ws(text), merge_inline_runs(runs, true), pieces);
      return;
    }
    if (!pieces) {
      std::vector<InlineRun> marked = runs;
      // The marker joins the first run that is not blank and so takes on that run's formatting.
      for (auto& r : marked)
        if (!all_ws(r.text)) {
          r.text = fmt::format("{} {}", *marker, trim_start(r.text));
          break;
        }
      text = paragraph_markdown_text(std::move(marked));
    }
  }

  // Plain text.
  end_list_run(s, text.empty());
  if (text.empty()) {
    // A paragraph that held only drawings already has its nodes, so no blank one is added.
    if (!drawings) nodes.push_back(node::Paragraph{});
    return;
  }
  if (pieces) {
    nodes.push_back(styled_text_fragment(text, math_pieces_to_runs(*pieces), false));
    return;
  }
  std::vector<InlineRun> merged = merge_inline_runs(runs, true);
  if (in_cell) {
    // In a cell, two or more runs, or one formatted run, keep their spans. A single unformatted
    // run is a plain paragraph.
    if (merged.size() >= 2) {
      node::StyledParagraph sp;
      sp.pieces = inline_runs_to_spans(std::move(merged));
      sp.text = text;
      nodes.push_back(std::move(sp));
    } else if (merged.size() == 1) {
      std::string one = format_run_markdown(merged[0].text, merged[0].format, merged[0].link);
      if (one.empty()) return;
      if (any_format(merged[0].format)) {
        node::StyledParagraph sp;
        sp.pieces = inline_runs_to_spans(std::move(merged));
        sp.text = std::move(one);
        nodes.push_back(std::move(sp));
      } else {
        nodes.push_back(node::Paragraph{std::move(one)});
      }
    }
    return;
  }
  // The text already holds the Markdown link and a span has no place for its target, so a lone
  // link stays a plain paragraph.
  if (merged.size() == 1 && merged[0].link) {
    nodes.push_back(node::Paragraph{text});
    return;
  }
  nodes.push_back(styled_text_fragment(text, inline_runs_to_spans(std::move(merged)), s.heading_seen));
}

// ----- Tables

uint64_t usat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Mode 0 reads the table with its row changes accepted and drops deleted rows, mode 1 drops
// inserted ones, and other modes keep both.
std::vector<uint32_t> kept_rows(const ParagraphFacts& f, uint32_t tbl) {
  const XmlDocument& d = f.doc();
  uint8_t mode = f.context().track_changes;
  std::vector<uint32_t> rows;
  for (uint32_t tr : children_named(d, tbl, "tr")) {
    if (mode == 0 && row_has_revision_mark(d, tr, "del")) continue;
    if (mode == 1 && row_has_revision_mark(d, tr, "ins")) continue;
    rows.push_back(tr);
  }
  return rows;
}

bool cell_needs_rich_rendering(const XmlDocument& d, uint32_t tc) {
  return cell_needs_rich_content(d, tc) || first_descendant(d, tc, "txbxContent");
}

void render_cell_block(const ParagraphFacts& f, uint32_t b, BlockRenderState& s, std::vector<DocNode>& nodes,
                       bool as_text) {
  const XmlDocument& d = f.doc();
  if (d.nodes[b].kind != XmlNodeKind::element) return;
  const std::string& l = d.nodes[b].local;
  if (l == "tbl") {
    auto t = docx_table_grid(f, b, as_text);
    if (!t) return;
    // As text, a nested table shrinks to one paragraph of its non-empty cells joined by spaces.
    if (as_text) {
      std::string joined;
      for (const auto& row : t->rows)
        for (const auto& cell : row) {
          if (cell.empty()) continue;
          if (!joined.empty()) joined += ' ';
          joined += cell;
        }
      if (!joined.empty()) nodes.push_back(node::Paragraph{std::move(joined)});
      return;
    }
    nodes.push_back(node::Table{std::move(*t)});
  } else if (l == "sdt") {
    // A content control is looked through, however deep. Stepping by subtree_end visits the direct
    // children only.
    if (auto content = first_child(d, b, "sdtContent"))
      for (uint32_t k = *content + 1; k < d.nodes[*content].subtree_end; k = d.nodes[k].subtree_end)
        render_cell_block(f, k, s, nodes, as_text);
  } else if (l == "p") {
    render_docx_paragraph(f, b, s, nodes, true);
  }
}

std::vector<DocNode> render_cell(const ParagraphFacts& f, uint32_t tc, bool as_text) {
  const XmlDocument& d = f.doc();
  // A fresh state for each cell, so its list numbers and headings do not mix with those of the
  // body or of other cells.
  BlockRenderState state;
  std::vector<DocNode> nodes;
  for (uint32_t k = tc + 1; k < d.nodes[tc].subtree_end; k = d.nodes[k].subtree_end)
    render_cell_block(f, k, state, nodes, as_text);
  drop_blank_text_between_list_items(nodes);
  return nodes;
}

std::string cell_plain_text(const ParagraphFacts& f, uint32_t tc) {
  std::string out;
  // A flag and not a test for empty output: an empty first paragraph must still be followed by its
  // line break.
  bool first = true;
  for (uint32_t p : children_named(f.doc(), tc, "p")) {
    if (!first) out += '\n';
    first = false;
    out += f.text_with_math(p);
  }
  return out;
}

}  // namespace

std::string format_run_markdown(std::string_view text, const TextFormatting& f,
                                const std::optional<std::string>& link) {
  // Escaping comes first, or it would also hit the marks added below. The marks then wrap from the
  // inside out, so bold, italic and struck text "x" gives "~~***x***~~", and a link encloses them
  // all.
  std::string s = escape_text(text);
  if (f.bold) s = "**" + s + "**";
  if (f.italic) s = "*" + s + "*";
  s = mark_underline(s, f.underline);
  if (f.strikethrough) s = "~~" + s + "~~";
  s = mark_script(s, f.script == ScriptPosition::Sub ? 1 : f.script == ScriptPosition::Super ? 2 : 0);
  if (link) s = markdown_link(s, link);
  return s;
}

std::string paragraph_markdown_text(std::vector<InlineRun> runs) {
  std::vector<InlineRun> merged = trim_inline_runs(merge_inline_runs(std::move(runs), false));
  std::string out;
  for (const auto& r : merged) out += render_inline_run(r);
  return out;
}

void advance_list_counter(CounterMap& counters, const NumberingTable& t, const std::string& num_id, int64_t ilvl) {
  auto key = std::make_pair(num_id, ilvl);
  auto it = counters.find(key);
  if (it == counters.end()) {
    auto l = t.level(num_id, ilvl);
    // A new counter starts one below the level's start value, so the step below lands on it. An
    // unknown level starts at 1.
    it = counters.emplace(key, sat_add(l ? l->start : 1, -1)).first;
  }
  it->second = sat_add(it->second, 1);
  // The map is sorted by list and then by level, so the entries after this key are the deeper
  // levels of the same list. After 1.1 and 1.2, moving on to 2 makes the next inner item 1 again.
  for (auto j = counters.upper_bound(key); j != counters.end() && j->first.first == num_id; ++j) j->second = 0;
}

// Unlike advance_list_counter, this resets a deeper level only if its text refers to the level
// being set: at level 0 the holder is "%1", so "%1.%2" is reset and "%2." is not.
void set_list_counter(CounterMap& counters, const NumberingTable& t, int64_t value, const std::string& num_id,
                      int64_t ilvl) {
  counters[{num_id, ilvl}] = value;
  std::string holder = fmt::format("%{}", sat_add(ilvl, 1));
  for (auto j = counters.upper_bound({num_id, ilvl}); j != counters.end() && j->first.first == num_id; ++j) {
    auto l = t.level(num_id, j->first.second);
    if (!l) continue;
    const std::string& text = l->text;
    for (size_t at = text.find(holder); at != std::string::npos; at = text.find(holder, at + 1)) {
      size_t next = at + holder.size();
      // A digit behind the match means another placeholder, as "%1" is also found within "%10".
      if (next >= text.size() || text[next] < '0' || text[next] > '9') {
        j->second = 0;
        break;
      }
    }
  }
}

std::optional<std::string> numbered_paragraph_marker(CounterMap& counters, const NumberingTable& t,
                                                     const std::string& num_id, int64_t ilvl,
                                                     std::string_view style_id) {
  if (style_id == "Code" || style_id == "Heading" || style_id == "Title") return std::nullopt;
  std::string lower = detail::ascii_lower(style_id);
  if (lower.starts_with("list") || lower.starts_with("normal")) return std::nullopt;
  auto level = t.level(num_id, ilvl);
  if (!level || level->text.empty()) return std::nullopt;
  const std::string& text = level->text;
  // The level text must show an outer level and hold a letter besides its placeholders. At level
  // 1, "Figure %1.%2" passes: %1 stands for level 0, and "Figure ." has letters. "%2." fails both
  // tests.
  bool outer = false;
  std::string rest;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') {
      size_t j = i + 1;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      if (auto n = parse_decimal(std::string_view(text).substr(i + 1, j - i - 1)); n && sat_add(*n, -1) < ilvl)
        outer = true;
      i = j - 1;
    } else {
      rest += text[i];
    }
  }
  if (!outer || !has_letter(rest)) return std::nullopt;
  // The counter moves only once a marker is certain. On the earlier returns it is untouched, so
  // push_list_item can advance it without counting the paragraph twice.
  advance_list_counter(counters, t, num_id, ilvl);
  return list_level_text(counters, t, num_id, ilvl);
}

// Looks only at the row's own properties, so changes tracked inside its cells do not remove the
// row.
bool row_has_revision_mark(const XmlDocument& d, uint32_t row, std::string_view name) {
  auto pr = first_child(d, row, "trPr");
  return pr && first_child(d, *pr, name).has_value();
}

void render_docx_paragraph(const ParagraphFacts& facts, uint32_t p, BlockRenderState& state,
                           std::vector<DocNode>& nodes, bool in_cell) {
  render_hidden_aware(facts, p, state, nodes, in_cell, false);
}

void render_docx_block(const ParagraphFacts& facts, uint32_t element, BlockRenderState& state,
                       std::vector<DocNode>& nodes) {
  const XmlDocument& d = facts.doc();
  const XmlNode& n = d.nodes[element];
  if (n.kind != XmlNodeKind::element) return;
  // Math markup has an element with the same local name, so the namespace decides. Elements other
  // than paragraphs, content controls and tables push nothing.
  if (n.local == "p" && !math_namespace(n)) {
    render_docx_paragraph(facts, element, state, nodes, false);
  } else if (n.local == "sdt") {
    if (auto content = first_child(d, element, "sdtContent"))
      for (uint32_t k = *content + 1; k < d.nodes[*content].subtree_end; k = d.nodes[k].subtree_end)
        render_docx_block(facts, k, state, nodes);
  } else if (n.local == "tbl") {
    std::vector<uint32_t> rows = kept_rows(facts, element);
    if (rows.empty()) return;
    // A table of one row and one column is its content.
    if (rows.size() == 1 && table_column_count(d, {rows[0]}, 0) == 1) {
      // The content is rendered with the caller's state, so lists and headings carry on as if
      // there were no table.
      if (auto tc = first_child(d, rows[0], "tc"))
        for (uint32_t k = *tc + 1; k < d.nodes[*tc].subtree_end; k = d.nodes[k].subtree_end)
          render_docx_block(facts, k, state, nodes);
      return;
    }
    auto table = docx_table_grid(facts, element, false);
    if (!table) return;
    nodes.push_back(node::Table{std::move(*table)});
    // Read and set to zero in one step, so the next table does not take over this count. The
    // hidden nodes are added only while no heading has been seen, but the count is cleared either
    // way.
    uint64_t pending = std::exchange(facts.pending_inline_groups(), 0);
    if (!state.heading_seen)
      for (uint64_t k = 0; k < pending; ++k) nodes.push_back(node::Hidden{Box<DocNode>(DocNode(node::Paragraph{}))});
    end_list_run(state, false);
  }
}

std::optional<TableRecord> docx_table_grid(const ParagraphFacts& facts, uint32_t tbl, bool text_only) {
  DocxReadingContext& c = facts.context();
  if (c.table_depth >= kMaxTableDepth) return std::nullopt;
  ++c.table_depth;
  // Lowers the depth on each way out, including the early returns below.
  struct Lower {
    DocxReadingContext& c;
    ~Lower() { --c.table_depth; }
  } lower{c};
  const XmlDocument& d = facts.doc();
  std::vector<uint32_t> rows = kept_rows(facts, tbl);
  if (rows.empty()) return std::nullopt;
  uint64_t width = max_row_width(d, rows, 0);
  if (width == 0) return std::nullopt;
  // The grid is allocated at its final size, so its size is charged before allocation.
  if (auto ok = charge_table_cells(facts.table_budget(), "docx table", rows.size(), width); !ok) {
    std::fputs(fmt::format("vellith: {}; table skipped\n", limit_exceeded_text(ok.error())).c_str(), stderr);
    return std::nullopt;
  }
  // Only the outermost table counts, and its depth is 1 because it was raised above. Nested tables
  // and text-only calls would otherwise overwrite the pending count.
  bool count_mode = !text_only && c.table_depth == 1;
  uint64_t total = 0;
  size_t R = rows.size(), W = static_cast<size_t>(width);
  std::vector<std::vector<std::string>> grid(R, std::vector<std::string>(W));
  std::vector<std::vector<std::vector<DocNode>>> rich(R, std::vector<std::vector<DocNode>>(W));
  std::vector<std::vector<uint8_t>> left(R, std::vector<uint8_t>(W, 0)), up(R, std::vector<uint8_t>(W, 0));
  bool any_left = false, any_continuation = false, any_rich = false;
  for (size_t r = 0; r < R; ++r) {
    // A row may begin further right; the columns before that stay empty.
    uint64_t col = row_property_value(d, rows[r], "gridBefore");
    for (uint32_t tc : children_named(d, rows[r], "tc")) {
      uint64_t span = cell_grid_span(d, tc);
      bool continuation = false;
      if (auto vm = first_descendant(d, tc, "vMerge")) {
        const detail::XmlAttrValue* v = attr_value(d, *vm, "val");
        // A vertical merge without a value continues the cell above; only "restart" opens a new
        // one.
        continuation = !v || *v != "restart";
      }
      std::string text;
      std::vector<DocNode> nodes;
      bool inside = col < width;
      // In the first kept row there is nothing above to copy, so a continuing cell is read for its
      // own content.
      bool carried = continuation && r > 0;
      if (carried) {
        if (inside) {
          // The row above may itself hold a copy, so the content travels down through a merge of
          // any height.
          text = grid[r - 1][col];
          nodes = rich[r - 1][col];
        }
      } else if (text_only) {
        text = cell_plain_text(facts, tc);
      } else if (cell_needs_rich_rendering(d, tc)) {
        VellithDocument scratch = new_document("");
        scratch.nodes = render_cell(facts, tc, true);
        text = std::string(trim_both(render_markdown_blocks_default(scratch)));
        if (inside) nodes = render_cell(facts, tc, false);
        if (count_mode) total = usat_add(total, facts.rich_cell_inline_groups(tc));
      } else {
        text = cell_plain_text(facts, tc);
      }
      // The grid has exactly `width` columns, so a wider span is cut to stay inside it. With
      // column 2, span 3 and width 4, the end is 4: columns 2 and 3 get the text and column 3 is
      // marked as continuing left.
      uint64_t end = std::min(usat_add(col, span), width);
      for (uint64_t k = col; k < end; ++k) grid[r][k] = text;
      if (!nodes.empty() && inside) {
        rich[r][col] = std::move(nodes);
        any_rich = true;
      }
      for (uint64_t k = col + 1; k < end; ++k) {
        left[r][k] = 1;
        any_left = true;
      }
      if (carried) {
        any_continuation = true;
        for (uint64_t k = col; k < end; ++k) up[r][k] = 1;
      }
      col = usat_add(col, span);
    }
  }
  if (count_mode) facts.pending_inline_groups() = total;
  TableRecord rec;
  rec.rows = std::move(grid);
  // Tables without merged cells carry no span record. The first row is flagged in it, and it
  // exists because tables with no rows returned earlier.
  if (any_left || any_continuation) {
    SpanRecord sp;
    sp.row_flags.assign(R, 0);
    sp.row_flags[0] = 1;
    sp.continues_left = std::move(left);
    sp.continues_up = std::move(up);
    rec.spans = std::move(sp);
  }
  if (any_rich) rec.rich_cells = std::move(rich);
  return rec;
}

// Blank paragraphs go only where an item that continues a list has another item before them.
// Blanks ahead of an item that starts a new list stay.
void drop_blank_text_between_list_items(std::vector<DocNode>& nodes) {
  auto look = [](const DocNode& n) -> const DocNode& {
    const DocNode* x = &n;
    while (const auto* w = x->get<node::Commented>()) x = w->inner.get();
    return *x;
  };
  auto blank = [&](const DocNode& n) {
    const auto* p = look(n).get<node::Paragraph>();
    return p && all_ws(p->text);
  };
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto* li = look(nodes[i]).get<node::ListItem>();
    if (!li || li->starts_new_list) continue;
    size_t j = i;
    while (j > 0 && blank(nodes[j - 1])) --j;
    // Nothing blank in between, no node before the blanks, or a node that is not a list item: all
    // three leave the list as it is.
    if (j == i || j == 0 || !look(nodes[j - 1]).get<node::ListItem>()) continue;
    nodes.erase(nodes.begin() + static_cast<long>(j), nodes.begin() + static_cast<long>(i));
    // The item has moved down to this index, and the loop goes on behind it.
    i = j;
  }
}

}  // namespace vellith::docx

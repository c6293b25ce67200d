// Inline runs of the item-tree walk: collection from the element tree, merging, line splits,
// and the adders that turn runs into text, formula and code items.
#include <algorithm>
#include <array>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith-core/inline.h"
#include "vellith/backend/href.h"
#include "vellith/backend/html_text.h"
#include "vellith/backend/html_tree/state.h"
#include "vellith/backend/links.h"

namespace vellith::html {

namespace {

// The order matters where append_inline_runs puts a node's ancestors on the format stack. There
// sub comes before sup, and formatting_from_stack lets the later script name win, so ancestors of
// both kinds give superscript whichever of them is the inner one.
constexpr std::string_view kFormattingNames[] = {"b", "strong", "i",   "em",  "var",  "s",   "del",
                                                 "u", "ins",    "sub", "sup", "code", "kbd", "samp"};

bool is_formatting_name(std::string_view n) {
  return std::find(std::begin(kFormattingNames), std::end(kFormattingNames), n) != std::end(kFormattingNames);
}

// collect_runs_into keeps the words of these elements apart from their neighbours with a space.
// Names are compared exactly, so one in capitals would not match.
bool is_block_boundary(std::string_view n) {
  static constexpr std::string_view names[] = {
      "address", "article", "aside", "blockquote", "div", "dl", "fieldset", "figcaption", "figure",
      "footer",  "form",    "h1",    "h2",         "h3",  "h4", "h5",       "h6",         "header",
      "hr",      "main",    "nav",   "ol",         "ul",  "li", "p",        "pre",        "section",
      "table",   "thead",   "tbody", "tfoot",      "tr",  "td"};
  return std::find(std::begin(names), std::end(names), n) != std::end(names);
}

bool is_script_like(std::string_view n) { return n == "style" || n == "noscript" || n == "script"; }

// Tells whether a check box among e's children speaks for all of them: collect_runs_into then
// drops every child element of such a container. The class attribute is looked up once first, so
// elements without one skip the four class tests.
bool is_container_class(const Dom& dom, std::uint32_t e) {
  if (!dom[e].attr("class")) return false;
  return dom.has_class(e, "checkbox-container") || dom.has_class(e, "checkbox-item") ||
         dom.has_class(e, "checkbox-option") || dom.has_class(e, "option");
}

// An absent formatting equals only another absent one: a present value with every flag off still
// counts as different. formatting_from_stack therefore returns nothing, not an empty value, for
// unformatted text.
bool same_formatting(const std::optional<TextFormatting>& a, const std::optional<TextFormatting>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->bold == b->bold && a->italic == b->italic && a->underline == b->underline &&
         a->strikethrough == b->strikethrough && a->script == b->script;
}

bool ascii_space(unsigned char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

}  // namespace

namespace {

bool starts_with_space(std::string_view s) {
  return !s.empty() && base::trim_unicode_space_start(s).size() != s.size();
}
bool ends_with_space(std::string_view s) { return !s.empty() && base::trim_unicode_space_end(s).size() != s.size(); }

// Appends a run stamped with the link and formatting in force at this moment, so st must be set up
// before the call. Unless verbatim, text of white space alone still gives a run holding one space,
// which keeps the words around it apart.
void push_text_run(HtmlWalkState& st, std::string_view text, bool verbatim, Runs& out) {
  if (text.empty()) return;
  HtmlInlineRun& r = out.emplace_back();
  r.text = verbatim ? std::string(text) : clean_run_whitespace(text);
  r.hyperlink = st.hyperlink;
  r.formatting = formatting_from_stack(st.format_stack);
  // One code, kbd or samp at any depth of the stack marks the run as code. formatting_from_stack
  // passes over these names, so they show up in this flag alone.
  for (std::string_view n : st.format_stack) r.code |= n == "code" || n == "kbd" || n == "samp";
}

}  // namespace

bool has_checkbox_class(const Dom& dom, std::uint32_t e) {
  // All three names hold "checkbox": a class value without it has none of them.
  const std::string_view* cls = dom[e].attr("class");
  if (!cls || cls->find("checkbox") == std::string_view::npos) return false;
  return dom.has_class(e, "checkbox") || dom.has_class(e, "checkbox-box") || dom.has_class(e, "checkbox-input");
}

// Nothing comes back for an href that href_kept turns down. Callers store that result as the
// current link, so text inside such an anchor has no link, not the link of an outer anchor.
std::optional<std::string> link_target(std::string_view href) {
  if (!href_kept(href)) return std::nullopt;
  const std::string_view t = trim(href);
  // A target without a slash has no segment to drop and no address to end with one: it stays
  // as it stands (most of a wiki page's links are of this kind).
  if (t.find('/') == std::string_view::npos) return t.empty() ? std::string(".") : std::string(t);
  return normalize_link_target(t);
}

// Reads the names from first to last: flags add up, while a later sub or sup replaces an earlier
// one. For example, {"b", "sup", "sub"} gives bold subscript, and {"code"} alone gives no
// formatting at all.
std::optional<TextFormatting> formatting_from_stack(const std::vector<std::string_view>& names) {
  TextFormatting f;
  bool any = false;
  for (std::string_view n : names) {
    if (n == "b" || n == "strong") {
      f.bold = any = true;
    } else if (n == "i" || n == "em" || n == "var") {
      f.italic = any = true;
    } else if (n == "u" || n == "ins") {
      f.underline = any = true;
    } else if (n == "s" || n == "del") {
      f.strikethrough = any = true;
    } else if (n == "sub") {
      f.script = ScriptPosition::Sub;
      any = true;
    } else if (n == "sup") {
      f.script = ScriptPosition::Super;
      any = true;
    }
  }
  if (!any) return std::nullopt;
  return f;
}

namespace {

// Appends the node's runs to `out` (the runs of one collection share one list).
void collect_runs_into(HtmlWalkState& st, std::uint32_t node, bool skip_figcaptions, bool verbatim, Runs& out) {
  const Dom& dom = st.dom;
  const Node& n = dom[node];
  if (n.kind == NodeKind::Text) {
    auto p = dom.parent_element(node);
    // Recursion never gets here from a script or style element, because such elements return
    // further down. The test covers a text node that is itself the starting node.
    if (p && is_script_like(dom[*p].name)) return;
    push_text_run(st, n.text, verbatim, out);
    return;
  }
  if (!n.is_element()) return;
  if (n.name == "br") {
    // The break goes in verbatim because cleaning could fold it into a plain space;
    // split_runs_at_line_breaks has to find kLineBreak unchanged later on.
    push_text_run(st, kLineBreak, true, out);
    return;
  }
  if (is_script_like(n.name) || is_hidden_element(dom, node) || is_choice_input(dom, node) ||
      has_checkbox_class(dom, node) || dom.has_class(node, "checkbox-label"))
    return;
  // In a check-box container one child with a check-box class silences every child element, itself
  // and its siblings alike. Text nodes have returned before this point, so loose text directly in
  // the container is still collected.
  if (auto p = dom.parent_element(node); p && is_container_class(dom, *p)) {
    for (std::uint32_t c : dom[*p].children)
      if (dom[c].is_element() && has_checkbox_class(dom, c)) return;
  }
  if (skip_figcaptions && n.name == "figcaption") {
    // The caption is left out only when its figure has an image below it. In a figure without one
    // the caption text stays among the runs.
    if (auto p = dom.parent_element(node); p && dom[*p].is("figure") && selector_img().any_below(dom, *p)) return;
  }
  if (n.name == "span") {
    // The trimmed attribute takes the place of whatever the span contains, and its children are
    // not visited. A blank attribute falls through, and the span is then read like any other
    // element.
    if (const std::string_view* tex = n.attr("data-math-tex"); tex && !trim(*tex).empty()) {
      HtmlInlineRun& r = out.emplace_back();
      r.text = std::string(trim(*tex));
      r.formula = true;
      r.hyperlink = st.hyperlink;
      r.formatting = formatting_from_stack(st.format_stack);
      return;
    }
  }
  if (skip_figcaptions && (n.name == "table" || n.name == "ul" || n.name == "ol" || n.name == "dl")) return;
  // `out` may already hold runs of earlier nodes, so boundaries are counted from here and not from
  // the start of the list.
  const std::size_t first = out.size();
  std::vector<std::size_t> boundaries;
  // Formatting and links are set up for a child just before the recursion into it. The node a
  // collection starts from thus adds neither its own formatting nor its own link; those must
  // already be in the walk state.
  for (std::uint32_t c : n.children) {
    const Node& cn = dom[c];
    if (cn.is_element() && is_formatting_name(cn.name)) {
      st.format_stack.push_back(cn.name);
      collect_runs_into(st, c, skip_figcaptions, verbatim, out);
      st.format_stack.pop_back();
    } else if (cn.is("a")) {
      const std::string_view* href = cn.attr("href");
      // The outer optional says whether a link was put aside at all, the inner one is that link,
      // which may itself be absent. An anchor with no href or an empty one saves nothing, and its
      // text keeps the link already in force.
      std::optional<std::optional<std::string>> saved;
      if (href && !href->empty()) {
        saved = std::move(st.hyperlink);
        // Must follow the move directly: an optional that was moved from still counts as holding a
        // value.
        st.hyperlink = link_target(*href);
      }
      collect_runs_into(st, c, skip_figcaptions, verbatim, out);
      if (saved) st.hyperlink = std::move(*saved);
    } else {
      std::size_t start = out.size() - first;
      collect_runs_into(st, c, skip_figcaptions, verbatim, out);
      if (cn.is_element() && is_block_boundary(cn.name)) {
        boundaries.push_back(start);
        boundaries.push_back(out.size() - first);
      }
    }
  }
  // Verbatim text keeps its exact characters, so no space is added to it.
  if (!verbatim && !boundaries.empty()) {
    const std::size_t count = out.size() - first;
    std::sort(boundaries.begin(), boundaries.end());
    // Neighbouring blocks share a boundary. Two divs holding "a" and "b" give 0, 1, 1, 2, which
    // becomes 0, 1, 2. Positions 0 and 2 have a run on one side only and are skipped; at 1 the
    // first run becomes "a ".
    boundaries.erase(std::unique(boundaries.begin(), boundaries.end()), boundaries.end());
    for (std::size_t p : boundaries) {
      // A block at the edge of this node has no neighbour here. If the node is a block itself, the
      // call for its parent marks that edge and sees the runs on both sides.
      if (p == 0 || p >= count) continue;
      if (!ends_with_space(out[first + p - 1].text) && !starts_with_space(out[first + p].text))
        out[first + p - 1].text += ' ';
    }
  }
}

}  // namespace

Runs collect_inline_runs(HtmlWalkState& st, std::uint32_t node, bool skip_figcaptions, bool scan_ancestors,
                         bool verbatim) {
  Runs out;
  out.reserve(4);  // most collections hold a few runs: room for them at once, not by doubling
  append_inline_runs(st, node, skip_figcaptions, scan_ancestors, verbatim, out);
  return out;
}

void append_inline_runs(HtmlWalkState& st, std::uint32_t node, bool skip_figcaptions, bool scan_ancestors,
                        bool verbatim, Runs& out) {
  const Dom& dom = st.dom;
  if (scan_ancestors) {
    std::optional<std::uint32_t> link;
    // The search stops at the nearest anchor that has an href attribute, even an empty one. An
    // empty href still brings in the ancestors' formatting below but leaves the current link
    // alone.
    for (std::int64_t p = dom[node].parent; p >= 0; p = dom[p].parent)
      if (dom[p].is("a") && dom[p].attr("href")) {
        link = static_cast<std::uint32_t>(p);
        break;
      }
    if (link) {
      // The formatting elements above the node, in the order of kFormattingNames: one walk up.
      bool above[std::size(kFormattingNames)] = {};
      for (std::int64_t p = dom[node].parent; p >= 0; p = dom[p].parent) {
        if (!dom[p].is_element()) continue;
        for (std::size_t i = 0; i < std::size(kFormattingNames); ++i)
          if (dom[p].name == kFormattingNames[i]) above[i] = true;
      }
      std::vector<std::string_view> names;
      for (std::size_t i = 0; i < std::size(kFormattingNames); ++i)
        if (above[i]) names.push_back(kFormattingNames[i]);
      // The ancestors' names go on top of what the stack already holds, and cutting back to this
      // depth removes exactly those. A name that ends up on the stack twice does no harm, since it
      // only sets the same flag again.
      std::size_t depth = st.format_stack.size();
      st.format_stack.insert(st.format_stack.end(), names.begin(), names.end());
      std::string_view href = *dom[*link].attr("href");
      std::optional<std::optional<std::string>> saved;
      if (!href.empty()) {
        saved = std::move(st.hyperlink);
        st.hyperlink = link_target(href);
      }
      collect_runs_into(st, node, skip_figcaptions, verbatim, out);
      if (saved) st.hyperlink = std::move(*saved);
      st.format_stack.resize(depth);
      return;
    }
  }
  // Reached when no ancestor scan was asked for or no linked anchor lies above the node. The
  // ancestors' formatting is then not looked up, and only the current format stack counts.
  collect_runs_into(st, node, skip_figcaptions, verbatim, out);
}

// Joins neighbouring runs that agree in link, code flag and formatting. Plain "a ", plain "b" and
// bold "c" become plain "a b" and bold "c". A formula never joins, since its text is a unit of its
// own.
Runs merge_inline_runs(Runs runs) {
  // Merged in place: each run joins the last one kept or moves down behind it.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    HtmlInlineRun& r = runs[i];
    if (kept) {
      HtmlInlineRun& prev = runs[kept - 1];
      if (!prev.formula && !r.formula && prev.hyperlink == r.hyperlink && prev.code == r.code &&
          same_formatting(prev.formatting, r.formatting)) {
        prev.text += r.text;
        continue;
      }
    }
    // Skipped while nothing has been joined yet, because the run would otherwise be moved onto
    // itself.
    if (kept != i) runs[kept] = std::move(r);
    ++kept;
  }
  runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(kept), runs.end());
  return runs;
}

// Moves white space at the ends of a formatted run into plain runs beside it, so that formatting
// covers words only. Bold " hi " becomes plain " ", bold "hi", plain " ". The split-off runs keep
// the link but lose formatting and code flag. Formulas and unformatted runs pass through with
// their spaces.
Runs normalize_inline_runs(Runs runs) {
  Runs out;
  for (auto& r : runs) {
    if (!r.formatting || r.formula) {
      out.push_back(std::move(r));
      continue;
    }
    // `t` and `core` are views into r.text. The pieces for the lead and the tail must be copied
    // out before r.text is cut or moved.
    std::string_view t = r.text;
    std::string_view core = base::trim_unicode_space(t);
    if (core.empty()) {
      HtmlInlineRun plain{std::string(t), r.hyperlink, false, false, std::nullopt};
      out.push_back(std::move(plain));
      continue;
    }
    const std::size_t lead = static_cast<std::size_t>(core.data() - t.data());
    const std::size_t trail = t.size() - lead - core.size();
    if (!lead && !trail) {
      out.push_back(std::move(r));
      continue;
    }
    if (lead) out.push_back(HtmlInlineRun{std::string(t.substr(0, lead)), r.hyperlink, false, false, std::nullopt});
    std::optional<std::string> tail_link;
    // Copied now, because r and its link are moved into `out` before the tail run is built.
    if (trail) tail_link = r.hyperlink;
    std::string tail(t.substr(t.size() - trail));
    // The run itself keeps its words: its spaces are cut off where it lies.
    r.text.erase(lead + core.size());
    // The end is cut before the front, since the first cut counts from the old start. With " hi  "
    // the lead is 1 and the core 2: erasing from 3 leaves " hi", then erasing 1 leaves "hi".
    r.text.erase(0, lead);
    out.push_back(std::move(r));
    if (trail) out.push_back(HtmlInlineRun{std::move(tail), std::move(tail_link), false, false, std::nullopt});
  }
  return out;
}

// Gives one list of runs per line and leaves out lines without runs, so several breaks in a row
// act as one. A run that spans a break is copied for each piece with its link, flags and
// formatting.
std::vector<Runs> split_runs_at_line_breaks(Runs runs) {
  std::vector<Runs> lines(1);
  for (auto& r : runs) {
    std::string_view t = r.text;
    if (t.find(kLineBreak) == std::string_view::npos) {
      // No break in the run: it goes into the line whole.
      if (!t.empty()) lines.back().push_back(std::move(r));
      continue;
    }
    std::size_t pos = 0;
    while (true) {
      std::size_t m = t.find(kLineBreak, pos);
      std::string_view piece = t.substr(pos, m == std::string_view::npos ? std::string_view::npos : m - pos);
      if (!piece.empty()) {
        HtmlInlineRun c = r;
        c.text = std::string(piece);
        lines.back().push_back(std::move(c));
      }
      if (m == std::string_view::npos) break;
      // The new line is opened even when the break ends the run, so that the next run starts on
      // it. If nothing follows, the line stays empty and is dropped at the end.
      lines.emplace_back();
      pos = m + kLineBreak.size();
    }
  }
  std::erase_if(lines, [](const Runs& l) { return l.empty(); });
  return lines;
}

namespace {

// The bytes that end a stretch of other characters: ASCII and the lead bytes of the non-ASCII
// white space.
constexpr auto kEndsCopy = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x80; ++b) t[b] = true;
  for (int b : {0xC2, 0xE1, 0xE2, 0xE3}) t[b] = true;
  return t;
}();

// The length of the non-ASCII white space that starts at `i` (U+0085, U+00A0, U+1680,
// U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or 0.
std::size_t unicode_space_length(std::string_view text, std::size_t i) {
  // Reads past the end as 0, which none of the comparisons accept, so a sequence cut off at the
  // end of the text is no white space.
  const auto at = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  switch (at(0)) {
    case 0xC2: return at(1) == 0x85 || at(1) == 0xA0 ? 2 : 0;
    case 0xE1: return at(1) == 0x9A && at(2) == 0x80 ? 3 : 0;
    case 0xE2: {
      const unsigned b = at(1), c = at(2);
      // The last byte picks the character: E2 80 8A is U+200A and counts, while E2 80 8B, the
      // zero-width space U+200B, lies just outside the range and gives 0.
      if (b == 0x80) return (c >= 0x80 && c <= 0x8A) || c == 0xA8 || c == 0xA9 || c == 0xAF ? 3 : 0;
      return b == 0x81 && c == 0x9F ? 3 : 0;
    }
    case 0xE3: return at(1) == 0x80 && at(2) == 0x80 ? 3 : 0;
    default: return 0;
  }
}

}  // namespace

std::string clean_run_whitespace(std::string_view text) {
  std::string out;
  // Enough for the whole result: each white space character takes at least one byte and yields at
  // most one space.
  out.reserve(text.size());
  // Shared by the ASCII and the Unicode branch, so a mixed stretch folds into one space: a blank,
  // a line feed and U+00A0 between "a" and "b" give "a b".
  bool in_space = false;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      // ASCII is its own code point: a stretch that stays as it stands goes in whole.
      if (ascii_space(b)) {
        if (!in_space) out += ' ';
        in_space = true;
        ++i;
        continue;
      }
      std::size_t start = i;
      i = plain_ascii_stretch_end(text, i);
      out.append(text.substr(start, i - start));
      in_space = false;
      continue;
    }
    if (const std::size_t n = unicode_space_length(text, i)) {
      if (!in_space) out += ' ';
      in_space = true;
      i += n;
      continue;
    }
    // Bytes that start no white space go in as they stand, up to the next ASCII byte or lead
    // byte of a space: no sequence takes in a lead byte, so each space is found where it starts.
    std::size_t start = i++;
    while (i < text.size() && !kEndsCopy[static_cast<unsigned char>(text[i])]) ++i;
    // The first byte is taken without a test, so a lead byte that begins no space cannot stall the
    // loop. U+2014, E2 80 94, goes in this way together with any such text after it.
    out.append(text.substr(start, i - start));
    in_space = false;
  }
  return out;
}

// Folds runs into one text with at most one formatting and one link. The two follow different
// rules: blank runs are ignored when formatting is compared, but count for the link.
FlatRuns flatten_inline_runs(const Runs& runs) {
  FlatRuns f;
  std::string joined;
  for (const auto& r : runs) joined += r.text;
  // Joined before breaks are resolved, so that resolve_line_breaks sees the text on both sides of
  // a break even when it lies in other runs.
  f.text = std::string(trim(resolve_line_breaks(joined)));
  bool first = true, same_fmt = true;
  for (const auto& r : runs) {
    if (base::trim_unicode_space(r.text).empty()) continue;
    if (first) {
      f.formatting = r.formatting;
      first = false;
    } else if (!same_formatting(f.formatting, r.formatting)) {
      same_fmt = false;
    }
  }
  if (!same_fmt) f.formatting.reset();
  // Every run must carry the same link, blank ones too: a linked "Home" followed by an unlinked "
  // " gives no link.
  if (!runs.empty()) {
    f.hyperlink = runs.front().hyperlink;
    for (const auto& r : runs)
      if (r.hyperlink != f.hyperlink) {
        f.hyperlink.reset();
        break;
      }
  }
  return f;
}

NodeIndex add_labelled_text_item(HtmlWalkState& st, std::string label, std::string text,
                                 std::optional<std::string> orig, std::optional<TextFormatting> formatting,
                                 std::optional<std::string> hyperlink, std::optional<NodeIndex> parent) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  t.orig = std::move(orig);
  t.formatting = formatting;
  t.hyperlink = std::move(hyperlink);
  return add_tree_node(st.tree, parent, st.layer, std::move(t));
}

NodeIndex add_group_item(HtmlWalkState& st, std::string label, std::string name, std::optional<NodeIndex> parent) {
  return add_tree_node(st.tree, parent, st.layer, item::Group{std::move(label), std::move(name)});
}

// Unlike add_labelled_text_item, this takes the parent from the walk state, so a group meant to
// hold the code must be pushed first.
NodeIndex add_code_item(HtmlWalkState& st, std::string text, std::optional<std::string> orig,
                        std::optional<std::string> language, std::optional<TextFormatting> formatting,
                        std::optional<std::string> hyperlink) {
  item::Code c;
  c.text = std::move(text);
  c.orig = std::move(orig);
  c.language = std::move(language);
  c.formatting = formatting;
  c.hyperlink = std::move(hyperlink);
  return add_tree_node(st.tree, st.parent(), st.layer, std::move(c));
}

NodeIndex add_run_text_item(HtmlWalkState& st, HtmlInlineRun&& run, std::string text) {
  // The typographic map changes no ASCII: a text of ASCII alone is its own normal form.
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string norm = ascii ? std::move(text) : normalize_typography(text);
  std::optional<std::string> orig;
  // `text` was moved away only in the ASCII case, so it may be read here only after that test. The
  // original is kept just when the normal form differs from it.
  if (!ascii && norm != text) orig = std::move(text);
  // Formula wins over code: a run with both flags becomes a formula item.
  if (run.code && !run.formula)
    return add_code_item(st, std::move(norm), std::move(orig), std::nullopt, run.formatting, std::move(run.hyperlink));
  return add_labelled_text_item(st, run.formula ? "formula" : "text", std::move(norm), std::move(orig), run.formatting,
                                std::move(run.hyperlink), st.parent());
}

// A group that is opened is also pushed as the current parent, so items added next land in it. The
// caller must pop it once, and must not pop when nothing is returned.
std::optional<NodeIndex> open_inline_group(HtmlWalkState& st, std::size_t run_count, bool force) {
  if (run_count < 2 && !force) return std::nullopt;
  NodeIndex g = add_group_item(st, "inline", "group", st.parent());
  st.push(g);
  return g;
}

// Turns the collected runs into items: merge, split into lines, move spaces out of formatted runs,
// trim each line, then add one item or one group per line. `result` receives only the topmost
// items.
void flush_pending_runs(HtmlWalkState& st, Runs& pending, std::uint32_t walked, Indices& result) {
  if (pending.empty()) return;
  Runs runs = merge_inline_runs(std::move(pending));
  // A vector that was moved from has no promised content; this makes sure the caller goes on with
  // an empty list.
  pending.clear();
  std::size_t first = st.tree.nodes.size();
  for (Runs& line : split_runs_at_line_breaks(std::move(runs))) {
    // Comes before the trimming and the count of runs. A lone bold "hi " is split into bold "hi"
    // and a plain space, the space is dropped as a blank end, and one run remains, which needs no
    // group.
    line = normalize_inline_runs(std::move(line));
    // Blank runs at the line's ends carry no words; inner ones keep the words apart.
    while (!line.empty() && base::trim_unicode_space(line.front().text).empty()) line.erase(line.begin());
    while (!line.empty() && base::trim_unicode_space(line.back().text).empty()) line.pop_back();
    if (line.empty()) continue;
    // Still needed after normalizing, since unformatted runs keep their outer spaces until here.
    line.front().text = std::string(base::trim_unicode_space_start(line.front().text));
    line.back().text = std::string(base::trim_unicode_space_end(line.back().text));
    bool walked_pre_or_p = st.dom[walked].is("pre") || st.dom[walked].is("p");
    // A line that is nothing but code gets a group of its own, except when the walked element is a
    // pre or p.
    bool force = line.size() == 1 && line[0].code && !walked_pre_or_p;
    auto group = open_inline_group(st, line.size(), force);
    for (auto& r : line) {
      if (r.text.empty()) continue;
      NodeIndex i = add_run_text_item(st, std::move(r), std::move(r.text));
      if (!group) result.push_back(i);
    }
    if (group) {
      st.pop();
      result.push_back(*group);
    }
  }
  // Gives the groups and their members the same producer. top_items in the source blocks relies on
  // this to list a group without its members.
  st.record(first, walked);
}

}  // namespace vellith::html

// The JATS body walker and the blocks it meets: sections, paragraphs, lists, figures with local
// images, code, formulas, footnote groups, references and nested articles.
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/images.h"
#include "vellith/backend/jats/jats.h"

namespace vellith::jats {

using detail::XmlNodeKind;

namespace {

// Blocks that interrupt a paragraph. The walker uses the set twice: to emit the text gathered
// before such a block, and to recognise that it is itself walking one inside a paragraph.
bool in_flush_set(Tag t) {
  switch (t) {
    case Tag::ack:
    case Tag::sec:
    case Tag::fig:
    case Tag::list:
    case Tag::code:
    case Tag::preformat:
    case Tag::boxed_text:
    case Tag::disp_formula: return true;
    default: return false;
  }
}

bool is_plain(const TextFormatting& f) {
  return !f.bold && !f.italic && !f.underline && !f.strikethrough && f.script == ScriptPosition::Baseline;
}

std::optional<TextFormatting> item_formatting(const TextFormatting& f) {
  if (is_plain(f)) return std::nullopt;
  return f;
}

// Depth 1 gives level 2, and depth 5 or more gives 6, the deepest level used. A depth of
// 2147483647 or more gives 1.
uint8_t flat_heading_level(uint32_t depth) {
  if (depth >= 2147483647u) return 1;
  return static_cast<uint8_t>(std::min<uint32_t>(depth + 1, 6));
}

uint8_t tree_level(uint64_t depth) { return static_cast<uint8_t>(std::clamp<uint64_t>(depth, 1, 100)); }

// Asks the tree and not the XML: the answer depends on the group the new node would hang under. It
// decides whether a citation becomes a list item or a paragraph.
bool in_list_context(const JatsBuildState& s, NodeIndex parent) {
  if (parent >= s.tree.nodes.size()) return false;
  const auto* g = std::get_if<item::Group>(&s.tree.nodes[parent].item);
  return g && g->label == "list";
}

// Joins the text nodes untouched, since code must keep its spaces and line breaks.
std::string descendant_text(const XmlDocument& x, Node n) {
  std::string out;
  for (Node c = n + 1; c < x.nodes[n].subtree_end; ++c)
    if (x.nodes[c].kind == XmlNodeKind::text) out += x.nodes[c].text;
  return out;
}

void add_code_block(JatsBuildState& s, NodeIndex parent, Node e) {
  const auto& x = s.xml;
  std::string text = descendant_text(x, e);
  // Only newlines are cut from the ends, so the indentation of the first line survives: "\n\n
  // x\n" becomes "  x".
  size_t b = text.find_first_not_of('\n');
  if (b == std::string::npos) return;
  text = text.substr(b, text.find_last_not_of('\n') - b + 1);
  if (!base::has_non_space(text)) return;
  std::optional<std::string_view> declared;
  if (const auto* a = x.nodes[e].attr("language")) declared = a->value;
  auto language = guess_code_language(text, declared);
  node::CodeBlock flat;
  // The flat node takes the text first, because the tree item below moves it away.
  flat.text = text;
  flat.language = language;
  push_node(s.doc, std::move(flat));
  item::Code code;
  code.text = std::move(text);
  code.language = std::move(language);
  add_tree_node(s.tree, parent, ContentLayer::Body, std::move(code));
}

// A citation given as inline content, in a reference list.
void add_citation_list_item(JatsBuildState& s, NodeIndex parent, const Runs& r) {
  if (r.empty()) return;
  node::ListItem li;
  li.text = runs_markdown(r);
  push_node(s.doc, std::move(li));
  // A single run that is not a formula puts its formatting and link on the item itself. Otherwise
  // the item is left empty and the runs become its children, with an inline group between when
  // there are several.
  if (r.size() == 1 && !r[0].formula) {
    jats_add_text(s, parent, "list_item", r[0].text, item_formatting(r[0].formatting), r[0].link);
    return;
  }
  NodeIndex item = jats_add_text(s, parent, "list_item", "");
  NodeIndex container = r.size() > 1 ? jats_add_group(s, item, "inline", "group") : item;
  add_run_items(s, container, r, "text");
}

// Leaves the depth raised, so the caller must lower it once the section's content is walked. The
// depth goes up first: a heading opened at depth 0 gets flat level 2 and tree level 1.
NodeIndex open_heading(WalkContext& c, NodeIndex parent, const std::string& text) {
  c.depth += 1;
  push_node(c.state.doc, node::Heading{escape_markdown_text(text), flat_heading_level(c.depth)});
  return jats_add_text(c.state, parent, "section_header", text, std::nullopt, std::nullopt, tree_level(c.depth));
}

// The first `graphic` of a table-wrap shown as a picture: a direct child, or the first one in a
// child `alternatives`.
bool has_wrap_graphic(const XmlDocument& x, Node wrap) {
  // Stepping by `subtree_end` jumps over each child's content, so only direct children are looked
  // at.
  for (Node e = wrap + 1; e < x.nodes[wrap].subtree_end; e = x.nodes[e].subtree_end) {
    if (has_tag(x, e, Tag::graphic)) return true;
    if (has_tag(x, e, Tag::alternatives) && first_child_tagged(x, e, Tag::graphic)) return true;
  }
  return false;
}

}  // namespace

// Blocks are written to the tree and the flat document as they are met, while inline text is
// collected in runs and handed back to the caller. A `p` is where runs settle: it emits its own
// and returns none. Formatting and link are inherited from the enclosing element and extended by
// this one.
Runs jats_walk_body(WalkContext& c, Node n, NodeIndex parent, TextFormatting f0, std::optional<std::string> link0) {
  JatsBuildState& s = c.state;
  const XmlDocument& x = s.xml;
  const auto& node = x.nodes[n];
  const Tag own = tag_of(x, n);
  TextFormatting f = jats_element_formatting(f0, own);
  std::optional<std::string> h = std::move(link0);
  if (own == Tag::ext_link)
    if (auto t = ext_link_target(x, n)) h = std::move(t);
  const bool is_p = own == Tag::p;
  auto np = parent_element(x, n);
  // When this element is such a block directly inside a paragraph, the runs its child elements
  // hand back are discarded instead of joining the paragraph's text.
  const bool drop_child_runs = np && has_tag(x, *np, Tag::p) && in_flush_set(own);

  Runs runs;
  for (Node e = n + 1; e < node.subtree_end; e = x.nodes[e].subtree_end) {
    const auto& en = x.nodes[e];
    if (en.kind == XmlNodeKind::text) {
      append_text_run(runs, en.text, f, h);
      continue;
    }
    if (en.kind != XmlNodeKind::element) continue;
    const Tag tag = tag_of(x, e);
    // Text before the block is emitted first to keep reading order: a paragraph with "A", a list
    // and "B" gives the text A, the list, then the text B.
    if (is_p && in_flush_set(tag)) {
      jats_add_runs(s, parent, std::move(runs), "text");
      // The runs were moved from, so they are cleared to a known empty state before text is added
      // again.
      runs.clear();
    }
    auto descend = [&](NodeIndex p2) {
      Runs sub = jats_walk_body(c, e, p2, f, h);
      if (!drop_child_runs) append_runs(runs, std::move(sub));
    };
    switch (tag) {
      case Tag::sec:
      case Tag::ack: {
        std::string t = jats_heading_text(x, e);
        // Only an acknowledgment gets a default title. A section without one opens no heading,
        // leaves the depth alone and puts its content under the current parent.
        if (t.empty() && tag == Tag::ack) t = "Acknowledgments";
        if (t.empty()) {
          descend(parent);
        } else {
          NodeIndex head = open_heading(c, parent, t);
          descend(head);
          // Pairs with the increment in `open_heading`, so that the next sibling section gets the
          // same level.
          c.depth -= 1;
        }
        break;
      }
      case Tag::fig: jats_add_figure(s, parent, e, c.base); break;
      case Tag::list: descend(jats_add_group(s, parent, "list", "list")); break;
      // Items reached here start at level 0. Deeper lists never come back through the walker, as
      // the item function recurses into them itself.
      case Tag::list_item: jats_add_list_item(s, parent, e, 0); break;
      case Tag::code:
      case Tag::preformat: add_code_block(s, parent, e); break;
      case Tag::table_wrap:
        // The order matters: the picture is tried only when no table was found, so a refused table
        // does not also turn into a figure.
        if (!jats_add_table_wrap(s, parent, e) && has_wrap_graphic(x, e)) jats_add_figure(s, parent, e, c.base);
        break;
      case Tag::fn_group: jats_footnote_group(s, parent, e, c.depth); break;
      case Tag::ref_list:
        // A reference list inside another adds to the list already open, without a second heading
        // or group.
        if (own == Tag::ref_list) {
          descend(parent);
        } else {
          std::string t = jats_heading_text(x, e);
          if (t.empty()) t = "References";
          // This heading has fixed levels, 2 in the flat document and 1 in the tree, whatever the
          // current depth, which it does not change.
          push_node(s.doc, node::Heading{escape_markdown_text(t), 2});
          NodeIndex head = jats_add_text(s, parent, "section_header", t, std::nullopt, std::nullopt, 1);
          descend(jats_add_group(s, head, "list", "list"));
        }
        break;
      case Tag::tex_math:
        // The formula is emitted at once as a block of its own and adds nothing to the runs,
        // unlike an inline formula, which stays in the surrounding text.
        if (auto t = jats_tex_text(x, e)) {
          node::Formula fl;
          fl.text = *t;
          push_node(s.doc, std::move(fl));
          jats_add_text(s, parent, "formula", *t);
        }
        break;
      case Tag::mixed_citation: {
        // The citation is walked with plain formatting and no link, so styling around it does not
        // leak in.
        Runs r = trim_runs(jats_walk_body(c, e, parent, TextFormatting{}, std::nullopt));
        if (in_list_context(s, parent))
          add_citation_list_item(s, parent, r);
        else
          jats_add_runs(s, parent, std::move(r), "text");
        break;
      }
      case Tag::inline_formula: append_runs(runs, jats_walk_inline(x, e, f, h, false)); break;
      case Tag::element_citation: {
        std::string t = jats_citation_text(x, e);
        if (!t.empty()) {
          if (in_list_context(s, parent)) {
            node::ListItem li;
            li.text = escape_markdown_text(t);
            push_node(s.doc, std::move(li));
            jats_add_text(s, parent, "list_item", t);
          } else {
            push_node(s.doc, node::Paragraph{escape_markdown_text(t)});
            jats_add_text(s, parent, "text", t);
          }
        }
        break;
      }
      case Tag::supplementary_material:
        // left out with its content
        break;
      case Tag::sub_article:
      case Tag::response:
        // walked once, as nested articles, after the main body and back
        break;
      // Other elements are transparent: their blocks go under the same parent and their runs join
      // this element's text.
      default: descend(parent); break;
    }
  }
  if (is_p) {
    jats_add_runs(s, parent, std::move(runs), "text");
    // The runs are already emitted; handing them back as well would place the text twice.
    return {};
  }
  return runs;
}

// Writes the title heading, then the body and back matter under it, then the nested articles under
// the same heading, recursively. Without a usable title everything hangs under `parent` and the
// depth stays as it was.
void jats_walk_article(WalkContext& c, Node article, NodeIndex parent) {
  const XmlDocument& x = c.state.xml;
  std::optional<Node> title;
  for (Node ch : x.child_elements(article)) {
    std::optional<Node> meta;
    if (has_tag(x, ch, Tag::front))
      meta = first_child_tagged(x, ch, Tag::article_meta);
    else if (has_tag(x, ch, Tag::front_stub))
      meta = ch;
    // A `front` holds its title group inside `article-meta`, while a `front-stub` holds it
    // directly. The first `article-title` found ends the search.
    if (!meta) continue;
    for (Node g : x.child_elements(*meta)) {
      if (!has_tag(x, g, Tag::title_group)) continue;
      if (auto t = first_child_named(x, g, "article-title")) {
        title = t;
        break;
      }
    }
    if (title) break;
  }
  NodeIndex under = parent;
  bool titled = false;
  if (title) {
    std::string t = collapse_ascii_whitespace(jats_node_text(x, *title));
    if (!t.empty()) {
      c.depth += 1;
      titled = true;
      push_node(c.state.doc, node::Heading{escape_html_text(escape_underscores(t)), flat_heading_level(c.depth)});
      under = jats_add_text(c.state, parent, "section_header", t, std::nullopt, std::nullopt, tree_level(c.depth));
    }
  }
  for (Node ch : x.child_elements(article))
    if (has_tag(x, ch, Tag::body) || has_tag(x, ch, Tag::back)) jats_walk_body(c, ch, under, {}, std::nullopt);
  // Nested articles: those whose nearest enclosing article is this one, wherever they stand in it
  // (the body walker passes over them).
  for (Node i = article + 1; i < x.nodes[article].subtree_end; ++i) {
    if (!has_tag(x, i, Tag::sub_article) && !has_tag(x, i, Tag::response)) continue;
    jats_walk_article(c, i, under);
    // Moves to the last node of the nested article so that the loop's increment lands just past
    // it. Articles deeper inside were handled by the recursive call and must not be walked again.
    i = x.nodes[i].subtree_end - 1;
  }
  // Lowered only if this call raised it, so sibling articles start from the same depth.
  if (titled) c.depth -= 1;
}

namespace {
// Takes in letter-like numbers such as "Ⅳ" and others such as "½", not just decimal digits.
bool is_unicode_number(char32_t cp) {
  auto cat = u_charType(static_cast<UChar32>(cp));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

enum class LabelKind { numbered, word, sign, none };

// Sorts a label by its characters: "1." is numbered, "a)" and "1)" are words, "•" is a sign and an
// empty label is none.
LabelKind label_kind(std::string_view l) {
  if (l.empty()) return LabelKind::none;
  std::vector<char32_t> cps;
  for (size_t i = 0; i < l.size();) {
    auto d = base::utf8::decode(l, i);
    cps.push_back(d.code_point);
    // Moves on by at least one byte, so a decode that reports length 0 cannot stall the loop.
    i += d.length ? d.length : 1;
  }
  // At least one number must stand before the final dot. A lone "." is therefore a sign, and
  // "1.2." is a word because of its inner dot.
  if (cps.size() >= 2 && cps.back() == U'.') {
    bool all = true;
    for (size_t i = 0; i + 1 < cps.size(); ++i) all = all && is_unicode_number(cps[i]);
    if (all) return LabelKind::numbered;
  }
  for (char32_t cp : cps)
    if (u_isalpha(static_cast<UChar32>(cp)) || is_unicode_number(cp)) return LabelKind::word;
  return LabelKind::sign;
}

bool enumerated_list_type(const XmlDocument& x, std::optional<Node> list) {
  if (!list) return false;
  const auto* a = x.nodes[*list].attr("list-type");
  if (!a) return false;
  std::string v(base::trim_unicode_space(a->value));
  for (char& ch : v)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return v == "order" || v == "alpha-lower" || v == "alpha-upper" || v == "roman-lower" || v == "roman-upper";
}
}  // namespace

// The flat item is pushed before the nested lists are visited, so a parent precedes its children
// in the flat document. `depth` is the nesting level, 0 for an outer list.
void jats_add_list_item(JatsBuildState& s, NodeIndex parent, Node item, uint8_t depth) {
  const XmlDocument& x = s.xml;
  auto list = parent_element(x, item);
  bool enumerated = enumerated_list_type(x, list);
  uint64_t position = 1;
  if (list) {
    // Counts `list-item` siblings up to and including this one, so the position is 1-based and a
    // list title or label does not shift it.
    position = 0;
    for (Node c : x.child_elements(*list)) {
      if (has_tag(x, c, Tag::list_item)) ++position;
      if (c == item) break;
    }
  }
  std::string label;
  if (auto l = first_child_tagged(x, item, Tag::label)) label = base::trim_unicode_space(jats_node_text(x, *l));
  std::string text;
  for (Node c : x.child_elements(item)) {
    if (!has_tag(x, c, Tag::p)) continue;
    std::string t = collapse_ascii_whitespace(jats_node_text(x, c));
    if (t.empty()) continue;
    if (!text.empty()) text.push_back(' ');
    text += t;
  }
  LabelKind kind = label_kind(label);
  if (!label.empty() || !text.empty()) {
    node::ListItem li;
    // Only a word label becomes part of the text: "a)" with "Foo" gives "a) Foo". A numbered label
    // goes into the marker instead.
    li.text = escape_markdown_text(kind == LabelKind::word ? label + " " + text : text);
    // The label outranks the list type: a numbered label makes the item enumerated in any list, a
    // word or sign makes it not enumerated, and only an item without a label follows the list.
    li.enumerated = kind == LabelKind::none ? enumerated : kind == LabelKind::numbered;
    if (kind == LabelKind::numbered) li.marker = label;
    li.number = position;
    li.starts_new_list = position == 1;
    li.level = depth;
    // The override carries the text without its label, the label itself and the list's own type.
    // An item without a label, or with a numbered label in an enumerated list, needs none.
    if (kind == LabelKind::word || kind == LabelKind::sign || (kind == LabelKind::numbered && !enumerated))
      li.override_ = ListItemOverride{escape_markdown_text(text), label, escape_markdown_text(text), enumerated};
    push_node(s.doc, std::move(li));
  }
  // Added even when label and text are both empty, because nested lists need this node as their
  // parent.
  NodeIndex me = jats_add_text(s, parent, "list_item", text, std::nullopt, std::nullopt, std::nullopt,
                               ListMarker{label, enumerated});
  for (Node c : x.child_elements(item)) {
    if (!has_tag(x, c, Tag::list)) continue;
    // Each nested list gets its own group under this item. The level stops at 255, where an
    // increment would wrap the 8-bit value to 0.
    NodeIndex g = jats_add_group(s, me, "list", "list");
    for (Node li : x.child_elements(c))
      if (has_tag(x, li, Tag::list_item))
        jats_add_list_item(s, g, li, depth == 255 ? 255 : static_cast<uint8_t>(depth + 1));
  }
}

void jats_footnote_group(JatsBuildState& s, NodeIndex parent, Node group, uint32_t depth) {
  const XmlDocument& x = s.xml;
  // All notes are read before anything is written, so a group whose notes are empty leaves no
  // heading behind.
  std::vector<Runs> notes;
  for (Node c : x.child_elements(group)) {
    if (!has_tag(x, c, Tag::fn)) continue;
    Runs r = trim_runs(jats_walk_inline(x, c, {}, std::nullopt, true));
    if (!r.empty()) notes.push_back(std::move(r));
  }
  if (notes.empty()) return;
  std::string heading;
  if (auto t = first_child_tagged(x, group, Tag::title)) heading = collapse_ascii_whitespace(jats_node_text(x, *t));
  if (heading.empty()) heading = "Footnotes";
  // The heading stands one level below the current depth: depth 0 gives level 2, and depth 4 or
  // more gives 6. `depth` is a plain value here, so the walker's own count does not change.
  uint8_t flat = depth + 1 > 2147483646u ? 1 : static_cast<uint8_t>(std::min<uint64_t>(uint64_t{depth} + 2, 6));
  push_node(s.doc, node::Heading{escape_html_text(escape_underscores(heading)), flat});
  NodeIndex head =
      jats_add_text(s, parent, "section_header", heading, std::nullopt, std::nullopt, tree_level(uint64_t{depth} + 1));
  NodeIndex list = jats_add_group(s, head, "list", "footnotes");
  for (const auto& r : notes) {
    NodeIndex li =
        jats_add_text(s, list, "list_item", "", std::nullopt, std::nullopt, std::nullopt, ListMarker{"", false});
    NodeIndex g = jats_add_group(s, li, "inline", "group");
    add_run_items(s, g, r, "footnote");
    node::ListItem flat_item;
    flat_item.text = runs_markdown(r);
    push_node(s.doc, std::move(flat_item));
  }
}

// --- figures ---

namespace {

bool is_ascii_alpha(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }
bool is_sep(char ch) { return ch == '/' || ch == '\\'; }

// A link that names something other than a local path: "scheme://...", "data:...", "//host/...".
bool is_remote_link(std::string_view l) {
  if (l.size() >= 2 && l[0] == '/' && l[1] == '/') return true;
  size_t colon = l.find(':');
  // Without a colon, or with a first character that is not a letter, there is no scheme and the
  // link is treated as a path.
  if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(l[0])) return false;
  for (size_t i = 0; i < colon; ++i) {
    char ch = l[i];
    if (!(is_ascii_alpha(ch) || (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.')) return false;
  }
  return colon >= 2 || l.substr(colon + 1).starts_with("//");
}

// Windows path rules: a root, a drive letter, and the UNC, verbatim and device prefixes.
bool is_absolute_link(std::string_view l) {
  if (!l.empty() && is_sep(l[0])) return true;
  // A drive letter is enough, so "C:fig.png" counts as absolute even without a separator after the
  // colon.
  if (l.size() >= 2 && is_ascii_alpha(l[0]) && l[1] == ':') return true;
  return false;
}

// Only the part after the last separator is examined, so "a.b/fig" has no extension, and neither
// has ".hidden". "fig." has an empty one, which still counts as present and keeps the caller from
// trying other endings.
std::optional<std::string> link_extension(std::string_view l) {
  size_t cut = l.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? l : l.substr(cut + 1);
  if (name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name.substr(dot + 1));
}

// The candidate as a path under the base, component by component; none when it leads out.
std::optional<std::string> confine(std::string_view k) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  // Runs one step past the end so that the last component is closed like the others.
  for (size_t i = 0; i <= k.size(); ++i) {
    if (i == k.size() || is_sep(k[i])) {
      std::string_view comp = k.substr(start, i - start);
      start = i + 1;
      if (comp.empty() || comp == ".") continue;
      if (comp == "..") {
        // Stepping up with nothing left to remove means leaving the base: "a/../b.png" becomes
        // "b.png", but "a/../../b.png" is refused.
        if (parts.empty()) return std::nullopt;
        parts.pop_back();
        continue;
      }
      parts.push_back(comp);
    }
  }
  std::string out;
  for (auto p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  return out;
}

void warn(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// Tries the graphics in document order and returns the first image that can be read. Problems are
// reported on stderr and never stop the conversion; the figure is then added without an image.
std::optional<PictureImage> find_figure_image(const XmlDocument& x, Node figure, const std::filesystem::path& base) {
  std::vector<Node> graphics;
  for (Node c : x.child_elements(figure)) {
    if (has_tag(x, c, Tag::graphic)) graphics.push_back(c);
    if (has_tag(x, c, Tag::alternatives))
      for (Node g : x.child_elements(c))
        if (has_tag(x, g, Tag::graphic)) graphics.push_back(g);
  }
  std::vector<std::string> missing;
  for (Node g : graphics) {
    const detail::XmlAttr* href = nullptr;
    for (const auto& a : x.nodes[g].attrs)
      if (a.local == "href") {
        href = &a;
        break;
      }
    if (!href) continue;
    std::string link(base::trim_unicode_space(href->value));
    // Remote links are sorted out before the absolute test; otherwise "//host/a.png" would be
    // reported as an absolute path.
    if (link.empty() || is_remote_link(link)) continue;
    if (is_absolute_link(link)) {
      warn(
          fmt::format("vellith: warning: Could not process an image from {}: Absolute paths are not allowed with "
                      "local base_path.",
                      link));
      continue;
    }
    auto ext = link_extension(link);
    if (ext) {
      std::string low = *ext;
      for (char& ch : low)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      if (low == "svg") continue;
    }
    // The link is tried as written first. Only a link without an extension gets further
    // candidates, so "fig1" is followed by "fig1.jpg", "fig1.jpeg" and so on.
    std::vector<std::string> candidates{link};
    if (!ext)
      for (const char* e : {".jpg", ".jpeg", ".png", ".tif", ".tiff", ".gif"}) candidates.push_back(link + e);
    bool warned = false;
    for (const auto& k : candidates) {
      auto rel = confine(k);
      if (!rel) {
        warn(fmt::format(
            "vellith: warning: Could not process an image from {}: Path traversal blocked: '{}' resolves outside base "
            "directory",
            link, k));
        // Ends the search altogether: later graphics are not tried and the summary of missing
        // files is not printed.
        return std::nullopt;
      }
      std::filesystem::path full = base / *rel;
      // With an error code the check does not throw on a file system error; the candidate simply
      // counts as absent.
      std::error_code ec;
      if (!std::filesystem::is_regular_file(full, ec)) continue;
      auto bytes = read_local_image(base, *rel);
      std::optional<PictureImage> img;
      if (bytes) img = normalize_embedded_image(k, *bytes);
      if (!img) {
        warn(fmt::format("vellith: warning: Could not process an image from {}: cannot identify image file",
                         full.string()));
        // The file exists but gave no image, so the link has had its own warning and is kept out
        // of the list of missing files.
        warned = true;
        continue;
      }
      return img;
    }
    if (!warned) missing.push_back(link);
  }
  if (!missing.empty()) {
    std::string joined;
    for (const auto& m : missing) joined += (joined.empty() ? "" : ", ") + m;
    warn(fmt::format("vellith: warning: Could not process JATS figure image(s) {}: no matching local file exists.",
                     joined));
  }
  return std::nullopt;
}

}  // namespace

void jats_add_figure(JatsBuildState& s, NodeIndex parent, Node figure,
                     const std::optional<std::filesystem::path>& base) {
  const XmlDocument& x = s.xml;
  std::string label, caption;
  if (auto l = first_child_tagged(x, figure, Tag::label)) label = base::trim_unicode_space(jats_node_text(x, *l));
  if (auto cap = first_child_tagged(x, figure, Tag::caption)) caption = jats_caption_text(x, *cap);
  std::string text = label;
  if (!label.empty() && !caption.empty()) text.push_back(' ');
  text += caption;
  std::optional<PictureImage> image;
  // Without a base path no files are looked up, but the picture is still added, so the caption
  // keeps its place.
  if (base) image = find_figure_image(x, figure, *base);
  item::Picture pic;
  // Not moved here, because the flat picture below still needs the image.
  pic.image = image;
  NodeIndex p = add_tree_node(s.tree, parent, ContentLayer::Body, std::move(pic));
  // The caption is read with its figure: it stands under the picture that names it.
  if (!text.empty()) {
    NodeIndex cap = jats_add_text(s, p, "caption", text);
    // Looked up by index after the caption is added, as growing the node storage may invalidate
    // earlier references.
    std::get<item::Picture>(s.tree.nodes[p].item).captions.push_back(cap);
  }
  node::Picture flat;
  if (!text.empty()) flat.caption = escape_markdown_text(text);
  flat.image = std::move(image);
  push_node(s.doc, std::move(flat));
}

}  // namespace vellith::jats

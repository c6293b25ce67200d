// The walk over a Word body: paragraphs with their roles, runs, links and revisions, lists
// nested by level and indent, tables with spans and merges, pictures and text boxes, then the
// headers and footers, comments and notes. It fills the item tree and, for the top-level blocks,
// the flat node list the Markdown export reads.
#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "base/unicode_space.h"
#include "base/utf8.h"
#include "vellith/backend/charts/chart_table.h"
#include "vellith/backend/charts/drawing_anchors.h"
#include "vellith/backend/charts/workbook_chart.h"
#include "vellith/backend/code_language.h"
#include "vellith/backend/docx/anchors.h"
#include "vellith/backend/docx/blocks.h"
#include "vellith/backend/docx/model.h"
#include "vellith/backend/docx/paragraph_facts.h"
#include "vellith/backend/docx/patterns.h"
#include "vellith/backend/docx/routines.h"
#include "vellith/backend/escapes.h"
#include "vellith/backend/href.h"
#include "vellith/backend/ooxml/markup_compat.h"
#include "vellith/backend/size_guards.h"
#include "vellith/backend/styled_text.h"
#include "vellith/backend/symbol_fonts.h"
#include "vellith/backend/table_grid.h"
#include "vellith/detail/utf8.h"
#include "vellith/env.h"

namespace vellith::docx {

namespace {

// Number of nesting slots in Walk::levels. Slot 0 is left empty by the whole walk, so a current
// level of 0 yields no parent and the new item becomes a root; usable parents sit in slots 1 to
// 63.
constexpr size_t kSlots = 64;
// Both a table and a rich cell add one to the shared depth counter. Counted from 0, tables nested
// through rich cells start at depths 0, 2, 4 and so on, so 32 of them fit before walk_block
// refuses the next.
constexpr uint32_t kMaxTableDepth = 64;

// One stretch of inline content. RunCollector makes one per source run, link, formula or content
// control; inline_runs then merges neighbours, so the two stages give different counts for the
// same paragraph.
struct Run {
  std::string text;
  TextFormatting format;
  std::optional<std::string> link;
  std::optional<Revision> revision;
  bool formula = false;  // text is the LaTeX of one formula
};

// Tells whether anything differs from plain text. add_text and the list item code use it to leave
// the formatting field unset for plain runs instead of storing a record of falses.
bool any_format(const TextFormatting& f) {
  return f.bold || f.italic || f.underline || f.strikethrough || f.script != ScriptPosition::Baseline;
}

// A footnote or endnote reference seen in the body. The offset counts code points in the item's
// text, not bytes. The text of the note is not known yet, so walk_document resolves these entries
// after the note parts have been read.
struct NoteRef {
  std::string id, kind;
  NodeIndex node = 0;
  uint64_t offset = 0;
};

// State of an outer list, saved when a list of another id starts deeper inside it. prev_level and
// prev_id are the outer list's last item, level is the slot of the outer list, num_level the
// numbering level the inner list began with, and indent the outer indent: an item at or left of it
// ends the inner list.
struct ListFrame {
  std::optional<int64_t> prev_level;
  std::optional<std::string> prev_id;
  uint64_t level = 0;
  int64_t num_level = 0;
  int64_t indent = 0;
};

// The list group that may still be continued. A later item joins it only when both its list id and
// the parent it would hang under are the same; see open_list_group.
struct OpenList {
  std::optional<NodeIndex> parent;
  std::string id;
  NodeIndex group = 0;
};

// Numbering of a paragraph already walked. An empty id means that the paragraph was no list item,
// which makes nest_list_item start a new list.
struct History {
  std::optional<int64_t> level;
  std::optional<std::string> id;
};

using XmlKey = std::pair<uint64_t, uint32_t>;

// All state of one walk. `d` and `c` must be set before any helper runs, and with_parsed_part
// swaps both while another part is walked. Items are referred to by index into the tree, not by
// pointer, because the node vector grows during the walk.
struct Walk {
  const OoxmlPackage& package;
  const XmlDocument* d = nullptr;
  DocxReadingContext* c = nullptr;
  ItemTree tree;
  ContentLayer layer = ContentLayer::Body;
  // Set only while a hidden paragraph is being walked. It holds the layer to go back to, and
  // list_layer reads it so that a list group opened by a hidden item keeps the visible layer.
  std::optional<ContentLayer> layer_before_hidden;
  // The open parents by depth. Lists, headings and text boxes all take slots here, so code that
  // looks for a list must ask holds_list about the slot and not just whether it is filled.
  std::array<std::optional<NodeIndex>, kSlots> levels{};
  uint64_t list_level = 0;
  // Lists
  std::optional<uint64_t> new_list_level;
  // Numbering level of the item that opened the current list. Depth is counted from it: with
  // new_list_level 1 and a base of 2, an item of level 3 lands at 1 + (3 - 2) = 2.
  int64_t base_list_level = 0;
  int64_t previous_indent = 0;
  std::optional<OpenList> open_list;
  std::vector<ListFrame> list_contexts;
  // One entry is pushed per finished paragraph, and it starts with an empty entry so that back()
  // is valid before the first paragraph.
  std::vector<History> list_history{History{}};
  std::optional<std::string> last_list_id;
  ListCounters counters;
  // List ids whose counters were already set back to zero. An id is restarted once, at its first
  // list; a numbered heading also enters its id here so that a later list of that id goes on
  // counting from the heading.
  std::set<std::string> seen_list_ids;
  std::map<uint8_t, int64_t> heading_counters;
  CounterMap marker_state;
  // Code
  uint64_t blank_code_lines = 0;
  // Stops the next code paragraph from joining the code item before it. Tables, and headers and
  // footers, set it, so that code on their two sides stays apart.
  bool code_merge_blocked = false;
  // Bookkeeping across parts
  uint64_t xml_document = 0;
  // Keys pair the part number with the node index, because node indexes start again from 0 in each
  // part. A text box entered once is not entered a second time.
  std::set<XmlKey> visited;
  std::map<XmlKey, std::vector<NodeIndex>> paragraph_items;
  // Comment ids by paragraph, one entry per paragraph. It is a vector, so comments collect their
  // anchors in the order in which the paragraphs were registered.
  std::vector<std::tuple<uint64_t, uint32_t, std::vector<std::string>>> comment_ranges;
  std::vector<NoteRef> note_refs;
  // Blank items found between two halves of one list. They are detached at the end of
  // walk_document, because indexes kept in other tables must stay usable until then.
  std::vector<NodeIndex> removed;
  uint64_t tables_seen = 0;
  TableCellBudget budget = table_cell_budget();
  // The flat list gets top-level blocks only; inside rich cells and text boxes it is off.
  std::vector<DocNode>* flat = nullptr;
  // A counter and not a flag, since a text box can stand inside a rich cell and the other way
  // round; the flat list comes back on only when the outermost of them has ended.
  int flat_off = 0;
  int list_depth_flat = 0;
  // Set by the flat renderer, whose previous block is not in this walk's tree.
  std::optional<bool> previous_code;
  // The flat renderer keeps what it draws for the walk that follows; any other walk takes it.
  bool keep_drawn = false;
};

// The deepest slot before the first gap. With slots 1 and 2 filled and 3 empty the answer is 2;
// with slot 1 empty it is 0, whatever stands higher up.
size_t current_level(const Walk& w) {
  for (size_t k = 1; k < kSlots; ++k)
    if (!w.levels[k]) return k - 1;
  return 0;
}

std::optional<NodeIndex> current_parent(const Walk& w) { return w.levels[current_level(w)]; }

// Empties the slots deeper than k and keeps k itself, so the item in slot k is the current parent
// again.
void clear_above(Walk& w, size_t k) {
  for (size_t j = k + 1; j < kSlots; ++j) w.levels[j].reset();
}

NodeIndex add(Walk& w, std::optional<NodeIndex> parent, ContentLayer layer, NodeItem item) {
  return add_tree_node(w.tree, parent, layer, std::move(item));
}

// The item goes to the walk's current layer. Formatting with nothing set is dropped here, so
// callers can pass a run's format unchecked.
NodeIndex add_text(Walk& w, std::optional<NodeIndex> parent, std::string label, std::string text,
                   std::optional<TextFormatting> format = std::nullopt,
                   std::optional<std::string> link = std::nullopt) {
  item::Text t;
  t.label = std::move(label);
  t.text = std::move(text);
  if (format && any_format(*format)) t.formatting = format;
  t.hyperlink = std::move(link);
  return add(w, parent, w.layer, std::move(t));
}

NodeIndex add_group(Walk& w, std::optional<NodeIndex> parent, ContentLayer layer, std::string label, std::string name) {
  return add(w, parent, layer, item::Group{std::move(label), std::move(name)});
}

// Gives null for an index out of range, for no index, and for an item that is no group, so callers
// can test a slot in one step.
const item::Group* group_of(const Walk& w, std::optional<NodeIndex> n) {
  if (!n || *n >= w.tree.nodes.size()) return nullptr;
  return std::get_if<item::Group>(&w.tree.nodes[*n].item);
}

const item::Text* text_of(const Walk& w, NodeIndex n) {
  if (n >= w.tree.nodes.size()) return nullptr;
  return std::get_if<item::Text>(&w.tree.nodes[n].item);
}

bool flat_on(const Walk& w) { return w.flat && w.flat_off == 0; }

// The single door to the flat list; it adapts the node to the current layer. A furniture paragraph
// becomes header text, and walk_headers_footers corrects the label of footers afterwards. Other
// furniture nodes go in unchanged. Notes and hidden nodes are wrapped, so a reader can tell them
// from body blocks.
void flat_push(Walk& w, DocNode n) {
  if (!flat_on(w)) return;
  if (w.layer == ContentLayer::Furniture) {
    if (auto* p = n.get<node::Paragraph>()) {
      w.flat->push_back(node::FurnitureText{"page_header", p->text});
      return;
    }
  }
  if (w.layer == ContentLayer::Notes) {
    node::NotesNode nn;
    nn.inner = std::move(n);
    nn.mode = 1;
    w.flat->push_back(std::move(nn));
    return;
  }
  // Hidden text stays in the list for readers of the tree's invisible layer, written nowhere.
  if (w.layer == ContentLayer::Invisible) {
    w.flat->push_back(node::Hidden{Box<DocNode>(std::move(n))});
    return;
  }
  w.flat->push_back(std::move(n));
}

// ----- Style facts by id

const std::string& style_name(const Walk& w, const std::string& id) {
  // The functions here return references, so a missing style needs an object that outlives the
  // call. An unknown id and a style without a name both give the empty string.
  static const std::string none;
  auto it = w.c->style_names->find(id);
  return it == w.c->style_names->end() ? none : it->second;
}

const std::string& style_parent(const Walk& w, const std::string& id) {
  static const std::string none;
  auto it = w.c->style_parents->find(id);
  return it == w.c->style_parents->end() ? none : it->second;
}

// A style of the chain that records bold (on or off) decides; none when none records it.
std::optional<bool> chain_bold_setting(const Walk& w, const std::string& id) {
  // The chain is searched from the style itself towards its ancestors and the first record found
  // wins, so a style that switches bold off hides a bold parent.
  for (const auto& s : style_chain(*w.c, id))
    if (auto b = w.c->style_bold->find(s); b != w.c->style_bold->end()) return b->second;
  return std::nullopt;
}

// ----- Runs

std::string symbol_char(const Walk& w, uint32_t sym) { return symbol_character(*w.d, sym); }

std::string run_element_text(const Walk& w, uint32_t t) { return docx::run_element_text(*w.d, t); }

// Formatting from the run's own properties. Order matters for bold: the character style is applied
// first, then a direct "b" overrides it, so a bold style with a "b" switched off gives a run that
// is not bold. Italic, underline, strike and script come from direct properties alone.
TextFormatting run_format(const Walk& w, uint32_t r) {
  TextFormatting f;
  const XmlDocument& d = *w.d;
  auto rpr = first_child(d, r, "rPr");
  if (rpr) {
    if (auto rs = first_child(d, *rpr, "rStyle"))
      if (const auto* v = attr_value(d, *rs, "val"))
        if (auto b = chain_bold_setting(w, *v)) f.bold = *b;
    if (auto b = first_child(d, *rpr, "b")) f.bold = on_off_value(d, *b);
    if (auto i = first_child(d, *rpr, "i")) f.italic = on_off_value(d, *i);
    if (auto u = first_child(d, *rpr, "u")) {
      const detail::XmlAttrValue* v = attr_value(d, *u, "val");
      // An underline element with no "val" counts as underlined; just the value "none" turns it
      // off.
      f.underline = !(v && *v == "none");
    }
    if (auto s = first_child(d, *rpr, "strike")) f.strikethrough = on_off_value(d, *s);
    // The double strike can only add: when it is absent or off, the result of the single strike
    // stands.
    if (auto s = first_child(d, *rpr, "dstrike"); s && on_off_value(d, *s)) f.strikethrough = true;
    if (auto va = first_child(d, *rpr, "vertAlign"))
      if (const auto* v = attr_value(d, *va, "val")) {
        if (*v == "superscript") f.script = ScriptPosition::Super;
        if (*v == "subscript") f.script = ScriptPosition::Sub;
      }
  }
  return f;
}

// A relationship target (with the anchor after "#" when there is one), else the anchor of a
// known bookmark; a link to nowhere gives none, with a line on standard error when debugging.
std::optional<std::string> hyperlink_target(const XmlDocument& d, uint32_t link, const DocxReadingContext& c) {
  const detail::XmlAttrValue* anchor = attr_value(d, link, "anchor");
  // An empty anchor is treated as missing, otherwise a relationship target would get a bare "#"
  // appended.
  if (anchor && anchor->empty()) anchor = nullptr;
  if (const auto* id = attr_value(d, link, "id")) {
    if (auto it = c.relationship_targets->find(*id); it != c.relationship_targets->end())
      return normalize_href(anchor ? it->second + "#" + std::string(*anchor) : it->second);
    // A missing relationship is not the end: control goes on to the anchor, which can still name a
    // bookmark in the document.
    if (debug_enabled()) fmt::print(stderr, "docx: hyperlink relationship {} is missing\n", *id);
  }
  if (!anchor) return std::nullopt;
  if (auto it = c.bookmark_anchors->find(*anchor); it != c.bookmark_anchors->end()) return "#" + it->second;
  if (debug_enabled()) fmt::print(stderr, "docx: hyperlink anchor {} names no bookmark\n", *anchor);
  return std::nullopt;
}

// Collects the inline content of one paragraph in document order. The item tree sets
// tree_bold_rules and paragraph_bold through collect_tree_runs, the flat renderer sets
// inherited_bold, and the bookmark code sets neither. These switches must be set before walk() is
// called, since formats are computed while collecting.
struct RunCollector {
  Walk& w;
  uint32_t paragraph;
  std::vector<Run> runs;
  std::vector<std::pair<std::string, std::string>> note_marks;                // (kind, id) at the end of runs so far
  std::vector<std::pair<size_t, std::pair<std::string, std::string>>> notes;  // byte offset, (kind, id)
  // Total text length of the runs kept so far, formulas included. Note offsets are measured
  // against it, so code that drops runs must subtract their sizes as hyperlink() does.
  size_t bytes = 0;
  // Bold of the paragraph mark or style, for runs that say nothing of bold themselves.
  bool inherited_bold = false;
  // The item tree's rule: a run is bold by its own properties, by any "b" inside it that is
  // not off, or by the paragraph mark or style, whatever the run's own properties say.
  bool tree_bold_rules = false;
  // Bold of the paragraph mark or style under the tree's rule. It is read only when
  // tree_bold_rules is set.
  bool paragraph_bold = false;

  uint8_t mode() const { return w.c->revision_mode(); }

  // Tells a run that switches bold off from one that is silent about it. A "b" with any value or a
  // character style whose chain records bold counts as speaking, and then inherited_bold must not
  // be applied.
  bool says_bold(uint32_t r) const {
    const XmlDocument& d = *w.d;
    auto rpr = first_child(d, r, "rPr");
    if (!rpr) return false;
    if (first_child(d, *rpr, "b")) return true;
    if (auto rs = first_child(d, *rpr, "rStyle"))
      if (const auto* v = attr_value(d, *rs, "val"))
        if (chain_bold_setting(w, *v)) return true;
    return false;
  }

  // The formatting of the first run met inside a link, empty or not.
  std::optional<TextFormatting> first_link_format;
  // True while a link's content is being walked; run() then remembers the format of the first run
  // it meets.
  bool in_link = false;

  // Runs are appended through here while collecting, so that `bytes` stays in step with the texts.
  // hyperlink() puts runs back directly because their bytes were already counted.
  void push(Run r) {
    bytes += r.text.size();
    runs.push_back(std::move(r));
  }

  // The two bold rules differ on a run with bold switched off: under inherited_bold it stays
  // plain, under tree_bold_rules it still turns bold when the paragraph is bold. Both only add
  // bold and leave the other formats as run_format gave them.
  TextFormatting format_of(uint32_t r) const {
    const XmlDocument& d = *w.d;
    TextFormatting f = run_format(w, r);
    if (inherited_bold && !f.bold && !says_bold(r)) f.bold = true;
    if (tree_bold_rules && !f.bold) {
      // Looks at each descendant, not just the run's properties, so a "b" nested deeper in the run
      // counts as well.
      for (uint32_t b = r + 1; b < d.nodes[r].subtree_end && !f.bold; ++b)
        f.bold = is_element(d, b, "b") && on_off_value(d, b);
      f.bold = f.bold || paragraph_bold;
    }
    return f;
  }

  void run(uint32_t r, const std::optional<std::string>& link, const std::optional<Revision>& rev) {
    const XmlDocument& d = *w.d;
    TextFormatting f = format_of(r);
    // Done before the text is known, so an empty first run still sets the format of the link.
    if (in_link && !first_link_format) first_link_format = f;
    std::string text;
    // Moving on to subtree_end visits the run's children and not their descendants; element_text
    // deals with what is below each child.
    for (uint32_t k = r + 1; k < d.nodes[r].subtree_end; k = d.nodes[k].subtree_end) {
      const XmlNode& n = d.nodes[k];
      if (n.kind != XmlNodeKind::element) continue;
      const std::string& l = n.local;
      if (l == "footnoteReference" || l == "endnoteReference") {
        // The offset is the length of the runs before plus the text of this run so far, so a mark
        // in the middle of a run keeps its exact place. A reference without an id is passed over.
        if (const auto* id = attr_value(d, k, "id"))
          notes.emplace_back(bytes + text.size(),
                             std::make_pair(std::string(l == "footnoteReference" ? "footnote" : "endnote"), *id));
      } else {
        text += element_text(d, k);
      }
    }
    // A run that holds just a note reference ends here: it adds no text run, but its note was
    // already recorded.
    if (text.empty()) return;
    push(Run{std::move(text), f, link, rev, false});
  }

  // Descends through wrappers and hands the link target and the revision down to what it finds.
  // Elements not named in the chain below are skipped with their content, so text inside an
  // unlisted wrapper does not reach the runs.
  void walk(uint32_t node, const std::optional<std::string>& link, const std::optional<Revision>& rev) {
    const XmlDocument& d = *w.d;
    for (uint32_t k = node + 1; k < d.nodes[node].subtree_end; k = d.nodes[k].subtree_end) {
      const XmlNode& n = d.nodes[k];
      if (n.kind != XmlNodeKind::element) continue;
      const std::string& l = n.local;
      // Math elements reuse local names such as "r", so the namespace is tested first; a math "r"
      // must not be read as a text run.
      bool math = n.ns.find("math") != std::string::npos;
      if (math && l == "oMath") {
        std::string latex = omml_math_to_latex(d, k);
        if (!latex.empty()) push(Run{std::move(latex), {}, link, rev, true});
      } else if (math && l == "oMathPara") {
        // Each formula of a math paragraph is a run of its own.
        for (uint32_t m : collect_math_elements(d, k)) {
          std::string latex = omml_math_to_latex(d, m);
          if (!latex.empty()) push(Run{std::move(latex), {}, link, rev, true});
        }
      } else if (math) {
        continue;
      } else if (l == "r") {
        run(k, link, rev);
      } else if (l == "hyperlink") {
        hyperlink(k, rev);
      } else if (l == "ins" || l == "moveTo" || l == "del" || l == "moveFrom") {
        // Moves count as an insertion at the target and a deletion at the source. Mode 0 leaves
        // out deletions, mode 1 leaves out insertions, and mode 2 keeps both and marks what is
        // inside with a Revision.
        bool insertion = l == "ins" || l == "moveTo";
        uint8_t m = mode();
        if (insertion && m == 1) continue;
        if (!insertion && m == 0) continue;
        // In mode 2 the innermost revision replaces the one around it; in the other modes the
        // outer value is passed on unchanged.
        std::optional<Revision> r = rev;
        if (m == 2) {
          Revision x;
          if (const auto* a = attr_value(d, k, "author")) x.author = *a;
          if (const auto* a = attr_value(d, k, "date")) x.date = *a;
          // Kind 0 is inserted and kind 1 deleted text; ParagraphFacts::runs relies on this to
          // strike deleted text through.
          x.kind = insertion ? 0 : 1;
          r = x;
        }
        walk(k, link, r);
      } else if (l == "smartTag" || l == "customXml" || l == "fldSimple" || l == "bdo" || l == "dir") {
        walk(k, link, rev);
      } else if (l == "sdt") {
        // The tree takes a content control as a single run, while the flat path walks its content
        // and keeps the runs, links and formulas apart.
        if (tree_bold_rules)
          content_control(k, link, rev);
        else if (auto c = first_child(d, k, "sdtContent"))
          walk(*c, link, rev);
      }
    }
  }

  // A link is one run: the texts of its runs joined, with the formatting of its first run and
  // the link's target; a formula inside it stays a run of its own. The flat path takes the
  // first run that has text and drops a link of nothing but white space.
  void hyperlink(uint32_t k, const std::optional<Revision>& rev) {
    std::optional<std::string> target = hyperlink_target(*w.d, k, *w.c);
    // Everything pushed from this index on belongs to the link. The saved link state below is put
    // back afterwards, so a link inside a link does not disturb the first format of the outer one.
    size_t start = runs.size();
    bool outer = in_link;
    std::optional<TextFormatting> outer_first = first_link_format;
    in_link = true;
    first_link_format.reset();
    walk(k, target, rev);
    // In the flat path this stays empty, and the loop below takes the format of the first
    // collected run instead.
    std::optional<TextFormatting> first = tree_bold_rules ? first_link_format : std::nullopt;
    in_link = outer;
    first_link_format = outer_first;
    // The link's runs are moved out and the list cut back to its old length, so they can be joined
    // and pushed again in order.
    std::vector<Run> inner(std::make_move_iterator(runs.begin() + static_cast<long>(start)),
                           std::make_move_iterator(runs.end()));
    runs.resize(start);
    bool visible = tree_bold_rules ||
                   std::any_of(inner.begin(), inner.end(), [](const Run& r) { return r.formula || !is_blank(r.text); });
    if (!visible) {
      // The dropped blanks leave the byte count too, otherwise each note after this link would be
      // placed too far to the right.
      for (const auto& r : inner) bytes -= r.text.size();
      return;
    }
    std::optional<Run> text;
    for (auto& r : inner) {
      if (r.formula) {
        // Text gathered so far is pushed before the formula, which keeps the order of the link.
        // Link text "a", a formula and "b" give three runs: "a", the formula, "b".
        if (text) runs.push_back(std::move(*text));
        text.reset();
        runs.push_back(std::move(r));
        continue;
      }
      if (!text) {
        text = Run{{}, first ? *first : r.format, target, rev, false};
        // Remembered for text that follows a formula: it starts a new run but keeps the format of
        // the link's first text.
        first = text->format;
      }
      text->text += r.text;
    }
    if (text) runs.push_back(std::move(*text));
  }

  // A content control of the item tree is one run: the texts of the "t" elements of its
  // content, with the formatting of the first run there; an empty one adds nothing.
  void content_control(uint32_t k, const std::optional<std::string>& link, const std::optional<Revision>& rev) {
    const XmlDocument& d = *w.d;
    std::string text;
    tagged_text_runs(d, k, text);
    if (text.empty()) return;
    std::optional<TextFormatting> f;
    for (uint32_t i = k + 1; i < d.nodes[k].subtree_end && !f; ++i) {
      if (!is_element(d, i, "r") || d.nodes[i].ns.find("math") != std::string::npos) continue;
      // Climbs from the run to the control. The run counts only when a content element lies on the
      // way, so runs in the control's properties do not supply the format.
      for (int64_t e = d.nodes[i].parent; e >= 0 && static_cast<uint32_t>(e) != k;
           e = d.nodes[static_cast<size_t>(e)].parent)
        if (is_element(d, static_cast<uint32_t>(e), "sdtContent")) {
          f = format_of(i);
          break;
        }
    }
    push(Run{std::move(text), f.value_or(TextFormatting{}), link, rev, false});
  }
};

// Compares formatting and revision and leaves links out, because inline_runs does not offer linked
// runs for merging. Two revised runs match when kind, author and date all agree; a revised and an
// unrevised run do not.
bool same_look(const Run& a, const Run& b) {
  const auto& x = a.format;
  const auto& y = b.format;
  bool same_revision = a.revision && b.revision
                           ? a.revision->kind == b.revision->kind && a.revision->author == b.revision->author &&
                                 a.revision->date == b.revision->date
                           : !a.revision && !b.revision;
  return x.bold == y.bold && x.italic == y.italic && x.underline == y.underline && x.strikethrough == y.strikethrough &&
         x.script == y.script && same_revision;
}

// The white space at the two ends of a run list goes; runs left empty are dropped. A formula
// counts as content.
std::vector<Run> trim_tree_runs(std::vector<Run> runs) {
  auto content = [](const Run& r) { return r.formula || !is_blank(r.text); };
  auto first = std::find_if(runs.begin(), runs.end(), content);
  // A list of nothing but white space becomes an empty list, which callers read as an empty
  // paragraph.
  if (first == runs.end()) return {};
  // base() of a reverse iterator points one past the element found, so stepping back one gives the
  // last run with content. It can be the same run as `first`; both trims then work on it in turn.
  auto last = std::find_if(runs.rbegin(), runs.rend(), content).base() - 1;
  if (!first->formula) first->text = std::string(base::trim_unicode_space_start(first->text));
  if (!last->formula) last->text = std::string(base::trim_unicode_space_end(last->text));
  std::vector<Run> out;
  // Blank runs before the first and after the last content are left out by these bounds, while
  // those in between keep their white space.
  for (auto it = first; it <= last; ++it)
    if (!it->text.empty()) out.push_back(std::move(*it));
  return out;
}

// Neighbouring runs that look alike are merged, and a run of white space joins the run before
// it; a link (one run already) and a formula stand alone; the whole is trimmed.
std::vector<Run> inline_runs(std::vector<Run> raw) {
  std::vector<Run> out;
  // The plain run still open for merging. It keeps the format it started with, whatever joins it
  // later.
  std::optional<Run> pending;
  auto close = [&] {
    if (pending && !pending->text.empty()) out.push_back(std::move(*pending));
    pending.reset();
  };
  for (auto& r : raw) {
    if (r.text.empty()) continue;
    // A link or a formula closes the open run and goes out alone. This also keeps two neighbouring
    // links to different targets apart.
    bool plain = !r.link && !r.formula;
    // White space joins whatever its own look. Bold "a", a plain space and bold "b" become one
    // bold run "a b", where comparing looks alone would give three runs.
    if (plain && pending && (is_blank(r.text) || same_look(*pending, r))) {
      pending->text += r.text;
      continue;
    }
    close();
    if (plain)
      pending = std::move(r);
    else
      out.push_back(std::move(r));
  }
  close();
  return trim_tree_runs(std::move(out));
}

// The tree marks formulas with "<eq>" tags and the flat list with dollar signs. With no formula
// among the runs both forms are the same plain text.
std::string joined_text(const std::vector<Run>& runs, bool dollars) {
  std::string s;
  for (const auto& r : runs) s += r.formula ? (dollars ? "$" + r.text + "$" : "<eq>" + r.text + "</eq>") : r.text;
  return s;
}

// ----- Style facts

std::string paragraph_style(const Walk& w, uint32_t p) {
  const XmlDocument& d = *w.d;
  auto ppr = first_child(d, p, "pPr");
  if (!ppr) return {};
  auto ps = first_child(d, *ppr, "pStyle");
  if (!ps) return {};
  const detail::XmlAttrValue* v = attr_value(d, *ps, "val");
  if (!v) return {};
  // A paragraph that names a style listed as no paragraph style is treated as having none, so that
  // style's properties do not leak into it.
  if (w.c->non_paragraph_styles->count(*v)) return {};
  return *v;
}

// Outline levels are counted from 1 here while the paragraph stores them from 0: a stored 0 gives
// 1 and a stored 9 gives 10, the body text value heading_of tests for. A value that cannot be read
// or lies outside 0 to 255 falls through to the styles, whose levels are returned as recorded.
std::optional<int64_t> outline_level(const Walk& w, uint32_t p, std::string_view style) {
  const XmlDocument& d = *w.d;
  if (auto ppr = first_child(d, p, "pPr"))
    if (auto o = first_child(d, *ppr, "outlineLvl"))
      if (const auto* v = attr_value(d, *o, "val"))
        if (auto x = parse_decimal(*v); x && *x >= 0 && *x <= 255) return std::min<int64_t>(*x + 1, 255);
  for (const auto& s : style_chain(*w.c, style))
    if (auto o = w.c->style_outline_levels->find(s); o != w.c->style_outline_levels->end()) return o->second;
  return std::nullopt;
}

// The paragraph mark's bold (its first "b" not off), else the first style of the chain recorded
// as bold; a run of the item tree is bold when this is.
bool paragraph_mark_or_style_bold(const Walk& w, uint32_t p) {
  const XmlDocument& d = *w.d;
  if (auto ppr = first_child(d, p, "pPr"))
    if (auto rpr = first_child(d, *ppr, "rPr"))
      if (auto b = first_child(d, *rpr, "b"); b && on_off_value(d, *b)) return true;
  std::string style = paragraph_style(w, p);
  if (style.empty()) return false;
  return style_chain_bold(*w.c, style);
}

// Runs of a paragraph for the item tree.
void collect_tree_runs(RunCollector& rc) {
  // The switches come before walk(), because each run's format is fixed at the moment the run is
  // collected.
  rc.tree_bold_rules = true;
  rc.paragraph_bold = paragraph_mark_or_style_bold(rc.w, rc.paragraph);
  rc.walk(rc.paragraph, std::nullopt, std::nullopt);
}

// Code styles by id or by name, through the style and its parents.
bool preformatted_style(const Walk& w, std::string_view style) {
  static constexpr std::string_view kIds[] = {"code",        "verbatim",     "codeblock",        "sourcecode",
                                              "codelisting", "preformatted", "htmlpreformatted", "preformattedtext"};
  static constexpr std::string_view kNames[] = {
      "code",         "verbatim",          "code block",        "source code",
      "code listing", "html preformatted", "preformatted text", "preformatted"};
  if (style.empty()) return false;
  std::vector<std::string> ids{std::string(style)};
  // At most ten styles are followed, and a parent already in the list ends the chain, so styles
  // that name each other as parent cannot loop.
  while (ids.size() < 10) {
    if (!style_defined(*w.c, ids.back())) break;
    const std::string& parent = style_parent(w, ids.back());
    if (parent.empty() || std::find(ids.begin(), ids.end(), parent) != ids.end()) break;
    ids.push_back(parent);
  }
  for (const auto& id : ids) {
    // Ids are compared even for a style that is not defined, names only for a defined one. Both
    // comparisons ignore the case of ASCII letters and need the whole string to match.
    std::string lid = detail::ascii_lower(id);
    for (auto k : kIds)
      if (lid == k) return true;
    if (style_defined(*w.c, id)) {
      std::string lname = detail::ascii_lower(style_name(w, id));
      for (auto k : kNames)
        if (lname == k) return true;
    }
  }
  return false;
}

// The plain text of a paragraph's inline content, formulas as "$LaTeX$".
void append_inline_text(const Walk& w, uint32_t node, std::string& out) {
  const XmlDocument& d = *w.d;
  const XmlNode& n = d.nodes[node];
  if (n.kind != XmlNodeKind::element) return;
  // Deletions and move sources are not among the names handled below, so their text is left out;
  // insertions are read whatever the revision mode. A content control gives just its "t" texts,
  // without tabs or breaks.
  const std::string& l = n.local;
  if (l == "r") {
    for (uint32_t k = node + 1; k < n.subtree_end; k = d.nodes[k].subtree_end) {
      const XmlNode& c = d.nodes[k];
      if (c.kind != XmlNodeKind::element) continue;
      if (c.local == "t") {
        out += run_element_text(w, k);
      } else if (c.local == "tab" || c.local == "ptab") {
        out += '\t';
      } else if (c.local == "br" || c.local == "cr") {
        out += '\n';
      } else if (c.local == "noBreakHyphen") {
        out += '-';
      } else if (c.local == "sym") {
        out += symbol_char(w, k);
      }
    }
  } else if (l == "sdt") {
    for (uint32_t k = node + 1; k < n.subtree_end; ++k)
      if (is_element(d, k, "t"))
        for (uint32_t t = k + 1; t < d.nodes[k].subtree_end; ++t)
          if (d.nodes[t].kind == XmlNodeKind::text) out += d.nodes[t].text;
  } else if (l == "ins" || l == "moveTo" || l == "smartTag" || l == "customXml" || l == "fldSimple" ||
             l == "hyperlink") {
    // A link directly inside a link is passed over, so its text does not appear in the result.
    for (uint32_t k = node + 1; k < n.subtree_end; k = d.nodes[k].subtree_end)
      if (!(l == "hyperlink" && is_element(d, k, "hyperlink"))) append_inline_text(w, k, out);
  }
}

// Goes through the element's direct children. Math found there is converted here, and other
// content goes to append_inline_text, which handles no math of its own.
std::string element_text_with_math(const Walk& w, uint32_t element) {
  const XmlDocument& d = *w.d;
  std::string out;
  for (uint32_t k = element + 1; k < d.nodes[element].subtree_end; k = d.nodes[k].subtree_end) {
    if (is_element(d, k, "oMath")) {
      std::string latex = omml_math_to_latex(d, k);
      if (!latex.empty()) out += "$" + latex + "$";
    } else if (is_element(d, k, "oMathPara")) {
      // Each formula of a math paragraph stands between its own dollar signs.
      for (uint32_t m : collect_math_elements(d, k)) {
        std::string latex = omml_math_to_latex(d, m);
        if (!latex.empty()) out += "$" + latex + "$";
      }
    } else {
      append_inline_text(w, k, out);
    }
  }
  return out;
}

// At "(" after a letter or "_": an empty argument list, or an argument sign followed by ")"
// within 201 characters.
bool finds_call(std::string_view text) {
  std::vector<char32_t> cs;
  // Decoded to code points first, so that the limits below count characters and not bytes.
  base::utf8::for_each_code_point(text, [&](char32_t c, size_t, size_t) { cs.push_back(c); });
  // Signs that can open an argument: quotes, punctuation and digits. The ASCII digits are listed
  // directly; from U+00B2 on ICU is asked whether the character is numeric.
  auto arg_sign = [](char32_t c) {
    return c == '"' || c == '\'' || c == ')' || c == ',' || c == '.' || c == '=' || c == '_' ||
           (c >= '0' && c <= '9') ||
           (c >= 0xB2 && u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE);
  };
  for (size_t i = 1; i < cs.size(); ++i) {
    if (cs[i] != '(') continue;
    char32_t before = cs[i - 1];
    if (!((before >= 'a' && before <= 'z') || (before >= 'A' && before <= 'Z') || before == '_')) continue;
    size_t j = i + 1;
    while (j < cs.size() && base::is_unicode_space(cs[j])) ++j;
    // An empty argument list, with or without white space inside, counts at once.
    if (j < cs.size() && cs[j] == ')') return true;
    std::optional<size_t> sign;
    for (size_t k = i + 1; k < cs.size() && k <= i + 201; ++k)
      if (arg_sign(cs[k])) {
        sign = k;
        break;
      }
    // The first sign found being ")" means there was no argument sign. So "item(s)" is no call,
    // while "f(x, 1)" finds the comma and then the closing bracket and is one.
    if (!sign || cs[*sign] == ')') continue;
    for (size_t k = *sign + 1; k < cs.size() && k <= *sign + 201; ++k)
      if (cs[k] == ')') return true;
  }
  return false;
}

// A paragraph of source code although its style is no code style: the text looks like code and
// nine tenths of its characters are set in a monospaced font.
bool detect_code_paragraph(const Walk& w, uint32_t p, std::string_view style_id, bool previous_was_code) {
  static constexpr std::string_view kMono[] = {"menlo",           "monaco",          "courier",     "sf mono",
                                               "consolas",        "courier new",     "andale mono", "lucida console",
                                               "liberation mono", "dejavu sans mono"};
  const XmlDocument& d = *w.d;
  // A style whose name speaks of captions, figures, tables or labels rules code out before the
  // text is looked at.
  if (style_defined(*w.c, std::string(style_id))) {
    std::string name = detail::ascii_lower(style_name(w, std::string(style_id)));
    for (std::string_view x : {"caption", "figure", "table", "label"})
      if (name.find(x) != std::string::npos) return false;
  }
  std::string raw = element_text_with_math(w, p);
  std::string text = trim_ws(raw);
  if (text.empty()) return false;
  if (caption_label_pattern().find(text)) return false;
  // Signs of code, from the cheapest test to the dearest. The language guess runs only when the
  // characters, call and statement tests have all failed.
  bool sign = text.find_first_of("<=>{}") != std::string::npos;
  if (!sign && code_call_pattern().find(text)) sign = finds_call(text);
  if (!sign && code_statement_pattern().find(text)) sign = true;
  if (!sign && guess_code_language(text, std::nullopt)) sign = true;
  if (!sign) {
    // A line with no sign of code still counts when it is indented and follows code, as the inner
    // lines of a block do. The raw text is needed here because `text` has lost its leading white
    // space.
    bool indented = false;
    if (!raw.empty()) {
      size_t i = 0;
      auto c = detail::next_scalar(raw, i);
      indented = c && base::is_unicode_space(*c);
    }
    if (!(previous_was_code && indented)) return false;
  }
  // A paragraph with a list number of its own is not code. A numId of "0" takes a paragraph out of
  // its list, so it does not stand in the way.
  if (auto ppr = first_child(d, p, "pPr"))
    if (auto np = first_child(d, *ppr, "numPr"))
      if (auto id = first_descendant(d, *np, "numId"))
        if (const auto* v = attr_value(d, *id, "val"); v && *v != "0") return false;
  // The nearest font along at most ten styles, used for runs that name none. It is compared as
  // recorded, while a run's font is lower-cased first.
  std::string style_font;
  std::string id(style_id);
  for (int k = 0; k < 10 && !id.empty(); ++k) {
    if (!style_defined(*w.c, id)) break;
    if (auto f = w.c->style_fonts->find(id); f != w.c->style_fonts->end() && !f->second.empty()) {
      style_font = f->second;
      break;
    }
    id = style_parent(w, id);
  }
  // Shares are counted in characters and not in runs, so one long line in a proportional font
  // outweighs many short monospaced pieces. Blank runs count for neither side.
  uint64_t total = 0, mono = 0;
  for (uint32_t r = p + 1; r < d.nodes[p].subtree_end; ++r) {
    if (!is_element(d, r, "r")) continue;
    std::string run_text;
    for (uint32_t k = r + 1; k < d.nodes[r].subtree_end; ++k) {
      if (is_element(d, k, "t")) {
        for (uint32_t t = k + 1; t < d.nodes[k].subtree_end; ++t)
          if (d.nodes[t].kind == XmlNodeKind::text) run_text += d.nodes[t].text;
      } else if (is_element(d, k, "sym")) {
        run_text += symbol_char(w, k);
      } else if (is_element(d, k, "noBreakHyphen")) {
        run_text += '-';
      }
    }
    uint64_t n = base::utf8::count_code_points(trim_ws(run_text));
    if (n == 0) continue;
    std::string font = style_font;
    if (auto rf = first_descendant(d, r, "rFonts"))
      if (const auto* a = attr_value(d, *rf, "ascii")) font = detail::ascii_lower(*a);
    total += n;
    if (std::find(std::begin(kMono), std::end(kMono), font) != std::end(kMono)) mono += n;
  }
  // No text at all fails, which also keeps the division away from zero. With 20 characters, 19
  // monospaced ones pass (0.95) and 17 do not (0.85).
  if (total == 0 || static_cast<float>(mono) / static_cast<float>(total) < 0.9f) return false;
  // Climbs to the root: inside a table cell the font alone does not make a paragraph code, though
  // a code style still does, since heading_of tests that first.
  for (int64_t e = d.nodes[p].parent; e >= 0; e = d.nodes[static_cast<size_t>(e)].parent)
    if (is_element(d, static_cast<uint32_t>(e), "tc")) return false;
  return true;
}

// The role of a paragraph. The label is "Heading", "Title" or "Code", or else the style's id or
// name, which makes the paragraph a list item or plain text. An empty level means a heading whose
// depth is unknown.
struct Heading {
  std::string label;
  std::optional<int64_t> level;
};

// Splits "Heading 2" or "2 Heading" into its heading word and its digits.
std::optional<std::pair<std::string, std::string>> split_name(std::string_view name) {
  auto is_d = [](char ch) { return ch >= '0' && ch <= '9'; };
  if (name.empty()) return std::nullopt;
  // Trailing digits are tried first: "Heading 2" gives "Heading " and "2", and the caller trims
  // the space. If the rest holds another digit, as in "Heading 2 1", neither form fits and nothing
  // is returned.
  size_t k = name.size();
  while (k > 0 && is_d(name[k - 1])) --k;
  if (k > 0 && k < name.size()) {
    bool no_digit = std::none_of(name.begin(), name.begin() + static_cast<long>(k), is_d);
    if (no_digit) return std::make_pair(std::string(name.substr(0, k)), std::string(name.substr(k)));
  }
  size_t j = 0;
  while (j < name.size() && is_d(name[j])) ++j;
  if (j > 0 && j < name.size() && std::none_of(name.begin() + static_cast<long>(j), name.end(), is_d))
    return std::make_pair(std::string(name.substr(j)), std::string(name.substr(0, j)));
  return std::nullopt;
}

bool iequals(std::string_view a, std::string_view b) {
  // The casts matter: tolower is undefined for negative values, which plain char can have for
  // bytes above 127.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Title, Subtitle, Book Title...: by the id or name of the style or of its parent.
bool title_style(const Walk& w, const std::string& style_id) {
  auto has_title = [](std::string_view t) { return detail::ascii_lower(t).find("title") != std::string::npos; };
  if (has_title(style_id)) return true;
  if (!style_defined(*w.c, style_id)) return false;
  if (has_title(style_name(w, style_id))) return true;
  // The direct parent is the last style asked; ancestors further up do not make a title style.
  const std::string& parent = style_parent(w, style_id);
  if (parent.empty()) return false;
  if (has_title(parent)) return true;
  return style_defined(*w.c, parent) && has_title(style_name(w, parent));
}

// The last item under the current parent (or the last root) is a code item.
bool previous_was_code(const Walk& w) {
  // The flat renderer states the answer itself because its blocks are not in this tree; otherwise
  // the last sibling under the current parent decides.
  if (w.previous_code) return *w.previous_code;
  auto parent = current_parent(w);
  const std::vector<NodeIndex>& siblings = parent ? w.tree.nodes[*parent].children : w.tree.roots;
  return !siblings.empty() && std::holds_alternative<item::Code>(w.tree.nodes[siblings.back()].item);
}

// Finds the role in a fixed order: an explicit "Label:level" id, a heading name along the style
// chain, the title style, code, then the outline level. A heading style therefore wins over
// monospaced text, and code wins over a bare outline level.
Heading heading_of(const Walk& w, uint32_t p, const std::string& style_id, bool* code) {
  Heading h;
  *code = false;
  // "Label:level" names the role directly.
  if (size_t colon = style_id.find(':');
      colon != std::string::npos && style_id.find(':', colon + 1) == std::string::npos) {
    // Taken only with exactly one colon in the id: "Heading:3" gives the label "Heading" and level
    // 3. A part after the colon that is no number leaves the level empty.
    h.label = style_id.substr(0, colon);
    h.level = parse_decimal(style_id.substr(colon + 1));
    return h;
  }
  std::optional<std::string> kept;
  // Ids and names along the chain: own id, own name, parent id, parent name...; a style whose
  // outline level is that of body text ends the chain (after itself when it is the own style).
  std::vector<std::string> names;
  {
    std::vector<std::string> chain = style_chain(*w.c, style_id);
    // An undefined style has no chain; its id alone can then still name a heading.
    if (chain.empty()) {
      names.push_back(style_id);
      names.emplace_back();
    }
    for (size_t k = 0; k < chain.size(); ++k) {
      auto o = w.c->style_outline_levels->find(chain[k]);
      bool stops = o != w.c->style_outline_levels->end() && o->second == 10;
      // A parent at body text level ends the search before its names are added, so a style based
      // on such a parent does not become a heading through it. The style's own id and name are in
      // the list either way.
      if (k > 0 && stops) break;
      names.push_back(chain[k]);
      const std::string& name = style_name(w, chain[k]);
      if (k == 0 || !name.empty()) names.push_back(name);
      if (stops) break;
    }
  }
  for (const auto& n : names) {
    std::string lower = n;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (lower.find("heading") != std::string::npos) {
      kept = n;
      break;
    }
  }
  auto outline = outline_level(w, p, style_id);
  bool valid = outline && *outline >= 1 && *outline <= 9;
  if (kept) {
    // A valid outline level beats the digits in the name: a style called "Heading 2" with outline
    // level 3 is a heading of level 3.
    if (valid) return Heading{"Heading", outline};
    if (auto parts = split_name(*kept)) {
      // Digits first, word second (or the other way round): the word must be "heading".
      std::string word = trim_ws(parts->first), digits = parts->second;
      if (iequals(word, "heading")) {
        h.label = "Heading";
        h.level = parse_decimal(digits);
        // Headings count from 1, so a "Heading 0" is raised to level 1.
        if (h.level && *h.level <= 0) h.level = 1;
      }
      return h;
    }
    // No digits in the expected place, as in "TOC Heading": the full name becomes the label.
    // walk_paragraph looks for "Heading" inside the label, so this is still a heading, without a
    // level.
    h.label = *kept;
    return h;
  }
  std::string lower_name;
  if (style_defined(*w.c, style_id)) lower_name = style_name(w, style_id);
  std::transform(lower_name.begin(), lower_name.end(), lower_name.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (lower_name == "title" || style_id == "Title") return Heading{"Title", std::nullopt};
  if (preformatted_style(w, style_id) || detect_code_paragraph(w, p, style_id, previous_was_code(w))) {
    *code = true;
    return Heading{"Code", std::nullopt};
  }
  // An outline level alone makes a heading only when the context allows it and the style is no
  // kind of title, so subtitles with an outline level stay plain text.
  if (valid && w.c->outline_level_headings && !title_style(w, style_id)) return Heading{"Heading", outline};
  h.label = style_id;
  return h;
}

struct Numbering {
  std::optional<std::string> id;
  std::optional<int64_t> level;
};

// Finds list id and level. The paragraph's own numPr comes before the style chain, and the style
// is asked for the id when the numPr gives a level alone.
Numbering paragraph_numbering(const Walk& w, uint32_t p, const std::string& raw_style) {
  const XmlDocument& d = *w.d;
  Numbering n;
  auto ppr = first_child(d, p, "pPr");
  std::optional<uint32_t> np = ppr ? first_child(d, *ppr, "numPr") : std::nullopt;
  if (np) {
    if (auto id = first_descendant(d, *np, "numId"))
      if (const auto* v = attr_value(d, *id, "val"))
        if (auto x = parse_decimal(*v)) n.id = std::to_string(*x);
    if (auto l = first_descendant(d, *np, "ilvl"))
      if (const auto* v = attr_value(d, *l, "val")) n.level = parse_decimal(*v);
    // A numPr with only a level takes the list from the style.
    if (!n.id && !raw_style.empty())
      for (const auto& s : style_chain(*w.c, raw_style))
        if (auto sn = w.c->style_numbering->find(s); sn != w.c->style_numbering->end() && sn->second.num_id) {
          n.id = sn->second.num_id;
          break;
        }
  } else if (!raw_style.empty()) {
    for (const auto& s : style_chain(*w.c, raw_style))
      if (auto sn = w.c->style_numbering->find(s); sn != w.c->style_numbering->end() && sn->second.num_id) {
        n.id = sn->second.num_id;
        n.level = sn->second.ilvl.value_or(0);
        break;
      }
  }
  // Id "0" means no list. It is cleared only after the lookup, so a paragraph with numId 0
  // switches off the numbering of its style instead of falling back to it.
  if (n.id && *n.id == "0") n.id.reset();
  if (n.id && !n.level) n.level = 0;
  return n;
}

// The indent decides list nesting. It is looked up in the paragraph, then the numbering level,
// then the style, then the default style, and is 0 when none has one. A value that cannot be read
// counts as absent.
int64_t paragraph_indent(const Walk& w, uint32_t p, const Numbering& n, const std::string& style) {
  const XmlDocument& d = *w.d;
  if (auto ppr = first_child(d, p, "pPr"))
    if (auto ind = first_child(d, *ppr, "ind")) {
      const detail::XmlAttrValue* v = attr_value(d, *ind, "left");
      if (!v) v = attr_value(d, *ind, "start");
      if (v)
        if (auto x = parse_decimal(trim_ws(*v))) return *x;
    }
  if (n.id && n.level)
    if (auto l = w.c->numbering->level(*n.id, *n.level); l && l->indent) return *l->indent;
  // The style's own or inherited indent, else the default paragraph style's.
  if (auto x = style_indent(*w.c, style)) return *x;
  return style_indent(*w.c, "").value_or(0);
}

bool level_enumerated(const Walk& w, const std::string& id, int64_t level) {
  auto l = w.c->numbering->level(id, level);
  return l && l->enumerated;
}

// ----- Lists

bool holds_list(const Walk& w, size_t k) {
  if (k >= kSlots) return false;
  // Slots also hold headings, sections and text boxes, so the group's label is what marks a list.
  const item::Group* g = group_of(w, w.levels[k]);
  return g && g->label == "list";
}

// Where a nested list hangs when slot k is its outer level. If slot k holds a list, the inner list
// goes under that list's last item and not beside it; without such an item it goes under the
// slot's own node.
std::optional<NodeIndex> attach_point(const Walk& w, size_t k) {
  if (k >= kSlots) return std::nullopt;
  auto slot = w.levels[k];
  if (holds_list(w, k)) {
    const auto& ch = w.tree.nodes[*slot].children;
    if (!ch.empty())
      if (const item::Text* t = text_of(w, ch.back()); t && t->label == "list_item") return ch.back();
  }
  return slot;
}

ContentLayer list_layer(const Walk& w) { return w.layer_before_hidden.value_or(w.layer); }

void restart_numbering(Walk& w, const std::string& id) {
  // The first list with this id clears its counters at all levels. Later groups of the same id go
  // on counting, so a list interrupted by other content keeps its numbers.
  if (w.seen_list_ids.count(id)) return;
  for (auto& [key, v] : w.counters.values)
    if (key.first == id) v = 0;
  w.seen_list_ids.insert(id);
}

// Returns the group for the next item: the open one when id and parent agree and only blank items
// stand after it, else a new one. `created` receives new groups only, so a continued group is not
// reported twice.
NodeIndex open_list_group(Walk& w, const std::string& id, std::optional<NodeIndex> parent,
                          std::vector<NodeIndex>& created) {
  if (w.last_list_id && *w.last_list_id == id && w.open_list && w.open_list->id == id &&
      w.open_list->parent == parent) {
    const std::vector<NodeIndex>& kids = parent ? w.tree.nodes[*parent].children : w.tree.roots;
    std::vector<NodeIndex> blanks;
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) {
      const item::Text* t = text_of(w, *it);
      // Blank paragraphs between two items of a list do not break it. They are remembered, and put
      // up for removal only once the group is really found behind them.
      if (t && !t->label.empty() && is_blank(t->text)) {
        blanks.push_back(*it);
        continue;
      }
      if (*it == w.open_list->group) {
        for (NodeIndex b : blanks)
          if (std::find(w.removed.begin(), w.removed.end(), b) == w.removed.end()) w.removed.push_back(b);
        return w.open_list->group;
      }
      break;
    }
  }
  NodeIndex g = add_group(w, parent, list_layer(w), "list", "list");
  created.push_back(g);
  w.open_list = OpenList{parent, id, g};
  return g;
}

// Turns a level difference into an unsigned step. An item above the level its list began with
// counts as that first level instead of wrapping round to a huge number.
uint64_t pos(int64_t x) { return x > 0 ? static_cast<uint64_t>(x) : 0; }

// Finds or opens the list group for an item of list `id` at level `v`. The item belongs under slot
// level + 1 of the result, and the groups made on the way are returned with it. The history entry
// for this item is pushed later by walk_paragraph, so back() here is still the paragraph before.
std::pair<std::vector<NodeIndex>, uint64_t> nest_list_item(Walk& w, const std::string& id, int64_t v, int64_t indent) {
  std::vector<NodeIndex> created;
  size_t d = current_level(w);
  // Base slot and base level for counting depth: those of the innermost nested list, or of the
  // outermost list when no nested one is open.
  auto frame = [&]() -> std::pair<uint64_t, int64_t> {
    if (!w.list_contexts.empty()) return {w.list_contexts.back().level, w.list_contexts.back().num_level};
    return {w.new_list_level.value_or(0), w.base_list_level};
  };
  // Opens the list in slot L + 1 under whatever slot L offers. The counters are restarted first,
  // so that the marker of the first item starts from zero.
  auto open_at = [&](uint64_t L) -> uint64_t {
    restart_numbering(w, id);
    std::optional<NodeIndex> parent = L < kSlots ? attach_point(w, L) : std::nullopt;
    NodeIndex g = open_list_group(w, id, parent, created);
    if (L + 1 < kSlots) w.levels[L + 1] = g;
    w.last_list_id = id;
    return L;
  };
  // Starts an outermost list. Under a heading in slot 1, L is 1, the group goes to slot 2, and an
  // item one level deeper is later counted from there.
  auto new_list = [&](uint64_t L) {
    w.new_list_level = L;
    w.base_list_level = v;
    w.list_contexts.clear();
    return open_at(L);
  };
  // A list of another id, or the same list after its slot was lost: its place is worked out from
  // the current frame, and deeper slots are emptied so that old sublists do not receive the item.
  auto different = [&]() {
    if (!w.new_list_level) return new_list(d);
    auto [F, B] = frame();
    uint64_t L = F + pos(v - B);
    if (L + 1 < 63) clear_above(w, L + 1);
    return open_at(L);
  };
  uint64_t level = 0;
  const History& last = w.list_history.back();
  if (!last.id) {
    level = new_list(d);
  } else {
    std::string P = *last.id;
    std::optional<int64_t> p = last.level;
    if (P != id && w.new_list_level && holds_list(w, d)) {
      // The item stands at or left of the outer list's indent, so one or more inner lists end. The
      // last frame removed says where the outer list was, and its id and level are compared as if
      // they belonged to the paragraph before.
      if (!w.list_contexts.empty() && indent <= w.list_contexts.back().indent) {
        ListFrame R;
        while (!w.list_contexts.empty() && indent <= w.list_contexts.back().indent) {
          R = w.list_contexts.back();
          w.list_contexts.pop_back();
        }
        if (R.level <= 62) clear_above(w, R.level);
        d = current_level(w);
        P = R.prev_id.value_or("");
        p = R.prev_level;
      } else if (indent > w.previous_indent) {
        w.list_contexts.push_back(ListFrame{p, P, d, v, w.previous_indent});
      }
    }
    if (P != id) {
      level = different();
    } else if (!w.new_list_level) {
      level = new_list(d);
    } else {
      auto [F, B] = frame();
      if (p && *p < v) {
        // Groups run from the slot after the previous level to the new one. With base slot 1 and
        // base level 0, going from level 0 to 2 makes k run over 2 and 3 and fills slots 3 and 4.
        uint64_t from = F + pos(*p - B) + 1, to = F + pos(v - B);
        // Each skipped level gets its own group; past the slots there is nowhere to hang more.
        to = std::min<uint64_t>(to, kSlots - 1);
        for (uint64_t k = from; k <= to; ++k) {
          NodeIndex g = add_group(w, attach_point(w, k), list_layer(w), "list", "list");
          if (k + 1 < kSlots) w.levels[k + 1] = g;
          created.push_back(g);
        }
        level = F + pos(v - B);
      } else if (p && v < *p) {
        // Going back up empties the deeper slots and keeps the list of the target level: with base
        // slot 1, returning to level 0 keeps slot 2 and drops slot 3 and beyond.
        uint64_t t = F + pos(v - B) + 1;
        if (t <= 62) clear_above(w, t);
        level = F + pos(v - B);
      } else if (holds_list(w, d)) {
        // Same list, same level: the list is already in slot d, and the item goes to slot level +
        // 1, so the level is d - 1.
        level = d > 0 ? d - 1 : 0;
      } else {
        level = different();
      }
    }
  }
  w.previous_indent = indent;
  return {created, level};
}

// Ends the open lists before a paragraph that is no list item, or before a table. A blank text
// leaves a way back: a following item of the same list may rejoin the group through open_list.
void close_list(Walk& w, const std::string& text) {
  // With inner lists open, the outermost frame names the outer list, and that is the one that
  // could go on after a blank paragraph.
  if (!w.list_contexts.empty() && w.new_list_level)
    w.last_list_id = w.list_contexts.front().prev_id;
  else
    w.last_list_id = w.list_history.back().id;
  w.list_contexts.clear();
  if (!is_blank(text)) {
    w.open_list.reset();
  } else if (w.new_list_level && *w.new_list_level != 0 && *w.new_list_level + 1 < kSlots &&
             holds_list(w, *w.new_list_level + 1) && w.last_list_id) {
    uint64_t b = *w.new_list_level;
    // Slot b holds the parent the list was opened under and slot b + 1 the list itself. This must
    // be read before the slots are cleared below.
    w.open_list = OpenList{w.levels[b], *w.last_list_id, *w.levels[b + 1]};
  }
  // A list that began under a heading goes back to that heading as the current parent; one that
  // began at the root empties all slots.
  if (w.new_list_level && *w.new_list_level != 0) {
    uint64_t b = *w.new_list_level;
    if (b <= 62) clear_above(w, b);
    w.list_level = b - 1;
    w.new_list_level.reset();
  } else {
    clear_above(w, 0);
    w.list_level = 0;
  }
}

// ----- Paragraphs

std::vector<std::string> range_ids(const XmlDocument& d, uint32_t p, std::initializer_list<std::string_view> names) {
  std::vector<std::string> out;
  for (uint32_t i = p; i < d.nodes[p].subtree_end; i = next_scanned(d, i)) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    if (std::find(names.begin(), names.end(), n.local) == names.end()) continue;
    if (const auto* id = attr_value(d, i, "id"))
      if (std::find(out.begin(), out.end(), *id) == out.end()) out.push_back(*id);
  }
  return out;
}

// Replaces an entry already there. walk_document registers the range starts and ends in advance,
// and the walk of the paragraph then adds the ids of its comment references without making a
// second entry.
void register_ranges(Walk& w, uint32_t p, std::vector<std::string> ids) {
  for (auto& [doc, node, list] : w.comment_ranges)
    if (doc == w.xml_document && node == p) {
      list = std::move(ids);
      return;
    }
  w.comment_ranges.emplace_back(w.xml_document, p, std::move(ids));
}

void record_items(Walk& w, uint32_t p, const std::vector<NodeIndex>& items, std::vector<std::string> ids) {
  // A paragraph that made no items leaves no entry, and a comment on it finds nothing to attach to
  // here; walk_paragraph has its own fallback for lists.
  if (items.empty()) return;
  w.paragraph_items[{w.xml_document, p}] = items;
  if (!ids.empty()) register_ranges(w, p, std::move(ids));
}

void note_references(Walk& w, const RunCollector& rc, NodeIndex item, const std::vector<Run>& raw) {
  (void)raw;
  for (const auto& [offset, ref] : rc.notes) {
    uint64_t chars = 0;
    const item::Text* t = text_of(w, item);
    // Turns the byte offset into code points: in "é1" an offset of 3 bytes becomes 2. Offsets
    // beyond the item's text are cut to its length, so a list item whose text sits in an inline
    // group gets 0.
    if (t) chars = base::utf8::count_code_points(std::string_view(t->text).substr(0, std::min(offset, t->text.size())));
    w.note_refs.push_back(NoteRef{ref.second, ref.first, item, chars});
  }
}

std::vector<StyledSpan> spans_of(const std::vector<Run>& runs) {
  std::vector<StyledSpan> out;
  for (const auto& r : runs) {
    StyledSpan s;
    // LaTeX goes in unescaped, since escaping would change the formula.
    s.text = r.formula ? r.text : escape_markdown_text(r.text);
    s.bold = r.format.bold;
    s.italic = r.format.italic;
    s.underline = r.format.underline;
    s.strikethrough = r.format.strikethrough;
    s.formula = r.formula;
    s.script = static_cast<uint8_t>(r.format.script);
    out.push_back(std::move(s));
  }
  return out;
}

// The joined text has dollar signs round each formula, while the matching span holds the bare
// LaTeX with its formula flag set. The last argument says whether there was more than one run.
DocNode flat_paragraph(const std::vector<Run>& runs) {
  std::string text;
  for (const auto& r : runs) text += r.formula ? "$" + r.text + "$" : escape_markdown_text(r.text);
  return styled_text_fragment(text, spans_of(runs), runs.size() > 1);
}

// Neighbouring text runs are joined into one item between formulas, without their formatting or
// links. `result` may be null when the caller reports the enclosing list item through other means.
void add_formulas(Walk& w, NodeIndex parent, const std::vector<Run>& runs, std::vector<NodeIndex>* result) {
  std::vector<std::pair<std::string, std::string>> pieces;
  for (const auto& r : runs) {
    if (r.formula)
      pieces.emplace_back("formula", r.text);
    else if (!pieces.empty() && pieces.back().first == "text")
      pieces.back().second += r.text;
    else
      pieces.emplace_back("text", r.text);
  }
  for (const auto& [label, text] : pieces) {
    if (text.empty()) continue;
    NodeIndex n = add_text(w, parent, label, text);
    if (result) result->push_back(n);
  }
}

std::vector<NodeIndex> walk_paragraph(Walk& w, uint32_t p, bool skip_blank);

// Gives the number to write into the text, or none when the paragraph is an ordinary list item.
// Code, headings, titles and styles named like lists or normal text are left to the other rules.
std::optional<std::string> inline_numbering_prefix(Walk& w, const std::string& id, int64_t ilvl,
                                                   const std::string& label) {
  if (label == "Code" || label == "Heading" || label == "Title") return std::nullopt;
  std::string lower = detail::ascii_lower(label);
  if (lower.starts_with("list") || lower.starts_with("normal")) return std::nullopt;
  auto level = w.c->numbering->level(id, ilvl);
  if (!level) return std::nullopt;
  bool upper = false;
  size_t at = 0;
  while (true) {
    auto m = level_placeholder_pattern().find(level->text, at);
    if (!m) break;
    // A placeholder for a higher level marks compound numbering. At level 1 the text "Article
    // %1.%2" qualifies, as its first placeholder stands for level 0.
    if (auto k = parse_decimal(m->view(1)); k && *k >= 1 && *k - 1 < ilvl) upper = true;
    // Moves on by at least one character, so an empty match cannot hold the loop in place.
    at = std::max(m->end(), m->begin() + 1);
  }
  bool letter = false;
  base::utf8::for_each_code_point(level->text, [&](char32_t c, size_t, size_t) {
    letter = letter || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
  });
  if (!upper || !letter) return std::nullopt;
  // The counter advances only after all tests have passed. Otherwise the list item code that takes
  // over would count the same paragraph a second time.
  advance_list_counter(w.counters.values, *w.c->numbering, id, ilvl);
  return list_level_text(w.counters.values, *w.c->numbering, id, ilvl);
}

// The hidden-text pass marked the paragraph: all its text runs are hidden.
bool paragraph_hidden(const Walk& w, uint32_t p) { return attr_value(*w.d, p, "vellith-hidden") != nullptr; }

// Decides the role of one paragraph and adds its items: list item, title, heading, formulas, code
// or plain text, in that order. Each way out but that of an empty heading goes through finish(),
// which records the numbering the next paragraph is compared with. `skip_blank` is set for
// paragraphs with drawings, which then add no blank text item.
std::vector<NodeIndex> walk_paragraph(Walk& w, uint32_t p, bool skip_blank) {
  const XmlDocument& d = *w.d;
  std::vector<NodeIndex> result;
  RunCollector rc{w, p, {}, {}, {}, 0};
  collect_tree_runs(rc);
  // The runs before merging and trimming. Code needs them, because the white space at a line's
  // start is part of the code.
  std::vector<Run> raw = rc.runs;
  std::vector<Run> runs = inline_runs(raw);
  bool has_formula = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return r.formula; });
  std::string text = trim_ws(joined_text(runs, false));
  std::vector<std::string> ids = range_ids(d, p, {"commentRangeStart", "commentRangeEnd", "commentReference"});

  std::optional<std::string> checkbox;
  if (auto cb = is_element(d, p, "checkbox") ? std::optional<uint32_t>(p) : first_descendant(d, p, "checkbox")) {
    // Any checkbox element makes the paragraph a checkbox; it counts as ticked only with a
    // "checked" value of "1".
    checkbox = "checkbox_unselected";
    if (auto ch = first_descendant(d, *cb, "checked"))
      if (const auto* v = attr_value(d, *ch, "val"); v && *v == "1") checkbox = "checkbox_selected";
  }

  std::string raw_style = paragraph_style(w, p);
  std::string style_id = raw_style.empty() ? std::string("Normal") : raw_style;
  bool code = false;
  Heading h = heading_of(w, p, style_id, &code);
  // An empty heading leaves no trace: the list history is not touched either, so a list around it
  // goes on as if it were not there.
  if (text.empty() && h.label.find("Heading") != std::string::npos) return result;

  Numbering num = paragraph_numbering(w, p, raw_style);
  auto finish = [&]() {
    w.list_history.push_back(History{num.level, num.id});
    record_items(w, p, result, ids);
    // Anchors of a paragraph that continues a list stay on its list item.
    if (result.empty() && !ids.empty()) {
      // The innermost open list is looked for from the deepest slot down, and its last child takes
      // the comment anchors of a paragraph that added nothing.
      std::optional<NodeIndex> last;
      for (size_t k = kSlots; k-- > 1;)
        if (holds_list(w, k)) {
          const auto& ch = w.tree.nodes[*w.levels[k]].children;
          if (!ch.empty()) last = ch.back();
          break;
        }
      if (last) {
        w.paragraph_items[{w.xml_document, p}] = {*last};
        register_ranges(w, p, ids);
      }
    }
    return result;
  };

  // A paragraph of its own style numbered with words and an upper level ("Article 2.1") keeps
  // its number as the start of its text and is no list item.
  if (num.id && num.level)
    if (auto prefix = inline_numbering_prefix(w, *num.id, *num.level, h.label)) {
      // The number goes in front of the first run with visible text, so it takes over that run's
      // formatting. The numbering is then cleared, and the paragraph is treated like one outside a
      // list.
      for (auto& r : runs)
        if (!r.formula && !is_blank(r.text)) {
          r.text = *prefix + " " + r.text;
          break;
        }
      text = trim_ws(joined_text(runs, false));
      num.id.reset();
      num.level.reset();
    }

  // List item
  if (num.id && num.level && h.label != "Heading" && h.label != "Title" && h.label != "Code") {
    bool enumerated = level_enumerated(w, *num.id, *num.level);
    int64_t indent = paragraph_indent(w, p, num, raw_style);
    // An empty list paragraph adds no item and does not advance the counter, so the next item gets
    // the number that would have been here.
    if (!has_formula && runs.empty()) return finish();
    auto [groups, level] = nest_list_item(w, *num.id, *num.level, indent);
    result = groups;
    std::string marker;
    if (enumerated) {
      // Advanced before the marker is built, since the marker shows this item's own number.
      advance_list_counter(w.counters.values, *w.c->numbering, *num.id, *num.level);
      marker = list_level_text(w.counters.values, *w.c->numbering, *num.id, *num.level);
    }
    // nest_list_item can return a level beyond the slots. No group stands there to take the item,
    // so the paragraph ends without one.
    if (level + 1 >= kSlots || !holds_list(w, level + 1)) return finish();
    NodeIndex parent = *w.levels[level + 1];
    item::Text li;
    li.label = "list_item";
    li.marker = ListMarker{marker, enumerated};
    NodeIndex item_node = 0;
    // One run is stored in the list item itself. Several runs, or a formula, leave the item's text
    // empty and go into an "inline" group under it.
    if (!has_formula && runs.size() == 1) {
      li.text = runs[0].text;
      if (any_format(runs[0].format)) li.formatting = runs[0].format;
      li.hyperlink = runs[0].link;
      item_node = add(w, parent, w.layer, std::move(li));
      if (runs[0].revision) w.tree.nodes[item_node].revision = runs[0].revision;
    } else {
      item_node = add(w, parent, w.layer, std::move(li));
      NodeIndex g = add_group(w, item_node, w.layer, "inline", "group");
      if (has_formula)
        add_formulas(w, g, runs, nullptr);
      else
        for (const auto& r : runs)
          if (!r.text.empty()) add_text(w, g, "text", r.text, r.format, r.link);
    }
    note_references(w, rc, item_node, raw);
    node::ListItem fl;
    fl.text = escape_markdown_text(joined_text(runs, true));
    // The Markdown side needs some marker, so a bullet or an empty level text is written as "-".
    fl.marker = marker.empty() ? std::optional<std::string>("-") : std::optional<std::string>(marker);
    fl.enumerated = enumerated;
    // Counts the lists around the item's own, which sits in slot level + 1 and is not included. An
    // outermost item under a heading gets 0, and an item one list deeper gets 1.
    uint64_t depth = 0;
    for (size_t k = 1; k <= level && k < kSlots; ++k)
      if (holds_list(w, k)) ++depth;
    fl.level = static_cast<uint8_t>(std::min<uint64_t>(depth, 255));
    if (enumerated)
      if (auto it = w.counters.values.find({*num.id, *num.level}); it != w.counters.values.end() && it->second > 0)
        fl.number = static_cast<uint64_t>(it->second);
    flat_push(w, std::move(fl));
    return finish();
  }

  // Closing a list
  if (w.list_history.back().id && h.label != "Heading" && h.label != "Title" && (!num.id || h.label == "Code"))
    close_list(w, text);

  // A title becomes a root and takes slot 1, so what follows hangs under it. In the flat list it
  // is a heading of level 1, which is why other headings are written one level deeper there.
  if (h.label == "Title") {
    clear_above(w, 0);
    w.new_list_level.reset();
    NodeIndex t = add_text(w, std::nullopt, "title", text);
    w.levels[1] = t;
    result.push_back(t);
    flat_push(w, node::Heading{escape_markdown_text(text), 1});
    return finish();
  }

  if (h.label.find("Heading") != std::string::npos) {
    w.new_list_level.reset();
    uint64_t item_level = 1;
    size_t P = 1;
    if (h.level) {
      // A level from a style id can be anything; groups stop at the last slot and level 9 is the deepest heading.
      int64_t L = std::clamp<int64_t>(*h.level, 0, 9);
      size_t dlev = current_level(w);
      // Missing levels are filled with "section" groups. A level 3 heading right after a title
      // finds the current level 1, gets groups in slots 2 and 3, and goes itself under slot 3.
      if (static_cast<size_t>(L) > dlev)
        for (size_t k = dlev; k < static_cast<size_t>(L); ++k) {
          NodeIndex g = add_group(w, w.levels[k], ContentLayer::Body, "section", fmt::format("header-{}", k));
          if (k + 1 < kSlots) w.levels[k + 1] = g;
          result.push_back(g);
        }
      else if (static_cast<size_t>(L) < dlev && L < 63)
        clear_above(w, static_cast<size_t>(L));
      P = L >= 1 ? static_cast<size_t>(L) : 1;
      item_level = P;
    } else {
      // Without a level the heading hangs where the last closed list left off and counts as level
      // 1.
      P = std::min<uint64_t>(w.list_level, kSlots - 1);
      item_level = 1;
    }
    std::string htext = text;
    std::optional<std::string> number;
    // A numbered heading counts in its own counters and shows the marker its level text gives.
    if (num.id && level_enumerated(w, *num.id, num.level.value_or(0))) {
      int64_t ilvl = num.level.value_or(0);
      auto h = static_cast<uint8_t>(std::clamp<uint64_t>(item_level, 1, 255));
      htext = heading_number_text(w.heading_counters, h, text);
      int64_t c = w.heading_counters[h];
      // The list counter is set from the heading counter, and the id is marked as seen, so a list
      // that shares this numbering goes on from the heading instead of restarting.
      set_list_counter(w.counters.values, *w.c->numbering, c, *num.id, ilvl);
      w.seen_list_ids.insert(*num.id);
      if (auto marker = list_marker_for_paragraph(w.marker_state, *w.c->numbering, c, *num.id, ilvl))
        htext = trim_ws(*marker + " " + text);
      // Cuts the number back out of the joined text. For "2.1 Scope" with the text "Scope" that is
      // 9 - 5 - 1 = 3 characters, "2.1".
      if (htext.size() > text.size() + 1) number = htext.substr(0, htext.size() - text.size() - 1);
    }
    item::Text t;
    t.label = "section_header";
    t.text = htext;
    t.level = static_cast<uint8_t>(std::min<uint64_t>(item_level, 255));
    NodeIndex n = add(w, P < kSlots ? w.levels[P] : std::nullopt, w.layer, std::move(t));
    w.tree.nodes[n].number = number;
    // The heading itself becomes the parent of the content after it, one slot below the slot it
    // hangs under.
    if (P + 1 < kSlots) w.levels[P + 1] = n;
    result.push_back(n);
    flat_push(
        w, node::Heading{escape_markdown_text(htext), static_cast<uint8_t>(std::min<uint64_t>(item_level + 1, 255))});
    return finish();
  }

  if (has_formula) {
    // Formulas among visible text are kept together with it in one inline group; a paragraph of
    // formulas alone gives separate formula items and no group.
    bool plain = std::any_of(runs.begin(), runs.end(), [](const Run& r) { return !r.formula && !is_blank(r.text); });
    if (plain) {
      NodeIndex g = add_group(w, current_parent(w), w.layer, "inline", "group");
      result.push_back(g);
      add_formulas(w, g, runs, &result);
      flat_push(w, flat_paragraph(runs));
    } else {
      for (const auto& r : runs)
        if (r.formula) {
          result.push_back(add_text(w, current_parent(w), "formula", r.text));
          node::Formula f;
          f.text = r.text;
          f.orig = r.text;
          flat_push(w, std::move(f));
        }
    }
    return finish();
  }

  if (h.label == "Code" && !checkbox) {
    std::string code_text = joined_text(raw, false);
    // White space at the end is removed, the indentation at the start is kept.
    while (!code_text.empty() && (code_text.back() == ' ' || code_text.back() == '\n' || code_text.back() == '\t' ||
                                  code_text.back() == '\r'))
      code_text.pop_back();
    auto parent = current_parent(w);
    const auto& kids = parent ? w.tree.nodes[*parent].children : w.tree.roots;
    std::optional<NodeIndex> last = kids.empty() ? std::nullopt : std::optional<NodeIndex>(kids.back());
    // The previous item must be code of the same layer and also the last text node of the tree.
    // Text added elsewhere since then keeps the two code paragraphs apart.
    bool mergeable = last && std::holds_alternative<item::Code>(w.tree.nodes[*last].item) &&
                     w.tree.nodes[*last].content_layer == w.layer && last_text_node(w.tree) == last;
    if (!w.code_merge_blocked && mergeable) {
      auto& c = std::get<item::Code>(w.tree.nodes[*last].item);
      // One line feed ends the previous line and one more stands for each blank line held back.
      // After two empty code paragraphs the next line is joined with three line feeds.
      uint64_t n = w.blank_code_lines + 1;
      if (!code_text.empty()) {
        c.text += std::string(n, '\n') + code_text;
        // Tried again with the longer text, because a first line alone is often too little to tell
        // the language.
        if (!c.language) c.language = guess_code_language(c.text, std::nullopt);
        w.blank_code_lines = 0;
        // The flat block is given the full merged text, as long as it is still the last node
        // there.
        if (flat_on(w) && !w.flat->empty())
          if (auto* cb = w.flat->back().get<node::CodeBlock>()) cb->text = c.text;
      } else {
        // A blank line is only counted for now. If no more code follows, it does not end up in the
        // code item.
        w.blank_code_lines = n;
      }
      result.push_back(*last);
      w.code_merge_blocked = false;
    } else if (!text.empty()) {
      w.blank_code_lines = 0;
      item::Code c;
      c.text = code_text;
      c.language = guess_code_language(code_text, std::nullopt);
      NodeIndex n = add(w, parent, w.layer, c);
      result.push_back(n);
      w.code_merge_blocked = false;
      node::CodeBlock cb;
      cb.text = code_text;
      cb.language = c.language;
      flat_push(w, std::move(cb));
    }
    return finish();
  }

  // Plain text
  if (!text.empty()) w.open_list.reset();
  if (checkbox && !runs.empty()) {
    // The box sign at the start of the text, with the blanks around it, is cut off, since the
    // item's label already tells whether the box is ticked.
    std::string& f = runs.front().text;
    std::string_view s = f;
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    for (std::string_view box : {"\xE2\x98\x90", "\xE2\x98\x91", "\xE2\x98\x92"})
      if (s.starts_with(box)) {
        s.remove_prefix(box.size());
        break;
      }
    while (!s.empty() && (s[0] == ' ' || s[0] == '\t')) s.remove_prefix(1);
    f = std::string(s);
    Run keep = runs.front();
    runs = inline_runs(runs);
    // If nothing but the box was there, one empty run is kept, so the checkbox still gets an item.
    if (runs.empty()) runs.push_back(keep);
  }
  if (skip_blank && std::all_of(runs.begin(), runs.end(), [](const Run& r) { return is_blank(r.text); }))
    return finish();
  // An empty paragraph still gives an item with empty text. open_list_group relies on these to
  // recognise blank paragraphs between list items.
  if (runs.empty()) runs.push_back(Run{});
  auto parent = current_parent(w);
  // Several runs share an "inline" group, so the parts of one paragraph can be told from separate
  // paragraphs.
  if (runs.size() >= 2) parent = add_group(w, parent, w.layer, "inline", "group");
  for (const auto& r : runs) {
    NodeIndex n = add_text(w, parent, checkbox.value_or("text"), r.text, r.format, r.link);
    if (r.revision) w.tree.nodes[n].revision = r.revision;
    result.push_back(n);
  }
  // Notes are attached to the first run's item, with their offsets cut to the length of its text.
  if (!result.empty()) note_references(w, rc, result.front(), raw);
  if (checkbox) {
    flat_push(w, node::Checkbox{escape_markdown_text(joined_text(runs, true)), *checkbox == "checkbox_selected"});
  } else if (!text.empty()) {
    flat_push(w, flat_paragraph(runs));
  }
  return finish();
}

// ----- Pictures and text boxes

std::vector<NodeIndex> walk_blocks(Walk& w, uint32_t container);

// The description of the drawing around a picture reference, within its paragraph: the
// picture's own properties first, then its placement's; a VML shape ends the search.
std::optional<std::string> alt_text(const Walk& w, uint32_t ref) {
  const XmlDocument& d = *w.d;
  for (int64_t e = ref; e >= 0; e = d.nodes[static_cast<size_t>(e)].parent) {
    auto i = static_cast<uint32_t>(e);
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    // The search does not leave the paragraph, so a picture in a text box does not take the
    // description of the shape around the box.
    if (n.local == "p") break;
    if (n.local == "pic")
      if (auto nv = first_child(d, i, "nvPicPr"))
        if (auto c = first_child(d, *nv, "cNvPr"))
          if (auto t = drawing_alt_text(d, *c)) return t;
    if (n.local == "inline" || n.local == "anchor")
      if (auto dp = first_child(d, i, "docPr"))
        if (auto t = drawing_alt_text(d, *dp)) return t;
    if (n.local == "shape") {
      const detail::XmlAttrValue* v = attr_value(d, i, "alt");
      std::string t = v ? trim_ws(*v) : std::string();
      if (t.empty()) return std::nullopt;
      return t;
    }
  }
  return std::nullopt;
}

std::optional<std::pair<float, float>> extent_of(const Walk& w, uint32_t ref) {
  const XmlDocument& d = *w.d;
  for (int64_t e = ref; e >= 0; e = d.nodes[static_cast<size_t>(e)].parent) {
    auto i = static_cast<uint32_t>(e);
    if (is_element(d, i, "p")) break;
    // The first placement decides: its extent in EMU, as inches.
    if (is_element(d, i, "inline") || is_element(d, i, "anchor")) {
      auto ex = first_child(d, i, "extent");
      if (!ex) return std::nullopt;
      // The whole value must be a finite number. from_chars does not depend on the locale, and
      // text left over after the number makes the size unknown.
      auto number = [](const detail::XmlAttrValue* v) -> std::optional<double> {
        if (!v || v->empty()) return std::nullopt;
        double x = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), x);
        if (ec != std::errc() || end != v->data() + v->size() || !std::isfinite(x)) return std::nullopt;
        return x;
      };
      auto x = number(attr_value(d, *ex, "cx")), y = number(attr_value(d, *ex, "cy"));
      if (!x || !y || *x <= 0 || *y <= 0) return std::nullopt;
      // There are 914400 EMU to the inch, so an extent of 1828800 gives 2 inches.
      return std::make_pair(static_cast<float>(*x / 914400.0), static_cast<float>(*y / 914400.0));
    }
  }
  return std::nullopt;
}

// Pictures in a text box are left out of the block's own pictures, because walk_text_boxes walks
// that content separately and would add them again.
bool inside_text_box(const XmlDocument& d, uint32_t i, uint32_t stop) {
  for (int64_t e = d.nodes[i].parent; e >= 0 && static_cast<uint32_t>(e) != stop;
       e = d.nodes[static_cast<size_t>(e)].parent)
    if (is_element(d, static_cast<uint32_t>(e), "txbxContent")) return true;
  return false;
}

// A chart frame: the chart part's classes, title and cached series as a picture with its data
// table; a part that is missing or unreadable adds nothing.
std::optional<NodeIndex> add_chart(Walk& w, std::optional<NodeIndex> parent, uint32_t ref) {
  const XmlDocument& d = *w.d;
  const detail::XmlAttrValue* id = attr_value(d, ref, "id");
  if (!id) return std::nullopt;
  auto found = w.c->charts->find(*id);
  if (found == w.c->charts->end()) return std::nullopt;
  const WorkbookChart* chart = &found->second;
  std::optional<TableRecord> table = workbook_chart_data_table(*chart);
  item::Picture pic;
  // The first kind names the picture's class, and the kinds of a combined chart after it go to
  // more_classes.
  pic.class_name = chart->kinds.empty() ? chart->kind : chart->kinds.front();
  for (size_t k = 1; k < chart->kinds.size(); ++k) pic.more_classes.push_back(chart->kinds[k]);
  if (table && !table->rows.empty()) pic.chart = table;
  for (int64_t e = ref; e >= 0; e = d.nodes[static_cast<size_t>(e)].parent) {
    auto i = static_cast<uint32_t>(e);
    if (is_element(d, i, "p")) break;
    if (is_element(d, i, "inline") || is_element(d, i, "anchor")) {
      if (auto dp = first_child(d, i, "docPr"))
        if (auto alt = drawing_alt_text(d, *dp)) pic.text_slot = PictureText{*alt, "alt_text"};
      break;
    }
  }
  std::optional<NodeIndex> caption;
  // The caption is made first, without a parent, because the picture item stores its index. It is
  // reached through the picture's caption list.
  if (chart->title && !chart->title->empty()) caption = add_text(w, std::nullopt, "caption", *chart->title);
  if (caption) pic.captions.push_back(*caption);
  NodeIndex n = add(w, parent, w.layer, std::move(pic));
  flat_push(w, workbook_chart_node(*chart, table));
  return n;
}

// Adds the pictures and charts of a block in document order. References are collected first, since
// two or more of them share a "picture_area" group that must exist before the first picture.
std::vector<NodeIndex> add_pictures(Walk& w, uint32_t block) {
  const XmlDocument& d = *w.d;
  std::vector<uint32_t> refs;
  for (uint32_t i = block + 1; i < d.nodes[block].subtree_end; i = next_scanned(d, i)) {
    const XmlNode& n = d.nodes[i];
    if (n.kind != XmlNodeKind::element) continue;
    bool chart =
        n.local == "chart" && n.ns.find("drawingml") != std::string::npos && n.ns.find("chart") != std::string::npos;
    if ((n.local == "blip" && n.ns.find("drawingml") != std::string::npos) || n.local == "imagedata" || chart)
      if (!inside_text_box(d, i, block)) refs.push_back(i);
  }
  std::vector<NodeIndex> out;
  if (refs.empty()) return out;
  auto parent = current_parent(w);
  if (refs.size() >= 2) parent = add_group(w, parent, w.layer, "picture_area", "group");
  for (uint32_t r : refs) {
    if (d.nodes[r].local == "chart") {
      if (auto n = add_chart(w, parent, r)) out.push_back(*n);
      continue;
    }
    // DrawingML pictures name their relationship in "embed", VML ones in "id".
    const detail::XmlAttrValue* id = attr_value(d, r, "embed");
    if (!id) id = attr_value(d, r, "id");
    item::Picture pic;
    // An image that is not in the map still gives a picture item with its description, so its
    // place in the document is not lost.
    if (id)
      if (auto it = w.c->images->find(*id); it != w.c->images->end()) {
        pic.image = it->second;
        if (auto ex = extent_of(w, r)) pic.image->display_size = ex;
      }
    if (auto alt = alt_text(w, r)) pic.text_slot = PictureText{*alt, "alt_text"};
    NodeIndex n = add(w, parent, w.layer, pic);
    out.push_back(n);
    node::Picture fp;
    fp.image = pic.image;
    fp.text_slot = pic.text_slot;
    flat_push(w, std::move(fp));
  }
  return out;
}

// The drawing of a block's shapes, or none when it cannot be drawn. The flat renderer's walk
// keeps what it draws in the part's cache (`kept` set; the caller copies what it needs); any
// other walk takes a kept drawing out of the cache into `own`, or draws into `own`.
const RenderedDrawing* block_drawing(Walk& w, const std::vector<uint32_t>& drawings,
                                     std::optional<RenderedDrawing>& own, bool& kept) {
  DrawnPictureCache* cache = w.c->drawn_pictures;
  // Drawings are keyed by node indexes, which mean something only within one document. A cache
  // made for another part is therefore not used.
  if (cache && cache->doc != w.d) cache = nullptr;
  kept = cache && w.keep_drawn;
  auto draw = [&] { return render_drawings(*w.d, drawings, *w.c->theme, w.c->keep_connector_pictures); };
  if (!cache) {
    own = draw();
  } else if (auto it = cache->kept.find(drawings); kept) {
    // The result is stored even when drawing failed, so the same drawings are not tried twice.
    if (it == cache->kept.end()) it = cache->kept.emplace(drawings, draw()).first;
    return it->second ? &*it->second : nullptr;
  } else if (it != cache->kept.end()) {
    // Moved out and erased, since the walk that takes it is the last to need it and the picture
    // can be large.
    own = std::move(it->second);
    cache->kept.erase(it);
  } else {
    own = draw();
  }
  return own ? &*own : nullptr;
}

// Shapes, lines and text frames: the drawings of the block that hold neither a picture nor a
// chart become one picture when the DrawingML renderer can draw them.
std::vector<NodeIndex> add_drawing_picture(Walk& w, uint32_t block) {
  const XmlDocument& d = *w.d;
  std::vector<NodeIndex> out;
  std::vector<uint32_t> drawings;
  for (uint32_t i : collect_filtered_drawings(d, block, DrawingFilter{true, nullptr}))
    if (!first_descendant(d, i, "blip") && !first_descendant(d, i, "chart")) drawings.push_back(i);
  if (drawings.empty()) return out;
  // A drawing the renderer cannot draw still stands in the document, as a picture with no image.
  std::optional<RenderedDrawing> own;
  bool kept = false;
  // Nothing is drawn without a theme; the drawings then give a picture without an image.
  const RenderedDrawing* drawn = w.c->theme ? block_drawing(w, drawings, own, kept) : nullptr;
  item::Picture pic;
  // The first drawing speaks for the whole group: its first description element supplies the text,
  // and those of the other drawings are not used.
  for (uint32_t i = drawings.front() + 1; i < d.nodes[drawings.front()].subtree_end; ++i)
    if (is_element(d, i, "docPr")) {
      if (auto alt = drawing_alt_text(d, i)) pic.text_slot = PictureText{*alt, "alt_text"};
      break;
    }
  // The picture can be large (one path of a million commands), so it is copied as seldom as
  // possible: a kept picture is copied once, for the flat node (the flat renderer's tree is thrown
  // away); otherwise the flat node gets a copy only when the flat list is being made, and the item
  // takes the drawn one.
  if (drawn && !kept) pic.image = std::move(own->image);
  if (flat_on(w)) {
    node::Picture fp;
    // When the drawing is not kept, its image has just been moved into `pic`, so the copy must
    // come from there. Only the image was moved, so `mermaid` below can still be read from
    // `drawn`.
    if (drawn) fp.image = kept ? drawn->image : *pic.image;
    fp.text_slot = pic.text_slot;
    flat_push(w, std::move(fp));
  }
  out.push_back(add(w, current_parent(w), w.layer, std::move(pic)));
  // A drawing that can also be written as a Mermaid diagram gives a code item right after its
  // picture.
  if (drawn && drawn->mermaid) {
    item::Code c;
    c.text = *drawn->mermaid;
    c.language = "mermaid";
    out.push_back(add(w, current_parent(w), w.layer, c));
    node::CodeBlock cb;
    cb.text = *drawn->mermaid;
    cb.language = "mermaid";
    flat_push(w, std::move(cb));
  }
  return out;
}

std::vector<NodeIndex> walk_text_boxes(Walk& w, uint32_t block) {
  const XmlDocument& d = *w.d;
  std::vector<NodeIndex> out;
  for (uint32_t i = block + 1; i < d.nodes[block].subtree_end; i = next_scanned(d, i)) {
    if (!is_element(d, i, "txbxContent")) continue;
    // Marked as visited before its content is walked, so a box that is reached again, from an
    // enclosing block for instance, does not add its content twice.
    if (w.visited.count({w.xml_document, i})) continue;
    w.visited.insert({w.xml_document, i});
    size_t lvl = current_level(w);
    // The box's headings and lists take slots of their own under its group; the saved slots come
    // back afterwards, so they do not become parents of the body text.
    auto saved = w.levels;
    NodeIndex g = add_group(w, current_parent(w), w.layer, "section", "textbox");
    out.push_back(g);
    if (lvl + 1 < kSlots) {
      clear_above(w, lvl);
      w.levels[lvl + 1] = g;
    }
    ++w.flat_off;
    walk_blocks(w, i);
    --w.flat_off;
    w.levels = saved;
    // Jumps past the content. Boxes nested inside were already handled by walk_blocks.
    i = d.nodes[i].subtree_end - 1;
  }
  return out;
}

// ----- Tables

struct Cell {
  // Grid position and size of a cell, counted from 0. row_span starts at 1 and grows while later
  // rows continue the cell; `group` is set only for a cell whose content has items of its own.
  uint64_t row = 0, col = 0, row_span = 1, col_span = 1;
  std::string text;
  std::optional<NodeIndex> group;
};

// Spans come from the document and can be huge. Without the cap the column would wrap round to a
// small number, and later cells would overwrite the start of the row.
uint64_t usat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Follows the treatment of tracked text: mode 0 drops rows marked as deleted, mode 1 drops rows
// marked as inserted, and modes 2 and 255 keep both.
bool row_kept(const Walk& w, uint32_t tr) {
  const XmlDocument& d = *w.d;
  uint8_t m = w.c->track_changes;
  auto trpr = first_child(d, tr, "trPr");
  if (!trpr || m == 2 || m == 255) return true;
  if (m == 0 && first_child(d, *trpr, "del")) return false;
  if (m == 1 && first_child(d, *trpr, "ins")) return false;
  return true;
}

// The cell's paragraph texts joined by line feeds, with its formulas written in place between
// dollar signs.
std::string cell_text(Walk& w, uint32_t tc) {
  const XmlDocument& d = *w.d;
  uint8_t mode = w.c->track_changes == 255 ? 0 : w.c->track_changes;
  std::string text;
  bool first = true;
  for (auto& t : cell_paragraph_texts(d, tc, mode)) {
    if (!first) text += '\n';
    first = false;
    text += t;
  }
  TextWithFormulas tf = text_with_formulas(d, tc, text, &omml_math_to_latex);
  // Without formulas the text is returned as it is, so a literal "<eq>" typed in the cell stays as
  // typed.
  if (tf.formulas.empty()) return tf.text;
  std::string out;
  // The tags become dollar signs: "<eq>x</eq>" is written as "$x$". The steps of 4 and 5 are the
  // lengths of the two tags.
  for (size_t k = 0; k < tf.text.size();) {
    std::string_view rest = std::string_view(tf.text).substr(k);
    if (rest.starts_with("<eq>")) {
      out += '$';
      k += 4;
    } else if (rest.starts_with("</eq>")) {
      out += '$';
      k += 5;
    } else {
      out += tf.text[k++];
    }
  }
  return out;
}

bool ns_has(const XmlDocument& d, uint32_t i, std::string_view part) {
  return d.nodes[i].ns.find(part) != std::string::npos;
}

// An ancestor of the node below the cell has one of the names (and the namespace part, when
// one is given).
bool ancestor_below(const XmlDocument& d, uint32_t node, uint32_t cell, std::initializer_list<std::string_view> names,
                    std::string_view ns = {}) {
  for (int64_t e = d.nodes[node].parent; e >= 0 && static_cast<uint32_t>(e) != cell;
       e = d.nodes[static_cast<size_t>(e)].parent) {
    auto a = static_cast<uint32_t>(e);
    if (d.nodes[a].kind != XmlNodeKind::element || (!ns.empty() && !ns_has(d, a, ns))) continue;
    for (auto n : names)
      if (d.nodes[a].local == n) return true;
  }
  return false;
}

// A cell keeps its content as items of its own when plain text would lose something: several
// paragraphs, another block, a drawing, a text box or shape text, directly formatted runs, or
// a code paragraph. A VML picture counts as a drawing too, so its picture is not lost.
bool cell_rich(Walk& w, uint32_t tc) {
  const XmlDocument& d = *w.d;
  std::vector<uint32_t> paragraphs;
  for (uint32_t c = tc + 1; c < d.nodes[tc].subtree_end; c = d.nodes[c].subtree_end) {
    const XmlNode& n = d.nodes[c];
    if (n.kind != XmlNodeKind::element || n.local == "tcPr") continue;
    // Any element other than a paragraph or the cell's properties makes the cell rich, nested
    // tables and content controls among them.
    if (n.local != "p") return true;
    paragraphs.push_back(c);
  }
  if (paragraphs.size() >= 2) return true;
  for (uint32_t i = tc + 1; i < d.nodes[tc].subtree_end; i = next_scanned(d, i)) {
    if (d.nodes[i].kind != XmlNodeKind::element) continue;
    const std::string& l = d.nodes[i].local;
    if (l == "drawing" || l == "blip" || l == "imagedata" || l == "txbxContent") return true;
    if (l == "p" && !ns_has(d, i, "math") && ancestor_below(d, i, tc, {"txbx", "wrap", "textbox"})) return true;
    if (l == "t" && ns_has(d, i, "drawingml") && ancestor_below(d, i, tc, {"txBody"}, "drawingml")) return true;
    if (l == "bodyPr" && ns_has(d, i, "drawingml")) {
      for (uint32_t k = 0; k < d.nodes.size(); ++k)
        if (is_element(d, k, "t") && ns_has(d, k, "drawingml")) return true;
    }
  }
  if (paragraphs.size() != 1) return false;
  uint32_t p = paragraphs[0];
  // Only the run's own properties count here, not the paragraph mark or style.
  for (uint32_t r = p + 1; r < d.nodes[p].subtree_end; r = d.nodes[r].subtree_end) {
    if (!is_element(d, r, "r") || ns_has(d, r, "math")) continue;
    TextFormatting f = run_format(w, r);
    for (uint32_t b = r + 1; b < d.nodes[r].subtree_end && !f.bold; ++b)
      f.bold = is_element(d, b, "b") && on_off_value(d, b);
    if (any_format(f)) return true;
  }
  // What is left is a single plain paragraph: it needs an item of its own only when it has text
  // and a code style.
  return !trim_ws(paragraph_text(d, p, false, 0)).empty() && preformatted_style(w, paragraph_style(w, p));
}

std::vector<NodeIndex> walk_table(Walk& w, uint32_t tbl) {
  const XmlDocument& d = *w.d;
  std::vector<NodeIndex> result;
  std::vector<uint32_t> rows;
  for (uint32_t tr : children_named(d, tbl, "tr"))
    if (row_kept(w, tr)) rows.push_back(tr);
  // Columns: the declared grid or the widest row, whichever is more.
  std::optional<uint32_t> declared = first_child(d, tbl, "tblGrid");
  // The widest kept row counts, so a row dropped as a revision does not widen the table unless the
  // declared grid does.
  uint64_t width = rows.empty() ? 0 : max_row_width(d, rows, 0);
  if (declared) width = std::max<uint64_t>(width, children_named(d, *declared, "gridCol").size());
  if (!declared && width == 0) return result;
  // A table of one row and one column is its content.
  if (rows.size() == 1 && width == 1) {
    auto cells = children_named(d, rows[0], "tc");
    if (cells.empty()) return result;
    w.open_list.reset();
    // Set before and after the content, so code in such a one-cell table joins neither the code
    // before it nor the code after it.
    w.code_merge_blocked = true;
    auto r = walk_blocks(w, cells[0]);
    w.code_merge_blocked = true;
    return r;
  }
  // The list state ends before a table.
  if (w.list_history.back().id) close_list(w, "x");
  w.list_history.push_back(History{});
  ++w.tables_seen;

  // The cell budget is charged before any grid is allocated.
  if (auto ok = charge_table_cells(w.budget, "docx table", rows.size(), width); !ok) {
    std::fputs(fmt::format("vellith: {}; table skipped\n", limit_exceeded_text(ok.error())).c_str(), stderr);
    return result;
  }

  // Added empty, before the cells are read, because the groups of rich cells hang under it. The
  // grid is filled in at the end by index, as the node may have moved by then.
  NodeIndex table_node = add(w, current_parent(w), w.layer, item::Table{});
  result.push_back(table_node);
  std::vector<Cell> cells;
  std::map<uint64_t, size_t> column_cell;  // column -> cell that started there (vertical merges)
  std::vector<RichCellLink> links;
  std::vector<std::vector<std::vector<DocNode>>> rich_flat;
  for (uint64_t r = 0; r < rows.size(); ++r) {
    // Columns skipped at the start of the row shift its cells to the right; a cell that would
    // start outside the grid ends the row.
    uint64_t col = row_property_value(d, rows[r], "gridBefore");
    for (uint32_t tc : children_named(d, rows[r], "tc")) {
      if (col >= width) break;
      // The cell's own span as written: a span in a nested table is not the cell's, and a cell
      // of span 0 takes no column.
      uint64_t span = cell_own_span(d, tc);
      std::optional<std::string> vmerge;
      if (auto m = cell_property_element(d, tc, "vMerge")) {
        const detail::XmlAttrValue* v = attr_value(d, *m, "val");
        // A vertical merge without a value means that the cell continues the one above.
        vmerge = v ? std::string(*v) : "continue";
      }
      // A continuation with no cell above in this column is treated as an ordinary cell, so its
      // text is kept.
      if (vmerge && *vmerge == "continue" && column_cell.count(col)) {
        Cell& above = cells[column_cell[col]];
        // For a cell that started in row 2 and is continued in row 4 this gives 4 - 2 + 1 = 3
        // rows. The text of the continuing cell is not read.
        above.row_span = r - above.row + 1;
        col = usat_add(col, span);
        continue;
      }
      Cell cell;
      cell.row = r;
      cell.col = col;
      cell.col_span = span;
      // Taken for rich cells too, so the grid has plain text for each cell it places, next to the
      // link to the cell's group.
      cell.text = cell_text(w, tc);
      if (w.c->table_depth < kMaxTableDepth && cell_rich(w, tc)) {
        // The cell's own items go under a group of the table; the walk keeps its list state apart.
        auto saved_levels = w.levels;
        auto saved_hist = w.list_history;
        auto saved_open = w.open_list;
        auto saved_new = w.new_list_level;
        auto saved_ctx = w.list_contexts;
        NodeIndex g = add_group(w, table_node, w.layer, "unspecified", "");
        size_t lvl = current_level(w);
        if (lvl + 1 < kSlots) {
          clear_above(w, lvl);
          w.levels[lvl + 1] = g;
        }
        // The cell begins with fresh list state, as if at the start of a document, so its first
        // item does not continue the list before the table.
        w.list_history.push_back(History{});
        w.new_list_level.reset();
        w.list_contexts.clear();
        ++w.flat_off;
        ++w.c->table_depth;
        auto made = walk_blocks(w, tc);
        --w.c->table_depth;
        --w.flat_off;
        w.levels = saved_levels;
        w.list_history = saved_hist;
        w.open_list = saved_open;
        w.new_list_level = saved_new;
        w.list_contexts = saved_ctx;
        // A cell that made no items loses its group again and stays a plain text cell.
        if (w.tree.nodes[g].children.empty())
          detach_tree_node(w.tree, g);
        else {
          // Named by the tables made so far, the cell's tables included, its column and its row.
          if (auto* group = std::get_if<item::Group>(&w.tree.nodes[g].item))
            group->name = fmt::format("rich_cell_group_{}_{}_{}", w.tables_seen, col, r);
          cell.group = g;
          links.push_back(RichCellLink{r, col, g});
        }
      }
      // An index and not a pointer, since `cells` grows and may move. Later rows find the start of
      // a vertical merge through it.
      column_cell[col] = cells.size();
      cells.push_back(std::move(cell));
      col = usat_add(col, span);
    }
  }
  std::vector<ExplicitCell> explicit_cells;
  for (const auto& c : cells) {
    ExplicitCell e;
    e.text = c.text;
    e.start_row = c.row;
    e.start_col = c.col;
    e.row_span = c.row_span;
    e.col_span = c.col_span;
    // The first row is taken as the header, whatever the document says about it.
    e.column_header = c.row == 0;
    explicit_cells.push_back(std::move(e));
  }
  TableRecord rec = fill_table_grid(std::move(explicit_cells), rows.size(), width);
  if (auto* t = std::get_if<item::Table>(&w.tree.nodes[table_node].item)) {
    t->table = rec;
    t->rich_cells = links;
  }
  w.code_merge_blocked = true;
  // Only the copy for Markdown is escaped; the record in the tree keeps the text as read.
  TableRecord flat_rec = rec;
  for (auto& row : flat_rec.rows)
    for (auto& cell : row) cell = escape_markdown_text(cell);
  flat_push(w, node::Table{std::move(flat_rec)});
  return result;
}

// ----- Bookmarks

bool is_heading_paragraph(const Walk& w, uint32_t p) {
  // Asks for the exact labels, which is stricter than walk_paragraph: a paragraph labelled "TOC
  // Heading" is no heading here, and its anchor comes from the bookmark's name.
  bool code = false;
  std::string label = heading_of(w, p, paragraph_style(w, p), &code).label;
  return label == "Heading" || label == "Title";
}

// The paragraph a bookmark marks: the one it stands in, else the first following sibling that
// is a paragraph or holds one.
std::optional<uint32_t> bookmark_paragraph(const XmlDocument& d, uint32_t start) {
  for (int64_t e = d.nodes[start].parent; e >= 0; e = d.nodes[static_cast<size_t>(e)].parent)
    if (is_element(d, static_cast<uint32_t>(e), "p")) return static_cast<uint32_t>(e);
  int64_t parent = d.nodes[start].parent;
  if (parent < 0) return std::nullopt;
  for (uint32_t s = d.nodes[start].subtree_end; s < d.nodes[static_cast<size_t>(parent)].subtree_end;
       s = d.nodes[s].subtree_end) {
    if (is_element(d, s, "p")) return s;
    if (d.nodes[s].kind == XmlNodeKind::element)
      if (auto inner = first_descendant(d, s, "p")) return inner;
  }
  return std::nullopt;
}

std::map<std::string, std::string> bookmark_anchors_of(Walk& w, uint32_t body) {
  const XmlDocument& d = *w.d;
  std::map<std::string, std::string> anchors;
  std::set<std::string> given;
  std::map<uint32_t, std::string> heading_anchor;
  std::map<std::string, uint64_t> suffix;  // the last suffix tried per base
  for (uint32_t b = body + 1; b < d.nodes[body].subtree_end; ++b) {
    if (!is_element(d, b, "bookmarkStart")) continue;
    const detail::XmlAttrValue* name = attr_value(d, b, "name");
    // The first bookmark of a name wins. "_GoBack" is the mark Word keeps for the last edit
    // position, not a link target.
    if (!name || name->empty() || *name == "_GoBack" || anchors.count(*name)) continue;
    auto p = bookmark_paragraph(d, b);
    if (!p) continue;
    bool heading = is_heading_paragraph(w, *p);
    // Several bookmarks on one heading share its anchor, so links to each of them lead to the same
    // place.
    if (heading)
      if (auto it = heading_anchor.find(*p); it != heading_anchor.end()) {
        anchors.emplace(*name, it->second);
        continue;
      }
    std::string base;
    if (heading) {
      RunCollector rc{w, *p, {}, {}, {}, 0};
      rc.walk(*p, std::nullopt, std::nullopt);
      std::string text;
      for (const auto& r : rc.runs)
        if (!r.formula) text += r.text;
      base = heading_anchor_slug(text);
    } else {
      base = anchor_slug(*name);
    }
    // Suffixes count on per base from the last one given, so a thousand equal names stay linear.
    uint64_t& next = suffix[base];
    // For three bookmarks with the base "intro" this gives "intro", "intro-1" and "intro-2". A
    // numbered candidate that is already taken by another base is skipped as well.
    std::string candidate = base;
    while (given.count(candidate)) candidate = fmt::format("{}-{}", base, ++next);
    given.insert(candidate);
    if (heading) heading_anchor.emplace(*p, candidate);
    anchors.emplace(*name, candidate);
  }
  return anchors;
}

// The anchors of the bookmarks that start just before the paragraph or inside it.
std::vector<std::string> paragraph_bookmark_anchors(const Walk& w, uint32_t p) {
  const XmlDocument& d = *w.d;
  std::vector<uint32_t> before;
  int64_t parent = d.nodes[p].parent;
  if (parent >= 0) {
    std::vector<uint32_t> siblings;
    // Siblings can only be stepped through forwards, so they are collected first and then read
    // from the paragraph backwards.
    for (uint32_t s = static_cast<uint32_t>(parent) + 1; s < p; s = d.nodes[s].subtree_end) siblings.push_back(s);
    for (auto it = siblings.rbegin(); it != siblings.rend(); ++it) {
      const XmlNode& n = d.nodes[*it];
      if (n.kind != XmlNodeKind::element) continue;
      if (n.local == "bookmarkStart") {
        before.push_back(*it);
        continue;
      }
      // Marks without content may stand between a bookmark and its paragraph. Any other element
      // ends the search, as the bookmarks before it belong to that element.
      if (n.local == "permStart" || n.local == "permEnd" || n.local == "proofErr" || n.local == "bookmarkEnd") continue;
      break;
    }
    // They were found from the nearest to the farthest; reversing puts them back in document
    // order, before those inside the paragraph.
    std::reverse(before.begin(), before.end());
  }
  for (uint32_t i = p + 1; i < d.nodes[p].subtree_end; i = next_scanned(d, i))
    if (is_element(d, i, "bookmarkStart")) before.push_back(i);
  std::vector<std::string> out;
  for (uint32_t b : before) {
    const detail::XmlAttrValue* name = attr_value(d, b, "name");
    if (!name) continue;
    auto it = w.c->bookmark_anchors->find(*name);
    if (it == w.c->bookmark_anchors->end()) continue;
    if (std::find(out.begin(), out.end(), it->second) == out.end()) out.push_back(it->second);
  }
  return out;
}

// ----- Blocks

std::vector<NodeIndex> enter_paragraph(Walk& w, uint32_t p, bool skip_blank) {
  bool hidden = paragraph_hidden(w, p);
  // The layer is changed for the paragraph's own text only. walk_block adds its pictures and text
  // boxes after this function has put the old layer back.
  if (hidden && !w.layer_before_hidden) {
    w.layer_before_hidden = w.layer;
    w.layer = ContentLayer::Invisible;
  }
  auto r = walk_paragraph(w, p, skip_blank);
  if (hidden && w.layer_before_hidden) {
    w.layer = *w.layer_before_hidden;
    w.layer_before_hidden.reset();
  }
  if (!w.c->bookmark_anchors->empty()) {
    auto anchors = paragraph_bookmark_anchors(w, p);
    if (!anchors.empty())
      for (NodeIndex n : r)
        if (std::holds_alternative<item::Text>(w.tree.nodes[n].item)) {
          w.tree.nodes[n].anchors = std::move(anchors);
          break;
        }
  }
  return r;
}

// Dispatches one block by its element name and returns the items it made at this level. Names not
// listed add nothing.
std::vector<NodeIndex> walk_block(Walk& w, uint32_t b) {
  const XmlDocument& d = *w.d;
  std::vector<NodeIndex> out;
  if (w.visited.count({w.xml_document, b})) return out;
  const XmlNode& n = d.nodes[b];
  if (n.kind != XmlNodeKind::element) return out;
  auto append = [&](std::vector<NodeIndex> v) { out.insert(out.end(), v.begin(), v.end()); };
  if (n.local == "p" && n.ns.find("math") == std::string::npos) {
    bool drawing =
        first_descendant(d, b, "drawing") || first_descendant(d, b, "pict") || first_descendant(d, b, "object");
    // Without a drawing, a blank paragraph still gives an item. With one, the blank text is
    // skipped, since the picture already stands for the paragraph.
    if (!drawing) return enter_paragraph(w, b, false);
    append(enter_paragraph(w, b, true));
    append(add_pictures(w, b));
    append(add_drawing_picture(w, b));
    append(walk_text_boxes(w, b));
  } else if (n.local == "tbl") {
    if (w.c->table_depth >= kMaxTableDepth) return out;
    ++w.c->table_depth;
    append(walk_table(w, b));
    --w.c->table_depth;
  } else if (n.local == "sdt") {
    if (auto c = first_child(d, b, "sdtContent")) append(walk_blocks(w, *c));
  } else if (n.local == "customXml" || n.local == "ins" || n.local == "smartTag") {
    append(walk_blocks(w, b));
  } else if (n.local == "del" || n.local == "moveFrom") {
    // Deleted blocks are walked only when the original text or all revisions are wanted; inserted
    // blocks are walked in every mode.
    if (w.c->track_changes == 1 || w.c->track_changes == 2) append(walk_blocks(w, b));
  } else if (n.local == "oMathPara" || n.local == "oMath") {
    // A math paragraph outside a paragraph gives one formula per oMath in it.
    std::vector<uint32_t> formulas = n.local == "oMath" ? std::vector<uint32_t>{b} : collect_math_elements(d, b);
    for (uint32_t m : formulas) {
      std::string latex = omml_math_to_latex(d, m);
      if (latex.empty()) continue;
      out.push_back(add_text(w, current_parent(w), "formula", latex));
      node::Formula f;
      f.text = latex;
      f.orig = latex;
      flat_push(w, std::move(f));
    }
  } else if (n.local == "altChunk" || n.local == "sectPr" || n.local == "bookmarkStart" || n.local == "bookmarkEnd") {
  }
  return out;
}

// Visits the direct children in order; anything deeper is reached through walk_block.
std::vector<NodeIndex> walk_blocks(Walk& w, uint32_t container) {
  const XmlDocument& d = *w.d;
  std::vector<NodeIndex> out;
  for (uint32_t c = container + 1; c < d.nodes[container].subtree_end; c = d.nodes[c].subtree_end) {
    auto v = walk_block(w, c);
    out.insert(out.end(), v.begin(), v.end());
  }
  return out;
}

// ----- Headers, footers and notes

struct PartRef {
  std::string label, part;
};

// Lists the header and footer parts to walk, headers first. Within each kind the order is default,
// first, even, and the last two count only when the document switches them on.
std::vector<PartRef> header_footer_references(const Walk& w, uint32_t body) {
  const XmlDocument& d = *w.d;
  std::vector<PartRef> out;
  std::set<std::string> seen;
  std::vector<std::string> types = {"default"};
  bool title_page = false;
  for (uint32_t i = body; i < d.nodes[body].subtree_end; i = next_scanned(d, i))
    if (is_element(d, i, "titlePg") && on_off_value(d, i)) title_page = true;
  if (title_page) types.push_back("first");
  if (w.c->even_and_odd_headers) types.push_back("even");
  for (auto [kind, label] :
       {std::pair{"headerReference", "page header"}, std::pair{"footerReference", "page footer"}}) {
    std::map<std::string, std::string> by_type;
    for (uint32_t i = body; i < d.nodes[body].subtree_end; i = next_scanned(d, i)) {
      if (!is_element(d, i, kind)) continue;
      const detail::XmlAttrValue* t = attr_value(d, i, "type");
      const detail::XmlAttrValue* id = attr_value(d, i, "id");
      // try_emplace keeps the first reference of each type, so the earliest section that has one
      // decides. A reference without a type is a default one.
      if (id) by_type.try_emplace(t ? std::string(*t) : "default", *id);
    }
    for (const auto& t : types) {
      auto it = by_type.find(t);
      if (it == by_type.end()) continue;
      auto target = w.c->relationship_targets->find(it->second);
      // A part used for several types is listed once, so its text does not appear twice.
      if (target == w.c->relationship_targets->end() || seen.count(target->second)) continue;
      seen.insert(target->second);
      out.push_back(PartRef{label, target->second});
    }
  }
  return out;
}

// Walks the blocks of another part of the package with its own maps; nothing is kept of it
// when it is missing or malformed.
template <class F>
void with_parsed_part(Walk& w, const std::string& part, const XmlDocument& parsed, F&& f) {
  const XmlDocument* doc = &parsed;
  // Relationship ids are valid within one part only, so links and images need the maps of that
  // part while it is walked.
  PartMaps maps = read_part_maps(w.package, part);
  DocxReadingContext ctx = w.c->for_part(maps);
  const XmlDocument* saved_d = w.d;
  DocxReadingContext* saved_c = w.c;
  w.d = doc;
  w.c = &ctx;
  // Gives the part its own number for the keys in `visited` and `paragraph_items`. The number is
  // not set back afterwards, so the body must be walked before other parts.
  ++w.xml_document;
  f(*doc);
  w.d = saved_d;
  w.c = saved_c;
}

template <class F>
void with_part(Walk& w, const std::string& part, F&& f) {
  auto text = read_xml_part(w.package, part);
  if (!text) return;
  // Both passes change the XML as text, so they come before parsing. Hidden paragraphs carry their
  // mark from here to paragraph_hidden.
  std::string resolved = resolve_alternate_content(std::move(*text));
  resolved = mark_hidden_paragraphs(std::move(resolved), *w.c->hidden_styles, false);
  auto doc = detail::parse_xml_document(resolved);
  if (!doc || doc->nodes.empty()) return;
  with_parsed_part(w, part, *doc, f);
}

void walk_headers_footers(Walk& w, uint32_t body, std::vector<DocNode>* flat) {
  for (const auto& ref : header_footer_references(w, body)) {
    with_part(w, ref.part, [&](const XmlDocument& doc) {
      // Each header or footer starts with empty slots, its own group and an empty history entry,
      // so it continues no heading or list of the body or of the part before it.
      NodeIndex g = add_group(w, std::nullopt, ContentLayer::Furniture, "section", ref.label);
      w.levels = {};
      w.levels[1] = g;
      w.list_level = 0;
      w.list_contexts.clear();
      w.list_history.push_back(History{});
      w.blank_code_lines = 0;
      w.code_merge_blocked = true;
      size_t before = flat ? flat->size() : 0;
      walk_blocks(w, 0);
      (void)doc;
      if (flat)
        for (size_t k = before; k < flat->size(); ++k)
          if (auto* ft = (*flat)[k].get<node::FurnitureText>())
            ft->label = ref.label == "page header" ? "page_header" : "page_footer";
    });
  }
}

// A note as read: every item its walk added, groups included, and its plain text for the items
// that refer to it.
struct NoteEntry {
  std::vector<NodeIndex> items;
  std::string text;
};

// The note text of the flat list: the note's non-empty paragraphs joined with a space, as
// Markdown with their links when one of them links somewhere, else escaped plain text.
std::string flat_note_text(Walk& w, uint32_t note) {
  const XmlDocument& d = *w.d;
  std::vector<uint32_t> kept;
  std::string plain;
  for (uint32_t p = note; p < d.nodes[note].subtree_end; p = next_scanned(d, p))
    if (is_element(d, p, "p")) {
      std::string t = trim_ws(element_text_with_math(w, p));
      if (t.empty()) continue;
      kept.push_back(p);
      if (!plain.empty()) plain += ' ';
      plain += t;
    }
  // A link counts only when its target can be found. Without one the plain text is enough and the
  // paragraphs need no second reading.
  bool linked = false;
  for (uint32_t p : kept)
    for (uint32_t k = p; k < d.nodes[p].subtree_end && !linked; ++k)
      if (is_element(d, k, "hyperlink") && hyperlink_target(d, k, *w.c)) linked = true;
  if (!linked) return escape_html_text(escape_underscores(plain));
  // A separate walk over the same part, used for its runs. It shares the context, so link targets
  // are those of the notes part.
  ParagraphFacts facts(w.package, d, *w.c);
  std::string out;
  for (uint32_t p : kept) {
    std::string t = trim_ws(paragraph_markdown_text(facts.runs(p)));
    if (t.empty()) continue;
    if (!out.empty()) out += ' ';
    out += t;
  }
  return out;
}

// Walks both note parts into the tree and fills two outputs: `table`, by kind and id, for the
// references in the body, and `flat`, with one node per note that has text.
void read_notes(Walk& w, std::map<std::pair<std::string, std::string>, NoteEntry>& table, std::vector<DocNode>& flat) {
  for (auto [kind, part] : {std::pair{"footnote", "word/footnotes.xml"}, std::pair{"endnote", "word/endnotes.xml"}}) {
    auto text = read_xml_part(w.package, part);
    if (!text) continue;
    // Parsed once for the tree and the flat list both, so a broken part gives one line.
    std::string resolved = resolve_alternate_content(std::move(*text));
    resolved = mark_hidden_paragraphs(std::move(resolved), *w.c->hidden_styles, true);
    auto parsed = detail::parse_xml_document(resolved);
    if (!parsed) {
      std::fputs(fmt::format("vellith: failed to parse {}s part\n", kind).c_str(), stderr);
      continue;
    }
    with_parsed_part(w, part, *parsed, [&](const XmlDocument& d) {
      ContentLayer saved = w.layer;
      w.layer = ContentLayer::Notes;
      for (uint32_t i = 0; i < d.nodes.size(); ++i) {
        if (!is_element(d, i, kind)) continue;
        const detail::XmlAttrValue* type = attr_value(d, i, "type");
        const detail::XmlAttrValue* id = attr_value(d, i, "id");
        // The separator entries draw the line above notes and hold no note text, and an entry
        // without an id cannot be referred to.
        if (!id ||
            (type && (*type == "separator" || *type == "continuationSeparator" || *type == "continuationNotice"))) {
          i = d.nodes[i].subtree_end - 1;
          continue;
        }
        // Parent slots and list state are cleared for each note, so its items become roots and its
        // lists do not continue those of the note before.
        w.levels = {};
        w.list_history.push_back(History{});
        w.new_list_level.reset();
        w.list_contexts.clear();
        // Nodes are only appended during a walk, so those from this index on are the ones this
        // note made, nested ones included.
        size_t first = w.tree.nodes.size();
        walk_blocks(w, i);
        NoteEntry e;
        for (size_t k = first; k < w.tree.nodes.size(); ++k) e.items.push_back(k);
        for (uint32_t p = i; p < d.nodes[i].subtree_end; p = next_scanned(d, p))
          if (is_element(d, p, "p")) {
            // The note's text is collected again from its paragraphs, because its items may be
            // split into runs and groups. Blank paragraphs are left out and the rest joined with a
            // space.
            RunCollector rc{w, p, {}, {}, {}, 0};
            collect_tree_runs(rc);
            std::string t = trim_ws(joined_text(inline_runs(rc.runs), true));
            if (t.empty()) continue;
            if (!e.text.empty()) e.text += ' ';
            e.text += t;
          }
        table[{kind, *id}] = std::move(e);
        if (std::string t = flat_note_text(w, i); !t.empty()) {
          node::NotesNode n;
          n.inner = DocNode(node::Paragraph{std::move(t)});
          n.mode = 0;
          flat.push_back(std::move(n));
        }
        i = d.nodes[i].subtree_end - 1;
      }
      w.layer = saved;
    });
  }
}

}  // namespace

// Uses a walk with an empty tree, just for the style and text helpers. heading_of therefore sees
// no code before a paragraph, and an indented line without other signs of code is not taken for
// code here.
std::map<std::string, std::string> build_bookmark_anchors(const OoxmlPackage& package, const XmlDocument& doc,
                                                          uint32_t body, DocxReadingContext& context) {
  Walk w{package};
  w.d = &doc;
  w.c = &context;
  return bookmark_anchors_of(w, body);
}

// Builds the item tree of a document. The order is fixed: comment ranges, body, headers and
// footers, comments, notes, removals. Comments need the items of the body, and note references can
// be resolved only after the note parts were read. `out.nodes` receives nothing but the notes, as
// the flat list is switched off.
WalkResult walk_document(const OoxmlPackage& package, const XmlDocument& doc, uint32_t body,
                         DocxReadingContext& context, const std::vector<DocxComment>& comments,
                         const std::vector<std::string>& xml_comments) {
  WalkResult out;
  Walk w{package};
  w.d = &doc;
  w.c = &context;
  // The flat list is the block renderer's; this walk builds the tree only.
  w.flat = nullptr;
  // Comment ranges first, so that a range spanning paragraphs reaches each of them.
  for (uint32_t i = body; i < doc.nodes[body].subtree_end; i = next_scanned(doc, i))
    if (is_element(doc, i, "p") && doc.nodes[i].ns.find("math") == std::string::npos) {
      auto ids = range_ids(doc, i, {"commentRangeStart", "commentRangeEnd"});
      if (!ids.empty()) register_ranges(w, i, std::move(ids));
    }
  // Only the direct children are visited here, with the walk's state carried from one block to the
  // next, so a list or section can span blocks.
  for (uint32_t b = body + 1; b < doc.nodes[body].subtree_end; b = doc.nodes[b].subtree_end)
    if (doc.nodes[b].kind == XmlNodeKind::element) walk_block(w, b);

  // Headers and footers as furniture, then the list and level state of the body comes back.
  {
    // The header walk resets slots and list level, so they are saved around it together with the
    // layer.
    ContentLayer layer = w.layer;
    auto levels = w.levels;
    uint64_t list_level = w.list_level;
    w.layer = ContentLayer::Furniture;
    walk_headers_footers(w, body, nullptr);
    w.code_merge_blocked = true;
    w.blank_code_lines = 0;
    w.layer = layer;
    w.levels = levels;
    w.list_level = list_level;
  }

  // Comments: one group each, linked to the items of the paragraphs their ranges touch.
  for (const auto& cm : comments) {
    if (cm.text.empty()) continue;
    std::vector<NodeIndex> anchors;
    // Matching goes through two tables: the ranges give the paragraphs that carry the comment's
    // id, and paragraph_items gives their items. Groups are passed over, so the comment is
    // attached to content.
    for (const auto& [doc_no, para, ids] : w.comment_ranges) {
      if (std::find(ids.begin(), ids.end(), cm.id) == ids.end()) continue;
      auto it = w.paragraph_items.find({doc_no, para});
      if (it == w.paragraph_items.end()) continue;
      for (NodeIndex n : it->second) {
        const TreeNode& tn = w.tree.nodes[n];
        if (tn.removed || std::holds_alternative<item::Group>(tn.item)) continue;
        if (std::find(anchors.begin(), anchors.end(), n) == anchors.end()) anchors.push_back(n);
      }
    }
    // The comment gets its group even when no item was found for it, so its text is not lost.
    NodeIndex g = add_group(w, std::nullopt, ContentLayer::Notes, "comment_section", fmt::format("comment-{}", cm.id));
    item::Text t;
    t.label = "text";
    t.text = cm.text;
    add(w, g, ContentLayer::Notes, std::move(t));
    for (NodeIndex a : anchors) w.tree.nodes[a].comments.push_back(g);
  }
  for (const auto& x : xml_comments) {
    item::Text t;
    t.label = "text";
    t.text = x;
    add(w, std::nullopt, ContentLayer::Notes, std::move(t));
  }

  // Notes, read once for both outputs, then linked to their references.
  std::map<std::pair<std::string, std::string>, NoteEntry> notes;
  read_notes(w, notes, out.nodes);
  for (const auto& ref : w.note_refs) {
    auto it = notes.find({ref.kind, ref.id});
    if (it == notes.end()) continue;
    w.tree.nodes[ref.node].notes.push_back(NodeNote{it->second.text, ref.offset});
    // Only items of notes that something refers to are marked; the items of other notes stay
    // unmarked.
    for (NodeIndex n : it->second.items) w.tree.nodes[n].note_body = true;
  }
  // Detached last, when no table is read by index any more. The check for `removed` keeps a node
  // from being detached twice.
  for (NodeIndex n : w.removed)
    if (n < w.tree.nodes.size() && !w.tree.nodes[n].removed) {
      detach_tree_node(w.tree, n);
      w.tree.nodes[n].removed = true;
    }
  out.tree = std::move(w.tree);
  return out;
}

// ----- Paragraph facts for the flat renderer

struct ParagraphFacts::Impl {
  // One walk is kept for the whole life of the facts object, so the table budget is shared by all
  // calls on it. Its tree is used by graphics() alone and emptied after use.
  Walk w;
  uint64_t pending_inline_groups = 0;
};

ParagraphFacts::ParagraphFacts(const OoxmlPackage& package, const XmlDocument& doc, DocxReadingContext& context)
    : impl_(new Impl{Walk{package}}) {
  impl_->w.d = &doc;
  impl_->w.c = &context;
}

// Defined in this file because Impl is a complete type only here.
ParagraphFacts::~ParagraphFacts() = default;

const XmlDocument& ParagraphFacts::doc() const { return *impl_->w.d; }
DocxReadingContext& ParagraphFacts::context() const { return *impl_->w.c; }
uint64_t& ParagraphFacts::pending_inline_groups() const { return impl_->pending_inline_groups; }
TableCellBudget& ParagraphFacts::table_budget() const { return impl_->w.budget; }
const OoxmlPackage& ParagraphFacts::package() const { return impl_->w.package; }

// The paragraph mark's bold (a "b" that is not "0" or "false"), else the style chain's.
bool paragraph_default_bold(const Walk& w, uint32_t p) {
  const XmlDocument& d = *w.d;
  if (auto ppr = first_child(d, p, "pPr"))
    if (auto rpr = first_child(d, *ppr, "rPr"))
      for (uint32_t b : children_named(d, *rpr, "b")) {
        const detail::XmlAttrValue* v = attr_value(d, b, "val");
        if (!v || (*v != "0" && *v != "false")) return true;
      }
  std::string style = paragraph_style(w, p);
  if (style.empty()) return false;
  return style_chain_bold(*w.c, style);
}

// Runs as collected, neither merged nor trimmed, with bold inherited from the paragraph only where
// a run says nothing about it. With revisions kept, inserted text comes without a mark.
std::vector<InlineRun> ParagraphFacts::runs(uint32_t p) const {
  RunCollector rc{impl_->w, p, {}, {}, {}, 0};
  rc.inherited_bold = paragraph_default_bold(impl_->w, p);
  rc.walk(p, std::nullopt, std::nullopt);
  std::vector<InlineRun> out;
  out.reserve(rc.runs.size());
  for (auto& r : rc.runs) {
    // With every revision kept, deleted text is struck through.
    if (r.revision && r.revision->kind == 1) r.format.strikethrough = true;
    out.push_back(InlineRun{std::move(r.text), r.format, std::move(r.link), r.formula});
  }
  return out;
}

std::string ParagraphFacts::style_id(uint32_t p) const { return paragraph_style(impl_->w, p); }

ParagraphRole ParagraphFacts::role(uint32_t p, bool previous_code) const {
  Walk& w = impl_->w;
  // Lent to the walk for this one call and taken back right after. A value left behind would
  // answer for the wrong paragraph in later calls.
  w.previous_code = previous_code;
  std::string raw = paragraph_style(w, p);
  bool code = false;
  Heading h = heading_of(w, p, raw.empty() ? std::string("Normal") : raw, &code);
  w.previous_code.reset();
  ParagraphRole r;
  if (h.label == "Title") {
    r.kind = ParagraphRole::Kind::Title;
  } else if (h.label == "Code") {
    r.kind = ParagraphRole::Kind::Code;
  } else if (h.label.find("Heading") != std::string::npos) {
    r.kind = ParagraphRole::Kind::Heading;
    // A heading without a level counts as 1, and higher levels are held to 9, as in
    // walk_paragraph.
    r.level = h.level ? std::clamp<int64_t>(*h.level, 0, 9) : 1;
  }
  return r;
}

// Either both id and level are known or nothing is returned, so callers need no check for a
// half-filled answer.
std::optional<NumberingRef> ParagraphFacts::numbering(uint32_t p) const {
  Numbering n = paragraph_numbering(impl_->w, p, paragraph_style(impl_->w, p));
  if (!n.id || !n.level) return std::nullopt;
  return NumberingRef{*n.id, *n.level};
}

int64_t ParagraphFacts::indent(uint32_t p, const NumberingRef& ref) const {
  Numbering n{ref.num_id, ref.ilvl};
  return paragraph_indent(impl_->w, p, n, paragraph_style(impl_->w, p));
}

std::string ParagraphFacts::text_with_math(uint32_t p) const { return element_text_with_math(impl_->w, p); }

// Gives no value for elements that carry no text of their own, which differs from an empty string
// for an empty "t".
std::optional<std::string> ParagraphFacts::node_text_piece(uint32_t node) const {
  const XmlDocument& d = *impl_->w.d;
  if (is_element(d, node, "t")) return run_element_text(impl_->w, node);
  if (is_element(d, node, "sym")) return symbol_char(impl_->w, node);
  if (is_element(d, node, "noBreakHyphen")) return std::string("-");
  return std::nullopt;
}

std::vector<DocNode> ParagraphFacts::graphics(uint32_t p, bool skip_text_boxes) const {
  (void)skip_text_boxes;  // pictures below a text box belong to the text box's own paragraphs
  Walk& w = impl_->w;
  std::vector<DocNode> out;
  // Works on an empty tree with no open parents; only the flat nodes are wanted. keep_drawn leaves
  // each drawing in the cache for the tree walk that comes later.
  w.tree = ItemTree{};
  w.levels = {};
  w.flat = &out;
  w.flat_off = 0;
  w.keep_drawn = true;
  add_pictures(w, p);
  add_drawing_picture(w, p);
  // `out` is local, so the pointer to it must not stay in the walk after this call.
  w.flat = nullptr;
  w.tree = ItemTree{};
  // Charts follow the pictures.
  std::stable_partition(out.begin(), out.end(),
                        [](const DocNode& n) { return n.get<node::ChartPicture>() == nullptr; });
  return out;
}

std::vector<std::string> header_footer_parts(const OoxmlPackage& package, const XmlDocument& doc, uint32_t body,
                                             DocxReadingContext& context) {
  Walk w{package};
  w.d = &doc;
  w.c = &context;
  std::vector<std::string> out;
  for (auto& r : header_footer_references(w, body)) out.push_back(std::move(r.part));
  return out;
}

bool ParagraphFacts::cell_is_rich(uint32_t tc) const { return cell_rich(impl_->w, tc); }

// Moves the items under the group. An item that is a run of an inline group brings the whole group
// along, and `moved` sees to it that three runs of one paragraph move their group once. Indexes
// outside the tree are skipped.
void gather_under_group(ItemTree& tree, const std::vector<NodeIndex>& items, NodeIndex group) {
  std::set<NodeIndex> moved;
  for (NodeIndex n : items) {
    if (n >= tree.nodes.size()) continue;
    NodeIndex x = n;
    if (auto parent = tree.nodes[n].parent; parent && *parent < tree.nodes.size())
      if (const auto* g = std::get_if<item::Group>(&tree.nodes[*parent].item); g && g->label == "inline") x = *parent;
    if (x != group && moved.insert(x).second) move_tree_node(tree, x, group);
  }
}

// Counts inline groups that are still in the tree but have neither parent nor children.
uint64_t homeless_inline_groups(const ItemTree& tree) {
  uint64_t count = 0;
  for (const TreeNode& t : tree.nodes) {
    const auto* g = std::get_if<item::Group>(&t.item);
    if (!t.removed && !t.parent && t.children.empty() && g && g->label == "inline") ++count;
  }
  return count;
}

uint64_t ParagraphFacts::rich_cell_inline_groups(uint32_t tc) const {
  // The cell walked as a small document of its own, its items then gathered under one group:
  // what stays outside is an inline group that no item of the cell holds.
  Walk w{impl_->w.package};
  w.d = impl_->w.d;
  w.c = impl_->w.c;
  std::vector<NodeIndex> made = walk_blocks(w, tc);
  NodeIndex group = add_group(w, std::nullopt, ContentLayer::Body, "unspecified", "rich_cell");
  gather_under_group(w.tree, made, group);
  return homeless_inline_groups(w.tree);
}

}  // namespace vellith::docx

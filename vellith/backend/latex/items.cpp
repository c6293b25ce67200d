// Item building: where block content goes, the paragraph buffer of text and inline formulas, and
// the builders that add one item each. Mixed paragraphs become a text item with an "inline"
// group; content for a list item fills its own text first, then its open inline group.
#include <algorithm>

#include "base/regex.h"
#include "vellith/backend/latex/reader.h"

namespace vellith::latex {

namespace {

// A blank line may hold white space, and a run of several blank lines matches as one separator:
// "a\n \n\nb" splits into "a" and "b" with no empty part between.
const base::Regex& blank_line_split_regex() {
  static const base::Regex re = base::Regex::builtin(R"(\n\s*\n)");
  return re;
}

// Gives null for no index, an index past the end, or a node that is not text, so callers need one
// test. The pointer leads into the tree, so drop it before adding nodes.
item::Text* text_item(LatexReader& r, std::optional<NodeIndex> idx) {
  if (!idx || *idx >= r.tree.nodes.size()) return nullptr;
  return std::get_if<item::Text>(&r.tree.nodes[*idx].item);
}

bool is_list_item(LatexReader& r, std::optional<NodeIndex> idx) {
  const item::Text* t = text_item(r, idx);
  return t && t->label == "list_item";
}

// Footnote children do not count as content: an item that so far holds only a footnote can still
// take its own text or open an inline group.
bool list_item_is_empty(LatexReader& r, NodeIndex li) {
  const item::Text* t = text_item(r, li);
  if (!t || !t->text.empty()) return false;
  for (NodeIndex c : r.tree.nodes[li].children) {
    const item::Text* ct = text_item(r, c);
    if (!ct || ct->label != "footnote") return false;
  }
  return true;
}

// The remembered group counts as open only while it is the last child apart from footnotes. With
// children [group, footnote] it is still open; with [group, text] it is closed.
std::optional<NodeIndex> current_inline_group(LatexReader& r, NodeIndex li) {
  auto it = r.list_item_inline_groups.find(li);
  if (it == r.list_item_inline_groups.end()) return std::nullopt;
  const auto& children = r.tree.nodes[li].children;
  for (auto c = children.rbegin(); c != children.rend(); ++c) {
    const item::Text* t = text_item(r, *c);
    if (t && t->label == "footnote") continue;
    if (*c == it->second) return it->second;
    break;
  }
  // Forgetting the group here makes the closing final, so later text cannot slip back in front of
  // the content that followed it.
  r.list_item_inline_groups.erase(it);
  return std::nullopt;
}

NodeIndex open_inline_group(LatexReader& r, NodeIndex li) {
  NodeIndex g = add_group_item(r, li, "group", "inline");
  // Taken after the group is added, because adding a node can change the tree's storage.
  auto& children = r.tree.nodes[li].children;
  auto pos = std::find(children.begin(), children.end(), g);
  // The new group is appended last, then moved to the front, so footnotes added earlier come after
  // it: [f1, f2, g] becomes [g, f1, f2].
  if (pos != children.end()) std::rotate(children.begin(), pos, pos + 1);
  r.list_item_inline_groups[li] = g;
  return g;
}

// Runs of white space that hold a tab or line break become one space; plain spaces stay.
std::string normalize_formula_piece(std::string_view s) { return trim_ws(collapse_line_breaks(s)); }

bool is_paragraph_label(std::string_view l) { return l == "paragraph" || l == "list_item" || l == "text"; }

}  // namespace

NodeIndex add_text_item(LatexReader& r, std::optional<NodeIndex> parent, std::string_view label, std::string text) {
  item::Text t;
  t.label = std::string(label);
  t.text = std::move(text);
  if (label == "list_item") t.marker = ListMarker{"", false};
  return add_tree_node(r.tree, parent, ContentLayer::Body, std::move(t));
}

NodeIndex add_section_header(LatexReader& r, std::optional<NodeIndex> parent, std::string text, std::uint8_t level) {
  item::Text t;
  t.label = "section_header";
  t.text = std::move(text);
  t.level = level;
  return add_tree_node(r.tree, parent, ContentLayer::Body, std::move(t));
}

// In a list item the formula joins the open inline group, or opens one if the item is still empty.
// Once the item has its own text and no open group, the formula becomes a direct child.
NodeIndex add_formula_item(LatexReader& r, std::optional<NodeIndex> parent, std::string text) {
  if (is_list_item(r, parent)) {
    if (auto g = current_inline_group(r, *parent))
      parent = *g;
    else if (list_item_is_empty(r, *parent))
      parent = open_inline_group(r, *parent);
  }
  return add_text_item(r, parent, "formula", std::move(text));
}

NodeIndex add_group_item(LatexReader& r, std::optional<NodeIndex> parent, std::string_view name,
                         std::string_view label) {
  item::Group g;
  g.name = std::string(name);
  g.label = std::string(label);
  return add_tree_node(r.tree, parent, ContentLayer::Body, std::move(g));
}

NodeIndex add_code_item(LatexReader& r, std::optional<NodeIndex> parent, std::string text) {
  item::Code c;
  c.text = std::move(text);
  return add_tree_node(r.tree, parent, ContentLayer::Body, std::move(c));
}

// Appends to captions already there. Nodes other than tables, pictures and code are left
// unchanged.
void attach_captions(LatexReader& r, NodeIndex idx, const std::vector<NodeIndex>& captions) {
  NodeItem& it = r.tree.nodes[idx].item;
  if (auto* t = std::get_if<item::Table>(&it))
    t->captions.insert(t->captions.end(), captions.begin(), captions.end());
  else if (auto* p = std::get_if<item::Picture>(&it))
    p->captions.insert(p->captions.end(), captions.begin(), captions.end());
  else if (auto* c = std::get_if<item::Code>(&it))
    c->captions.insert(c->captions.end(), captions.begin(), captions.end());
}

void add_paragraph_text(LatexReader& r, std::optional<NodeIndex> parent, std::string_view label,
                        std::string_view text) {
  if (!(is_list_item(r, parent) && is_paragraph_label(label))) {
    std::string t = trim_ws(text);
    add_text_item(r, parent, label, std::move(t));
    return;
  }
  const NodeIndex li = *parent;
  // Only the end is trimmed here. White space at the start is kept because it decides below
  // whether a space goes before text that continues an inline group.
  std::string_view whole = base::trim_unicode_space_end(text);
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= whole.size()) {
    auto m = blank_line_split_regex().find(whole, pos);
    if (!m) break;
    parts.push_back(whole.substr(pos, m->begin() - pos));
    pos = m->end();
  }
  parts.push_back(whole.substr(std::min(pos, whole.size())));
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // A blank line ends the running inline group, so parts after the first no longer join it.
    if (k > 0) r.list_item_inline_groups.erase(li);
    std::string_view part = parts[k];
    std::string trimmed = trim_ws(part);
    if (auto g = current_inline_group(r, li)) {
      if (!trimmed.empty()) {
        // White space lost to trimming is put back as one space: after a formula, "  and y" is
        // stored as " and y", while ", so" stays attached.
        bool lead = !part.empty() && base::trim_unicode_space_start(part).size() != part.size();
        add_text_item(r, *g, label, lead ? " " + trimmed : trimmed);
      }
      continue;
    }
    if (trimmed.empty()) continue;
    // Checked again for each part: in an empty item "one\n\ntwo" makes "one" the item's own text
    // and "two" a child.
    if (list_item_is_empty(r, li))
      std::get<item::Text>(r.tree.nodes[li].item).text = std::move(trimmed);
    else
      add_text_item(r, li, label, std::move(trimmed));
  }
}

void flush_paragraph(LatexReader& r, ParagraphBuffer& buffer, const BlockTarget& target) {
  if (buffer.empty()) return;
  // The pieces are taken out first, so the buffer is empty for the next paragraph whichever way
  // the method returns.
  ParagraphBuffer pieces = std::move(buffer);
  buffer.clear();
  const std::string label = target.label.value_or("text");
  bool any_formula = std::any_of(pieces.begin(), pieces.end(), [](const ParagraphPiece& p) { return p.formula; });
  // Without formulas the paragraph is one string. It is passed on untrimmed, since
  // add_paragraph_text needs its leading white space; the trimmed copy serves headings and the
  // test for blank text.
  if (!any_formula) {
    std::string all;
    for (const auto& p : pieces) all += p.text;
    std::string trimmed = trim_ws(all);
    if (trimmed.empty()) return;
    if (target.heading)
      add_section_header(r, target.parent, std::move(trimmed), target.level);
    else
      add_paragraph_text(r, target.parent, label, all);
    return;
  }
  NodeIndex container = 0;
  bool continued = false;
  bool chosen = false;
  // A heading with formulas keeps an empty text of its own; its content goes into an inline group
  // below it.
  if (target.heading) {
    NodeIndex h = add_section_header(r, target.parent, "", target.level);
    container = add_group_item(r, h, "group", "inline");
    chosen = true;
  } else if (is_list_item(r, target.parent) && is_paragraph_label(label)) {
    if (auto g = current_inline_group(r, *target.parent)) {
      container = *g;
      continued = true;
      chosen = true;
    } else if (list_item_is_empty(r, *target.parent)) {
      container = open_inline_group(r, *target.parent);
      chosen = true;
    }
  }
  // Also reached for a list item that already has content but no open group: the mixed paragraph
  // then becomes a child with its own inline group.
  if (!chosen) {
    NodeIndex t = add_text_item(r, target.parent, label, "");
    container = add_group_item(r, t, "group", "inline");
  }
  // Neighbouring text pieces are joined first, so the trimming below sees the whole text at each
  // end and not just a blank first or last piece.
  ParagraphBuffer merged;
  for (auto& p : pieces) {
    if (!p.formula && !merged.empty() && !merged.back().formula)
      merged.back().text += p.text;
    else
      merged.push_back(std::move(p));
  }
  // In a continued group the leading space stays, as it separates this text from what the group
  // already holds.
  if (!merged.empty() && !merged.front().formula && !continued)
    merged.front().text = std::string(base::trim_unicode_space_start(merged.front().text));
  if (!merged.empty() && !merged.back().formula)
    merged.back().text = std::string(base::trim_unicode_space_end(merged.back().text));
  for (auto& p : merged) {
    if (p.formula)
      add_text_item(r, container, "formula", normalize_formula_piece(p.text));
    else if (!p.text.empty())
      add_text_item(r, container, "text", std::move(p.text));
  }
}

}  // namespace vellith::latex
